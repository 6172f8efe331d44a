// The cleaner's limiting sweeps over rows or columns of scratch layer 1,
// groups of four rows (or columns) side by side, one per lane, with their
// fused extras. The baseline (ContrastCleaner.cpp) and the AVX-512 kernel file
// each compile them with their own limiting rule of the same bits.
//
// Everything here lives in an anonymous namespace (see CleanerWindow.h).
#pragma once

#include "engine/layers/cleaner/ContrastCleanerInternal.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace {

// Deviation of a layer from the luminance is amplified this much while cleaning.
constexpr float kAmplification = 16.0f;

// Lane k of a vector, taken in registers: read back from a vector just
// stored, single lanes wait for the store to finish on this processor.
template <int k>
inline float lane(Float4 v)
{
    return firstLane(broadcastLane<k>(v));
}

// F: a layer from its sum over five pairs, undoing the mean and the
// amplification. Clamped to the word's range, NaN to 0.
inline uint16_t finalLayer(float sum, float Y)
{
    const float v = (sum * 0.2f - Y) * 0.0625f + Y;
    if (!(v > 0.0f))
        return 0;
    if (!(v < 65535.0f))
        return 65535;
    return uint16_t(v);
}

// The same, four records at a time: select(v > 0, select(v < top, v, top), 0)
// takes the scalar branches lane by lane.
inline Int4 finalLayers(Float4 sum, Float4 Y)
{
    const Float4 v = (sum * Float4(0.2f) - Y) * Float4(0.0625f) + Y;
    const Float4 zero(0.0f), top(65535.0f);
    return truncToInt(select(v > zero, select(v < top, v, top), zero));
}

// A vector of G groups of four lanes: group g in lanes 4g .. 4g + 3.
inline Float4 joinGroups(const Float4 (&groups)[1]) { return groups[0]; }
template <int g>
inline Float4 group(Float4 v) { return v; }
#ifdef __AVX2__
inline Float8 joinGroups(const Float4 (&groups)[2]) { return Float8(groups[0], groups[1]); }
template <int g>
inline Float4 group(Float8 v) { return g == 0 ? low(v) : high(v); }
#endif
#ifdef __AVX512F__
inline Float16 joinGroups(const Float4 (&groups)[4]) { return Float16(groups[0], groups[1], groups[2], groups[3]); }
template <int g>
inline Float4 group(Float16 v) { return quarter<g>(v); }
#endif

// Calls f(std::integral_constant<int, g>) for g = 0 .. G-1.
template <int G, typename F, int... g>
__attribute__((always_inline)) inline void forGroups(F&& f, std::integer_sequence<int, g...>)
{
    (f(std::integral_constant<int, g>()), ...);
}
template <int G, typename F>
__attribute__((always_inline)) inline void forGroups(F&& f)
{
    forGroups<G>(f, std::make_integer_sequence<int, G>());
}

// The sweeps of the rows (AlongRows) or columns t .. t + 4G - 1 (t a
// multiple of 4G: their records lie in one tile), G groups of four side by
// side in a vector V, step by step: the forward sweep keeps its values in
// `kept`, the backward one finishes the positions.
template <bool AlongRows, int G, typename V>
struct SweepLines {
    using PackOutput = ContrastCleaner::PackOutput;
    static constexpr bool alongRows = AlongRows;
    static constexpr int stride = alongRows ? kTileSize : 1;
    static constexpr int groupStride = 4 * stride; // records from a group's first to the next group's
    // The forward sweep keeps its results and the luminances in a work
    // record (free while no line runs), so the backward one reads them
    // from there instead of gathering and converting them again. Two
    // vectors a position, packed: with the records and the sums they
    // stay in the second-level cache for the backward sweep.
    struct Kept {
        V X, D;
    };

    Buffer2D<PointHDR>& pixels;
    Buffer2D<PackOutput>& packed;
    const ContrastCleaner::PixelSweep& sweep;
    int t;
    Kept* kept;
    // The lanes of each group inside the picture (none: the group lies in
    // the spare part of the edge tiles).
    int inside[G];

    SweepLines(Buffer2D<PointHDR>& pixels_, Buffer2D<PackOutput>& packed_, const ContrastCleaner::PixelSweep& sweep_,
               int t_, void* keptArea)
        : pixels(pixels_), packed(packed_), sweep(sweep_), t(t_), kept(static_cast<Kept*>(keptArea))
    {
        for (int g = 0; g < G; ++g)
            inside[g] = std::max(0, std::min(4, sweep.across - t - 4 * g));
    }

    static float scratch(const PointHDR& p, int layer) { return ContrastCleaner::scratch(p, layer); }
    static void setScratch(PointHDR& p, int layer, float value) { ContrastCleaner::setScratch(p, layer, value); }

    __attribute__((always_inline)) PointHDR* records(int position) const
    {
        return alongRows ? &elementAt(pixels, position, t) : &elementAt(pixels, t, position);
    }
    __attribute__((always_inline)) PackOutput* sumsAt(int position) const
    {
        return alongRows ? &elementAt(packed, position, t) : &elementAt(packed, t, position);
    }
    // The address of position i from the one of the position before it
    // (after it: a walk backwards); the tile is looked up only where the
    // walk enters one.
    static constexpr int step = alongRows ? 1 : kTileSize; // records from a position to the next
    template <typename T>
    __attribute__((always_inline)) T* after(int i, T* from) const
    {
        if ((i & (kTileSize - 1)) != 0)
            return from + step;
        if constexpr (std::is_same_v<T, PackOutput>)
            return sumsAt(i);
        else
            return records(i);
    }
    template <typename T>
    __attribute__((always_inline)) T* before(int i, T* from) const
    {
        if ((i & (kTileSize - 1)) != kTileSize - 1)
            return from - step;
        if constexpr (std::is_same_v<T, PackOutput>)
            return sumsAt(i);
        else
            return records(i);
    }
    // Where a sweep is: its position's records and sums, and those it asks
    // for ahead.
    struct Cursor {
        PointHDR* records = nullptr;
        PointHDR* ahead = nullptr;
        PackOutput* sums = nullptr;
        PackOutput* sumsAhead = nullptr;
    };
    __attribute__((always_inline)) static V luminance(const PointHDR* p)
    {
        Float4 groups[G];
        for (int g = 0; g < G; ++g)
            groups[g] = gatherWords<stride * 16>(&p[g * groupStride].y);
        return joinGroups(groups);
    }
    __attribute__((always_inline)) static V layer(const PointHDR* p)
    {
        Float4 groups[G];
        for (int g = 0; g < G; ++g) {
            const PointHDR* q = p + g * groupStride;
            groups[g] = Float4(scratch(q[0], 1), scratch(q[stride], 1), scratch(q[2 * stride], 1),
                               scratch(q[3 * stride], 1));
        }
        return joinGroups(groups);
    }
    // The luminance and the layer of a position. At sixteen lanes in
    // vectors: the four records of a row set by the 16 bytes that hold
    // both, the eight side by side of a column set in four whole loads.
    __attribute__((always_inline)) static void inputs(const PointHDR* p, V& Y, V& value)
    {
#ifdef __AVX512F__
        if constexpr (alongRows && G == 1) {
            // Bytes 12-27: doubleword 0 holds the luminance, 3 the layer.
            auto bytes = [p](int j) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                    reinterpret_cast<const char*>(p + j * stride) + 12));
            };
            const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes(0)), bytes(1), 1);
            const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes(2)), bytes(3), 1);
            const __m512i both = _mm512_permutex2var_epi32(
                _mm512_castsi256_si512(low), _mm512_setr_epi32(0, 4, 16, 20, 3, 7, 19, 23, 0, 0, 0, 0, 0, 0, 0, 0),
                _mm512_castsi256_si512(high));
            Y = _mm_cvtepi32_ps(_mm_srli_epi32(_mm512_castsi512_si128(both), 16));
            value = _mm_castsi128_ps(_mm512_extracti32x4_epi32(both, 1));
            return;
        } else if constexpr (!alongRows && G == 2) {
            // Doublewords 3 (words 6 and 7) and 6 of each record.
            const __m512i* q = reinterpret_cast<const __m512i*>(p);
            const __m512i pick = _mm512_setr_epi32(3, 11, 19, 27, 6, 14, 22, 30, 0, 0, 0, 0, 0, 0, 0, 0);
            const __m512i first = _mm512_permutex2var_epi32(_mm512_loadu_si512(q), pick, _mm512_loadu_si512(q + 1));
            const __m512i second =
                _mm512_permutex2var_epi32(_mm512_loadu_si512(q + 2), pick, _mm512_loadu_si512(q + 3));
            const __m512i both = _mm512_permutex2var_epi32(
                first, _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23), second);
            Y = _mm256_cvtepi32_ps(_mm256_srli_epi32(_mm512_castsi512_si256(both), 16));
            value = _mm256_castsi256_ps(_mm512_extracti64x4_epi64(both, 1));
            return;
        }
#endif
        Y = luminance(p);
        value = layer(p);
    }
    __attribute__((always_inline)) static void store(PointHDR* p, V v)
    {
#ifdef __AVX512F__
        if constexpr (!alongRows && G == 2) {
            // Eight records side by side: doubleword 6 of each, two
            // records a masked store.
            const __m512 w = _mm512_castps256_ps512(v.v);
            float* f = reinterpret_cast<float*>(p);
            for (int j = 0; j < 4; ++j)
                _mm512_mask_storeu_ps(
                    f + 16 * j, 0x4040,
                    _mm512_permutexvar_ps(_mm512_add_epi32(_mm512_set1_epi32(2 * j),
                                                           _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1)),
                                          w));
            return;
        }
#endif
        forGroups<G>([&](auto g) __attribute__((always_inline)) {
            const Float4 w = group<decltype(g)::value>(v);
            PointHDR* q = p + decltype(g)::value * groupStride;
            setScratch(q[0], 1, lane<0>(w));
            setScratch(q[stride], 1, lane<1>(w));
            setScratch(q[2 * stride], 1, lane<2>(w));
            setScratch(q[3 * stride], 1, lane<3>(w));
        });
    }
    // The last sweep adds the finished scratch layers of the lanes inside
    // the picture to the sums while the records are in the cache.
    // The first pair starts the sums: 0 + v, the same bits as an
    // addition to zeroed sums.
    __attribute__((always_inline)) void add(PackOutput* sums, const PointHDR* p, V v) const
    {
        const bool start = sweep.start;
        forGroups<G>([&](auto g) __attribute__((always_inline)) {
            constexpr int k = decltype(g)::value;
            const Float4 w = group<k>(v);
            PackOutput* s = sums + k * groupStride;
            const PointHDR* q = p + k * groupStride;
            auto addLane = [s, q, start](int j, float value) __attribute__((always_inline)) {
                PackOutput& sum = s[j * stride];
                const PackOutput before = start ? PackOutput{0.0f, 0.0f, 0.0f} : sum;
                sum.sum0 = before.sum0 + scratch(q[j * stride], 0);
                sum.sum1 = before.sum1 + value;
                sum.sum2 = before.sum2 + scratch(q[j * stride], 2);
            };
            if (inside[k] > 0)
                addLane(0, lane<0>(w));
            if (inside[k] > 1)
                addLane(1, lane<1>(w));
            if (inside[k] > 2)
                addLane(2, lane<2>(w));
            if (inside[k] > 3)
                addLane(3, lane<3>(w));
        });
    }
    // The stage's last pair: the sums with this pair's layers added give
    // words 0-2 (the destructor's F) at once; the sums are not stored.
    __attribute__((always_inline)) void write(const PackOutput* at, PointHDR* p, V v, V Y) const
    {
        forGroups<G>([&](auto g) __attribute__((always_inline)) {
            constexpr int k = decltype(g)::value;
            const Float4 w = group<k>(v), y = group<k>(Y);
            const PackOutput* s = at + k * groupStride;
            PointHDR* q = p + k * groupStride;
            if (inside[k] == 4 && alongRows) {
                constexpr int kStride = kTileSize * 16; // words from a record to the one below
                auto sums = [s](float PackOutput::*field) {
                    return Float4(s[0].*field, s[kTileSize].*field, s[2 * kTileSize].*field,
                                  s[3 * kTileSize].*field);
                };
                auto layer = [q](int k) {
                    return Float4(scratch(q[0], k), scratch(q[kTileSize], k), scratch(q[2 * kTileSize], k),
                                  scratch(q[3 * kTileSize], k));
                };
                scatterWords<kStride>(&q[0].layer0, finalLayers(sums(&PackOutput::sum0) + layer(0), y));
                scatterWords<kStride>(&q[0].layer1, finalLayers(sums(&PackOutput::sum1) + w, y));
                scatterWords<kStride>(&q[0].layer2, finalLayers(sums(&PackOutput::sum2) + layer(2), y));
                return;
            }
            alignas(16) float lanes[4], luminances[4];
            w.storeAligned(lanes);
            y.storeAligned(luminances);
            for (int j = 0; j < inside[k]; ++j) {
                const PackOutput& sum = s[j * stride];
                PointHDR& r = q[j * stride];
                r.layer0 = finalLayer(sum.sum0 + scratch(r, 0), luminances[j]);
                r.layer1 = finalLayer(sum.sum1 + lanes[j], luminances[j]);
                r.layer2 = finalLayer(sum.sum2 + scratch(r, 2), luminances[j]);
            }
        });
    }
    // The forward sweep asks for the records ahead: new lines at every
    // position down columns (two a group: four records fill 128 bytes),
    // four streams a group along rows (records come in pairs per line:
    // every other position). The backward sweep finds them in the cache.
    static constexpr int kAhead = 16; // even: a position keeps its parity
    __attribute__((always_inline)) void askFor(int position, const PointHDR* p) const
    {
        if (!alongRows) {
            for (int j = 0; j < 2 * G; ++j)
                __builtin_prefetch(p + 2 * j, 1);
        } else if ((position & 1) == 0) {
            for (int j = 0; j < 4 * G; ++j)
                __builtin_prefetch(p + j * stride, 1);
        }
    }

    // Position 0 of the forward sweep.
    __attribute__((always_inline)) void begin(V& previous, V& previousY, Cursor& c) const
    {
        c.records = records(0);
        c.ahead = kAhead < sweep.along ? records(kAhead) : nullptr;
        inputs(c.records, previousY, previous);
        kept[0].X = previous;
        kept[0].D = previousY;
    }
    // The inputs of forward position i (V, T), the positions in order.
    __attribute__((always_inline)) void forwardInputs(int i, V& value, V& Y, Cursor& c) const
    {
        if (i + kAhead < sweep.along) {
            c.ahead = after(i + kAhead, c.ahead);
            askFor(i + kAhead, c.ahead);
        }
        c.records = after(i, c.records);
        inputs(c.records, Y, value);
    }
    __attribute__((always_inline)) void keep(int i, V value, V Y) const
    {
        kept[i].X = value;
        kept[i].D = Y;
    }
    static constexpr int kSumsAhead = 32; // positions the sums are asked for ahead
    // The last position, where the backward sweep starts from the forward
    // one's value; the backward sweep's cursor starts there.
    __attribute__((always_inline)) void turn(V previous, V previousY, Cursor& c) const
    {
        const int last = sweep.along - 1;
        c.records = records(last);
        c.ahead = last >= kAhead ? records(last - kAhead) : nullptr;
        c.sums = sumsAt(last);
        c.sumsAhead = last >= kSumsAhead ? sumsAt(last - kSumsAhead) : nullptr;
        if (sweep.storeLayer)
            store(c.records, previous);
        if (sweep.writeLayers)
            write(c.sums, c.records, previous, previousY);
        else if (sweep.accumulate)
            add(c.sums, c.records, previous);
    }
    // The inputs of backward position i, the positions in reverse order.
    __attribute__((always_inline)) void backwardInputs(int i, V& value, V& Y, Cursor& c) const
    {
        // The records have left the first-level cache since the forward
        // sweep passed them: ask for them back ahead of the walk.
        if (i >= kAhead) {
            c.ahead = before(i - kAhead, c.ahead);
            askFor(i - kAhead, c.ahead);
        }
        Y = kept[i].D;
        value = kept[i].X;
    }
    // Backward position i's final value.
    __attribute__((always_inline)) void finish(int i, V value, V Y, Cursor& c) const
    {
        c.records = before(i, c.records);
        PointHDR* p = c.records;
        if (sweep.storeLayer)
            store(p, value);
        if (sweep.accumulate) {
            c.sums = before(i, c.sums);
            // The sums are not in the cache: ask for them ahead (along
            // rows a line holds five of them).
            if (i >= kSumsAhead) {
                const int position = i - kSumsAhead;
                c.sumsAhead = before(position, c.sumsAhead);
                const PackOutput* s = c.sumsAhead;
                if (!alongRows) {
                    for (int j = 0; j < 4 * G; j += 3)
                        __builtin_prefetch(s + j, 1);
                    if (G > 1)
                        __builtin_prefetch(s + 4 * G - 1, 1);
                } else if ((position & 3) == 0) {
                    for (int j = 0; j < 4 * G; ++j)
                        __builtin_prefetch(s + j * stride, 1);
                }
            }
            if (sweep.writeLayers)
                write(c.sums, p, value, Y);
            else
                add(c.sums, p, value);
        }
    }

    // The forward sweep: positions 1 .. along-1, leaving the last value.
    template <typename Limit>
    __attribute__((always_inline)) void forward(V& previous, V& previousY, Limit limit, Cursor& c) const
    {
        const V sixteen(kAmplification);
        for (int i = 1; i < sweep.along; ++i) {
            V value, Y;
            forwardInputs(i, value, Y, c);
            previous = limit(value, previous, Y, sixteen * abs(Y - previousY));
            keep(i, previous, Y);
            previousY = Y;
        }
    }
    // The backward sweep from the forward one's last value.
    template <typename Limit>
    __attribute__((always_inline)) void backward(V previous, V previousY, Limit limit) const
    {
        const V sixteen(kAmplification);
        Cursor c;
        turn(previous, previousY, c);
        for (int i = sweep.along - 2; i >= 0; --i) {
            V value, Y;
            backwardInputs(i, value, Y, c);
            previous = limit(value, previous, Y, sixteen * abs(Y - previousY));
            previousY = Y;
            finish(i, previous, Y, c);
        }
    }
};

// Both sweeps of one set of lines; limit(V, P, T, m) is ContrastCleaner::limit on V.
template <bool AlongRows, int G, typename V, typename Limit>
inline void sweepLines(Buffer2D<PointHDR>& pixels, Buffer2D<ContrastCleaner::PackOutput>& packed,
                       const ContrastCleaner::PixelSweep& sweep, int t, void* keptArea, Limit limit)
{
    const SweepLines<AlongRows, G, V> lines(pixels, packed, sweep, t, keptArea);
    V previous, previousY;
    typename SweepLines<AlongRows, G, V>::Cursor c;
    lines.begin(previous, previousY, c);
    lines.forward(previous, previousY, limit, c);
    lines.backward(previous, previousY, limit);
}

} // namespace
