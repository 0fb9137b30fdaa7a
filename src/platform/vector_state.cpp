#include "platform/vector_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform {

#if defined(__x86_64__) || defined(__i386__)

namespace {

bool HaveAvx() noexcept
{
    // Checks the OS's support as well (XSAVE with the YMM state enabled).
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return have;
}

__attribute__((target("avx"))) void ZeroUpper() noexcept
{
    _mm256_zeroupper();
}

bool HaveXinUse() noexcept
{
    static const bool have = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // CPUID leaf 0Dh, sub-leaf 1: EAX bit 2 = XGETBV with ECX=1.
        return HaveAvx() && __get_cpuid_count(0x0d, 1, &eax, &ebx, &ecx, &edx) != 0 && (eax & (1u << 2)) != 0;
    }();
    return have;
}

} // namespace

void ClearUpperVectorState() noexcept
{
    if (HaveAvx())
        ZeroUpper();
}

bool UpperVectorStateKnown() noexcept
{
    return HaveXinUse();
}

bool UpperVectorStateInUse() noexcept
{
    if (!HaveXinUse())
        return false;
    unsigned lo = 0;
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    // Bit 2 of XINUSE: the upper halves of YMM0-15.
    return (lo & (1u << 2)) != 0;
}

#else

void ClearUpperVectorState() noexcept {}

bool UpperVectorStateKnown() noexcept
{
    return false;
}

bool UpperVectorStateInUse() noexcept
{
    return false;
}

#endif

} // namespace platform
