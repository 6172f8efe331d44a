// Scaled copies of tiled buffers: the entry points that choose the method.
//
//   scaleBuffer(source, destination, scale, highQuality)
//   scaleBufferLazy(source, view, scale, highQuality)
//
// scale == 1 is the same-size copy; highQuality (for reductions) supersamples
// below; anything else resamples (ResampleBuffer.h). highQuality with a factor
// above 1 would leave boxes without samples and resamples instead.
//
// Supersampling: with inverse = 1 / scale, destination (c, r) of a tile
// averages the source box [trunc(sx), trunc(sx + inverse)) x [trunc(sy),
// trunc(sy + inverse)), where sx and sy start at the tile origin times inverse
// and grow by repeated single-precision addition. Boxes are walked in absolute
// source coordinates with steps from an eight-entry table, so the number of
// samples per axis grows only slowly with the reduction and 32-bit sums cannot
// overflow. The average is taken in the source type (integer quotient of the
// sums, or float sums times 1 / count) and then converted. A destination tile's
// painted flag becomes the OR of the flags of the source tiles sampled. The lazy
// supersampling generator makes tiles identical to the eager copy's.
#pragma once

#include "image/ResampleBuffer.h"

namespace scale_detail {

// Supersampling serves only high-quality reductions; a factor at or above 1
// would leave boxes without samples.
inline bool supersamples(float scale, bool highQuality)
{
    return highQuality && scale > 0.0f && scale < 1.0f;
}

struct StepTable {
    int step[8];

    explicit StepTable(float inverse)
    {
        const int b = 1 - static_cast<int>(inverse * -0.25f);
        const int values[8] = {b / 2 + 1, b / 4 + 1, 3 * b / 4 + 1, b + 1, b / 6 + 1, 5 * b / 6 + 1, b / 3 + 1,
                               2 * b / 3 + 1};
        std::copy(values, values + 8, step);
    }
};

// The source coordinates each destination column (or row) of a tile
// samples, in walking order: the boxes of n positions from `start` on.
// Boxes hold at most 25 samples (b > inverse / 4 and the smallest step is
// b / 6 + 1), so a tile's 32 boxes fit.
struct BoxSamples {
    static constexpr int kMaxPerBox = 25;
    int first[kTileSize + 1]; // samples of box i: at[first[i]] .. at[first[i + 1] - 1]
    int at[kTileSize * kMaxPerBox];

    BoxSamples(float start, float inverse, int n, int limit, const StepTable& table)
    {
        float s = start;
        int k = 0;
        for (int i = 0; i < n; ++i) {
            first[i] = k;
            const int lo = static_cast<int>(s);
            const int hi = std::min(static_cast<int>(inverse + s), limit);
            for (int o = lo; o < hi; o += table.step[o % 8])
                at[k++] = o;
            s += inverse;
        }
        first[n] = k;
    }
    int count(int i) const { return first[i + 1] - first[i]; }
};

// Fills columns 0..columns-1 and rows 0..rows-1 of a destination tile whose
// origin is (x0, y0), and returns the OR of the painted flags met. Each
// destination row's source rows are walked once, left to right across the
// row's boxes, so the source streams through in order; every box still adds
// its samples row by row, each row from left to right (float sums depend
// on that order).
template <typename S, typename D>
bool supersampleTile(const TileBuffer<S>* tiles, int tilesX, int width, int height, float inverse,
                     const StepTable& table, int x0, int y0, int columns, int rows, D* out)
{
    using Sum = typename PixelTraits<S>::Sum;
    const BoxSamples across(static_cast<float>(x0) * inverse, inverse, columns, width, table);
    const BoxSamples down(static_cast<float>(y0) * inverse, inverse, rows, height, table);
    bool painted = false;
    Sum sums[kTileSize];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            sums[c] = Sum{};
        for (int k = down.first[r]; k < down.first[r + 1]; ++k) {
            const int t = down.at[k];
            const TileBuffer<S>* tileRow = tiles + (t / kTileSize) * tilesX;
            const int rowOffset = (t % kTileSize) * kTileSize;
            for (int c = 0; c < columns; ++c)
                for (int m = across.first[c]; m < across.first[c + 1]; ++m) {
                    const int o = across.at[m];
                    const TileBuffer<S>& tile = tileRow[o / kTileSize];
                    PixelTraits<S>::add(sums[c], tile.pixels[rowOffset + o % kTileSize]);
                    painted = painted || tile.painted;
                }
        }
        const int rowCount = down.count(r);
        for (int c = 0; c < columns; ++c) {
            const int count = rowCount * across.count(c);
            out[r * kTileSize + c] = count ? convertElement<D>(PixelTraits<S>::average(sums[c], count)) : D{};
        }
    }
    return painted;
}

} // namespace scale_detail

template <typename S, typename D>
void scaleBuffer(const LazyBuffer2D<S>& source, LazyBuffer2D<D>& destination, float scale, bool highQuality)
{
    if (scale == 1.0f) {
        copyBuffer(source, destination);
        return;
    }
    if (!scale_detail::supersamples(scale, highQuality)) {
        resampleBuffer(source, destination, scale);
        return;
    }
    if (scaledSize(source.width, scale) == 0 || scaledSize(source.height, scale) == 0)
        return;
    const float inverse = 1.0f / scale;
    const scale_detail::StepTable table(inverse);
    const TileBuffer<S>* from = source.tiles.get();
    TileBuffer<D>* to = destination.tiles.get();
    const int fromTilesX = source.tilesX, fromWidth = source.width, fromHeight = source.height;
    const int toTilesX = destination.tilesX, toWidth = destination.width, toHeight = destination.height;
    // scaleBufferTile
    parallelFor(0, destination.tileCount(), 1, [&](int k) {
        const int x0 = (k % toTilesX) * kTileSize;
        const int y0 = (k / toTilesX) * kTileSize;
        const int columns = kTileSize - std::max(0, x0 + kTileSize - toWidth);
        const int rows = kTileSize - std::max(0, y0 + kTileSize - toHeight);
        to[k].painted = scale_detail::supersampleTile(from, fromTilesX, fromWidth, fromHeight, inverse, table, x0, y0,
                                                      columns, rows, to[k].pixels);
    }, hardwareConcurrency());
}

// Computes the w x h part of the view's tile holding (x, y) by supersampling.
template <typename T>
struct ScaleTileGenerator {
    ViewSource<T> source;

    void operator()(TileBuffer<T>& tile, int x, int y, int w, int h) const
    {
        const scale_detail::StepTable table(source.inverse);
        tile.painted = scale_detail::supersampleTile(source.tiles.get(), source.tilesX, source.width, source.height,
                                                     source.inverse, table,
                                                     x / kTileSize * kTileSize, y / kTileSize * kTileSize, w, h,
                                                     tile.pixels);
    }
};

template <typename T>
void scaleBufferLazy(const LazyBuffer2D<T>& source, LazyBuffer2D<T>& destination, float scale, bool highQuality)
{
    if (scale == 1.0f) {
        copyBufferLazy(source, destination);
        return;
    }
    if (!scale_detail::supersamples(scale, highQuality)) {
        resampleBufferLazy(source, destination, scale);
        return;
    }
    destination.generator = ScaleTileGenerator<T>{ViewSource<T>(source, scale)};
}

// Only the tiles a reader generates take memory.
template <typename T>
LazyBuffer2D<T>::LazyBuffer2D(const LazyBuffer2D& source, float scale, bool highQuality)
    : LazyBuffer2D(scaledSize(source.width, scale), scaledSize(source.height, scale), Buffer2DSparse{})
{
    scaleBufferLazy(source, *this, scale, highQuality);
}

template <typename T>
Buffer2D<T>::Buffer2D(const LazyBuffer2D<T>& source, float scale, bool highQuality)
    : Buffer2D(scaledSize(source.width, scale), scaledSize(source.height, scale))
{
    scaleBuffer(source, *this, scale, highQuality);
}
