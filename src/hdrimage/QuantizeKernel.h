// The HDR codec's quantisers over the lanes of a vector: one tile per lane
// (each tile's scan is a chain of dependent steps), four lanes at the
// baseline (HDRDataCodec.cpp), eight in HDRDataCodecAvx2.cpp and sixteen in
// HDRDataCodecAvx512.cpp. Every value
// is an integer below 2^18 in magnitude held in a float, so each operation
// is exact and every lane equals the integer code of HDRDataCodec.cpp.
//
// Everything here lives in an anonymous namespace: each kernel file gets its
// own copy, and no function compiled for wider vectors can be shared with
// the baseline's by the linker.
#pragma once

#include "image/PointHDR.h"
#include "image/Buffer2D.h"
#include "image/Float4.h"

// quantize() for eight whole tiles (all elements inside the picture).
void quantizeEightTilesAvx2(PointHDR* const tiles[8]);
// The same for sixteen (AVX-512).
void quantizeSixteenTilesAvx512(PointHDR* const tiles[16]);

namespace {

// Element index of the k-th pixel of a tile's scan: rows alternate direction,
// so every pixel after the first has the previous one as its neighbour.
inline int scanIndex(int k)
{
    const int row = k >> 5, column = k & 31;
    return (row << 5) + ((row & 1) ? 31 - column : column);
}

inline Float4 truncated(Float4 x) { return toFloat(truncToInt(x)); }
#ifdef __AVX2__
inline Float8 truncated(Float8 x) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x.v)); }
// As Float4's: the approximate reciprocal of the approximate reciprocal
// square root, and 0 for lanes not above 0.
inline Float8 sqrtApprox(Float8 a)
{
    return _mm256_and_ps(_mm256_cmp_ps(a.v, _mm256_setzero_ps(), _CMP_GT_OS), _mm256_rcp_ps(_mm256_rsqrt_ps(a.v)));
}
#endif
#ifdef __AVX512F__
// Comparisons at sixteen lanes give bit masks: `x & mask` keeps the lanes.
inline Float16 operator&(Float16 x, __mmask16 mask) { return keep(mask, x); }
inline __mmask16 andNot(__mmask16 mask, __mmask16 a) { return static_cast<__mmask16>(~mask & a); }
inline Float16 truncated(Float16 x) { return _mm512_cvtepi32_ps(_mm512_cvttps_epi32(x.v)); }
// As Float4's, with the eight-lane estimates per half (AVX-512's own are
// more precise).
inline Float16 sqrtApprox(Float16 a)
{
    const __m256 low = _mm512_castps512_ps256(a.v), high = _mm512_extractf32x8_ps(a.v, 1);
    const Float16 root = _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_rcp_ps(_mm256_rsqrt_ps(low))),
                                            _mm256_rcp_ps(_mm256_rsqrt_ps(high)), 1);
    return keep(a > Float16(), root);
}
#endif

// The int8_t conversion of an integer in -384 .. 383.
template <typename V>
V wrappedToByte(V x)
{
    const V range(256.0f);
    return x - (range & (x > V(127.0f))) + (range & (x < V(-128.0f)));
}

// quantizeChannel lane by lane: returns the rebuilt current value.
template <typename V>
__attribute__((always_inline)) inline V quantizeChannels(V p, V c)
{
    const V words(65536.0f), zero, one(1.0f), two(2.0f), top(65535.0f);
    V d = c - p;
    d = d - (words & (d > V(32767.0f))) + (words & (d < V(-32768.0f)));
    const auto negative = d < zero, positive = d > zero;
    const V t = sqrtApprox(truncated(abs(d) * V(0.5f))) + V(0.5f);
    V q = wrappedToByte(truncated(select(negative, -t, t)));
    const V s = two * q * q;
    const auto below = c < p;
    const auto up = (below & negative & (s > p)) | (below & positive & (p + s <= top));
    const auto down = andNot(below, (negative & (s <= p)) | (positive & (p + s > top)));
    q = wrappedToByte(q + (one & up) - (one & down));
    const V r = p + two * q * abs(q);
    return r + (words & (r < zero)) - (words & (r > top));
}

// quantizeLayer lane by lane: returns the rebuilt layer.
template <typename V>
__attribute__((always_inline)) inline V quantizeLayers(V previousLayer, V previousY, V currentY, V layer)
{
    const V zero, two(2.0f), top(65535.0f), low(-128.0f), high(127.0f);
    const V prediction = previousLayer + currentY - previousY;
    const V h = truncated((layer - prediction) * V(0.5f));
    const V root = sqrtApprox(min(abs(h), top));
    const V sign = select(h < zero, V(-1.0f), V(1.0f));
    const V a = truncated(min(max(sign * root, low), high));
    const V b = truncated(min(max(sign * (root + V(1.0f)), low), high));
    const V rebuiltA = clamp(prediction + two * a * abs(a), zero, top);
    const V rebuiltB = clamp(prediction + two * b * abs(b), zero, top);
    return select(abs(rebuiltA - layer) < abs(rebuiltB - layer), rebuiltA, rebuiltB);
}

// The scans of whole tiles, one per lane: load(index, words) gives word k of
// element `index` of every lane's tile in words[k], store(index, words) puts
// them back.
template <typename V, typename Load, typename Store>
void quantizeScans(const Load& load, const Store& store)
{
    const V one(1.0f), top(65535.0f), zero;
    // Arrays of vectors are made once: constructed in the loop, each step
    // would clear them first. Left to itself the compiler keeps the layer
    // loop and calls the channel quantiser: inlined and unrolled, the seven
    // chains of a step overlap (about 15 % faster at eight and sixteen lanes).
    V previous[8], c[8];
    load(scanIndex(0), previous);
    for (int k = 1; k < kTileElements; ++k) {
        const int index = scanIndex(k);
        load(index, c);
        const V g = c[7];
        c[5] = quantizeChannels(previous[5], c[5]);
        c[6] = quantizeChannels(previous[6], c[6]);
        c[7] = quantizeChannels(previous[7], c[7]);
        // Layers move by the change of Y, weighted by brightness.
        const V m = min(g * V(1.5259022e-05f) * V(16.0f), one);
        const V u = (one - m) * (one - m);
        const V v = one - u;
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) {
            const V e = clamp(c[l] - g + c[7], zero, top);
            c[l] = truncated(e * v + c[l] * u);
            c[l] = quantizeLayers(previous[l], previous[7], c[7], c[l]);
        }
        store(index, c);
#pragma GCC unroll 8
        for (int w = 0; w < 8; ++w)
            previous[w] = c[w];
    }
}

} // namespace
