// The increaser's radius loop at sixteen lanes: positions k .. k + 3 of the
// four lines side by side (lanes 4i .. 4i + 3 hold position k + i). Every
// value sees the same IEEE operations in the same order as in
// ContrastIncreaser.cpp; the and-masks there are zeroing moves here.
#include "engine/ContrastIncreaser.h"
#include "image/Float16.h"

namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;

// As in ContrastIncreaser.cpp: no operand is NaN, so min and max do not
// depend on the order of their operands; constants come second.
inline Float16 stretch(Float16 A, Float16 B, Float16 C)
{
    const Float16 d = C - B;
    const Float16 d2 = d * d;
    const Float16 a0 = max(C - d2, Float16());
    return a0 + (min(B + d2, Float16(255.0f)) - a0) * (A - B) / (C - B);
}

inline Float16 detail(Float16 A, Float16 lo, Float16 hi, Float16 envelope, Float16 w)
{
    return max(lo, min(A + (A - envelope) * min(Float16(2.5f) * w, Float16(1.5f)), hi));
}

inline Float16 lowerBound(Float16 B, Float16 mn, Float16 q, Float16 step, Float16 ceiling)
{
    Float16 g = (B - mn) * q;
    g = g * g;
    const Float16 G1 = keep(mn < B, min(g, Float16(1.0f)));
    const Float16 G2 = keep(B < mn, g * Float16(0.008333334f));
    return min(B - (G1 - G2) * step, ceiling);
}

inline Float16 quadAt(const Float4* entries) { return Float16::load(reinterpret_cast<const float*>(entries)); }

constexpr float kTo255 = 0.0038910506f; // 1/257

constexpr int kQuads = 8; // quads of positions per block

struct Fixed {
    Float16 A, Ac, q, lo, hi, floor;
};
struct Bounds {
    Float16 B1, B2, B3, B4, C1, C2, C3, C4, U, T, Z;
};

// The envelope arrays of one side of a radius, from the block's first position.
struct Side {
    const Float4* mn;
    const Float4* mx;
    const Float4* middle;
};

// One radius (step scale re) over the quads of a block.
template <bool withDetail>
void radiusOverBlock(Float16 re, Side right, Side left, int quads, const Fixed* fixed, Bounds* bounds)
{
    const Float4 *rightMn = right.mn, *rightMx = right.mx, *rightMiddle = right.middle;
    const Float4 *leftMn = left.mn, *leftMx = left.mx, *leftMiddle = left.middle;
    const Float16 one(1.0f);
    for (int k = 0; k < quads; ++k) {
        const Fixed& f = fixed[k];
        Bounds& t = bounds[k];
        const Float16 A = f.A, Ac = f.Ac, q = f.q;
        const Float16 mn = quadAt(rightMn + 4 * k), mx = quadAt(rightMx + 4 * k);
        const Float16 wR = min(Ac, mn) / max(Ac, mx);
        const Float16 sR = re * wR;
        const Float16 B1 = subtractWhere(mn < t.B1, t.B1, sR);
        const Float16 C1 = addWhere(t.C1 < mx, t.C1, sR);
        const Float16 C2 = addWhere(t.C2 < mx, t.C2, min((mx - t.C2) * q, one) * sR);
        const Float16 B2 = lowerBound(t.B2, mn, q, sR, f.floor);
        t.B1 = B1;
        t.C1 = C1;
        t.C2 = C2;
        t.B2 = B2;

        const Float16 mnL = quadAt(leftMn + 4 * k), mxL = quadAt(leftMx + 4 * k);
        const Float16 wL = min(Ac, mnL) / max(Ac, mxL);
        const Float16 sL = re * wL;
        const Float16 B3 = subtractWhere(mnL < t.B3, t.B3, sL);
        const Float16 C3 = addWhere(t.C3 < mxL, t.C3, sL);
        t.B3 = B3;
        t.C3 = C3;
        t.U = t.U + stretch(A, B1, C1) + stretch(A, B3, C3);
        const Float16 C4 = addWhere(t.C4 < mxL, t.C4, min((mxL - t.C4) * q, one) * sL);
        const Float16 B4 = lowerBound(t.B4, mnL, q, sL, f.floor);
        t.C4 = C4;
        t.B4 = B4;
        t.T = t.T + stretch(A, B2, C2) + stretch(A, B4, C4);
        if constexpr (withDetail)
            t.Z = t.Z + detail(A, f.lo, f.hi, quadAt(rightMiddle + 4 * k), wR) +
                  detail(A, f.lo, f.hi, quadAt(leftMiddle + 4 * k), wL);
    }
}

inline void storeOutputs(OutputRecord& record, Float4 out0, Float4 out1, Float4 out2)
{
    record.set(0, out0);
    record.set(1, out1);
    record.set(2, out2);
}

} // namespace

void ContrastIncreaser::operatorAvx512(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output,
                                       int count, int P0)
{
    const int n = tables.radiusCount;
    const int nShort = tables.shortCount;
    const int shortEnd = nShort < n ? nShort : n;
    const Float16 to255(kTo255), one(1.0f), zero, top(255.0f), eps(tables.e);
    const Float16 twoN(static_cast<float>(2 * n)), twoShort(static_cast<float>(2 * nShort));
    const Float16 scale(257.0f), half(0.5f);

    // A block whose length is not a multiple of four computes up to three
    // positions more: the lines and the tables reach three entries beyond
    // it, and their results are not stored.
    Fixed fixed[kQuads];
    Bounds bounds[kQuads];
    for (int first = P0; first < P0 + count; first += 4 * kQuads) {
        const int m = P0 + count - first < 4 * kQuads ? P0 + count - first : 4 * kQuads;
        const int quads = (m + 3) / 4;
        for (int k = 0; k < quads; ++k) {
            const LineRecord* p = lines + first + 4 * k;
            const Float16 A = Float16(p[0].get(LineRecord::Value), p[1].get(LineRecord::Value),
                                      p[2].get(LineRecord::Value), p[3].get(LineRecord::Value)) *
                              to255;
            const Float16 D = A / top;
            Fixed& f = fixed[k];
            f.A = A;
            f.Ac = A + Float16(0.001f);
            f.q = one / (D * A + one);
            f.hi = min(top, sqrt(D) * top * D + Float16(1.35f) * A * (one - D));
            f.lo = max(A - Float16(45.0f), -A * D) * (one - D) + Float16(0.5f) * A * D;
            f.floor = A - eps;
            Bounds& t = bounds[k];
            t.B1 = t.B2 = t.B3 = t.B4 = f.floor;
            t.C1 = t.C2 = t.C3 = t.C4 = A + eps;
            t.U = t.T = t.Z = Float16();
        }
        for (int j = 0; j < n; ++j) {
            const int r = tables.right[j] + first, l = tables.left[j] + first;
            const Side right{tables.mn + r, tables.mx + r, tables.middle + r};
            const Side left{tables.mn + l, tables.mx + l, tables.middle + l};
            if (j < shortEnd)
                radiusOverBlock<true>(Float16(tables.stepScale[j]), right, left, quads, fixed, bounds);
            else
                radiusOverBlock<false>(Float16(tables.stepScale[j]), right, left, quads, fixed, bounds);
        }

        for (int k = 0; k < quads; ++k) {
            const Float16 A = fixed[k].A;
            const Bounds& t = bounds[k];
            const Float16 mean0 = n > 0 ? t.U / twoN : A;
            const Float16 mean1 = nShort > 0 ? t.Z / twoShort : A;
            const Float16 mean2 = n > 0 ? t.T / twoN : A;
            const Float16 out0 = scale * clamp((mean0 - A) * half + A, zero, top);
            const Float16 out1 = scale * clamp((mean1 - A) * half + A, zero, top);
            const Float16 out2 = scale * clamp((mean2 - A) * half + A, zero, top);
            OutputRecord* to = output + (first + 4 * k - P0);
            const int stored = m - 4 * k;
            storeOutputs(to[0], quarter<0>(out0), quarter<0>(out1), quarter<0>(out2));
            if (stored > 1)
                storeOutputs(to[1], quarter<1>(out0), quarter<1>(out1), quarter<1>(out2));
            if (stored > 2)
                storeOutputs(to[2], quarter<2>(out0), quarter<2>(out1), quarter<2>(out2));
            if (stored > 3)
                storeOutputs(to[3], quarter<3>(out0), quarter<3>(out1), quarter<3>(out2));
        }
    }
}
