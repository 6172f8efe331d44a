// The increaser's radius loop over the lanes of a vector: one position per
// Float4, two per Float8 and four per Float16 (IncreaserLanesKernel.cpp).
// Every value sees the same IEEE operations in the same order at each width.
//
// Everything here lives in an anonymous namespace: each target's kernel file
// gets its own copy, and no function compiled for wider vectors can be
// shared with a narrower one by the linker.
#pragma once

#include "engine/layers/increaser/ContrastIncreaserInternal.h"
#include "image/Float4.h"
#ifdef __AVX2__
#include "image/Float8.h"
#endif
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

#include <type_traits>

namespace {

constexpr float kTo255 = 0.0038910506f; // 1/257: 16-bit samples onto the 0..255 scale
constexpr float kInv65535 = 1.5259022e-05f;

// Line positions per vector: its records of four lines side by side.
template <typename V>
constexpr int kPositions = static_cast<int>(sizeof(V) / sizeof(Float4));

// No operand of the operator is NaN, so min and max do not depend on the
// order of their operands; constants come second, where the instruction can
// read them from memory. The float adder's pipes are the busiest: a min or
// max with one operand above 0, or max(x, +0), runs on the integer units
// beside them (minOnBits, maxOnBits), with the same result.

// Maps the sample into the range between the bounds B < C, stretched.
template <typename V>
inline V stretch(V A, V B, V C)
{
    const V d = C - B;
    const V d2 = d * d;
    const V a0 = maxOnBits(C - d2, V());
    return a0 + (minOnBits(B + d2, V(255.0f)) - a0) * (A - B) / (C - B);
}

// The envelope that the detail output follows, between minimum and maximum.
template <typename V>
inline V detailEnvelope(V mn, V mx)
{
    return (V(3.0f) * mx + mn) * V(0.25f);
}

template <typename V>
inline V detail(V A, V lo, V hi, V envelope, V w)
{
    // hi >= +0, and A + ... is not -0 (A never is: the samples are clamped
    // with max(x, +0)), so the inner min runs on the bits too.
    return max(lo, minOnBits(A + (A - envelope) * minOnBits(V(2.5f) * w, V(1.5f)), hi));
}

// Lower bound growth: pushed down when the envelope lies below it, drawn back
// up slowly when it lies above.
template <typename V>
inline V lowerBound(V B, V mn, V q, V step, V ceiling)
{
    V g = (B - mn) * q;
    g = g * g;
    const V G1 = keep(mn < B, minOnBits(g, V(1.0f)));
    const V G2 = keep(B < mn, g * V(0.008333334f));
    return min(B - (G1 - G2) * step, ceiling);
}

// The records of the vector's positions, from p on (records side by side).
template <typename V>
inline V recordsAt(const Float4* p)
{
    if constexpr (std::is_same_v<V, Float4>)
        return *p;
    else
        return V::load(reinterpret_cast<const float*>(p));
}

// The samples of the vector's positions, from p on.
template <typename V>
inline V valuesAt(const ContrastIncreaser::LineRecord* p)
{
    using LineRecord = ContrastIncreaser::LineRecord;
    if constexpr (kPositions<V> == 1)
        return p[0].get(LineRecord::Value);
    else if constexpr (kPositions<V> == 2)
        return V(p[0].get(LineRecord::Value), p[1].get(LineRecord::Value));
    else
        return V(p[0].get(LineRecord::Value), p[1].get(LineRecord::Value), p[2].get(LineRecord::Value),
                 p[3].get(LineRecord::Value));
}

// The three outputs of the first `stored` positions of the vector, from `to` on.
inline void storeOutputs(ContrastIncreaser::OutputRecord* to, int, Float4 out0, Float4 out1, Float4 out2)
{
    to->set(0, out0);
    to->set(1, out1);
    to->set(2, out2);
}
#ifdef __AVX2__
inline void storeOutputs(ContrastIncreaser::OutputRecord* to, int stored, Float8 out0, Float8 out1, Float8 out2)
{
    storeOutputs(to, 1, low(out0), low(out1), low(out2));
    if (stored > 1)
        storeOutputs(to + 1, 1, high(out0), high(out1), high(out2));
}
#endif
#ifdef __AVX512F__
inline void storeOutputs(ContrastIncreaser::OutputRecord* to, int stored, Float16 out0, Float16 out1, Float16 out2)
{
    storeOutputs(to, 1, quarter<0>(out0), quarter<0>(out1), quarter<0>(out2));
    if (stored > 1)
        storeOutputs(to + 1, 1, quarter<1>(out0), quarter<1>(out1), quarter<1>(out2));
    if (stored > 2)
        storeOutputs(to + 2, 1, quarter<2>(out0), quarter<2>(out1), quarter<2>(out2));
    if (stored > 3)
        storeOutputs(to + 3, 1, quarter<3>(out0), quarter<3>(out1), quarter<3>(out2));
}
#endif

// What a position's radius loop keeps: its fixed values and its running
// bounds and sums.
template <typename V>
struct Fixed {
    V A, Ac, q, lo, hi, floor;
};
template <typename V>
struct Bounds {
    V B1, B2, B3, B4, C1, C2, C3, C4, U, T, Z;
};

// The envelope arrays of one side of a radius, from the block's first
// position: position p's minimum, maximum and detail envelope at mn[p],
// mx[p] and middle[p].
struct Side {
    const Float4* mn;
    const Float4* mx;
    const Float4* middle;
};

// One radius (step scale re) over the vectors of a block.
template <typename V, bool withDetail>
void radiusOverBlock(V re, Side right, Side left, int vectors, const Fixed<V>* fixed, Bounds<V>* bounds)
{
    constexpr int P = kPositions<V>;
    const Float4 *rightMn = right.mn, *rightMx = right.mx, *rightMiddle = right.middle;
    const Float4 *leftMn = left.mn, *leftMx = left.mx, *leftMiddle = left.middle;
    const V one(1.0f);
    for (int k = 0; k < vectors; ++k) {
        const Fixed<V>& f = fixed[k];
        Bounds<V>& t = bounds[k];
        const V A = f.A, Ac = f.Ac, q = f.q;
        const V mn = recordsAt<V>(rightMn + P * k), mx = recordsAt<V>(rightMx + P * k);
        // Ac > 0: on the bits.
        const V wR = minOnBits(Ac, mn) / maxOnBits(Ac, mx);
        const V sR = re * wR;
        // A step not taken adds or subtracts +0 (or nothing), which keeps the
        // bound (upper bounds start above 0 and only grow, so none is -0).
        const V B1 = subtractWhere(mn < t.B1, t.B1, sR);
        const V C1 = addWhere(t.C1 < mx, t.C1, sR);
        const V C2 = addWhere(t.C2 < mx, t.C2, minOnBits((mx - t.C2) * q, one) * sR);
        const V B2 = lowerBound(t.B2, mn, q, sR, f.floor);
        t.B1 = B1;
        t.C1 = C1;
        t.C2 = C2;
        t.B2 = B2;

        const V mnL = recordsAt<V>(leftMn + P * k), mxL = recordsAt<V>(leftMx + P * k);
        const V wL = minOnBits(Ac, mnL) / maxOnBits(Ac, mxL);
        const V sL = re * wL;
        const V B3 = subtractWhere(mnL < t.B3, t.B3, sL);
        const V C3 = addWhere(t.C3 < mxL, t.C3, sL);
        t.B3 = B3;
        t.C3 = C3;
        t.U = t.U + stretch(A, B1, C1) + stretch(A, B3, C3);
        const V C4 = addWhere(t.C4 < mxL, t.C4, minOnBits((mxL - t.C4) * q, one) * sL);
        const V B4 = lowerBound(t.B4, mnL, q, sL, f.floor);
        t.C4 = C4;
        t.B4 = B4;
        t.T = t.T + stretch(A, B2, C2) + stretch(A, B4, C4);
        if constexpr (withDetail)
            t.Z = t.Z + detail(A, f.lo, f.hi, recordsAt<V>(rightMiddle + P * k), wR) +
                  detail(A, f.lo, f.hi, recordsAt<V>(leftMiddle + P * k), wL);
    }
}

// The radius loop over the positions [P0, P0 + count) of four lines: their
// three outputs into output[0 .. count), from the envelope arrays (one
// record per position each).
template <typename V>
void increaseLines(const Float4* mnArray, const Float4* mxArray, const Float4* middle, const int* right,
                   const int* left, const Float4* stepScale, int n, int nShort, float e,
                   const ContrastIncreaser::LineRecord* lines, ContrastIncreaser::OutputRecord* output, int count,
                   int P0)
{
    constexpr int P = kPositions<V>;
    const int shortEnd = nShort < n ? nShort : n;
    const V to255(kTo255), one(1.0f), zero, top(255.0f), eps(e);
    const V twoN(static_cast<float>(2 * n)), twoShort(static_cast<float>(2 * nShort));
    const V scale(257.0f), half(0.5f);

    // Positions run in blocks, radius by radius over the block: the chains
    // of the bounds of different positions are independent, so none waits
    // for its own, and the state stays in the first-level cache. Each
    // position still sees its radii in order, with the same operations.
    // A block whose length is not a multiple of P computes up to P - 1
    // positions more: the lines and the tables reach that far beyond it, and
    // their results are not stored.
    constexpr int kBlock = 32;
    constexpr int kVectors = kBlock / P;
    Fixed<V> fixed[kVectors];
    Bounds<V> bounds[kVectors];
    for (int first = P0; first < P0 + count; first += kBlock) {
        const int m = P0 + count - first < kBlock ? P0 + count - first : kBlock;
        const int vectors = (m + P - 1) / P;
        for (int k = 0; k < vectors; ++k) {
            const V A = valuesAt<V>(lines + first + P * k) * to255;
            const V D = A / top;
            Fixed<V>& f = fixed[k];
            f.A = A;
            f.Ac = A + V(0.001f);
            f.q = one / (D * A + one);
            f.hi = min(top, sqrt(D) * top * D + V(1.35f) * A * (one - D));
            f.lo = max(A - V(45.0f), -A * D) * (one - D) + V(0.5f) * A * D;
            f.floor = A - eps;
            Bounds<V>& t = bounds[k];
            t.B1 = t.B2 = t.B3 = t.B4 = f.floor;
            t.C1 = t.C2 = t.C3 = t.C4 = A + eps;
            t.U = t.T = t.Z = V();
        }
        const auto side = [&](int entry) {
            return Side{mnArray + entry, mxArray + entry, middle + entry};
        };
        for (int j = 0; j < shortEnd; ++j)
            radiusOverBlock<V, true>(V(stepScale[j]), side(right[j] + first), side(left[j] + first), vectors,
                                             fixed, bounds);
        for (int j = shortEnd; j < n; ++j)
            radiusOverBlock<V, false>(V(stepScale[j]), side(right[j] + first), side(left[j] + first), vectors,
                                              fixed, bounds);

        // Without levels (a side of 1 pixel) or short levels (a side up to 11
        // pixels) the outputs keep the sample: no local contrast to add.
        for (int k = 0; k < vectors; ++k) {
            const V A = fixed[k].A;
            const Bounds<V>& t = bounds[k];
            const V mean0 = n > 0 ? t.U / twoN : A;
            const V mean1 = nShort > 0 ? t.Z / twoShort : A;
            const V mean2 = n > 0 ? t.T / twoN : A;
            storeOutputs(output + (first + P * k - P0), m - P * k, scale * clamp((mean0 - A) * half + A, zero, top),
                         scale * clamp((mean1 - A) * half + A, zero, top),
                         scale * clamp((mean2 - A) * half + A, zero, top));
        }
    }
}

} // namespace
