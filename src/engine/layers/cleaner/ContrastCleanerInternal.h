// The cleaner's records and walkers, for its own files (ContrastCleaner.cpp,
// the kernel files and tests of the kernels): a line's record, the limiting
// rule and the line walkers.
#pragma once

#include "engine/layers/cleaner/ContrastCleaner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One position of a line: lanes (Y, L0, L2, L1).
struct ContrastCleaner::LineRecord {
    Float4 X; // values
    Float4 D; // downsampled values
    Float4 V; // processed values
};

// One limiting sweep pair over rows or columns of scratch layer 1 (see
// pixelPasses): the sums take the finished layers (start: become them),
// or words 0-2 are written from them (writeLayers); storeLayer keeps the
// layer in the records.
struct ContrastCleaner::PixelSweep {
    int along, across;
    bool accumulate, start, writeLayers, storeLayer;
};

// A value moves towards the target T only, and only as far as it differs
// from its already treated neighbour P by more than the allowance m.
inline Float4 ContrastCleaner::limit(Float4 V, Float4 P, Float4 T, Float4 m)
{
    const Float4 Q = P + clamp(V - P, -m, m);
    return select(V < T, max(V, min(Q, T)), select(V > T, min(V, max(Q, T)), V));
}

// Scratch layers in words 10-15 of a record.
inline float ContrastCleaner::scratch(const PointHDR& p, int layer)
{
    float v;
    std::memcpy(&v, p.mask + 4 * layer, sizeof v);
    return v;
}

inline void ContrastCleaner::setScratch(PointHDR& p, int layer, float value)
{
    std::memcpy(p.mask + 4 * layer, &value, sizeof value);
}

// A line of a family: where it starts, its slope (a step across after
// every `step` positions along, in the direction sigma) and its length.
struct ContrastCleaner::Line {
    int x, y;
    bool steep;
    int sigma, step;
    int length;
    // f(i, record) for every position i of the line, in order.
    template <typename F>
    void forEach(Buffer2D<PointHDR>& pixels, F f) const
    {
        forEachFrom(pixels, 0, f);
    }
    // forEach for the positions from `first` on.
    template <typename F>
    void forEachFrom(Buffer2D<PointHDR>& pixels, int first, F f) const
    {
        if (steep)
            walk<true>(pixels, f, first);
        else
            walk<false>(pixels, f, first);
    }
    // forEach with the line's axis a constant. A walker moves its record's
    // address by the step within a tile and looks the tile up only where
    // it enters a new one (the address is an integer: a step may leave
    // the tile's records).
    template <bool Steep, typename F>
    void walk(Buffer2D<PointHDR>& pixels, F& f, int first) const
    {
        constexpr intptr_t kAlong = (Steep ? kTileSize : 1) * sizeof(PointHDR); // bytes a step along the line
        constexpr intptr_t kAcross = (Steep ? 1 : kTileSize) * sizeof(PointHDR); // bytes a step across it
        struct Walker {
            int x, y, phase;
            bool moved; // into another tile since the address was set
            uintptr_t address;
        };
        auto advance = [this](Walker& w) __attribute__((always_inline)) {
            if (++w.phase == step) {
                w.phase = 0;
                int& across = Steep ? w.x : w.y;
                across += sigma;
                w.address += sigma * kAcross;
                w.moved |= ((sigma > 0 ? across : across + 1) & (kTileSize - 1)) == 0;
            }
            int& along = Steep ? w.y : w.x;
            ++along;
            w.address += kAlong;
            w.moved |= (along & (kTileSize - 1)) == 0;
        };
        auto record = [&pixels](Walker& w) __attribute__((always_inline)) {
            if (w.moved) {
                w.address = reinterpret_cast<uintptr_t>(&elementAt(pixels, w.x, w.y));
                w.moved = false;
            }
            return reinterpret_cast<PointHDR*>(w.address);
        };
        // A second walker runs kAhead positions ahead and prefetches: a
        // steep line reaches a new cache line at every position, and the
        // loop does too little per position to hide the wait (on the
        // EPYC the memory's wait is longer than 32 positions).
        constexpr int kAhead = 64;
        const int turns = first / step;
        Walker at{x + (Steep ? sigma * turns : first), y + (Steep ? first : sigma * turns), first - turns * step,
                  true, 0};
        Walker ahead = at;
        for (int i = first; i < first + kAhead && i < length; ++i)
            advance(ahead);
        int i = first;
        for (; i + kAhead < length; ++i) {
            __builtin_prefetch(record(ahead));
            advance(ahead);
            f(i, *record(at));
            advance(at);
        }
        for (; i < length; ++i) {
            f(i, *record(at));
            advance(at);
        }
    }
    // f(i, address, offsets, across) for the positions i < count of four
    // lines of one direction: line 0's record at `address`, line j's at
    // address + offsets[j] bytes, which is address + j across where
    // `across` (a std::integral_constant) is not 0. Every line starts at
    // phase 0, so the lines keep their distances; the offsets change only
    // where one of them enters a new tile. They are found at the start of
    // each run of positions in which no line can, and the run goes
    // without tests.
    template <typename F>
    static void forEachOfFour(Buffer2D<PointHDR>& pixels, const Line* l, int count, F f)
    {
        if (l[0].steep)
            walkFour<true>(pixels, l, count, f);
        else
            walkFour<false>(pixels, l, count, f);
    }
    template <bool Steep, typename F>
    static void walkFour(Buffer2D<PointHDR>& pixels, const Line* l, int count, F& f)
    {
        constexpr intptr_t kAlong = (Steep ? kTileSize : 1) * sizeof(PointHDR);
        constexpr intptr_t kAcross = (Steep ? 1 : kTileSize) * sizeof(PointHDR);
        constexpr int kAhead = 64; // as walk's: positions prefetched ahead
        const int sigma = l[0].sigma, step = l[0].step;
        const intptr_t turn = sigma * kAcross;
        // Line 0's address kAhead positions on, as walk's second walker
        // (it stays inside the lines: past their ends no tile is looked up).
        int aheadAlong = Steep ? l[0].y : l[0].x, aheadAcross = Steep ? l[0].x : l[0].y, aheadPhase = 0;
        auto lookUp = [&pixels](int along, int across) __attribute__((always_inline)) {
            return reinterpret_cast<uintptr_t>(Steep ? &elementAt(pixels, across, along)
                                                     : &elementAt(pixels, along, across));
        };
        uintptr_t ahead = lookUp(aheadAlong, aheadAcross);
        auto advanceAhead = [&]() __attribute__((always_inline)) {
            ++aheadAlong;
            ahead += kAlong;
            bool moved = (aheadAlong & (kTileSize - 1)) == 0;
            if (++aheadPhase == step) {
                aheadPhase = 0;
                aheadAcross += sigma;
                ahead += turn;
                moved |= ((sigma > 0 ? aheadAcross : aheadAcross + 1) & (kTileSize - 1)) == 0;
            }
            if (moved)
                ahead = lookUp(aheadAlong, aheadAcross);
        };
        if (kAhead < count)
            for (int i = 0; i < kAhead; ++i)
                advanceAhead();
        int i = 0;
        while (i < count) {
            const int turns = i / step;
            int phase = i - turns * step;
            int run = count - i;
            uintptr_t first = 0;
            intptr_t offsets[4] = {};
            for (int j = 0; j < 4; ++j) {
                const int along = (Steep ? l[j].y : l[j].x) + i;
                const int across = (Steep ? l[j].x : l[j].y) + sigma * turns;
                const int crossings = sigma > 0 ? kTileSize - (across & (kTileSize - 1))
                                                : (across & (kTileSize - 1)) + 1;
                run = std::min(run, std::min(kTileSize - (along & (kTileSize - 1)), crossings * step - phase));
                // Scalars only: stored one by one and loaded as a vector,
                // the offsets would wait for their stores.
                const uintptr_t at = lookUp(along, across);
                if (j == 0)
                    first = at;
                else
                    offsets[j] = intptr_t(at - first);
            }
            // Neighbouring lines have their four records at constant
            // offsets while they share a tile.
            const intptr_t offset1 = offsets[1], offset2 = offsets[2], offset3 = offsets[3];
            auto positions = [&](auto across) __attribute__((always_inline)) {
                uintptr_t address = first;
                for (const int end = i + run; i < end; ++i) {
                    if (i + kAhead < count) {
                        if (Steep && across.value) {
                            // Four records side by side: two or three cache lines.
                            __builtin_prefetch(reinterpret_cast<const void*>(ahead));
                            __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64));
                            if (ahead & 32)
                                __builtin_prefetch(reinterpret_cast<const void*>(ahead + 96));
                        } else {
                            // Unrolled: as a loop it reloaded its bound and
                            // each offset at every position.
                            __builtin_prefetch(reinterpret_cast<const void*>(ahead));
                            __builtin_prefetch(reinterpret_cast<const void*>(
                                ahead + (across.value ? across.value : offset1)));
                            __builtin_prefetch(reinterpret_cast<const void*>(
                                ahead + (across.value ? 2 * across.value : offset2)));
                            __builtin_prefetch(reinterpret_cast<const void*>(
                                ahead + (across.value ? 3 * across.value : offset3)));
                        }
                        if (i + kAhead + 1 < count)
                            advanceAhead();
                    }
                    f(i, address, offsets, across);
                    address += kAlong;
                    if (++phase == step) {
                        phase = 0;
                        address += turn;
                    }
                }
            };
            if (offsets[1] == kAcross && offsets[2] == 2 * kAcross && offsets[3] == 3 * kAcross)
                positions(std::integral_constant<intptr_t, kAcross>());
            else
                positions(std::integral_constant<intptr_t, 0>());
        }
    }
};
