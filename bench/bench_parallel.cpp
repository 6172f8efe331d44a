// Cost of an empty parallelFor and throughput of simple tile passes over a
// 6000 x 4000 float buffer: one bound by memory bandwidth (a multiply-add per
// element; it stops scaling where the memory bus is full), one bound by
// arithmetic (shows how the pool itself scales).
#include "image/Buffer2D.h"
#include "image/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <cmath>

static void BM_EmptyParallelFor(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int threads = hardwareConcurrency();
    for (auto _ : state)
        parallelFor(0, n, 1, [](int i) { benchmark::DoNotOptimize(i); }, threads);
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_EmptyParallelFor)->Arg(1)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

static void BM_TilePass(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? hardwareConcurrency() : static_cast<int>(state.range(0));
    static Buffer2D<float> buffer(6000, 4000);
    for (auto _ : state) {
        parallelFor(0, buffer.tileCount(), 1, [&](int t) {
            float* p = buffer.tile(t).pixels;
            for (int i = 0; i < kTileElements; ++i)
                p[i] = p[i] * 0.5f + 1.0f;
        }, threads);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(6000) * 4000);
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_TilePass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_TilePassCompute(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? hardwareConcurrency() : static_cast<int>(state.range(0));
    static Buffer2D<float> buffer(6000, 4000);
    for (auto _ : state) {
        parallelFor(0, buffer.tileCount(), 1, [&](int t) {
            float* p = buffer.tile(t).pixels;
            for (int i = 0; i < kTileElements; ++i) {
                float v = p[i];
                for (int k = 0; k < 8; ++k)
                    v = std::sqrt(v * v + 0.25f) * 0.5f;
                p[i] = v;
            }
        }, threads);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(6000) * 4000);
    state.SetLabel(std::to_string(threads) + " threads");
}
BENCHMARK(BM_TilePassCompute)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
