// Turns follow the permutation's cycles through the shared tiles, read once
// with the old and once with the turned dimensions; a map of visited
// destinations keeps every cycle linear, whatever the picture's size.
// Flips exchange elements within a row or a pair of rows, rows in parallel.
#include "hdrimage/Rotation.h"

#include "hdrimage/HDRImage.h"

#include <utility>
#include <vector>

namespace {

template <typename Destination>
void rotate(Buffer2D<PointHDR>& buffer, Destination destination)
{
    const int W = buffer.width, H = buffer.height;
    const int oldTilesX = buffer.tilesX, oldTilesY = buffer.tilesY;
    if (buffer.lazy) {
        buffer.resetTiles();
    } else if (W > 0 && H > 0) {
        // Visited flags by destination, H wide and W high.
        std::vector<unsigned char> visited(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
        TileBuffer<PointHDR>* table = buffer.tiles.get();
        // Memory of turned position (tx, ty): the turned picture has oldTilesY tiles across.
        const auto turned = [&](int tx, int ty) -> PointHDR& {
            return table[(ty / kTileSize) * oldTilesY + tx / kTileSize].pixels[(ty % kTileSize) * kTileSize + tx % kTileSize];
        };
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                std::pair<int, int> d = destination(x, y, W, H);
                if (visited[static_cast<size_t>(d.second) * H + d.first])
                    continue;
                PointHDR carry = buffer.element(x, y);
                for (;;) {
                    PointHDR& slot = turned(d.first, d.second);
                    const PointHDR displaced = slot;
                    slot = carry;
                    visited[static_cast<size_t>(d.second) * H + d.first] = 1;
                    // The element that lay in this slot before the turn.
                    const int t = (d.second / kTileSize) * oldTilesY + d.first / kTileSize;
                    const int xo = (t % oldTilesX) * kTileSize + d.first % kTileSize;
                    const int yo = (t / oldTilesX) * kTileSize + d.second % kTileSize;
                    if (xo >= W || yo >= H)
                        break; // outside the old picture: dropped
                    d = destination(xo, yo, W, H);
                    if (visited[static_cast<size_t>(d.second) * H + d.first])
                        break;
                    carry = displaced;
                }
            }
        }
    }
    buffer.width = H;
    buffer.height = W;
    buffer.tilesX = oldTilesY;
    buffer.tilesY = oldTilesX;
}

} // namespace

void rotateBufferLeft(Buffer2D<PointHDR>& buffer)
{
    rotate(buffer, [](int x, int y, int W, int) { return std::make_pair(y, W - 1 - x); });
}

void rotateBufferRight(Buffer2D<PointHDR>& buffer)
{
    rotate(buffer, [](int x, int y, int, int H) { return std::make_pair(H - 1 - y, x); });
}

void flipBufferHorizontal(Buffer2D<PointHDR>& buffer)
{
    if (buffer.lazy) {
        buffer.resetTiles();
        return;
    }
    const int W = buffer.width;
    parallelFor(0, buffer.height, 1, [&](int y) {
        for (int i = 0; i < W / 2; ++i)
            std::swap(buffer.element(i, y), buffer.element(W - 1 - i, y));
    }, hardwareConcurrency());
}

void flipBufferVertical(Buffer2D<PointHDR>& buffer)
{
    if (buffer.lazy) {
        buffer.resetTiles();
        return;
    }
    const int W = buffer.width, H = buffer.height;
    parallelFor(0, H / 2, 1, [&](int y) {
        for (int x = 0; x < W; ++x)
            std::swap(buffer.element(x, y), buffer.element(x, H - 1 - y));
    }, hardwareConcurrency());
}

namespace {

template <typename T>
void exchangeSides(LazyBuffer2D<T>& buffer)
{
    std::swap(buffer.width, buffer.height);
    std::swap(buffer.tilesX, buffer.tilesY);
}

} // namespace

void HDRImage::rotateLeft()
{
    rotateBufferLeft(*this);
    exchangeSides(rendered);
    exchangeSides(paintBuffer);
    invalidate();
}

void HDRImage::rotateRight()
{
    rotateBufferRight(*this);
    exchangeSides(rendered);
    exchangeSides(paintBuffer);
    invalidate();
}

void HDRImage::flipHorizontal()
{
    flipBufferHorizontal(*this);
    invalidate();
}

void HDRImage::flipVertical()
{
    flipBufferVertical(*this);
    invalidate();
}
