// The codec's re-coding of single tiles (HDRDataCodec.cpp), for passes that
// make tiles anew and re-code each one while it is still in the cache (turns
// and mirrors): the same words as HDRImage::quantize() gives those tiles.
#pragma once

#include "image/PointHDR.h"

// Whole tiles re-coded at once at the current vector level (one per lane).
int quantizeGroupSize();

// Re-codes `count` (1 .. quantizeGroupSize()) whole tiles, every element
// inside the picture.
void quantizeWholeTiles(PointHDR* const* tiles, int count);

// Re-codes a tile whose first `columns` x `rows` elements lie inside the
// picture; the others take their predecessor's value in the scan.
void quantizeTile(PointHDR* tile, int columns, int rows);
