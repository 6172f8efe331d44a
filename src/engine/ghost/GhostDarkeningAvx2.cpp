// The darkening search and the replacement around it at eight lanes
// (GhostDarkeningKernel.h).
#include "engine/ghost/GhostDarkeningKernel.h"

// Keeps four groups of eight pixels searching side by side; a group stores k and luma once all its
// lanes stop or after kDarkenIterations steps.
void searchDarkeningAvx2(const DarkeningSearch& search) { searchGroups<Float8>(search); }

// Steps eight pixels at a time over search.count, a multiple of 64, so no vector is partial;
// returns true when any target lies below its scaled reference luma.
bool prepareReplacementAvx2(const ColorRgb8* reference, const unsigned short* predicted,
                            const ReplacementArrays& arrays)
{
    return prepareReplacement<Float8>(reference, predicted, arrays);
}

bool prepareReplacementAvx2(const ColorRgb16* reference, const unsigned short* predicted,
                            const ReplacementArrays& arrays)
{
    return prepareReplacement<Float8>(reference, predicted, arrays);
}

// Reads k and luma only where the darken mask is set.
void finishReplacementAvx2(ColorRgb8* pixels, const float* mask, const DarkeningSearch& search)
{
    finishReplacement<Float8>(pixels, mask, search);
}

void finishReplacementAvx2(ColorRgb16* pixels, const float* mask, const DarkeningSearch& search)
{
    finishReplacement<Float8>(pixels, mask, search);
}

// Works in whole groups of eight: n = 5 still stores eight lanes, so the output arrays need room
// for n rounded up to 8.
void runLumasAvx2(const ColorRgb8* current, const ColorRgb8* reference, int n, int32_t* lum,
                  int32_t* fromReference, int32_t* fromCurrent)
{
    runLumas<Float8>(current, reference, n, lum, fromReference, fromCurrent);
}

void runLumasAvx2(const ColorRgb16* current, const ColorRgb16* reference, int n, int32_t* lum,
                  int32_t* fromReference, int32_t* fromCurrent)
{
    runLumas<Float8>(current, reference, n, lum, fromReference, fromCurrent);
}
