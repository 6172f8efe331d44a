// The HDR data codec on a 6000 x 4000 merged picture: quantising, encoding
// and decoding in MB/s of PointHDR data (32 bytes per pixel), the section's
// size in bytes per pixel, and turning and mirroring the picture.
#include "hdrimage/HDRDataCodecInternal.h"
#include "hdrimage/HDRImage.h"
#include "image/VectorLevel.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kMegabytes = double(kWidth) * kHeight * sizeof(PointHDR) / 1e6;

// A smooth scene with sensor-like noise and a painted mask.
Buffer2D<PointHDR> scene()
{
    Buffer2D<PointHDR> buffer(kWidth, kHeight, Buffer2DUninitialized{});
    parallelFor(0, buffer.tileCount(), 1, [&](int t) {
        std::mt19937 rng(t);
        std::normal_distribution<double> noise(0.0, 300.0);
        const int tx = t % buffer.tilesX, ty = t / buffer.tilesX;
        for (int i = 0; i < kTileElements; ++i) {
            const double u = double(tx * 32 + i % 32) / kWidth, v = double(ty * 32 + i / 32) / kHeight;
            const auto word = [](double x) { return uint16_t(std::min(65535.0, std::max(0.0, x))); };
            PointHDR& p = buffer.tile(t).pixels[i];
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            const double base = 2000.0 + 50000.0 * u * v + 8000.0 * std::sin(u * 40.0) * std::cos(v * 30.0);
            p.y = word(base + noise(rng));
            p.cr = word(32768.0 + 6000.0 * std::sin(u * 7.0) + noise(rng) * 0.3);
            p.cb = word(32768.0 + 6000.0 * std::cos(v * 5.0) + noise(rng) * 0.3);
            p.layer0 = word(p.y + noise(rng) * 0.5);
            p.layer1 = word(p.y + noise(rng) * 0.3);
            p.layer2 = word(base);
            p.layer3 = word(p.y + noise(rng) * 0.2);
            p.mask[0] = u > 0.5 ? 255 : 0;
        }
    }, hardwareConcurrency());
    return buffer;
}

HDRImage& quantised()
{
    static std::shared_ptr<HDRImage> picture = [] {
        auto p = HDRImage::create(scene(), false);
        p->quantize();
        return p;
    }();
    return *picture;
}

// Argument: the vector level (0 the baseline, 1 AVX2, 2 AVX-512).
void BM_Quantize(benchmark::State& state)
{
    const VectorLevel levels[] = {VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512};
    ScopedVectorLevelLimit level(levels[state.range(0)]);
    const Buffer2D<PointHDR> merged = scene();
    Buffer2D<PointHDR> work(kWidth, kHeight, Buffer2DUninitialized{});
    auto picture = HDRImage::create(work, false);
    for (auto _ : state) {
        state.PauseTiming();
        copyBuffer(merged, *picture);
        state.ResumeTiming();
        picture->quantize();
    }
    state.counters["MB/s"] = benchmark::Counter(kMegabytes * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One group of whole tiles (one tile per lane) re-coded on one thread, in
// the cache: the kernel alone, in processor nanoseconds per pixel. Argument:
// the vector level as above.
void BM_QuantizeGroup(benchmark::State& state)
{
    const VectorLevel levels[] = {VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512};
    ScopedVectorLevelLimit level(levels[state.range(0)]);
    const int lanes = quantizeGroupSize();
    const HDRImage& picture = quantised();
    std::vector<PointHDR> copies(size_t(lanes) * kTileElements);
    std::vector<PointHDR*> tiles;
    for (int i = 0; i < lanes; ++i) {
        tiles.push_back(copies.data() + size_t(i) * kTileElements);
        std::memcpy(static_cast<void*>(tiles.back()), picture.tile(1000 + 7 * i).pixels,
                    kTileElements * sizeof(PointHDR));
    }
    for (auto _ : state)
        quantizeWholeTiles(tiles.data(), lanes);
    state.counters["ns/pixel"] = benchmark::Counter(double(lanes) * kTileElements * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Encode(benchmark::State& state)
{
    HDRImage& picture = quantised();
    QByteArray bytes;
    for (auto _ : state)
        picture.toByteArray(bytes);
    state.counters["MB/s"] = benchmark::Counter(kMegabytes * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/pixel"] = double(bytes.size()) / (double(kWidth) * kHeight);
}

void BM_Decode(benchmark::State& state)
{
    QByteArray bytes;
    quantised().toByteArray(bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(HDRImage::fromByteArray(bytes));
    state.counters["MB/s"] = benchmark::Counter(kMegabytes * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Resident kilobytes of this process: the current size or the peak since the last reset.
long residentKilobytes(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long value = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            value = std::atol(line + std::strlen(field));
    if (status)
        std::fclose(status);
    return value;
}

// Processor time of the whole process (every thread), in milliseconds.
double processMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return 1e3 * double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-3 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Turning or mirroring the picture in place, which re-codes it; the peak
// memory above what the process held before, in percent of the picture's
// pixels (Linux), and the processor time of all threads per move, which other
// load on the machine disturbs less than the real time. Argument 1: the
// colour cache is current (as once a mask has been selected) and is computed
// again for the re-coded pixels.
template <typename Move>
void turnOrMirror(benchmark::State& state, Move move)
{
    HDRImage& picture = quantised();
    if (state.range(0))
        picture.updateColorCache();
    else
        picture.colorCacheDirty = true;
    const long before = residentKilobytes("VmRSS:");
    if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", reset); // the peak restarts from the current size
        std::fclose(reset);
    }
    const double cpuStart = processMilliseconds();
    for (auto _ : state)
        move(picture);
    const double cpu = processMilliseconds() - cpuStart;
    const long peak = residentKilobytes("VmHWM:");
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu ms"] = cpu / double(state.iterations());
    if (before > 0 && peak > 0)
        state.counters["extra peak %"] = 100.0 * double(std::max(0L, peak - before)) * 1024.0 / (kMegabytes * 1e6);
}

void BM_RotateLeft(benchmark::State& state) { turnOrMirror(state, [](HDRImage& p) { p.rotateLeft(); }); }
void BM_RotateRight(benchmark::State& state) { turnOrMirror(state, [](HDRImage& p) { p.rotateRight(); }); }
void BM_FlipHorizontal(benchmark::State& state) { turnOrMirror(state, [](HDRImage& p) { p.flipHorizontal(); }); }
void BM_FlipVertical(benchmark::State& state) { turnOrMirror(state, [](HDRImage& p) { p.flipVertical(); }); }

} // namespace

BENCHMARK(BM_Quantize)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QuantizeGroup)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RotateLeft)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_RotateRight)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_FlipHorizontal)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_FlipVertical)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(2);

int main(int argc, char** argv)
{
    // The built-in colour profiles beside the build, so that written sections carry one.
    loadBuiltInIccProfiles(QFileInfo(QString::fromLocal8Bit(argv[0])).dir().filePath(QStringLiteral("../iccprofiles")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
