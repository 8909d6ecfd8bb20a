// The processor features the vector paths choose by (see the header).
#include "cpufeatures.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__)
// Which register states the kernel saves on a switch (XCR0); only valid
// when the processor says OSXSAVE.
uint64_t SavedStates()
{
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}
#endif

KXCpuFeatures Ask()
{
    KXCpuFeatures f;
#if defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.Ssse3 = (c & bit_SSSE3) != 0;
    // A vector unit whose registers the kernel does not save is unusable.
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return f;
    const uint64_t xcr0 = SavedStates();
    const bool ymm = (xcr0 & 0x06) == 0x06;  // SSE and AVX state
    const bool zmm = (xcr0 & 0xe6) == 0xe6;  // and the opmask and upper ZMM states
    if (!ymm || __get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.Avx2 = (b & bit_AVX2) != 0;
    f.Avx512Vbmi = zmm && (b & bit_AVX512BW) && (c & bit_AVX512VBMI);
#endif
    return f;
}

}  // namespace

const KXCpuFeatures& KX_CpuFeatures()
{
    static const KXCpuFeatures features = Ask();
    return features;
}
