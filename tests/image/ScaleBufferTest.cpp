/*
 * Checks image scaling by both methods, supersampling (high quality) and resampling, for eager
 * copies and lazy views across the RGB formats and PointHDR records. Supersampling is compared
 * against a reference that walks each box sample by sample through the step table, and eager
 * resampling against the Sampler's area() called box by box. Probe images with one lit column
 * reveal which source columns each box reads. Further tests pin truncation, the size rule,
 * conversion order, painted flags, flat images staying flat, and tile generation in views.
 */
#include "image/Image.h"
#include "image/PointHDRBuffers.h"
#include "image/ScaleBuffer.h"
#include "PointHDRFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <set>
#include <type_traits>
#include <vector>

namespace {

// An Rgb8 image whose red channel is value(x, y); green and blue stay 0.
std::shared_ptr<ImageRgb8> redImage(int w, int h, const std::function<int(int, int)>& value)
{
    auto image = ImageRgb8::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->pixel(x, y).r = static_cast<unsigned char>(value(x, y));
    return image;
}

std::vector<int> redRow(const ImageRgb8& image, int y)
{
    std::vector<int> row;
    for (int x = 0; x < image.width(); ++x)
        row.push_back(image.pixel(x, y).r);
    return row;
}

std::shared_ptr<ImageRgb8> asRgb8(const std::shared_ptr<Image>& image)
{
    auto typed = std::dynamic_pointer_cast<ImageRgb8>(image);
    // Lazy results are materialized over their whole extent so pixel() reads generated tiles. A
    // failed cast yields an empty pointer, which is returned as is.
    if (typed && typed->lazy)
        typed->materialize(0, 0, typed->width(), typed->height(), typed->width(), typed->height());
    return typed;
}

// Which source columns the supersampled box of each destination column
// averages, found by giving every column its own bit.
std::vector<std::set<int>> supersampledColumns(float scale, int sourceWidth)
{
    std::vector<std::set<int>> boxes;
    const int outWidth = scaledSize(sourceWidth, scale);
    // Each probe column costs one full scale, so the cost grows with width times image size; the
    // callers use widths of 8 to 16.
    for (int probe = 0; probe < sourceWidth; ++probe) {
        // 1.0 in the probe column only: the average reveals whether it was sampled.
        auto source = ImageRgbFloat::create(sourceWidth, 12);
        for (int y = 0; y < 12; ++y)
            source->pixel(probe, y).r = 1.0f;
        ImageRgbFloat out(outWidth, scaledSize(12, scale));
        // A destination column whose row-0 red is above 0 averaged at least one sample from the
        // probe column.
        source->scaleToRgbFloat(out, scale, true);
        boxes.resize(outWidth);
        for (int x = 0; x < outWidth; ++x)
            if (out.pixel(x, 0).r > 0.0f)
                boxes[x].insert(probe);
    }
    return boxes;
}

TEST(Supersampling, BoxesFollowTheStepTable)
{
    // x 1/2: aligned pairs.
    auto half = supersampledColumns(0.5f, 8);
    EXPECT_EQ(half[0], (std::set<int>{0, 1}));
    EXPECT_EQ(half[3], (std::set<int>{6, 7}));
    // x 1/3: columns {0, 1, 2}, then {3, 5} (the walk is in absolute coordinates).
    auto third = supersampledColumns(1.0f / 3.0f, 9);
    EXPECT_EQ(third[0], (std::set<int>{0, 1, 2}));
    EXPECT_EQ(third[1], (std::set<int>{3, 5}));
    // x 1/4 (b = 2): {0, 2} and {4, 5, 7}.
    auto quarter = supersampledColumns(0.25f, 8);
    EXPECT_EQ(quarter[0], (std::set<int>{0, 2}));
    EXPECT_EQ(quarter[1], (std::set<int>{4, 5, 7}));
    // x 0.75: the ninth box ends at 11, not 12, because the accumulated
    // single-precision position reaches only 11.999999.
    auto threeQuarters = supersampledColumns(0.75f, 16);
    // Positions advance by 4/3 per column. Box 2 starts at 2.67 and ends at int(4.0), reading
    // columns 2 and 3. Box 8 starts at 10.67 and its end, 11.99, truncates to 11.
    const std::vector<std::set<int>> expected = {{0}, {1}, {2, 3}, {4}, {5}, {6, 7}, {8}, {9}, {10}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(threeQuarters[i], expected[i]) << "box " << i;
}

TEST(Supersampling, IntegerAverageTruncatesAndFloatMultipliesByTheReciprocal)
{
    auto source = redImage(2, 2, [](int x, int y) { return y == 0 && x == 0 ? 10 : 11; });
    EXPECT_EQ(asRgb8(source->scaledCopy(0.5f, true))->pixel(0, 0).r, 10);

    auto f = ImageRgbFloat::create(3, 3);
    const float values[3] = {0.1f, 0.2f, 0.7f};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            f->pixel(x, y).g = values[x];
    ImageRgbFloat out(1, 1);
    f->scaleToRgbFloat(out, 1.0f / 3.0f, true);
    float sum = 0.0f;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            sum += values[x];
    EXPECT_EQ(out.pixel(0, 0).g, sum * (1.0f / 9.0f));
}

TEST(Supersampling, PaintedFlagsFollowTheSamples)
{
    ImageRgb8 source(128, 32);
    source.tile(2).painted = true; // columns 64..95
    ImageRgb8 out(64, 16);
    for (int t = 0; t < out.tileCount(); ++t)
        out.tile(t).painted = true;
    source.scaleToRgb8(out, 0.5f, true);
    EXPECT_FALSE(out.tile(0).painted); // from source tiles 0 and 1
    EXPECT_TRUE(out.tile(1).painted);  // from source tiles 2 and 3

    // Resampling leaves the flags alone.
    ImageRgb8 resampled(64, 16);
    resampled.tile(0).painted = true;
    source.scaleToRgb8(resampled, 0.5f, false);
    EXPECT_TRUE(resampled.tile(0).painted);
    EXPECT_FALSE(resampled.tile(1).painted);
}

// The supersampling rule sample by sample: each destination pixel walks its
// box in absolute source coordinates, looking every sample's tile up anew.
template <typename S, typename D>
void referenceSupersample(const Buffer2D<S>& source, Buffer2D<D>& destination, float scale)
{
    // Positions restart at x0 * inverse on each tile and then accumulate inverse per pixel, so
    // float drift resets at tile edges. The eager and lazy paths must reproduce that exactly.
    const float inverse = 1.0f / scale;
    const scale_detail::StepTable table(inverse);
    for (int t = 0; t < destination.tileCount(); ++t) {
        const int x0 = (t % destination.tilesX) * kTileSize, y0 = (t / destination.tilesX) * kTileSize;
        bool painted = false;
        float sy = static_cast<float>(y0) * inverse;
        for (int r = 0; r < kTileSize && y0 + r < destination.height; ++r) {
            // A box spans [int(s), int(s + inverse)), clipped to the source. At scale 0.5, row 3
            // has sy = 6 and reads rows 6 and 7.
            const int ylo = static_cast<int>(sy), yhi = std::min(static_cast<int>(inverse + sy), source.height);
            float sx = static_cast<float>(x0) * inverse;
            for (int c = 0; c < kTileSize && x0 + c < destination.width; ++c) {
                const int xlo = static_cast<int>(sx), xhi = std::min(static_cast<int>(inverse + sx), source.width);
                typename PixelTraits<S>::Sum sum{};
                int count = 0;
                // The step is looked up by absolute coordinate mod 8, not by offset within the
                // box, which is how a box like {3, 5} skips column 4.
                for (int y = ylo; y < yhi; y += table.step[y % 8])
                    for (int x = xlo; x < xhi; x += table.step[x % 8]) {
                        PixelTraits<S>::add(sum, source.element(x, y));
                        // A destination tile is painted when any sample it reads lies in a painted
                        // source tile. Tiles with only unpainted samples end up false even if they
                        // were set before.
                        painted = painted || source.tileAt(x, y).painted;
                        ++count;
                    }
                destination.tile(t).pixels[r * kTileSize + c] =
                    count ? convertElement<D>(PixelTraits<S>::average(sum, count)) : D{};
                sx += inverse;
            }
            sy += inverse;
        }
        destination.tile(t).painted = painted;
    }
}

template <typename S, typename D>
void expectSupersamplingFollowsTheRule(const Buffer2D<S>& source)
{
    for (float scale : {0.9f, 0.75f, 2.0f / 3.0f, 0.524f, 0.5f, 0.444f, 1.0f / 3.0f, 0.262f, 0.2f, 0.13f, 1.0f / 84.0f,
                        0.004f}) {
        SCOPED_TRACE(scale);
        const int w = scaledSize(source.width, scale), h = scaledSize(source.height, scale);
        // 0.004 sizes some axes of these sources to 0, such as 96 x 0.004 = 0.384, and those
        // scales are skipped.
        if (w == 0 || h == 0)
            continue;
        Buffer2D<D> expected(w, h), eager(w, h);
        referenceSupersample(source, expected, scale);
        scaleBuffer(source, eager, scale, true);
        const auto expectEqual = [&](const LazyBuffer2D<D>& result) {
            for (int t = 0; t < expected.tileCount(); ++t)
                ASSERT_EQ(result.tile(t).painted, expected.tile(t).painted) << "tile " << t;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(std::memcmp(&result.element(x, y), &expected.element(x, y), sizeof(D)), 0)
                        << x << ", " << y;
        };
        expectEqual(eager);
        if constexpr (std::is_same_v<S, D>) {
            LazyBuffer2D<D> view(source, scale, true);
            view.materialize(0, 0, w, h, w, h);
            expectEqual(view);
        }
    }
}

// Float sums depend on their order, so the float pictures pin it too; the
// sizes leave partial tiles, and some source tiles are painted.
TEST(Supersampling, EveryScaleFollowsTheSampleBySampleRule)
{
    std::mt19937 rng(5);
    // None of these extents is a multiple of 32, so edge tiles are partial. 1100 x 37 is 35 tiles
    // wide and only just spills past one tile row.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{517, 303}, {96, 64}, {1100, 37}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        Buffer2D<ColorRgbFloat> floats(w, h);
        Buffer2D<ColorRgb16> words(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Red and green vary widely, so a different summation order would show in the low
                // bits; blue is constant.
                floats.element(x, y) = {float(rng() % 10007) / 997.0f, float(rng() % 101) * 0.013f, 0.3f};
                words.element(x, y) = {uint16_t(rng()), uint16_t(rng()), uint16_t(x * 97 + y)};
            }
        // Every third tile is painted, at the same positions in both buffers.
        for (int t = 0; t < floats.tileCount(); t += 3)
            floats.tile(t).painted = words.tile(t).painted = true;
        expectSupersamplingFollowsTheRule<ColorRgbFloat, ColorRgbFloat>(floats);
        expectSupersamplingFollowsTheRule<ColorRgb16, ColorRgb16>(words);
        // Rgb16 into Rgbx8 covers the path where each average is converted to another format.
        expectSupersamplingFollowsTheRule<ColorRgb16, ColorRgbx8>(words);
        Buffer2D<PointHDR> records = randomBuffer(w, h, 7);
        for (int t = 1; t < records.tileCount(); t += 4)
            records.tile(t).painted = true;
        expectSupersamplingFollowsTheRule<PointHDR, PointHDR>(records);
    }
}

TEST(Resampling, ReductionAndEnlargementExamples)
{
    // x 0.5: the truncated mean of each aligned 2 x 2 block.
    auto block = redImage(2, 2, [](int x, int y) { return 10 + x + 2 * y; });
    // 10, 11, 12 and 13 average 11.5, which truncates to 11.
    EXPECT_EQ(asRgb8(block->scaledCopy(0.5f, false))->pixel(0, 0).r, 11);

    // x 2: halfway values, the last column repeats.
    auto ramp = redImage(4, 2, [](int x, int) { return 10 * x; });
    auto twice = asRgb8(ramp->scaledCopy(2.0f, false));
    // Odd columns take the halfway value of their neighbours, and column 7, past source column 3,
    // repeats 30.
    EXPECT_EQ(redRow(*twice, 0), (std::vector<int>{0, 5, 10, 15, 20, 25, 30, 30}));
    EXPECT_EQ(redRow(*twice, 3), redRow(*twice, 0));

    // x 0.4 on 16 x 16: the eager boxes reach into their neighbours (+ 0.5),
    // the lazy ones do not.
    auto wide = redImage(16, 16, [](int x, int) { return 10 * x; });
    auto copy = asRgb8(wide->scaledCopy(0.4f, false));
    auto view = asRgb8(wide->scaledView(0.4f, false));
    // 16 x 0.4 = 6.4 gives 6 columns.
    EXPECT_EQ(copy->width(), 6);
    EXPECT_EQ(redRow(*copy, 0), (std::vector<int>{10, 35, 60, 85, 110, 135}));
    EXPECT_EQ(redRow(*view, 0), (std::vector<int>{5, 35, 55, 85, 105, 135}));
}

TEST(Resampling, SizeRule)
{
    struct Case {
        int w, h;
        float scale;
        int outW, outH;
    };
    for (const Case c : {Case{100, 75, 0.3f, 30, 22}, Case{101, 51, 0.5f, 50, 25}, Case{3, 3, 0.2f, 0, 0},
                         Case{10, 7, 2.5f, 25, 17}, Case{10, 10, 0.0f, 0, 0}, Case{10, 10, -1.0f, 0, 0}}) {
        auto image = ImageRgb16::create(c.w, c.h);
        for (bool highQuality : {false, true}) {
            auto copy = image->scaledCopy(c.scale, highQuality);
            auto view = image->scaledView(c.scale, highQuality);
            EXPECT_EQ(copy->width(), c.outW) << c.w << " x " << c.scale;
            EXPECT_EQ(copy->height(), c.outH) << c.h << " x " << c.scale;
            EXPECT_EQ(view->width(), c.outW);
            EXPECT_EQ(view->height(), c.outH);
        }
    }
}

TEST(Resampling, ConvertsBeforeInterpolating)
{
    // 0.003 and 0.005 become 0 and 1 in 8 bits; the pixel between them is trunc(0.5) = 0.
    auto source = ImageRgbFloat::create(2, 1);
    source->pixel(0, 0).r = 0.003f;
    source->pixel(1, 0).r = 0.005f;
    ImageRgb8 out(4, 2);
    source->scaleToRgb8(out, 2.0f, false);
    // 0.003 * 255 = 0.765 and 0.005 * 255 = 1.275 give 0 and 1. Interpolating in float first would
    // give 0.004 * 255 = 1.02, which is 1.
    EXPECT_EQ(out.pixel(1, 0).r, 0);
    EXPECT_EQ(out.pixel(2, 0).r, 1);

    // Every Rgbx8 pixel written by a scaled copy has fourth byte 0.
    auto x8 = ImageRgbx8::create(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            x8->pixel(x, y) = ColorRgbx8{10, 20, 30, 99};
    for (bool highQuality : {false, true}) {
        auto half = std::dynamic_pointer_cast<ImageRgbx8>(x8->scaledCopy(0.5f, highQuality));
        // The fourth byte, 99, is not carried into the scaled pixel, while green keeps 20 under
        // both methods.
        EXPECT_EQ(half->pixel(1, 1).extra, 0);
        EXPECT_EQ(half->pixel(1, 1).g, 20);
    }
}

TEST(Resampling, EngineBuffers)
{
    Buffer2D<float> plane(2, 2);
    plane.element(0, 0) = 0.1f;
    plane.element(1, 0) = 0.2f;
    plane.element(0, 1) = 0.3f;
    plane.element(1, 1) = 0.5f;
    Buffer2D<float> half(1, 1);
    resampleBuffer(plane, half, 0.5f);
    // Every sample of the box uses fractions 0: the plain mean, divided by n.
    EXPECT_EQ(half.element(0, 0), (((0.1f + 0.2f) + 0.3f) + 0.5f) / 4.0f);
}

// The eager reduction against area() called box by box with the same box
// rules: runs of boxes share converted source rows, boxes wider than a run's
// window are taken alone, and every element must be bit for bit the same.
template <typename S, typename D>
void checkAreaRuns(int w, int h, float scale)
{
    Buffer2D<S> source(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pattern lies in [0, 1), and horizontal neighbours always differ because 7919 mod
            // 1000 is not 0. Float sources map it to -0.5..2.497, so values outside 0..1 are
            // tested too.
            const float v = float((x * 7919 + y * 104729) % 1000) / 1000.0f;
            if constexpr (std::is_same<S, float>::value)
                source.element(x, y) = v * 3.0f - 0.5f;
            else
                source.element(x, y) = convertColor<S>(ColorRgbFloat{v, 1.0f - v, v * v});
        }
    const int outW = scaledSize(w, scale), outH = scaledSize(h, scale);
    Buffer2D<D> reduced(outW, outH);
    resampleBuffer(source, reduced, scale);
    const float s = 1.0f / scale;
    const resample_detail::Sampler<S, D> sampler{source.tiles.get(), source.tilesX, w, h};
    for (int y = 0; y < outH; ++y) {
        const float fy = float(y) * s;
        // Each box is at least one row, and its end rounds fy + s. At scale 0.5, y = 3 gives fy =
        // 6 and int(8.5) = 8, so rows 6 and 7.
        const int y0 = int(fy), y1 = std::max(y0 + 1, int((fy + s) + 0.5f));
        for (int x = 0; x < outW; ++x) {
            const float fx = float(x) * s;
            const int x0 = int(fx), x1 = std::max(x0 + 1, int((fx + s) + 0.5f));
            // fx - x0 and fy - y0 give the fractional start of the box, which is 0 whenever the
            // position is whole.
            const D expected = sampler.area(x0, x1, y0, y1, fx - float(x0), fy - float(y0));
            ASSERT_EQ(0, std::memcmp(&expected, &reduced.element(x, y), sizeof(D)))
                << w << " x " << h << " at " << scale << ": " << x << ", " << y;
        }
    }
}

TEST(Resampling, AreaRunsEqualBoxByBoxSums)
{
    // At 0.0031 a 1500-wide source gives 4 columns, each box about 323 columns wide.
    for (float scale : {0.9f, 0.5f, 0.3f, 0.1255f, 0.0031f}) {
        checkAreaRuns<float, float>(1500, 700, scale);
        checkAreaRuns<ColorRgb16, ColorRgb8>(1500, 340, scale);
        checkAreaRuns<ColorRgb8, ColorRgbFloat>(333, 700, scale);
    }
    // Boxes of more than 512 columns, each alone.
    checkAreaRuns<float, float>(1500, 700, 0.0015f);
    checkAreaRuns<ColorRgb16, ColorRgb16>(1500, 700, 0.0015f);
}

// A constant image stays constant under every method, factor and format.
template <typename Color>
void checkConstant(Color value)
{
    auto source = ImageRGB<Color>::create(77, 45);
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 77; ++x)
            source->pixel(x, y) = value;
    // The scales go below and above 1 and include 1 itself, plus thirds whose positions accumulate
    // inexactly.
    for (float scale : {0.5f, 0.3f, 0.25f, 1.0f / 3.0f, 0.75f, 0.1f, 1.0f, 1.7f, 2.0f}) {
        for (bool highQuality : {false, true}) {
            for (bool lazy : {false, true}) {
                std::shared_ptr<Image> scaled =
                    lazy ? source->scaledView(scale, highQuality) : source->scaledCopy(scale, highQuality);
                auto typed = std::dynamic_pointer_cast<ImageRGB<Color>>(scaled);
                ASSERT_TRUE(typed);
                typed->materialize(0, 0, typed->width(), typed->height(), typed->width(), typed->height());
                for (int y = 0; y < typed->height(); ++y)
                    for (int x = 0; x < typed->width(); ++x) {
                        const Color p = typed->pixel(x, y);
                        ASSERT_EQ(p.r, value.r) << scale << " hq " << highQuality << " lazy " << lazy << " at " << x
                                                << "," << y;
                        ASSERT_EQ(p.b, value.b);
                    }
            }
        }
    }
}

TEST(Resampling, ConstantImagesStayConstant)
{
    checkConstant(ColorRgb8{200, 1, 255});
    checkConstant(ColorRgb16{51400, 1, 65535});
    checkConstant(ColorRgbFloat{0.5f, 0.0f, 1.0f});
}

TEST(Resampling, ViewsMatchEagerCopiesWhereTheyShould)
{
    auto source = ImageRgb16::create(100, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            source->pixel(x, y) = ColorRgb16{static_cast<unsigned short>((x * 977 + y * 131) & 0xFFFF),
                                             static_cast<unsigned short>(x * y), static_cast<unsigned short>(y * 300)};
    // Supersampled views equal the eager copy tile for tile; so does the copy at 1.
    for (float scale : {1.0f, 0.5f, 0.3f, 0.25f}) {
        auto copy = std::dynamic_pointer_cast<ImageRgb16>(source->scaledCopy(scale, true));
        auto view = std::dynamic_pointer_cast<ImageRgb16>(source->scaledView(scale, true));
        // memcmp on each ColorRgb16 requires bitwise equality between view and copy at 1 and at
        // each supersampled scale.
        view->materialize(0, 0, view->width(), view->height(), view->width(), view->height());
        for (int y = 0; y < copy->height(); ++y)
            for (int x = 0; x < copy->width(); ++x)
                ASSERT_EQ(std::memcmp(&copy->pixel(x, y), &view->pixel(x, y), sizeof(ColorRgb16)), 0)
                    << scale << " at " << x << "," << y;
    }
    // Enlargement: the same bilinear samples up to the accumulated coordinates.
    auto copy = std::dynamic_pointer_cast<ImageRgb16>(source->scaledCopy(2.0f, false));
    auto view = std::dynamic_pointer_cast<ImageRgb16>(source->scaledView(2.0f, false));
    view->materialize(0, 0, view->width(), view->height(), view->width(), view->height());
    for (int y = 0; y < copy->height(); ++y)
        for (int x = 0; x < copy->width(); ++x)
            ASSERT_EQ(copy->pixel(x, y).g, view->pixel(x, y).g) << x << "," << y;
}

TEST(Resampling, ViewGeneratesTilesOnDemandAndOutlivesItsSource)
{
    auto source = redImage(200, 100, [](int x, int) { return x; });
    auto view = std::dynamic_pointer_cast<ImageRgb8>(source->scaledView(0.5f, false));
    // A fresh view reports lazy and has no ready tile.
    ASSERT_TRUE(view->lazy);
    for (int t = 0; t < view->tileCount(); ++t)
        EXPECT_FALSE(view->tile(t).ready);
    // The source's pixels are read when a tile is generated, not before.
    for (int y : {0, 1})
        for (int x : {198, 199})
            source->pixel(x, y).r = 0;
    // The source is changed after the view is made, and the test's pointer is then dropped, yet
    // the view still produces pixels from it.
    source.reset();
    // View column 99 averages columns 198 and 199 of rows 0 and 1, all just set to 0, so the read
    // happened when the tile was generated.
    EXPECT_EQ(view->at(99, 0).r, 0);
    EXPECT_TRUE(view->tileAt(99, 0).ready);
    EXPECT_FALSE(view->tileAt(0, 0).ready);
    // Columns 20 and 21 hold 20 and 21, whose mean of 20.5 truncates to 20. This read is what
    // generates tile 0.
    EXPECT_EQ(view->at(10, 5).r, 20);
}

} // namespace
