// Turns and mirrors move whole tiles: each line of tiles along the reversed
// axis (a row of tiles for a left turn and a horizontal mirror, a column for
// a right turn and a vertical mirror) becomes the same blocks with their
// contents reversed, turned where the picture turns, and shifted by the part
// of the last tile outside the picture; the tile table is then permuted.
// Lines are independent, so they run in parallel, and each needs only two
// tiles of scratch: no second picture.
#include "hdrimage/Rotation.h"

#include "hdrimage/HDRImage.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

enum class Move { TurnLeft, TurnRight, MirrorHorizontal, MirrorVertical };

// Reverses one line of n tiles (blocks[0], blocks[stride], ... in the order
// of the reversed axis a, `length` elements of it inside the picture); the other
// axis b stays. New tile j takes the block of old tile n - 1 - j. A turn
// also exchanges the axes: the reversed axis becomes the new rows for a left
// turn (new y = length - 1 - x) and the new columns for a right turn (new x =
// length - 1 - y).
void reverseLine(PointHDR* const* blocks, int stride, int n, int length, Move move, PointHDR* scratch)
{
    // Position of element (a, b) within a tile, before and after.
    const bool oldRows = move == Move::TurnRight || move == Move::MirrorVertical;   // a is the old row
    const bool newRows = move == Move::TurnLeft || move == Move::MirrorVertical;    // a is the new row
    const int shift = n * kTileSize - length; // elements of the last tile outside the picture
    PointHDR* current = scratch;              // old tile k, copied before its block is written
    PointHDR* previous = scratch + kTileElements;
    std::memcpy(static_cast<void*>(current), blocks[(n - 1) * stride], kTileElements * sizeof(PointHDR));
    for (int j = 0; j < n; ++j) {
        const int k = n - 1 - j;
        if (k > 0)
            std::memcpy(static_cast<void*>(previous), blocks[(k - 1) * stride], kTileElements * sizeof(PointHDR));
        PointHDR* target = blocks[k * stride];
        // New position a' = 32j + la comes from old a = 32k + 31 - shift - la:
        // in tile k while that is not negative, else in tile k - 1.
        for (int la = 0; la < kTileSize; ++la) {
            int a = kTileSize - 1 - shift - la;
            const PointHDR* from = current;
            if (a < 0) {
                if (k == 0)
                    break; // beyond the picture's first element: outside the new picture
                a += kTileSize;
                from = previous;
            }
            if (oldRows && newRows) {
                std::memcpy(static_cast<void*>(target + la * kTileSize), from + a * kTileSize,
                            kTileSize * sizeof(PointHDR));
            } else {
                for (int b = 0; b < kTileSize; ++b)
                    target[newRows ? la * kTileSize + b : b * kTileSize + la] =
                        from[oldRows ? a * kTileSize + b : b * kTileSize + a];
            }
        }
        std::swap(current, previous);
    }
}

void moveTiles(Buffer2D<PointHDR>& buffer, Move move)
{
    const int W = buffer.width, H = buffer.height;
    const int oldTilesX = buffer.tilesX, oldTilesY = buffer.tilesY;
    const bool turn = move == Move::TurnLeft || move == Move::TurnRight;
    if (buffer.lazy) {
        buffer.resetTiles();
    } else if (W > 0 && H > 0) {
        TileBuffer<PointHDR>* table = buffer.tiles.get();
        const int count = buffer.tileCount();
        std::vector<PointHDR*> blocks(static_cast<size_t>(count));
        for (int t = 0; t < count; ++t)
            blocks[static_cast<size_t>(t)] = table[t].pixels;
        // Lines along x (rows of tiles) or along y (columns of tiles).
        const bool alongX = move == Move::TurnLeft || move == Move::MirrorHorizontal;
        const int lines = alongX ? oldTilesY : oldTilesX;
        const int n = alongX ? oldTilesX : oldTilesY;
        const int length = alongX ? W : H;
        const int newTilesX = turn ? oldTilesY : oldTilesX;
        const int threads = hardwareConcurrency();
        // Allocated before anything moves: a failure leaves the picture as it was.
        std::unique_ptr<PointHDR[]> scratch(new PointHDR[static_cast<size_t>(threads) * 2 * kTileElements]);
        parallelFor(0, lines, 1, [&](int line) {
            PointHDR* const* own = blocks.data() + (alongX ? static_cast<size_t>(line) * oldTilesX : line);
            const int stride = alongX ? 1 : oldTilesX;
            reverseLine(own, stride, n, length, move,
                        scratch.get() + static_cast<size_t>(threadWorkerIndex) * 2 * kTileElements);
            // Only the pixel blocks move; each table entry keeps its other fields.
            for (int j = 0; j < n; ++j) {
                int position = 0;
                switch (move) {
                case Move::TurnLeft: position = j * newTilesX + line; break;
                case Move::TurnRight: position = line * newTilesX + j; break;
                case Move::MirrorHorizontal: position = line * newTilesX + j; break;
                case Move::MirrorVertical: position = j * newTilesX + line; break;
                }
                table[position].pixels = own[(n - 1 - j) * stride];
            }
        }, threads);
    }
    if (turn) {
        buffer.width = H;
        buffer.height = W;
        buffer.tilesX = oldTilesY;
        buffer.tilesY = oldTilesX;
    }
}

} // namespace

void rotateBufferLeft(Buffer2D<PointHDR>& buffer) { moveTiles(buffer, Move::TurnLeft); }

void rotateBufferRight(Buffer2D<PointHDR>& buffer) { moveTiles(buffer, Move::TurnRight); }

void flipBufferHorizontal(Buffer2D<PointHDR>& buffer) { moveTiles(buffer, Move::MirrorHorizontal); }

void flipBufferVertical(Buffer2D<PointHDR>& buffer) { moveTiles(buffer, Move::MirrorVertical); }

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
