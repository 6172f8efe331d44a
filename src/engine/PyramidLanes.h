// The first level of the alignment's plane pyramid at sixteen lanes
// (PyramidAvx512.cpp), for ImageAligner::downscalePyramid on AVX-512 processors.
#pragma once

#include <cstdint>

namespace pyramid_lanes {

// For the n / 2 pairs of words (n even, at most 32) of rows a and b:
// sums[k] = a[2k] + a[2k + 1] + b[2k] + b[2k + 1] and level[k] = sums[k] >> 2.
void firstLevelAvx512(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums, unsigned short* level);

} // namespace pyramid_lanes
