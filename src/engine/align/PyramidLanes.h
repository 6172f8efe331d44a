// The alignment's luminance planes and the first level of their pyramids at
// the processor's width (PyramidLanesKernel.cpp).
#pragma once

#include "engine/common/KernelTarget.h"

#include <cstdint>

namespace pyramid_lanes {

struct Kernels {
    // For the n / 2 pairs of words (n even, at most 32) of rows a and b:
    // sums[k] = a[2k] + a[2k + 1] + b[2k] + b[2k + 1] and level[k] = sums[k] >> 2.
    void (*firstLevel)(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums,
                       unsigned short* level);
    // The luminance words of the first pixels of n packed 8-bit RGB pixels,
    // as the four-lane loop of the alignment makes them (scale 1 / 255);
    // returns how many were written (a multiple of 16; 0 below AVX-512).
    int (*luminanceRgb8)(const unsigned char* rgb, int n, float scale, unsigned short* out);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace pyramid_lanes
