// The increaser at sixteen lanes: positions k .. k + 3 of the four lines side
// by side (lanes 4i .. 4i + 3 hold position k + i), in the envelope tables
// and in the radius loop (IncreaserKernel.h), where the masked steps are
// masked additions.
#include "engine/IncreaserKernel.h"

namespace {

using LineRecord = ContrastIncreaser::LineRecord;

// The lanes of the first n (1..4) positions of a vector.
inline __mmask16 firstPositions(int n) { return static_cast<__mmask16>((1u << (4 * n)) - 1); }

// Entries i .. i + 3 of the three arrays, or the first n of them under a mask.
template <bool withMiddle>
inline void put(Float4* mn, Float4* mx, Float4* middle, int i, Float16 low, Float16 high)
{
    low.store(reinterpret_cast<float*>(mn + i));
    high.store(reinterpret_cast<float*>(mx + i));
    if constexpr (withMiddle)
        detailEnvelope(low, high).store(reinterpret_cast<float*>(middle + i));
}
template <bool withMiddle>
inline void put(Float4* mn, Float4* mx, Float4* middle, int i, Float16 low, Float16 high, __mmask16 lanes)
{
    _mm512_mask_storeu_ps(reinterpret_cast<float*>(mn + i), lanes, low.v);
    _mm512_mask_storeu_ps(reinterpret_cast<float*>(mx + i), lanes, high.v);
    if constexpr (withMiddle)
        _mm512_mask_storeu_ps(reinterpret_cast<float*>(middle + i), lanes, detailEnvelope(low, high).v);
}

// Slot `slot` of a record in all four quarters, or slot of a in the low and
// of b in the high half.
template <int slot>
inline Float16 slotOf(Float16 a) { return _mm512_shuffle_f32x4(a.v, a.v, slot * 0x55); }
template <int slot>
inline Float16 slotsOf(Float16 a, Float16 b) { return _mm512_shuffle_f32x4(a.v, b.v, slot * 0x55); }
inline Float16 record(const LineRecord& r) { return Float16::load(r.vec[0]); }

// As the eight-lane table fill, four positions per vector. A level s >= 2
// has segments of 2^s positions, a multiple of four: from a position that
// is a multiple of four on, no vector straddles two segments; level 1's two
// segments per vector take their records from three entries. The ends (and
// the positions before the first multiple of four) take each lane's entries
// on their own.
template <bool withMiddle>
void fillEnvelopes(const LineRecord* level, int s, int last, int first, int end, Float4* mn, Float4* mx,
                   Float4* middle)
{
    const Float16 to255(kTo255), one(1.0f);
    if (s == 0) {
        int p = first;
        for (; p + 3 < end; p += 4) {
            const Float16 v = valuesAt<Float16>(level + p) * to255;
            put<withMiddle>(mn, mx, middle, p - first, v, v);
        }
        if (p < end) {
            const int n = end - p;
            const auto value = [&](int i) { return level[p + (i < n ? i : n - 1)].get(LineRecord::Value); };
            const Float16 v = Float16(value(0), value(1), value(2), value(3)) * to255;
            put<withMiddle>(mn, mx, middle, p - first, v, v, firstPositions(n));
        }
        return;
    }
    const float step = 1.0f / static_cast<float>(1 << s);
    const auto entry = [level, last](int k) -> const LineRecord& { return level[k < last ? k : last]; };
    // Positions p .. p + n - 1 (n <= 4), each lane from its own segment.
    const auto anyPositions = [&](int p, int n) {
        Float4 mn0[4], mn1[4], mx0[4], mx1[4], f[4];
        for (int i = 0; i < 4; ++i) {
            const int q = p + (i < n ? i : n - 1);
            const int k = q >> s;
            mn0[i] = entry(k).get(LineRecord::MinSlot);
            mn1[i] = entry(k + 1).get(LineRecord::MinSlot);
            mx0[i] = entry(k).get(LineRecord::MaxSlot);
            mx1[i] = entry(k + 1).get(LineRecord::MaxSlot);
            f[i] = Float4(static_cast<float>(q - (k << s)) * step);
        }
        const Float16 F(f[0], f[1], f[2], f[3]);
        const Float16 low = ((one - F) * Float16(mn0[0], mn0[1], mn0[2], mn0[3]) +
                             F * Float16(mn1[0], mn1[1], mn1[2], mn1[3])) * to255;
        const Float16 high = ((one - F) * Float16(mx0[0], mx0[1], mx0[2], mx0[3]) +
                              F * Float16(mx1[0], mx1[1], mx1[2], mx1[3])) * to255;
        put<withMiddle>(mn, mx, middle, p - first, low, high, firstPositions(n));
    };

    int p = first;
    if (p & 3) {
        const int n = 4 - (p & 3) < end - p ? 4 - (p & 3) : end - p;
        anyPositions(p, n);
        p += n;
    }
    if (s == 1) {
        const Float16 f(Float4(0.0f), Float4(0.5f), Float4(0.0f), Float4(0.5f));
        for (; p + 3 < end; p += 4) {
            const int k = p >> 1;
            const Float16 a = record(entry(k)), b = record(entry(k + 1)), c = record(entry(k + 2));
            put<withMiddle>(mn, mx, middle, p - first,
                            ((one - f) * slotsOf<LineRecord::MinSlot>(a, b) + f * slotsOf<LineRecord::MinSlot>(b, c)) *
                                to255,
                            ((one - f) * slotsOf<LineRecord::MaxSlot>(a, b) + f * slotsOf<LineRecord::MaxSlot>(b, c)) *
                                to255);
        }
    } else {
        const Float16 lanes(Float4(0.0f), Float4(1.0f), Float4(2.0f), Float4(3.0f));
        const Float16 fourSteps(4.0f * step);
        while (p + 3 < end) {
            const int k = p >> s;
            const int segmentEnd = end < (k + 1) << s ? end : (k + 1) << s;
            const Float16 a = record(entry(k)), b = record(entry(k + 1));
            const Float16 mn0 = slotOf<LineRecord::MinSlot>(a), mn1 = slotOf<LineRecord::MinSlot>(b);
            const Float16 mx0 = slotOf<LineRecord::MaxSlot>(a), mx1 = slotOf<LineRecord::MaxSlot>(b);
            Float16 f = (Float16(static_cast<float>(p - (k << s))) + lanes) * Float16(step);
            for (; p + 3 < segmentEnd; p += 4, f += fourSteps)
                put<withMiddle>(mn, mx, middle, p - first, ((one - f) * mn0 + f * mn1) * to255,
                                ((one - f) * mx0 + f * mx1) * to255);
        }
    }
    if (p < end)
        anyPositions(p, end - p);
}

} // namespace

void ContrastIncreaser::envelopesAvx512(const LineRecord* level, int s, int last, int first, int end, Float4* mn,
                                        Float4* mx, Float4* middle)
{
    if (middle)
        fillEnvelopes<true>(level, s, last, first, end, mn, mx, middle);
    else
        fillEnvelopes<false>(level, s, last, first, end, mn, mx, middle);
}

void ContrastIncreaser::operatorAvx512(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output,
                                       int count, int P0)
{
    increaseLines<Float16, 1>(tables.mn, tables.mx, tables.middle, tables.right, tables.left, tables.stepScale,
                              tables.radiusCount, tables.shortCount, tables.e, lines, output, count, P0);
}
