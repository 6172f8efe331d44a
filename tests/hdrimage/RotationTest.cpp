// Turning and mirroring pictures in place.
#include "PictureFixtures.h"

#include "hdrimage/Rotation.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

// Compares all sizeof(PointHDR) bytes, so every field, mask and stroke bytes included, must match
// exactly; no tolerance is applied.
bool samePixel(const PointHDR& a, const PointHDR& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The picture's elements, row by row (outside elements excluded).
std::vector<PointHDR> contents(const Buffer2D<PointHDR>& b)
{
    // Rows go one after another, so element (x, y) ends up at index y * width + x, which is the
    // index the tests below use as start[y * width + x].
    std::vector<PointHDR> out;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            out.push_back(b.element(x, y));
    return out;
}

bool sameContents(const std::vector<PointHDR>& a, const std::vector<PointHDR>& b)
{
    // The size check comes first so memcmp never reads past the shorter vector; two empty vectors
    // compare equal.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PointHDR)) == 0;
}

TEST(Rotation, ThreeByTwo)
{
    // a b c / d e f
    Buffer2D<PointHDR> left = fixtures::labelled(3, 2, 1);
    const PointHDR a = left.element(0, 0), b = left.element(1, 0), c = left.element(2, 0);
    const PointHDR d = left.element(0, 1), e = left.element(1, 1), f = left.element(2, 1);
    // A left turn takes new element (u, v) from old (W - 1 - v, u) with W = 3. For example, new
    // (0, 0) takes old (2, 0) = c, and new (1, 2) takes old (0, 1) = d.
    rotateBufferLeft(left); // c f / b e / a d
    ASSERT_EQ(left.width, 2);
    ASSERT_EQ(left.height, 3);
    // Indexed [y][x], so each inner pair is one row of the turned 2 x 3 picture.
    const PointHDR expectLeft[3][2] = {{c, f}, {b, e}, {a, d}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_TRUE(samePixel(left.element(x, y), expectLeft[y][x])) << x << "," << y;

    Buffer2D<PointHDR> right = fixtures::labelled(3, 2, 1);
    // A right turn takes new (u, v) from old (v, H - 1 - u) with H = 2. New (0, 0) takes old (0,
    // 1) = d, and new (1, 0) takes old (0, 0) = a.
    rotateBufferRight(right); // d a / e b / f c
    const PointHDR expectRight[3][2] = {{d, a}, {e, b}, {f, c}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_TRUE(samePixel(right.element(x, y), expectRight[y][x])) << x << "," << y;
}

TEST(Rotation, FourTurnsOrATurnAndBackRestoreThePicture)
{
    struct Size {
        int width, height;
    };
    // The sizes include a square, a single column, a single row and odd sides, so the turns are
    // checked where width and height differ and where one side is 1.
    for (const Size s : {Size{33, 65}, Size{64, 64}, Size{1, 70}, Size{70, 1}, Size{100, 37}}) {
        // The seed depends on the size, so each size gets its own labels.
        Buffer2D<PointHDR> buffer = fixtures::labelled(s.width, s.height, s.width * 7 + s.height);
        const std::vector<PointHDR> start = contents(buffer);
        for (int k = 0; k < 4; ++k)
            rotateBufferLeft(buffer);
        EXPECT_EQ(buffer.width, s.width);
        EXPECT_TRUE(sameContents(contents(buffer), start)) << s.width << "x" << s.height << " four left turns";
        // A left turn followed by a right turn must cancel exactly.
        rotateBufferLeft(buffer);
        rotateBufferRight(buffer);
        EXPECT_TRUE(sameContents(contents(buffer), start)) << s.width << "x" << s.height << " left and right";
        // One turn moves every element where the formula says.
        Buffer2D<PointHDR> turned = fixtures::labelled(s.width, s.height, s.width * 7 + s.height);
        rotateBufferRight(turned);
        // Only every third row and fifth column are sampled. A right turn puts old (x, y) at new
        // (H - 1 - y, x); for 33x65, old (5, 0) lands at (64, 5).
        for (int y = 0; y < s.height; y += 3)
            for (int x = 0; x < s.width; x += 5)
                ASSERT_TRUE(samePixel(turned.element(s.height - 1 - y, x), start[size_t(y) * s.width + x]))
                    << s.width << "x" << s.height << " at " << x << "," << y;
    }
}

TEST(Rotation, Flips)
{
    Buffer2D<PointHDR> column = fixtures::labelled(1, 40, 3);
    const std::vector<PointHDR> start = contents(column);
    // In a one-column picture, x maps to 1 - 1 - x = 0, so a horizontal flip must leave the
    // contents unchanged.
    flipBufferHorizontal(column);
    EXPECT_TRUE(sameContents(contents(column), start));
    // A vertical flip sends row y to row 39 - y.
    flipBufferVertical(column);
    for (int y = 0; y < 40; ++y)
        EXPECT_TRUE(samePixel(column.element(0, y), start[39 - y])) << y;

    // With odd sides, the middle column (x = 17) and the middle row (y = 16) map onto themselves.
    Buffer2D<PointHDR> odd = fixtures::labelled(35, 33, 4);
    const std::vector<PointHDR> before = contents(odd);
    flipBufferHorizontal(odd);
    // New (x, y) takes old (34 - x, y); only every fourth row is checked.
    for (int y = 0; y < 33; y += 4)
        for (int x = 0; x < 35; ++x)
            ASSERT_TRUE(samePixel(odd.element(x, y), before[size_t(y) * 35 + 34 - x])) << x << "," << y;
    // Two vertical flips cancel, and the second horizontal flip undoes the first, so the picture
    // must return to before.
    flipBufferVertical(odd);
    flipBufferVertical(odd);
    flipBufferHorizontal(odd);
    EXPECT_TRUE(sameContents(contents(odd), before));
}

// Every element of pictures spanning several tiles, with partial edge tiles
// in either direction, lands where the formula of each move says; tiles
// move in parallel lines.
TEST(Rotation, EveryElementOfLargerPicturesLandsWhereTheFormulaSays)
{
    struct Size {
        int width, height;
    };
    struct Move {
        const char* name;
        void (*apply)(Buffer2D<PointHDR>&);
        // Set for the turns, whose result swaps width and height.
        bool turns;
        // Source (x, y) of new element (u, v) in a W x H picture.
        std::pair<int, int> (*source)(int u, int v, int W, int H);
    };
    // The formulas use the original size. For example, a left turn of 97x130 takes new (0, 0) from
    // (96, 0).
    const Move moves[] = {
        {"left", rotateBufferLeft, true, [](int u, int v, int W, int) { return std::make_pair(W - 1 - v, u); }},
        {"right", rotateBufferRight, true, [](int u, int v, int, int H) { return std::make_pair(v, H - 1 - u); }},
        {"horizontal", flipBufferHorizontal, false, [](int u, int v, int W, int) { return std::make_pair(W - 1 - u, v); }},
        {"vertical", flipBufferVertical, false, [](int u, int v, int, int H) { return std::make_pair(u, H - 1 - v); }},
    };
    // 1x1 and 200x1 cover pictures smaller than a tile and a single row spanning several tiles.
    for (const Size s : {Size{97, 130}, Size{160, 33}, Size{64, 95}, Size{31, 31}, Size{1, 1}, Size{200, 1}}) {
        // This relies on labelled giving the same elements for the same arguments, since each move
        // works on a fresh copy built from seed 9.
        const std::vector<PointHDR> start = contents(fixtures::labelled(s.width, s.height, 9));
        for (const Move& m : moves) {
            Buffer2D<PointHDR> buffer = fixtures::labelled(s.width, s.height, 9);
            m.apply(buffer);
            // For example, 160x33 turned either way becomes 33x160, while a flip keeps 160x33.
            const int W = m.turns ? s.height : s.width, H = m.turns ? s.width : s.height;
            ASSERT_EQ(buffer.width, W);
            ASSERT_EQ(buffer.height, H);
            // The tile count across must follow the new width, rounded up: W / kTileSize with any
            // remainder counted as one more tile.
            ASSERT_EQ(buffer.tilesX, (W + kTileSize - 1) / kTileSize);
            for (int v = 0; v < H; ++v)
                for (int u = 0; u < W; ++u) {
                    // The source is looked up with the original s.width and s.height, not with W
                    // and H.
                    const std::pair<int, int> from = m.source(u, v, s.width, s.height);
                    ASSERT_TRUE(samePixel(buffer.element(u, v), start[size_t(from.second) * s.width + from.first]))
                        << s.width << "x" << s.height << " " << m.name << " at " << u << "," << v;
                }
        }
    }
}

TEST(Rotation, PictureTurnsItsBuffersAndRendersAgain)
{
    auto picture = HDRImage::create(fixtures::syntheticScene(70, 40), false);
    picture->element(5, 3).mask[6] = 200;
    picture->element(5, 3).stroke = 9;
    const PointHDR marked = picture->element(5, 3);
    // Renders once before the turn so the picture has a rendered buffer and a render version to
    // compare against.
    picture->renderTilesRgbx8(0, 0, 70, 40, picture->rendered);
    const int version = picture->renderVersion;
    picture->rotateLeft();
    EXPECT_EQ(picture->width(), 40);
    EXPECT_EQ(picture->height(), 70);
    EXPECT_EQ(picture->rendered.width(), 40);
    EXPECT_EQ(picture->rendered.height(), 70);
    EXPECT_EQ(picture->paintBuffer.width, 40);
    // The turn must raise renderVersion above the value read before it.
    EXPECT_GT(picture->renderVersion, version);
    // Masks and stroke move exactly; the words are re-coded (RotationProjectTest).
    EXPECT_EQ(picture->element(3, 70 - 1 - 5).mask[6], marked.mask[6]);
    EXPECT_EQ(picture->element(3, 70 - 1 - 5).stroke, marked.stroke);
    // Renders of the turned picture agree with the picture's own pixels.
    ImageRgb8 full(40, 70);
    picture->convertToRgb8(full);
    unsigned char rgb[3];
    // Checks only the red channel of one moved pixel against the full render.
    HDRImage::toneMapPixelRgb8(*picture, picture->element(3, 64), rgb);
    EXPECT_EQ(full.pixel(3, 64).r, rgb[0]);
}

TEST(Rotation, LazyViewIsResetNotMoved)
{
    auto picture = HDRImage::create(fixtures::syntheticScene(64, 64), false);
    // Half of 64x64 gives a 32x32 view, which the next line renders whole.
    auto view = HDRImage::createScaledView(*picture, 0.5f, false);
    view->renderTilesRgbx8(0, 0, 32, 32, view->rendered);
    ASSERT_TRUE(view->tile(0).ready);
    // After the turn, tile 0 must report not ready and version 0.
    view->rotateLeft();
    EXPECT_FALSE(view->tile(0).ready);
    EXPECT_EQ(view->tile(0).version, 0);
}

} // namespace
