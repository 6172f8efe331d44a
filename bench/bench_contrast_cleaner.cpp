// ContrastCleaner alone on a textured picture whose layers differ from the
// luminance (every lane carries its own values).
//   bench_contrast_cleaner [--benchmark_...] : 6000 × 4000 at 2 and 8 threads
// Arguments of a run: width (height = 2/3 of it), engine threads, vector
// level (0: SSE2, 1: AVX2, 2: AVX-512 where the processor has them). The label
// holds a fingerprint of the result, to compare builds at sizes the tests do
// not reach.
#include "engine/layers/cleaner/CleanerLines.h"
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

// The cleaning of four lines of `count` positions (the others 1, 2 and 3
// shorter), one thread, in sets of the level's kernel: four sets of one
// (level 0), two of two (level 1) or one of four (level 2). 6000 positions
// are the shallow lines of a 24 MP picture, whose work records outgrow a
// 1 MB cache; 4000 fit in it.
static void BM_CleanFourLines(benchmark::State& state)
{
    const int count = int(state.range(0));
    const ScopedVectorLevelLimit level(CleanerBenchArguments::levelOf(state.range(1)));
    if (vectorLevel() != CleanerBenchArguments::levelOf(state.range(1))) {
        state.SkipWithError("the processor lacks the vector level");
        return;
    }
    const cleaner_lines::Kernels& kernels = cleaner_lines::kernels();
    const int counts[4] = {count, count - 1, count - 3, count - 2};
    const std::vector<Float4> input[4] = {benchLine(0, counts[0]), benchLine(1, counts[1]), benchLine(2, counts[2]),
                                          benchLine(3, counts[3])};
    const int G = kernels.lines;
    std::vector<unsigned char> area(cleaner_lines::setBytes(G, count));
    cleaner_lines::Set set = cleaner_lines::setIn(area.data(), G, count);
    const Float4 coefficients(0.0625f, 0.0625f, 0.125f, 0.25f);
    for (auto _ : state) {
        for (int first = 0; first < 4; first += G) {
            for (int j = 0; j < G; ++j) {
                const std::vector<Float4>& line = input[first + j];
                set.counts[j] = counts[first + j];
                for (int i = 0; i < count; ++i)
                    line[std::min(i, int(line.size()) - 1)].store(set.X + 4 * (G * size_t(i) + j));
            }
            kernels.clean(set, coefficients);
            benchmark::DoNotOptimize(set.V);
        }
    }
}
BENCHMARK(BM_CleanFourLines)->ArgsProduct({{6000, 4000, 1000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);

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
    ->ArgsProduct({{6000, 750}, {2}, {0, 1, 2}})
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
