// The increaser's records, for its own files (ContrastIncreaser.cpp, the
// kernel files and the tests of the line operations): four lines side by
// side, the operator's results and the tables its radius loop reads.
#pragma once

#include "engine/layers/increaser/ContrastIncreaser.h"

// One position of four parallel lines, one line per lane: vec[slot][lane].
struct ContrastIncreaser::LineRecord {
    enum Slot {
        Value,     // sample; after the pre-filter the filtered sample
        MinSlot,   // scratch, then the minimum pyramid
        MaxSlot,   // scratch, then the maximum pyramid
        Unfiltered // sample before the pre-filter
    };
    alignas(16) float vec[4][4];
    Float4 get(int slot) const { return Float4::loadAligned(vec[slot]); }
    void set(int slot, Float4 x) { x.storeAligned(vec[slot]); }
};

// The operator's three results for one position: vec[output][lane].
struct ContrastIncreaser::OutputRecord {
    alignas(16) float vec[3][4];
    Float4 get(int output) const { return Float4::loadAligned(vec[output]); }
    void set(int output, Float4 x) { x.storeAligned(vec[output]); }
};

// What the operator's radius loop reads besides the lines: the envelope
// tables (minimum, maximum and detail envelope in three arrays, each
// entry one Float4, so that two or four neighbouring positions are one
// 8- or 16-lane load), the table index of each radius's right and left
// envelope of line position 0, and each radius's step scale.
struct ContrastIncreaser::OperatorTables {
    const Float4* mn;
    const Float4* mx;
    const Float4* middle;
    const int* right;
    const int* left;
    const Float4* stepScale;
    int radiusCount;
    int shortCount; // leading radii that feed the detail output
    float e;
};
