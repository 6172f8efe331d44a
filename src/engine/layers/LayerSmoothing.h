// The edge-limited smoothing of the layer pipeline's step 8
// (LayerPassesKernel.cpp): a batch of groups of four records, or a row of
// planes, with the same operations per pixel at every target.
#pragma once

#include "image/PointHDR.h"

#include <cstddef>
#include <cstdint>

// Groups gathered for one call (up to four): quarter i holds group i's records, count
// (pixels among its four records) and neighbour rows of word `from`, and
// where in planes its words lie, if anywhere: the four words of the group's
// position there.
struct alignas(64) SmoothBatch {
    // [above, at, below][left, centre, right][4 * quarter + lane]
    float rows[3][3][16] = {};
    PointHDR* records[4] = {};
    uint16_t* blurred[4] = {};  // the blurred base written here (besides word `to`)
    int counts[4] = {};
    int size = 0;
};

// layerpass::Kernels::smoothBatch smooths the batch's groups (size 1 ..
// batchGroups) and empties it; k and to as passI's.

// One row of a round's smoothing on planes of words laid out as the records'
// tiles, the pixel of column x at offset + (x / 32) * 1024 + x % 32 of each.
struct SmoothRow {
    // The blurred base of the rows above, at and below, column x at index
    // x + 1 (x = -1 and the width: the first and last column again), 16
    // words readable past the last.
    const uint16_t* lines[3];
    const uint16_t* layer3; // blurred
    const uint16_t* base;
    uint16_t* smoothed;     // the result (may be base)
    uint16_t* blurred;      // the next round's blurred base
    size_t offset;
    int width;
};
// The smoothing of such a row (layerpass::Kernels::smoothRow) is passI's on
// groups (words 3, 8, `from` and `to` there).
