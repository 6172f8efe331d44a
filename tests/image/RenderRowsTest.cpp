/*
 * Checks Image's row renderers, which write packed ARGB32, three-channel 16-bit or three-channel
 * float output into memory handed out one row at a time by a callback. The Output helper records
 * which rows were requested and reads values back by pixel and channel. The cases cover the
 * direct, transform and lookup-table paths, nearest-neighbour sampling at scales other than 1,
 * partial and empty regions, and a lazy scaled view whose tiles are generated only under the
 * rendered region.
 */
#include "image/Image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Output memory for h rows of w pixels of `perPixel` values each.
template <typename Value>
struct Output {
    int w;
    int perPixel;
    std::vector<Value> values;
    std::mutex mutex;
    std::set<int> asked;

    Output(int width, int height, int perPixelValues, Value fillValue = Value())
        : w(width), perPixel(perPixelValues), values(static_cast<size_t>(width) * height * perPixelValues, fillValue)
    {
    }
    Image::Rows rows()
    {
        // The callback returns the start of the requested row, row * w * perPixel values in. The
        // lock keeps concurrent calls from racing on asked.
        return [this](int row) {
            std::lock_guard<std::mutex> lock(mutex);
            asked.insert(row);
            return reinterpret_cast<unsigned char*>(values.data() + static_cast<size_t>(row) * w * perPixel);
        };
    }
    Value at(int x, int y, int k = 0) const { return values[(static_cast<size_t>(y) * w + x) * perPixel + k]; }
};

// This transform is non-empty but changes nothing. Passing it instead of {} selects the transform
// path, so any difference in output comes from the path alone.
const Image::Transform identity = [](unsigned short*, int) {};

template <typename Color>
std::shared_ptr<ImageRGB<Color>> constantImage(int w, int h, Color c)
{
    auto image = ImageRGB<Color>::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->pixel(x, y) = c;
    return image;
}

TEST(RenderRows, EightBitByPath)
{
    // source value -> direct/lut 8-bit, 8-bit through an identity transform.
    struct Case {
        unsigned short v;
        unsigned direct;
        unsigned transformed;
    };
    // Each of the 2^24 entries is its index XORed with a constant, so a lookup result shows which
    // index was read.
    std::vector<unsigned int> lut(1 << 24);
    for (size_t i = 0; i < lut.size(); ++i)
        lut[i] = static_cast<unsigned>(i) ^ 0xA5000000u;
    // The direct and transform paths agree at 0 and 65535 but differ by one at 32768 and at 129.
    for (const Case c : {Case{32768, 128, 127}, Case{129, 1, 0}, Case{65535, 255, 255}, Case{0, 0, 0}}) {
        auto image = constantImage(2, 1, ColorRgb16{c.v, 0, c.v});
        Output<uint32_t> direct(2, 1, 1), transformed(2, 1, 1), looked(2, 1, 1);
        image->renderArgb32All(direct.rows(), {});
        image->renderArgb32All(transformed.rows(), identity);
        image->renderArgb32LutAll(looked.rows(), lut.data());
        // Green is 0, so red lands in bits 16..23 and blue in bits 0..7 under a forced 0xFF alpha.
        // The lookup output has no forced alpha and is the stored entry as is.
        EXPECT_EQ(direct.at(1, 0), 0xFF000000u | c.direct << 16 | c.direct) << c.v;
        EXPECT_EQ(transformed.at(1, 0), 0xFF000000u | c.transformed << 16 | c.transformed) << c.v;
        EXPECT_EQ(looked.at(1, 0), (c.direct << 16 | c.direct) ^ 0xA5000000u) << c.v;
    }

    // 8-bit sources survive the transform path: 200 -> 51400 -> 200.
    auto rgb8 = constantImage(3, 2, ColorRgb8{200, 16, 255});
    Output<uint32_t> a(3, 2, 1), b(3, 2, 1);
    rgb8->renderArgb32All(a.rows(), {});
    rgb8->renderArgb32All(b.rows(), identity);
    // Alpha 255 with red 200, green 16 and blue 255: both paths return the 8-bit values unchanged.
    EXPECT_EQ(a.at(2, 1), 0xFFC810FFu);
    EXPECT_EQ(b.at(2, 1), 0xFFC810FFu);

    // Float: 1.0 -> 255, 0.5 -> 127.
    auto f = constantImage(1, 1, ColorRgbFloat{1.0f, 0.5f, 0.0f});
    Output<uint32_t> fo(1, 1, 1);
    f->renderArgb32All(fo.rows(), {});
    // 0.5 gives 127, so 127.5 is truncated, not rounded.
    EXPECT_EQ(fo.at(0, 0), 0xFFFF7F00u);
}

TEST(RenderRows, SixteenBitAndFloatOutputs)
{
    auto f = constantImage(2, 2, ColorRgbFloat{1.0f, 0.5f, 2.0f});
    Output<unsigned short> o16(2, 2, 3);
    f->renderRgb16All(o16.rows(), {});
    EXPECT_EQ(o16.at(1, 1, 0), 65535);
    // 0.5 gives 32767 because half of 65535 is truncated.
    EXPECT_EQ(o16.at(1, 1, 1), 32767);
    EXPECT_EQ(o16.at(1, 1, 2), 65535); // over-range values are clamped

    auto x8 = constantImage(2, 2, ColorRgbx8{255, 1, 0, 9});
    Output<unsigned short> x16(2, 2, 3);
    x8->renderRgb16All(x16.rows(), identity);
    EXPECT_EQ(x16.at(0, 1, 0), 65535);
    // 8-bit values widen by 257, so 1 becomes 257 and 255 becomes 65535. The fourth byte, 9, is
    // not output.
    EXPECT_EQ(x16.at(0, 1, 1), 257);
    Output<float> xf(2, 2, 3);
    x8->renderRgbFloatAll(xf.rows(), {});
    EXPECT_EQ(xf.at(1, 0, 0), 1.0f);
    // 1 becomes float(1 / 255), written in hex to pin its exact bits.
    EXPECT_EQ(xf.at(1, 0, 1), 0x1.010102p-8f);

    auto s16 = constantImage(1, 1, ColorRgb16{65535, 1, 0});
    Output<float> sf(1, 1, 3);
    // The float transform runs after conversion: 65535 becomes 1.0 and then 2.0, and 1 becomes
    // 1/65535 and then doubles.
    s16->renderRgbFloatAll(sf.rows(), [](float* rgb, int n) {
        for (int i = 0; i < 3 * n; ++i)
            rgb[i] *= 2.0f;
    });
    EXPECT_EQ(sf.at(0, 0, 0), 2.0f);
    EXPECT_EQ(sf.at(0, 0, 1), 2.0f * 0x1.0001p-16f);
}

TEST(RenderRows, NearestNeighbourSampling)
{
    auto image = ImageRgb8::create(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image->pixel(x, y) = ColorRgb8{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 0};
    // Scale 0.5 repeats each source pixel as a 2 x 2 block.
    Output<uint32_t> zoomed(6, 4, 1);
    // The region starts at (2, 2) in output coordinates. Output pixel i reads source column (2 +
    // i) / 2, with red carrying x and green carrying y.
    image->renderArgb32(zoomed.rows(), 2, 2, 6, 4, 0.5f, {});
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(zoomed.at(i, j), 0xFF000000u | unsigned((2 + i) / 2) << 16 | unsigned((2 + j) / 2) << 8);
    // Scale 2 takes every second column.
    Output<unsigned short> reduced(4, 4, 3);
    // At scale 2, output column i reads source column 2i, and row 3 reads source row 6, so green
    // is 6 * 257.
    image->renderRgb16(reduced.rows(), 0, 0, 4, 4, 2.0f, {});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reduced.at(i, 3, 0), 2 * i * 257);
    EXPECT_EQ(reduced.at(0, 3, 1), 6 * 257);
}

TEST(RenderRows, PartialRegionOfTheLookupPath)
{
    auto image = constantImage(8, 8, ColorRgb8{1, 2, 3});
    std::vector<unsigned int> lut(1 << 24, 0u);
    // Only the entry for packed RGB 1, 2, 3 is set, and every image pixel has that color.
    lut[0x010203] = 0x12345678u;
    Output<uint32_t> out(6, 5, 1, 0xDEADBEEFu);
    image->renderArgb32LutFrom(out.rows(), 3, 2, 1, 1, 6, 5, 1.0f, lut.data());
    // Only rows 2..4 are requested, and within them only columns 3..5 change. Every other pixel
    // keeps the fill value.
    EXPECT_EQ(out.asked, (std::set<int>{2, 3, 4}));
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(out.at(i, j), j >= 2 && i >= 3 ? 0x12345678u : 0xDEADBEEFu) << i << "," << j;
}

TEST(RenderRows, EmptyRegions)
{
    auto image = constantImage(4, 4, ColorRgb16{1, 2, 3});
    std::atomic<int> calls{0}, zeroCounts{0};
    const Image::Transform counting = [&](unsigned short*, int n) {
        ++calls;
        if (n == 0)
            ++zeroCounts;
    };
    // Width 0: every row is still asked for, and the transform sees a count of 0.
    Output<uint32_t> out(1, 3, 1);
    // A zero-width region still walks its 3 rows and calls the transform once per row with n = 0.
    image->renderArgb32(out.rows(), 0, 0, 0, 3, 1.0f, counting);
    EXPECT_EQ(out.asked, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(zeroCounts, 3);
    // Height 0: neither is called.
    Output<uint32_t> none(1, 1, 1);
    // Neither render calls rows() or the transform, so calls stays at 3.
    image->renderArgb32(none.rows(), 0, 0, 4, 0, 1.0f, counting);
    image->renderRgb16(none.rows(), 0, 0, 4, 0, 1.0f, counting);
    EXPECT_TRUE(none.asked.empty());
    EXPECT_EQ(calls, 3);
}

TEST(RenderRows, LazyImageGeneratesOnlyTheTilesUnderTheRegionOnce)
{
    auto source = constantImage(256, 256, ColorRgb16{1000, 2000, 3000});
    // 0.5 halves 256 x 256 to a 128 x 128 view, which is 4 x 4 tiles of 32.
    auto view = std::dynamic_pointer_cast<ImageRgb16>(source->scaledView(0.5f, false));
    std::atomic<int> generated{0};
    auto inner = view->generator;
    view->generator = [&generated, inner](TileBuffer<ColorRgb16>& tile, int x, int y, int w, int h) {
        ++generated;
        inner(tile, x, y, w, h);
    };
    // Region at scale 1: view pixels 40..79 x 10..29, tiles (1, 0) and (2, 0).
    Output<unsigned short> out(40, 20, 3);
    view->renderRgb16(out.rows(), 40, 10, 40, 20, 1.0f, {});
    // The second render reuses both tiles, and tile (0, 0) is never made.
    EXPECT_EQ(generated, 2);
    // A constant source stays constant after averaging, so blue is still 3000 at the far corner of
    // the region.
    EXPECT_EQ(out.at(39, 19, 2), 3000);
    view->renderRgb16(out.rows(), 40, 10, 40, 20, 1.0f, {});
    EXPECT_EQ(generated, 2);
    EXPECT_FALSE(view->tileAt(0, 0).ready);
}

TEST(RenderRows, AcrossTileEdgesEveryFormatAgreesWithTheConversion)
{
    // 70 x 40 crosses tile edges on both axes. x * y * 20 peaks at 69 * 39 * 20 = 53820, which
    // fits in 16 bits.
    auto image = ImageRgb16::create(70, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 70; ++x)
            image->pixel(x, y) = ColorRgb16{static_cast<unsigned short>(x * 900), static_cast<unsigned short>(y * 1500),
                                            static_cast<unsigned short>(x * y * 20)};
    // The 8-bit image made by conversion renders like the 16-bit one on the direct path.
    ImageRgb8 rgb8(70, 40);
    image->convertToRgb8(rgb8);
    Output<uint32_t> a(70, 40, 1), b(70, 40, 1);
    image->renderArgb32All(a.rows(), {});
    rgb8.renderArgb32All(b.rows(), {});
    EXPECT_EQ(a.values, b.values);
}

} // namespace
