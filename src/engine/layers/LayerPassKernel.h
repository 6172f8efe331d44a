// The layer pipeline's per-record passes over the lanes of a vector: four
// records per Float4 (Group), sixteen per Float16 on AVX-512
// (LayerPassesKernel.cpp's Sixteen). A group G gives word k of its records
// as floats, unsigned (u) or signed (s), and takes the low 16 bits of integer
// lanes into word k (set). Every operation is lane-wise IEEE arithmetic, so every
// record gets the same bits at each width.
//
// The passes are forced inline: a pass left as a call keeps its group in
// memory, and the words it sets are no longer known where they are stored.
//
// Everything here lives in an anonymous namespace: each file gets its own
// copy, and no function compiled for wider vectors can be shared with the
// baseline's by the linker.
#pragma once

#include "engine/common/KernelTarget.h"
#include "engine/layers/LayerSmoothing.h"
#include "image/PointHDR.h"
#include "image/Float4.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

namespace layerpass {

// The passes on a run of count records of one tile row (LayerPassesKernel.cpp).
struct Kernels {
    void (*passA)(PointHDR* run, int count);
    void (*passBC)(PointHDR* run, int count);
    void (*passDE)(PointHDR* run, int count);
    void (*passG)(PointHDR* run, int count);
    void (*passH)(PointHDR* run, int count);
    // Pass H, and the base it sets (word 3) also into base[0 .. count).
    void (*passHToPlane)(PointHDR* run, uint16_t* base, int count);
    // Pass K with the base and the blurred base in planes (base[0 .. count),
    // blurred likewise; four words readable from each group's first).
    void (*passK)(PointHDR* run, const uint16_t* base, const uint16_t* blurred, int count);
    // Pass A with word 9 of the records read and written in `words` instead.
    void (*passAInPlane)(PointHDR* run, uint16_t* words, int count);
    // The smoothing of LayerSmoothing.h: smoothBatch takes up to batchGroups
    // groups a call.
    int batchGroups;
    void (*smoothBatch)(SmoothBatch& batch, int k, int to);
    void (*smoothRow)(const SmoothRow& row, int k);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace layerpass

namespace layerpass {
namespace {

constexpr float kInv65535 = 1.5259022e-05f;

#ifdef __AVX512F__
inline __m512i truncToInt(Float16 a) { return _mm512_cvttps_epi32(a.v); }
inline Float16 toFloat(__m512i a) { return _mm512_cvtepi32_ps(a); }
#endif
using ::toFloat;
using ::truncToInt;

// Four records of one tile row, the first n of them pixels. Words are read
// as floats, lane by lane; past the width the lanes read the records of the
// tile that belong to no pixel, and their results are dropped.
//
// std::min(a, b) is (b < a) ? b : a, which is SSE min(b, a) lane by lane
// (NaN and signed zeros included); std::max(a, b) likewise is max(b, a). The
// passes below keep the order of the scalar definitions that way.
struct Group {
    using Vector = Float4;
    PointHDR* p;
    int n;

    Float4 u(int k) const { return gatherWords<16>(&p[0].word(k)); }
    // The word as a signed 16-bit value.
    Float4 s(int k) const { return gatherSignedWords<16>(&p[0].word(k)); }
    // Bytes 16-31 of the pixels cleared.
    void clearWork()
    {
        for (int i = 0; i < n; ++i)
            std::memset(reinterpret_cast<unsigned char*>(p + i) + 16, 0, 16);
    }
    // The low 16 bits of each lane into word k of the pixels.
    void set(int k, Int4 v)
    {
        if (n == 4) {
            scatterWords<16>(&p[0].word(k), v);
        } else {
            for (int i = 0; i < n; ++i)
                p[i].word(k) = uint16_t(v[i]);
        }
    }
};

// Clamped to the word's range and truncated toward zero; NaN gives the low end.
template <typename V>
inline auto clamp16(V x)
{
    const V top(65535.0f), zero(0.0f);
    return truncToInt(select(x > zero, select(x < top, x, top), zero));
}
template <typename V>
inline auto clampS16(V x)
{
    const V top(32767.0f), bottom(-32768.0f);
    return truncToInt(select(x > bottom, select(x < top, x, top), bottom));
}
template <typename V>
inline V truncate(V x) // |x| < 2^31
{
    return toFloat(truncToInt(x));
}

// Weight of the smooth part against the detail, from the blurred contrast in word 4.
template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline V smoothWeight(const G& g)
{
    const V one(1.0f);
    return one / (g.u(4) / (g.u(7) * V(0.015625f) + one) + one);
}

// Edge measure of the blurred luminance w9 (word 9).
template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline auto edgeMeasure(const G& g, V w9)
{
    const V one(1.0f);
    const V Y = g.u(7);
    const V den = max(one, V(2.0f) * Y - g.u(2));
    return clamp16(min(one, abs(w9 * w9 - Y * Y) / (den * den) * V(2.5f)) * V(65535.0f));
}
template <typename G>
__attribute__((always_inline)) inline void passA(G& g)
{
    g.set(9, edgeMeasure(g, g.u(9)));
}

// Pass B, then pass C on its result.
template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline void passBC(G& g)
{
    const V Y = g.u(7), w2 = g.u(2);
    const V x = min(V(1.0f), g.u(9) * V(3.0f * kInv65535));
    const V b = toFloat(clamp16(((w2 - Y) * x + w2 + Y) / V(2.0f)));
    const V d = b - Y; // integers: exact
    g.set(3, truncToInt(abs(d)));
    g.set(2, clampS16(d));
}

// Pass D, then pass E (they share no word).
template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline void passDE(G& g)
{
    const V one(1.0f), top(65535.0f);
    const V Y = g.u(7);
    const V t = smoothWeight(g);
    const V four(4.0f);
    V v = (one - t) * g.s(2) + t * g.s(3) + Y;
    v = min(four * Y, v);
    v = ((top - min(four * (top - Y), top - v)) - Y) + Y;
    g.set(2, clamp16(v));
    g.set(1, clampS16(V(1.25f) * (g.u(1) - Y)));
}

template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline void passF(G& g)
{
    const V t = smoothWeight(g);
    g.set(1, clamp16(g.u(7) + (V(1.0f) - t) * g.s(1) + t * g.s(3)));
}

template <typename G>
__attribute__((always_inline)) inline void passG(G& g)
{
    g.set(0, clampS16(g.u(0) - g.u(7)));
    g.set(3, truncToInt(abs(g.u(2) - g.u(7))));
}

// Layer 3 from the base and its blurred form, and the work bytes cleared.
template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline void finalLayer3(G& g, V base, V blurred)
{
    const V d = base - blurred; // integers: exact
    g.set(3, clamp16(g.u(7) + d / (abs(d) * V(0.0001f) + V(1.1f))));
    g.clearWork();
}

// The final layers, and the merged luminance back into y.
template <typename G, typename V = typename G::Vector>
__attribute__((always_inline)) inline void passH(G& g)
{
    const V zero(0.0f), one(1.0f), top(65535.0f);
    const V Y = g.u(7), Yo = g.u(8);
    const V w0 = g.s(0), w3 = g.s(3), w1 = g.u(1), w2 = g.u(2), w4 = g.u(4);

    const V gl = top - min(V(4.0f) * (top - Y), top - w2);
    const V g2 = truncate(gl);
    const V l0 = min(one, max(zero, (V(2.0f) * Y - gl) * V(kInv65535)));
    const V l = (one - l0) * (one + l0);
    // A layer far above the luminance makes D non-positive: no smoothing then
    // rather than a division by zero.
    const V D = V(2.0f) * Y + V(1024.0f) - w2; // integers: exact
    const V quotient = select(D > zero, w4 * w4 / D, zero);
    const V uWeight = one / (quotient * V(0.05882353f) + one);
    const V K = ((((one - uWeight) * w0 + uWeight * w3) + Y) - Y) * l + Y;
    const V a1 = w1 - K + Y;
    const V a0 = l * w0 + Y + w1 - a1;
    V n0 = truncate(max(min(min(top, V(1.2f) * Y), a0), zero));
    V n1 = toFloat(clamp16(a1));
    V n2 = g2;

    const V h = Yo - Y;
    n0 = toFloat(clamp16(n0 + V(1.5f) * h));
    n2 = toFloat(clamp16(n2 + V(1.1f) * h));
    n1 = toFloat(clamp16((n1 + one) * h / (Yo + one) + n1));
    const auto base = truncToInt((Y + Yo) * V(0.5f)); // integers: the halved sum truncated
    g.set(7, truncToInt(Yo)); // the merged luminance again
    g.set(0, truncToInt(n0));
    g.set(1, truncToInt(n1));
    g.set(2, truncToInt(n2));
    g.set(3, base);
    g.set(8, base);
    g.set(9, base);
}

} // namespace
} // namespace layerpass
