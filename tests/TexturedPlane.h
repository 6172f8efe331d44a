// A 16-bit plane with texture at several scales, shifted by (dx, dy): the
// alignment's tests and benches match such planes against each other.
#pragma once

#include "image/Buffer2D.h"

#include <cstdint>

inline Buffer2D<unsigned short> texturedPlane(int w, int h, int dx, int dy)
{
    Buffer2D<unsigned short> plane(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int u = x + dx, v = y + dy;
            plane.element(x, y) = uint16_t(((u * 131 + v * 71) % 257) * 200 + ((u / 9 + v / 7) % 2) * 9000 + 8192);
        }
    return plane;
}
