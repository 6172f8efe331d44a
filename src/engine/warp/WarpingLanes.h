// The warp's and the sharpening's row walks (WarpLanesKernel.cpp), one table
// per target. Every target gives the same output words.
#pragma once

#include "engine/common/KernelTarget.h"
#include "image/Buffer2D.h"
#include "image/ColorRGB.h"
#include "image/Float4.h"

namespace warp_lanes {

// The left edge, its position, and the spans of one output row (as the
// corner mapping gives them), with 1 / width.
struct RowMapping {
    float aX, aY, spanX, spanY, invW;
};

template <typename Color>
struct ColorRows {
    // Row y of destination: source's bilinear sample at the mapped position
    // where one exists (integer channels clamped and truncated), source's
    // own pixel elsewhere. The buffers are distinct and of one size.
    void (*warp)(const Buffer2D<Color>& source, Buffer2D<Color>& destination, int y, const RowMapping& row);
    // Row y of source as four floats a pixel into out[1 .. width], with the
    // edge pixels repeated at out[0] and out[width + 1].
    void (*convert)(const Buffer2D<Color>& source, int y, Float4* out);
    // Row y of destination sharpened from the converted rows above, at and
    // below it (element x at index x, x - 1 and x + 1 readable).
    void (*sharpen)(const Float4* above, const Float4* here, const Float4* below, Buffer2D<Color>& destination,
                    int y);
};

struct Kernels {
    // Row y of the plane warp: outputs without a sample keep their word.
    void (*warpPlane)(const Buffer2D<unsigned short>& source, Buffer2D<unsigned short>& destination, int y,
                      const RowMapping& row);
    ColorRows<ColorRgb8> rgb8;
    ColorRows<ColorRgbx8> rgbx8;
    ColorRows<ColorRgb16> rgb16;
    ColorRows<ColorRgbFloat> rgbFloat;
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace warp_lanes
