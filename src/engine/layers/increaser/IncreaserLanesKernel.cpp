// The increaser's work on a line group beside the radius loop at eight and
// sixteen lanes (IncreaserKernel.h, IncreaserLines.h), compiled once per
// target from the kernel list (see src/engine/common/KernelTarget.h): at
// AVX-512 four positions of the four lines per vector, at AVX2 two; below
// AVX2 the increaser's own four-lane loops (ContrastIncreaser.cpp) run and
// never call these.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/layers/increaser/ContrastIncreaserInternal.h"
#include "engine/layers/increaser/IncreaserLanes.h"
#ifdef __AVX2__
#include "engine/layers/increaser/IncreaserKernel.h"
#include "engine/layers/increaser/IncreaserLines.h"
#endif

#include <cstdint>

namespace increaser_lanes {
namespace VUO_KERNEL_TARGET {
namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;
using OperatorTables = ContrastIncreaser::OperatorTables;

#if defined(__AVX512F__)
// Sixteen lanes: positions k .. k + 3 of the four lines side
// by side (lanes 4i .. 4i + 3 hold position k + i), in the envelope tables
// and in the radius loop (IncreaserKernel.h), where the masked steps are
// masked additions.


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


void compress(LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne)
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

void finish(LineRecord* line, OutputRecord* output, int count, int radius, Float4* scratch)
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

void envelopes(const LineRecord* level, int s, int last, int first, int end, Float4* mn,
                                        Float4* mx, Float4* middle)
{
    if (middle)
        fillEnvelopes<true>(level, s, last, first, end, mn, mx, middle);
    else
        fillEnvelopes<false>(level, s, last, first, end, mn, mx, middle);
}

void operatorLoop(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output,
                                       int count, int P0)
{
    increaseLines<Float16, 1>(tables.mn, tables.mx, tables.middle, tables.right, tables.left, tables.stepScale,
                              tables.radiusCount, tables.shortCount, tables.e, lines, output, count, P0);
}
#elif defined(__AVX2__)
// Eight lanes: positions k and k + 1 of the four lines side
// by side (low half k, high half k + 1), in the envelope tables and in the
// radius loop (IncreaserKernel.h).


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

// Slot `slot` of records r[i] and r[i + 1], of r[m - 1] past the first m.
inline Float8 slotOfTwo(const LineRecord* r, int slot, int i, int m)
{
    return Float8(r[i < m ? i : m - 1].get(slot), r[i + 1 < m ? i + 1 : m - 1].get(slot));
}
inline Float8 outputOfTwo(const OutputRecord* r, int slot, int i, int m)
{
    return Float8(r[i < m ? i : m - 1].get(slot), r[i + 1 < m ? i + 1 : m - 1].get(slot));
}
// The low (high) halves of a and b, in one vector.
inline Float8 lows(Float8 a, Float8 b) { return _mm256_permute2f128_ps(a.v, b.v, 0x20); }
inline Float8 highs(Float8 a, Float8 b) { return _mm256_permute2f128_ps(a.v, b.v, 0x31); }

// Output `slot` of positions i and i + 1 (those below m), from `to` on.
inline void storeTwo(OutputRecord* to, int slot, int i, int m, Float8 v)
{
    if (i < m)
        to[i].set(slot, low(v));
    if (i + 1 < m)
        to[i + 1].set(slot, high(v));
}

// The blurred outputs 1 and 2 side by side and the blurred sample: the
// second walk's three slots, with the arithmetic of one vector.
struct OutputsAndSample {
    Float8 outputs;
    Float4 sample;

    OutputsAndSample() = default;
    OutputsAndSample(Float8 o, Float4 s) : outputs(o), sample(s) {}
    explicit OutputsAndSample(float x) : outputs(x), sample(x) {}
    OutputsAndSample& operator+=(OutputsAndSample b)
    {
        outputs += b.outputs;
        sample += b.sample;
        return *this;
    }
    OutputsAndSample& operator-=(OutputsAndSample b)
    {
        outputs -= b.outputs;
        sample -= b.sample;
        return *this;
    }
};
inline OutputsAndSample operator*(OutputsAndSample a, OutputsAndSample b)
{
    return OutputsAndSample(a.outputs * b.outputs, a.sample * b.sample);
}


void envelopes(const LineRecord* level, int s, int last, int first, int end, Float4* mn,
                                      Float4* mx, Float4* middle)
{
    if (middle)
        fillEnvelopes<true>(level, s, last, first, end, mn, mx, middle);
    else
        fillEnvelopes<false>(level, s, last, first, end, mn, mx, middle);
}

void operatorLoop(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output,
                                     int count, int P0)
{
    increaseLines<Float8, 1>(tables.mn, tables.mx, tables.middle, tables.right, tables.left, tables.stepScale,
                             tables.radiusCount, tables.shortCount, tables.e, lines, output, count, P0);
}


void compress(LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne)
{
    // As at sixteen lanes (the AVX-512 compress above), two positions per
    // vector: the pre-filter on each four positions as their blurs come, and
    // the pyramid's first level from its results, one entry per vector.
    const Float8 half(0.5f);
    Float8 previous; // positions p - 2 and p - 1
    const auto entry = [&](int k, Float8 a, Float8 b, Float8 c) __attribute__((always_inline)) {
        const Float8 low = min(min(a, b), c), high = max(max(a, b), c);
        ((Float8(_mm256_blend_ps(low.v, high.v, 0xF0)) + b) * half).store(lines[k].vec[LineRecord::MinSlot]);
    };
    const auto filter = [&](int p, int m, const Float4* blurred) __attribute__((always_inline)) {
        const Float8 v01 = preFilter(slotOfTwo(lines + p, LineRecord::Value, 0, m), Float8(blurred[0], blurred[1]));
        const Float8 v23 = preFilter(slotOfTwo(lines + p, LineRecord::Value, 2, m), Float8(blurred[2], blurred[3]));
        for (int i = 0; i < m; ++i)
            lines[p + i].set(LineRecord::Unfiltered, lines[p + i].get(LineRecord::Value));
        lines[p].set(LineRecord::Value, low(v01));
        if (m > 1)
            lines[p + 1].set(LineRecord::Value, high(v01));
        if (m > 2)
            lines[p + 2].set(LineRecord::Value, low(v23));
        if (m > 3)
            lines[p + 3].set(LineRecord::Value, high(v23));
        if (levelOne && m >= 2) {
            // Entries p / 2 and p / 2 + 1 (unless m < 4); left neighbour of
            // position 0: itself.
            const Float8 first = _mm256_permute2f128_ps(v01.v, v01.v, 0x00);
            const Float8 second = _mm256_permute2f128_ps(v01.v, v01.v, 0x11);
            const Float8 before = p == 0 ? first : Float8(_mm256_permute2f128_ps(previous.v, previous.v, 0x11));
            entry(p / 2, before, first, second);
            if (m == 4)
                entry(p / 2 + 1, second, _mm256_permute2f128_ps(v23.v, v23.v, 0x00),
                      _mm256_permute2f128_ps(v23.v, v23.v, 0x11));
        }
        previous = v23;
    };
    blurPacked<Float4>(
        length, radius, scratch,
        [lines](int i) __attribute__((always_inline)) { return lines[i].get(LineRecord::Value); }, filter);
}

void finish(LineRecord* line, OutputRecord* output, int count, int radius, Float4* scratch)
{
    // The two walks of the sixteen-lane finish (above),
    // two positions per vector; the first blurs outputs 0 and 2 side by
    // side, the second outputs 1 and 2 side by side and the sample.
    void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch) + 63) & ~uintptr_t(63));
    const auto firstLoop = [&](int p, int m, const Float8* blurred) __attribute__((always_inline)) {
        for (int i = 0; i < 4; i += 2) {
            const Float8 bl0 = lows(blurred[i], blurred[i + 1]), bl2 = highs(blurred[i], blurred[i + 1]);
            const Float8 x = slotOfTwo(line + p, LineRecord::Value, i, m);
            const Float8 o = slotOfTwo(line + p, LineRecord::Unfiltered, i, m);
            Float8 new0, new1, new2;
            firstOutputs(x, o, outputOfTwo(output + p, 0, i, m), outputOfTwo(output + p, 1, i, m),
                         outputOfTwo(output + p, 2, i, m), bl0, bl2, new0, new1, new2);
            storeTwo(output + p, 0, i, m, new0);
            storeTwo(output + p, 1, i, m, new1);
            storeTwo(output + p, 2, i, m, new2);
        }
    };
    blurPacked<Float8>(
        count, radius, static_cast<Float8*>(aligned),
        [output](int i) __attribute__((always_inline)) { return Float8(output[i].get(0), output[i].get(2)); },
        firstLoop);

    const auto secondLoops = [&](int p, int m, const OutputsAndSample* blurred) __attribute__((always_inline)) {
        for (int i = 0; i < 4; i += 2) {
            const OutputsAndSample &a = blurred[i], &b = blurred[i + 1];
            const Float8 x = slotOfTwo(line + p, LineRecord::Value, i, m);
            const Float8 o = slotOfTwo(line + p, LineRecord::Unfiltered, i, m);
            Float8 new1, new2;
            secondOutputs(x, o, outputOfTwo(output + p, 1, i, m), outputOfTwo(output + p, 2, i, m),
                          Float8(a.sample, b.sample), lows(a.outputs, b.outputs), highs(a.outputs, b.outputs), new1,
                          new2);
            storeTwo(output + p, 1, i, m, new1);
            storeTwo(output + p, 2, i, m, new2);
        }
    };
    blurPacked<OutputsAndSample>(
        count, radius, static_cast<OutputsAndSample*>(aligned),
        [line, output](int i) __attribute__((always_inline)) {
            return OutputsAndSample(Float8::load(output[i].vec[1]), line[i].get(LineRecord::Value));
        },
        secondLoops);
}
#else
void envelopes(const LineRecord*, int, int, int, int, Float4*, Float4*, Float4*) {}
void operatorLoop(const OperatorTables&, const LineRecord*, OutputRecord*, int, int) {}
void compress(LineRecord*, int, int, Float4*, bool) {}
void finish(LineRecord*, OutputRecord*, int, int, Float4*) {}
#endif

#ifdef __AVX2__
void pyramidLevel(const LineRecord* from, LineRecord* to, int length)
{
    // An entry's minimum and maximum side by side, in the halves of one vector.
    const Float8 half(0.5f);
    const auto slots = [from](int i) __attribute__((always_inline)) {
        return Float8::load(from[i].vec[LineRecord::MinSlot]);
    };
    for (int k = 0; k < length; ++k) {
        const Float8 a = slots(k > 0 ? 2 * k - 1 : 0), b = slots(2 * k), c = slots(2 * k + 1);
        const Float8 low = min(min(a, b), c), high = max(max(a, b), c);
        ((Float8(_mm256_blend_ps(low.v, high.v, 0xF0)) + b) * half).store(to[k].vec[LineRecord::MinSlot]);
    }
}
#else
void pyramidLevel(const LineRecord*, LineRecord*, int) {}
#endif

} // namespace

#ifdef __AVX2__
constexpr bool kWide = true;
#else
constexpr bool kWide = false;
#endif
extern const Kernels kKernels = {kWide, envelopes, operatorLoop, compress, pyramidLevel, finish};

} // namespace VUO_KERNEL_TARGET
} // namespace increaser_lanes
