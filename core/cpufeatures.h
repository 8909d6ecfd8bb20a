// The processor features the vector paths choose by. Asked once, on first
// use, with the cpuid instruction itself (and, for the AVX families, whether
// the kernel saves their registers), so that no program start pays for a
// probe and both GCC and clang compile it.
#pragma once

struct KXCpuFeatures {
    bool Ssse3 = false;
    bool Avx2 = false;
    bool Avx512Vbmi = false;  // with AVX512BW: byte permutes over 64 lanes
};

// The running processor's features; all false off x86-64.
const KXCpuFeatures& KX_CpuFeatures();
