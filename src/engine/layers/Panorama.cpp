#include "engine/layers/Panorama.h"

#include "engine/common/EngineThreads.h"

#include <cstdint>
#include <cstring>

PanoramaPadding panoramaPadding(int width, int height)
{
    PanoramaPadding p;
    if (width > 32 && height > 32) {
        // Whole tiles, so that the picture starts on a tile boundary.
        p.padX = (width / 40 + 31) / 32 * 32;
        p.padY = (height / 40 + 31) / 32 * 32;
    }
    return p;
}

namespace panorama_detail {

void checkPaddedSizes(const Buffer2D<PointHDR>& destination, int width, int height, int chromaWidth,
                      int chromaHeight, int padX, int padY)
{
    if (padX < 0 || padY < 0 || padX > width || padY > height)
        throw std::invalid_argument("panorama: padding larger than the picture");
    if (chromaWidth < width || chromaHeight < height)
        throw std::invalid_argument("panorama: chroma smaller than the luminance");
    if (destination.width != width + padX || destination.height != height + 2 * padY)
        throw std::invalid_argument("panorama: padded buffer of the wrong size");
}

// Column a < padX := column W + a, whole records, every row; W >= padX, so the
// source columns are picture columns already filled.
void wrapColumns(Buffer2D<PointHDR>& destination, int padX)
{
    const int w = destination.width - padX;
    const int rows = destination.height;
    parallelFor(0, padX, 1, [&](int a) {
        for (int row = 0; row < rows; ++row)
            destination.element(a, row) = destination.element(w + a, row);
    }, engineThreadCount());
}

// The elements of the right and bottom edge tiles that lie outside the buffer.
void clearTilePadding(Buffer2D<PointHDR>& destination)
{
    const int columns = destination.width - (destination.tilesX - 1) * kTileSize;
    const int rows = destination.height - (destination.tilesY - 1) * kTileSize;
    if (destination.tileCount() == 0 || (columns == kTileSize && rows == kTileSize))
        return;
    // Jobs: the right column of tiles top to bottom, then the rest of the bottom row.
    const int across = destination.tilesX, down = destination.tilesY;
    parallelFor(0, down + across - 1, 1, [&](int job) {
        const int t = job < down ? job * across + across - 1 : (down - 1) * across + job - down;
        const int right = t % across == across - 1 ? columns : kTileSize;
        const int bottom = t / across == down - 1 ? rows : kTileSize;
        PointHDR* points = destination.tile(t).pixels;
        for (int v = 0; v < kTileSize; ++v)
            for (int u = v < bottom ? right : 0; u < kTileSize; ++u)
                points[v * kTileSize + u] = PointHDR{};
    }, engineThreadCount());
}

} // namespace panorama_detail

void blendPanoramaSeam(Buffer2D<PointHDR>& buffer, int padX, int padY)
{
    const int w = buffer.width - padX;
    if (padX < 0 || padY < 0 || w < padX || 2 * static_cast<long long>(padY) > buffer.height)
        throw std::invalid_argument("panorama: padding does not fit the buffer");
    const int rows = buffer.height;
    const float f = 1.0f / static_cast<float>(padX + 2);
    // Task a writes only column W + a, which is never a wrap column (W >= padX).
    parallelFor(0, padX, 1, [&](int a) {
        const float x = static_cast<float>(a + 1) * f;
        const float rest = 1.0f - x;
        for (int row = 0; row < rows; ++row) {
            const PointHDR& p = buffer.element(a, row);
            PointHDR& q = buffer.element(w + a, row);
            for (int k = 0; k < 8; ++k)
                q.word(k) = static_cast<uint16_t>(static_cast<int>(static_cast<float>(p.word(k)) * x) +
                                                  static_cast<int>(static_cast<float>(q.word(k)) * rest));
            const uint8_t* pb = reinterpret_cast<const uint8_t*>(&p) + 16;
            uint8_t* qb = reinterpret_cast<uint8_t*>(&q) + 16;
            for (int k = 0; k < 16; ++k)
                qb[k] = static_cast<uint8_t>(static_cast<int>(static_cast<float>(pb[k]) * x) +
                                             static_cast<int>(static_cast<float>(qb[k]) * rest));
        }
    }, engineThreadCount());
    buffer.crop(padX, padY, 0, padY);
}
