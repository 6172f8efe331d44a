// The alignment's luminance planes (LuminanceAvx512.cpp) and the first level
// of their pyramids (PyramidAvx512.cpp) at sixteen lanes, for AVX-512 processors.
#pragma once

#include <cstdint>

namespace pyramid_lanes {

// For the n / 2 pairs of words (n even, at most 32) of rows a and b:
// sums[k] = a[2k] + a[2k + 1] + b[2k] + b[2k + 1] and level[k] = sums[k] >> 2.
void firstLevelAvx512(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums, unsigned short* level);

// The luminance words of the first pixels of n packed 8-bit RGB pixels, as
// the four-lane loop of the alignment makes them (scale 1 / 255); returns
// how many were written (a multiple of 16).
int luminanceRgb8Avx512(const unsigned char* rgb, int n, float scale, unsigned short* out);

} // namespace pyramid_lanes
