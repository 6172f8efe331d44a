// Element access for hot loops whose coordinates are known to be inside the
// buffer (never negative): shifts and masks in place of signed division.
#pragma once

#include "image/Buffer2D.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

static_assert(kTileSize == 32, "elements are found by shifts and masks");

template <typename T>
inline T& elementAt(const LazyBuffer2D<T>& buffer, int x, int y)
{
    return buffer.tiles.get()[(y >> 5) * buffer.tilesX + (x >> 5)].pixels[(y & 31) * kTileSize + (x & 31)];
}

// Element offsets in a buffer allocated whole (its tiles lie in its block in
// order, as allocate() leaves them): element (x, y) at row[y] + column[x].
// Walks along lines find their elements by two loads and an addition, with
// no dependent load of a tile's address.
struct TileOffsets {
    std::unique_ptr<size_t[]> row, column;

    TileOffsets(int width, int height)
        : row(new size_t[static_cast<size_t>(std::max(height, 0))]),
          column(new size_t[static_cast<size_t>(std::max(width, 0))])
    {
        const size_t tilesX = static_cast<size_t>((width + kTileSize - 1) / kTileSize);
        for (int y = 0; y < height; ++y)
            row[y] = static_cast<size_t>(y / kTileSize) * tilesX * kTileElements +
                     static_cast<size_t>(y % kTileSize) * kTileSize;
        for (int x = 0; x < width; ++x)
            column[x] = static_cast<size_t>(x / kTileSize) * kTileElements + static_cast<size_t>(x % kTileSize);
    }
};

// The elements of such a buffer, found through its offsets.
template <typename T>
struct TileBlock {
    T* base;
    const size_t* row;
    const size_t* column;

    TileBlock(const LazyBuffer2D<std::remove_const_t<T>>& buffer, const TileOffsets& offsets)
        : base(buffer.pixels.get()), row(offsets.row.get()), column(offsets.column.get())
    {
    }
    T& operator()(int x, int y) const { return base[row[y] + column[x]]; }
};
