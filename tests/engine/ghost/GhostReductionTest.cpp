/*
 * Runs reduceGhosts on series made from a photograph with a moved patch, on synthetic series and
 * on edge cases. The checks cover ghost removal, independence from the thread count, cancellation,
 * float and mixed-size inputs, and saturated or black references. In the runs shown, the series
 * comes back with its brightest frame first, and that frame is left bit-identical.
 */
#include "TestSupport.h"

#include "engine/common/EngineThreads.h"
#include "engine/ghost/GhostReduction.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <stdexcept>

namespace {

// This check never cancels; the cancellation test uses a check that returns false at once.
const std::function<bool()> kGhostsAlwaysRun = [] { return true; };

// The linear light of a photograph, with a textured patch of it pasted at a
// chosen place: a moving object over a static scene.
class MovingPatchScene {
public:
    // Converting to RGB32 makes pixel() return a QRgb, and a load failure leaves a null image,
    // which valid() reports.
    explicit MovingPatchScene(const QString& path) : photo(QImage(path).convertToFormat(QImage::Format_RGB32)) {}

    bool valid() const { return !photo.isNull(); }
    int width() const { return photo.width(); }
    int height() const { return photo.height(); }

    // The patch (kPatch square from kSource) appears with its top-left at `at`.
    template <typename Color>
    std::shared_ptr<Image> frame(float exposure, QPoint at, bool withPatch = true) const
    {
        using Channel = typename ColorTraits<Color>::Channel;
        // The full-scale channel value: 255 for 8-bit channels and 65535 otherwise.
        const float top = std::is_same<Channel, unsigned char>::value ? 255.0f : 65535.0f;
        auto image = ImageRGB<Color>::create(width(), height());
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) {
                QPoint p(x, y);
                const QRect patch(at, QSize(kPatch, kPatch));
                // Pixels inside the pasted square read from the source square: with `at` at (230,
                // 385), pixel (240, 390) reads (295, 155).
                if (withPatch && patch.contains(p))
                    p = kSource + (p - at);
                const QRgb rgb = photo.pixel(p);
                auto encode = [&](int v) {
                    // The value is decoded with gamma 2.2, scaled by the exposure, clipped to 1
                    // and encoded again: 128 at exposure 2 gives 175 in 8 bits.
                    const float linear = std::pow(v / 255.0f, 2.2f) * exposure;
                    return static_cast<Channel>(std::min(1.0f, std::pow(linear, 1 / 2.2f)) * top);
                };
                image->pixel(x, y) = {encode(qRed(rgb)), encode(qGreen(rgb)), encode(qBlue(rgb))};
            }
        image->computeMean();
        return image;
    }

    static constexpr int kPatch = 60;
    const QPoint kSource{285, 150}; // the painting
    QImage photo;
};

// Mean absolute channel difference over the area; QRect's right and bottom are inclusive, hence
// the <= bounds.
template <typename Color>
double meanDifference(const Image& a, const Image& b, const QRect& area)
{
    const auto& x = static_cast<const ImageRGB<Color>&>(a);
    const auto& y = static_cast<const ImageRGB<Color>&>(b);
    double sum = 0;
    for (int j = area.top(); j <= area.bottom(); ++j)
        for (int i = area.left(); i <= area.right(); ++i) {
            const Color& p = x.pixel(i, j);
            const Color& q = y.pixel(i, j);
            sum += std::abs(double(p.r) - q.r) + std::abs(double(p.g) - q.g) + std::abs(double(p.b) - q.b);
        }
    return sum / (3.0 * area.width() * area.height());
}

template <typename Color>
bool identical(const Image& a, const Image& b)
{
    return meanDifference<Color>(a, b, QRect(0, 0, a.width(), a.height())) == 0.0;
}

template <typename Color>
void checkMovedPatchIsReplaced(double scale)
{
    const MovingPatchScene scene(testDataPath("brackets/room/room_+0.jpg"));
    ASSERT_TRUE(scene.valid());
    // The patch sits at inDark in the dark frame and at inBright in the bright frame, so it looks
    // like an object that moved between exposures.
    const QPoint inDark(230, 385), inBright(380, 385); // on the floor
    auto dark = scene.frame<Color>(0.5f, inDark);
    auto bright = scene.frame<Color>(2.0f, inBright);
    // What the dark frame would show without the moving object where it was.
    auto cleanDark = scene.frame<Color>(0.5f, inBright);
    auto darkBefore = dark->scaledCopy(1.0f, false);
    auto brightBefore = bright->scaledCopy(1.0f, false);

    std::vector<std::shared_ptr<Image>> images = {dark, bright};
    float progress = 0.0f;
    reduceGhosts(images, false, kGhostsAlwaysRun, &progress);
    ASSERT_EQ(images[0], bright);
    EXPECT_NEAR(progress, 0.9f, 1e-5f); // nine steps of 1 / 10

    EXPECT_TRUE(identical<Color>(*images[0], *brightBefore));
    const QRect ghost(inDark, QSize(MovingPatchScene::kPatch, MovingPatchScene::kPatch));
    const double before = meanDifference<Color>(*darkBefore, *cleanDark, ghost);
    const double after = meanDifference<Color>(*images[1], *cleanDark, ghost);
    // scale converts 8-bit thresholds to 16-bit (65535 / 255 = 257); the ghost must differ by more
    // than 15 levels before and shrink at least tenfold after.
    EXPECT_GT(before, 15 * scale);
    EXPECT_LT(after, before / 10);
    // A static area, away from the patches and the windows.
    const QRect still(20, 330, 180, 100);
    // Outside the patches the darker frame may change by under 1.5 levels on average.
    EXPECT_LT(meanDifference<Color>(*images[1], *darkBefore, still), 1.5 * scale);
}

TEST(ReduceGhosts, ReplacesAMovedPatchAndKeepsTheBrighterFrameBitIdentical)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    checkMovedPatchIsReplaced<ColorRgb8>(1.0);
    checkMovedPatchIsReplaced<ColorRgb16>(257.0);
}

// Frame k is scaled by k + 1, so frame 2 is brightest; the 9000 boost on 10-pixel blocks shifts
// with k to act as motion, and the bright corner clips at 65535.
std::vector<std::shared_ptr<Image>> syntheticSeries()
{
    std::vector<std::shared_ptr<Image>> images;
    for (int k = 0; k < 3; ++k) {
        auto image = ImageRgb16::create(150, 90);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 150; ++x) {
                const int moving = (x / 10 + y / 10 + k) % 3 == 0 ? 9000 : 0;
                const auto v = [&](int tint) {
                    return static_cast<unsigned short>(std::min(65535, (x * 300 + y * 100 + tint + moving) * (k + 1)));
                };
                image->pixel(x, y) = {v(0), v(2000), v(5000)};
            }
        image->computeMean();
        images.push_back(image);
    }
    return images;
}

// Both panorama modes must give bit-identical frames on 1 and 8 threads.
TEST(ReduceGhosts, ResultsDoNotDependOnTheThreadCount)
{
    for (bool panorama : {false, true}) {
        auto run = [&](int threads) {
            ScopedEngineThreadCount scoped(threads);
            auto images = syntheticSeries();
            reduceGhosts(images, panorama, kGhostsAlwaysRun, nullptr);
            return images;
        };
        const auto one = run(1), many = run(8);
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(identical<ColorRgb16>(*one[k], *many[k])) << k << " " << panorama;
    }
}

TEST(ReduceGhosts, CancelAfterTheFirstStageOnlySortsTheSeries)
{
    auto images = syntheticSeries();
    std::vector<std::shared_ptr<Image>> copies;
    for (const auto& image : images)
        copies.push_back(image->scaledCopy(1.0f, false));
    int checks = 0;
    // ++checks < 0 is always false, so the first check cancels, and the frames come back only
    // reordered, brightest first.
    reduceGhosts(images, false, [&] { return ++checks < 0; }, nullptr);
    EXPECT_EQ(checks, 2); // after the first stage, then the driver's own check
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(identical<ColorRgb16>(*images[k], *copies[2 - k])) << k;
    // An empty check function throws bad_function_call, because reduceGhosts calls it rather than
    // skipping a missing check.
    EXPECT_THROW(reduceGhosts(images, false, std::function<bool()>(), nullptr), std::bad_function_call);
}

// The darker float frame keeps its black pixel and stays second, and frames of 40 and 41 columns
// are refused with runtime_error.
TEST(ReduceGhosts, PassesOverFloatSeriesAndRefusesMixedSizes)
{
    std::vector<std::shared_ptr<Image>> floats = {ImageRgbFloat::create(40, 30), ImageRgbFloat::create(40, 30)};
    static_cast<ImageRgbFloat&>(*floats[0]).pixel(3, 3) = {0.5f, 0.5f, 0.5f};
    floats[0]->computeMean();
    const auto dark = floats[1];
    reduceGhosts(floats, false, kGhostsAlwaysRun, nullptr);
    EXPECT_EQ(floats[1], dark);
    EXPECT_EQ(static_cast<ImageRgbFloat&>(*floats[1]).pixel(3, 3).r, 0.0f);

    std::vector<std::shared_ptr<Image>> sizes = {ImageRgb8::create(40, 30), ImageRgb8::create(41, 30)};
    EXPECT_THROW(reduceGhosts(sizes, false, kGhostsAlwaysRun, nullptr), std::runtime_error);
}

TEST(ReduceGhosts, SaturatedReferenceKeepsTheDarkerPixelsAndBlackPredictionsGoBlack)
{
    // Reference saturated over an area much wider than the blur radii: the
    // darker frame keeps its own pixels there. Elsewhere the reference is black.
    auto bright = ImageRgb8::create(200, 120);
    auto dark = ImageRgb8::create(200, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) {
            // White is saturated for x < 130 and black from 130 on; the dark frame encodes x and y
            // in its channels so untouched pixels can be checked exactly.
            bright->pixel(x, y) = x < 130 ? ColorRgb8{255, 255, 255} : ColorRgb8{0, 0, 0};
            dark->pixel(x, y) = {static_cast<unsigned char>(x), static_cast<unsigned char>(y), 77};
        }
    bright->computeMean();
    dark->computeMean();
    std::vector<std::shared_ptr<Image>> images = {dark, bright};
    reduceGhosts(images, false, kGhostsAlwaysRun, nullptr);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 40; ++x) {
            const ColorRgb8 c = dark->pixel(x, y);
            ASSERT_EQ(c.r, x);
            ASSERT_EQ(c.g, y);
            ASSERT_EQ(c.b, 77);
        }
        // A black reference gives a black prediction: only the kept share of
        // the darker pixel is left, and the mask is tiny there.
        for (int x = 190; x < 200; ++x)
            ASSERT_LE(dark->pixel(x, y).r, 1) << x << ", " << y;
    }
}

} // namespace
