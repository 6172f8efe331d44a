// Row rendering of typed images (the render operations of ImageRGB).
//
// Destination pixel (i, j) of region (x, y, w, h) shows source pixel
// (trunc(float(x + i) * scale), trunc(float(y + j) * scale)): nearest
// neighbour, no filtering. Channel values per output form:
//
//   source    8-bit (ARGB32, lut index)  16-bit                float
//   Rgb(x)8   v                          v * 257               v * (float)(1/255)
//   Rgb16     (v + 128) / 257            v                     v * (float)(1/65535)
//   RgbFloat  trunc(v * 255)             trunc(v * 65535)      v
//
// (float to integer clamped to the range first). With a transform, ARGB32
// words are made from the transformed 16-bit row by truncation (v / 257), so
// a 16-bit value can come out one level lower than on the direct path.
// A lazy image has the tiles under the region generated first. rows and
// transform are called from several pool workers at once; the region must lie
// inside the image.
#pragma once

#include "image/Image.h"

template <typename Color>
void renderRowsArgb32(Buffer2D<Color>& image, const Image::Rows& rows, int x, int y, int w, int h, float scale,
                      const Image::Transform& transform);
// Writes rows fromRow..h-1, columns fromCol..w-1 with lut[R8 << 16 | G8 << 8 | B8].
template <typename Color>
void renderRowsArgb32Lut(Buffer2D<Color>& image, const Image::Rows& rows, int fromCol, int fromRow, int x, int y,
                         int w, int h, float scale, const unsigned int* lut);
template <typename Color>
void renderRowsRgb16(Buffer2D<Color>& image, const Image::Rows& rows, int x, int y, int w, int h, float scale,
                     const Image::Transform& transform);
template <typename Color>
void renderRowsRgbFloat(Buffer2D<Color>& image, const Image::Rows& rows, int x, int y, int w, int h, float scale,
                        const Image::TransformFloat& transform);
