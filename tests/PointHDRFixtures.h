// Record fixtures shared by the tests of PointHDR buffers.
#pragma once

#include "image/PointHDR.h"
#include "image/Buffer2D.h"

#include <cstdint>
#include <cstring>
#include <random>

// Every byte of every record random, spare elements of edge tiles too.
inline void fillRandomRecords(Buffer2D<PointHDR>& b, std::mt19937& rng)
{
    for (int t = 0; t < b.tileCount(); ++t) {
        auto* words = reinterpret_cast<uint32_t*>(b.tile(t).pixels);
        for (size_t i = 0; i < kTileElements * sizeof(PointHDR) / 4; ++i)
            words[i] = static_cast<uint32_t>(rng());
    }
}

inline Buffer2D<PointHDR> randomBuffer(int w, int h, unsigned seed)
{
    Buffer2D<PointHDR> b(w, h);
    std::mt19937 rng(seed);
    fillRandomRecords(b, rng);
    return b;
}

inline bool sameRecord(const PointHDR& a, const PointHDR& b)
{
    return std::memcmp(&a, &b, sizeof(PointHDR)) == 0;
}
