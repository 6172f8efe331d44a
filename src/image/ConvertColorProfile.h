// Colour-profile conversion of a typed image, in place, row by row through a
// converter on interleaved 16-bit RGB: 8-bit channels go in as v * 257 and
// come back as v / 257 (Rgbx8, fourth byte set to 0) or (v + 128) / 257 (Rgb8);
// float channels go in as trunc(v * 65535) clamped to 0..65535 and come back
// as v * (float)(1/65535). Only columns 0..width-1 of each row are touched.
#pragma once

#include "image/Image.h"

template <typename Color>
void convertBufferColorProfile(Buffer2D<Color>& image, const Image::Transform& converter);
