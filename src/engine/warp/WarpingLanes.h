// The plane warp's usual case at sixteen lanes and the 8-bit sharpening four
// pixels at a time (WarpLanesKernel.cpp), for AVX-512 processors: every
// output sees the four-lane loop's operations.
#pragma once

#include "engine/common/KernelTarget.h"
#include "image/Buffer2D.h"
#include "image/ColorRGB.h"

namespace warp_lanes {

// The left edge, its position, and the spans of one output row (as the
// corner mapping gives them), with 1 / width.
struct RowMapping {
    float aX, aY, spanX, spanY, invW;
};

struct Kernels {
    // The functions below do their work (else they return false or 0, and
    // the four-lane loops do every output).
    bool sixteenLanes;
    // Writes outputs i .. i + 15 of the row into out (16 words) and returns
    // true when all sixteen samples are neighbours on one row pair inside the
    // picture; otherwise writes nothing and returns false. i is a multiple of
    // 16.
    bool (*warpSixteen)(const TileBuffer<unsigned short>* sourceTiles, int tilesX, int width, int height, int i,
                        const RowMapping& row, unsigned short* out);
    // The same for an 8-bit RGB picture (truncated, as the colour warp
    // stores them), out taking 48 bytes.
    bool (*warpSixteenRgb8)(const TileBuffer<ColorRgb8>* sourceTiles, int tilesX, int width, int height, int i,
                            const RowMapping& row, unsigned char* out);
    // The sharpening of the first pixels of a run of n 8-bit RGB pixels (see
    // sharpenPixels): above, here and below hold four floats per pixel, from
    // the run's pixel -1 to its pixel n; returns how many were written (a
    // multiple of four) into out, three bytes a pixel.
    int (*sharpenRgb8)(const float* above, const float* here, const float* below, int n, unsigned char* out);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace warp_lanes
