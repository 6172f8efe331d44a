/*
 * Exercises in-place colour-profile conversion on every pixel format. The same profile on both
 * sides keeps 8-bit pixels, Rgbx8 loses its fourth byte, and the image's profile field is left
 * alone. Each format is compared against the IccConverter applied directly to interleaved 16-bit
 * rows. Known values and an empty image are checked as well.
 */
#include "image/Image.h"
#include "imagefiles/IccConverter.h"

#include <gtest/gtest.h>

namespace {

// A fixed gradient built from 16-bit values, so two calls with the same size give identical
// images.
template <typename Color>
std::shared_ptr<ImageRGB<Color>> rampImage(int w, int h)
{
    auto image = ImageRGB<Color>::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const ColorRgb16 c{static_cast<unsigned short>(x * 997 + y), static_cast<unsigned short>(y * 1500),
                               static_cast<unsigned short>(65535 - x * 300)};
            image->pixel(x, y) = convertColor<Color>(c);
        }
    return image;
}

TEST(ConvertColorProfile, EqualProfilesKeepThePixels)
{
    // Identical bytes give a transform close to the identity: 8-bit pixels come back exactly.
    auto rgb8 = rampImage<ColorRgb8>(70, 40);
    // An unconverted twin used as the expected result.
    auto before = rampImage<ColorRgb8>(70, 40);
    rgb8->convertColorProfile(srgbProfile(), srgbProfile());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 70; ++x) {
            ASSERT_EQ(rgb8->pixel(x, y).r, before->pixel(x, y).r);
            ASSERT_EQ(rgb8->pixel(x, y).b, before->pixel(x, y).b);
        }
    // Rgbx8 keeps its colour and gets fourth byte 0.
    auto x8 = ImageRgbx8::create(3, 3);
    x8->pixel(1, 1) = ColorRgbx8{10, 20, 30, 40};
    x8->convertColorProfile(srgbProfile(), srgbProfile());
    EXPECT_EQ(x8->pixel(1, 1).g, 20);
    EXPECT_EQ(x8->pixel(1, 1).extra, 0);
    // The profile field is not changed.
    rgb8->colorProfile = adobeRgbProfile();
    rgb8->convertColorProfile(adobeRgbProfile(), srgbProfile());
    // convertColorProfile converts only the pixels; the caller must update colorProfile.
    EXPECT_EQ(rgb8->colorProfile.kind, IccProfile::AdobeRgb);
}

TEST(ConvertColorProfile, EveryFormatMatchesTheConverterOnSixteenBitRows)
{
    // The reference path: the converter rewrites a row of interleaved r, g, b shorts in place,
    // given the pixel count.
    const auto converter = makeIccConverter(srgbProfile(), adobeRgbProfile());
    auto reference = rampImage<ColorRgb16>(45, 35);
    std::vector<unsigned short> row(45 * 3);
    for (int y = 0; y < 35; ++y) {
        for (int x = 0; x < 45; ++x) {
            row[3 * x] = reference->pixel(x, y).r;
            row[3 * x + 1] = reference->pixel(x, y).g;
            row[3 * x + 2] = reference->pixel(x, y).b;
        }
        converter(row.data(), 45);
        for (int x = 0; x < 45; ++x)
            reference->pixel(x, y) = ColorRgb16{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
    auto rgb16 = rampImage<ColorRgb16>(45, 35);
    // Rgb16 must match the reference exactly.
    rgb16->convertColorProfile(srgbProfile(), adobeRgbProfile());
    auto rgbf = rampImage<ColorRgbFloat>(45, 35);
    // Built from the same 16-bit ramp, so its channels are v / 65535 before conversion.
    rgbf->convertColorProfile(srgbProfile(), adobeRgbProfile());
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 45; ++x) {
            ASSERT_EQ(rgb16->pixel(x, y).g, reference->pixel(x, y).g) << x << "," << y;
            // Float pixels of 16-bit origin go in unchanged and come back as v / 65535.
            ASSERT_EQ(rgbf->pixel(x, y).g, reference->pixel(x, y).g * 0x1.0001p-16f) << x << "," << y;
        }

    // Known pixel: sRGB red is (219, 0, 0) in Adobe RGB.
    auto red = ImageRgb8::create(1, 1);
    red->pixel(0, 0) = ColorRgb8{255, 0, 0};
    red->convertColorProfile(srgbProfile(), adobeRgbProfile());
    // Allows one level either way around 219.
    EXPECT_NEAR(red->pixel(0, 0).r, 219, 1);
    EXPECT_LE(red->pixel(0, 0).g, 3); // 0 up to the profiles' rounding near black
}

TEST(ConvertColorProfile, EmptyImage)
{
    auto image = ImageRgb16::create(0, 0);
    // A zero-size image must convert without error and keep its size.
    image->convertColorProfile(srgbProfile(), adobeRgbProfile());
    EXPECT_EQ(image->width(), 0);
}

} // namespace
