// Element access for hot loops whose coordinates are known to be inside the
// buffer (never negative): shifts and masks in place of signed division.
#pragma once

#include "image/Buffer2D.h"

#include <cstddef>
#include <type_traits>

static_assert(kTileSize == 32, "elements are found by shifts and masks");

template <typename T>
inline T& elementAt(const LazyBuffer2D<T>& buffer, int x, int y)
{
    return buffer.tiles.get()[(y >> 5) * buffer.tilesX + (x >> 5)].pixels[(y & 31) * kTileSize + (x & 31)];
}

// The same without the tile table, for a buffer allocated whole (its tiles
// lie in its block in order, as allocate() leaves them): no dependent load
// of the tile's address, and the table takes no cache lines from a walk.
template <typename T>
struct TileBlock {
    T* base;
    int tilesX;

    explicit TileBlock(const LazyBuffer2D<std::remove_const_t<T>>& buffer)
        : base(buffer.pixels.get()), tilesX(buffer.tilesX)
    {
    }
    T& operator()(int x, int y) const
    {
        const size_t tile = static_cast<size_t>((y >> 5) * tilesX + (x >> 5));
        return base[tile * kTileElements + static_cast<size_t>(((y & 31) << 5) + (x & 31))];
    }
};
