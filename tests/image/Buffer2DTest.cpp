/*
 * Exercises the tiled pixel store and its lazy variant, along with the PointHDR pixel record.
 * Buffer2D keeps one aligned, zeroed block that is split into consecutive 32 x 32 tiles, each with
 * ready, painted and version flags. LazyBuffer2D fills a tile through its generator the first time
 * an element of that tile is read with at() or materialize(). Handles made by shallowCopy, by the
 * sharing constructor or by a generator's captured pointers keep the tile and pixel arrays alive
 * after the buffer that made them is gone.
 */
#include "image/Buffer2D.h"
#include "image/PointHDR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

TEST(Buffer2D, TileGeometry)
{
    struct Case { int w, h, tilesX, tilesY; };
    // The tile count is the size divided by 32, rounded up: 33 gives 2, 100 gives 4, 70 gives 3
    // and 65 gives 3. A 0 x 0 buffer has no tiles, so the inner loop never runs for it.
    for (const Case c : {Case{33, 1, 2, 1}, Case{32, 32, 1, 1}, Case{1, 1, 1, 1}, Case{100, 70, 4, 3}, Case{0, 0, 0, 0},
                         Case{64, 65, 2, 3}}) {
        Buffer2D<float> b(c.w, c.h);
        EXPECT_EQ(b.tilesX, c.tilesX) << c.w << "x" << c.h;
        EXPECT_EQ(b.tilesY, c.tilesY) << c.w << "x" << c.h;
        for (int t = 0; t < b.tileCount(); ++t) {
            // Tile t's pixels start t * kTileElements elements into the one shared block, so the
            // tiles sit back to back.
            EXPECT_EQ(b.tile(t).pixels, b.pixels.get() + t * kTileElements);
            EXPECT_FALSE(b.tile(t).ready);
            EXPECT_FALSE(b.tile(t).painted);
            EXPECT_EQ(b.tile(t).version, 0);
        }
    }
}

TEST(Buffer2D, BlockIsAlignedAndStartsZeroed)
{
    Buffer2D<PointHDR> b(70, 40);
    // The block must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.pixels.get()) % 16, 0u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(b.pixels.get());
    size_t nonZero = 0;
    // Counts every byte of every whole tile, including the padding beyond 70 x 40. That size gives
    // 3 x 2 tiles.
    for (size_t i = 0; i < size_t(b.tileCount()) * kTileElements * sizeof(PointHDR); ++i)
        nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
}

TEST(Buffer2D, ElementAddressing)
{
    Buffer2D<int> b(100, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            b.element(x, y) = y * 1000 + x;
    // Element (x, y) is at (y % 32) * 32 + x % 32 of tile (y / 32) * tilesX + x / 32.
    EXPECT_EQ(b.tile(1 * 4 + 3).pixels[(40 % 32) * 32 + 99 % 32], 40 * 1000 + 99);
    EXPECT_EQ(b.tile(0).pixels[0], 0);
    // For (31, 69) the tile row is 69 / 32 = 2 and the tile column is 0, and inside the tile the
    // row is 69 % 32 = 5.
    EXPECT_EQ(b.tile(2 * 4 + 0).pixels[5 * 32 + 31], 69 * 1000 + 31);
}

TEST(LazyBuffer2D, GeneratesEdgeTilesClippedFromAnyElementOfTheTile)
{
    // (96, 64) is the origin of the bottom-right edge tile and (99, 69) is its last element. Both
    // must give the same clipped size, 100 - 96 = 4 by 70 - 64 = 6.
    for (auto [x, y] : {std::pair{96, 64}, std::pair{99, 69}}) {
        LazyBuffer2D<float> b(100, 70);
        int gotW = -1, gotH = -1, gotX = -1, gotY = -1;
        // Calls the static generateTile with a callback given directly, not the generator field.
        // The tile ends up marked ready either way.
        LazyBuffer2D<float>::generateTile(b.tileAt(x, y), x, y, 100, 70,
                                          [&](TileBuffer<float>&, int gx, int gy, int w, int h) {
                                              gotX = gx, gotY = gy, gotW = w, gotH = h;
                                          });
        EXPECT_EQ(gotW, 4);
        EXPECT_EQ(gotH, 6);
        EXPECT_EQ(gotX, x); // coordinates are passed on unchanged
        EXPECT_EQ(gotY, y);
        EXPECT_TRUE(b.tileAt(x, y).ready);
    }
}

TEST(LazyBuffer2D, MaterializeGeneratesEachCoveringTileOnce)
{
    LazyBuffer2D<float> b(100, 70);
    // One counter per tile of the 4 x 3 grid, indexed the same way as the tiles.
    std::atomic<int> calls[12] = {};
    b.generator = [&](TileBuffer<float>& tile, int x, int y, int w, int h) {
        ++calls[(y / 32) * 4 + x / 32];
        // The generator receives the coordinates it was asked for, not the tile origin, so it
        // rounds them down to the tile's corner itself.
        const int x0 = x / 32 * 32, y0 = y / 32 * 32; // generators work from the tile origin
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                tile.pixels[j * 32 + i] = float(x0 + i + 1000 * (y0 + j));
    };
    // An empty region generates no tile.
    b.materialize(0, 0, 0, 0, 100, 70);
    for (auto& c : calls)
        EXPECT_EQ(c, 0);

    // Each later call generates only tiles that are not yet ready. After the two whole-image calls
    // every counter is still 1, so tiles 0 and 5 from the earlier calls are never regenerated.
    b.materialize(5, 5, 5, 5, 100, 70); // widened to whole tiles
    EXPECT_EQ(calls[0], 1);
    b.materialize(33, 33, 40, 40, 100, 70);
    EXPECT_EQ(calls[5], 1);
    b.materialize(0, 0, 100, 70, 100, 70);
    b.materialize(0, 0, 100, 70, 100, 70);
    for (auto& c : calls)
        EXPECT_EQ(c, 1);
    // The last element carries the generator's formula, which shows the clipped edge tile was
    // filled.
    EXPECT_EQ(b.at(99, 69), float(99 + 1000 * 69));

    // After resetTiles the tiles are no longer ready, so reading (50, 50) in tile 1 * 4 + 1 runs
    // the generator a second time.
    b.resetTiles();
    EXPECT_EQ(b.at(50, 50), float(50 + 1000 * 50));
    EXPECT_EQ(calls[1 * 4 + 1], 2);
}

TEST(LazyBuffer2D, AtGeneratesOnceThenReadsTheStoredElement)
{
    LazyBuffer2D<int> b(40, 40);
    int calls = 0;
    // Ignores the coordinates and fills the clipped w x h area with 7.
    b.generator = [&](TileBuffer<int>& tile, int, int, int w, int h) {
        ++calls;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                tile.pixels[j * 32 + i] = 7;
    };
    EXPECT_EQ(b.at(35, 3), 7);
    // at() returns a reference. The 9 written here stays, because the tile is already ready and is
    // not generated again.
    b.at(35, 3) = 9;
    EXPECT_EQ(b.at(35, 3), 9);
    EXPECT_EQ(calls, 1);
}

TEST(LazyBuffer2D, SharedHandlesOutliveTheirSource)
{
    // The source is on the heap so that reset() can end its life while the other handles still use
    // its arrays.
    std::unique_ptr<LazyBuffer2D<PointHDR>> source = std::make_unique<LazyBuffer2D<PointHDR>>(50, 50);
    source->element(49, 49).y = 1234;
    LazyBuffer2D<PointHDR> handle = source->shallowCopy();
    // Shares the source's tile and pixel arrays under a smaller 20 x 10 size, which needs only 1 x
    // 1 tiles.
    LazyBuffer2D<PointHDR> smaller(*source, source->tiles, source->pixels, 20, 10);
    EXPECT_EQ(smaller.tilesX, 1);
    EXPECT_EQ(smaller.tilesY, 1);
    source.reset();
    EXPECT_EQ(handle.element(49, 49).y, 1234);
    handle.element(3, 4).cr = 77;
    // Both handles address tile 0 of the same pixel block, so the write through one shows in the
    // other.
    EXPECT_EQ(smaller.element(3, 4).cr, 77);
}

TEST(LazyBuffer2D, MoveLeavesTheSourceEmpty)
{
    LazyBuffer2D<PointHDR> a(10, 10);
    a.element(1, 1).y = 5;
    // Moving takes both arrays and leaves null pointers in the source.
    LazyBuffer2D<PointHDR> b(std::move(a));
    EXPECT_EQ(a.tiles, nullptr);
    EXPECT_EQ(a.pixels, nullptr);
    EXPECT_EQ(b.element(1, 1).y, 5);
    EXPECT_EQ(b.width, 10);
}

TEST(LazyBuffer2D, GeneratorKeepsAnotherBuffersTilesAlive)
{
    LazyBuffer2D<int> view(32, 32);
    {
        Buffer2D<int> source(32, 32);
        source.element(2, 2) = 42;
        // These copies of the shared pointers, captured by the generator, keep the source's
        // storage alive after its scope ends.
        auto tiles = source.tiles;
        auto pixels = source.pixels;
        view.generator = [tiles, pixels](TileBuffer<int>& tile, int, int, int, int) {
            tile.pixels[2 * 32 + 2] = tiles.get()[0].pixels[2 * 32 + 2];
        };
    }
    // The first at() runs the generator, which reads from the source's tile 0.
    EXPECT_EQ(view.at(2, 2), 42);
}

TEST(Buffer2D, ClearAndCopyWholeTiles)
{
    Buffer2D<unsigned char> paint(40, 40);
    paint.element(39, 39) = 200;
    // 40 x 40 has 2 x 2 tiles, so element 1023 of tile 3 is padding at (63, 63).
    paint.tile(3).pixels[1023] = 9; // outside the picture, still cleared
    paint.clear();
    EXPECT_EQ(paint.element(39, 39), 0);
    EXPECT_EQ(paint.tile(3).pixels[1023], 0);

    Buffer2D<float> a(33, 33), b(33, 33);
    a.tile(3).pixels[1023] = 1.5f;
    a.element(10, 10) = 2.5f;
    // copyBuffer copies whole tiles, padding included. 33 x 33 also has 2 x 2 tiles.
    copyBuffer(a, b);
    EXPECT_EQ(b.tile(3).pixels[1023], 1.5f);
    EXPECT_EQ(b.element(10, 10), 2.5f);
}

TEST(Buffer2D, HugeSizesThrowBadAlloc)
{
    // The product of the two sizes is too large to allocate, and a negative width must also end in
    // std::bad_alloc rather than another error.
    EXPECT_THROW(Buffer2D<PointHDR>(1 << 30, 1 << 30), std::bad_alloc);
    EXPECT_THROW(Buffer2D<float>(-1, 5), std::bad_alloc);
}

TEST(PointHDR, WordsAliasTheNamedFields)
{
    PointHDR p{};
    // word(7) is the same storage as y, and word(5) the same as cr. signedWord reads that storage
    // as signed, so 0xFFFF comes back as -1.
    p.word(7) = 1000;
    p.word(5) = 0xFFFF;
    EXPECT_EQ(p.y, 1000);
    EXPECT_EQ(p.cr, 0xFFFF);
    EXPECT_EQ(p.signedWord(5), -1);
    p.word(9) = 0x0102;
    EXPECT_EQ(p.rgbCache[2], 0x02); // word 9 spans bytes 18-19, little endian
    EXPECT_EQ(p.stroke, 0x01);
}

} // namespace
