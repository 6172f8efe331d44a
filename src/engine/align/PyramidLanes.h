// The alignment's luminance planes and the first level of their pyramids at
// the processor's width (PyramidLanesKernel.cpp).
#pragma once

#include "engine/common/KernelTarget.h"

#include "image/ColorRGB.h"

#include <cstdint>

namespace pyramid_lanes {

struct Kernels {
    // For the n / 2 pairs of words (n even, at most 32) of rows a and b:
    // sums[k] = a[2k] + a[2k + 1] + b[2k] + b[2k + 1] and level[k] = sums[k] >> 2.
    void (*firstLevel)(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums,
                       unsigned short* level);
    // The luminance words of n pixels of one colour type (trunc(((0.587 G +
    // 0.299 R) + 0.114 B) 65535) of the channels scaled to 0 .. 1, float
    // channels clamped).
    void (*luminanceRgb8)(const ColorRgb8* c, int n, unsigned short* out);
    void (*luminanceRgbx8)(const ColorRgbx8* c, int n, unsigned short* out);
    void (*luminanceRgb16)(const ColorRgb16* c, int n, unsigned short* out);
    void (*luminanceRgbFloat)(const ColorRgbFloat* c, int n, unsigned short* out);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace pyramid_lanes
