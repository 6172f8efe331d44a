// ContrastCleaner alone on a textured picture whose layers differ from the
// luminance (every lane carries its own values).
//   bench_contrast_cleaner [--benchmark_...] : 6000 × 4000 at 2 and 8 threads
// Arguments of a run: width (height = 2/3 of it), engine threads, vector
// level (0: SSE2, 1: AVX2, 2: AVX-512 where the processor has them). The label
// holds a fingerprint of the result, to compare builds at sizes the tests do
// not reach.
#include "engine/layers/cleaner/ContrastCleanerInternal.h"
#include "engine/common/EngineThreads.h"
#include "image/VectorLevel.h"
#include "TexturedPicture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const std::function<bool()> keepRunning = [] { return true; };

// A whole-picture bench's arguments (see above); the thread count and the
// vector level hold while it runs.
struct CleanerBenchArguments {
    int width;
    ScopedEngineThreadCount threads;
    ScopedVectorLevelLimit level;
    explicit CleanerBenchArguments(const benchmark::State& state)
        : width(int(state.range(0))), threads(int(state.range(1))), level(levelOf(state.range(2)))
    {
    }
    static VectorLevel levelOf(int64_t index)
    {
        const VectorLevel levels[3] = {VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512};
        return levels[index];
    }
};

} // namespace

static void BM_ContrastCleaner(benchmark::State& state)
{
    const CleanerBenchArguments arguments(state);
    Buffer2D<PointHDR> picture(arguments.width, arguments.width * 2 / 3);
    uint64_t hash = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fillTextured(picture, true);
        state.ResumeTiming();
        ContrastCleaner::run(picture, keepRunning, nullptr, 0.0f);
        state.PauseTiming();
        hash = layersFingerprint(picture);
        state.ResumeTiming();
    }
    char label[32];
    std::snprintf(label, sizeof label, "%016llx", static_cast<unsigned long long>(hash));
    state.SetLabel(label);
}
BENCHMARK(BM_ContrastCleaner)
    ->ArgsProduct({{6000}, {8, 2}, {0, 1, 2}})
    ->ArgsProduct({{3000, 1500, 750}, {2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

// Line j of a line bench: count records (Y, L0, L2, L1) with steps and
// texture in every lane.
static std::vector<Float4> benchLine(int j, int count)
{
    std::vector<Float4> line;
    line.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const float y = float(6000 + ((i * 37 + j * 53) % 31) * 300 + (i / 200 % 3) * 9000);
        line.emplace_back(y, y + float((i * 7 % 13) * 640), y - float((i % 5) * 4800), y - float(i % 7 * 1440));
    }
    return line;
}

// Lines side by side in wide records, line j in lanes 4j .. 4j + 3, each
// shorter line's last record repeated to count positions.
template <typename Record, typename Lanes>
static void fillSideBySide(Record* records, Lanes lanes, const std::vector<Float4>* input, int lineCount, int count)
{
    for (int j = 0; j < lineCount; ++j)
        for (int i = 0; i < count; ++i)
            input[j][std::min(i, int(input[j].size()) - 1)].store((records[i].*lanes) + 4 * j);
}

// The cleaning of two lines of `count` positions (the second 3 shorter), one
// thread: two cleanLine calls (level 0) or one cleanLinePair (level 1).
static void BM_CleanTwoLines(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool pair = state.range(1) != 0;
    if (pair && vectorLevel() < VectorLevel::Avx2) {
        state.SkipWithError("the processor lacks AVX2");
        return;
    }
    Buffer2D<PointHDR> picture(4, 4);
    const float coefficients[4] = {0.0625f, 0.0625f, 0.125f, 0.25f};
    ContrastCleaner cleaner(picture, coefficients, keepRunning, nullptr, 0.0f);
    const int counts[2] = {count, count - 3};
    const std::vector<Float4> input[2] = {benchLine(0, counts[0]), benchLine(1, counts[1])};
    std::vector<ContrastCleaner::LineRecord> lines(count + 2);
    std::vector<Float4> output(count);
    std::vector<ContrastCleaner::LinePairRecord> pairLines(count + 2);
    std::vector<float> rows(2 * (count + 22));
    for (auto _ : state) {
        if (pair) {
            fillSideBySide(pairLines.data(), &ContrastCleaner::LinePairRecord::X, input, 2, count);
            cleaner.cleanLinePair(pairLines.data(), rows.data(), counts[0], counts[1]);
            benchmark::DoNotOptimize(pairLines.data());
        } else {
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < counts[j]; ++i)
                    lines[i].X = input[j][i];
                cleaner.cleanLine(lines.data(), output.data(), counts[j]);
                benchmark::DoNotOptimize(output.data());
            }
        }
    }
}
BENCHMARK(BM_CleanTwoLines)->ArgsProduct({{4000, 1000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The cleaning of four lines of `count` positions (the others 1, 2 and 3
// shorter), one thread: two pairs in one cleanLinePairs (level 1) or one
// cleanLineQuad (level 2). 6000 positions are the shallow lines of a 24 MP
// picture, whose work records outgrow a 1 MB cache; 4000 fit in it.
static void BM_CleanFourLines(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool quad = state.range(1) == 2;
    if (vectorLevel() < (quad ? VectorLevel::Avx512 : VectorLevel::Avx2)) {
        state.SkipWithError("the processor lacks the vector level");
        return;
    }
    Buffer2D<PointHDR> picture(4, 4);
    const float coefficients[4] = {0.0625f, 0.0625f, 0.125f, 0.25f};
    ContrastCleaner cleaner(picture, coefficients, keepRunning, nullptr, 0.0f);
    const int counts[4] = {count, count - 1, count - 3, count - 2};
    const std::vector<Float4> input[4] = {benchLine(0, counts[0]), benchLine(1, counts[1]), benchLine(2, counts[2]),
                                          benchLine(3, counts[3])};
    std::vector<ContrastCleaner::LinePairRecord> pairLines[2] = {std::vector<ContrastCleaner::LinePairRecord>(count + 2),
                                                                 std::vector<ContrastCleaner::LinePairRecord>(count + 2)};
    std::vector<ContrastCleaner::LineQuad> quadX(count + 2), quadV(count + 2),
        quadD(ContrastCleaner::downsampledQuads(count));
    std::vector<float> rows(4 * (count + 22));
    for (auto _ : state) {
        if (quad) {
            fillSideBySide(quadX.data(), &ContrastCleaner::LineQuad::lanes, input, 4, count);
            cleaner.cleanLineQuad(quadX.data(), quadV.data(), quadD.data(), rows.data(), counts);
            benchmark::DoNotOptimize(quadV.data());
        } else {
            fillSideBySide(pairLines[0].data(), &ContrastCleaner::LinePairRecord::X, input, 2, count);
            fillSideBySide(pairLines[1].data(), &ContrastCleaner::LinePairRecord::X, input + 2, 2, count);
            cleaner.cleanLinePairs(pairLines[0].data(), rows.data(), counts[0], counts[1], pairLines[1].data(),
                                   rows.data() + 2 * (count + 22), counts[2], counts[3]);
            benchmark::DoNotOptimize(pairLines[0].data());
            benchmark::DoNotOptimize(pairLines[1].data());
        }
    }
}
BENCHMARK(BM_CleanFourLines)->ArgsProduct({{6000, 4000, 1000}, {1, 2}})->Unit(benchmark::kMicrosecond);

// A textured picture whose scratch layers hold its layers, as a pair's
// cleaning leaves them for the limiting walks and the pixel passes.
static void fillScratch(Buffer2D<PointHDR>& picture)
{
    fillTextured(picture, true);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            PointHDR& p = picture.element(x, y);
            for (int k = 0; k < 3; ++k)
                ContrastCleaner::setScratch(p, k, float(p.word(k)));
        }
}

// A stage over such a picture, 2/3 as high as wide.
struct ScratchStage {
    explicit ScratchStage(int width) : picture(width, width * 2 / 3) { fillScratch(picture); }
    Buffer2D<PointHDR> picture;
    const float coefficients[4] = {0.0625f, 0.0625f, 0.125f, 0.25f};
    ContrastCleaner stage{picture, coefficients, keepRunning, nullptr, 0.0f};
};

// The limiting walks of two pairs: steep lines of direction 2 and shallow
// ones of direction -5, both families each (every record read and written
// four times). Arguments as BM_ContrastCleaner's.
static void BM_CleanerLimitWalks(benchmark::State& state)
{
    const CleanerBenchArguments arguments(state);
    ScratchStage scratch(arguments.width);
    ContrastCleaner& stage = scratch.stage;
    for (auto _ : state) {
        stage.steepLimitFromEdge(2);
        stage.steepLimitFromSide(2);
        stage.shallowLimitFromSide(-5);
        stage.shallowLimitFromEdge(-5);
    }
}
BENCHMARK(BM_CleanerLimitWalks)
    ->ArgsProduct({{6000, 750}, {2}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The pixel passes of one pair (sweeps along rows, columns and rows, the
// last one adding to the sums) over a textured picture whose scratch layers
// hold its layers. Arguments as BM_ContrastCleaner's; the passes at levels
// below AVX-512 run the baseline sweeps.
static void BM_CleanerPixelPasses(benchmark::State& state)
{
    const CleanerBenchArguments arguments(state);
    ScratchStage scratch(arguments.width);
    ContrastCleaner& stage = scratch.stage;
    stage.pixelPasses(); // maps the sums' pages
    for (auto _ : state)
        stage.pixelPasses();
}
BENCHMARK(BM_CleanerPixelPasses)
    ->ArgsProduct({{6000, 3000}, {8, 2}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
