// The processor features the vector paths choose by, against the
// compiler's own probe of the same processor.
#include <gtest/gtest.h>

#include "core/cpufeatures.h"

TEST(CpuFeatures, AgreeWithTheCompilersProbe)
{
    const KXCpuFeatures& f = KX_CpuFeatures();
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(f.Ssse3, bool(__builtin_cpu_supports("ssse3")));
    EXPECT_EQ(f.Avx2, bool(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(f.Avx512Vbmi, __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"));
#else
    EXPECT_FALSE(f.Ssse3 || f.Avx2 || f.Avx512Vbmi);
#endif
}
