// The increaser's work on a line group, written once over the vector type
// and compiled once per target from the kernel list (see
// src/engine/common/KernelTarget.h): one position of the four lines per
// Float4, two per Float8, four per Float16. Around the radius loop
// (IncreaserKernel.h) run the tent blurs with the loops their results feed
// (IncreaserLines.h), the pyramid and the envelope tables. Each value sees
// the same IEEE operations in the same order at every width; what differs
// is how records are packed into a vector, in the overloads below the walks
// use.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/layers/increaser/ContrastIncreaserInternal.h"
#include "engine/layers/increaser/IncreaserKernel.h"
#include "engine/layers/increaser/IncreaserLanes.h"
#include "engine/layers/increaser/IncreaserLines.h"

#include <cstdint>

namespace increaser_lanes {
namespace VUO_KERNEL_TARGET {
namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;
using OperatorTables = ContrastIncreaser::OperatorTables;

// ---- Packing records into vectors, per width -------------------------------

// The P records from r on, side by side.
inline Float4 fromRecords(const Float4* r, Float4*) { return r[0]; }
// Slot `slot` of records r[0 .. P - 1], of r[m - 1] past the first m.
template <typename V, typename Record>
inline V slotsAt(const Record* r, int slot, int m)
{
    const auto at = [r, slot, m](int i) { return r[i < m ? i : m - 1].get(slot); };
    if constexpr (kPositions<V> == 1)
        return r[0].get(slot);
    else if constexpr (kPositions<V> == 2)
        return V(r[0].get(slot), at(1));
    else
        return V(r[0].get(slot), at(1), at(2), at(3));
}
// Slot `slot` of the first m positions of a vector, from `to` on.
template <typename Record>
inline void storeSlot(Record* to, int slot, int, Float4 v)
{
    to[0].set(slot, v);
}
// The first n positions' records of a vector, from `to` on.
inline void storeFirst(Float4* to, int, Float4 x) { x.store(reinterpret_cast<float*>(to)); }
// The vector without its first `skipped` positions.
inline Float4 dropFirst(Float4 x, int) { return x; }
// Each position's index in the vector, in its record's lanes.
inline Float4 positionLanes(Float4) { return Float4(0.0f); }
// A level-1 vector of four positions, which straddles two entries (sixteen
// lanes only; below, a segment holds whole vectors).
template <typename V>
inline void levelOneAt(const LineRecord*, int, int, V&, V&)
{
}

#ifdef __AVX2__
inline Float8 fromRecords(const Float4* r, Float8*) { return Float8(r[0], r[1]); }
template <typename Record>
inline void storeSlot(Record* to, int slot, int m, Float8 v)
{
    to[0].set(slot, low(v));
    if (m > 1)
        to[1].set(slot, high(v));
}
inline void storeFirst(Float4* to, int n, Float8 x)
{
    if (n >= 2)
        x.store(reinterpret_cast<float*>(to));
    else
        low(x).store(reinterpret_cast<float*>(to));
}
inline Float8 dropFirst(Float8 x, int) { return Float8(high(x)); }
inline Float8 positionLanes(Float8) { return Float8(Float4(0.0f), Float4(1.0f)); }
#endif

#ifdef __AVX512F__
// The lanes of the first n (1..4) positions of a vector.
inline __mmask16 firstPositions(int n) { return static_cast<__mmask16>((1u << (4 * n)) - 1); }

inline Float16 fromRecords(const Float4* r, Float16*) { return Float16(r[0], r[1], r[2], r[3]); }
template <typename Record>
inline void storeSlot(Record* to, int slot, int m, Float16 v)
{
    to[0].set(slot, quarter<0>(v));
    if (m > 1)
        to[1].set(slot, quarter<1>(v));
    if (m > 2)
        to[2].set(slot, quarter<2>(v));
    if (m > 3)
        to[3].set(slot, quarter<3>(v));
}
inline void storeFirst(Float4* to, int n, Float16 x)
{
    if (n >= 4)
        x.store(reinterpret_cast<float*>(to));
    else
        _mm512_mask_storeu_ps(reinterpret_cast<float*>(to), firstPositions(n), x.v);
}
inline Float16 dropFirst(Float16 x, int skipped)
{
    return _mm512_maskz_compress_ps(static_cast<__mmask16>(~firstPositions(skipped)), x.v);
}
inline Float16 positionLanes(Float16) { return Float16(Float4(0.0f), Float4(1.0f), Float4(2.0f), Float4(3.0f)); }

// Slot `slot` of a in the low and of b in the high half.
template <int slot>
inline Float16 slotsOf(Float16 a, Float16 b) { return _mm512_shuffle_f32x4(a.v, b.v, slot * 0x55); }
inline Float16 record(const LineRecord& r) { return Float16::load(r.vec[0]); }

// Level 1 has segments of two positions: positions p .. p + 3 (p a multiple
// of four) take their records from three entries.
inline void levelOneAt(const LineRecord* level, int last, int p, Float16& low, Float16& high)
{
    const auto entry = [level, last](int k) -> const LineRecord& { return level[k < last ? k : last]; };
    const Float16 to255(kTo255), one(1.0f);
    const Float16 halfSteps(Float4(0.0f), Float4(0.5f), Float4(0.0f), Float4(0.5f));
    const int k = p >> 1;
    const Float16 a = record(entry(k)), b = record(entry(k + 1)), c = record(entry(k + 2));
    low = ((one - halfSteps) * slotsOf<LineRecord::MinSlot>(a, b) + halfSteps * slotsOf<LineRecord::MinSlot>(b, c)) *
          to255;
    high = ((one - halfSteps) * slotsOf<LineRecord::MaxSlot>(a, b) + halfSteps * slotsOf<LineRecord::MaxSlot>(b, c)) *
           to255;
}
#endif

template <typename V>
inline V recordsFrom(const Float4* r)
{
    return fromRecords(r, static_cast<V*>(nullptr));
}

// A pyramid entry's minimum and maximum slots side by side: one vector from
// AVX2 on, two below.
#ifdef __AVX2__
using SlotPair = Float8;
inline SlotPair bothSlots(const LineRecord& r) { return Float8::load(r.vec[LineRecord::MinSlot]); }
inline SlotPair sampleTwice(const LineRecord& r) { return Float8(r.get(LineRecord::Value)); }
inline void putEntry(LineRecord& to, SlotPair a, SlotPair b, SlotPair c)
{
    const Float8 low = min(min(a, b), c), high = max(max(a, b), c);
    ((Float8(_mm256_blend_ps(low.v, high.v, 0xF0)) + b) * Float8(0.5f)).store(to.vec[LineRecord::MinSlot]);
}
#else
struct SlotPair {
    Float4 low, high;
};
inline SlotPair bothSlots(const LineRecord& r) { return {r.get(LineRecord::MinSlot), r.get(LineRecord::MaxSlot)}; }
inline SlotPair sampleTwice(const LineRecord& r) { return {r.get(LineRecord::Value), r.get(LineRecord::Value)}; }
inline void putEntry(LineRecord& to, SlotPair a, SlotPair b, SlotPair c)
{
    const Float4 half(0.5f);
    to.set(LineRecord::MinSlot, (min(min(a.low, b.low), c.low) + b.low) * half);
    to.set(LineRecord::MaxSlot, (max(max(a.high, b.high), c.high) + b.high) * half);
}
#endif

// ---- The envelope tables ---------------------------------------------------

// As the tables of the radius loop want them: level 0 is the line's
// samples, a higher level is interpolated between its entries at the
// fraction f = (p - k 2^s) / 2^s, a multiple of 2^-s below 1 and thus exact
// however it is reached. From a position that is a multiple of P on, no
// vector straddles two segments of a level s with 2^s >= P; the positions
// before the first such one take their lanes of the vector there.
template <typename V, bool withMiddle>
void fillEnvelopes(const LineRecord* level, int s, int last, int first, int end, Float4* mn, Float4* mx,
                   Float4* middle)
{
    constexpr int P = kPositions<V>;
    const V to255(kTo255), one(1.0f);
    const auto put = [&](int p, int n, V low, V high) __attribute__((always_inline)) {
        storeFirst(mn + (p - first), n, low);
        storeFirst(mx + (p - first), n, high);
        if constexpr (withMiddle)
            storeFirst(middle + (p - first), n, detailEnvelope(low, high));
    };
    if (s == 0) {
        int p = first;
        for (; p + P - 1 < end; p += P) {
            const V v = valuesAt<V>(level + p) * to255;
            put(p, P, v, v);
        }
        if (p < end) {
            const V v = slotsAt<V>(level + p, LineRecord::Value, end - p) * to255;
            put(p, end - p, v, v);
        }
        return;
    }
    const float step = 1.0f / static_cast<float>(1 << s);
    const auto entry = [level, last](int k) -> const LineRecord& { return level[k < last ? k : last]; };
    const V lanes = positionLanes(V());
    const bool straddling = P > (1 << s);
    // Positions p .. p + P - 1, p a multiple of P.
    const auto vectorAt = [&](int p, V& low, V& high) __attribute__((always_inline)) {
        if (straddling) {
            levelOneAt(level, last, p, low, high);
            return;
        }
        const int k = p >> s;
        const LineRecord &a = entry(k), &b = entry(k + 1);
        const V f = (V(static_cast<float>(p - (k << s))) + lanes) * V(step);
        low = ((one - f) * V(a.get(LineRecord::MinSlot)) + f * V(b.get(LineRecord::MinSlot))) * to255;
        high = ((one - f) * V(a.get(LineRecord::MaxSlot)) + f * V(b.get(LineRecord::MaxSlot))) * to255;
    };

    int p = first;
    if (const int skipped = p & (P - 1)) {
        const int n = P - skipped < end - p ? P - skipped : end - p;
        V low, high;
        vectorAt(p - skipped, low, high);
        put(p, n, dropFirst(low, skipped), dropFirst(high, skipped));
        p += n;
    }
    if (straddling) {
        for (; p + P - 1 < end; p += P) {
            V low, high;
            vectorAt(p, low, high);
            put(p, P, low, high);
        }
    } else {
        const V stepsPerVector(static_cast<float>(P) * step);
        while (p + P - 1 < end) {
            const int k = p >> s;
            const int segmentEnd = end < (k + 1) << s ? end : (k + 1) << s;
            const LineRecord &a = entry(k), &b = entry(k + 1);
            const V mn0(a.get(LineRecord::MinSlot)), mn1(b.get(LineRecord::MinSlot));
            const V mx0(a.get(LineRecord::MaxSlot)), mx1(b.get(LineRecord::MaxSlot));
            V f = (V(static_cast<float>(p - (k << s))) + lanes) * V(step);
            for (; p + P - 1 < segmentEnd; p += P, f += stepsPerVector)
                put(p, P, ((one - f) * mn0 + f * mn1) * to255, ((one - f) * mx0 + f * mx1) * to255);
        }
    }
    if (p < end) {
        V low, high;
        vectorAt(p, low, high);
        put(p, end - p, low, high);
    }
}

// ---- Before the operator: pre-filter and pyramid ---------------------------

// The pyramid's first-level entries whose positions the pre-filter has
// filtered by now, from positions p .. p + m - 1 (p a multiple of four) on:
// entry k of positions 2k - 1 (2k at 0), 2k and 2k + 1.
template <typename V>
inline void levelOneEntries(LineRecord* lines, int p, int m, V, V)
{
    for (int k = p / 2; 2 * k + 1 < p + m; ++k)
        putEntry(lines[k], sampleTwice(lines[k > 0 ? 2 * k - 1 : 0]), sampleTwice(lines[2 * k]),
                 sampleTwice(lines[2 * k + 1]));
}
#ifdef __AVX512F__
// Sixteen lanes: the two entries of the four positions in v (the four
// before in `previous`) from registers, each position's minimum and maximum
// side by side.
inline void levelOneEntries(LineRecord* lines, int p, int m, Float16 v, Float16 previous)
{
    if (m < 2)
        return;
    const __m512i neighbours = _mm512_setr_epi32(12, 13, 14, 15, 12, 13, 14, 15, 20, 21, 22, 23, 20, 21, 22, 23);
    // Left neighbour of position 0: itself.
    const __m512 before = p == 0 ? _mm512_shuffle_f32x4(v.v, v.v, 0) : previous.v;
    const Float16 a = _mm512_permutex2var_ps(before, neighbours, v.v);
    const Float16 centre = _mm512_shuffle_f32x4(v.v, v.v, _MM_SHUFFLE(2, 2, 0, 0));
    const Float16 after = _mm512_shuffle_f32x4(v.v, v.v, _MM_SHUFFLE(3, 3, 1, 1));
    const Float16 low = min(min(a, centre), after), high = max(max(a, centre), after);
    const Float16 entries = (Float16(_mm512_mask_blend_ps(0xF0F0, low.v, high.v)) + centre) * Float16(0.5f);
    _mm256_storeu_ps(lines[p / 2].vec[LineRecord::MinSlot], _mm512_castps512_ps256(entries.v));
    if (m == 4)
        _mm256_storeu_ps(lines[p / 2 + 1].vec[LineRecord::MinSlot], _mm512_extractf32x8_ps(entries.v, 1));
}
#endif

// The blur of the samples, with the pre-filter on each four positions as
// their blurs come (the blur reads only samples, which the filter
// overwrites behind it), and the pyramid's first level from the filtered
// samples: entry k of position 2k and its neighbours, once both are there.
template <typename V>
void compressLines(LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne)
{
    constexpr int P = kPositions<V>;
    V filtered, previous; // the filter's last vector, and the one before
    const auto filter = [&](int p, int m, const Float4* blurred) __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (int i = 0; i < m; i += P) {
            const V c = slotsAt<V>(lines + p + i, LineRecord::Value, m - i);
            filtered = preFilter(c, recordsFrom<V>(blurred + i));
            storeSlot(lines + p + i, LineRecord::Unfiltered, m - i, c);
            storeSlot(lines + p + i, LineRecord::Value, m - i, filtered);
        }
        if (levelOne)
            levelOneEntries(lines, p, m, filtered, previous);
        previous = filtered;
    };
    blurPacked<Float4>(
        length, radius, scratch,
        [lines](int i) __attribute__((always_inline)) { return lines[i].get(LineRecord::Value); }, filter);
}

// Each level halves the previous one: an entry is the mean of the middle
// entry and the minimum (maximum) of three.
void pyramidLevel(const LineRecord* from, LineRecord* to, int length)
{
    for (int k = 0; k < length; ++k)
        putEntry(to[k], bothSlots(from[k > 0 ? 2 * k - 1 : 0]), bothSlots(from[2 * k]), bothSlots(from[2 * k + 1]));
}

// ---- After the operator: three blurs and their loops in two walks ----------

// What the two walks blur per position, and the blurs of the vector's
// positions taken back out of four staged results. The first walk blurs
// outputs 0 and 2; the second the sample with outputs 1 and 2 (the sample's
// blur serves both of the loops that follow it).
template <typename V>
struct FinishBlurs;

// N Float4 slots blurred together, with the arithmetic of one vector.
template <int N>
struct Slots {
    Float4 v[N];

    Slots() = default;
    explicit Slots(float x)
    {
        for (Float4& s : v)
            s = Float4(x);
    }
    Slots& operator+=(const Slots& b)
    {
        for (int i = 0; i < N; ++i)
            v[i] += b.v[i];
        return *this;
    }
    Slots& operator-=(const Slots& b)
    {
        for (int i = 0; i < N; ++i)
            v[i] -= b.v[i];
        return *this;
    }
    friend Slots operator*(const Slots& a, const Slots& b)
    {
        Slots r;
        for (int i = 0; i < N; ++i)
            r.v[i] = a.v[i] * b.v[i];
        return r;
    }
};

template <>
struct FinishBlurs<Float4> {
    using First = Slots<2>;
    using Second = Slots<3>;
    static First first(const OutputRecord& r)
    {
        First b;
        b.v[0] = r.get(0);
        b.v[1] = r.get(2);
        return b;
    }
    static Second second(const LineRecord& line, const OutputRecord& r)
    {
        Second b;
        b.v[0] = line.get(LineRecord::Value);
        b.v[1] = r.get(1);
        b.v[2] = r.get(2);
        return b;
    }
    static void firstBlurs(const First* staged, Float4& bl0, Float4& bl2)
    {
        bl0 = staged->v[0];
        bl2 = staged->v[1];
    }
    static void secondBlurs(const Second* staged, Float4& blx, Float4& bl1, Float4& bl2)
    {
        blx = staged->v[0];
        bl1 = staged->v[1];
        bl2 = staged->v[2];
    }
};

#ifdef __AVX2__
// The blurred outputs 1 and 2 side by side and the blurred sample.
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
// The low (high) halves of a and b, in one vector.
inline Float8 lows(Float8 a, Float8 b) { return _mm256_permute2f128_ps(a.v, b.v, 0x20); }
inline Float8 highs(Float8 a, Float8 b) { return _mm256_permute2f128_ps(a.v, b.v, 0x31); }

template <>
struct FinishBlurs<Float8> {
    using First = Float8; // outputs 0 and 2
    using Second = OutputsAndSample;
    static First first(const OutputRecord& r) { return Float8(r.get(0), r.get(2)); }
    static Second second(const LineRecord& line, const OutputRecord& r)
    {
        return OutputsAndSample(Float8::load(r.vec[1]), line.get(LineRecord::Value));
    }
    static void firstBlurs(const First* staged, Float8& bl0, Float8& bl2)
    {
        bl0 = lows(staged[0], staged[1]);
        bl2 = highs(staged[0], staged[1]);
    }
    static void secondBlurs(const Second* staged, Float8& blx, Float8& bl1, Float8& bl2)
    {
        blx = Float8(staged[0].sample, staged[1].sample);
        bl1 = lows(staged[0].outputs, staged[1].outputs);
        bl2 = highs(staged[0].outputs, staged[1].outputs);
    }
};
#endif

#ifdef __AVX512F__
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

template <>
struct FinishBlurs<Float16> {
    // The whole output record (quarter 3 idle); then the sample in quarter 0
    // beside outputs 1 and 2.
    using First = Float16;
    using Second = Float16;
    static First first(const OutputRecord& r) { return Float16(_mm512_maskz_loadu_ps(0x0FFF, r.vec[0])); }
    static Second second(const LineRecord& line, const OutputRecord& r)
    {
        const __m512 outputs = _mm512_maskz_loadu_ps(0x0FF0, r.vec[0]);
        return Float16(_mm512_mask_broadcast_f32x4(outputs, 0x000F, line.get(LineRecord::Value).v));
    }
    static void firstBlurs(const First* staged, Float16& bl0, Float16& bl2) { blocksOfFour<0, 2>(staged, bl0, bl2); }
    static void secondBlurs(const Second* staged, Float16& blx, Float16& bl1, Float16& bl2)
    {
        Float16 unused;
        blocksOfFour<0, 1>(staged, blx, bl1);
        blocksOfFour<2, 3>(staged, bl2, unused);
    }
};
#endif

template <typename V>
void finishLines(LineRecord* line, OutputRecord* output, int count, int radius, Float4* scratch)
{
    using Blurs = FinishBlurs<V>;
    using First = typename Blurs::First;
    using Second = typename Blurs::Second;
    constexpr int P = kPositions<V>;
    void* ring = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch) + 63) & ~uintptr_t(63));

    const auto firstLoop = [&](int p, int m, const First* staged) __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (int i = 0; i < m; i += P) {
            V bl0, bl2;
            Blurs::firstBlurs(staged + i, bl0, bl2);
            const int left = m - i;
            const V x = slotsAt<V>(line + p + i, LineRecord::Value, left);
            const V o = slotsAt<V>(line + p + i, LineRecord::Unfiltered, left);
            V new0, new1, new2;
            firstOutputs(x, o, slotsAt<V>(output + p + i, 0, left), slotsAt<V>(output + p + i, 1, left),
                         slotsAt<V>(output + p + i, 2, left), bl0, bl2, new0, new1, new2);
            storeOutputs(output + p + i, left, new0, new1, new2);
        }
    };
    blurPacked<First>(
        count, radius, static_cast<First*>(ring),
        [output](int i) __attribute__((always_inline)) { return Blurs::first(output[i]); }, firstLoop);

    const auto secondLoops = [&](int p, int m, const Second* staged) __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (int i = 0; i < m; i += P) {
            V blx, bl1, bl2;
            Blurs::secondBlurs(staged + i, blx, bl1, bl2);
            const int left = m - i;
            const V x = slotsAt<V>(line + p + i, LineRecord::Value, left);
            const V o = slotsAt<V>(line + p + i, LineRecord::Unfiltered, left);
            V new1, new2;
            secondOutputs(x, o, slotsAt<V>(output + p + i, 1, left), slotsAt<V>(output + p + i, 2, left), blx, bl1,
                          bl2, new1, new2);
            storeSlot(output + p + i, 1, left, new1);
            storeSlot(output + p + i, 2, left, new2);
        }
    };
    blurPacked<Second>(
        count, radius, static_cast<Second*>(ring),
        [line, output](int i) __attribute__((always_inline)) { return Blurs::second(line[i], output[i]); },
        secondLoops);
}

// ---- The table ------------------------------------------------------------

void envelopes(const LineRecord* level, int s, int last, int first, int end, Float4* mn, Float4* mx, Float4* middle)
{
    if (middle)
        fillEnvelopes<KernelVector, true>(level, s, last, first, end, mn, mx, middle);
    else
        fillEnvelopes<KernelVector, false>(level, s, last, first, end, mn, mx, middle);
}

void operatorLoop(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output, int count, int P0)
{
    increaseLines<KernelVector>(tables.mn, tables.mx, tables.middle, tables.right, tables.left, tables.stepScale,
                                   tables.radiusCount, tables.shortCount, tables.e, lines, output, count, P0);
}

void compress(LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne)
{
    compressLines<KernelVector>(lines, length, radius, scratch, levelOne);
}

void finish(LineRecord* line, OutputRecord* output, int count, int radius, Float4* scratch)
{
    finishLines<KernelVector>(line, output, count, radius, scratch);
}

} // namespace

extern const Kernels kKernels = {envelopes, operatorLoop, compress, pyramidLevel, finish};

} // namespace VUO_KERNEL_TARGET
} // namespace increaser_lanes
