// The increaser at eight lanes: positions k and k + 1 of the four lines side
// by side (low half k, high half k + 1), in the envelope tables and in the
// radius loop (IncreaserKernel.h).
#include "engine/IncreaserKernel.h"

namespace {

using LineRecord = ContrastIncreaser::LineRecord;

// Entries i and i + 1 (Positions 2) or i alone (Positions 1) of the three
// arrays: the low half of a vector holds entry i.
template <int Positions>
inline void storeEntries(Float4* entries, Float8 x)
{
    if constexpr (Positions == 2)
        x.store(reinterpret_cast<float*>(entries));
    else
        low(x).store(reinterpret_cast<float*>(entries));
}
template <int Positions, bool withMiddle>
inline void put(Float4* mn, Float4* mx, Float4* middle, int i, Float8 low, Float8 high)
{
    storeEntries<Positions>(mn + i, low);
    storeEntries<Positions>(mx + i, high);
    if constexpr (withMiddle)
        storeEntries<Positions>(middle + i, detailEnvelope(low, high));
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
            put<2, withMiddle>(mn, mx, middle, p - first, v, v);
        }
        if (p < end) {
            const Float8 v = Float8(level[p].get(LineRecord::Value)) * to255;
            put<1, withMiddle>(mn, mx, middle, p - first, v, v);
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
            put<2, withMiddle>(mn, mx, middle, p - first, ((one - f) * mn0 + f * mn1) * to255,
                               ((one - f) * mx0 + f * mx1) * to255);
        if (p < segmentEnd) {
            put<1, withMiddle>(mn, mx, middle, p - first, ((one - f) * mn0 + f * mn1) * to255,
                               ((one - f) * mx0 + f * mx1) * to255);
            ++p;
        }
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
    increaseLines<Float8, 1>(tables.mn, tables.mx, tables.middle, tables.right, tables.left, tables.stepScale,
                             tables.radiusCount, tables.shortCount, tables.e, lines, output, count, P0);
}
