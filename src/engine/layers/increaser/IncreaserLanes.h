// The increaser's work on a line group (IncreaserLanesKernel.cpp), one
// position per vector at SSE2, two at AVX2, four at AVX-512: the table of
// the processor's level, read once per stage.
#pragma once

#include "engine/common/KernelTarget.h"
#include "engine/layers/increaser/ContrastIncreaser.h"

namespace increaser_lanes {

struct Kernels {
    // The envelopes of pyramid level s (its records `level`, the last one at
    // index `last`; level 0: the line itself) for line positions [first,
    // end): into mn, mx and, unless null, the detail envelopes into middle,
    // entry 0 for position `first`.
    void (*envelopes)(const ContrastIncreaser::LineRecord* level, int s, int last, int first, int end, Float4* mn,
                      Float4* mx, Float4* middle);
    // The radius loop (IncreaserKernel.h) over `count` positions from
    // `firstPosition`, into output[0 .. count).
    void (*operatorLoop)(const ContrastIncreaser::OperatorTables& tables, const ContrastIncreaser::LineRecord* lines,
                         ContrastIncreaser::OutputRecord* output, int count, int firstPosition);
    // compressLines, and the pyramid's first level too if levelOne; the
    // scratch holds blurScratchEntries(radius) entries.
    void (*compress)(ContrastIncreaser::LineRecord* lines, int length, int radius, Float4* scratch, bool levelOne);
    // The pyramid's level s + 1 (its `length` entries into `to`) from level
    // s (`from`).
    void (*pyramidLevel)(const ContrastIncreaser::LineRecord* from, ContrastIncreaser::LineRecord* to, int length);
    // finishLines on the line from its first position; the scratch holds
    // finishScratchEntries(radius) entries.
    void (*finish)(ContrastIncreaser::LineRecord* line, ContrastIncreaser::OutputRecord* output, int count,
                   int radius, Float4* scratch);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace increaser_lanes
