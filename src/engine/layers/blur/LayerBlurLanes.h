// The tent blur's walks of lines side by side (LayerBlurLanesKernel.cpp), one
// line per lane (sixteen in a Float16, or groups of four in Float4s): every lane does the baseline's IEEE
// operations (LayerBlurs.cpp) in its order, so the words come out the same.
#pragma once

#include "engine/common/KernelTarget.h"
#include "image/PointHDR.h"
#include "image/Buffer2D.h"

#include <cstdint>

// The lines of one tile a walk takes (Kernels::lines): rows `first` ..
// first + lines - 1 (first a multiple of it), walked along x, or columns
// likewise, walked along y.
// The row step writes its results into `results` (16-bit words laid out tile
// by tile as the records), where the column step reads them; the column step
// writes the records.
struct LayerBlurLanes {
    const TileBuffer<PointHDR>* inTiles; // rows: their source word
    TileBuffer<PointHDR>* outTiles;      // columns: their destination word
    uint16_t* results;
    int tilesX;
    int first;
    int n;            // samples per line
    int inWord;
    int outWord;
    int radius;
    float q, lo, hi;  // the result is clamp(sum * q, lo, hi), truncated
    bool isSigned;
    bool rowReadsResults; // a row's far end reads its results, not the source word
    int period;       // rows of a panorama: its period; 0 for lines mirrored at both ends
    unsigned groups;  // bit g: lanes 4 g .. 4 g + 3 are written (their first line lies in the picture)
    float* ring;      // (2 radius + 1) * lines floats, 64-byte aligned
    // The row step's prepare call, or null: the runs of the rows' records in
    // columns [from, to) (multiples of 32 but the width), called before the
    // walk reads any of them. Not for a panorama (its walk starts with reads
    // at the far end).
    void (*prepareColumns)(const void* preparing, int first, int from, int to) = nullptr;
    const void* preparing = nullptr;
    // Paired columns: the call on the records of row y of the sixteen
    // columns once both walks are done with it: right after their step y
    // for y < finishedBefore, after the walks for the rest.
    void (*finishRow)(const void* finishing, int first, int y) = nullptr;
    const void* finishing = nullptr;
    int finishedBefore = 0;
    // Rows: the source words in this plane (laid out as `results`, and may
    // be it) instead of the records; a prepare call leaves them there.
    const uint16_t* source = nullptr;
};

namespace blur_lanes {

struct Kernels {
    // Lines a row walk takes, and a row task holds: sixteen in one Float16
    // at AVX-512, below it two groups of four Float4s.
    int lines;
    // `second`, when given, is a second pass over the same lines (of the
    // same buffer) that neither reads nor writes the first one's destination
    // word: its walk goes step by step beside the first one's, while their
    // records are in the cache.
    void (*blurRowLanes)(const LayerBlurLanes& lanes, const LayerBlurLanes* second);
    // The column step of a pair of passes (the second's prepare call is not
    // made): at AVX-512 side by side, below it one pass after the other.
    // Not for a single pass on the records: at eight threads its column step
    // takes longer in walks of sixteen columns than in walks of eight
    // (LayerBlurs.cpp).
    void (*blurColumnLanes)(const LayerBlurLanes& lanes, const LayerBlurLanes& second);
    // A column step in the row results' plane alone (results in place, every
    // lane of the walk written): sixteen columns of 2 bytes a sample wait little on
    // memory.
    void (*blurPlaneColumns)(const LayerBlurLanes& lanes);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace blur_lanes
