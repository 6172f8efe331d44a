// The increaser at eight lanes: positions k and k + 1 of the four lines side
// by side (low half k, high half k + 1), in the envelope tables and in the
// radius loop (IncreaserKernel.h).
#include "engine/layers/increaser/IncreaserKernel.h"
#include "engine/layers/increaser/IncreaserLines.h"

#include <cstdint>

namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;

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

void ContrastIncreaser::pyramidLevelAvx2(const LineRecord* from, LineRecord* to, int length)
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

void ContrastIncreaser::compressAvx2(LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne)
{
    // As at sixteen lanes (ContrastIncreaserAvx512.cpp), two positions per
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

void ContrastIncreaser::finishAvx2(LineRecord* line, OutputRecord* output, int count, int radius, Float4* scratch)
{
    // The two walks of the sixteen-lane finish (ContrastIncreaserAvx512.cpp),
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
