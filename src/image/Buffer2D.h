// Two-dimensional buffers in 32 x 32 tiles.
//
// A buffer owns one 16-byte-aligned block holding every tile whole (edge tiles
// included) and a table of tile entries pointing into it. Element (x, y) lives
// in tile (y / 32) * tilesX + x / 32 at position (y % 32) * 32 + x % 32.
// Elements of edge tiles outside width x height belong to no pixel.
//
// New buffers start zeroed (passes accumulate into them) unless constructed
// with Buffer2DUninitialized, for callers that overwrite every element. A
// sparse buffer (Buffer2DSparse) starts zeroed too, but its untouched tiles
// take no memory: for lazy views and their companions, of which only the
// part on screen is ever filled.
//
// A LazyBuffer2D may carry a generator computing a tile on first need. Nothing
// is locked: passes write disjoint tiles, and one thread at a time
// materialises a given lazy buffer.
#pragma once

#include "image/PixelBlocks.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

constexpr int kTileSize = 32;
constexpr int kTileElements = kTileSize * kTileSize;

struct Buffer2DUninitialized {};
struct Buffer2DSparse {};

// The pooled bytes (pooledPixelBlockBytes) of the block of a w x h buffer of
// `elementBytes`-byte elements.
inline size_t pooledBufferBytes(int w, int h, size_t elementBytes)
{
    if (w <= 0 || h <= 0)
        return 0;
    const size_t tiles = size_t((w + kTileSize - 1) / kTileSize) * size_t((h + kTileSize - 1) / kTileSize);
    if (tiles > (SIZE_MAX / kTileElements) / elementBytes)
        return 0;
    return pooledPixelBlockBytes(tiles * kTileElements * elementBytes);
}

template <typename T>
struct TileBuffer {
    int version = 0;     // render-cache version, maintained by the HDR picture
    T* pixels = nullptr; // 32 x 32 elements, element (i, j) at j * 32 + i
    bool ready = false;  // set once a generator has filled the tile
    bool painted = false;
};

template <typename T>
class LazyBuffer2D {
public:
    using Generator = std::function<void(TileBuffer<T>& tile, int x, int y, int w, int h)>;

    std::shared_ptr<TileBuffer<T>> tiles;
    std::shared_ptr<T> pixels;
    int width = 0;
    int height = 0;
    int tilesX = 0;
    int tilesY = 0;
    Generator generator;

    LazyBuffer2D() = default;
    LazyBuffer2D(int w, int h) { allocate(w, h, Fill::Zeroed); }
    LazyBuffer2D(int w, int h, Buffer2DUninitialized) { allocate(w, h, Fill::Uninitialized); }
    LazyBuffer2D(int w, int h, Buffer2DSparse) { allocate(w, h, Fill::Sparse); }

    // A handle on the given tiles, with the source's size and generator.
    LazyBuffer2D(const LazyBuffer2D& source, std::shared_ptr<TileBuffer<T>> sharedTiles, std::shared_ptr<T> sharedPixels)
        : tiles(std::move(sharedTiles)), pixels(std::move(sharedPixels)), width(source.width), height(source.height),
          tilesX(source.tilesX), tilesY(source.tilesY), generator(source.generator)
    {
    }

    // A handle on the given tiles viewed as a buffer of another size; element
    // (x, y) stays element (x, y) of the source.
    LazyBuffer2D(const LazyBuffer2D& source, std::shared_ptr<TileBuffer<T>> sharedTiles, std::shared_ptr<T> sharedPixels,
                 int w, int h)
        : tiles(std::move(sharedTiles)), pixels(std::move(sharedPixels)), width(w), height(h),
          tilesX((w + kTileSize - 1) / kTileSize), tilesY((h + kTileSize - 1) / kTileSize), generator(source.generator)
    {
    }

    // A lazy scaled view of source: trunc(float(width) * scale) x
    // trunc(float(height) * scale), generator installed by scaleBufferLazy
    // (defined in image/ScaleBuffer.h).
    LazyBuffer2D(const LazyBuffer2D& source, float scale, bool highQuality);

    LazyBuffer2D(LazyBuffer2D&& other) noexcept
        : tiles(std::move(other.tiles)), pixels(std::move(other.pixels)), width(other.width), height(other.height),
          tilesX(other.tilesX), tilesY(other.tilesY), generator(other.generator)
    {
    }

    LazyBuffer2D& operator=(LazyBuffer2D&& other) noexcept
    {
        if (this != &other) {
            generator = other.generator;
            tiles = std::move(other.tiles);
            pixels = std::move(other.pixels);
            width = other.width;
            height = other.height;
            tilesX = other.tilesX;
            tilesY = other.tilesY;
        }
        return *this;
    }

    LazyBuffer2D(const LazyBuffer2D&) = delete;
    LazyBuffer2D& operator=(const LazyBuffer2D&) = delete;

    virtual ~LazyBuffer2D()
    {
        // The generator may hold the last reference to another buffer's tiles.
        generator = nullptr;
    }

    int tileCount() const { return tilesX * tilesY; }
    TileBuffer<T>& tile(int t) const { return tiles.get()[t]; }
    TileBuffer<T>& tileAt(int x, int y) const { return tiles.get()[(y / kTileSize) * tilesX + x / kTileSize]; }

    // The element at (x, y), without generating anything.
    T& element(int x, int y) const
    {
        return tileAt(x, y).pixels[(y % kTileSize) * kTileSize + x % kTileSize];
    }

    // The element at (x, y), its tile generated first when a generator exists
    // and the tile is not ready.
    T& at(int x, int y)
    {
        TileBuffer<T>& t = tileAt(x, y);
        if (generator && !t.ready)
            generateTile(t, x, y, width, height, generator);
        return t.pixels[(y % kTileSize) * kTileSize + x % kTileSize];
    }

    // A second handle on the same tiles and block; nothing is copied.
    LazyBuffer2D shallowCopy() const { return LazyBuffer2D(*this, tiles, pixels); }

    static void generateTile(TileBuffer<T>& tile, int x, int y, int width, int height, const Generator& generator)
    {
        const int tx = x / kTileSize;
        const int ty = y / kTileSize;
        const int w = kTileSize - std::max(0, (tx + 1) * kTileSize - width);
        const int h = kTileSize - std::max(0, (ty + 1) * kTileSize - height);
        generator(tile, x, y, w, h);
        tile.ready = true;
    }

    // Generates, in parallel, every tile covering [x0, x1) x [y0, y1) that is not ready.
    void materialize(int x0, int y0, int x1, int y1, int clipWidth, int clipHeight)
    {
        const int tx0 = x0 / kTileSize, ty0 = y0 / kTileSize;
        const int tx1 = (x1 + kTileSize - 1) / kTileSize, ty1 = (y1 + kTileSize - 1) / kTileSize;
        const int across = tx1 - tx0;
        const int n = (ty1 - ty0) * across;
        if (n <= 0 || !generator)
            return;
        parallelFor(0, n, 1, [&](int i) {
            const int tx = tx0 + i % across;
            const int ty = ty0 + i / across;
            TileBuffer<T>& entry = tiles.get()[ty * tilesX + tx];
            if (!entry.ready)
                generateTile(entry, tx * kTileSize, ty * kTileSize, clipWidth, clipHeight, generator);
        }, hardwareConcurrency());
    }

    // Marks every tile not ready with version 0; a generator recomputes each on next need.
    void resetTiles()
    {
        TileBuffer<T>* table = tiles.get();
        parallelFor(0, tileCount(), 1, [table](int t) {
            table[t].version = 0;
            table[t].ready = false;
        }, hardwareConcurrency());
    }

    // Shrinks the buffer to (width - left - right) x (height - top - bottom) in
    // place: the new element (x, y) is the old element (x + left, y + top), its
    // tile generated first when needed. The result holds plain elements (no
    // generator; tile flags cleared). When left and top are whole tiles and no
    // other handle shares the block, tiles move down within it; otherwise a new
    // block is filled, and other handles keep seeing the old elements.
    // Throws std::out_of_range when the margins exceed the buffer.
    void crop(int left, int top, int right, int bottom);

protected:
    enum class Fill { Zeroed, Uninitialized, Sparse };

    void allocate(int w, int h, Fill fill)
    {
        if (w < 0 || h < 0)
            throw std::bad_alloc();
        width = w;
        height = h;
        tilesX = (w + kTileSize - 1) / kTileSize;
        tilesY = (h + kTileSize - 1) / kTileSize;
        const size_t count = static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY);
        if (count > (SIZE_MAX / kTileElements) / sizeof(T))
            throw std::bad_alloc();
        const size_t bytes = count * kTileElements * sizeof(T);
        // Cache-line aligned (beyond the 16 bytes vectors need): every tile
        // then starts a line, and no 32-byte record straddles two lines.
        void* block = nullptr;
        if (bytes)
            block = fill == Fill::Uninitialized ? allocatePixelBlock(bytes)
                                                : allocateZeroedPixelBlock(bytes, fill == Fill::Sparse);
        if (bytes && !block)
            throw std::bad_alloc();
        pixels = std::shared_ptr<T>(static_cast<T*>(block), PixelBlockFree());
        tiles = std::shared_ptr<TileBuffer<T>>(new TileBuffer<T>[count](), std::default_delete<TileBuffer<T>[]>());
        static_assert(std::is_trivially_copyable<T>::value, "tile elements are raw memory");
        TileBuffer<T>* table = tiles.get();
        T* base = pixels.get();
        if (count == 0)
            return;
        // The block comes zeroed where asked; only the table is written here.
        for (size_t t = 0; t < count; ++t)
            table[t].pixels = base + t * kTileElements;
    }
};

template <typename T>
void LazyBuffer2D<T>::crop(int left, int top, int right, int bottom)
{
    if (left < 0 || top < 0 || right < 0 || bottom < 0 || static_cast<long long>(left) + right > width ||
        static_cast<long long>(top) + bottom > height)
        throw std::out_of_range("crop: margins exceed the buffer");
    const int w = width - left - right;
    const int h = height - top - bottom;
    if (generator)
        materialize(left, top, left + w, top + h, width, height);

    const int newTilesX = (w + kTileSize - 1) / kTileSize;
    const int newTilesY = (h + kTileSize - 1) / kTileSize;
    const size_t count = static_cast<size_t>(newTilesX) * static_cast<size_t>(newTilesY);
    TileBuffer<T>* old = tiles.get();
    bool blockLayout = pixels.use_count() == 1 && tiles.use_count() == 1;
    for (int t = 0; blockLayout && t < tileCount(); ++t)
        blockLayout = old[t].pixels == pixels.get() + static_cast<size_t>(t) * kTileElements;

    if (blockLayout && left % kTileSize == 0 && top % kTileSize == 0) {
        // New tile k takes old tile k' >= k, so moving in increasing order
        // never overwrites a tile still to be read.
        std::shared_ptr<TileBuffer<T>> table(new TileBuffer<T>[count](), std::default_delete<TileBuffer<T>[]>());
        T* base = pixels.get();
        for (size_t k = 0; k < count; ++k) {
            const int tx = static_cast<int>(k % newTilesX), ty = static_cast<int>(k / newTilesX);
            const T* from = old[(ty + top / kTileSize) * tilesX + tx + left / kTileSize].pixels;
            T* to = base + k * kTileElements;
            if (to != from)
                std::memmove(static_cast<void*>(to), from, kTileElements * sizeof(T));
            table.get()[k].pixels = to;
        }
        tiles = std::move(table);
    } else {
        LazyBuffer2D<T> result(w, h);
        const int sourceTilesX = tilesX;
        parallelFor(0, h, 1, [&](int y) {
            for (int x = 0; x < w; ++x) {
                const int sx = x + left, sy = y + top;
                const TileBuffer<T>& from = old[(sy / kTileSize) * sourceTilesX + sx / kTileSize];
                result.element(x, y) = from.pixels[(sy % kTileSize) * kTileSize + sx % kTileSize];
            }
        }, hardwareConcurrency());
        tiles = std::move(result.tiles);
        pixels = std::move(result.pixels);
    }
    generator = nullptr;
    width = w;
    height = h;
    tilesX = newTilesX;
    tilesY = newTilesY;
}

template <typename T>
class Buffer2D : public LazyBuffer2D<T> {
public:
    bool lazy = false; // readers must materialise tiles before reading

    Buffer2D() = default;
    Buffer2D(int w, int h) : LazyBuffer2D<T>(w, h) {}
    Buffer2D(int w, int h, Buffer2DUninitialized u) : LazyBuffer2D<T>(w, h, u) {}
    Buffer2D(int w, int h, Buffer2DSparse s) : LazyBuffer2D<T>(w, h, s) {}
    // An eager scaled copy filled by scaleBuffer (defined in image/ScaleBuffer.h).
    Buffer2D(const LazyBuffer2D<T>& source, float scale, bool highQuality);
    // Takes over a buffer's tiles and generator.
    Buffer2D(LazyBuffer2D<T>&& buffer, bool isLazy) : LazyBuffer2D<T>(std::move(buffer)), lazy(isLazy) {}
    Buffer2D(Buffer2D&& other) noexcept : LazyBuffer2D<T>(std::move(other)), lazy(other.lazy) {}
    Buffer2D& operator=(Buffer2D&& other) noexcept
    {
        LazyBuffer2D<T>::operator=(std::move(other));
        lazy = other.lazy;
        return *this;
    }
    ~Buffer2D() override = default;

    // Every element of every tile becomes zero bytes.
    void clear()
    {
        TileBuffer<T>* table = this->tiles.get();
        parallelFor(0, this->tileCount(), 1, [table](int t) {
            std::memset(static_cast<void*>(table[t].pixels), 0, kTileElements * sizeof(T));
        }, hardwareConcurrency());
    }
};

// Copies every tile whole from source tile t to destination tile t; the
// destination must have at least as many tiles.
template <typename T>
void copyBuffer(const LazyBuffer2D<T>& source, LazyBuffer2D<T>& destination)
{
    TileBuffer<T>* from = source.tiles.get();
    TileBuffer<T>* to = destination.tiles.get();
    parallelFor(0, source.tileCount(), 1, [from, to](int t) {
        std::memcpy(static_cast<void*>(to[t].pixels), from[t].pixels, kTileElements * sizeof(T));
    }, hardwareConcurrency());
}
