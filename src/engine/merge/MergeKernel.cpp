// The per-pixel merge kernels, written once over the vector type and
// compiled once per target (see src/engine/common/KernelTarget.h): four
// pixels per Float4, eight per Float8. Every operation is lane-wise IEEE
// arithmetic (no approximations), so every pixel gets the same bits at each
// width.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/merge/MergeKernel.h"
#ifdef __AVX2__
#include "image/Rgb8Lanes.h"
#endif

#include <cstdint>

namespace merge_kernels {
namespace VUO_KERNEL_TARGET {
namespace {

using RGBY = HDREngineMerge::RGBY;
using UV = HDREngineMerge::UV;

template <typename V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));

// Y' = 0.299 R + 0.587 G + 0.114 B.
template <typename V>
inline V lumaOf(V r, V g, V b)
{
    return V(0.299f) * r + V(0.587f) * g + V(0.114f) * b;
}

// hi > 0 ? num / hi : 0, without a branch.
template <typename V>
inline V guardedQuotient(V num, V den, V condition)
{
    return select(condition, num / den, V(0.0f));
}

// num / den, 0 where den is 0.
template <typename V>
inline V quotientOrZero(V num, V den)
{
    return select(den == V(0.0f), V(0.0f), num / den);
}

// (hi - (lo^2 + lo) / 2) / hi, 0 when hi is 0.
template <typename V>
inline V pairTerm(V a, V b)
{
    const V hi = max(a, b), lo = min(a, b);
    return guardedQuotient(hi - (lo * lo + lo) * V(0.5f), hi, hi > V(0.0f));
}

template <typename Color>
inline void loadChannels(const Color* p, float scale, Float4& r, Float4& g, Float4& b)
{
    r = Float4(float(p[0].r), float(p[1].r), float(p[2].r), float(p[3].r)) * Float4(scale);
    g = Float4(float(p[0].g), float(p[1].g), float(p[2].g), float(p[3].g)) * Float4(scale);
    b = Float4(float(p[0].b), float(p[1].b), float(p[2].b), float(p[3].b)) * Float4(scale);
}

// Lane i of cr and cb, truncated, as pixel i's chroma.
inline void storeChromaLanes(Float4 cr, Float4 cb, UV* out)
{
    const Int4 r = truncToInt(cr), b = truncToInt(cb);
    for (int k = 0; k < 4; ++k)
        out[k] = {static_cast<unsigned short>(r[k]), static_cast<unsigned short>(b[k])};
}

// Pixels' records (w, w r, w g, w b) from the four products lane by lane,
// stored or added to the sums (w * 1 is w exactly).
inline void addRecords(Float4 added[4], RGBY* sums, bool first)
{
    transpose(added);
    for (int k = 0; k < 4; ++k) {
        float* s = &sums[k].weight;
        (first ? added[k] : Float4::loadAligned(s) + added[k]).storeAligned(s);
    }
}

// The records of as many pixels as a vector has lanes, field by field.
inline void loadChroma(const UV* p, Float4& cr, Float4& cb)
{
    cr = Float4(float(p[0].cr), float(p[1].cr), float(p[2].cr), float(p[3].cr));
    cb = Float4(float(p[0].cb), float(p[1].cb), float(p[2].cb), float(p[3].cb));
}

inline void loadRecords(const RGBY* sums, Float4 records[4])
{
    for (int k = 0; k < 4; ++k)
        records[k] = Float4::load(&sums[k].weight);
    transpose(records);
}

#ifdef __AVX2__
// Float4's transpose in each half: pixels 0-3 in the low halves, 4-7 in the high.
inline void transposeHalves(Float8 v[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(v[0].v, v[1].v), t1 = _mm256_unpackhi_ps(v[0].v, v[1].v);
    const __m256 t2 = _mm256_unpacklo_ps(v[2].v, v[3].v), t3 = _mm256_unpackhi_ps(v[2].v, v[3].v);
    v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

template <typename Color>
inline void loadChannels(const Color* p, float scale, Float8& r, Float8& g, Float8& b)
{
    Float4 r0, g0, b0, r1, g1, b1;
    loadChannels(p, scale, r0, g0, b0);
    loadChannels(p + 4, scale, r1, g1, b1);
    r = Float8(r0, r1);
    g = Float8(g0, g1);
    b = Float8(b0, b1);
}

inline void loadChannels(const ColorRgb8* p, float scale, Float8& r, Float8& g, Float8& b)
{
    loadRgb8Lanes(p, r, g, b);
    r = r * Float8(scale);
    g = g * Float8(scale);
    b = b * Float8(scale);
}

inline void storeChromaLanes(Float8 cr, Float8 cb, UV* out)
{
    alignas(32) int32_t r[8], b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(r), _mm256_cvttps_epi32(cr.v));
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), _mm256_cvttps_epi32(cb.v));
    for (int k = 0; k < 8; ++k)
        out[k] = {static_cast<unsigned short>(r[k]), static_cast<unsigned short>(b[k])};
}

inline void addRecords(Float8 added[4], RGBY* sums, bool first)
{
    transposeHalves(added);
    for (int k = 0; k < 4; ++k) {
        float* low = &sums[k].weight;
        float* high = &sums[4 + k].weight;
        const Float8 sum = first ? added[k]
                                 : Float8::load(reinterpret_cast<const Float4*>(low),
                                                reinterpret_cast<const Float4*>(high)) +
                                       added[k];
        Float4(_mm256_castps256_ps128(sum.v)).storeAligned(low);
        Float4(_mm256_extractf128_ps(sum.v, 1)).storeAligned(high);
    }
}

inline void loadChroma(const UV* p, Float8& cr, Float8& cb)
{
    Float4 cr0, cb0, cr1, cb1;
    loadChroma(p, cr0, cb0);
    loadChroma(p + 4, cr1, cb1);
    cr = Float8(cr0, cr1);
    cb = Float8(cb0, cb1);
}

inline void loadRecords(const RGBY* sums, Float8 records[4])
{
    for (int k = 0; k < 4; ++k)
        records[k] = Float8::load(reinterpret_cast<const Float4*>(&sums[k].weight),
                                  reinterpret_cast<const Float4*>(&sums[4 + k].weight));
    transposeHalves(records);
}
#endif

// The 16-bit chroma pair of a colour, as the PointHDR words hold it.
template <typename V>
inline void storeChroma(V r, V g, V b, UV* out)
{
    const V top(65535.0f), half(0.5f), zero(0.0f);
    storeChromaLanes(clamp((V(0.5f) * r - V(0.4187f) * g - V(0.0813f) * b + half) * top, zero, top),
                     clamp((V(-0.1687f) * r - V(0.3313f) * g + V(0.5f) * b + half) * top, zero, top), out);
}

// One tile of exposure `index` added to its sums (see accumulate).
template <typename V, typename Color>
void accumulateTile(const Color* pixels, RGBY* sums, float* luminance, float* plain, int index, V pull,
                    float inverseIndex, bool hdrSource, float channelScale)
{
    for (int e = 0; e < kTileElements; e += kLanes<V>) {
        V r, g, b;
        loadChannels(pixels + e, channelScale, r, g, b);

        // Exposedness peaks at 0.63; the 0.6301 keeps a black pixel's weight above zero.
        const V mx = max(r, max(g, b)), mn = min(r, min(g, b));
        const V md = r + g + b - mn - mx;
        const V j = guardedQuotient(mx - md, mx, mx > V(0.0f)) + pairTerm(r, g) + pairTerm(r, b) + pairTerm(g, b) +
                    V(0.01f);
        const V w = (V(0.6301f) - abs(V(0.63f) - mx)) * (j * j);
        // Pixel k adds (w, w r, w g, w b): the four products lane by
        // lane, turned into one record per pixel (w * 1 is w exactly).
        V added[4] = {w, w * r, w * g, w * b};
        // Exposure 0 starts the sums: the products are never -0 (w and
        // the channels are not), so storing them equals adding them to 0.
        addRecords(added, sums + e, index == 0);

        const V y = lumaOf(r, g, b);
        if (index == 0) {
            y.storeAligned(luminance + e);
            if (plain)
                y.storeAligned(plain + e);
            continue;
        }
        const V l = V::loadAligned(luminance + e);
        const V halfY = y * V(0.5f);
        const V p = y * (V(1.0f) - halfY) + (l * V(inverseIndex)) * halfY;
        const V q = hdrSource ? V(0.0f) : V(1.0f) - y;
        const V q2 = q * q, q4 = q2 * q2, r8 = q4 * q4;
        (pull * p * r8 + (l + p) * (V(1.0f) - r8)).storeAligned(luminance + e);
        if (plain)
            ((V::loadAligned(plain + e) + p) * (V(1.0f) - r8)).storeAligned(plain + e);
    }
}

// One tile of chroma from its colour sums and merged luminance (see buildChroma).
template <typename V>
void chromaOfTile(const RGBY* sums, const float* merged, UV* out)
{
    for (int e = 0; e < kTileElements; e += kLanes<V>) {
        V records[4];
        loadRecords(sums + e, records);
        const V weight = records[0], rs = records[1], gs = records[2], bs = records[3];
        const V a = V::loadAligned(merged + e);

        // The ratio colour, its squares and its square roots.
        const V weighted = weight > V(0.0f);
        const V x[3] = {guardedQuotient(rs, weight, weighted), guardedQuotient(gs, weight, weighted),
                             guardedQuotient(bs, weight, weighted)};
        V squared[3], rooted[3];
        for (int c = 0; c < 3; ++c) {
            const V positive = x[c] > V(0.0f);
            squared[c] = select(positive, x[c] * x[c], x[c]);
            rooted[c] = select(positive, sqrt(x[c]), x[c]);
        }
        const V e4 = lumaOf(x[0], x[1], x[2]);
        const V lit = e4 > V(0.0f);

        // Brighter than the ratio colour: toward the scaled colour, and in
        // proportion to the brightness toward the square roots.
        const V oneMinusE = V(1.0f) - e4, fall = oneMinusE * oneMinusE;
        const V w = V(1.0f) - fall * fall;
        const V amount = w * e4;
        const V gain = select(lit, (a / e4 - V(1.0f)) * w + V(1.0f), V(0.0f));
        const V rootDen = lumaOf(rooted[0], rooted[1], rooted[2]) - e4;
        const V rootMix = quotientOrZero(a - e4, rootDen);
        // Darker: toward the squares, fading the colour with a^2.
        const V a2 = a * a;
        const V v = select(lit, (V(1.0f) - a2) * (a / e4), V(0.0f));
        const V squareDen = lumaOf(squared[0], squared[1], squared[2]) - e4;
        const V squareMix = quotientOrZero(a - e4, squareDen);
        const V brighter = a > e4;

        V out3[3];
        for (int c = 0; c < 3; ++c) {
            const V up =
                ((x[c] - e4) * gain + a) * (V(1.0f) - amount) + ((rooted[c] - x[c]) * rootMix + x[c]) * amount;
            const V down = ((squared[c] - x[c]) * squareMix + x[c]) * a2 + v * x[c];
            out3[c] = select(brighter, up, down);
        }
        // Desaturate toward the new luminance by 5/7.
        const V grey = lumaOf(out3[0], out3[1], out3[2]);
        for (int c = 0; c < 3; ++c)
            out3[c] = max(V(0.0f), (out3[c] - grey) * V(0.71428573f) + grey);
        storeChroma(out3[0], out3[1], out3[2], out + e);
    }
}

// R, G, B of a pixel from its luminance and 16-bit chroma.
template <typename V>
inline void colorOf(V y, V cr16, V cb16, V& r, V& g, V& b)
{
    const V cr = cr16 * V(1.5259022e-05f) - V(0.5f);
    const V cb = cb16 * V(1.5259022e-05f) - V(0.5f);
    r = y + V(1.402f) * cr;
    g = y - V(0.34414f) * cb - V(0.71414f) * cr;
    b = y + V(1.772f) * cb;
}

// One tile of auto luminance's remapping, in place (see normalizeLuminance).
template <typename V>
void normalizeTile(float* lum, UV* chr, float black, float scale, float base, bool blend)
{
    const V blackLevel(black), gain(scale), floor(base), zero(0.0f), one(1.0f);
    for (int e = 0; e < kTileElements; e += kLanes<V>) {
        const V y = V::loadAligned(lum + e);
        const V mapped = clamp((y - blackLevel) * gain + floor, zero, one);
        // Darkened pixels lose colour more slowly than luminance.
        V l = select(y > zero, mapped / y, zero);
        l = select((l > zero) & (l < one), sqrt(l), l);
        V cr, cb, x[3];
        loadChroma(chr + e, cr, cb);
        colorOf(y, cr, cb, x[0], x[1], x[2]);
        for (int c = 0; c < 3; ++c) {
            const V scaled = x[c] * l;
            x[c] = blend ? scaled * (one - mapped) + ((x[c] - blackLevel) * gain + floor) * mapped : scaled;
        }
        storeChroma(x[0], x[1], x[2], chr + e);
        mapped.storeAligned(lum + e);
    }
}

void accumulateTile8(const ColorRgb8* pixels, RGBY* sums, float* luminance, float* plain, int index, float pull,
                     float inverseIndex, bool hdrSource, float channelScale)
{
    accumulateTile(pixels, sums, luminance, plain, index, KernelVector(pull), inverseIndex, hdrSource, channelScale);
}

void accumulateTile16(const ColorRgb16* pixels, RGBY* sums, float* luminance, float* plain, int index, float pull,
                      float inverseIndex, bool hdrSource, float channelScale)
{
    accumulateTile(pixels, sums, luminance, plain, index, KernelVector(pull), inverseIndex, hdrSource, channelScale);
}

void chromaOfTiles(const RGBY* sums, const float* merged, UV* out)
{
    chromaOfTile<KernelVector>(sums, merged, out);
}

void normalizeTiles(float* luminance, UV* chroma, float black, float scale, float base, bool blend)
{
    normalizeTile<KernelVector>(luminance, chroma, black, scale, base, blend);
}

} // namespace

const Kernels kKernels = {accumulateTile8, accumulateTile16, chromaOfTiles, normalizeTiles};

} // namespace VUO_KERNEL_TARGET
} // namespace merge_kernels
