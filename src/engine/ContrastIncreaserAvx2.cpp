// The increaser's radius loop at eight lanes: positions k and k + 1 of the
// four lines side by side (low half k, high half k + 1). Every value sees the
// same IEEE operations in the same order as in ContrastIncreaser.cpp.
#include "engine/ContrastIncreaser.h"
#include "image/Float8.h"

namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;

// As in ContrastIncreaser.cpp: no operand is NaN, so min and max do not
// depend on the order of their operands; constants come second.
inline Float8 stretch(Float8 A, Float8 B, Float8 C)
{
    const Float8 d = C - B;
    const Float8 d2 = d * d;
    const Float8 a0 = max(C - d2, Float8());
    return a0 + (min(B + d2, Float8(255.0f)) - a0) * (A - B) / (C - B);
}

inline Float8 detail(Float8 A, Float8 lo, Float8 hi, Float8 envelope, Float8 w)
{
    return max(lo, min(A + (A - envelope) * min(Float8(2.5f) * w, Float8(1.5f)), hi));
}

inline Float8 lowerBound(Float8 B, Float8 mn, Float8 q, Float8 step, Float8 ceiling)
{
    Float8 g = (B - mn) * q;
    g = g * g;
    const Float8 G1 = (mn < B) & min(g, Float8(1.0f));
    const Float8 G2 = (B < mn) & (g * Float8(0.008333334f));
    return min(B - (G1 - G2) * step, ceiling);
}

inline Float8 pairAt(const Float4* entries) { return Float8::load(reinterpret_cast<const float*>(entries)); }
inline void storePair(Float4* entries, Float8 x) { x.store(reinterpret_cast<float*>(entries)); }
inline void storeFirst(Float4* entry, Float8 x) { _mm_storeu_ps(reinterpret_cast<float*>(entry), _mm256_castps256_ps128(x.v)); }

inline Float8 detailEnvelope(Float8 mn, Float8 mx) { return (Float8(3.0f) * mx + mn) * Float8(0.25f); }

constexpr float kTo255 = 0.0038910506f; // 1/257

// Entries i and i + 1 (or i alone) of the three arrays.
template <bool withMiddle>
inline void putPair(Float4* mn, Float4* mx, Float4* middle, int i, Float8 low, Float8 high)
{
    storePair(mn + i, low);
    storePair(mx + i, high);
    if constexpr (withMiddle)
        storePair(middle + i, detailEnvelope(low, high));
}
template <bool withMiddle>
inline void putOne(Float4* mn, Float4* mx, Float4* middle, int i, Float8 low, Float8 high)
{
    storeFirst(mn + i, low);
    storeFirst(mx + i, high);
    if constexpr (withMiddle)
        storeFirst(middle + i, detailEnvelope(low, high));
}

// As the baseline's table fill, two positions per vector: level 0 is the
// line's samples, a higher level is interpolated between its entries at the
// fraction f = (p - k 2^s) / 2^s, a multiple of 2^-s below 1 and thus exact
// however it is reached.
template <bool withMiddle>
void fillEnvelopes(const LineRecord* level, int s, int last, int first, int end, Float4* mn, Float4* mx,
                   Float4* middle)
{
    const Float8 to255(kTo255), one(1.0f);
    if (s == 0) {
        int p = first;
        for (; p + 1 < end; p += 2) {
            const Float8 v = Float8(level[p].get(LineRecord::Value), level[p + 1].get(LineRecord::Value)) * to255;
            putPair<withMiddle>(mn, mx, middle, p - first, v, v);
        }
        if (p < end) {
            const Float8 v = Float8(level[p].get(LineRecord::Value)) * to255;
            putOne<withMiddle>(mn, mx, middle, p - first, v, v);
        }
        return;
    }
    const float step = 1.0f / static_cast<float>(1 << s);
    const Float8 twoSteps(2.0f * step);
    for (int p = first; p < end;) {
        const int k = p >> s;
        const int segmentEnd = end < (k + 1) << s ? end : (k + 1) << s;
        const LineRecord& e0 = level[k < last ? k : last];
        const LineRecord& e1 = level[k + 1 < last ? k + 1 : last];
        const Float8 mn0(e0.get(LineRecord::MinSlot)), mn1(e1.get(LineRecord::MinSlot));
        const Float8 mx0(e0.get(LineRecord::MaxSlot)), mx1(e1.get(LineRecord::MaxSlot));
        const float f0 = static_cast<float>(p - (k << s)) * step;
        Float8 f(Float4(f0), Float4(f0 + step));
        for (; p + 1 < segmentEnd; p += 2, f += twoSteps)
            putPair<withMiddle>(mn, mx, middle, p - first, ((one - f) * mn0 + f * mn1) * to255,
                                ((one - f) * mx0 + f * mx1) * to255);
        if (p < segmentEnd) {
            putOne<withMiddle>(mn, mx, middle, p - first, ((one - f) * mn0 + f * mn1) * to255,
                               ((one - f) * mx0 + f * mx1) * to255);
            ++p;
        }
    }
}

constexpr int kPairs = 16; // pairs of positions per block

struct Fixed {
    Float8 A, Ac, q, lo, hi, floor;
};
struct Bounds {
    Float8 B1, B2, B3, B4, C1, C2, C3, C4, U, T, Z;
};

// The envelope arrays of one side of a radius, from the block's first position.
struct Side {
    const Float4* mn;
    const Float4* mx;
    const Float4* middle;
};

// One radius (step scale re) over the pairs of a block.
template <bool withDetail>
void radiusOverBlock(Float8 re, Side right, Side left, int pairs, const Fixed* fixed, Bounds* bounds)
{
    const Float4 *rightMn = right.mn, *rightMx = right.mx, *rightMiddle = right.middle;
    const Float4 *leftMn = left.mn, *leftMx = left.mx, *leftMiddle = left.middle;
    const Float8 one(1.0f);
    for (int k = 0; k < pairs; ++k) {
        const Fixed& f = fixed[k];
        Bounds& t = bounds[k];
        const Float8 A = f.A, Ac = f.Ac, q = f.q;
        const Float8 mn = pairAt(rightMn + 2 * k), mx = pairAt(rightMx + 2 * k);
        const Float8 wR = min(Ac, mn) / max(Ac, mx);
        const Float8 sR = re * wR;
        const Float8 B1 = t.B1 - ((mn < t.B1) & sR);
        const Float8 C1 = t.C1 + ((t.C1 < mx) & sR);
        const Float8 C2 = t.C2 + ((t.C2 < mx) & (min((mx - t.C2) * q, one) * sR));
        const Float8 B2 = lowerBound(t.B2, mn, q, sR, f.floor);
        t.B1 = B1;
        t.C1 = C1;
        t.C2 = C2;
        t.B2 = B2;

        const Float8 mnL = pairAt(leftMn + 2 * k), mxL = pairAt(leftMx + 2 * k);
        const Float8 wL = min(Ac, mnL) / max(Ac, mxL);
        const Float8 sL = re * wL;
        const Float8 B3 = t.B3 - ((mnL < t.B3) & sL);
        const Float8 C3 = t.C3 + ((t.C3 < mxL) & sL);
        t.B3 = B3;
        t.C3 = C3;
        t.U = t.U + stretch(A, B1, C1) + stretch(A, B3, C3);
        const Float8 C4 = t.C4 + ((t.C4 < mxL) & (min((mxL - t.C4) * q, one) * sL));
        const Float8 B4 = lowerBound(t.B4, mnL, q, sL, f.floor);
        t.C4 = C4;
        t.B4 = B4;
        t.T = t.T + stretch(A, B2, C2) + stretch(A, B4, C4);
        if constexpr (withDetail)
            t.Z = t.Z + detail(A, f.lo, f.hi, pairAt(rightMiddle + 2 * k), wR) +
                  detail(A, f.lo, f.hi, pairAt(leftMiddle + 2 * k), wL);
    }
}

} // namespace

void ContrastIncreaser::envelopesAvx2(const LineRecord* level, int s, int last, int first, int end, Float4* mn,
                                      Float4* mx, Float4* middle)
{
    if (middle)
        fillEnvelopes<true>(level, s, last, first, end, mn, mx, middle);
    else
        fillEnvelopes<false>(level, s, last, first, end, mn, mx, middle);
}

void ContrastIncreaser::operatorAvx2(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output,
                                     int count, int P0)
{
    const int n = tables.radiusCount;
    const int nShort = tables.shortCount;
    const int shortEnd = nShort < n ? nShort : n;
    const Float8 to255(kTo255), one(1.0f), zero, top(255.0f), eps(tables.e);
    const Float8 twoN(static_cast<float>(2 * n)), twoShort(static_cast<float>(2 * nShort));
    const Float8 scale(257.0f), half(0.5f);

    // An odd block end computes one position more: the lines and the tables
    // reach one entry beyond it, and its results are not stored.
    Fixed fixed[kPairs];
    Bounds bounds[kPairs];
    for (int first = P0; first < P0 + count; first += 2 * kPairs) {
        const int m = P0 + count - first < 2 * kPairs ? P0 + count - first : 2 * kPairs;
        const int pairs = (m + 1) / 2;
        for (int k = 0; k < pairs; ++k) {
            const int p = first + 2 * k;
            const Float8 A = Float8(lines[p].get(LineRecord::Value), lines[p + 1].get(LineRecord::Value)) * to255;
            const Float8 D = A / top;
            Fixed& f = fixed[k];
            f.A = A;
            f.Ac = A + Float8(0.001f);
            f.q = one / (D * A + one);
            f.hi = min(top, sqrt(D) * top * D + Float8(1.35f) * A * (one - D));
            f.lo = max(A - Float8(45.0f), -A * D) * (one - D) + Float8(0.5f) * A * D;
            f.floor = A - eps;
            Bounds& t = bounds[k];
            t.B1 = t.B2 = t.B3 = t.B4 = f.floor;
            t.C1 = t.C2 = t.C3 = t.C4 = A + eps;
            t.U = t.T = t.Z = Float8();
        }
        for (int j = 0; j < n; ++j) {
            const int r = tables.right[j] + first, l = tables.left[j] + first;
            const Side right{tables.mn + r, tables.mx + r, tables.middle + r};
            const Side left{tables.mn + l, tables.mx + l, tables.middle + l};
            if (j < shortEnd)
                radiusOverBlock<true>(Float8(tables.stepScale[j]), right, left, pairs, fixed, bounds);
            else
                radiusOverBlock<false>(Float8(tables.stepScale[j]), right, left, pairs, fixed, bounds);
        }

        for (int k = 0; k < pairs; ++k) {
            const Float8 A = fixed[k].A;
            const Bounds& t = bounds[k];
            const Float8 mean0 = n > 0 ? t.U / twoN : A;
            const Float8 mean1 = nShort > 0 ? t.Z / twoShort : A;
            const Float8 mean2 = n > 0 ? t.T / twoN : A;
            const Float8 out0 = scale * clamp((mean0 - A) * half + A, zero, top);
            const Float8 out1 = scale * clamp((mean1 - A) * half + A, zero, top);
            const Float8 out2 = scale * clamp((mean2 - A) * half + A, zero, top);
            OutputRecord& even = output[first + 2 * k - P0];
            even.set(0, low(out0));
            even.set(1, low(out1));
            even.set(2, low(out2));
            if (2 * k + 1 < m) {
                OutputRecord& odd = output[first + 2 * k + 1 - P0];
                odd.set(0, high(out0));
                odd.set(1, high(out1));
                odd.set(2, high(out2));
            }
        }
    }
}
