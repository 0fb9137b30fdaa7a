#pragma once

// For the tests of the upper-vector-state clearing (platform/vector_state.h).

namespace testsupport {

// Why such a test skips where the processor cannot tell the state.
inline constexpr const char* kVectorStateUnknown = "the processor does not report the state of its vector registers";

// Leaves the upper half of YMM0 in use, as a library routine that returns
// without VZEROUPPER does.
inline void DirtyUpperVectorHalves()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
#endif
}

} // namespace testsupport
