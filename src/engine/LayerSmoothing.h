// The edge-limited smoothing of the layer pipeline's step 8 at sixteen lanes
// (LayerSmoothingAvx512.cpp): up to four groups of four records, one per
// quarter of the vector, with the same operations per record as the
// baseline's groups in LayerPipeline.cpp.
#pragma once

#include "engine/PointHDR.h"

#include <cstdint>

// Groups gathered for one call: quarter i holds group i's records, count
// (pixels among its four records) and neighbour rows of word `from`, and
// where word 3 of its records is kept besides, if anywhere (Layer3Plane).
struct alignas(64) SmoothBatch {
    // [above, at, below][left, centre, right][4 * quarter + lane]
    float rows[3][3][16] = {};
    PointHDR* records[4] = {};
    uint16_t* plane[4] = {};
    uint16_t* base[4] = {}; // where the blurred base goes besides, if anywhere
    int counts[4] = {};
    int size = 0;
};

// Smooths the batch's groups (size 1 .. 4) and empties it; k and to as passI's.
void smoothBatchAvx512(SmoothBatch& batch, int k, int to);
