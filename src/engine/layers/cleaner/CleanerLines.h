// The cleaning and the limiting of lines side by side, for the cleaner's own
// files and the tests of its kernel: one line per Float4 at SSE2, two per
// Float8 at AVX2, four per Float16 at AVX-512 (CleanerLinesKernel.cpp). Line
// j of a set runs in lanes 4j .. 4j + 3 through the operations of a line
// alone, in the same order: every width gives the same words.
#pragma once

#include "engine/common/KernelTarget.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"

#include <cstddef>
#include <cstdint>

namespace cleaner_lines {

// The work areas of a set of `lines` lines side by side, each 64-byte
// aligned: X (the input, then scratch), V (the output) and D, 4 * lines
// floats a position; rows, `lines` floats a position.
struct Set {
    float* X;
    float* V;
    float* D;
    float* rows;
    // Positions of each line of the set (lanes past the set's lines repeat
    // its last line); all of one topLevel.
    int counts[4];
    // Optional: for each position i < min(counts) the addresses of the
    // set's records of that position (lines * i .. lines * i + lines - 1);
    // their scratch layers take the output as it is written.
    const uintptr_t* destinations;
};

// Bytes of a set's areas for lines of at most `longest` positions.
size_t setBytes(int lines, int longest);
// The areas of such a set in `area` (of setBytes), counts and destinations unset.
Set setIn(void* area, int lines, int longest);
// Bytes of a limiting job's work space for lines of at most `longest` positions.
inline size_t limitBytes(int longest) { return 64 + 96 * (size_t(longest) + 2); }

struct Kernels {
    // Lines a set holds: the vector's records.
    int lines;
    // Walks the first `lineCount` (1 .. lines) of `l` (lines of one
    // direction, starting at phase 0) in `picture` into the set's X: line j's
    // cleaning input (Y, Y + 16 (L - Y) for L = layers 0, 2, 1) in lanes
    // 4j .. 4j + 3, each line's last position repeated to the longest's
    // length, the missing lines copies of the last one; the addresses of the
    // positions all lines have into `destinations` (room for `lines` each).
    void (*gather)(Buffer2D<PointHDR>& picture, const ContrastCleaner::Line* l, int lineCount, const Set& set,
                   uintptr_t* destinations);
    // Cleans the set's lines into V (X and D are scratch). Lines shorter
    // than 128 positions come out as they went in.
    void (*clean)(const Set& set, Float4 coefficients);

    // Lines a limiting job holds.
    int limitLines;
    // The limiting sweeps (one forwards, one backwards) of the first
    // `lineCount` (1 .. limitLines) of `l` (lines of one direction, starting
    // at phase 0, none shorter than 1): lanes (Y, S0, S2, S1) of each record,
    // limited towards the luminance, into its scratch layers S0, S2, S1; no
    // other word is written. area: limitBytes of work space.
    void (*limit)(Buffer2D<PointHDR>& picture, const ContrastCleaner::Line* l, int lineCount, void* area,
                  Float4 coefficients);

    // Rows and columns a pixel-sweep job takes, and the bytes a position of
    // its work space (plus 192).
    int sweepRows, sweepColumns, sweepBytes;
    // Both limiting sweeps of the rows (columns) t .. t + sweepRows - 1 (t a
    // multiple of it), those inside the picture (ContrastCleaner's
    // pixelPasses, CleanerSweep.h); done(context, first line) after each
    // set of lines side by side (four rows, or four or eight columns).
    void (*sweep)(Buffer2D<PointHDR>& pixels, Buffer2D<ContrastCleaner::PackOutput>& sums,
                  const ContrastCleaner::PixelSweep& sweep, bool alongRows, int t, void* kept,
                  void (*done)(const void*, int), const void* context);
};
VUO_KERNEL_TABLES(Kernels)

inline const Kernels& kernels() { return kernelTable(sse2::kKernels, avx2::kKernels, avx512::kKernels); }

} // namespace cleaner_lines
