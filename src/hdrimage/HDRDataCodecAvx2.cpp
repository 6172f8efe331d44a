// The codec's quantisation of whole tiles at eight lanes (see QuantizeKernel.h).
#include "image/Float8.h"

#include "hdrimage/QuantizeKernel.h"

// Re-codes eight whole tiles together, tile k in lane k of each Float8. The first lambda gathers
// the eight words at element `index` of every tile, and the second scatters them back to the same
// positions.
void quantizeEightTilesAvx2(PointHDR* const tiles[8])
{
    quantizeScans<Float8>(
        [tiles](int index, Float8 words[8]) {
            Float4 low[8], high[8];
            // Tiles 0..3 fill the low four lanes and tiles 4..7 the high four. Storing must split
            // the words in this same order.
            loadWordColumns(tiles[0] + index, tiles[1] + index, tiles[2] + index, tiles[3] + index, low);
            loadWordColumns(tiles[4] + index, tiles[5] + index, tiles[6] + index, tiles[7] + index, high);
            for (int w = 0; w < 8; ++w)
                words[w] = Float8(low[w], high[w]);
        },
        [tiles](int index, const Float8 words[8]) {
            Float4 low[8], high[8];
            for (int w = 0; w < 8; ++w) {
                // Splitting in the loading order returns each lane to the tile it came from.
                low[w] = ::low(words[w]);
                high[w] = ::high(words[w]);
            }
            storeWordColumns(low, tiles[0] + index, tiles[1] + index, tiles[2] + index, tiles[3] + index);
            storeWordColumns(high, tiles[4] + index, tiles[5] + index, tiles[6] + index, tiles[7] + index);
        });
}
