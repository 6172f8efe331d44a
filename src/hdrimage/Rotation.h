// Turning and mirroring a PointHDR buffer in place, inside its tiles: a
// picture of tens of megapixels is never copied. Turns exchange width and
// height (and the tile counts); the tile table and pixel block stay, read
// with the exchanged dimensions. A lazy buffer (a scaled view) is not moved
// but has its tiles reset, to be generated again. Elements of edge tiles
// outside the picture are dropped. Turns need one byte per pixel of scratch
// and can throw std::bad_alloc before anything changes.
#pragma once

#include "image/PointHDR.h"
#include "image/Buffer2D.h"

void rotateBufferLeft(Buffer2D<PointHDR>& buffer);  // (x, y) -> (y, W - 1 - x)
void rotateBufferRight(Buffer2D<PointHDR>& buffer); // (x, y) -> (H - 1 - y, x)
void flipBufferHorizontal(Buffer2D<PointHDR>& buffer);
void flipBufferVertical(Buffer2D<PointHDR>& buffer);
