// Mean luminance and histogram of typed images.
//
// Both use the 8-bit level of a channel as the conversions do: v for 8-bit,
// (v + 128) / 257 for 16-bit, trunc(v * 255) clamped to 0..255 for float, and
// the weights 0.299, 0.587, 0.114.
#pragma once

#include "image/Image.h"

// Mean of (G * 0.587 * k + R * 0.299 * k) + B * 0.114 * k with k = 1/255,
// 1/65535 or 1 (float); 0 for an empty image. Generates a lazy image's tiles.
template <typename Color>
float computeBufferMean(Buffer2D<Color>& image);

// Fills the histogram block from the pixels as stored (a lazy image's tiles are
// not generated) and sets valid.
template <typename Color>
void computeBufferHistogram(const Buffer2D<Color>& image, Histogram& histogram);
