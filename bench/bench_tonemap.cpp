// Tone-mapping a 6000 x 4000 merged picture to 16-bit RGB (the full-precision
// conversion the TIFF writer uses), in megapixels per second: under the
// Default preset's values and under a heavy block with 12 masks, every curve
// and every point list. Also the display path into the 8-bit render buffer.
#include "NoisyPicture.h"

#include "hdrimage/HDRImage.h"
#include "hdrimage/ToneMapKernel.h"
#include "image/VectorLevel.h"
#include "presets/PresetRegistry.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

HDRImage& picture()
{
    static std::shared_ptr<HDRImage> shared = HDRImage::create(noisyPicture(kWidth, kHeight, true), false);
    return *shared;
}

// The built-in Default preset's block.
ToneMapParams defaultBlock() { return buildToneMapParams(*createDefaultPreset()); }

void curve(float* table, float bend)
{
    for (int i = 0; i < 256; ++i) {
        const float x = i / 255.0f;
        table[i] = x + bend * x * (1.0f - x);
    }
    table[256] = table[255];
}

void everything(MaskToneMapParams& m, float scale)
{
    m = defaultBlock().preset;
    m.brightness = 0.1f * scale;
    m.temperature = 0.2f * scale;
    m.tint = -0.1f * scale;
    m.saturation = 0.3f * scale;
    m.vibrance = 0.2f * scale;
    m.hue = 0.1f * scale;
    m.red = 0.1f * scale;
    m.blackPoint = 0.1f * scale;
    m.whitePoint = -0.1f * scale;
    m.identityRgb = m.identityR = m.identityG = m.identityB = false;
    curve(m.curveTableRgb, 0.2f * scale);
    curve(m.curveTableR, 0.1f * scale);
    curve(m.curveTableG, -0.1f * scale);
    curve(m.curveTableB, 0.05f * scale);
}

ToneMapParams heavyBlock()
{
    ToneMapParams p;
    everything(p.preset, 1.0f);
    for (int t = 0; t < 24; ++t)
        for (int i = 0; i < 256; ++i)
            p.pointTables[t][i] = 0.2f * std::sin(i * 0.05f + t);
    for (bool& empty : p.pointsEmpty)
        empty = false;
    for (int m = 0; m < 12; ++m) {
        everything(p.masks[m], (m % 2 ? -0.5f : 0.5f));
        p.masks[m].enabled = true;
        p.masks[m].opacity = 0.8f;
    }
    return p;
}

// Seconds of processor time the whole process has used.
double processSeconds()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// Megapixels per second of wall time, and per second of processor time over
// all threads (which reads nearly the same on a busy machine: the speed that
// quiet processors would give, times their number).
void rates(benchmark::State& state, double processorSeconds)
{
    const double megapixels = double(state.iterations()) * kWidth * kHeight / 1e6;
    state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsRate);
    state.counters["MP/CPU-s"] = megapixels / processorSeconds;
    state.SetLabel(std::to_string(hardwareConcurrency()) + " threads");
}

void toRgb16(benchmark::State& state, const ToneMapParams& block)
{
    HDRImage& image = picture();
    image.setToneMapParams(block);
    static ImageRgb16 target(kWidth, kHeight, Buffer2DUninitialized{});
    const double start = processSeconds();
    for (auto _ : state)
        image.convertToRgb16(target);
    rates(state, processSeconds() - start);
}

void BM_ToneMapRgb16Default(benchmark::State& state) { toRgb16(state, defaultBlock()); }
void BM_ToneMapRgb16Heavy(benchmark::State& state)
{
    static const ToneMapParams block = heavyBlock();
    toRgb16(state, block);
}

void BM_ToneMapDisplayDefault(benchmark::State& state)
{
    HDRImage& image = picture();
    image.setToneMapParams(defaultBlock());
    const double start = processSeconds();
    for (auto _ : state) {
        image.invalidate();
        image.renderTilesRgbx8(0, 0, kWidth, kHeight, image.rendered);
    }
    rates(state, processSeconds() - start);
}

// One thread over the tiles of the picture's top band: the kernel's own speed,
// measured in CPU time so that it reads the same on a busy machine, with one
// setup for all tiles as a render makes it. Argument: the highest vector level
// allowed (0 the baseline, 1 AVX2, 2 AVX-512).
void kernelOnly(benchmark::State& state, const ToneMapParams& block)
{
    const VectorLevel levels[] = {VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512};
    const ScopedVectorLevelLimit level(levels[state.range(0)]);
    if (vectorLevel() != levels[state.range(0)]) {
        state.SkipWithError("the processor lacks this vector level");
        return;
    }
    HDRImage& image = picture();
    image.setToneMapParams(block);
    static ImageRgb16 target(kWidth, 64, Buffer2DUninitialized{});
    const int tiles = target.tileCount();
    const tonemap::ToneMapSetup setup(image.toneMapParams, image.toneMapState());
    for (auto _ : state)
        for (int t = 0; t < tiles; ++t)
            tonemap::toneMapTileRgb16(setup, image.tile(t).pixels, reinterpret_cast<uint16_t*>(target.tile(t).pixels));
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * tiles * kTileElements / 1e6, benchmark::Counter::kIsRate);
}

void BM_ToneMapKernelDefault(benchmark::State& state) { kernelOnly(state, defaultBlock()); }
void BM_ToneMapKernelHeavy(benchmark::State& state)
{
    static const ToneMapParams block = heavyBlock();
    kernelOnly(state, block);
}

} // namespace

BENCHMARK(BM_ToneMapKernelDefault)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneMapKernelHeavy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneMapRgb16Default)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ToneMapRgb16Heavy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ToneMapDisplayDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
