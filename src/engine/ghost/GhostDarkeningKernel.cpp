// The darkening search and the replacement around it, written once over the
// vector type and compiled once per target (see
// src/engine/common/KernelTarget.h): four pixels per Float4, eight per
// Float8, sixteen per Float16 for the search (the replacement and the lumas
// have no sixteen-lane form: AVX-512 runs their eight-lane one). Every pixel
// sees the same steps in the same order at each width.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/ghost/GhostDarkening.h"
#include "engine/ghost/GhostPixels.h"
#include "image/ColorRGB.h"
#ifdef __AVX2__
#include "image/Rgb8Lanes.h"
#endif

#include <cstdint>
#include <type_traits>

namespace ghost_darkening {
namespace VUO_KERNEL_TARGET {
namespace {

// The wider overloads below join the four-pixel one of GhostPixels.h.
using ::loadPixels;

// Groups of pixels whose searches run together (measured best among 2, 4
// and 8 groups of four on 24 MP brackets, among 1, 2 and 4 of eight, and
// among 2, 4 and 8 of sixteen).
constexpr int kSideBySide = 4;

// Which lanes a comparison picks: the lanes themselves, or (Float16) a bit
// mask; the darkening mask as such, from lanes with all bits set or none.
inline Float4 lanesOf(Float4 mask) { return mask; }
inline bool anyLane(Float4 mask) { return laneMask(mask) != 0; }
#ifdef __AVX2__
inline Float8 lanesOf(Float8 mask) { return mask; }
inline bool anyLane(Float8 mask) { return laneMask(mask) != 0; }
#endif
#ifdef __AVX512F__
inline __mmask16 lanesOf(Float16 mask) { return _mm512_movepi32_mask(_mm512_castps_si512(mask.v)); }
inline bool anyLane(__mmask16 mask) { return mask != 0; }
#endif

// sqrtApprox(a) for a >= +0 (here a channel plus k^2, never NaN): its mask
// for "not above 0" only ever meets a = +0, whose approximate root
// rcp(rsqrt(+0)) = rcp(+inf) is +0 already.
template <typename V>
inline V rootOfNonNegative(V a)
{
    return rcpApprox(rsqrtApprox(a));
}
#ifdef __AVX512F__
// AVX-512's own estimates are more precise, so the eight-lane ones, per half.
inline Float16 rootOfNonNegative(Float16 a)
{
    const __m256 low = _mm512_castps512_ps256(a.v), high = _mm512_extractf32x8_ps(a.v, 1);
    return _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_rcp_ps(_mm256_rsqrt_ps(low))),
                              _mm256_rcp_ps(_mm256_rsqrt_ps(high)), 1);
}
#endif

// 0.299 R + 0.587 G + 0.114 B with the red term added first.
template <typename V>
inline V lumaRedFirst(V r, V g, V b)
{
    return (V(0.299f) * r + V(0.587f) * g) + V(0.114f) * b;
}

// Darkening pulls every channel down by (sqrt(c + k^2) - k)^2, dark channels
// faster than bright ones; returns the luminance of the result, red first.
template <typename V>
inline V darkenedChannels(const V* c, V k, V* out)
{
    const V k2 = k * k;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        const V root = rootOfNonNegative(c[i] + k2) - k;
        out[i] = root * root;
    }
    return lumaRedFirst(out[0], out[1], out[2]);
}

// kSideBySide groups of pixels search side by side: one group's search is a
// chain of dependent steps, several keep the processor busy. A group whose
// lanes all stopped, or that took kDarkenIterations steps, gives its place
// to the next group of pixels, so no place idles while another group still
// searches; each pixel takes its own steps, as it would alone.
template <typename V>
void searchGroups(const DarkeningSearch& search)
{
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    using Lanes = decltype(V() < V());
    struct Group {
        V target, c[3], k, luma;
        Lanes searching;
        int first; // the group's first pixel; -1 for a place left empty
        int steps;
    };
    const V tolerance(kDarkenTolerance), grow(1.5f), shrink(-0.5f);
    int next = 0;
    // Takes the next pixels into g, or leaves it empty (and not searching).
    const auto begin = [&](Group& g) {
        g.k = V(0.5f);
        g.luma = V();
        g.searching = Lanes();
        g.steps = 0;
        if (next >= search.count) {
            g.first = -1;
            return;
        }
        const int f = next;
        next += kLanes;
        g.first = f;
        g.target = V::load(search.target + f);
        for (int i = 0; i < 3; ++i)
            g.c[i] = V::load(search.channels[i] + f);
        const Lanes darkened = lanesOf(V::load(search.darken + f));
        if (anyLane(darkened)) {
            V trial[3];
            g.luma = darkenedChannels(g.c, g.k, trial);
            g.searching = darkened & (abs(g.luma - g.target) > tolerance);
        }
    };
    Group groups[kSideBySide];
    for (Group& g : groups)
        begin(g);
    for (;;) {
        bool any = false;
        // Unrolled, the groups stay in registers from step to step.
#pragma GCC unroll 8
        for (Group& g : groups) {
            while (g.first >= 0 && (g.steps == kDarkenIterations || !anyLane(g.searching))) {
                g.k.store(search.k + g.first);
                g.luma.store(search.luma + g.first);
                begin(g);
            }
            any = any || g.first >= 0;
            g.k = select(g.searching, select(g.luma > g.target, g.k * grow, g.k + g.k * shrink), g.k);
            V trial[3];
            g.luma = darkenedChannels(g.c, g.k, trial);
            g.searching = g.searching & (abs(g.luma - g.target) > tolerance);
            ++g.steps;
        }
        if (!any)
            return;
    }
}

// 0.299 R + 0.587 G + 0.114 B with the green term added first.
template <typename V>
inline V lumaGreenFirst(V r, V g, V b)
{
    return (V(0.587f) * g + V(0.299f) * r) + V(0.114f) * b;
}

// (max - min) / max, 0 where max is 0.
template <typename V>
inline V saturationOf(V r, V g, V b)
{
    const V mx = max(r, max(g, b)), mn = min(r, min(g, b));
    return select(mx > V(0.0f), (mx - mn) / mx, V(0.0f));
}

// Lanes truncated toward zero, then lane i stored as channel `c` of p[i].
template <typename Color>
inline void storeTruncated(Float4 v, Color* p, typename ColorTraits<Color>::Channel Color::*c)
{
    const Int4 i = truncToInt(v);
    for (int k = 0; k < 4; ++k)
        p[k].*c = static_cast<typename ColorTraits<Color>::Channel>(i[k]);
}

#ifdef __AVX2__
template <typename Color>
inline void loadPixels(const Color* p, Float8& r, Float8& g, Float8& b)
{
    Float4 r0, g0, b0, r1, g1, b1;
    loadPixels(p, r0, g0, b0);
    loadPixels(p + 4, r1, g1, b1);
    r = Float8(r0, r1);
    g = Float8(g0, g1);
    b = Float8(b0, b1);
}

template <typename Color>
inline void storeTruncated(Float8 v, Color* p, typename ColorTraits<Color>::Channel Color::*c)
{
    alignas(32) int32_t i[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), _mm256_cvttps_epi32(v.v));
    for (int k = 0; k < 8; ++k)
        p[k].*c = static_cast<typename ColorTraits<Color>::Channel>(i[k]);
}

inline void loadPixels(const ColorRgb8* p, Float8& r, Float8& g, Float8& b) { loadRgb8Lanes(p, r, g, b); }

// As Float4's sqrtApprox: rcp(rsqrt(a)), 0 for lanes not above 0.
inline Float8 sqrtApprox(Float8 a)
{
    return (a > Float8(0.0f)) & rcpApprox(rsqrtApprox(a));
}
#endif

// Lanes truncated toward zero, then lane i stored as pixel p[i].
template <typename V, typename Color>
inline void storePixels(const V* c, Color* p)
{
    storeTruncated(c[0], p, &Color::r);
    storeTruncated(c[1], p, &Color::g);
    storeTruncated(c[2], p, &Color::b);
}

#ifdef __AVX2__
// Channels in 0 .. 255 only.
inline void storePixels(const Float8* c, ColorRgb8* p) { storeRgb8Lanes(c[0], c[1], c[2], p); }
#endif

// As many 16-bit levels as V has lanes, as floats.
inline void loadLevels(const unsigned short* p, Float4& v)
{
    v = Float4(float(p[0]), float(p[1]), float(p[2]), float(p[3]));
}
#ifdef __AVX2__
inline void loadLevels(const unsigned short* p, Float8& v)
{
    v = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#endif

// Lanes truncated toward zero, stored as integers.
inline void storeTruncatedLanes(Float4 v, int32_t* out) { truncToInt(v).store(out); }
#ifdef __AVX2__
inline void storeTruncatedLanes(Float8 v, int32_t* out)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvttps_epi32(v.v));
}
#endif

// The luminance prediction's lumas of a run of n pixels (rounded up to whole
// vectors), truncated: the current image's scaled to 16 bits and to 2048,
// and the reference's unscaled.
template <typename V, typename Color>
void runLumas(const Color* current, const Color* reference, int n, int32_t* lum, int32_t* fromReference,
              int32_t* fromCurrent)
{
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    const V lumScale(65535.0f), currentScale(2048.0f), channelScale(Channels<Color>::kScale);
    for (int i = 0; i < n; i += kLanes) {
        V r, g, b;
        loadPixels(current + i, r, g, b);
        const V currentLuma = lumaGreenFirst(r, g, b);
        loadPixels(reference + i, r, g, b);
        storeTruncatedLanes(lumaGreenFirst(r, g, b), fromReference + i);
        storeTruncatedLanes(currentLuma * lumScale * channelScale, lum + i);
        storeTruncatedLanes(currentLuma * currentScale * channelScale, fromCurrent + i);
    }
}

// The replacement's two passes over a tile, around the darkening search.
// The first fills the search's target, channels and mask from the predicted
// luminance and the reference, and tells whether any pixel is darkened.
template <typename V, typename Color>
bool prepareReplacement(const Color* reference, const unsigned short* predicted, const ReplacementArrays& arrays)
{
    const DarkeningSearch& search = arrays.search;
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    const V scale(Channels<Color>::kScale);
    bool anyDarkened = false;
    for (int e = 0; e < search.count; e += kLanes) {
        V levels;
        loadLevels(predicted + e, levels);
        const V target = levels * V(1.5259022e-05f);
        V c[3];
        loadPixels(reference + e, c[0], c[1], c[2]);
        for (int i = 0; i < 3; ++i)
            (c[i] * scale).storeAligned(arrays.channels[i] + e);
        const V darken = target < lumaGreenFirst(c[0] * scale, c[1] * scale, c[2] * scale);
        target.storeAligned(arrays.target + e);
        darken.storeAligned(arrays.darken + e);
        anyDarkened = anyDarkened || laneMask(darken) != 0;
    }
    return anyDarkened;
}

// The second brings the (darkened) reference colour to the target, keeps
// about the geometric mean of the two saturations, and blends the result
// into the current pixels through the highlight mask.
template <typename V, typename Color>
void finishReplacement(Color* pixels, const float* mask, const DarkeningSearch& search)
{
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    const V zero(0.0f), one(1.0f), scale(Channels<Color>::kScale), maximum(Channels<Color>::kMaximum);
    for (int e = 0; e < search.count; e += kLanes) {
        const V target = V::loadAligned(search.target + e);
        V c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = V::loadAligned(search.channels[i] + e);
        const V darken = V::loadAligned(search.darken + e);
        const V saturation = saturationOf(c[0], c[1], c[2]);
        const V referenceLuma = lumaGreenFirst(c[0], c[1], c[2]);
        V darker[3] = {c[0], c[1], c[2]};
        V luma = referenceLuma;
        if (laneMask(darken)) {
            V trial[3];
            darkenedChannels(c, V::loadAligned(search.k + e), trial); // the last step's values
            for (int j = 0; j < 3; ++j)
                darker[j] = select(darken, trial[j], c[j]);
            luma = select(darken, V::loadAligned(search.luma + e), referenceLuma);
        }

        const V m = V::loadAligned(mask + e);
        const V keep = select(m < one, m, one), replace = one - keep;
        const V gain = select(luma > zero, target / luma, zero);
        V scaled[3];
        for (int j = 0; j < 3; ++j)
            scaled[j] = darker[j] * gain;
        // About the geometric mean of the reference's saturation and
        // that of the plainly scaled colour.
        const V newSaturation = saturationOf(scaled[0], scaled[1], scaled[2]);
        const V ratio = select(newSaturation > zero, sqrtApprox(newSaturation * saturation) / newSaturation, zero);
        const V scaledLuma = lumaRedFirst(scaled[0], scaled[1], scaled[2]);

        V current3[3];
        loadPixels(pixels + e, current3[0], current3[1], current3[2]);
        V out[3];
        for (int j = 0; j < 3; ++j) {
            V v = (scaled[j] - scaledLuma) * ratio + scaledLuma;
            v = select(v >= one, one, v);
            v = select(v > zero, v, zero);
            const V blended = maximum * (current3[j] * scale * keep + v * replace);
            out[j] = clamp(blended, zero, maximum);
        }
        storePixels(out, pixels + e);
    }
}

#ifdef __AVX2__
using PixelVector = Float8;
#else
using PixelVector = Float4;
#endif

} // namespace

extern const Kernels kKernels = {
    searchGroups<KernelVector>,
    prepareReplacement<PixelVector, ColorRgb8>,
    prepareReplacement<PixelVector, ColorRgb16>,
    finishReplacement<PixelVector, ColorRgb8>,
    finishReplacement<PixelVector, ColorRgb16>,
    runLumas<PixelVector, ColorRgb8>,
    runLumas<PixelVector, ColorRgb16>,
};

} // namespace VUO_KERNEL_TARGET
} // namespace ghost_darkening
