// Same-size conversion, region copy and lazy copy of tiled buffers.
//
//   copyBuffer(source, destination)          every tile converted whole (edge
//                                            tiles included); same type: tile memory copied
//   copyBufferRegion(source, dest, x, y, w, h)
//                                            dest(i, j) = source(x + i, y + j), i < w, j < h
//   copyBufferLazy(source, destination)      installs copyTileGenerator
//
// Channels follow the rules of ColorRGB.h. Eager forms run one parallelFor
// task per tile (conversion) or per row (region), read the source's tile memory
// as it is (no lazy tile is generated) and change only destination pixels.
// Sizes are the caller's: a destination of the source's size, a region inside
// the source and a destination of at least w x h.
//
// A lazy generator holds the source's tile table and pixel block, never the
// source object, so a view outlives its source; it reads the source when a
// tile is generated.
#pragma once

#include "image/Buffer2D.h"
#include "image/PixelTraits.h"
#include "image/ThreadPool.h"

#include <memory>
#include <type_traits>
#include <utility>

// Element (x, y) of a tile table with tilesX tiles per row.
template <typename T>
inline T& tileElement(const TileBuffer<T>* tiles, int tilesX, int x, int y)
{
    return tiles[(y / kTileSize) * tilesX + x / kTileSize].pixels[(y % kTileSize) * kTileSize + x % kTileSize];
}

// Calls f(x, element) for x = 0..width-1 of row y, walking whole tile rows.
template <typename T, typename F>
inline void forEachInRow(const LazyBuffer2D<T>& buffer, int y, F&& f)
{
    const TileBuffer<T>* tileRow = buffer.tiles.get() + (y / kTileSize) * buffer.tilesX;
    const int offset = (y % kTileSize) * kTileSize;
    for (int x0 = 0, t = 0; x0 < buffer.width; x0 += kTileSize, ++t) {
        T* p = tileRow[t].pixels + offset;
        const int n = std::min(kTileSize, buffer.width - x0);
        for (int i = 0; i < n; ++i)
            f(x0 + i, p[i]);
    }
}

// Conversion between two element types (same type: Buffer2D.h's tile copy).
template <typename S, typename D, typename = std::enable_if_t<!std::is_same<S, D>::value>>
void copyBuffer(const LazyBuffer2D<S>& source, LazyBuffer2D<D>& destination)
{
    const TileBuffer<S>* from = source.tiles.get();
    const TileBuffer<D>* to = destination.tiles.get();
    parallelFor(0, source.tileCount(), 1, [from, to](int t) {
        const S* in = from[t].pixels;
        D* out = to[t].pixels;
        for (int k = 0; k < kTileElements; ++k)
            out[k] = convertElement<D>(in[k]);
    }, hardwareConcurrency());
}

template <typename S, typename D>
void copyBufferRegion(const LazyBuffer2D<S>& source, LazyBuffer2D<D>& destination, int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    const TileBuffer<S>* from = source.tiles.get();
    const TileBuffer<D>* to = destination.tiles.get();
    const int fromTilesX = source.tilesX;
    const int toTilesX = destination.tilesX;
    parallelFor(0, h, 1, [=](int j) {
        // Runs of pixels that stay inside one source tile and one destination tile.
        int i = 0;
        while (i < w) {
            const int sx = x + i;
            const int run = std::min({w - i, kTileSize - sx % kTileSize, kTileSize - i % kTileSize});
            const S* in = &tileElement(from, fromTilesX, sx, y + j);
            D* out = &tileElement(to, toTilesX, i, j);
            for (int k = 0; k < run; ++k)
                out[k] = convertElement<D>(in[k]);
            i += run;
        }
    }, hardwareConcurrency());
}

// Fills the w x h part of the tile holding (x, y) from the same place of the source.
template <typename T>
struct CopyTileGenerator {
    std::shared_ptr<TileBuffer<T>> tiles;
    std::shared_ptr<T> pixels;
    int tilesX;

    void operator()(TileBuffer<T>& tile, int x, int y, int w, int h) const
    {
        const int x0 = x / kTileSize * kTileSize;
        const int y0 = y / kTileSize * kTileSize;
        const TileBuffer<T>& from = tiles.get()[(y0 / kTileSize) * tilesX + x0 / kTileSize];
        for (int j = 0; j < h; ++j)
            std::memcpy(static_cast<void*>(tile.pixels + j * kTileSize), from.pixels + j * kTileSize, w * sizeof(T));
    }
};

template <typename T>
void copyBufferLazy(const LazyBuffer2D<T>& source, LazyBuffer2D<T>& destination)
{
    typename LazyBuffer2D<T>::Generator generator = CopyTileGenerator<T>{source.tiles, source.pixels, source.tilesX};
    destination.generator = std::move(generator);
}
