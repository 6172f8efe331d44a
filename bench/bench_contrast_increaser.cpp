// ContrastIncreaser at each vector level (argument: 0 SSE2, 1 AVX2, 2 AVX-512
// where the processor has them).
//   BM_IncreaserOperator/width/level: processLines alone, one group of four
//     lines as long as the picture is wide (height = 2/3 of it), one thread.
//   BM_IncreaserLineWork/width/level: prepareLines and finishLines around it
//     on such a group.
//   BM_IncreaserWalks/direction: the line groups of one of the pass's ten
//     directions on a 6000 x 4000 picture at 2 threads with the operator and
//     the finishing loops left out: gathering, the pre-filter and the
//     pyramid, and scattering.
//   BM_ContrastIncreaser/width/threads/level: the whole pass; the label holds
//     a fingerprint of the result, to compare levels at sizes the tests do not
//     reach, and the counter cpu the process CPU seconds of the pass (less
//     sensitive than wall time to other work on the machine).
#include "engine/layers/increaser/ContrastIncreaserInternal.h"
#include "engine/common/EngineThreads.h"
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

namespace {

// One group of four lines as long as the picture is wide (height = 2/3 of
// it): the first row's samples, mirrored at the ends, each lane a row
// further, as gathering leaves them.
struct LineGroup {
    using LineRecord = ContrastIncreaser::LineRecord;
    using OutputRecord = ContrastIncreaser::OutputRecord;

    Buffer2D<PointHDR> picture;
    ContrastIncreaser context;
    int count;
    size_t records;
    std::unique_ptr<LineRecord[]> lines;
    std::unique_ptr<OutputRecord[]> output;

    explicit LineGroup(int width)
        : picture(textured(width)), context(picture, false, 0, 0, keepRunning, nullptr, 0.0f), count(width),
          records(size_t(context.maxSide) + 2 * size_t(context.minSide) + 160), lines(new LineRecord[records]),
          output(new OutputRecord[size_t(count)])
    {
        const int P0 = context.minSide + 64;
        for (size_t i = 0; i < records; ++i)
            for (int lane = 0; lane < 4; ++lane) {
                int x = int(i) - P0;
                x = x < 0 ? -x : x >= width ? 2 * (width - 1) - x : x;
                x = std::clamp(x, 0, width - 1);
                lines[i].vec[LineRecord::Value][lane] = picture.element(x, lane * 7).y;
            }
    }

    static Buffer2D<PointHDR> textured(int width)
    {
        Buffer2D<PointHDR> picture(width, width * 2 / 3);
        fillTextured(picture, false);
        return picture;
    }
};

bool atLevel(benchmark::State& state, int64_t argument)
{
    if (vectorLevel() == levelOf(argument))
        return true;
    state.SkipWithError("the processor lacks this level");
    return false;
}

} // namespace

// Line groups of 6000 and 1500 positions at every vector level (0 SSE2,
// 1 AVX2, 2 AVX-512).
static void lineLengthsAndLevels(benchmark::internal::Benchmark* b)
{
    for (int length : {6000, 1500})
        for (int level = 0; level <= 2; ++level)
            b->Args({length, level});
}

static void BM_IncreaserOperator(benchmark::State& state)
{
    ScopedVectorLevelLimit limit(levelOf(state.range(1)));
    if (!atLevel(state, state.range(1)))
        return;
    LineGroup group(int(state.range(0)));
    const int count = group.count;
    group.context.prepareLines(group.lines.get(), count);
    for (auto _ : state)
        group.context.processLines(group.lines.get(), group.output.get(), count);
    benchmark::DoNotOptimize(group.output[count / 2].vec[0][0]);
    state.counters["ns/position/radius"] =
        benchmark::Counter(double(count) * group.context.radiusCount * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IncreaserOperator)
    ->Apply(lineLengthsAndLevels)
    ->Unit(benchmark::kMillisecond);

// The work on a line group around the operator: prepareLines on the
// gathered samples, then finishLines on the operator's outputs. The inputs
// are restored before each iteration, untimed.
static void BM_IncreaserLineWork(benchmark::State& state)
{
    using LineRecord = ContrastIncreaser::LineRecord;
    using OutputRecord = ContrastIncreaser::OutputRecord;
    ScopedVectorLevelLimit limit(levelOf(state.range(1)));
    if (!atLevel(state, state.range(1)))
        return;
    LineGroup group(int(state.range(0)));
    const int count = group.count;
    const size_t records = group.records;
    std::unique_ptr<LineRecord[]> gathered(new LineRecord[records]);
    std::copy_n(group.lines.get(), records, gathered.get());
    group.context.prepareLines(group.lines.get(), count);
    group.context.processLines(group.lines.get(), group.output.get(), count);
    std::unique_ptr<OutputRecord[]> operated(new OutputRecord[size_t(count)]);
    std::copy_n(group.output.get(), count, operated.get());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy_n(gathered.get(), records, group.lines.get());
        std::copy_n(operated.get(), count, group.output.get());
        state.ResumeTiming();
        group.context.prepareLines(group.lines.get(), count);
        group.context.finishLines(group.lines.get(), group.output.get(), count);
    }
    benchmark::DoNotOptimize(group.output[count / 2].vec[0][0]);
    state.counters["ns/position"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IncreaserLineWork)
    ->Apply(lineLengthsAndLevels)
    ->Unit(benchmark::kMicrosecond);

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

namespace {

// The pass without the operator and the finishing loops: zero outputs.
class WalksOnly : public ContrastIncreaser {
public:
    using ContrastIncreaser::ContrastIncreaser;
    void processLines(const LineRecord*, OutputRecord* output, int count) const override
    {
        std::memset(static_cast<void*>(output), 0, sizeof(OutputRecord) * size_t(count));
    }
    void finishLines(LineRecord*, OutputRecord*, int) const override {}
};

} // namespace

static void BM_IncreaserWalks(benchmark::State& state)
{
    // The pass's directions in its order; shallow ones run the side family
    // first, steep ones the edge family.
    const int d = int(state.range(0));
    ScopedEngineThreadCount scoped(2);
    Buffer2D<PointHDR> picture(6000, 4000);
    fillTextured(picture, false);
    WalksOnly context(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        context.runDirection(d);
        cpu += processCpuSeconds() - before;
    }
    state.counters["cpu"] = cpu / double(state.iterations());
}
BENCHMARK(BM_IncreaserWalks)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
