// The tent blur's walk of sixteen lines side by side (LayerBlursAvx512.cpp),
// one line per lane of a Float16: every lane does the baseline's IEEE
// operations (LayerBlurs.cpp) in its order, so the words come out the same.
#pragma once

#include "engine/PointHDR.h"
#include "image/Buffer2D.h"

// Sixteen lines of one tile: rows `first` .. first + 15 (first a multiple of
// 16), walked along x, or columns likewise, walked along y.
struct LayerBlurLanes {
    const TileBuffer<PointHDR>* inTiles; // read: the source word (rows) or the destination word (columns)
    TileBuffer<PointHDR>* outTiles;
    int tilesX;
    int first;
    int n;            // samples per line
    int inWord;
    int outWord;
    int radius;
    float q, lo, hi;  // the result is clamp(sum * q, lo, hi), truncated
    bool isSigned;
    int period;       // rows of a panorama: its period; 0 for lines mirrored at both ends
    unsigned groups;  // bit g: lanes 4 g .. 4 g + 3 are written (their first line lies in the picture)
    float* ring;      // (2 radius + 1) * 16 floats, 64-byte aligned
};

void blurRowLanesAvx512(const LayerBlurLanes& lanes);
void blurColumnLanesAvx512(const LayerBlurLanes& lanes);
