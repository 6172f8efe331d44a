// The plane warp's usual case at sixteen lanes (WarpingAvx512.cpp), for
// warpPlane when the processor has AVX-512: every output sees the four-lane
// loop's operations.
#pragma once

#include "image/Buffer2D.h"

namespace warp_lanes {

// The left edge, its position, and the spans of one output row (as the
// corner mapping gives them), with 1 / width.
struct RowMapping {
    float aX, aY, spanX, spanY, invW;
};

// Writes outputs i .. i + 15 of the row into out (16 words) and returns true
// when all sixteen samples are neighbours on one row pair inside the
// picture; otherwise writes nothing and returns false. i is a multiple of 16.
bool warpSixteenAvx512(const TileBuffer<unsigned short>* sourceTiles, int tilesX, int width, int height, int i,
                       const RowMapping& row, unsigned short* out);

} // namespace warp_lanes
