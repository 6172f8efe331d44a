// The merge kernels at eight lanes (MergeKernel.h).
#include "engine/merge/MergeKernel.h"

// Eight-lane accumulation of one tile of 8-bit pixels; wrapping pull in Float8 makes the kernel
// template take eight pixels per loop pass.
void accumulateTileAvx2(const ColorRgb8* pixels, HDREngineMerge::RGBY* sums, float* luminance, float* plain,
                        int index, float pull, float inverseIndex, bool hdrSource, float channelScale)
{
    accumulateTile(pixels, sums, luminance, plain, index, Float8(pull), inverseIndex, hdrSource, channelScale);
}

// The 16-bit form, also choosing the eight-lane kernel through the Float8 pull.
void accumulateTileAvx2(const ColorRgb16* pixels, HDREngineMerge::RGBY* sums, float* luminance, float* plain,
                        int index, float pull, float inverseIndex, bool hdrSource, float channelScale)
{
    accumulateTile(pixels, sums, luminance, plain, index, Float8(pull), inverseIndex, hdrSource, channelScale);
}

void chromaOfTileAvx2(const HDREngineMerge::RGBY* sums, const float* merged, HDREngineMerge::UV* out)
{
    // The vector type is named explicitly, since no argument lets the template deduce it.
    chromaOfTile<Float8>(sums, merged, out);
}

void normalizeTileAvx2(float* luminance, HDREngineMerge::UV* chroma, float black, float scale, float base,
                       bool blend)
{
    // Explicit Float8 again, as black, scale and base are plain floats.
    normalizeTile<Float8>(luminance, chroma, black, scale, base, blend);
}
