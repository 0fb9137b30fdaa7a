// The heap pad: once it is set, the heap grows by at least the pad.

#include "platform/heap_pad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

TEST(HeapPad, OnceSetTheHeapGrowsByAtLeastThePad)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the pad is a glibc setting";
#else
    platform::KeepHeapPadded();
    // Blocks below glibc's threshold for a mapping of their own come from
    // the heap: allocate until its break moves and see by how much. Without
    // the pad it moves by about the block and glibc's default pad of 128 KiB.
    constexpr std::size_t kBlock = 64 * 1024;
    constexpr long kPad = 4 * 1024 * 1024;
    std::vector<void*> blocks;
    char* const before = static_cast<char*>(sbrk(0));
    char* now = before;
    while (now == before && blocks.size() < 4096) {
        blocks.push_back(std::malloc(kBlock));
        now = static_cast<char*>(sbrk(0));
    }
    for (void* block : blocks)
        std::free(block);
    if (now == before)
        GTEST_SKIP() << "this allocator does not use the heap's break (a sanitizer's)";
    EXPECT_GE(now - before, kPad);
#endif
}

} // namespace
