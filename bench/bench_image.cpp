// Throughput of the hot image passes on a 6000 x 4000 picture, in pixels per
// second (items). Every pass runs on hardwareConcurrency() workers; for the
// one-core figure run the program under `taskset -c 0`.
#include "image/Image.h"
#include "image/ScaleBuffer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
// 64-bit so that iterations × 24,000,000 pixels in the item counts cannot overflow.
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;

// A photograph-like picture: smooth gradients with light noise, so that
// lookup-table reads have the locality of real images.
template <typename Color>
ImageRGB<Color>& sourceImage()
{
    // One picture per colour type, built on the first call and kept for the whole run, so its
    // construction is never inside a timed loop.
    static std::unique_ptr<ImageRGB<Color>> image = [] {
        auto result = std::make_unique<ImageRGB<Color>>(kWidth, kHeight);
        // Fixed seed: every colour type and every run gets the same noise.
        std::mt19937 random(7);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The noise is at most 255 / 65535, about 0.004, so near the right edge red
                // reaches about 1.004.
                const float noise = static_cast<float>(random() & 255) / 65535.0f;
                // Red ramps with x, green with y, blue along the diagonal: at (3000, 2000) the
                // colour is about (0.5, 0.5, 0.5) plus noise on red and blue.
                const ColorRgbFloat c{static_cast<float>(x) / kWidth + noise, static_cast<float>(y) / kHeight,
                                      static_cast<float>(x + y) / (kWidth + kHeight) + noise};
                result->pixel(x, y) = convertColor<Color>(c);
            }
        }
        return result;
    }();
    return *image;
}

template <typename S, typename D>
void BM_Convert(benchmark::State& state)
{
    const ImageRGB<S>& source = sourceImage<S>();
    // The destination is allocated once, outside the timed loop, so only the conversion is
    // measured.
    ImageRGB<D> destination(kWidth, kHeight);
    for (auto _ : state) {
        // Chosen at compile time by destination type; the last branch takes ColorRgbFloat and any
        // type not named above it.
        if constexpr (std::is_same<D, ColorRgb8>::value)
            source.convertToRgb8(destination);
        else if constexpr (std::is_same<D, ColorRgbx8>::value)
            source.convertToRgbx8(destination);
        else if constexpr (std::is_same<D, ColorRgb16>::value)
            source.convertToRgb16(destination);
        else
            source.convertToRgbFloat(destination);
    }
    // Items are pixels, so the reported items per second is pixels per second.
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK_TEMPLATE(BM_Convert, ColorRgb8, ColorRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Convert, ColorRgb16, ColorRgb8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Convert, ColorRgb16, ColorRgbFloat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Convert, ColorRgbFloat, ColorRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Convert, ColorRgbFloat, ColorRgb8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Convert, ColorRgb8, ColorRgbx8)->Unit(benchmark::kMillisecond)->UseRealTime();
// Same type on both sides: the cost of a conversion that changes no depth.
BENCHMARK_TEMPLATE(BM_Convert, ColorRgb16, ColorRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scaled copies count source pixels.
template <typename Color>
void BM_ScaledCopy(benchmark::State& state)
{
    const ImageRGB<Color>& source = sourceImage<Color>();
    // The first argument is the scale in percent, 50 giving 0.5; the second is the quality flag.
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    const bool highQuality = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(source.scaledCopy(scale, highQuality));
    // Counted in source pixels whatever the scale, so the 200 % case also reports 24,000,000 items
    // per copy, not the 96,000,000 it writes.
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK_TEMPLATE(BM_ScaledCopy, ColorRgb16)
    ->Args({50, 0})->Args({50, 1})->Args({25, 0})->Args({25, 1})->Args({200, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_ScaledCopy, ColorRgb8)->Args({50, 0})->Args({25, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename Color>
void BM_RenderArgb32Lut(benchmark::State& state)
{
    ImageRGB<Color>& source = sourceImage<Color>();
    // 2^24 entries of 4 bytes, 64 MiB; entry i keeps i in its low 24 bits with the top byte set,
    // an opaque ARGB32 value.
    std::vector<unsigned int> lut(1 << 24);
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = 0xFF000000u | static_cast<unsigned>(i);
    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
    // Each row starts kWidth 32-bit pixels after the previous one in the flat output buffer.
    const Image::Rows rows = [&](int row) { return reinterpret_cast<unsigned char*>(out.data() + size_t(row) * kWidth); };
    for (auto _ : state)
        source.renderArgb32LutAll(rows, lut.data());
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK_TEMPLATE(BM_RenderArgb32Lut, ColorRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RenderArgb32Lut, ColorRgbx8)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename Color>
void BM_RenderArgb32(benchmark::State& state)
{
    ImageRGB<Color>& source = sourceImage<Color>();
    std::vector<uint32_t> out(static_cast<size_t>(kWidth) * kHeight);
    const Image::Rows rows = [&](int row) { return reinterpret_cast<unsigned char*>(out.data() + size_t(row) * kWidth); };
    for (auto _ : state)
        source.renderArgb32All(rows, {});
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK_TEMPLATE(BM_RenderArgb32, ColorRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RenderArgb32, ColorRgbFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

// A zoomed view: every second pixel of the picture.
void BM_RenderArgb32LutHalf(benchmark::State& state)
{
    ImageRgb16& source = sourceImage<ColorRgb16>();
    // Sized but not filled, unlike the table in BM_RenderArgb32Lut, so every entry is zero.
    std::vector<unsigned int> lut(1 << 24);
    // A 3000 × 2000 output, a quarter of the picture's pixels.
    std::vector<uint32_t> out(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
    const Image::Rows rows = [&](int row) {
        return reinterpret_cast<unsigned char*>(out.data() + size_t(row) * (kWidth / 2));
    };
    for (auto _ : state)
        source.renderArgb32Lut(rows, 0, 0, kWidth / 2, kHeight / 2, 2.0f, lut.data());
    // Counts output pixels, 24,000,000 / 4 = 6,000,000 per call, not source pixels as the scaled
    // copies do.
    state.SetItemsProcessed(state.iterations() * kPixels / 4);
}
BENCHMARK(BM_RenderArgb32LutHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Histogram(benchmark::State& state)
{
    ImageRgb16& source = sourceImage<ColorRgb16>();
    for (auto _ : state)
        source.computeHistogram();
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename Color>
void BM_Mean(benchmark::State& state)
{
    ImageRGB<Color>& source = sourceImage<Color>();
    for (auto _ : state)
        source.computeMean();
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK_TEMPLATE(BM_Mean, ColorRgb16)->Unit(benchmark::kMillisecond)->UseRealTime();
// Both 16-bit and 8-bit pictures, each built by its own sourceImage instance.
BENCHMARK_TEMPLATE(BM_Mean, ColorRgb8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// A plain main with no Qt application object, as none of these passes needs one.
BENCHMARK_MAIN();
