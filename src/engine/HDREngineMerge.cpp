/*
 * Merges a series of exposures into one luminance plane and one plane of 16-bit chroma pairs,
 * working tile by tile on the engine's thread pool. For each tile, the exposures are fed to
 * accumulateTile in index order. Index 0 initialises the weighted colour sums and the luminance,
 * and each later index blends into them. chromaOfTile then turns the colour sums and the merged
 * luminance into chroma. mergeFloatImage produces the exposures itself from one floating-point
 * image. normalizeLuminance finally stretches the luminance range, measured on a reduced copy, and
 * rewrites the chroma to match.
 */
#include "engine/HDREngineMerge.h"

#include "engine/EngineThreads.h"
#include "image/Float4.h"
#include "image/PixelTraits.h"
#include "image/Progress.h"
#include "image/ResampleBuffer.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

using RGBY = HDREngineMerge::RGBY;
using UV = HDREngineMerge::UV;

// Chroma buffers join the resampling templates: two 16-bit channels, averaged
// alike and truncated.
template <>
struct PixelTraits<UV> {
    static constexpr int kVectors = 1;
    static constexpr bool kIntegerChannels = true;
    static constexpr bool kAreaDividesByCount = false;
    // Only lanes 0 and 1 carry data (cr, cb); store reads those two lanes and ignores the rest.
    static void load(const UV& c, Float4* v) { v[0] = Float4(float(c.cr), float(c.cb), 0.0f, 0.0f); }
    static UV store(const Float4* v)
    {
        const Int4 i = truncToInt(v[0]);
        return {static_cast<unsigned short>(i[0]), static_cast<unsigned short>(i[1])};
    }
};

namespace {

const Float4 kZero(0.0f), kOne(1.0f);

// Y' = 0.299 R + 0.587 G + 0.114 B.
inline Float4 lumaOf(Float4 r, Float4 g, Float4 b)
{
    return Float4(0.299f) * r + Float4(0.587f) * g + Float4(0.114f) * b;
}

// hi > 0 ? num / hi : 0, without a branch.
inline Float4 guardedQuotient(Float4 num, Float4 den, Float4 condition)
{
    return select(condition, num / den, kZero);
}

// num / den, 0 where den is 0.
inline Float4 quotientOrZero(Float4 num, Float4 den)
{
    return select(den == kZero, kZero, num / den);
}

// (hi - (lo^2 + lo) / 2) / hi, 0 when hi is 0.
inline Float4 pairTerm(Float4 a, Float4 b)
{
    const Float4 hi = max(a, b), lo = min(a, b);
    // Unequal channels score higher: a=0.8, b=0.2 gives (0.8 - 0.12) / 0.8 = 0.85, while a=b=0.5
    // gives (0.5 - 0.375) / 0.5 = 0.25.
    return guardedQuotient(hi - (lo * lo + lo) * Float4(0.5f), hi, hi > kZero);
}

// The 16-bit chroma pair of a colour, as the PointHDR words hold it.
inline void storeChroma(Float4 r, Float4 g, Float4 b, UV* out)
{
    const Float4 top(65535.0f), half(0.5f);
    // Both chroma values are offset by 0.5 before scaling, so a grey pixel (r = g = b) stores 0.5
    // * 65535, truncated to 32767; anything out of range clamps to 0 or 65535.
    const Int4 cr = truncToInt(
        clamp((Float4(0.5f) * r - Float4(0.4187f) * g - Float4(0.0813f) * b + half) * top, kZero, top));
    const Int4 cb = truncToInt(
        clamp((Float4(-0.1687f) * r - Float4(0.3313f) * g + Float4(0.5f) * b + half) * top, kZero, top));
    for (int k = 0; k < 4; ++k)
        out[k] = {static_cast<unsigned short>(cr[k]), static_cast<unsigned short>(cb[k])};
}

template <typename Color>
inline void loadChannels(const Color* p, float scale, Float4& r, Float4& g, Float4& b)
{
    // Reads four consecutive pixels; the scale brings 8- or 16-bit channels to the range 0..1.
    r = Float4(float(p[0].r), float(p[1].r), float(p[2].r), float(p[3].r)) * Float4(scale);
    g = Float4(float(p[0].g), float(p[1].g), float(p[2].g), float(p[3].g)) * Float4(scale);
    b = Float4(float(p[0].b), float(p[1].b), float(p[2].b), float(p[3].b)) * Float4(scale);
}

// One tile of exposure `index` added to its sums (see accumulate).
template <typename Color>
void accumulateTile(const Color* pixels, RGBY* sums, float* luminance, float* plain, int index, Float4 pull,
                    float inverseIndex, bool hdrSource, float channelScale)
{
    for (int e = 0; e < kTileElements; e += 4) {
        Float4 r, g, b;
        loadChannels(pixels + e, channelScale, r, g, b);

        // Exposedness peaks at 0.63; the 0.6301 keeps a black pixel's weight above zero.
        const Float4 mx = max(r, max(g, b)), mn = min(r, min(g, b));
        // The middle channel is the sum minus the smallest and the largest.
        const Float4 md = r + g + b - mn - mx;
        const Float4 j = guardedQuotient(mx - md, mx, mx > kZero) + pairTerm(r, g) + pairTerm(r, b) +
                         pairTerm(g, b) + Float4(0.01f);
        // For a black pixel every term of j except 0.01 is 0, so w = 0.0001 * 0.0001 = 1e-8; a
        // pixel whose brightest channel is 1 keeps 0.2601 * j^2.
        const Float4 w = (Float4(0.6301f) - abs(Float4(0.63f) - mx)) * (j * j);
        // Pixel k adds (w, w r, w g, w b): the four products lane by
        // lane, turned into one record per pixel (w * 1 is w exactly).
        Float4 added[4] = {w, w * r, w * g, w * b};
        transpose(added);
        // Exposure 0 starts the sums: the products are never -0 (w and
        // the channels are not), so storing them equals adding them to 0.
        for (int k = 0; k < 4; ++k) {
            // Each record is written as four aligned floats starting at weight, so RGBY must hold
            // weight followed by the three weighted channels, contiguous and 16-byte aligned.
            float* s = &sums[e + k].weight;
            (index == 0 ? added[k] : Float4::loadAligned(s) + added[k]).storeAligned(s);
        }

        const Float4 y = lumaOf(r, g, b);
        if (index == 0) {
            y.storeAligned(luminance + e);
            if (plain)
                y.storeAligned(plain + e);
            continue;
        }
        // From index 1 on, l is a running sum, and l / index is the mean luminance of the earlier
        // exposures.
        const Float4 l = Float4::loadAligned(luminance + e);
        const Float4 halfY = y * Float4(0.5f);
        // Dark pixels keep mostly their own luma and bright ones lean toward the earlier mean. For
        // example, y = 0.5 gives p = 0.5 * 0.75 + mean * 0.25.
        const Float4 p = y * (kOne - halfY) + (l * Float4(inverseIndex)) * halfY;
        const Float4 q = hdrSource ? kZero : kOne - y;
        // r8 = (1 - y)^8 is near 1 only for dark pixels (y = 0.5 gives about 0.004). Those pixels
        // have their sum replaced by pull * p, and their plain sum fades toward 0. For an HDR
        // source r8 is 0, so every exposure simply adds p.
        const Float4 q2 = q * q, q4 = q2 * q2, r8 = q4 * q4;
        (pull * p * r8 + (l + p) * (kOne - r8)).storeAligned(luminance + e);
        if (plain)
            ((Float4::loadAligned(plain + e) + p) * (kOne - r8)).storeAligned(plain + e);
    }
}

float inverseOf(int index)
{
    return index > 0 ? 1.0f / static_cast<float>(index) : 0.0f;
}

// m^2 (i + 1): the dark part of a brighter exposure is pulled toward it.
Float4 pullOf(int index, float mean)
{
    return Float4(mean * mean * static_cast<float>(index + 1));
}

template <typename Color>
void accumulate(const Buffer2D<Color>& source, Buffer2D<RGBY>& colorSums, Buffer2D<float>& luminanceSums, int index,
                float mean, Buffer2D<float>* plainSums, bool hdrSource, float channelScale)
{
    // The inverse is never used for index 0, so that case returns 0 rather than dividing by zero.
    const float inverseIndex = inverseOf(index);
    const Float4 pull = pullOf(index, mean);
    // Tiles never overlap, so each task writes only its own tile of every buffer; all buffers must
    // share the source's size and tiling.
    parallelFor(0, source.tileCount(), 1, [&](int t) {
        accumulateTile(source.tile(t).pixels, colorSums.tile(t).pixels, luminanceSums.tile(t).pixels,
                       plainSums ? plainSums->tile(t).pixels : nullptr, index, pull, inverseIndex, hdrSource,
                       channelScale);
    }, engineThreadCount());
}

// One tile of chroma from its colour sums and merged luminance (see buildChroma).
void chromaOfTile(const RGBY* sums, const float* merged, UV* out)
{
    for (int e = 0; e < kTileElements; e += 4) {
        // The records are read with an unaligned load and transposed through a small array into
        // one vector per quantity.
        alignas(16) float lanes[4][4];
        for (int k = 0; k < 4; ++k)
            Float4::load(&sums[e + k].weight).storeAligned(lanes[k]);
        const Float4 weight(lanes[0][0], lanes[1][0], lanes[2][0], lanes[3][0]);
        const Float4 rs(lanes[0][1], lanes[1][1], lanes[2][1], lanes[3][1]);
        const Float4 gs(lanes[0][2], lanes[1][2], lanes[2][2], lanes[3][2]);
        const Float4 bs(lanes[0][3], lanes[1][3], lanes[2][3], lanes[3][3]);
        const Float4 a = Float4::loadAligned(merged + e);

        // The ratio colour, its squares and its square roots.
        const Float4 weighted = weight > kZero;
        // The ratio colour is the weighted mean of the exposures; pixels with no weight get black.
        const Float4 x[3] = {guardedQuotient(rs, weight, weighted), guardedQuotient(gs, weight, weighted),
                             guardedQuotient(bs, weight, weighted)};
        Float4 squared[3], rooted[3];
        for (int c = 0; c < 3; ++c) {
            const Float4 positive = x[c] > kZero;
            // Square and root are taken only for positive values; zero or negative channels pass
            // through unchanged.
            squared[c] = select(positive, x[c] * x[c], x[c]);
            rooted[c] = select(positive, sqrt(x[c]), x[c]);
        }
        const Float4 e4 = lumaOf(x[0], x[1], x[2]);
        const Float4 lit = e4 > kZero;

        // Brighter than the ratio colour: toward the scaled colour, and in
        // proportion to the brightness toward the square roots.
        const Float4 oneMinusE = kOne - e4, fall = oneMinusE * oneMinusE;
        const Float4 w = kOne - fall * fall;
        const Float4 amount = w * e4;
        // Both brighter paths land on luminance a, because the luma weights sum to 1. In the
        // first, the gained offset from e4 has zero luma. In the second, rootMix is the fraction
        // along x toward its roots where the luma reaches a.
        const Float4 gain = select(lit, (a / e4 - kOne) * w + kOne, kZero);
        const Float4 rootDen = lumaOf(rooted[0], rooted[1], rooted[2]) - e4;
        // quotientOrZero covers channels that are all 0 or 1, where the roots (or squares) equal
        // the colour and the denominator vanishes.
        const Float4 rootMix = quotientOrZero(a - e4, rootDen);
        // Darker: toward the squares, fading the colour with a^2.
        const Float4 a2 = a * a;
        // The darker path also ends at a: a * a^2 + (1 - a^2) * (a / e4) * e4 = a. Where e4 is 0
        // (unlit), gain and v are 0 and the brighter path yields a plain grey of value a.
        const Float4 v = select(lit, (kOne - a2) * (a / e4), kZero);
        const Float4 squareDen = lumaOf(squared[0], squared[1], squared[2]) - e4;
        const Float4 squareMix = quotientOrZero(a - e4, squareDen);
        const Float4 brighter = a > e4;

        Float4 out3[3];
        for (int c = 0; c < 3; ++c) {
            const Float4 up =
                ((x[c] - e4) * gain + a) * (kOne - amount) + ((rooted[c] - x[c]) * rootMix + x[c]) * amount;
            const Float4 down = ((squared[c] - x[c]) * squareMix + x[c]) * a2 + v * x[c];
            out3[c] = select(brighter, up, down);
        }
        // Desaturate toward the new luminance by 5/7.
        const Float4 grey = lumaOf(out3[0], out3[1], out3[2]);
        for (int c = 0; c < 3; ++c)
            out3[c] = max(kZero, (out3[c] - grey) * Float4(0.71428573f) + grey);
        storeChroma(out3[0], out3[1], out3[2], out + e);
    }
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
    parallelFor(0, luminance.tileCount(), 1, [&](int t) {
        // These sums start uninitialised on the stack: exposure 0 writes them without reading, so
        // at least one exposure must be given, and means must have one entry per exposure.
        alignas(64) RGBY sums[kTileElements];
        float* merged = luminance.tile(t).pixels;
        float* plain = plainSums ? plainSums->tile(t).pixels : nullptr;
        for (int i = 0; i < n; ++i)
            accumulateTile(exposures[i]->tile(t).pixels, sums, merged, plain, i, pullOf(i, means[i]), inverseOf(i),
                           hdrSource, channelScale);
        // Dividing by the count turns the luminance and plain sums into the merged values.
        // chromaOfTile reads that merged luminance as a.
        for (int e = 0; e < kTileElements; ++e)
            merged[e] *= share;
        if (plain)
            for (int e = 0; e < kTileElements; ++e)
                plain[e] *= share;
        chromaOfTile(sums, merged, chroma.tile(t).pixels);
    }, engineThreadCount());
}

inline float srgbEncode(float x)
{
    // sRGB encoding with exponent 1/2.4; an input of 1 encodes to exactly 1.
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
    // Worked example: brightest 2 is over 1 at factors 1 and 2/3 (2 and 1.33) and fits at 4/9
    // (0.89). That gives k = 3 exposures at 4/9, 2/3 and 1. The last one always has factor 1, so
    // the brightest synthetic exposure is the source itself.
    for (;;) {
        ++k;
        const float top = brightest * factor;
        if (top <= 0.0f || srgbEncode(top) <= 1.0f)
            break;
        factor *= 0.6666667f;
    }
    // Each exposure adds this step twice: once after encoding, once after accumulating.
    const float progressStep = 1.0f / static_cast<float>(2 * k - 1);

    Buffer2D<ColorRgb16> exposure(width, height, Buffer2DUninitialized{});
    for (int j = 0; j < k; ++j) {
        const float e = factor;
        parallelFor(0, height, 1, [&](int y) {
            for (int x = 0; x < width; ++x) {
                const ColorRgbFloat& c = source.element(x, y);
                auto encode = [e](float v) {
                    v *= e;
                    // NaN and negative values become 0, and infinite values saturate at 1; the
                    // result fills the 16-bit range.
                    v = v > 0.0f ? srgbEncode(v) : 0.0f;
                    v = std::min(std::max(v, 0.0f), 1.0f);
                    return static_cast<unsigned short>(v * 65535.0f);
                };
                exposure.element(x, y) = {encode(c.r), encode(c.g), encode(c.b)};
            }
        }, threads);
        addProgress(progress, progressStep);
        // The single exposure buffer is reused; accumulating it with a mean of 0 makes the
        // dark-pixel pull zero.
        accumulateImage16(exposure, colorSums, luminanceSums, j, 0.0f, nullptr, hdrSource);
        factor *= 1.5f;
        // On cancellation 1 is returned regardless of how many exposures were added; otherwise the
        // result is k, the number of exposures accumulated.
        if (!isCurrent())
            return 1;
        addProgress(progress, progressStep);
    }
    return k;
}

Buffer2D<UV> HDREngineMerge::buildChroma(const Buffer2D<RGBY>& colorSums, const Buffer2D<float>& luminance)
{
    // The luminance is read as the merged value a, so it must already be final and tiled like
    // colorSums.
    Buffer2D<UV> chroma(colorSums.width, colorSums.height, Buffer2DUninitialized{});
    parallelFor(0, colorSums.tileCount(), 1, [&](int t) {
        chromaOfTile(colorSums.tile(t).pixels, luminance.tile(t).pixels, chroma.tile(t).pixels);
    }, engineThreadCount());
    return chroma;
}

namespace {

// R, G, B of a pixel from its luminance and 16-bit chroma.
inline void colorOf(Float4 y, Float4 cr16, Float4 cb16, Float4& r, Float4& g, Float4& b)
{
    // 1.5259022e-05 is 1/65535, undoing the scaling and 0.5 offset applied by storeChroma.
    const Float4 cr = cr16 * Float4(1.5259022e-05f) - Float4(0.5f);
    const Float4 cb = cb16 * Float4(1.5259022e-05f) - Float4(0.5f);
    r = y + Float4(1.402f) * cr;
    g = y - Float4(0.34414f) * cb - Float4(0.71414f) * cr;
    b = y + Float4(1.772f) * cb;
}

inline void loadChroma(const UV* p, Float4& cr, Float4& cb)
{
    cr = Float4(float(p[0].cr), float(p[1].cr), float(p[2].cr), float(p[3].cr));
    cb = Float4(float(p[0].cb), float(p[1].cb), float(p[2].cb), float(p[3].cb));
}

// The statistics are taken on a copy whose shorter side is at most 500.
template <typename T>
const Buffer2D<T>& statisticsCopy(const Buffer2D<T>& full, Buffer2D<T>& reduced)
{
    const int shorter = std::min(full.width, full.height);
    // Returns the full buffer itself when its shorter side is 500 or less. Otherwise it returns
    // the reduced one (e.g. 4000x3000 scales by 1/6), so the returned reference lives only as long
    // as `reduced`.
    if (!(static_cast<float>(shorter) > 500.0f))
        return full;
    const float factor = 500.0f / static_cast<float>(shorter);
    reduced = Buffer2D<T>(scaledSize(full.width, factor), scaledSize(full.height, factor), Buffer2DUninitialized{});
    resampleBuffer(full, reduced, factor);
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
        // The reduced copies live only in this block and are freed before the full-size pass
        // below.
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
                const float cr = static_cast<float>(c.cr) * 1.5259022e-05f - 0.5f;
                const float cb = static_cast<float>(c.cb) * 1.5259022e-05f - 0.5f;
                const float r = l + 1.402f * cr, g = l - 0.34414f * cb - 0.71414f * cr, b = l + 1.772f * cb;
                lowest = std::min(lowest, l);
                const float mx = std::max(r, std::max(g, b));
                // The white point extends a pixel's brightest channel beyond its luminance by the
                // reach factor (1.4, or 1.6 for RAW), so saturated colours are kept from clipping.
                highest = std::max(highest, l + (mx - l) * reach);
            }
        }, threads);
        black = *std::min_element(minY.begin(), minY.end());
        white = *std::max_element(maxX.begin(), maxX.end());
        // Black is raised to 0 if negative; white is capped at 1.
        if (!(black > 0.0f))
            black = 0.0f;
        if (white >= 1.0f)
            white = 1.0f;
    }
    if (plainSums) {
        Buffer2D<float> reducedPlain;
        const Buffer2D<float>& plain = statisticsCopy(*plainSums, reducedPlain);
        std::vector<float> minima(threads, FLT_MAX);
        parallelFor(0, plain.height, 1, [&](int y) {
            float& lowest = minima[threadWorkerIndex];
            for (int x = 0; x < plain.width; ++x)
                lowest = std::min(lowest, plain.element(x, y));
        }, threads);
        // With plain sums present, the output range starts at their smallest value, floored at 0,
        // and ends at white rather than 1.
        base = std::max(0.0f, *std::min_element(minima.begin(), minima.end()));
        target = white;
    }
    // Example: black 0.1, white 0.9 and no plain sums give scale 1.25, so y = 0.5 stays at 0.5 and
    // y = 0.1 maps to 0. A degenerate range (white at or below black) gives scale 0.
    const float scale = white - black > 0.0f ? (target - base) / (white - black) : 0.0f;
    // Bright pixels of a multi-exposure RAW or HDR series move toward the
    // linearly remapped colour in proportion to their new luminance.
    const bool blend = (rawSource || hdrSource) && !singleImage;

    const Float4 blackLevel(black), gain(scale), floor(base);
    parallelFor(0, luminance.tileCount(), 1, [&](int t) {
        float* lum = luminance.tile(t).pixels;
        UV* chr = chroma.tile(t).pixels;
        for (int e = 0; e < kTileElements; e += 4) {
            const Float4 y = Float4::loadAligned(lum + e);
            const Float4 mapped = clamp((y - blackLevel) * gain + floor, kZero, kOne);
            // Darkened pixels lose colour more slowly than luminance.
            Float4 l = select(y > kZero, mapped / y, kZero);
            // The colour is scaled by the square root of the luminance ratio: a ratio of 0.25
            // scales colours by 0.5.
            l = select((l > kZero) & (l < kOne), sqrt(l), l);
            Float4 cr, cb, x[3];
            loadChroma(chr + e, cr, cb);
            colorOf(y, cr, cb, x[0], x[1], x[2]);
            for (int c = 0; c < 3; ++c) {
                const Float4 scaled = x[c] * l;
                // Only the chroma is stored from these colours. The pixel's luminance becomes
                // `mapped` regardless of their luma, which is written after y has been read.
                x[c] = blend ? scaled * (kOne - mapped) + ((x[c] - blackLevel) * gain + floor) * mapped : scaled;
            }
            storeChroma(x[0], x[1], x[2], chr + e);
            mapped.storeAligned(lum + e);
        }
    }, threads);
}
