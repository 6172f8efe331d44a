// Resampling of tiled buffers by one factor on both axes.
//
// The result has trunc(W * scale) x trunc(H * scale) elements (scaledSize).
// With s = 1 / scale, destination (x, y) sits at source (x * s, y * s): no
// half-pixel offset. s > 1 averages a box of bilinear samples taken with the
// box start's fractions (resampleRowsArea), s <= 1 takes one bilinear sample
// (resampleRowsBilinear), scale == 1 is the plain copy of ConvertBuffer.h.
// Source elements are converted to the destination type first; integer
// samples and results are truncated, never rounded.
//
//   resampleBuffer(source, destination, scale)   eager, one task per row; the
//                                                destination holds at least the scaled size
//   resampleBufferLazy(source, view, scale)      installs a tile generator; the
//                                                view has exactly the scaled size
//
// The lazy generator builds coordinates by repeated addition from the tile
// origin and ends boxes at trunc(f + s) (no + 0.5), so views and eager copies
// differ slightly. Neither form touches a tile's painted flag. Sources must be
// fully generated: their tiles are read as they are.
#pragma once

#include "image/ConvertBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

// trunc(float(size) * scale); non-positive or NaN factors give 0, sizes that
// cannot be allocated throw std::bad_alloc.
inline int scaledSize(int size, float scale)
{
    const float product = static_cast<float>(size) * scale;
    if (!(product >= 1.0f))
        return 0;
    if (product >= static_cast<float>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    return static_cast<int>(product);
}

namespace resample_detail {

// Bilinear samples of the source, every source element converted to D
// first; the last column and row repeat. Rows j and min(j + 1, H - 1) are
// read through a RowPair; a walk along a row reuses the right-hand column of
// one sample as the left-hand column of the next.
template <typename S, typename D>
struct Sampler {
    static constexpr int kVectors = PixelTraits<D>::kVectors;
    const TileBuffer<S>* tiles;
    int tilesX;
    int width;
    int height;

    struct RowPair {
        const TileBuffer<S>* top;
        const TileBuffer<S>* bottom;
        int topOffset;
        int bottomOffset;
    };

    RowPair rows(int j) const
    {
        const int j1 = std::min(j + 1, height - 1);
        return {tiles + (j / kTileSize) * tilesX, tiles + (j1 / kTileSize) * tilesX, (j % kTileSize) * kTileSize,
                (j1 % kTileSize) * kTileSize};
    }

    // Elements (i, j) and (i, j + 1) of the pair.
    void loadColumn(const RowPair& r, int i, Float4* top, Float4* bottom) const
    {
        const int t = i / kTileSize, o = i % kTileSize;
        PixelTraits<D>::load(convertElement<D>(r.top[t].pixels[r.topOffset + o]), top);
        PixelTraits<D>::load(convertElement<D>(r.bottom[t].pixels[r.bottomOffset + o]), bottom);
    }

    // Left and right columns of the sample at column i.
    struct Columns {
        int i = -2;
        Float4 p00[kVectors], p01[kVectors], p10[kVectors], p11[kVectors];
    };

    void moveTo(const RowPair& r, int i, Columns& c) const
    {
        if (i == c.i)
            return;
        if (i == c.i + 1) {
            for (int k = 0; k < kVectors; ++k) {
                c.p00[k] = c.p10[k];
                c.p01[k] = c.p11[k];
            }
        } else {
            loadColumn(r, i, c.p00, c.p01);
        }
        loadColumn(r, std::min(i + 1, width - 1), c.p10, c.p11);
        c.i = i;
    }

    static void blend(const Columns& c, Float4 fx, Float4 gx, Float4 fy, Float4 gy, Float4* out)
    {
        for (int k = 0; k < kVectors; ++k) {
            const Float4 top = c.p00[k] * gx + c.p10[k] * fx;
            const Float4 bottom = c.p01[k] * gx + c.p11[k] * fx;
            out[k] = top * gy + bottom * fy;
        }
    }

    // One sample per element: column c of the row at source row position fy
    // has source column position fxAt(c); put(c, element) stores it.
    template <typename FxAt, typename Put>
    void bilinearRow(float fy, int count, FxAt fxAt, Put put) const
    {
        const int j = std::min(static_cast<int>(fy), height - 1);
        const float ty = fy - static_cast<float>(j);
        const Float4 fyv(ty), gyv(1.0f - ty);
        const RowPair r = rows(j);
        Columns columns;
        for (int c = 0; c < count; ++c) {
            const float fx = fxAt(c);
            const int i = std::min(static_cast<int>(fx), width - 1);
            const float tx = fx - static_cast<float>(i);
            moveTo(r, i, columns);
            Float4 v[kVectors];
            blend(columns, Float4(tx), Float4(1.0f - tx), fyv, gyv, v);
            put(c, PixelTraits<D>::store(v));
        }
    }

    // One element from the box [x0, x1) x [y0, y1), every sample taken with
    // the fractions (tx, ty) of the box start; samples of integer types are
    // truncated before they are added.
    D area(int x0, int x1, int y0, int y1, float tx, float ty) const
    {
        const int n = std::max(1, (x1 - x0) * (y1 - y0));
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        const Float4 fx(tx), gx(1.0f - tx), fy(ty), gy(1.0f - ty);
        Float4 sum[kVectors];
        for (int j = y0; j < y1; ++j) {
            const RowPair r = rows(j);
            Columns columns;
            for (int i = x0; i < x1; ++i) {
                moveTo(r, i, columns);
                Float4 v[kVectors];
                blend(columns, fx, gx, fy, gy, v);
                for (int k = 0; k < kVectors; ++k)
                    sum[k] += PixelTraits<D>::kIntegerChannels ? truncateLanes(v[k]) : v[k];
            }
        }
        if constexpr (PixelTraits<D>::kAreaDividesByCount) {
            const Float4 count(static_cast<float>(n));
            for (int k = 0; k < kVectors; ++k)
                sum[k] = sum[k] / count;
        } else {
            const Float4 r(1.0f / static_cast<float>(n));
            for (int k = 0; k < kVectors; ++k)
                sum[k] = sum[k] * r;
        }
        return PixelTraits<D>::store(sum);
    }

    // The elements from `first` on of a row of area boxes (box starts and ends
    // as resampleBuffer places them, rows [y0, y1), fraction ty), as area()
    // computes each, put(x, element) storing them; returns the column after
    // the last one done. The run's source columns are converted once per row
    // into a window on the stack, which bounds the run: a box too wide for the
    // window alone is left to area().
    template <typename Put>
    int areaRun(int first, int outWidth, float s, int y0, int y1, float ty, Put put) const
    {
        constexpr int kBoxes = 64, kWindow = 512;
        struct Box {
            int x0, x1, n;
            float tx;
        };
        Box boxes[kBoxes];
        int count = 0, lo = 0, hi = 0; // source columns [lo, hi) of the window
        for (int x = first; x < outWidth && count < kBoxes; ++x) {
            const float fx = static_cast<float>(x) * s;
            const int x0 = static_cast<int>(fx);
            const int x1 = std::max(x0 + 1, static_cast<int>((fx + s) + 0.5f));
            // Columns read: [x0, min(x1, width)) and each one's right neighbour.
            const int end = std::min(x1, width - 1) + 1;
            if (count == 0)
                lo = x0;
            if (end - lo > kWindow)
                break;
            hi = end;
            boxes[count++] = {x0, std::min(x1, width), std::max(1, (x1 - x0) * (y1 - y0)),
                              fx - static_cast<float>(x0)};
        }
        if (count == 0) {
            const float fx = static_cast<float>(first) * s;
            const int x0 = static_cast<int>(fx);
            const int x1 = std::max(x0 + 1, static_cast<int>((fx + s) + 0.5f));
            put(first, area(x0, x1, y0, y1, fx - static_cast<float>(x0), ty));
            return first + 1;
        }

        Float4 windows[2][kWindow][kVectors];
        const auto convertRow = [&](int j, Float4 (*window)[kVectors]) {
            const TileBuffer<S>* row = tiles + (j / kTileSize) * tilesX;
            const int offset = (j % kTileSize) * kTileSize;
            for (int i = lo; i < hi; ++i)
                PixelTraits<D>::load(convertElement<D>(row[i / kTileSize].pixels[offset + i % kTileSize]),
                                     window[i - lo]);
        };
        Float4 sums[kBoxes][kVectors];
        const Float4 fy(ty), gy(1.0f - ty);
        const int yEnd = std::min(y1, height);
        int top = 0;
        convertRow(y0, windows[top]);
        for (int j = y0; j < yEnd; ++j) {
            // Row j + 1 (the last row repeats) is the next row's top.
            convertRow(std::min(j + 1, height - 1), windows[1 - top]);
            const Float4(*upper)[kVectors] = windows[top];
            const Float4(*lower)[kVectors] = windows[1 - top];
            for (int b = 0; b < count; ++b) {
                const Box& box = boxes[b];
                const Float4 fx(box.tx), gx(1.0f - box.tx);
                for (int i = box.x0; i < box.x1; ++i) {
                    const int left = i - lo, right = std::min(i + 1, width - 1) - lo;
                    for (int k = 0; k < kVectors; ++k) {
                        const Float4 t = upper[left][k] * gx + upper[right][k] * fx;
                        const Float4 u = lower[left][k] * gx + lower[right][k] * fx;
                        const Float4 v = t * gy + u * fy;
                        sums[b][k] += PixelTraits<D>::kIntegerChannels ? truncateLanes(v) : v;
                    }
                }
            }
            top = 1 - top;
        }
        for (int b = 0; b < count; ++b) {
            if constexpr (PixelTraits<D>::kAreaDividesByCount) {
                const Float4 n(static_cast<float>(boxes[b].n));
                for (int k = 0; k < kVectors; ++k)
                    sums[b][k] = sums[b][k] / n;
            } else {
                const Float4 r(1.0f / static_cast<float>(boxes[b].n));
                for (int k = 0; k < kVectors; ++k)
                    sums[b][k] = sums[b][k] * r;
            }
            put(first + b, PixelTraits<D>::store(sums[b]));
        }
        return first + count;
    }
};

} // namespace resample_detail

template <typename S, typename D>
void resampleBuffer(const LazyBuffer2D<S>& source, LazyBuffer2D<D>& destination, float scale)
{
    if (scale == 1.0f) {
        copyBuffer(source, destination);
        return;
    }
    const int outWidth = scaledSize(source.width, scale);
    const int outHeight = scaledSize(source.height, scale);
    if (outWidth == 0 || outHeight == 0)
        return;
    const float s = 1.0f / scale;
    const resample_detail::Sampler<S, D> sampler{source.tiles.get(), source.tilesX, source.width, source.height};
    const TileBuffer<D>* to = destination.tiles.get();
    const int toTilesX = destination.tilesX;
    if (s > 1.0f) {
        // resampleRowsArea
        parallelFor(0, outHeight, 1, [&](int y) {
            const float fy = static_cast<float>(y) * s;
            const int y0 = static_cast<int>(fy);
            const int y1 = std::max(y0 + 1, static_cast<int>((fy + s) + 0.5f));
            const float ty = fy - static_cast<float>(y0);
            for (int x = 0; x < outWidth;)
                x = sampler.areaRun(x, outWidth, s, y0, y1, ty,
                                    [&](int c, const D& element) { tileElement(to, toTilesX, c, y) = element; });
        }, hardwareConcurrency());
    } else {
        // resampleRowsBilinear
        parallelFor(0, outHeight, 1, [&](int y) {
            sampler.bilinearRow(
                static_cast<float>(y) * s, outWidth, [s](int x) { return static_cast<float>(x) * s; },
                [&](int x, const D& element) { tileElement(to, toTilesX, x, y) = element; });
        }, hardwareConcurrency());
    }
}

// What a view's tile generator keeps of its source: shared ownership of the
// tiles, the source's size (so that no sample reads past it) and the step
// 1 / scale.
template <typename T>
struct ViewSource {
    std::shared_ptr<TileBuffer<T>> tiles;
    std::shared_ptr<T> pixels;
    int tilesX;
    int width;
    int height;
    float inverse;

    ViewSource(const LazyBuffer2D<T>& source, float scale)
        : tiles(source.tiles), pixels(source.pixels), tilesX(source.tilesX), width(source.width),
          height(source.height), inverse(1.0f / scale)
    {
    }
};

// Computes the w x h part of the view's tile holding (x, y).
template <typename T>
struct ResampleTileGenerator {
    ViewSource<T> source;

    void operator()(TileBuffer<T>& tile, int x, int y, int w, int h) const
    {
        const float s = source.inverse;
        const resample_detail::Sampler<T, T> sampler{source.tiles.get(), source.tilesX, source.width, source.height};
        const int ox = x / kTileSize * kTileSize;
        const int oy = y / kTileSize * kTileSize;
        float fy = static_cast<float>(oy) * s;
        for (int r = 0; r < h; ++r, fy += s) {
            float fx = static_cast<float>(ox) * s;
            T* out = tile.pixels + r * kTileSize;
            if (s > 1.0f) {
                const int y0 = static_cast<int>(fy);
                const int y1 = static_cast<int>(fy + s);
                const float ty = fy - static_cast<float>(y0);
                for (int c = 0; c < w; ++c, fx += s) {
                    const int x0 = static_cast<int>(fx);
                    out[c] = sampler.area(x0, static_cast<int>(fx + s), y0, y1, fx - static_cast<float>(x0), ty);
                }
            } else {
                // fx accumulates by repeated addition along the row.
                sampler.bilinearRow(
                    fy, w, [&fx, s](int c) { return c == 0 ? fx : (fx += s); },
                    [out](int c, const T& element) { out[c] = element; });
            }
        }
    }
};

template <typename T>
void resampleBufferLazy(const LazyBuffer2D<T>& source, LazyBuffer2D<T>& destination, float scale)
{
    if (scale == 1.0f) {
        copyBufferLazy(source, destination);
        return;
    }
    destination.generator = ResampleTileGenerator<T>{ViewSource<T>(source, scale)};
}
