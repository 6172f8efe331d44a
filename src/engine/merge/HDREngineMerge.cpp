/*
 * Builds the merged luminance and chroma planes from a series of exposures, tile by tile, through
 * the per-processor kernels of merge_kernels. Eight- and sixteen-bit exposures are accumulated one
 * index at a time, each with a pull from its mean and its inverse index. A floating-point source
 * is first turned into k sRGB exposures, each 1.5 times brighter than the one before, which go
 * through the same 16-bit accumulation. buildChroma derives chroma from the colour sums and
 * luminance. normalizeLuminance reads that chroma to find black and white on a reduced copy, then
 * hands black, scale and base to the normalising kernel.
 */
#include "engine/merge/HDREngineMerge.h"

#include "engine/common/EngineThreads.h"
#include "engine/merge/MergeKernel.h"
#include "image/Float4.h"
#include "image/PixelTraits.h"
#include "image/Progress.h"
#include "image/ResampleBuffer.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

using merge_kernels::RGBY;
using merge_kernels::UV;

// Chroma buffers join the resampling templates: two 16-bit channels, averaged
// alike and truncated.
template <>
struct PixelTraits<UV> {
    static constexpr int kVectors = 1;
    static constexpr bool kIntegerChannels = true;
    static constexpr bool kAreaDividesByCount = false;
    // Cr and Cb take the first two lanes. store reads back only those two lanes and truncates them
    // towards zero.
    static void load(const UV& c, Float4* v) { v[0] = Float4(float(c.cr), float(c.cb), 0.0f, 0.0f); }
    static UV store(const Float4* v)
    {
        const Int4 i = truncToInt(v[0]);
        return {static_cast<unsigned short>(i[0]), static_cast<unsigned short>(i[1])};
    }
};

namespace {

float inverseOf(int index)
{
    // Index 0 gets 0 instead of a division by zero; index 3 gives 0.3333.
    return index > 0 ? 1.0f / static_cast<float>(index) : 0.0f;
}

// m^2 (i + 1): the dark part of a brighter exposure is pulled toward it.
float pullOf(int index, float mean)
{
    // For example, mean 0.5 at index 2 gives 0.25 * 3 = 0.75. A mean of 0, as mergeFloatImage
    // passes, gives 0 for every index.
    return mean * mean * static_cast<float>(index + 1);
}

// The tile kernel of a pixel type.
inline auto accumulateTileOf(const merge_kernels::Kernels& kernels, const ColorRgb8*)
{
    // The overload is chosen by a null pointer of the colour type, so the templates pick the 8- or
    // 16-bit kernel at compile time.
    return kernels.accumulateTile8;
}
inline auto accumulateTileOf(const merge_kernels::Kernels& kernels, const ColorRgb16*)
{
    return kernels.accumulateTile16;
}

template <typename Color>
void accumulate(const Buffer2D<Color>& source, Buffer2D<RGBY>& colorSums, Buffer2D<float>& luminanceSums, int index,
                float mean, Buffer2D<float>* plainSums, bool hdrSource, float channelScale)
{
    const float inverseIndex = inverseOf(index);
    const float pull = pullOf(index, mean);
    const auto accumulateTile = accumulateTileOf(merge_kernels::kernels(), static_cast<const Color*>(nullptr));
    // Tile t of every buffer is addressed with the same t, so all buffers must be tiled like
    // source. Each worker touches only its own tile, so no locking is needed.
    parallelFor(0, source.tileCount(), 1, [&](int t) {
        accumulateTile(source.tile(t).pixels, colorSums.tile(t).pixels, luminanceSums.tile(t).pixels,
                       plainSums ? plainSums->tile(t).pixels : nullptr, index, pull, inverseIndex, hdrSource,
                       channelScale);
    }, engineThreadCount());
}

// Colour sums of a tile stay in the worker's stack; only the luminance, plain
// sums and chroma reach the picture's buffers.
template <typename Color>
void mergeTiles(const std::vector<const Buffer2D<Color>*>& exposures, const std::vector<float>& means,
                Buffer2D<float>& luminance, Buffer2D<UV>& chroma, Buffer2D<float>* plainSums, bool hdrSource,
                float channelScale)
{
    const int n = static_cast<int>(exposures.size());
    const float share = 1.0f / float(n);
    const merge_kernels::Kernels& kernels = merge_kernels::kernels();
    const auto accumulateTile = accumulateTileOf(kernels, static_cast<const Color*>(nullptr));
    parallelFor(0, luminance.tileCount(), 1, [&](int t) {
        // The colour sums of the tile never leave this stack array; only merged, plain and chroma
        // are written to the buffers.
        alignas(64) RGBY sums[kTileElements];
        float* merged = luminance.tile(t).pixels;
        float* plain = plainSums ? plainSums->tile(t).pixels : nullptr;
        // Every exposure adds into the same tile in index order, so the result does not depend on
        // which worker takes the tile.
        for (int i = 0; i < n; ++i)
            accumulateTile(exposures[i]->tile(t).pixels, sums, merged, plain, i, pullOf(i, means[i]), inverseOf(i),
                           hdrSource, channelScale);
        // The sums become means: with three exposures each element is multiplied by 1/3.
        for (int e = 0; e < kTileElements; ++e)
            merged[e] *= share;
        if (plain)
            for (int e = 0; e < kTileElements; ++e)
                plain[e] *= share;
        // Chroma is taken after the division, so it sees the averaged luminance.
        kernels.chromaOfTile(sums, merged, chroma.tile(t).pixels);
    }, engineThreadCount());
}

inline float srgbEncode(float x)
{
    // The sRGB transfer curve, with 0.41666666 as 1/2.4 and a linear segment below 0.0031308. An
    // input of 1 maps to 1.055 - 0.055 = 1 exactly.
    return x > 0.0031308f ? 1.055f * std::pow(x, 0.41666666f) - 0.055f : 12.92f * x;
}

} // namespace

void HDREngineMerge::accumulateImage8(const Buffer2D<ColorRgb8>& source, Buffer2D<RGBY>& colorSums,
                                      Buffer2D<float>& luminanceSums, int index, float mean,
                                      Buffer2D<float>* plainSums, bool hdrSource)
{
    accumulate(source, colorSums, luminanceSums, index, mean, plainSums, hdrSource, kInverse255);
}

void HDREngineMerge::accumulateImage16(const Buffer2D<ColorRgb16>& source, Buffer2D<RGBY>& colorSums,
                                       Buffer2D<float>& luminanceSums, int index, float mean,
                                       Buffer2D<float>* plainSums, bool hdrSource)
{
    accumulate(source, colorSums, luminanceSums, index, mean, plainSums, hdrSource, kInverse65535);
}

void HDREngineMerge::mergeExposures(const std::vector<const Buffer2D<ColorRgb8>*>& exposures,
                                    const std::vector<float>& means, Buffer2D<float>& luminance, Buffer2D<UV>& chroma,
                                    Buffer2D<float>* plainSums, bool hdrSource)
{
    mergeTiles(exposures, means, luminance, chroma, plainSums, hdrSource, kInverse255);
}

void HDREngineMerge::mergeExposures(const std::vector<const Buffer2D<ColorRgb16>*>& exposures,
                                    const std::vector<float>& means, Buffer2D<float>& luminance, Buffer2D<UV>& chroma,
                                    Buffer2D<float>* plainSums, bool hdrSource)
{
    mergeTiles(exposures, means, luminance, chroma, plainSums, hdrSource, kInverse65535);
}

int HDREngineMerge::mergeFloatImage(const Buffer2D<ColorRgbFloat>& source, Buffer2D<RGBY>& colorSums,
                                    Buffer2D<float>& luminanceSums, const std::function<bool()>& isCurrent,
                                    float* progress, bool hdrSource)
{
    const int width = source.width, height = source.height;
    const int threads = engineThreadCount();
    // Pixels that are not finite take no part in the range: they would keep
    // the exposure count from ever converging.
    std::vector<float> maxima(threads, FLT_MIN);
    parallelFor(0, height, 1, [&](int y) {
        float& m = maxima[threadWorkerIndex];
        for (int x = 0; x < width; ++x) {
            const ColorRgbFloat& c = source.element(x, y);
            const float luma = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
            if (std::isfinite(luma))
                m = std::max(m, luma);
        }
    }, threads);
    const float brightest = *std::max_element(maxima.begin(), maxima.end());

    // k exposures, the darkest with factor (2/3)^(k-1), which brings the
    // brightest pixel to at most 1; then each 1.5 times brighter.
    float factor = 1.0f;
    int k = 0;
    // Example with brightest = 2: sRGB 1.35 > 1, so the factor becomes 0.667. Then 1.333 encodes
    // to 1.13 > 1, so it becomes 0.444. Then 0.889 encodes to 0.95 and the loop stops with k = 3,
    // giving exposure factors 0.444, 0.667 and 1.
    for (;;) {
        ++k;
        const float top = brightest * factor;
        if (top <= 0.0f || srgbEncode(top) <= 1.0f)
            break;
        factor *= 0.6666667f;
    }
    // Each exposure adds two steps, one after encoding and one after accumulating.
    const float progressStep = 1.0f / static_cast<float>(2 * k - 1);

    // One buffer serves every exposure; each pass overwrites every pixel of it.
    Buffer2D<ColorRgb16> exposure(width, height, Buffer2DUninitialized{});
    for (int j = 0; j < k; ++j) {
        const float e = factor;
        parallelFor(0, height, 1, [&](int y) {
            for (int x = 0; x < width; ++x) {
                const ColorRgbFloat& c = source.element(x, y);
                // NaN and negative values fail v > 0 and become 0. Infinity encodes to infinity
                // and is clamped to 1, which truncates to 65535.
                auto encode = [e](float v) {
                    v *= e;
                    v = v > 0.0f ? srgbEncode(v) : 0.0f;
                    v = std::min(std::max(v, 0.0f), 1.0f);
                    return static_cast<unsigned short>(v * 65535.0f);
                };
                exposure.element(x, y) = {encode(c.r), encode(c.g), encode(c.b)};
            }
        }, threads);
        addProgress(progress, progressStep);
        // Mean 0 makes the pull 0 for every exposure. The index j makes the darkest exposure index
        // 0.
        accumulateImage16(exposure, colorSums, luminanceSums, j, 0.0f, nullptr, hdrSource);
        factor *= 1.5f;
        // Cancellation is checked only after a whole exposure is accumulated; it returns 1 and
        // leaves the sums partly filled.
        if (!isCurrent())
            return 1;
        addProgress(progress, progressStep);
    }
    return k;
}

Buffer2D<UV> HDREngineMerge::buildChroma(const Buffer2D<RGBY>& colorSums, const Buffer2D<float>& luminance)
{
    Buffer2D<UV> chroma(colorSums.width, colorSums.height, Buffer2DUninitialized{});
    const merge_kernels::Kernels& kernels = merge_kernels::kernels();
    // Chroma is computed tile by tile from the colour sums and luminance of the same tile index.
    parallelFor(0, colorSums.tileCount(), 1, [&](int t) {
        kernels.chromaOfTile(colorSums.tile(t).pixels, luminance.tile(t).pixels, chroma.tile(t).pixels);
    }, engineThreadCount());
    return chroma;
}

namespace {

// The statistics are taken on a copy whose shorter side is at most 500.
template <typename T>
const Buffer2D<T>& statisticsCopy(const Buffer2D<T>& full, Buffer2D<T>& reduced)
{
    const int shorter = std::min(full.width, full.height);
    // Example: 4000 x 3000 has shorter side 3000, so the factor is 1/6 and the copy is about 667 x
    // 500. Pictures of 500 or less are measured in full.
    if (!(static_cast<float>(shorter) > 500.0f))
        return full;
    const float factor = 500.0f / static_cast<float>(shorter);
    reduced = Buffer2D<T>(scaledSize(full.width, factor), scaledSize(full.height, factor), Buffer2DUninitialized{});
    resampleBuffer(full, reduced, factor);
    // The returned reference may point at reduced, so the caller must keep reduced alive while it
    // uses the result. normalizeLuminance scopes both within the same block.
    return reduced;
}

} // namespace

void HDREngineMerge::normalizeLuminance(Buffer2D<float>& luminance, Buffer2D<UV>& chroma,
                                        const Buffer2D<float>* plainSums, bool rawSource, bool hdrSource,
                                        bool singleImage)
{
    const int threads = engineThreadCount();
    float black, white, base = 0.0f, target = 1.0f;
    {
        Buffer2D<float> reducedLuminance;
        Buffer2D<UV> reducedChroma;
        const Buffer2D<float>& lum = statisticsCopy(luminance, reducedLuminance);
        const Buffer2D<UV>& chr = statisticsCopy(chroma, reducedChroma);
        // A saturated colour reaches beyond its luminance toward white.
        const float reach = 1.4f + 0.2f * static_cast<float>(rawSource);
        std::vector<float> minY(threads, FLT_MAX), maxX(threads, FLT_MIN);
        parallelFor(0, lum.height, 1, [&](int y) {
            float& lowest = minY[threadWorkerIndex];
            float& highest = maxX[threadWorkerIndex];
            for (int x = 0; x < lum.width; ++x) {
                const float l = lum.element(x, y);
                const UV c = chr.element(x, y);
                // 1.5259022e-05 is 1/65535, so the stored words map to -0.5 .. 0.5. The next line
                // applies the usual YCbCr-to-RGB coefficients.
                const float cr = static_cast<float>(c.cr) * 1.5259022e-05f - 0.5f;
                const float cb = static_cast<float>(c.cb) * 1.5259022e-05f - 0.5f;
                const float r = l + 1.402f * cr, g = l - 0.34414f * cb - 0.71414f * cr, b = l + 1.772f * cb;
                lowest = std::min(lowest, l);
                const float mx = std::max(r, std::max(g, b));
                // Example: l = 0.5 with a brightest channel of 0.7 and reach 1.4 gives 0.5 + 0.2 *
                // 1.4 = 0.78.
                highest = std::max(highest, l + (mx - l) * reach);
            }
        }, threads);
        black = *std::min_element(minY.begin(), minY.end());
        white = *std::max_element(maxX.begin(), maxX.end());
        // A negative or NaN black becomes 0, and white is capped at 1.
        if (!(black > 0.0f))
            black = 0.0f;
        if (white >= 1.0f)
            white = 1.0f;
    }
    // With plain sums, base is their lowest value, at least 0, and the range is mapped onto base
    // .. white instead of 0 .. 1.
    if (plainSums) {
        Buffer2D<float> reducedPlain;
        const Buffer2D<float>& plain = statisticsCopy(*plainSums, reducedPlain);
        std::vector<float> minima(threads, FLT_MAX);
        parallelFor(0, plain.height, 1, [&](int y) {
            float& lowest = minima[threadWorkerIndex];
            for (int x = 0; x < plain.width; ++x)
                lowest = std::min(lowest, plain.element(x, y));
        }, threads);
        base = std::max(0.0f, *std::min_element(minima.begin(), minima.end()));
        target = white;
    }
    // Example without plain sums: black 0.05 and white 0.8 give scale 1 / 0.75 = 1.333. With base
    // 0.02, target is white, so scale = 0.78 / 0.75 = 1.04. An empty or inverted range gives scale
    // 0.
    const float scale = white - black > 0.0f ? (target - base) / (white - black) : 0.0f;
    // Bright pixels of a multi-exposure RAW or HDR series move toward the
    // linearly remapped colour in proportion to their new luminance.
    const bool blend = (rawSource || hdrSource) && !singleImage;

    const merge_kernels::Kernels& kernels = merge_kernels::kernels();
    // Each tile is handed the same black, scale, base and blend; the tiles run independently.
    parallelFor(0, luminance.tileCount(), 1, [&](int t) {
        kernels.normalizeTile(luminance.tile(t).pixels, chroma.tile(t).pixels, black, scale, base, blend);
    }, threads);
}
