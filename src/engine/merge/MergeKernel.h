// The merge's per-pixel kernels over one tile (MergeKernel.cpp, one kernel at
// every width of lanes): the same bits at each width.
#pragma once

#include "engine/common/KernelTarget.h"
#include "engine/merge/HDREngineMerge.h"

namespace merge_kernels {

using RGBY = HDREngineMerge::RGBY;
using UV = HDREngineMerge::UV;

struct Kernels {
    // Adds a tile of exposure `index` to the tile's colour sums and merged
    // (and, unless null, plain) luminance: 8- and 16-bit pixels.
    void (*accumulateTile8)(const ColorRgb8* pixels, RGBY* sums, float* luminance, float* plain, int index,
                            float pull, float inverseIndex, bool hdrSource, float channelScale);
    void (*accumulateTile16)(const ColorRgb16* pixels, RGBY* sums, float* luminance, float* plain, int index,
                             float pull, float inverseIndex, bool hdrSource, float channelScale);
    // A tile's chroma from its colour sums and merged luminance.
    void (*chromaOfTile)(const RGBY* sums, const float* merged, UV* out);
    // One tile of auto luminance's remapping, in place.
    void (*normalizeTile)(float* luminance, UV* chroma, float black, float scale, float base, bool blend);
};

// The table of each target (no wider form than eight lanes: the AVX-512
// level takes the AVX2 table).
VUO_KERNEL_TABLES(Kernels)

// The table of the processor's level.
inline const Kernels& kernels()
{
    return kernelTable(sse2::kKernels, avx2::kKernels, avx2::kKernels);
}

} // namespace merge_kernels
