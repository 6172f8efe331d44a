/*
 * Tests the panorama support around layer building. It covers how much padding a picture gets, and
 * the padded build that adds pole rows above and below and wrap columns on the left. It covers the
 * seam blend that folds the wrap columns into the right edge and crops back to the picture. It
 * also covers in-place crops of plain buffers, shared handles and lazily generated ones. Test
 * pictures encode each pixel's position in its luminance and chroma, so expectFrom can tell which
 * source pixel a record came from. A final test runs a panorama blur, blend and crop together and
 * checks that a ramp's jump at the seam is smoothed away.
 */
#include "engine/layers/Panorama.h"
#include "engine/layers/blur/LayerBlurs.h"
#include "PointHDRFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using Buffer = Buffer2D<PointHDR>;

struct ChromaUV {
    uint16_t cr;
    uint16_t cb;
};

// A W x H picture whose luminance and chroma name their pixel.
struct Picture {
    Buffer2D<unsigned short> luminance;
    Buffer2D<ChromaUV> chroma;
    Picture(int w, int h) : luminance(w, h), chroma(w, h)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Luminance y * 300 + x is distinct for widths up to 300, and cr 7x + 1 and cb 5y
                // + 2 tie chroma to column and row.
                luminance.element(x, y) = static_cast<unsigned short>(y * 300 + x);
                chroma.element(x, y) = {static_cast<uint16_t>(x * 7 + 1), static_cast<uint16_t>(y * 5 + 2)};
            }
    }
};

// Record (dx, dy) carries picture pixel (sx, sy) in words 3, 7, 8, cr and cb.
void expectFrom(const Buffer& b, const Picture& p, int dx, int dy, int sx, int sy)
{
    const PointHDR& r = b.element(dx, dy);
    const unsigned short l = p.luminance.element(sx, sy);
    ASSERT_EQ(r.layer3, l) << dx << ", " << dy << " <- " << sx << ", " << sy;
    ASSERT_EQ(r.y, l);
    ASSERT_EQ(r.word(8), l);
    ASSERT_EQ(r.cr, p.chroma.element(sx, sy).cr);
    ASSERT_EQ(r.cb, p.chroma.element(sx, sy).cb);
}

} // namespace

TEST(Panorama, PaddingIsAFortiethRoundedUpToTiles)
{
    struct Case {
        int w, h, padX, padY;
    };
    // 1000x500 pads 32 each way and 6000x4000 pads 160 and 128. With a side of 32 or 33, neither
    // axis is padded, though 40x40 already gets 32.
    const Case cases[] = {{1000, 500, 32, 32}, {32, 500, 0, 0},   {500, 32, 0, 0},     {33, 33, 0, 0},
                          {40, 40, 32, 32},    {1321, 1279, 64, 32}, {6000, 4000, 160, 128}};
    for (const Case& c : cases) {
        const PanoramaPadding p = panoramaPadding(c.w, c.h);
        EXPECT_EQ(p.padX, c.padX) << c.w << "x" << c.h;
        EXPECT_EQ(p.padY, c.padY) << c.w << "x" << c.h;
    }
}

TEST(Panorama, PaddedBuildShiftsPoleRowsAndWrapsColumns)
{
    // Odd width: the pole rows are shifted by 51 columns.
    const int w = 101, h = 60, padX = 32, padY = 32;
    // Column x of a pole row takes picture column (x + 51) mod 101: 0 maps to 51 and 50 maps to 0.
    EXPECT_EQ(halfTurnColumn(0, w), 51);
    EXPECT_EQ(halfTurnColumn(50, w), 0);
    const Picture p(w, h);
    Buffer b(w + padX, h + 2 * padY);
    buildPointHdrPadded(b, p.luminance, p.chroma, padX, padY);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            expectFrom(b, p, x + padX, y + padY, x, y);
        for (int a = 0; a < padY; ++a) {
            // Top pad row a carries picture row padY - 1 - a, so the row touching the picture
            // repeats row 0. The bottom rows reflect upward from row h - 1 the same way.
            expectFrom(b, p, x + padX, a, (x + 51) % w, padY - 1 - a);
            expectFrom(b, p, x + padX, padY + h + a, (x + 51) % w, h - 1 - a);
        }
    }
    // The first pole row above the picture is picture row 0, shifted.
    expectFrom(b, p, padX, padY - 1, 51, 0);
    // Wrap columns continue the right edge, pole rows included.
    for (int a = 0; a < padX; ++a)
        for (int row = 0; row < b.height; ++row)
            ASSERT_TRUE(sameRecord(b.element(a, row), b.element(w + a, row))) << a << ", " << row;
    // Buffer column 0 matches column w, which is picture column w - padX = 69, so the wrap columns
    // hold the last 32 picture columns.
    expectFrom(b, p, 0, padY, w - padX, 0);
}

TEST(Panorama, NoPaddingIsThePlainBuild)
{
    const Picture p(20, 30);
    Buffer b(20, 30);
    buildPointHdrPadded(b, p.luminance, p.chroma, 0, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            expectFrom(b, p, x, y, x, y);
    Buffer before(20, 30);
    // Keeps the built records for comparison after the blend.
    copyBuffer(b, before);
    // With no padding the blend must leave the size and every record unchanged.
    blendPanoramaSeam(b, 0, 0);
    ASSERT_EQ(b.width, 20);
    ASSERT_EQ(b.height, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_TRUE(sameRecord(b.element(x, y), before.element(x, y)));
}

TEST(Panorama, SizesThatDoNotFitAreRejected)
{
    const Picture p(40, 40);
    Buffer wrong(40 + 32, 40 + 63);
    // Height 103 is one short of 40 + 2 * 32.
    EXPECT_THROW(buildPointHdrPadded(wrong, p.luminance, p.chroma, 32, 32), std::invalid_argument);
    Buffer tooWide(40 + 41, 40);
    // A 41-column pad is wider than the 40-column picture.
    EXPECT_THROW(buildPointHdrPadded(tooWide, p.luminance, p.chroma, 41, 0), std::invalid_argument);
    Buffer b(40, 40);
    // On 40x40, a 21-column pad leaves 19 picture columns, fewer than the pad, and 21 rows at top
    // and bottom exceed the 40 rows.
    EXPECT_THROW(blendPanoramaSeam(b, 21, 0), std::invalid_argument);
    EXPECT_THROW(blendPanoramaSeam(b, 0, 21), std::invalid_argument);
}

TEST(Panorama, SeamBlendRampsTheRightEdgeTowardTheWrapColumns)
{
    const int w = 64, h = 40, padX = 32, padY = 32;
    Buffer b(w + padX, h + 2 * padY);
    for (int row = 0; row < b.height; ++row)
        for (int x = 0; x < b.width; ++x) {
            PointHDR& r = b.element(x, row);
            // Wrap columns hold zero words and mask 200, picture columns 60000 and mask 0, so each
            // blended value shows its weight directly.
            const bool wrap = x < padX;
            for (int k = 0; k < 8; ++k)
                r.word(k) = wrap ? 0 : 60000;
            r.mask[3] = wrap ? 200 : 0;
        }
    Buffer padded(b.width, b.height);
    copyBuffer(b, padded);
    blendPanoramaSeam(b, padX, padY);
    // The blend also crops the buffer to the 64x40 picture.
    ASSERT_EQ(b.width, w);
    ASSERT_EQ(b.height, h);
    // Picture column W - padX + a is the padded column W + a; weight (a + 1) / 34.
    for (int y = 0; y < h; ++y) {
        // Columns before w - padX come unchanged from the padded buffer's picture area.
        for (int x = 0; x < w - padX; ++x)
            ASSERT_TRUE(sameRecord(b.element(x, y), padded.element(x + padX, y + padY)));
        EXPECT_EQ(b.element(w - padX, y).y, 58235);     // 60000 * 33/34
        EXPECT_EQ(b.element(w - 1, y).y, 3529);          // 60000 * 2/34
        // Fractions truncate: 200/34 is 5.88, giving 5, and 200 * 32/34 is 188.2, giving 188.
        EXPECT_EQ(b.element(w - padX, y).mask[3], 5);   // 200 * 1/34
        EXPECT_EQ(b.element(w - 1, y).mask[3], 188);    // 200 * 32/34
        // The wrap weight grows each column, so y must fall strictly across the blended strip.
        for (int x = w - padX + 1; x < w; ++x)
            ASSERT_LT(b.element(x, y).y, b.element(x - 1, y).y);
    }
}

TEST(Panorama, CropInPlaceEqualsACroppedCopy)
{
    struct Case {
        int w, h, left, top, right, bottom;
    };
    // Crops include unaligned sides, no crop at all, a full-width left crop leaving width 0, and a
    // 33-wide buffer losing 32 columns left and 1 right.
    const Case cases[] = {{96, 128, 32, 32, 0, 32}, {1032, 70, 32, 0, 0, 3}, {70, 50, 5, 7, 3, 2},
                          {64, 64, 0, 0, 0, 0},     {40, 40, 40, 0, 0, 0},   {33, 97, 32, 64, 1, 33}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " crop " << c.left << "," << c.top << "," << c.right
                                        << "," << c.bottom);
        const Buffer original = randomBuffer(c.w, c.h, seed++);
        Buffer b(c.w, c.h);
        copyBuffer(original, b);
        // Removes left, top, right and bottom elements from the respective sides.
        b.crop(c.left, c.top, c.right, c.bottom);
        ASSERT_EQ(b.width, c.w - c.left - c.right);
        ASSERT_EQ(b.height, c.h - c.top - c.bottom);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                ASSERT_TRUE(sameRecord(b.element(x, y), original.element(x + c.left, y + c.top))) << x << ", " << y;
    }
}

TEST(Panorama, CropLeavesOtherHandlesAndLazyTilesRight)
{
    // A second handle on the tiles keeps seeing the uncropped elements.
    const Buffer original = randomBuffer(96, 96, 9);
    Buffer b(96, 96);
    copyBuffer(original, b);
    // The handle shares b's tiles; after b's crop it must still read all 96x96 original elements.
    LazyBuffer2D<PointHDR> handle = b.shallowCopy();
    b.crop(32, 32, 0, 0);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            ASSERT_TRUE(sameRecord(handle.element(x, y), original.element(x, y)));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_TRUE(sameRecord(b.element(x, y), original.element(x + 32, y + 32)));

    // A lazy buffer's tiles are generated before they are read.
    LazyBuffer2D<PointHDR> lazy(70, 70);
    // Rounds the tile origin down to 32 and writes y = row * 100 + column into the tile's w x h
    // valid elements, at a row stride of 32.
    lazy.generator = [](TileBuffer<PointHDR>& tile, int x, int y, int w, int h) {
        const int x0 = x / 32 * 32, y0 = y / 32 * 32;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                tile.pixels[j * 32 + i].y = static_cast<uint16_t>((y0 + j) * 100 + x0 + i);
    };
    // Cropping 3, 40, 2 and 1 leaves 65x29, and the generator is cleared, so every needed tile
    // must be generated before elements move.
    lazy.crop(3, 40, 2, 1);
    EXPECT_FALSE(static_cast<bool>(lazy.generator));
    for (int y = 0; y < lazy.height; ++y)
        for (int x = 0; x < lazy.width; ++x)
            ASSERT_EQ(lazy.element(x, y).y, (y + 40) * 100 + x + 3);

    Buffer small(10, 10);
    // 6 + 5 columns exceed the width of 10, and a negative side is refused too, both with
    // out_of_range.
    EXPECT_THROW(small.crop(6, 0, 5, 0), std::out_of_range);
    EXPECT_THROW(small.crop(0, -1, 0, 0), std::out_of_range);
}

// A horizontal ramp jumps from its brightest back to its darkest value at the
// seam. Blurred in panorama form, blended and cropped, the two edges meet:
// across the seam the result changes about as much as between neighbours
// inside (the pole rows and the blend add a little), far less than the jump.
TEST(Panorama, BlurredPanoramaIsContinuousAcrossTheSeam)
{
    const int w = 200, h = 80;
    const PanoramaPadding pad = panoramaPadding(w, h);
    ASSERT_EQ(pad.padX, 32);
    Buffer2D<unsigned short> luminance(w, h);
    Buffer2D<ChromaUV> chroma(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            luminance.element(x, y) = static_cast<unsigned short>(1000 + 300 * x);
    Buffer b(w + pad.padX, h + 2 * pad.padY);
    buildPointHdrPadded(b, luminance, chroma, pad.padX, pad.padY);
    // Blurs y into word 9 at radius 12, reading and writing the same buffer.
    tentBlurWordsPanorama(b, b, kBlurYToWord9, pad.padX, pad.padY, 12);
    blendPanoramaSeam(b, pad.padX, pad.padY);
    ASSERT_EQ(b.width, w);
    for (int y = 0; y < h; ++y) {
        int steepest = 0;
        for (int x = 1; x < w; ++x)
            steepest = std::max(steepest, std::abs(b.element(x, y).word(9) - b.element(x - 1, y).word(9)));
        const int seam = std::abs(b.element(0, y).word(9) - b.element(w - 1, y).word(9));
        // The seam may exceed the steepest inner step by at most a tenth and must stay under a
        // quarter of the raw jump, 300 * 199 / 4 = 14925.
        ASSERT_LE(seam, steepest * 11 / 10) << "row " << y;
        ASSERT_LT(seam, 300 * (w - 1) / 4);
    }
}
