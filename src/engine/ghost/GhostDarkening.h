// The darkening search of ghost reduction over the pixels of one tile, at
// the baseline, at eight lanes (GhostDarkeningAvx2.cpp) and at sixteen
// (GhostDarkeningAvx512.cpp): the same steps
// per pixel, so the same results.
//
// Darkening pulls every channel c down to (sqrt(c + k^2) - k)^2; starting
// from k = 0.5, k grows by half while the luminance lies above the target
// and shrinks by half while below, until it is within kDarkenTolerance or
// kDarkenIterations steps were taken. Each pixel takes exactly its own
// steps, whatever it is searched beside.
#pragma once

#include "image/ColorRGB.h"

#include <cstdint>

constexpr float kDarkenTolerance = 0.004f;
constexpr int kDarkenIterations = 100;

// Arrays of `count` pixels (a multiple of 64; 16-byte aligned): the target
// luminance, the three channels (0 .. 1) and a mask (all bits set where the
// pixel is darkened). Out: k and the luminance (0.299 r + 0.587 g + 0.114 b,
// red first) of the darkened channels, for the masked pixels; other
// pixels' entries are left undefined.
struct DarkeningSearch {
    const float* target;
    const float* channels[3];
    const float* darken;
    float* k;
    float* luma;
    int count;
};

void searchDarkening(const DarkeningSearch& search);
void searchDarkeningAvx2(const DarkeningSearch& search);
void searchDarkeningAvx512(const DarkeningSearch& search);

// The search's arrays as the replacement fills them (the same memory).
struct ReplacementArrays {
    DarkeningSearch search;
    float* target;
    float* channels[3];
    float* darken;
};

// Ghost reduction's replacement of one tile, around the search: the pass
// before it fills the arrays and tells whether any pixel is darkened, the
// pass after it writes the tile's current pixels (GhostDarkeningKernel.h).
// At eight lanes, the same results as at four.
bool prepareReplacementAvx2(const ColorRgb8* reference, const unsigned short* predicted,
                            const ReplacementArrays& arrays);
bool prepareReplacementAvx2(const ColorRgb16* reference, const unsigned short* predicted,
                            const ReplacementArrays& arrays);
void finishReplacementAvx2(ColorRgb8* pixels, const float* mask, const DarkeningSearch& search);
void finishReplacementAvx2(ColorRgb16* pixels, const float* mask, const DarkeningSearch& search);

// The luminance prediction's lumas of a run of n pixels at eight lanes
// (runLumas of GhostDarkeningKernel.h): reads whole groups of eight pixels.
void runLumasAvx2(const ColorRgb8* current, const ColorRgb8* reference, int n, int32_t* lum,
                  int32_t* fromReference, int32_t* fromCurrent);
void runLumasAvx2(const ColorRgb16* current, const ColorRgb16* reference, int n, int32_t* lum,
                  int32_t* fromReference, int32_t* fromCurrent);
