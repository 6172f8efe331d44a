// Reference colour of colour-limited mask painting, sampled from a picture
// with HDRImage::sampleAutoMaskColor.
#pragma once

#include <cstdint>

struct AutoMaskColor {
    uint16_t cr = 32768; // chroma on the PointHDR scale, 32768 = neutral
    uint16_t cb = 32768;
    uint16_t y = 0;      // luminance 0..65535
    uint8_t r = 0;       // colour-cache colour (global-only tone mapping)
    uint8_t g = 0;
    uint8_t b = 0;
};
