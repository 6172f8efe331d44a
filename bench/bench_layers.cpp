// Throughput of the layer passes on a 24 MP PointHDR picture (6000 x 4000),
// at 1 thread and at the hardware thread count (argument 0).
#include "engine/common/EngineThreads.h"
#include "engine/layers/blur/LayerBlurs.h"
#include "engine/layers/LayerPassKernel.h"
#include "engine/layers/LayerPipeline.h"
#include "image/PointHDR.h"
#include "engine/layers/rayfilter/RayFilter.h"
#include "image/Buffer2D.h"
#include "image/ThreadPool.h"
#include "image/VectorLevel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

Buffer2D<PointHDR>& picture()
{
    static Buffer2D<PointHDR> buffer = [] {
        Buffer2D<PointHDR> b(kWidth, kHeight);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                PointHDR& p = b.element(x, y);
                const uint16_t v = static_cast<uint16_t>(20000 + (x * 7 + y * 3) % 20000 + rng() % 512);
                p.layer3 = p.y = p.word(8) = v;
                p.word(9) = v;
            }
        return b;
    }();
    return buffer;
}

int threadsOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? hardwareConcurrency() : static_cast<int>(state.range(0));
}

void finish(benchmark::State& state, int threads)
{
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
    state.SetLabel(std::to_string(threads) + " threads; items/s = pixels/s");
}

} // namespace

// The ray filter: 128 divisions per pixel.
static void BM_RayFilter(benchmark::State& state)
{
    const int threads = threadsOf(state);
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR>& b = picture();
    for (auto _ : state)
        applyRayFilter(b);
    finish(state, threads);
}
BENCHMARK(BM_RayFilter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// kBlurWord9 at the largest pipeline radius of a 4000-pixel shorter side.
static void BM_TentBlur(benchmark::State& state)
{
    const int threads = threadsOf(state);
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR>& b = picture();
    for (auto _ : state)
        tentBlurWords(b, b, kBlurWord9, static_cast<int>(state.range(1)));
    finish(state, threads);
}
BENCHMARK(BM_TentBlur)
    ->Args({1, 564})
    ->Args({2, 564})
    ->Args({0, 564})
    ->Args({0, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// kBlurWord9 on a picture that stays in the caches (512 x 512, 8 MB), one
// thread: the kernels' own cost, which the 24 MP runs hide behind memory.
static void BM_TentBlurInCache(benchmark::State& state)
{
    constexpr int kSide = 512;
    ScopedEngineThreadCount scoped(1);
    Buffer2D<PointHDR> b(kSide, kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            b.element(x, y).word(9) = picture().element(x, y).word(9);
    for (auto _ : state)
        tentBlurWords(b, b, kBlurWord9, static_cast<int>(state.range(0)));
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_TentBlurInCache)->Arg(6)->Arg(70)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two blurs of step 7 (radii of 24 MP): one after the other (argument 0)
// or each line walked by both (1); at the hardware thread count or at the
// second argument's.
static void BM_TentBlurPair(benchmark::State& state)
{
    const int threads = state.range(1) == 0 ? hardwareConcurrency() : static_cast<int>(state.range(1));
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR>& b = picture();
    for (auto _ : state) {
        if (state.range(0) == 0) {
            tentBlurWords(b, b, kBlurLayer3ToWord4, 282);
            tentBlurWords(b, b, kBlurLayer0ToLayer3, 564);
        } else {
            blurLayer3ToWord4ThenLayer0ToLayer3(b, 282, 564);
        }
    }
    finish(state, threads);
}
BENCHMARK(BM_TentBlurPair)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A per-record pass then a blur: as a sweep of its own (argument 0) or inside
// the blur's row step (1).
static void BM_BlurWithPass(benchmark::State& state)
{
    ScopedEngineThreadCount scoped(hardwareConcurrency());
    Buffer2D<PointHDR>& b = picture();
    const LayerBlurPrepare pass = [](PointHDR* run, int count) {
        for (int i = 0; i < count; ++i)
            run[i].layer2 = static_cast<uint16_t>((run[i].layer2 + run[i].y) >> 1);
    };
    for (auto _ : state) {
        if (state.range(0) == 0) {
            parallelFor(0, b.tileCount(), 1, [&](int t) {
                const int x0 = (t % b.tilesX) * kTileSize, y0 = (t / b.tilesX) * kTileSize;
                for (int v = 0; v < kTileSize && y0 + v < kHeight; ++v)
                    pass(b.tile(t).pixels + v * kTileSize, std::min(kTileSize, kWidth - x0));
            }, hardwareConcurrency());
            tentBlurWords(b, b, kBlurWord9, 564);
        } else {
            tentBlurWords(b, b, kBlurWord9, 564, pass);
        }
    }
    finish(state, hardwareConcurrency());
}
BENCHMARK(BM_BlurWithPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pipeline's pass A inside kBlurWord9's row step at the radius of a
// 4000-pixel shorter side: four records at a time (argument 0) or the
// kernel's run pass of the processor's level (1: sixteen at a time on
// AVX-512); at the second argument's thread count.
static void BM_BlurWithPassA(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(1));
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR>& b = picture();
    const bool wide = state.range(0) != 0;
    const LayerBlurPrepare pass = wide ? LayerBlurPrepare(layerpass::kernels().passA) : [](PointHDR* run, int count) {
        for (int x = 0; x < count; x += 4) {
            layerpass::Group g{run + x, std::min(4, count - x)};
            layerpass::passA(g);
        }
    };
    for (auto _ : state)
        tentBlurWords(b, b, kBlurWord9, 564, pass);
    finish(state, threads);
}
BENCHMARK(BM_BlurWithPassA)->Args({0, 2})->Args({1, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

// The five blurs of step 8's rounds (radii 6 .. 2): finishing blurs on the
// records with a light finishing call (argument 0), or on planes of words,
// the first one from the records (1); at the hardware thread count or at the
// second argument's.
static void BM_FinishingRounds(benchmark::State& state)
{
    const int threads = state.range(1) == 0 ? hardwareConcurrency() : static_cast<int>(state.range(1));
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR>& b = picture();
    for (auto _ : state) {
        if (state.range(0) == 0) {
            const LayerBlurFinish copyBase = [](PointHDR* records, int column, int) {
                for (int i = 0; i < 4 && column + i < kWidth; ++i)
                    records[i].word(8) = records[i].layer3;
            };
            for (int k = 5; k >= 1; --k)
                tentBlurWords(b, b, kBlurLayer3, k + 1, nullptr, copyBase);
            continue;
        }
        // The pipeline's step 7 leaves the base in a plane: not timed here.
        state.PauseTiming();
        WordPlane layer3(b), results(b);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                *layer3.at(x, y) = b.element(x, y).layer3;
        state.ResumeTiming();
        for (int k = 5; k >= 1; --k)
            blurLayer3InPlanes(b, k + 1, layer3, results);
    }
    finish(state, threads);
}
BENCHMARK(BM_FinishingRounds)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_TentBlurPanorama(benchmark::State& state)
{
    const int threads = threadsOf(state);
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<PointHDR>& b = picture();
    for (auto _ : state)
        tentBlurWordsPanorama(b, b, kBlurWord9, 160, 128, 564);
    finish(state, threads);
}
BENCHMARK(BM_TentBlurPanorama)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// --vector-level=sse2|avx2|avx512 runs every benchmark at most at that level
// (the narrower kernels on a wider processor); the rest goes to the library.
int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string option = "--vector-level=";
        if (arg.compare(0, option.size(), option) != 0) {
            args.push_back(argv[i]);
            continue;
        }
        const std::string level = arg.substr(option.size());
        if (level == "sse2") {
            setVectorLevelLimit(VectorLevel::Sse2);
        } else if (level == "avx2") {
            setVectorLevelLimit(VectorLevel::Avx2);
        } else if (level == "avx512") {
            setVectorLevelLimit(VectorLevel::Avx512);
        } else {
            std::fprintf(stderr, "unknown vector level: %s\n", level.c_str());
            return 2;
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The engine's build of the records from the merged luminance and chroma into
// a fresh buffer, first touch of its pages included.
static void BM_BuildPointHdr(benchmark::State& state)
{
    struct Chroma {
        uint16_t cr, cb;
    };
    const int threads = threadsOf(state);
    ScopedEngineThreadCount scoped(threads);
    Buffer2D<unsigned short> luminance(kWidth, kHeight);
    Buffer2D<Chroma> chroma(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            luminance.element(x, y) = static_cast<uint16_t>(20000 + (x * 7 + y * 3) % 20000);
            chroma.element(x, y) = {static_cast<uint16_t>(30000 + x), static_cast<uint16_t>(34000 - y)};
        }
    for (auto _ : state) {
        Buffer2D<PointHDR> points(kWidth, kHeight, Buffer2DUninitialized{});
        buildPointHdr(luminance, chroma, points);
        benchmark::DoNotOptimize(points.tile(0).pixels);
    }
    finish(state, threads);
}
BENCHMARK(BM_BuildPointHdr)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
