// Cost of an empty parallelFor and throughput of a simple tile pass.
#include "image/Buffer2D.h"
#include "image/ThreadPool.h"

#include <benchmark/benchmark.h>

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
    float* base = buffer.pixels.get();
    (void)base;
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

BENCHMARK_MAIN();
