// The codec's quantisation of whole tiles at sixteen lanes (see QuantizeKernel.h).
#include "image/Float16.h"
#include "image/Float8.h"

#include "hdrimage/QuantizeKernel.h"

// Re-codes sixteen whole tiles, tile k in lane k of each Float16. The tiles are taken in four
// groups of four, and each group fills one Float4 quarter of every word.
void quantizeSixteenTilesAvx512(PointHDR* const tiles[16])
{
    // Both lambdas capture this scratch by reference. Each use writes all 4 x 8 entries before
    // reading them, so leftover values are never used.
    Float4 quarters[4][8]; // made once, not cleared at every step
    quantizeScans<Float16>(
        [tiles, &quarters](int index, Float16 words[8]) {
            for (int q = 0; q < 4; ++q) {
                // Group q covers tiles 4q .. 4q+3. For example, q = 2 loads tiles 8..11, which
                // land in quarter 2 (lanes 8..11) of every word.
                PointHDR* const* t = tiles + 4 * q;
                loadWordColumns(t[0] + index, t[1] + index, t[2] + index, t[3] + index, quarters[q]);
            }
            for (int w = 0; w < 8; ++w)
                words[w] = Float16(quarters[0][w], quarters[1][w], quarters[2][w], quarters[3][w]);
        },
        [tiles, &quarters](int index, const Float16 words[8]) {
            for (int w = 0; w < 8; ++w) {
                // Quarter q goes back to group q, mirroring the load, so every lane returns to its
                // own tile.
                quarters[0][w] = quarter<0>(words[w]);
                quarters[1][w] = quarter<1>(words[w]);
                quarters[2][w] = quarter<2>(words[w]);
                quarters[3][w] = quarter<3>(words[w]);
            }
            for (int q = 0; q < 4; ++q) {
                PointHDR* const* t = tiles + 4 * q;
                storeWordColumns(quarters[q], t[0] + index, t[1] + index, t[2] + index, t[3] + index);
            }
        });
}
