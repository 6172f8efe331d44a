// The whole layer preparation pipeline and its two contrast passes on a 24 MP
// picture (6000 x 4000), at 2 threads and at the hardware thread count
// (argument 0). Goals: the pipeline under 3 s on 8 threads and under 8 s on 2;
// peak memory of the pass under 16 bytes per pixel beyond the PointHDR buffer.
//
// Counters: MP/s (megapixels per second of wall time) and extraMB, the growth
// of the peak resident set beyond the 768 MB picture (meaningful for the first
// benchmark of a process only: run one at a time with --benchmark_filter).
#include "engine/layers/cleaner/ContrastCleaner.h"
#include "engine/layers/increaser/ContrastIncreaser.h"
#include "engine/common/EngineThreads.h"
#include "engine/layers/LayerPipeline.h"
#include "image/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

long peakResidentKB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A merged picture (gradients, texture and hard edges), as the plain build
// leaves it.
void fillMerged(Buffer2D<PointHDR>& picture)
{
    parallelFor(0, kHeight, 1, [&](int y) {
        for (int x = 0; x < kWidth; ++x) {
            int v = 4000 + x * 6 + ((x * 37 + y * 91) % 29) * 200;
            if (((x / 400) + (y / 300)) % 3 == 0)
                v += 18000;
            PointHDR& p = picture.element(x, y);
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            p.layer3 = p.y = p.word(8) = static_cast<uint16_t>(std::min(v, 65535));
            p.cr = p.cb = 32768;
        }
    }, hardwareConcurrency());
}

int threadsOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? hardwareConcurrency() : static_cast<int>(state.range(0));
}

template <typename Pass>
void runBenchmark(benchmark::State& state, Pass pass)
{
    const int threads = threadsOf(state);
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR> picture(kWidth, kHeight, Buffer2DUninitialized{});
    fillMerged(picture);
    const long before = peakResidentKB();
    for (auto _ : state) {
        state.PauseTiming();
        fillMerged(picture);
        state.ResumeTiming();
        pass(picture);
    }
    const double pixels = double(kWidth) * kHeight;
    state.counters["MP/s"] = benchmark::Counter(pixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["extraMB"] = double(peakResidentKB() - before) / 1024.0;
    state.SetLabel(std::to_string(threads) + " threads");
}

const std::function<bool()> keepRunning = [] { return true; };

} // namespace

static void BM_LayerPipeline(benchmark::State& state)
{
    runBenchmark(state, [](Buffer2D<PointHDR>& picture) {
        prepareLayers(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
    });
}
BENCHMARK(BM_LayerPipeline)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

static void BM_ContrastIncreaser(benchmark::State& state)
{
    runBenchmark(state, [](Buffer2D<PointHDR>& picture) {
        ContrastIncreaser::run(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
    });
}
BENCHMARK(BM_ContrastIncreaser)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

static void BM_ContrastCleaner(benchmark::State& state)
{
    runBenchmark(state, [](Buffer2D<PointHDR>& picture) {
        ContrastCleaner::run(picture, keepRunning, nullptr, 0.0f);
    });
}
BENCHMARK(BM_ContrastCleaner)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
