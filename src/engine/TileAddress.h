// Element access for hot loops whose coordinates are known to be inside the
// buffer (never negative): shifts and masks in place of signed division.
#pragma once

#include "image/Buffer2D.h"

static_assert(kTileSize == 32, "elements are found by shifts and masks");

template <typename T>
inline T& elementAt(const LazyBuffer2D<T>& buffer, int x, int y)
{
    return buffer.tiles.get()[(y >> 5) * buffer.tilesX + (x >> 5)].pixels[(y & 31) * kTileSize + (x & 31)];
}
