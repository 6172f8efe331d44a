// The matching step's sums of one row (ImageAligner::matchStep), one kernel
// at every width (MatchCostsKernel.cpp): every sum sees the four-lane loop's
// operations in the same order, so each target gives the same costs.
#pragma once

#include "engine/common/KernelTarget.h"

namespace match_costs {

struct Kernels {
    // Adds the row's costs to costs[(dy * 3 + k) * 4 + c]: corner c, candidate
    // row dy (0: up, 1: mid, 2: down) and column k (dx + 1). ref, up, mid and
    // down are the row's floats (read from x0 - 1 to x1 + 2), columnWeights
    // four per column from x0 and three columns more past x1 (read, not
    // added), rowWeight four floats.
    void (*addCornerCosts)(const float* ref, const float* up, const float* mid, const float* down,
                           const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                           float inverseArea, float* costs);
    // The whole-picture step's sums: costs[dy * 4 + lane], lanes 0-2 the
    // columns k, lane 3 what the four-lane loop leaves there.
    void (*addWholeCosts)(const float* ref, const float* up, const float* mid, const float* down,
                          const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                          float* costs);
    // out[i] = in[i] for i in [0, n): a run of plane words as floats (exact).
    void (*wordsToFloats)(const unsigned short* in, int n, float* out);
};

// The table of each target.
VUO_KERNEL_TABLES(Kernels)

} // namespace match_costs
