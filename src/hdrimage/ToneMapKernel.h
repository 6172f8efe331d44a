// The tone-mapping kernels: one 32 x 32 tile of PointHDR into 8-bit (with or
// without the overlay byte), 16-bit or float RGB, and one pixel into 8-bit RGB.
// All of them run the same pipeline (ToneMapInputs.h .. ToneMapColor.h): the
// tile kernels 4, 8 or 16 pixels at a time as the vector level allows, with
// the same output words at every level (ToneMapPipeline.h); a single pixel
// runs in all four lanes of the baseline.
//
// Kernels only read the setup, the parameter block it points to and the
// source; they write only their target and allocate nothing, so any number
// of tiles can be rendered at once.
#pragma once

#include "hdrimage/ToneMapCommon.h"

#include <cstdint>

namespace tonemap {

// 1024 elements each; targets hold R, G, B per element (and the overlay
// weight as a fourth byte for Rgbx8).
void toneMapTileRgbx8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target);
void toneMapTileRgb8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target);
void toneMapTileRgb16(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target);
void toneMapTileRgbFloat(const ToneMapSetup& setup, const PointHDR* source, float* target);

void toneMapPixelRgb8(const ToneMapSetup& setup, const PointHDR& pixel, unsigned char* rgb);

// The pipeline's colour before the output clamp, for `count` pixels (a
// multiple of 4), as interleaved R, G, B; with `overlay`, also the Rgbx8
// overlay weight per pixel. For checks and colour readouts.
void toneMapColors(const ToneMapSetup& setup, const PointHDR* pixels, int count, float* rgb, int* overlay = nullptr);

} // namespace tonemap
