/*
 * Tests exposure alignment on frames cut from a synthetic Scene at known offsets and exposures, so
 * that each expected corner shift is the difference of two offsets. alignSeries and alignExposures
 * sort the images by mean, take the darkest as the reference, search each other frame, then warp
 * and crop the images in place and return one transform per image. Further tests check formats,
 * keystones, flat and tiny input, RAW pairs, cancelling, refused series, thread-count
 * independence, the downscale pyramid, exact golden fingerprints and a real bracket.
 */
#include "Fingerprint.h"
#include "TestSupport.h"

#include "engine/align/Alignment.h"
#include "engine/common/EngineThreads.h"

#include "VectorLevels.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>

namespace {

// A callback that always lets the work go on; the cancel tests pass one that returns false
// instead.
const std::function<bool()> kAlways = [] { return true; };

// Scene radiance on an integer grid: smooth value noise at a few scales plus
// hard-edged patches, so that frames cut from it at known offsets have both
// coarse structure for the top of the pyramid and detail for the bottom.
class Scene {
public:
    // Sums three layers of value noise with cells of 37, 13 and 5 pixels, each bilinear between
    // random grid values in [0, 1) and scaled by 0.3. The grid is w / cell + 2 wide, so ix + 1
    // stays inside: for w = 300 and cell 37, gw is 10 and x = 299 gives ix 8. Then 12 rectangles
    // overwrite the noise with flat levels up to 1.5, giving hard edges and values that clip once
    // exposed.
    Scene(int w, int h, unsigned seed) : w(w), h(h), radiance(size_t(w) * h)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int cell : {37, 13, 5}) {
            const int gw = w / cell + 2, gh = h / cell + 2;
            std::vector<float> grid(size_t(gw) * gh);
            for (float& g : grid)
                g = unit(rng);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const float fx = float(x) / cell, fy = float(y) / cell;
                    const int ix = int(fx), iy = int(fy);
                    const float tx = fx - ix, ty = fy - iy;
                    const float v = (grid[iy * gw + ix] * (1 - tx) + grid[iy * gw + ix + 1] * tx) * (1 - ty) +
                                    (grid[(iy + 1) * gw + ix] * (1 - tx) + grid[(iy + 1) * gw + ix + 1] * tx) * ty;
                    radiance[size_t(y) * w + x] += v * 0.3f;
                }
        }
        for (int k = 0; k < 12; ++k) {
            // Rectangle sides run from 5 to 34 pixels, and the loops below clip them to the scene.
            const int x0 = rng() % w, y0 = rng() % h, pw = 5 + rng() % 30, ph = 5 + rng() % 30;
            const float level = unit(rng) * 1.5f;
            for (int y = y0; y < std::min(h, y0 + ph); ++y)
                for (int x = x0; x < std::min(w, x0 + pw); ++x)
                    radiance[size_t(y) * w + x] = level;
        }
    }

    // A frame of fw x fh whose pixel (x, y) shows the scene at (x + ox, y + oy),
    // exposed by `exposure`, encoded with gamma 1/2.2 and a little noise.
    template <typename Color>
    std::shared_ptr<Image> frame(int fw, int fh, int ox, int oy, float exposure, unsigned seed) const
    {
        using Channel = typename ColorTraits<Color>::Channel;
        // top is the full-scale channel value: 255 for 8-bit, 1 for float and 65535 for the 16-bit
        // frames.
        const float top = std::is_same<Channel, unsigned char>::value ? 255.0f
                          : std::is_same<Channel, float>::value       ? 1.0f
                                                                      : 65535.0f;
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 0.004f);
        auto image = ImageRGB<Color>::create(fw, fh);
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x) {
                // The frame must fit in the scene, which means ox + fw <= w and oy + fh <= h; for
                // example 256 + 15 = 271 fits in 300.
                const float r = radiance[size_t(y + oy) * w + x + ox] * exposure;
                auto encode = [&](float tint) {
                    // Noise is added after the gamma, and the result is clamped to [0, top] before
                    // the cast.
                    const float v = std::pow(std::min(1.0f, r * tint), 1.0f / 2.2f) + noise(rng);
                    return static_cast<Channel>(std::min(top, std::max(0.0f, v * top)));
                };
                image->pixel(x, y) = {encode(1.0f), encode(0.9f), encode(0.8f)};
            }
        // The mean is set here because the aligner orders the series by it.
        image->computeMean();
        return image;
    }

    int w, h;
    std::vector<float> radiance;
};

// A pure translation moves all four corners by the same (dx, dy), so each corner is checked
// against it within `tolerance` pixels.
void expectTranslation(const AlignmentTransform& t, int dx, int dy, int tolerance, const char* what)
{
    const int xs[4] = {t.topLeftX, t.topRightX, t.bottomRightX, t.bottomLeftX};
    const int ys[4] = {t.topLeftY, t.topRightY, t.bottomRightY, t.bottomLeftY};
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(xs[c], dx, tolerance) << what << " corner " << c;
        EXPECT_NEAR(ys[c], dy, tolerance) << what << " corner " << c;
    }
}

struct ShiftCase {
    int darkX, darkY, midX, midY, brightX, brightY;
};

// After sorting, the darkest frame (exposure 0.25) is the reference, so each expected shift is the
// dark offset minus the frame's own offset. Case 1: mid at (12, 9) gives (-2, 1). Its crop takes
// left max(0, 2, -3) = 2, right 3, top 2 and bottom 1, leaving 251 x 189.
TEST(AlignExposures, RecoversKnownShiftsOfReexposedFramesAndCropsByThem)
{
    const Scene scene(300, 240, 1);
    const ShiftCase cases[] = {{10, 10, 12, 9, 7, 12}, {10, 10, 10, 10, 15, 5}, {5, 14, 11, 8, 10, 10}};
    for (const ShiftCase& c : cases) {
        // Given in shuffled order: the aligner sorts by mean.
        std::vector<std::shared_ptr<Image>> images = {
            scene.frame<ColorRgb8>(256, 192, c.midX, c.midY, 1.0f, 2),
            scene.frame<ColorRgb8>(256, 192, c.brightX, c.brightY, 4.0f, 3),
            scene.frame<ColorRgb8>(256, 192, c.darkX, c.darkY, 0.25f, 4),
        };
        // The name marks the mid frame, which must end up at index 1 after the sort.
        images[0]->filePath = QStringLiteral("mid.jpg");
        ImageAligner aligner(256, 192, kAlways, nullptr);
        const std::vector<AlignmentTransform> t = aligner.alignSeries(images, false);
        ASSERT_EQ(t.size(), 3u);
        EXPECT_TRUE(t[0].isIdentity());
        // The current frame's content at x + d matches the reference at x.
        expectTranslation(t[1], c.darkX - c.midX, c.darkY - c.midY, 1, "mid");
        expectTranslation(t[2], c.darkX - c.brightX, c.darkY - c.brightY, 1, "bright");
        EXPECT_TRUE(t[1].isTranslation());
        EXPECT_TRUE(t[2].isTranslation());
        // Each frame whose offset is larger than the reference's loses that many columns on the
        // left; the reverse case costs columns on the right. The same holds for rows, and every
        // image gets the union of these margins.
        const int left = std::max({0, c.midX - c.darkX, c.brightX - c.darkX});
        const int right = std::max({0, c.darkX - c.midX, c.darkX - c.brightX});
        const int top = std::max({0, c.midY - c.darkY, c.brightY - c.darkY});
        const int bottom = std::max({0, c.darkY - c.midY, c.darkY - c.brightY});
        for (const auto& image : images) {
            EXPECT_EQ(image->width(), 256 - left - right);
            EXPECT_EQ(image->height(), 192 - top - bottom);
        }
        EXPECT_EQ(images[1]->filePath, QStringLiteral("mid.jpg"));
        EXPECT_LT(images[0]->mean, images[1]->mean);
        EXPECT_LT(images[1]->mean, images[2]->mean);
    }
}

// The expected shifts follow from the offsets as above: 10 - 13 = -3 and 10 - 8 = 2 for the 16-bit
// frame, and 10 - 8 = 2 and 10 - 11 = -1 for the float one. Each image keeps its own pixel format.
TEST(AlignExposures, SixteenBitAndMixedFormatSeriesAlignAlike)
{
    const Scene scene(300, 240, 5);
    std::vector<std::shared_ptr<Image>> sixteen = {
        scene.frame<ColorRgb16>(256, 192, 10, 10, 0.25f, 1),
        scene.frame<ColorRgb16>(256, 192, 13, 8, 1.0f, 2),
    };
    std::vector<std::shared_ptr<Image>> mixed = {
        scene.frame<ColorRgb8>(256, 192, 10, 10, 0.25f, 1),
        scene.frame<ColorRgb16>(256, 192, 13, 8, 1.0f, 2),
        scene.frame<ColorRgbFloat>(256, 192, 8, 11, 4.0f, 3),
    };
    ImageAligner a16(256, 192, kAlways, nullptr), aMixed(256, 192, kAlways, nullptr);
    const auto t16 = a16.alignSeries(sixteen, false);
    const auto tMixed = aMixed.alignSeries(mixed, false);
    expectTranslation(t16[1], -3, 2, 1, "16-bit");
    expectTranslation(tMixed[1], -3, 2, 1, "mixed 16-bit");
    expectTranslation(tMixed[2], 2, -1, 1, "mixed float");
    EXPECT_EQ(mixed[0]->pixelFormat(), Rgb8);
    EXPECT_EQ(mixed[2]->pixelFormat(), RgbFloat);
}

// The brighter frame is a copy of the darker one warped by a keystone and is listed first; sorting
// by mean still makes the darker frame the reference. The search must find each corner's shift
// with its sign reversed.
TEST(AlignExposures, FollowsCornersThatMoveApart)
{
    // The brighter frame is the darker one warped by a keystone: its content
    // at x shows the darker frame at x + t(x), so the search should find
    // about -t at every corner.
    const Scene scene(700, 560, 3);
    auto dark = scene.frame<ColorRgb16>(640, 512, 10, 10, 1.0f, 1);
    auto bright = dark->scaledCopy(1.0f, false);
    AlignmentTransform t;
    t.topLeftX = 3;
    t.topRightY = -2;
    t.bottomRightX = -2;
    t.bottomRightY = 2;
    t.bottomLeftX = 1;
    warpImage(static_cast<ImageRgb16&>(*bright), t);
    auto& pixels = static_cast<ImageRgb16&>(*bright);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 640; ++x) {
            ColorRgb16& c = pixels.pixel(x, y);
            // Halving and adding 32767 maps 0 to 32767 and 65535 to 65534, so values stay inside
            // 16 bits while the mean rises above the darker frame's.
            c = {static_cast<unsigned short>(c.r * 0.5 + 32767), static_cast<unsigned short>(c.g * 0.5 + 32767),
                 static_cast<unsigned short>(c.b * 0.5 + 32767)};
        }
    bright->computeMean();
    std::vector<std::shared_ptr<Image>> images = {bright, dark};
    ImageAligner aligner(640, 512, kAlways, nullptr);
    const AlignmentTransform found = aligner.alignSeries(images, false)[1];
    EXPECT_NEAR(found.topLeftX, -3, 1);
    EXPECT_NEAR(found.topLeftY, 0, 1);
    EXPECT_NEAR(found.topRightX, 0, 1);
    EXPECT_NEAR(found.topRightY, 2, 1);
    EXPECT_NEAR(found.bottomRightX, 2, 1);
    EXPECT_NEAR(found.bottomRightY, -2, 1);
    EXPECT_NEAR(found.bottomLeftX, -1, 1);
    EXPECT_NEAR(found.bottomLeftY, 0, 1);
}

// Three identical copies need no shift and no crop, even when the frame is flat and gives the
// search nothing to match; sizes and means stay as they were.
TEST(AlignExposures, IdenticalAndFlatFramesStayUntouched)
{
    const Scene scene(300, 240, 7);
    auto textured = scene.frame<ColorRgb8>(256, 192, 10, 10, 1.0f, 1);
    auto flat = ImageRgb16::create(200, 150);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            flat->pixel(x, y) = {20000, 20000, 20000};
    flat->computeMean();
    for (const std::shared_ptr<Image>& source : {textured, std::shared_ptr<Image>(flat)}) {
        std::vector<std::shared_ptr<Image>> images = {source->scaledCopy(1.0f, false), source->scaledCopy(1.0f, false),
                                                      source->scaledCopy(1.0f, false)};
        ImageAligner aligner(source->width(), source->height(), kAlways, nullptr);
        for (const AlignmentTransform& t : aligner.alignSeries(images, false))
            EXPECT_TRUE(t.isIdentity());
        for (const auto& image : images) {
            ASSERT_EQ(image->width(), source->width());
            ASSERT_EQ(image->height(), source->height());
            EXPECT_FLOAT_EQ(image->mean, source->mean);
        }
    }
}

// One image, or a RAW pair, is left as the same object. A series whose shorter side is under 32
// pixels is not searched, but it is still sorted by mean and replaced by same-size copies, and
// progress still moves.
TEST(AlignExposures, TooFewImagesOrTinyPicturesAreNotSearched)
{
    const Scene scene(100, 100, 9);
    std::vector<std::shared_ptr<Image>> one = {scene.frame<ColorRgb8>(64, 64, 0, 0, 1.0f, 1)};
    const Image* before = one[0].get();
    alignExposures(one, false, kAlways, nullptr);
    EXPECT_EQ(one[0].get(), before);

    // With rawSource, two images are one RAW file: nothing happens.
    std::vector<std::shared_ptr<Image>> raw = {scene.frame<ColorRgb8>(64, 64, 0, 0, 4.0f, 1),
                                               scene.frame<ColorRgb8>(64, 64, 0, 0, 1.0f, 2)};
    const Image* first = raw[0].get();
    alignExposures(raw, true, kAlways, nullptr);
    EXPECT_EQ(raw[0].get(), first);

    // Shorter side below 32: sorted and replaced by same-size copies.
    std::vector<std::shared_ptr<Image>> tiny = {scene.frame<ColorRgb8>(60, 31, 3, 0, 4.0f, 1),
                                                scene.frame<ColorRgb8>(60, 31, 0, 0, 1.0f, 2)};
    const Image* bright = tiny[0].get();
    float progress = 0.0f;
    alignExposures(tiny, false, kAlways, &progress);
    // The bright frame, listed first, now sits at index 1, and it is a new object rather than the
    // original.
    EXPECT_NE(tiny[1].get(), bright);
    EXPECT_EQ(tiny[1]->width(), 60);
    EXPECT_EQ(tiny[1]->height(), 31);
    EXPECT_GT(tiny[1]->mean, tiny[0]->mean);
    EXPECT_GT(progress, 0.0f);
}

// With rawSource, the first two images are decodings of one file and stay in place; only the third
// is searched against the second, giving 10 - 12 = -2 and 10 - 7 = 3. Their crop of 2 columns and
// 3 rows applies to all three images.
TEST(AlignExposures, RawSeriesAlignsOnlyTheThirdImageToTheSecond)
{
    const Scene scene(300, 240, 11);
    std::vector<std::shared_ptr<Image>> images = {
        scene.frame<ColorRgb16>(256, 192, 2, 2, 0.25f, 1),  // a second decoding of the RAW file: not searched
        scene.frame<ColorRgb16>(256, 192, 10, 10, 1.0f, 2),
        scene.frame<ColorRgb16>(256, 192, 12, 7, 4.0f, 3),
    };
    ImageAligner aligner(256, 192, kAlways, nullptr);
    const auto t = aligner.alignSeries(images, true);
    EXPECT_TRUE(t[0].isIdentity());
    EXPECT_TRUE(t[1].isIdentity());
    expectTranslation(t[2], -2, 3, 1, "third");
    for (const auto& image : images) {
        EXPECT_EQ(image->width(), 256 - 2);
        EXPECT_EQ(image->height(), 192 - 3);
    }
}

// A callback that returns false at its first call cancels during the preparation. Progress stays 0
// and the two images are swapped into mean order, but the green channel of the bright frame still
// matches a copy made beforehand, so no pixel was warped.
TEST(AlignExposures, CancelDuringThePreparationLeavesTheImagesSortedAndUnwarped)
{
    const Scene scene(300, 240, 13);
    std::vector<std::shared_ptr<Image>> images = {scene.frame<ColorRgb8>(256, 192, 12, 9, 4.0f, 1),
                                                  scene.frame<ColorRgb8>(256, 192, 10, 10, 0.25f, 2)};
    const std::vector<std::shared_ptr<Image>> original = images;
    const auto copy = original[0]->scaledCopy(1.0f, false);
    const std::function<bool()> cancelled = [] { return false; };
    float progress = 0.0f;
    alignExposures(images, false, cancelled, &progress);
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(images[0], original[1]);
    EXPECT_EQ(images[1], original[0]);
    auto& bright = static_cast<ImageRgb8&>(*images[1]);
    auto& before = static_cast<ImageRgb8&>(*copy);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(bright.pixel(x, y).g, before.pixel(x, y).g);
}

// The callback says stop at call number stopAt. At each of the stop points tried, the run ends
// with the full width of 256, so nothing was cropped.
TEST(AlignExposures, CancelLaterStopsBeforeAnyCrop)
{
    const Scene scene(300, 240, 19);
    for (int stopAt : {2, 4, 5, 7}) {
        std::vector<std::shared_ptr<Image>> images = {scene.frame<ColorRgb8>(256, 192, 12, 9, 4.0f, 1),
                                                      scene.frame<ColorRgb8>(256, 192, 10, 10, 0.25f, 2)};
        int calls = 0;
        alignExposures(images, false, [&] { return ++calls < stopAt; }, nullptr);
        // The pass that saw the cancel returns, and its caller checks once more.
        EXPECT_LE(calls, stopAt + 1);
        for (const auto& image : images)
            EXPECT_EQ(image->width(), 256) << stopAt;
    }
}

// Frames 256 and 255 wide throw a runtime_error, and the vector holds the same pointers in the
// same order as before.
TEST(AlignExposures, RefusesSeriesItCannotAlignWithoutTouchingThem)
{
    const Scene scene(300, 240, 15);
    std::vector<std::shared_ptr<Image>> sizes = {scene.frame<ColorRgb8>(256, 192, 0, 0, 4.0f, 1),
                                                 scene.frame<ColorRgb8>(255, 192, 0, 0, 1.0f, 2)};
    const auto before = sizes;
    EXPECT_THROW(alignExposures(sizes, false, kAlways, nullptr), std::runtime_error);
    EXPECT_EQ(sizes, before);

    // Pixel records hold 16-bit coordinates.
    std::vector<std::shared_ptr<Image>> wide = {ImageRgb8::create(65536, 2), ImageRgb8::create(65536, 2)};
    EXPECT_THROW(alignExposures(wide, false, kAlways, nullptr), std::runtime_error);
}

// The same series aligned at 1 and at 8 threads must end with the same sizes and the same red
// channel in every pixel.
TEST(AlignExposures, ResultsDoNotDependOnTheThreadCount)
{
    const Scene scene(300, 240, 17);
    auto run = [&](int threads) {
        ScopedEngineThreadCount scoped(threads);
        std::vector<std::shared_ptr<Image>> images = {scene.frame<ColorRgb8>(256, 192, 10, 10, 0.25f, 1),
                                                      scene.frame<ColorRgb8>(256, 192, 13, 8, 1.0f, 2),
                                                      scene.frame<ColorRgb8>(256, 192, 8, 13, 4.0f, 3)};
        ImageAligner aligner(256, 192, kAlways, nullptr);
        aligner.alignSeries(images, false);
        return images;
    };
    const auto one = run(1), many = run(8);
    for (int k = 0; k < 3; ++k) {
        auto& a = static_cast<ImageRgb8&>(*one[k]);
        auto& b = static_cast<ImageRgb8&>(*many[k]);
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                ASSERT_EQ(a.pixel(x, y).r, b.pixel(x, y).r);
    }
}

// Each pyramid level k must equal a direct downscale by 2^k at every vector level and at 1 and 8
// threads. The sizes include odd sides and a 5x3 plane, and the pixels where (x + y) % 5 is 0 hold
// 65535, so block sums reach the top of the range.
TEST(Downscale, PyramidLevelsEqualDirectBlockMeans)
{
    struct Case {
        int w, h, top;
    };
    std::mt19937 rng(29);
    for (const Case c : {Case{301, 203, 3}, Case{67, 1030, 5}, Case{64, 64, 6}, Case{5, 3, 1}}) {
        Buffer2D<unsigned short> plane(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                plane.element(x, y) = (x + y) % 5 == 0 ? 65535 : static_cast<unsigned short>(rng());
        atEveryVectorLevel([&](VectorLevel) {
            for (int threads : {1, 8}) {
                ScopedEngineThreadCount scoped(threads);
                const auto levels = ImageAligner::downscalePyramid(plane, c.top);
                ASSERT_EQ(levels.size(), size_t(c.top + 1));
                for (int k = 1; k <= c.top; ++k) {
                    const Buffer2D<unsigned short> direct = ImageAligner::downscale(plane, 1 << k);
                    ASSERT_EQ(levels[k].width, direct.width) << k;
                    ASSERT_EQ(levels[k].height, direct.height) << k;
                    for (int y = 0; y < direct.height; ++y)
                        for (int x = 0; x < direct.width; ++x)
                            ASSERT_EQ(levels[k].element(x, y), direct.element(x, y))
                                << c.w << "x" << c.h << " level " << k;
                }
            }
        });
    }
}

// A 64-bit FNV-1a step per field: each of the twelve values of every transform is XORed in as its
// 32-bit pattern and multiplied by the FNV prime, so any change in a value or in their order
// changes the result.
uint64_t fingerprint(const std::vector<AlignmentTransform>& transforms, uint64_t h)
{
    for (const AlignmentTransform& t : transforms)
        for (int v : {t.topLeftX, t.topLeftY, t.topRightX, t.topRightY, t.bottomRightX, t.bottomRightY,
                      t.bottomLeftX, t.bottomLeftY, t.marginLeft, t.marginRight, t.marginTop, t.marginBottom})
            h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    return h;
}

template <typename Color>
uint64_t imageFingerprint(const std::shared_ptr<Image>& image, uint64_t h)
{
    // The caller must name the image's actual pixel type, since the casts are unchecked; the
    // pixels are then folded by the Buffer2D overload of fingerprint.
    return fingerprint(static_cast<const Buffer2D<Color>&>(static_cast<ImageRGB<Color>&>(*image)), h);
}

// A series with saturated and clipped regions, a keystone (so that colours
// are warped and sharpened) and a size that is no multiple of the tile size.
template <typename Color>
std::vector<std::shared_ptr<Image>> goldenSeries(const Scene& scene)
{
    // The frames are 333x250, and the 3.5 exposure clips large areas. The third frame is then
    // warped by a keystone, so its mean has to be computed again after the warp.
    std::vector<std::shared_ptr<Image>> images = {scene.frame<Color>(333, 250, 10, 10, 0.3f, 1),
                                                  scene.frame<Color>(333, 250, 13, 8, 1.0f, 2),
                                                  scene.frame<Color>(333, 250, 8, 13, 3.5f, 3)};
    AlignmentTransform keystone;
    keystone.topLeftX = 2;
    keystone.topRightY = -3;
    keystone.bottomRightX = -1;
    keystone.bottomLeftY = 2;
    warpImage(static_cast<ImageRGB<Color>&>(*images[2]), keystone);
    images[2]->computeMean();
    return images;
}

// Exact results of the preparation and of whole runs; speed work must leave
// every word of them unchanged.
TEST(AlignExposures, GoldenPlanesTransformsAndPixels)
{
    // The same constants are expected at 1 and at 8 threads. The first block hashes the three
    // planes that preparePair builds from the mid and bright frames. The rest hashes the
    // transforms, then the pixels, of whole runs in 8-bit, 16-bit and float.
    const Scene scene(360, 280, 23);
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scoped(threads);
        {
            const auto images = goldenSeries<ColorRgb8>(scene);
            ImageAligner aligner(333, 250, kAlways, nullptr);
            aligner.preparePair(*images[1], *images[2]);
            const uint64_t planes =
                fingerprint(aligner.sourcePlane, fingerprint(aligner.currentPlane, fingerprint(aligner.referencePlane)));
            EXPECT_EQ(planes, 0xa6033765476c31dbull) << std::hex << planes;
        }
        auto eight = goldenSeries<ColorRgb8>(scene);
        auto sixteen = goldenSeries<ColorRgb16>(scene);
        auto floats = goldenSeries<ColorRgbFloat>(scene);
        ImageAligner a8(333, 250, kAlways, nullptr), a16(333, 250, kAlways, nullptr), aF(333, 250, kAlways, nullptr);
        uint64_t h8 = fingerprint(a8.alignSeries(eight, false), kFingerprintStart);
        uint64_t h16 = fingerprint(a16.alignSeries(sixteen, false), kFingerprintStart);
        uint64_t hF = fingerprint(aF.alignSeries(floats, false), kFingerprintStart);
        for (int k = 0; k < 3; ++k) {
            h8 = imageFingerprint<ColorRgb8>(eight[k], h8);
            h16 = imageFingerprint<ColorRgb16>(sixteen[k], h16);
            hF = imageFingerprint<ColorRgbFloat>(floats[k], hF);
        }
        EXPECT_EQ(h8, 0x722eff3838222c29ull) << std::hex << h8;
        EXPECT_EQ(h16, 0xa57cddbd9a81bd75ull) << std::hex << h16;
        EXPECT_EQ(hF, 0xf3aaf9ce5e46e9ecull) << std::hex << hF;
    }
}

std::shared_ptr<Image> readJpeg(const QString& path)
{
    // The QImage is converted to RGB32, and createFromRows reads its rows one by one; a file that
    // fails to load is not checked here.
    const QImage q = QImage(path).convertToFormat(QImage::Format_RGB32);
    auto image = ImageRgb8::createFromRows([&](int row) { return q.constScanLine(row); }, q.width(), q.height());
    image->filePath = path;
    image->computeMean();
    return image;
}

// The bracket is given in shuffled order and must come back sorted, with the -2 EV frame as the
// reference.
TEST(AlignExposures, RecoversTheShiftsOfTheRoomBracket)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    std::vector<std::shared_ptr<Image>> images = {readJpeg(testDataPath("brackets/room/room_+2.jpg")),
                                                  readJpeg(testDataPath("brackets/room/room_-2.jpg")),
                                                  readJpeg(testDataPath("brackets/room/room_+0.jpg"))};
    ASSERT_EQ(images[0]->width(), 676);
    float progress = 0.0f;
    ImageAligner aligner(676, 449, kAlways, &progress);
    const auto t = aligner.alignSeries(images, false);
    // 6 steps per pair, one per finished level 2, 1, 0 and one per crop, of
    // 1 / (10 n - 9 f - 1): 21 / 20 for three images.
    EXPECT_NEAR(progress, 21.0f / 20.0f, 1e-5f);
    EXPECT_TRUE(images[0]->filePath.endsWith("room_-2.jpg"));
    EXPECT_TRUE(images[2]->filePath.endsWith("room_+2.jpg"));
    // Tolerance 0: the shifts must be exact. They give the crop below: left max(0, -2, 3) = 3,
    // right 2, top max(0, 1, -2) = 1 and bottom 2.
    expectTranslation(t[1], 2, -1, 0, "+0 EV");
    expectTranslation(t[2], -3, 2, 0, "+2 EV");
    for (const auto& image : images) {
        EXPECT_EQ(image->width(), 676 - 3 - 2);
        EXPECT_EQ(image->height(), 449 - 1 - 2);
    }
}

} // namespace
