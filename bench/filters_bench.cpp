// The convolution filters' sweep on a 6000 x 4000 picture with noise, 24
// and 48 bits, into a result whose pages are already faulted in: the
// sweep's own cost, apart from the first touch of a fresh result. The
// n x n means (all ones over n x n), the sharpen matrix, the 3 x 3 blur.
// Run pinned to one processor (taskset) to time one band.
#include <cstring>

#include "bench_support.h"
#include "operators/geometry/kxpKernel.h"

namespace {

constexpr uint32_t Width = 6000, Height = 4000;

KX_GfxBuffer* Picture(uint32_t depth, bool result)
{
    static KX_GfxBuffer* cache[2][2] = {};
    KX_GfxBuffer*& b = cache[depth == 48][result];
    if (b) return b;
    b = kxbench::newPicture(2, Width, Height, depth);
    uint32_t seed = 7;
    for (uint32_t i = 0; i < b->BufferSize; i++) {
        seed = seed * 1103515245u + 12345u;
        b->Data[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

void Sweep(benchmark::State& state, const KXPIntMatrix& m)
{
    const uint32_t depth = static_cast<uint32_t>(state.range(0));
    const KX_GfxBuffer* src = Picture(depth, false);
    KX_GfxBuffer* dst = Picture(depth, true);
    for (auto _ : state) {
        KXP_ConvolveInt(src, dst, m, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Width * Height);
}

KXPIntMatrix Mean(uint32_t n)
{
    KXPIntMatrix m;
    m.N = n;
    std::fill(m.K, m.K + n * n, 1);
    m.Divisor = static_cast<int32_t>(n * n);
    m.RealQuotient = n >= 7;
    return m;
}

void Mean3(benchmark::State& s) { Sweep(s, Mean(3)); }
void Mean5(benchmark::State& s) { Sweep(s, Mean(5)); }
void Mean9(benchmark::State& s) { Sweep(s, Mean(9)); }
void Sharpen(benchmark::State& s)
{
    KXPIntMatrix m;
    const int32_t k[9] = {0, -1, 0, -1, 11, -2, 0, -2, 0};
    std::copy(k, k + 9, m.K);
    m.Divisor = 5;
    Sweep(s, m);
}
void Blur(benchmark::State& state)
{
    const uint32_t depth = static_cast<uint32_t>(state.range(0));
    const KX_GfxBuffer* src = Picture(depth, false);
    KX_GfxBuffer* dst = Picture(depth, true);
    for (auto _ : state) {
        KXP_BoxBlur(src, dst, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Width * Height);
}

#define KX_DEPTHS ->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond)
BENCHMARK(Mean3) KX_DEPTHS;
BENCHMARK(Mean5) KX_DEPTHS;
BENCHMARK(Mean9) KX_DEPTHS;
BENCHMARK(Sharpen) KX_DEPTHS;
BENCHMARK(Blur) KX_DEPTHS;

}  // namespace
