// Turning and mirroring a PointHDR buffer in place, inside its tiles: a
// picture of tens of megapixels is never copied. Turns exchange width and
// height (and the tile counts). Tiles' contents move within the pixel block
// and the table's pixel pointers are permuted (so the block need not hold
// the tiles in table order afterwards); the table entries' other fields stay
// by position. A lazy buffer (a scaled view) is not moved but has its tiles
// reset, to be generated again. Elements of edge tiles outside the picture
// are dropped. Scratch is a pointer per tile and two tiles per thread,
// allocated before anything changes (std::bad_alloc leaves the buffer as it was).
#pragma once

#include "engine/PointHDR.h"
#include "image/Buffer2D.h"

void rotateBufferLeft(Buffer2D<PointHDR>& buffer);  // (x, y) -> (y, W - 1 - x)
void rotateBufferRight(Buffer2D<PointHDR>& buffer); // (x, y) -> (H - 1 - y, x)
void flipBufferHorizontal(Buffer2D<PointHDR>& buffer);
void flipBufferVertical(Buffer2D<PointHDR>& buffer);
