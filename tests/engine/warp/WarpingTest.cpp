/*
 * Tests image and plane warping by AlignmentTransform corner displacements, plus sharpening,
 * cropping and margin computation. warpImage works in place: output (x, y) reads the source at (x
 * + dx, y + dy). Pixels whose position leaves the picture keep their own value. warpPlane writes
 * into a second buffer, where such pixels hold 0. Seeded noise images give every pixel a distinct
 * value, so misplaced samples show. The tests also check that sharpening applies only to
 * non-translations, that extrapolated borders stay in range, and that results do not depend on
 * thread count or vector level.
 */
#include "engine/common/EngineThreads.h"
#include "engine/warp/Warping.h"
#include "VectorLevels.h"
#include "image/VectorLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace {

// A given seed always yields the same image, so a second call serves as an untouched copy of the
// source.
template <typename Color>
std::shared_ptr<ImageRGB<Color>> noiseImage(int w, int h, unsigned seed)
{
    using Channel = typename ColorTraits<Color>::Channel;
    std::mt19937 rng(seed);
    auto image = ImageRGB<Color>::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Color& c = image->pixel(x, y);
            if constexpr (std::is_floating_point<Channel>::value) {
                c.r = (rng() % 1000) / 1000.0f;
                c.g = (rng() % 1000) / 1000.0f;
                c.b = (rng() % 1000) / 1000.0f;
            } else {
                // Integer channels take the full range: 256 levels for 8-bit and 65536 for 16-bit.
                // Float channels take 0 to 0.999 in steps of 0.001.
                const unsigned top = std::is_same<Channel, unsigned char>::value ? 256 : 65536;
                c.r = static_cast<Channel>(rng() % top);
                c.g = static_cast<Channel>(rng() % top);
                c.b = static_cast<Channel>(rng() % top);
            }
        }
    return image;
}

template <typename Color>
bool samePixel(const Color& a, const Color& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// All four corners share one displacement, which makes the transform a pure translation.
AlignmentTransform translation(int dx, int dy)
{
    AlignmentTransform t;
    t.topLeftX = t.topRightX = t.bottomRightX = t.bottomLeftX = dx;
    t.topLeftY = t.topRightY = t.bottomRightY = t.bottomLeftY = dy;
    return t;
}

// Corners moved far enough that sampled runs cross tile columns at every
// offset and leave the picture at the borders, and a move of one corner.
std::vector<AlignmentTransform> levelTestMoves()
{
    // Each row gives top-left, top-right, bottom-right and bottom-left, each as X then Y. The last
    // row moves only the top-left corner by one pixel.
    const int moves[][8] = {{-3, 2, 4, -1, 1, 5, -2, -4}, {17, -9, -40, 3, 12, 30, -1, 0}, {1, 0, 0, 0, 0, 0, 0, 0}};
    std::vector<AlignmentTransform> transforms;
    for (const auto& m : moves) {
        AlignmentTransform t;
        t.topLeftX = m[0];
        t.topLeftY = m[1];
        t.topRightX = m[2];
        t.topRightY = m[3];
        t.bottomRightX = m[4];
        t.bottomRightY = m[5];
        t.bottomLeftX = m[6];
        t.bottomLeftY = m[7];
        transforms.push_back(t);
    }
    return transforms;
}

template <typename Color>
void checkIntegerShift()
{
    // Powers of two keep 1/W and 1/H exact, so the mapping lands on whole pixels.
    const int w = 64, h = 32;
    auto source = noiseImage<Color>(w, h, 7);
    auto image = noiseImage<Color>(w, h, 7);
    warpImage(*image, translation(2, -3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // translation(2, -3) reads source (x + 2, y - 3). Positions outside the picture keep
            // the unwarped value.
            const bool sampled = x + 2 < w && y - 3 >= 0;
            const Color& expected = sampled ? source->pixel(x + 2, y - 3) : source->pixel(x, y);
            ASSERT_TRUE(samePixel(image->pixel(x, y), expected)) << "(" << x << ", " << y << ")";
        }
}

TEST(WarpImage, IntegerShiftMovesWholePixelsAndKeepsTheUnsampledBorder)
{
    checkIntegerShift<ColorRgb8>();
    checkIntegerShift<ColorRgb16>();
    checkIntegerShift<ColorRgbFloat>();
}

TEST(WarpImage, IdentityLeavesTheImageAndPlaneCopies)
{
    auto source = noiseImage<ColorRgb8>(40, 30, 3);
    auto image = noiseImage<ColorRgb8>(40, 30, 3);
    warpImage(*image, AlignmentTransform{});
    Buffer2D<unsigned short> plane(40, 30), copy(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_TRUE(samePixel(image->pixel(x, y), source->pixel(x, y)));
            // x * 1000 + y reaches at most 39029 and so fits in 16 bits.
            plane.element(x, y) = static_cast<unsigned short>(x * 1000 + y);
        }
    warpPlane(plane, copy, AlignmentTransform{});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(copy.element(x, y), plane.element(x, y));
    // A translation across tile borders: whole pixels, the rest kept.
    Buffer2D<unsigned short> shifted(40, 30);
    // Output (x, y) reads plane (x - 7, y + 3). Positions outside the picture hold 0.
    warpPlane(plane, shifted, translation(-7, 3));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool sampled = x - 7 >= 0 && y + 3 < 30;
            ASSERT_EQ(shifted.element(x, y), sampled ? plane.element(x - 7, y + 3) : 0) << x << ", " << y;
        }
}

TEST(WarpPlane, OneCornerFallsOffBilinearlyToTheOthers)
{
    // A plane linear in x samples to exactly 100 x source position.
    const int w = 128, h = 64, dx = 6;
    Buffer2D<unsigned short> source(w, h), out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.element(x, y) = static_cast<unsigned short>(100 * x);
    AlignmentTransform t;
    t.topLeftX = dx;
    warpPlane(source, out, t);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            // The top-left displacement falls off as (1 - y/h)(1 - i/w). At i = 64, y = 32: sx =
            // 64 + 6 x 0.5 x 0.5 = 65.5, so the output is 6550.
            const double sx = i + dx * (1.0 - double(y) / h) * (1.0 - double(i) / w);
            if (sx >= w - 1)
                continue; // the last column repeats
            ASSERT_NEAR(out.element(i, y), 100.0 * sx, 1.0) << "(" << i << ", " << y << ")";
        }
}

TEST(WarpPlane, EveryVectorLevelWritesTheSameWords)
{
    // Noise, so that every sample counts, and a width that leaves a part of
    // sixteen outputs.
    const int w = 333, h = 97;
    std::mt19937 rng(5);
    Buffer2D<unsigned short> source(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.element(x, y) = static_cast<unsigned short>(rng() % 65536);
    for (const AlignmentTransform& t : levelTestMoves()) {
        SCOPED_TRACE(testing::Message() << "move " << t.topLeftX);
        const auto warped = [&] {
            Buffer2D<unsigned short> out(w, h);
            warpPlane(source, out, t);
            return out;
        };
        compareWiderVectorLevelsWithTheBaseline(warped, [&](const auto& expected, const auto& out) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(out.element(x, y), expected.element(x, y)) << "(" << x << ", " << y << ")";
        });
    }
}

TEST(WarpImage, EveryVectorLevelWritesTheSameBytes)
{
    // Warped and sharpened 8-bit noise, as the plane above.
    const int w = 333, h = 97;
    const auto source = noiseImage<ColorRgb8>(w, h, 11);
    for (const AlignmentTransform& t : levelTestMoves()) {
        SCOPED_TRACE(testing::Message() << "move " << t.topLeftX);
        const auto warped = [&] {
            // A fresh copy for each run, so every vector level warps the same source.
            auto out = source->scaledCopy(1.0f, false);
            warpImage(static_cast<ImageRgb8&>(*out), t);
            return out;
        };
        compareWiderVectorLevelsWithTheBaseline(warped, [&](const auto& expected, const auto& out) {
            const auto& a = static_cast<const ImageRgb8&>(*out);
            const auto& b = static_cast<const ImageRgb8&>(*expected);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_TRUE(samePixel(a.pixel(x, y), b.pixel(x, y))) << "(" << x << ", " << y << ")";
        });
    }
}

TEST(WarpPlane, ExtrapolatedBorderStaysInRange)
{
    // Moving only the top-left corner left puts the first column of rows
    // 1 .. H - 1 between -1 and 0: extrapolated past the end of the range.
    for (int brightFirst = 0; brightFirst < 2; ++brightFirst) {
        Buffer2D<unsigned short> source(64, 64), out(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                source.element(x, y) = (x == 0) == (brightFirst == 1) ? 65535 : 0;
        AlignmentTransform t;
        t.topLeftX = -1;
        warpPlane(source, out, t);
        for (int y = 1; y < 64; ++y)
            ASSERT_EQ(out.element(0, y), brightFirst ? 65535 : 0) << y;
        auto image = ImageRgb8::create(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const unsigned char v = (x == 0) == (brightFirst == 1) ? 255 : 0;
                image->pixel(x, y) = {v, v, v};
            }
        warpImage(*image, t);
        for (int y = 1; y < 64; ++y)
            ASSERT_EQ(image->pixel(0, y).g, brightFirst ? 255 : 0) << y;
    }
}

TEST(SharpenImage, FlatStaysAndAPeakIsBoostedWithDarkNeighbours)
{
    auto flat = ImageRgb16::create(9, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            flat->pixel(x, y) = {1000, 30000, 65535};
    sharpenImage(*flat);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            ASSERT_TRUE(samePixel(flat->pixel(x, y), ColorRgb16{1000, 30000, 65535}));

    auto peak = ImageRgb8::create(5, 5);
    peak->pixel(2, 2) = {200, 200, 200};
    sharpenImage(*peak);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(peak->pixel(x, y).r, x == 2 && y == 2 ? 255 : 0) << x << ", " << y;

    auto corner = ImageRgbFloat::create(3, 3);
    corner->pixel(0, 0) = {0.5f, 0.5f, 0.5f};
    sharpenImage(*corner);
    // The corner is its own neighbour three times: 0.75 - 3 x 0.5 / 16.
    EXPECT_FLOAT_EQ(corner->pixel(0, 0).r, 0.75f - 1.5f * 0.0625f);
}

TEST(WarpImage, OnlyNonTranslationsAreSharpened)
{
    auto flatWithDot = []() {
        auto image = ImageRgb8::create(64, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                image->pixel(x, y) = {100, 100, 100};
        image->pixel(30, 30) = {150, 150, 150};
        return image;
    };
    auto shifted = flatWithDot();
    warpImage(*shifted, translation(1, 1));
    // The dot at (30, 30) moves to (29, 29) intact, and its neighbour stays 100 with no
    // sharpening.
    EXPECT_EQ(shifted->pixel(29, 29).r, 150);
    EXPECT_EQ(shifted->pixel(28, 29).r, 100);

    auto bent = flatWithDot();
    AlignmentTransform t;
    t.bottomRightX = 1; // barely moves the middle, but sharpening darkens the dot's neighbours
    warpImage(*bent, t);
    int belowFlat = 0;
    for (int y = 25; y < 35; ++y)
        for (int x = 25; x < 35; ++x)
            belowFlat += bent->pixel(x, y).r < 100;
    EXPECT_GT(belowFlat, 0);
}

TEST(CropImage, CopiesTheInnerRectangleAndRefusesEmptyResults)
{
    auto image = noiseImage<ColorRgb16>(50, 40, 5);
    image->filePath = QStringLiteral("/x/y.tif");
    std::shared_ptr<Image> same = cropImage(*image, 0, 0, 0, 0);
    ASSERT_EQ(same->width(), 50);
    ASSERT_EQ(same->height(), 40);
    EXPECT_TRUE(same->filePath.isEmpty()); // only the pixels travel
    // The arguments are left 1, right 2, top 3 and bottom 4. The result is 50 - 3 = 47 wide and 40
    // - 7 = 33 high, offset by (1, 3).
    std::shared_ptr<Image> inner = cropImage(*image, 1, 2, 3, 4);
    ASSERT_EQ(inner->width(), 47);
    ASSERT_EQ(inner->height(), 33);
    ASSERT_EQ(inner->pixelFormat(), Rgb16);
    auto& typed = static_cast<ImageRgb16&>(*inner);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 47; ++x)
            ASSERT_TRUE(samePixel(typed.pixel(x, y), image->pixel(x + 1, y + 3)));
    // The parts of edge tiles outside the picture hold zeros, as in any new image.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            if (x >= 47 || y >= 33) {
                ASSERT_TRUE(samePixel(typed.element(x, y), ColorRgb16{0, 0, 0})) << x << "," << y;
            }
        }
    // 25 + 25 leaves no width and 40 leaves no height. A negative margin throws too.
    EXPECT_THROW(cropImage(*image, 25, 25, 0, 0), std::invalid_argument);
    EXPECT_THROW(cropImage(*image, 0, 0, 40, 0), std::invalid_argument);
    EXPECT_THROW(cropImage(*image, -1, 0, 0, 0), std::invalid_argument);
}

// The float warp must give identical pixels with 1 and 8 threads.
TEST(WarpImage, ResultsDoNotDependOnTheThreadCount)
{
    AlignmentTransform t;
    t.topLeftX = 3;
    t.topRightY = -2;
    t.bottomRightX = -1;
    t.bottomLeftY = 4;
    auto one = noiseImage<ColorRgbFloat>(77, 45, 9);
    auto many = noiseImage<ColorRgbFloat>(77, 45, 9);
    {
        ScopedEngineThreadCount scoped(1);
        warpImage(*one, t);
    }
    {
        ScopedEngineThreadCount scoped(8);
        warpImage(*many, t);
    }
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 77; ++x)
            ASSERT_TRUE(samePixel(one->pixel(x, y), many->pixel(x, y)));
}

TEST(TransformMargins, FollowTheCornerDisplacements)
{
    AlignmentTransform t = translation(2, -1);
    TransformMargins m = transformMargins(t);
    // For translation(2, -1): left = -2, right = 2, top = 1 and bottom = -1.
    EXPECT_EQ(m.left, -2);
    EXPECT_EQ(m.right, 2);
    EXPECT_EQ(m.top, 1);
    EXPECT_EQ(m.bottom, -1);
    t.bottomLeftX = -5;
    t.topRightY = -4;
    m = transformMargins(t);
    // left is 5 from bottomLeftX = -5, larger than the -2 from topLeftX. top is 4 from topRightY =
    // -4, larger than the 1 from topLeftY.
    EXPECT_EQ(m.left, 5);
    EXPECT_EQ(m.top, 4);
    EXPECT_FALSE(t.isTranslation());
    EXPECT_TRUE(translation(3, 3).isTranslation());
    EXPECT_TRUE(AlignmentTransform{}.isIdentity());
}

} // namespace
