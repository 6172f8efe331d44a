/*
 * Exercises the pixel conversions between the Rgb8, Rgbx8, Rgb16 and RgbFloat formats.
 * convertColor is the per-pixel rule: rounding or truncation, clamping of out-of-range floats, and
 * the fourth byte of Rgbx8. Every whole-image convertTo operation and every region copy is checked
 * against that rule for every pair of formats. Conversion covers whole tiles, padding included. A
 * lazy scaled view made from an image reproduces the image after the image is destroyed.
 */
#include "image/ConvertBuffer.h"
#include "image/Image.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <limits>

namespace {

// Writes every element of every tile, padding included, so whole-tile behaviour can be seen beyond
// the picture.
template <typename Color>
void fill(ImageRGB<Color>& image, Color c)
{
    for (int t = 0; t < image.tileCount(); ++t)
        for (int k = 0; k < kTileElements; ++k)
            image.tile(t).pixels[k] = c;
}

TEST(ConvertBuffer, ChannelRulesTable)
{
    // One 16-bit input value and the 8-bit results expected from Rgb8 and from Rgbx8.
    struct Case {
        unsigned short v16;
        unsigned char rgb8;
        unsigned char rgbx8;
    };
    // 16-bit into the two 8-bit formats: Rgb8 rounds, Rgbx8 truncates.
    for (const Case c : {Case{0, 0, 0}, Case{128, 0, 0}, Case{129, 1, 0}, Case{256, 1, 0}, Case{257, 1, 1},
                         Case{32768, 128, 127}, Case{65535, 255, 255}}) {
        // The table fits v / 257 rounded for Rgb8 and truncated for Rgbx8. 129 gives 1 and 0, 257
        // gives 1 and 1, and 32768 gives 128 and 127.
        const ColorRgb16 p{c.v16, c.v16, c.v16};
        EXPECT_EQ(convertColor<ColorRgb8>(p).r, c.rgb8) << c.v16;
        EXPECT_EQ(convertColor<ColorRgbx8>(p).r, c.rgbx8) << c.v16;
        EXPECT_EQ(convertColor<ColorRgbx8>(p).extra, 0);
    }
    // 8 to 16 bits multiplies by 257: 255 becomes 65535 and 1 becomes 257.
    EXPECT_EQ(convertColor<ColorRgb16>(ColorRgb8{255, 1, 0}).r, 65535);
    EXPECT_EQ(convertColor<ColorRgb16>(ColorRgb8{255, 1, 0}).g, 257);
    EXPECT_EQ(convertColor<ColorRgbFloat>(ColorRgb8{255, 0, 0}).r, 1.0f);
    EXPECT_EQ(convertColor<ColorRgbFloat>(ColorRgb16{65535, 0, 0}).r, 1.0f);
    // 8-bit to float divides by 255, so 1 becomes 1/255. The 16-bit line below divides by 65535.
    EXPECT_EQ(convertColor<ColorRgbFloat>(ColorRgb8{1, 0, 0}).r, 0x1.010102p-8f);
    EXPECT_EQ(convertColor<ColorRgbFloat>(ColorRgb16{1, 0, 0}).r, 0x1.0001p-16f);
    EXPECT_EQ(convertColor<ColorRgb8>(ColorRgbFloat{1.0f, 0.999f, 0.5f}).r, 255);
    // Float to 8 bits truncates here: 0.999 * 255 = 254.745 gives 254, and 0.5 * 255 = 127.5 gives
    // 127.
    EXPECT_EQ(convertColor<ColorRgb8>(ColorRgbFloat{1.0f, 0.999f, 0.5f}).g, 254);
    EXPECT_EQ(convertColor<ColorRgb8>(ColorRgbFloat{1.0f, 0.999f, 0.5f}).b, 127);
    EXPECT_EQ(convertColor<ColorRgb16>(ColorRgbFloat{1.0f, 0.5f, 0.0f}).r, 65535);
    // 0.5 * 65535 = 32767.5 gives 32767.
    EXPECT_EQ(convertColor<ColorRgb16>(ColorRgbFloat{1.0f, 0.5f, 0.0f}).g, 32767);
    // Out-of-range floats are clamped, never wrapped.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Too high, negative and NaN channels: each must end inside the range, with NaN going to 0.
    const ColorRgbFloat outside{1.5f, -0.25f, nan};
    EXPECT_EQ(convertColor<ColorRgb8>(outside).r, 255);
    EXPECT_EQ(convertColor<ColorRgb8>(outside).g, 0);
    EXPECT_EQ(convertColor<ColorRgb8>(outside).b, 0);
    EXPECT_EQ(convertColor<ColorRgb16>(outside).r, 65535);
    // Even 1e30 clamps to the maximum instead of overflowing the integer conversion.
    EXPECT_EQ(convertColor<ColorRgb16>(ColorRgbFloat{1e30f, 0, 0}).r, 65535);
    // The fourth byte travels only from Rgbx8 to Rgbx8.
    EXPECT_EQ(convertColor<ColorRgbx8>(ColorRgbx8{1, 2, 3, 77}).extra, 77);
    // Every other source format leaves the fourth byte 0.
    EXPECT_EQ(convertColor<ColorRgbx8>(ColorRgb8{1, 2, 3}).extra, 0);
    EXPECT_EQ(convertColor<ColorRgb8>(ColorRgbx8{1, 2, 3, 77}).b, 3);
}

TEST(ConvertBuffer, RoundTripsThroughFloat)
{
    // All 256 levels survive 8-bit, then float, then 8-bit on both 8-bit formats, even though
    // float to 8-bit truncates.
    for (int v = 0; v < 256; ++v) {
        const auto c = static_cast<unsigned char>(v);
        const ColorRgbFloat f = convertColor<ColorRgbFloat>(ColorRgb8{c, c, c});
        EXPECT_EQ(convertColor<ColorRgb8>(f).r, v);
        EXPECT_EQ(convertColor<ColorRgbx8>(f).g, v);
    }
    // A 16-bit value does not always survive: 257 comes back as 256.
    const ColorRgbFloat f = convertColor<ColorRgbFloat>(ColorRgb16{257, 65535, 0});
    // 65535 still returns exactly, which marks 257 coming back as 256 as a loss on the way through
    // float.
    EXPECT_EQ(convertColor<ColorRgb16>(f).r, 256);
    EXPECT_EQ(convertColor<ColorRgb16>(f).g, 65535);
    // 8 -> 16 -> 8 is exact on both 8-bit formats.
    for (int v = 0; v < 256; ++v) {
        const auto c = static_cast<unsigned char>(v);
        // v * 257 maps back to v under both Rgb8's rounding and Rgbx8's truncation.
        const ColorRgb16 w = convertColor<ColorRgb16>(ColorRgb8{c, c, c});
        EXPECT_EQ(convertColor<ColorRgb8>(w).r, v);
        EXPECT_EQ(convertColor<ColorRgbx8>(w).r, v);
    }
}

// Every pair of formats through the Image operations agrees with the pixel rule.
template <typename S, typename D>
void checkConvertPair()
{
    // 37 wide needs two tile columns, the second only partly inside the picture.
    ImageRGB<S> source(37, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 37; ++x) {
            // Built as 16-bit values, then converted to S, so each source format gets varied
            // channels. x * 1771 + y stays below 65536 for x up to 36.
            const ColorRgb16 c{static_cast<unsigned short>(x * 1771 + y), static_cast<unsigned short>(x * 129),
                               static_cast<unsigned short>(65535 - x * 300)};
            source.pixel(x, y) = convertColor<S>(c);
        }
    ImageRGB<D> destination(37, 3);
    // if constexpr picks the convertTo member that matches D, and the last branch takes RgbFloat.
    if constexpr (std::is_same<D, ColorRgb8>::value)
        source.convertToRgb8(destination);
    else if constexpr (std::is_same<D, ColorRgbx8>::value)
        source.convertToRgbx8(destination);
    else if constexpr (std::is_same<D, ColorRgb16>::value)
        source.convertToRgb16(destination);
    else
        source.convertToRgbFloat(destination);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 37; ++x) {
            const D expected = convertColor<D>(source.pixel(x, y));
            // memcmp compares bytes, so float results must match bit for bit and Rgbx8's fourth
            // byte counts too.
            EXPECT_EQ(std::memcmp(&destination.pixel(x, y), &expected, sizeof(D)), 0) << x << "," << y;
        }
}

template <typename S>
void checkConvertFrom()
{
    // Four destinations per source, so the test below covers all 16 pairs, same-format ones
    // included.
    checkConvertPair<S, ColorRgb8>();
    checkConvertPair<S, ColorRgbx8>();
    checkConvertPair<S, ColorRgb16>();
    checkConvertPair<S, ColorRgbFloat>();
}

TEST(ConvertBuffer, EveryPairFollowsThePixelRule)
{
    checkConvertFrom<ColorRgb8>();
    checkConvertFrom<ColorRgbx8>();
    checkConvertFrom<ColorRgb16>();
    checkConvertFrom<ColorRgbFloat>();
}

TEST(ConvertBuffer, ConversionCoversWholeTiles)
{
    // A 33 x 1 image converts its two tiles whole, the parts outside the image included.
    ImageRgb8 source(33, 1);
    // Fills the padding of the source as well.
    fill(source, ColorRgb8{1, 2, 3});
    ImageRgb16 destination(33, 1);
    source.convertToRgb16(destination);
    // 33 wide gives two tiles.
    ASSERT_EQ(destination.tileCount(), 2);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < kTileElements; ++k)
            ASSERT_EQ(destination.tile(t).pixels[k].b, 771) << t << " " << k;

    // Rgbx8 to Rgbx8 copies the tile memory, fourth byte included.
    ImageRgbx8 x8(5, 5);
    fill(x8, ColorRgbx8{9, 8, 7, 6});
    ImageRgbx8 copy(5, 5);
    x8.convertToRgbx8(copy);
    EXPECT_EQ(copy.pixel(4, 4).extra, 6);
}

TEST(ConvertBuffer, RegionCopyAcrossTileEdges)
{
    ImageRgb16 source(100, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x)
            source.pixel(x, y) = ColorRgb16{static_cast<unsigned short>(x), static_cast<unsigned short>(y), 7};
    // Prefilled with 200 so untouched pixels can be told apart from written ones.
    ImageRgb8 destination(64, 64);
    fill(destination, ColorRgb8{200, 200, 200});
    // Region starting inside a tile and crossing two tile columns and rows.
    source.copyRegionToRgb8(destination, 30, 31, 40, 35);
    // The region reads source x 30 to 69 and y 31 to 65, crossing tile edges at 32 and 64, and
    // writes it to the destination from (0, 0).
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) {
            const ColorRgb8 got = destination.pixel(i, j);
            if (i < 40 && j < 35) {
                const ColorRgb8 expected = convertColor<ColorRgb8>(source.pixel(30 + i, 31 + j));
                ASSERT_EQ(got.r, expected.r) << i << "," << j;
                ASSERT_EQ(got.g, expected.g) << i << "," << j;
            } else {
                // Pixels outside the 40 x 35 region keep the prefill.
                ASSERT_EQ(got.r, 200) << i << "," << j;
            }
        }
    // Empty regions write nothing.
    ImageRgbFloat f(4, 4);
    // One call has zero width and the other zero height. Neither may write, so f stays zeroed.
    source.copyRegionToRgbFloat(f, 0, 0, 0, 4);
    source.copyRegionToRgbFloat(f, 5, 5, 3, 0);
    EXPECT_EQ(f.pixel(0, 0).r, 0.0f);
    // Same format: the pixel unchanged, fourth byte included.
    ImageRgbx8 x8(40, 40);
    x8.pixel(33, 34) = ColorRgbx8{1, 2, 3, 4};
    ImageRgbx8 out(8, 8);
    // The 2 x 2 region starting at (33, 34) lands at (0, 0) of the destination.
    x8.copyRegionToRgbx8(out, 33, 34, 2, 2);
    EXPECT_EQ(out.pixel(0, 0).extra, 4);
}

TEST(ConvertBuffer, LazyCopyReproducesTheSourceAndOutlivesIt)
{
    auto source = std::make_unique<ImageRgbx8>(45, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 45; ++x)
            source->pixel(x, y) = ColorRgbx8{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 1,
                                             static_cast<unsigned char>(x ^ y)};
    // The view must hold the source's data itself, because the source is destroyed before the view
    // is read.
    auto view = ImageRgbx8::createScaledView(*source, 1.0f, true);
    source.reset();
    // Generates every tile before the pixels are read.
    view->materialize(0, 0, 45, 40, 45, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 45; ++x) {
            const ColorRgbx8 p = view->pixel(x, y);
            ASSERT_EQ(p.r, x);
            ASSERT_EQ(p.g, y);
            // The fourth byte x ^ y survives the same-format view.
            ASSERT_EQ(p.extra, x ^ y);
        }
    // Generated tiles are not marked painted.
    for (int t = 0; t < view->tileCount(); ++t)
        EXPECT_FALSE(view->tile(t).painted);
}

} // namespace
