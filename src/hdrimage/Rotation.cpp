// Turns and mirrors move whole tiles: each line of tiles along the reversed
// axis (a row of tiles for a left turn and a horizontal mirror, a column for
// a right turn and a vertical mirror) becomes the same blocks with their
// contents reversed, turned where the picture turns, and shifted by the part
// of the last tile outside the picture; the tile table is then permuted.
// Lines are independent, so they run in parallel, and each needs only two
// tiles of scratch: no second picture.
//
// A picture's move also re-codes every tile with the project file's coder as
// the line finishes it (a vector group of tiles at a time, still in the
// cache): the coder predicts along each tile's scan, so the moved words are
// no longer what a project would store, and the picture in memory must stay
// what saving and reopening it gives. The coder is idempotent on its own
// output, so the re-coded picture is a fixed point again; the stored format
// is untouched.
#include "hdrimage/Rotation.h"

#include "hdrimage/ColorCacheKernel.h"
#include "hdrimage/HDRDataCodecInternal.h"
#include "hdrimage/HDRImage.h"

#include <algorithm>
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
// length - 1 - y). finished(j, block) is called as soon as new tile j is
// complete.
template <typename Finished>
void reverseLine(PointHDR* const* blocks, int stride, int n, int length, Move move, PointHDR* scratch,
                 Finished&& finished)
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
        // Old tile k is in the scratch now: its block is never read again.
        finished(j, target);
        std::swap(current, previous);
    }
}

// Re-codes the tiles of one line as they are finished: whole ones a vector
// group at a time, edge ones alone; then their cached colours when the
// picture's cache was current.
class LineRecoder {
public:
    explicit LineRecoder(const colorcache::Inputs* colours) : colours(colours), groupSize(quantizeGroupSize()) {}

    void add(PointHDR* tile, int columns, int rows)
    {
        if (columns < kTileSize || rows < kTileSize) {
            quantizeTile(tile, columns, rows);
            cacheColours(&tile, 1);
            return;
        }
        group[count++] = tile;
        if (count == groupSize)
            flush();
    }

    void flush()
    {
        if (count == 0)
            return;
        quantizeWholeTiles(group, count);
        cacheColours(group, count);
        count = 0;
    }

private:
    void cacheColours(PointHDR* const* tiles, int n) const
    {
        if (colours)
            for (int i = 0; i < n; ++i)
                colorcache::cacheTile(*colours, tiles[i]);
    }

    const colorcache::Inputs* colours;
    const int groupSize;
    PointHDR* group[16] = {};
    int count = 0;
};

// Where new tile j of a line lands in the new tile table.
int newPosition(Move move, int line, int j, int newTilesX)
{
    switch (move) {
    case Move::TurnLeft:
    case Move::MirrorVertical:
        return j * newTilesX + line;
    case Move::TurnRight:
    case Move::MirrorHorizontal:
        break;
    }
    return line * newTilesX + j;
}

// A picture's move re-codes the tiles (`recode`), and computes their cached
// colours from `colours` when given (null: the cache is stale anyway).
void moveTiles(Buffer2D<PointHDR>& buffer, Move move, bool recode = false,
               const colorcache::Inputs* colours = nullptr)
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
        const int newW = turn ? H : W, newH = turn ? W : H;
        const int threads = hardwareConcurrency();
        // Allocated before anything moves: a failure leaves the picture as it was.
        std::unique_ptr<PointHDR[]> scratch(new PointHDR[static_cast<size_t>(threads) * 2 * kTileElements]);
        // The last line first: when the picture ends inside it, its tiles
        // are all edge tiles, re-coded one by one, and would otherwise be
        // the tail of the loop.
        parallelFor(0, lines, 1, [&](int i) {
            const int line = lines - 1 - i;
            PointHDR* const* own = blocks.data() + (alongX ? static_cast<size_t>(line) * oldTilesX : line);
            const int stride = alongX ? 1 : oldTilesX;
            PointHDR* lineScratch = scratch.get() + static_cast<size_t>(threadWorkerIndex) * 2 * kTileElements;
            if (recode) {
                LineRecoder recoder(colours);
                reverseLine(own, stride, n, length, move, lineScratch, [&](int j, PointHDR* tile) {
                    const int position = newPosition(move, line, j, newTilesX);
                    recoder.add(tile, std::min(kTileSize, newW - (position % newTilesX) * kTileSize),
                                std::min(kTileSize, newH - (position / newTilesX) * kTileSize));
                });
                recoder.flush();
            } else {
                reverseLine(own, stride, n, length, move, lineScratch, [](int, PointHDR*) {});
            }
            // Only the pixel blocks move; each table entry keeps its other fields.
            for (int j = 0; j < n; ++j)
                table[newPosition(move, line, j, newTilesX)].pixels = own[(n - 1 - j) * stride];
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

// A lazy view is reset, not moved, and makes its tiles anew from its source:
// nothing to re-code. A current colour cache is computed again for the
// re-coded pixels, as the project reopened would compute it.
void movePicture(HDRImage& picture, Move move)
{
    const colorcache::Inputs colours = colorcache::inputsOf(picture);
    moveTiles(picture, move, !picture.lazy, picture.colorCacheDirty ? nullptr : &colours);
    if (move == Move::TurnLeft || move == Move::TurnRight) {
        exchangeSides(picture.rendered);
        exchangeSides(picture.paintBuffer);
    }
    picture.invalidate();
}

} // namespace

void HDRImage::rotateLeft() { movePicture(*this, Move::TurnLeft); }

void HDRImage::rotateRight() { movePicture(*this, Move::TurnRight); }

void HDRImage::flipHorizontal() { movePicture(*this, Move::MirrorHorizontal); }

void HDRImage::flipVertical() { movePicture(*this, Move::MirrorVertical); }
