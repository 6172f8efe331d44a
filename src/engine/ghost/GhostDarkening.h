// The darkening search of ghost reduction over the pixels of one tile, and
// the replacement around it, at every vector width (GhostDarkeningKernel.cpp):
// the same steps per pixel, so the same results.
//
// Darkening pulls every channel c down to (sqrt(c + k^2) - k)^2; starting
// from k = 0.5, k grows by half while the luminance lies above the target
// and shrinks by half while below, until it is within kDarkenTolerance or
// kDarkenIterations steps were taken. Each pixel takes exactly its own
// steps, whatever it is searched beside.
#pragma once

#include "engine/common/KernelTarget.h"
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

// The search's arrays as the replacement fills them (the same memory).
struct ReplacementArrays {
    DarkeningSearch search;
    float* target;
    float* channels[3];
    float* darken;
};

namespace ghost_darkening {

struct Kernels {
    // Fills k and luma of the masked pixels.
    void (*search)(const DarkeningSearch& search);
    // Ghost reduction's replacement of one tile, around the search: the pass
    // before it fills the arrays and tells whether any pixel is darkened, the
    // pass after it writes the tile's current pixels.
    bool (*prepareReplacement8)(const ColorRgb8* reference, const unsigned short* predicted,
                                const ReplacementArrays& arrays);
    bool (*prepareReplacement16)(const ColorRgb16* reference, const unsigned short* predicted,
                                 const ReplacementArrays& arrays);
    void (*finishReplacement8)(ColorRgb8* pixels, const float* mask, const DarkeningSearch& search);
    void (*finishReplacement16)(ColorRgb16* pixels, const float* mask, const DarkeningSearch& search);
    // The luminance prediction's lumas of a run of n pixels, truncated: the
    // current image's scaled to 16 bits and to 2048, and the reference's
    // unscaled. Reads whole vectors of pixels (n rounded up).
    void (*runLumas8)(const ColorRgb8* current, const ColorRgb8* reference, int n, int32_t* lum,
                      int32_t* fromReference, int32_t* fromCurrent);
    void (*runLumas16)(const ColorRgb16* current, const ColorRgb16* reference, int n, int32_t* lum,
                       int32_t* fromReference, int32_t* fromCurrent);

    // The entries of one colour type.
    auto prepareReplacement(const ColorRgb8*) const { return prepareReplacement8; }
    auto prepareReplacement(const ColorRgb16*) const { return prepareReplacement16; }
    auto finishReplacement(const ColorRgb8*) const { return finishReplacement8; }
    auto finishReplacement(const ColorRgb16*) const { return finishReplacement16; }
    auto runLumas(const ColorRgb8*) const { return runLumas8; }
    auto runLumas(const ColorRgb16*) const { return runLumas16; }
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace ghost_darkening
