// The cleaner's limiting sweeps over rows or columns of scratch layer 1, four
// rows (or columns) side by side, one per lane, with their fused extras. The
// baseline (ContrastCleaner.cpp) and the AVX-512 kernel file each compile it
// with their own limiting rule of the same bits.
//
// Everything here lives in an anonymous namespace (see CleanerKernel.h).
#pragma once

#include "engine/ContrastCleaner.h"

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
inline void forGroups(F&& f, std::integer_sequence<int, g...>)
{
    (f(std::integral_constant<int, g>()), ...);
}
template <int G, typename F>
inline void forGroups(F&& f)
{
    forGroups<G>(f, std::make_integer_sequence<int, G>());
}

// The sweeps of the rows (AlongRows) or columns t .. t + 4G - 1 (t a
// multiple of 4G: their records lie in one tile), G groups of four side by
// side in a vector V; `keptArea` holds 32 G bytes a position.
// limit(V, P, T, m) is ContrastCleaner::limit on V.
template <bool AlongRows, int G, typename V, typename Limit>
inline void sweepLines(Buffer2D<PointHDR>& pixels, Buffer2D<ContrastCleaner::PackOutput>& packed,
                       const ContrastCleaner::PixelSweep& sweep, int t, void* keptArea, Limit limit)
{
    using PackOutput = ContrastCleaner::PackOutput;
    constexpr bool alongRows = AlongRows;
    constexpr int stride = alongRows ? kTileSize : 1;
    constexpr int groupStride = 4 * stride; // records from a group's first to the next group's
    const int along = sweep.along, across = sweep.across;
    const bool accumulate = sweep.accumulate, start = sweep.start, writeLayers = sweep.writeLayers,
               storeLayer = sweep.storeLayer;
    auto scratch = [](const PointHDR& p, int layer) __attribute__((always_inline)) {
        return ContrastCleaner::scratch(p, layer);
    };
    auto setScratch = [](PointHDR& p, int layer, float value) __attribute__((always_inline)) {
        ContrastCleaner::setScratch(p, layer, value);
    };
    auto records = [&pixels, t](int position) __attribute__((always_inline)) {
        return alongRows ? &elementAt(pixels, position, t) : &elementAt(pixels, t, position);
    };
    auto sumsAt = [&packed, t](int position) __attribute__((always_inline)) {
        return alongRows ? &elementAt(packed, position, t) : &elementAt(packed, t, position);
    };
    auto luminance = [](const PointHDR* p) __attribute__((always_inline)) {
        Float4 groups[G];
        for (int g = 0; g < G; ++g)
            groups[g] = gatherWords<stride * 16>(&p[g * groupStride].y);
        return joinGroups(groups);
    };
    auto layer = [&scratch](const PointHDR* p) __attribute__((always_inline)) {
        Float4 groups[G];
        for (int g = 0; g < G; ++g) {
            const PointHDR* q = p + g * groupStride;
            groups[g] = Float4(scratch(q[0], 1), scratch(q[stride], 1), scratch(q[2 * stride], 1),
                               scratch(q[3 * stride], 1));
        }
        return joinGroups(groups);
    };
    auto store = [&setScratch](PointHDR* p, V v) __attribute__((always_inline)) {
        forGroups<G>([&](auto g) __attribute__((always_inline)) {
            const Float4 w = group<decltype(g)::value>(v);
            PointHDR* q = p + decltype(g)::value * groupStride;
            setScratch(q[0], 1, lane<0>(w));
            setScratch(q[stride], 1, lane<1>(w));
            setScratch(q[2 * stride], 1, lane<2>(w));
            setScratch(q[3 * stride], 1, lane<3>(w));
        });
    };
    // The lanes of each group inside the picture (none: the group lies in the
    // spare part of the edge tiles).
    int inside[G];
    for (int g = 0; g < G; ++g)
        inside[g] = std::max(0, std::min(4, across - t - 4 * g));
    // The last sweep adds the finished scratch layers of the lanes inside
    // the picture to the sums while the records are in the cache.
    // The first pair starts the sums: 0 + v, the same bits as an
    // addition to zeroed sums.
    auto add = [&sumsAt, &scratch, &inside, start](int position, const PointHDR* p, V v)
        __attribute__((always_inline)) {
        forGroups<G>([&](auto g) __attribute__((always_inline)) {
            constexpr int k = decltype(g)::value;
            const Float4 w = group<k>(v);
            PackOutput* s = sumsAt(position) + k * groupStride;
            const PointHDR* q = p + k * groupStride;
            auto addLane = [s, q, start, &scratch](int j, float value) __attribute__((always_inline)) {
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
    };
    // The stage's last pair: the sums with this pair's layers added give
    // words 0-2 (the destructor's F) at once; the sums are not stored.
    auto write = [&sumsAt, &scratch, &inside](int position, PointHDR* p, V v, V Y) __attribute__((always_inline)) {
        forGroups<G>([&](auto g) __attribute__((always_inline)) {
            constexpr int k = decltype(g)::value;
            const Float4 w = group<k>(v), y = group<k>(Y);
            const PackOutput* s = sumsAt(position) + k * groupStride;
            PointHDR* q = p + k * groupStride;
            if (inside[k] == 4 && alongRows) {
                constexpr int kStride = kTileSize * 16; // words from a record to the one below
                auto sums = [s](float PackOutput::*field) {
                    return Float4(s[0].*field, s[kTileSize].*field, s[2 * kTileSize].*field,
                                  s[3 * kTileSize].*field);
                };
                auto layer = [q, &scratch](int k) {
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
    };
    // The forward sweep keeps its results and the luminances in a work
    // record (free while no line runs), so the backward one reads them
    // from there instead of gathering and converting them again. Two
    // vectors a position, packed: with the records and the sums they
    // stay in the second-level cache for the backward sweep.
    struct Kept {
        V X, D;
    };
    Kept* kept = static_cast<Kept*>(keptArea);
    const V sixteen(kAmplification);
    V previous = layer(records(0));
    V previousY = luminance(records(0));
    kept[0].X = previous;
    kept[0].D = previousY;
    // The forward sweep asks for the records ahead: new lines at every
    // position down columns (two a group: four records fill 128 bytes),
    // four streams a group along rows (records come in pairs per line:
    // every other position). The backward sweep finds them in the cache.
    constexpr int kAhead = 16; // even: a position keeps its parity
    auto askFor = [&records](int position) __attribute__((always_inline)) {
        const PointHDR* p = records(position);
        if (!alongRows) {
            for (int j = 0; j < 2 * G; ++j)
                __builtin_prefetch(p + 2 * j, 1);
        } else if ((position & 1) == 0) {
            for (int j = 0; j < 4 * G; ++j)
                __builtin_prefetch(p + j * stride, 1);
        }
    };
    for (int i = 1; i < along; ++i) {
        if (i + kAhead < along)
            askFor(i + kAhead);
        const PointHDR* p = records(i);
        const V Y = luminance(p);
        previous = limit(layer(p), previous, Y, sixteen * abs(Y - previousY));
        kept[i].X = previous;
        kept[i].D = Y;
        previousY = Y;
    }
    if (storeLayer)
        store(records(along - 1), previous);
    if (writeLayers)
        write(along - 1, records(along - 1), previous, previousY);
    else if (accumulate)
        add(along - 1, records(along - 1), previous);
    for (int i = along - 2; i >= 0; --i) {
        // The records have left the first-level cache since the forward
        // sweep passed them: ask for them back ahead of the walk.
        if (i >= kAhead)
            askFor(i - kAhead);
        const V Y = kept[i].D;
        previous = limit(kept[i].X, previous, Y, sixteen * abs(Y - previousY));
        PointHDR* p = records(i);
        if (storeLayer)
            store(p, previous);
        previousY = Y;
        if (accumulate) {
            // The sums are not in the cache: ask for them ahead (along
            // rows a line holds five of them).
            constexpr int kSumsAhead = 32;
            if (i >= kSumsAhead) {
                const int position = i - kSumsAhead;
                const PackOutput* s = sumsAt(position);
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
            if (writeLayers)
                write(i, p, previous, Y);
            else
                add(i, p, previous);
        }
    }
}

} // namespace
