// The increaser's work on a line group around the radius loop
// (IncreaserLanesKernel.cpp): the tent blur with its results handed to the
// loop that follows, and the loops' formulas, each value with the same
// operations in the same order at every width.
//
// Everything here lives in an anonymous namespace, as in IncreaserKernel.h.
#pragma once

#include "engine/layers/increaser/IncreaserKernel.h"

namespace {

// The tent blur of one vector per position (one slot, or slots of a record
// side by side): each lane sees the steps of a blur of its slot alone. The
// results go to consume(p, m, results) four positions at a time, p a
// multiple of 4, in order (m < 4 only at the end); results from
// tailStart on wait until the far end's mirrored samples are read, so
// consume may overwrite the samples of the positions it gets. The ring
// holds 3r + 3 vectors.
template <typename V, typename Load, typename Consume>
__attribute__((always_inline)) inline void blurPacked(int n, int r, V* ring, Load load, Consume consume)
{
    if (n <= 0)
        return;
    r = r > 1 ? r : 1;
    const int ringSize = 2 * r + 1;
    V* tail = ring + ringSize;
    const int tailStart = n - r - 2 > 0 ? n - r - 2 : 0;
    const V q(1.0f / static_cast<float>((r + 1) * (r + 1)));
    V results[4];
    const auto store = [&](int x, V result) __attribute__((always_inline)) {
        results[x & 3] = result;
        if ((x & 3) == 3 || x == n - 1)
            consume(x & ~3, (x & 3) + 1, results);
    };

    V Sm, R, U;
    for (int i = 0; i <= r; ++i) {
        const V v = load(r - i < n - 1 ? r - i : n - 1);
        ring[i] = v;
        Sm += v;
        U += V(float(i + 1)) * v;
        if (i >= 1) {
            const V w = load(i < n - 1 ? i : n - 1);
            ring[r + i] = w;
            R += w;
            U += V(float(r + 1 - i)) * w;
        }
    }
    // Four positions per round: their results stay in registers.
    const int bulkEnd = tailStart < n - r - 1 ? tailStart : n - r - 1;
    V* leaving = ring;
    V* centre = ring + r + 1;
    V* const ringEnd = ring + ringSize;
    int x = 0;
    const auto step = [&](int at) __attribute__((always_inline)) {
        U -= Sm;
        Sm -= *leaving;
        const V v = load(at);
        R += v;
        *leaving = v;
        U += R;
        Sm += *centre;
        R -= *centre;
        if (++leaving == ringEnd)
            leaving = ring;
        if (++centre == ringEnd)
            centre = ring;
    };
    for (; x + 3 < bulkEnd; x += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            results[k] = U * q;
            step(x + k + r + 1);
        }
        consume(x, 4, results);
    }
    for (; x < bulkEnd; ++x) {
        store(x, U * q);
        step(x + r + 1);
    }
    const int from = bulkEnd > 0 ? bulkEnd : 0;
    int c = (r + from) % ringSize;
    for (x = from; x < n; ++x) {
        int s = c - r;
        if (s < 0)
            s += ringSize;
        const int j = x + r + 1;
        const int mirrored = 2 * (n - 1) - j;
        const int at = j <= n - 1 ? j : mirrored > 0 ? mirrored : 0;
        const int next = c + 1 == ringSize ? 0 : c + 1;
        const V result = U * q;
        if (x < tailStart)
            store(x, result);
        else
            tail[x - tailStart] = result;
        U -= Sm;
        Sm -= ring[s];
        const V v = load(at);
        R += v;
        ring[s] = v;
        U += R;
        Sm += ring[next];
        R -= ring[next];
        c = next;
    }
    for (x = tailStart; x < n; ++x)
        store(x, tail[x - tailStart]);
}

// Truncated towards zero: the conversions to whole numbers and back.
inline Float4 toWhole(Float4 x) { return toFloat(truncToInt(x)); }
#ifdef __AVX2__
inline Float8 toWhole(Float8 x) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x.v)); }
#endif
#ifdef __AVX512F__
inline Float16 toWhole(Float16 x) { return _mm512_cvtepi32_ps(_mm512_cvttps_epi32(x.v)); }
#endif

// b > 0 ? a / b : +0.
template <typename V>
inline V ratio(V a, V b)
{
    const auto positive = b > V();
    return keep(positive, a / select(positive, b, V(1.0f)));
}

// The pre-filter of samples c whose blurs are b, truncated to whole values.
template <typename V>
inline V preFilter(V c, V b)
{
    const V one(1.0f), top(65535.0f), zero;
    const V d = c * V(kInv65535);
    const V below = (V(0.12f) * b + V(0.88f) * c) * (one - d) + d * c;
    const V above = (V(0.2f) * b + V(0.8f) * c) * d + (one - d) * c;
    const V filtered = select(b <= c, below, above);
    return toWhole(clamp(filtered, zero, top));
}

// The first loop after the operator: the new outputs from the old ones and
// the blurs bl0, bl2 of outputs 0 and 2 (x the sample, o the unfiltered one).
template <typename V>
inline void firstOutputs(V x, V o, V out0, V out1, V out2, V bl0, V bl2, V& new0, V& new1, V& new2)
{
    const V zero, one(1.0f), top(65535.0f);
    const V eps = one - x / top;
    const V eps2 = eps * eps;
    new0 = clamp(out0 * ratio(bl2, bl0) * eps2 + (one - eps2) * out0 - out2 + x, zero, top);
    new2 = clamp(out2 - o + x, zero, top);
    new1 = clamp(out1 - o + x, zero, top);
}

// The second and third loops: outputs 2 and 1 from their blurs bl2, bl1 and
// the sample's blur blx.
template <typename V>
inline void secondOutputs(V x, V o, V out1, V out2, V blx, V bl1, V bl2, V& new1, V& new2)
{
    const V zero, one(1.0f), top(65535.0f), two(2.0f);
    const V t = x / top;
    new2 = clamp(ratio(bl2, blx) * x * (one - t) + (x + bl2 - blx) * t + (out2 - x), zero, top);
    const V base = ratio(bl1, blx) * x * (one - t) + (x + bl1 - blx) * t;
    new1 = clamp(two * base - o + two * (out1 - x), zero, top);
}

} // namespace
