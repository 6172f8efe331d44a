// The increaser at sixteen lanes: positions k .. k + 3 of the four lines side
// by side (lanes 4i .. 4i + 3 hold position k + i), in the envelope tables
// and in the radius loop (IncreaserKernel.h), where the masked steps are
// masked additions.
#include "engine/layers/increaser/IncreaserKernel.h"
#include "engine/layers/increaser/IncreaserLines.h"

#include <cstdint>

namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;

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
// the positions before the first multiple of four) take their lanes of the
// vectors of such positions.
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
    const Float16 halfSteps(Float4(0.0f), Float4(0.5f), Float4(0.0f), Float4(0.5f));
    const Float16 lanes(Float4(0.0f), Float4(1.0f), Float4(2.0f), Float4(3.0f));
    // Positions p .. p + 3 (p a multiple of four) as the loops below compute
    // them: the ends take these vectors under a mask too, not each lane's
    // entries on their own.
    const auto fourAt = [&](int p, Float16& low, Float16& high) __attribute__((always_inline)) {
        if (s == 1) {
            const int k = p >> 1;
            const Float16 a = record(entry(k)), b = record(entry(k + 1)), c = record(entry(k + 2));
            low = ((one - halfSteps) * slotsOf<LineRecord::MinSlot>(a, b) +
                   halfSteps * slotsOf<LineRecord::MinSlot>(b, c)) * to255;
            high = ((one - halfSteps) * slotsOf<LineRecord::MaxSlot>(a, b) +
                    halfSteps * slotsOf<LineRecord::MaxSlot>(b, c)) * to255;
            return;
        }
        const int k = p >> s;
        const Float16 a = record(entry(k)), b = record(entry(k + 1));
        const Float16 f = (Float16(static_cast<float>(p - (k << s))) + lanes) * Float16(step);
        low = ((one - f) * slotOf<LineRecord::MinSlot>(a) + f * slotOf<LineRecord::MinSlot>(b)) * to255;
        high = ((one - f) * slotOf<LineRecord::MaxSlot>(a) + f * slotOf<LineRecord::MaxSlot>(b)) * to255;
    };

    int p = first;
    if (p & 3) {
        // The vector of the multiple of four before, its lanes from p on
        // moved down to the first.
        const int skipped = p & 3, n = 4 - skipped < end - p ? 4 - skipped : end - p;
        const __mmask16 kept = static_cast<__mmask16>(firstPositions(skipped + n) & ~firstPositions(skipped));
        Float16 low, high;
        fourAt(p - skipped, low, high);
        put<withMiddle>(mn, mx, middle, p - first, _mm512_maskz_compress_ps(kept, low.v),
                        _mm512_maskz_compress_ps(kept, high.v), firstPositions(n));
        p += n;
    }
    if (s == 1) {
        for (; p + 3 < end; p += 4) {
            const int k = p >> 1;
            const Float16 a = record(entry(k)), b = record(entry(k + 1)), c = record(entry(k + 2));
            put<withMiddle>(mn, mx, middle, p - first,
                            ((one - halfSteps) * slotsOf<LineRecord::MinSlot>(a, b) +
                             halfSteps * slotsOf<LineRecord::MinSlot>(b, c)) * to255,
                            ((one - halfSteps) * slotsOf<LineRecord::MaxSlot>(a, b) +
                             halfSteps * slotsOf<LineRecord::MaxSlot>(b, c)) * to255);
        }
    } else {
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
    if (p < end) {
        Float16 low, high;
        fourAt(p, low, high);
        put<withMiddle>(mn, mx, middle, p - first, low, high, firstPositions(end - p));
    }
}

// Slot `slot` of records r[0 .. 3], four positions per vector; of r[m - 1]
// past the first m.
inline Float16 slotOfFour(const LineRecord* r, int slot, int m)
{
    return Float16(r[0].get(slot), r[m > 1 ? 1 : 0].get(slot), r[m > 2 ? 2 : m - 1].get(slot),
                   r[m > 3 ? 3 : m - 1].get(slot));
}
inline Float16 outputOfFour(const OutputRecord* r, int slot, int m)
{
    return Float16(r[0].get(slot), r[m > 1 ? 1 : 0].get(slot), r[m > 2 ? 2 : m - 1].get(slot),
                   r[m > 3 ? 3 : m - 1].get(slot));
}

// Blocks a and b of each of four vectors, each in one vector: block a of
// v[i] goes to quarter i of `first`, block b to quarter i of `second`.
template <int a, int b>
inline void blocksOfFour(const Float16* v, Float16& first, Float16& second)
{
    const __m512 low = _mm512_shuffle_f32x4(v[0].v, v[1].v, _MM_SHUFFLE(b, a, b, a));
    const __m512 high = _mm512_shuffle_f32x4(v[2].v, v[3].v, _MM_SHUFFLE(b, a, b, a));
    first = _mm512_shuffle_f32x4(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm512_shuffle_f32x4(low, high, _MM_SHUFFLE(3, 1, 3, 1));
}

// Slot `slot` of the first m positions of a vector, from `to` on (line or
// output records).
template <int slot, typename Record>
inline void storeSlot(Record* to, int m, Float16 v)
{
    to[0].set(slot, quarter<0>(v));
    if (m > 1)
        to[1].set(slot, quarter<1>(v));
    if (m > 2)
        to[2].set(slot, quarter<2>(v));
    if (m > 3)
        to[3].set(slot, quarter<3>(v));
}

} // namespace

void ContrastIncreaser::compressAvx512(LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne)
{
    // The baseline's blur of the samples, with its loop over each four
    // positions as their blurs come; the blur reads only samples, which the
    // loop overwrites behind it. The pyramid's first level takes its entries
    // from the filtered samples still in registers: entry k of position 2k
    // and its neighbours, each position's minimum and maximum side by side.
    const Float16 half(0.5f);
    const __m512i neighbours = _mm512_setr_epi32(12, 13, 14, 15, 12, 13, 14, 15, 20, 21, 22, 23, 20, 21, 22, 23);
    Float16 previous;
    const auto filter = [&](int p, int m, const Float4* blurred) __attribute__((always_inline)) {
        const Float16 c = slotOfFour(lines + p, LineRecord::Value, m);
        const Float16 v = preFilter(c, Float16(blurred[0], blurred[1], blurred[2], blurred[3]));
        storeSlot<LineRecord::Unfiltered>(lines + p, m, c);
        storeSlot<LineRecord::Value>(lines + p, m, v);
        if (levelOne && m >= 2) {
            // Entries p / 2 and p / 2 + 1 (the second one unless m < 4),
            // left neighbour of position 0: itself.
            const __m512 before = p == 0 ? _mm512_shuffle_f32x4(v.v, v.v, 0) : previous.v;
            const Float16 a = _mm512_permutex2var_ps(before, neighbours, v.v);
            const Float16 centre = _mm512_shuffle_f32x4(v.v, v.v, _MM_SHUFFLE(2, 2, 0, 0));
            const Float16 after = _mm512_shuffle_f32x4(v.v, v.v, _MM_SHUFFLE(3, 3, 1, 1));
            const Float16 low = min(min(a, centre), after), high = max(max(a, centre), after);
            const Float16 entries = (Float16(_mm512_mask_blend_ps(0xF0F0, low.v, high.v)) + centre) * half;
            _mm256_storeu_ps(lines[p / 2].vec[LineRecord::MinSlot], _mm512_castps512_ps256(entries.v));
            if (m == 4)
                _mm256_storeu_ps(lines[p / 2 + 1].vec[LineRecord::MinSlot], _mm512_extractf32x8_ps(entries.v, 1));
        }
        previous = v;
    };
    blurPacked<Float4>(
        length, radius, scratch,
        [lines](int i) __attribute__((always_inline)) { return lines[i].get(LineRecord::Value); }, filter);
}

void ContrastIncreaser::finishAvx512(LineRecord* line, OutputRecord* output, int count, int radius, Float4* scratch)
{
    // The baseline's three blurs and loops in two walks, each blur's results
    // used as they come, four positions at a time. The first blurs outputs 0
    // and 2 (and 1, a free lane) and computes the new outputs. The second
    // blurs the sample with the new outputs 1 and 2, whose blurs the
    // baseline's second and third loop need, and the sample's blur, the same
    // in both (it blurs the sample twice); then the two loops, fused.
    Float16* ring = reinterpret_cast<Float16*>((reinterpret_cast<uintptr_t>(scratch) + 63) & ~uintptr_t(63));
    const auto firstLoop = [&](int p, int m, const Float16* staged) __attribute__((always_inline)) {
        Float16 bl0, bl2;
        blocksOfFour<0, 2>(staged, bl0, bl2);
        const Float16 x = slotOfFour(line + p, LineRecord::Value, m);
        const Float16 o = slotOfFour(line + p, LineRecord::Unfiltered, m);
        const Float16 out0 = outputOfFour(output + p, 0, m), out1 = outputOfFour(output + p, 1, m),
                      out2 = outputOfFour(output + p, 2, m);
        Float16 new0, new1, new2;
        firstOutputs(x, o, out0, out1, out2, bl0, bl2, new0, new1, new2);
        storeOutputs(output + p, m, new0, new1, new2);
    };
    blurPacked<Float16>(
        count, radius, ring,
        [output](int i) __attribute__((always_inline)) {
            return Float16(_mm512_maskz_loadu_ps(0x0FFF, output[i].vec[0]));
        },
        firstLoop);

    const auto secondLoops = [&](int p, int m, const Float16* staged) __attribute__((always_inline)) {
        Float16 blx, bl1, bl2, unused;
        blocksOfFour<0, 1>(staged, blx, bl1);
        blocksOfFour<2, 3>(staged, bl2, unused);
        const Float16 x = slotOfFour(line + p, LineRecord::Value, m);
        const Float16 o = slotOfFour(line + p, LineRecord::Unfiltered, m);
        const Float16 out1 = outputOfFour(output + p, 1, m), out2 = outputOfFour(output + p, 2, m);
        Float16 new1, new2;
        secondOutputs(x, o, out1, out2, blx, bl1, bl2, new1, new2);
        storeSlot<1>(output + p, m, new1);
        storeSlot<2>(output + p, m, new2);
    };
    blurPacked<Float16>(
        count, radius, ring,
        [line, output](int i) __attribute__((always_inline)) {
            const __m512 outputs = _mm512_maskz_loadu_ps(0x0FF0, output[i].vec[0]);
            return Float16(_mm512_mask_broadcast_f32x4(outputs, 0x000F, line[i].get(LineRecord::Value).v));
        },
        secondLoops);
}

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
