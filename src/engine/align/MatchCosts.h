// The alignment's matching sums of one row at eight lanes
// (MatchCostsAvx2.cpp) and the corner sums at sixteen (MatchCostsAvx512.cpp),
// for ImageAligner::matchStep when the processor has AVX2 or AVX-512: every
// sum sees the four-lane loop's operations in the same order.
#pragma once

namespace match_costs {

// Adds the row's costs to costs[(dy * 3 + k) * 4 + c]: corner c, candidate
// row dy (0: up, 1: mid, 2: down) and column k (dx + 1). ref, up, mid and down
// are the row's floats (read from x0 - 1 to x1 + 2), columnWeights four per
// column from x0, rowWeight four floats.
void addCornerCostsAvx2(const float* ref, const float* up, const float* mid, const float* down,
                        const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                        float inverseArea, float* costs);
// The same at sixteen lanes (MatchCostsAvx512.cpp), for AVX-512 processors.
void addCornerCostsAvx512(const float* ref, const float* up, const float* mid, const float* down,
                          const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                          float inverseArea, float* costs);

// The whole-picture step's sums: costs[dy * 4 + lane], lanes 0-2 the columns
// k, lane 3 what the four-lane loop leaves there.
void addWholeCostsAvx2(const float* ref, const float* up, const float* mid, const float* down,
                       const float* columnWeights, int x0, int x1, const float* rowWeight, float norm, float* costs);
// The same at sixteen lanes (MatchCostsAvx512.cpp).
void addWholeCostsAvx512(const float* ref, const float* up, const float* mid, const float* down,
                         const float* columnWeights, int x0, int x1, const float* rowWeight, float norm, float* costs);

// out[i] = in[i] for i in [0, n): a run of plane words as floats (exact).
void wordsToFloatsAvx2(const unsigned short* in, int n, float* out);
void wordsToFloatsAvx512(const unsigned short* in, int n, float* out);

} // namespace match_costs
