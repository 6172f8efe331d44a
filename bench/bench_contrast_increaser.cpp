// ContrastIncreaser at each vector level (argument: 0 SSE2, 1 AVX2, 2 AVX-512
// where the processor has them).
//   BM_IncreaserOperator/width/level: processLines alone, one group of four
//     lines as long as the picture is wide (height = 2/3 of it), one thread.
//   BM_ContrastIncreaser/width/threads/level: the whole pass; the label holds
//     a fingerprint of the result, to compare levels at sizes the tests do not
//     reach, and the counter cpu the process CPU seconds of the pass (less
//     sensitive than wall time to other work on the machine).
#include "engine/ContrastIncreaser.h"
#include "engine/EngineThreads.h"
#include "image/VectorLevel.h"
#include "TexturedPicture.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

const std::function<bool()> keepRunning = [] { return true; };

VectorLevel levelOf(int64_t argument) { return static_cast<VectorLevel>(argument); }

} // namespace

static void BM_IncreaserOperator(benchmark::State& state)
{
    const int width = int(state.range(0));
    ScopedVectorLevelLimit limit(levelOf(state.range(1)));
    if (vectorLevel() != levelOf(state.range(1))) {
        state.SkipWithError("the processor lacks this level");
        return;
    }
    Buffer2D<PointHDR> picture(width, width * 2 / 3);
    fillTextured(picture, false);
    ContrastIncreaser context(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
    using LineRecord = ContrastIncreaser::LineRecord;
    using OutputRecord = ContrastIncreaser::OutputRecord;
    const int count = width;
    const size_t records = size_t(context.maxSide) + 2 * size_t(context.minSide) + 160;
    std::unique_ptr<LineRecord[]> lines(new LineRecord[records]);
    std::unique_ptr<OutputRecord[]> output(new OutputRecord[count]);
    // The first row's samples, mirrored at the ends, each lane a row further.
    const int P0 = context.minSide + 64;
    for (size_t i = 0; i < records; ++i)
        for (int lane = 0; lane < 4; ++lane) {
            int x = int(i) - P0;
            x = x < 0 ? -x : x >= width ? 2 * (width - 1) - x : x;
            x = std::clamp(x, 0, width - 1);
            lines[i].vec[LineRecord::Value][lane] = picture.element(x, lane * 7).y;
        }
    context.prepareLines(lines.get(), count);
    for (auto _ : state)
        context.processLines(lines.get(), output.get(), count);
    benchmark::DoNotOptimize(output[count / 2].vec[0][0]);
    state.counters["ns/position/radius"] =
        benchmark::Counter(double(count) * context.radiusCount * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IncreaserOperator)
    ->Args({6000, 0})
    ->Args({6000, 1})
    ->Args({6000, 2})
    ->Args({1500, 0})
    ->Args({1500, 1})
    ->Args({1500, 2})
    ->Unit(benchmark::kMillisecond);

static void BM_ContrastIncreaser(benchmark::State& state)
{
    const int width = int(state.range(0));
    ScopedEngineThreadCount scoped(int(state.range(1)));
    ScopedVectorLevelLimit limit(levelOf(state.range(2)));
    Buffer2D<PointHDR> picture(width, width * 2 / 3);
    uint64_t hash = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        fillTextured(picture, false);
        state.ResumeTiming();
        const double before = processCpuSeconds();
        ContrastIncreaser::run(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
        cpu += processCpuSeconds() - before;
        state.PauseTiming();
        hash = layersFingerprint(picture);
        state.ResumeTiming();
    }
    char label[32];
    std::snprintf(label, sizeof label, "%016llx", static_cast<unsigned long long>(hash));
    state.SetLabel(label);
    state.counters["cpu"] = cpu / double(state.iterations());
}
BENCHMARK(BM_ContrastIncreaser)
    ->Args({6000, 8, 0})
    ->Args({6000, 8, 1})
    ->Args({6000, 8, 2})
    ->Args({6000, 2, 0})
    ->Args({6000, 2, 1})
    ->Args({6000, 2, 2})
    ->Args({1500, 2, 0})
    ->Args({1500, 2, 1})
    ->Args({1500, 2, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
