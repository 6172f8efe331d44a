// The readers' one copy kernel: decoded rows go straight into an image's
// tiles, 32 pixels at a time, instead of through a per-pixel tile lookup.
#pragma once

#include "image/Image.h"
#include "image/ThreadPool.h"

#include <algorithm>

// Row y of the image := pixelAt(x) for x = 0 .. width - 1.
template <typename Color, typename PixelAt>
void storeRow(ImageRGB<Color>& image, int y, const PixelAt& pixelAt)
{
    const int width = image.Buffer2D<Color>::width;
    TileBuffer<Color>* tileRow = &image.tile((y / kTileSize) * image.tilesX);
    const int offset = (y % kTileSize) * kTileSize;
    for (int x0 = 0, tx = 0; x0 < width; x0 += kTileSize, ++tx) {
        Color* destination = tileRow[tx].pixels + offset;
        const int count = std::min(kTileSize, width - x0);
        for (int i = 0; i < count; ++i)
            destination[i] = pixelAt(x0 + i);
    }
}

// Every row, one parallel task per band of 32 rows: pixelAt(x, y) must be
// safe to call from several workers at once.
template <typename Color, typename PixelAt>
void storeAllRows(ImageRGB<Color>& image, const PixelAt& pixelAt)
{
    const int height = image.Buffer2D<Color>::height;
    parallelFor(0, image.tilesY, 1, [&](int band) {
        const int last = std::min(height, (band + 1) * kTileSize);
        for (int y = band * kTileSize; y < last; ++y)
            storeRow(image, y, [&](int x) { return pixelAt(x, y); });
    }, hardwareConcurrency());
}
