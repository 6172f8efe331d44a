/*
 * Exercises ImageRGB's state and its construction: defaults of a new image, building from row
 * callbacks in several layouts, resizing, scaled copies against scaled views, and setting a colour
 * profile. Row callbacks are asked for rows from 0 upward until one returns null. The later rows
 * stay zero.
 */
#include "image/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ImageRGB, NewImageState)
{
    ImageRgb16 image(40, 33);
    EXPECT_EQ(image.width(), 40);
    EXPECT_EQ(image.height(), 33);
    EXPECT_EQ(image.pixelFormat(), Rgb16);
    EXPECT_EQ(ImageRgb8(1, 1).pixelFormat(), Rgb8);
    EXPECT_EQ(ImageRgbx8(1, 1).pixelFormat(), Rgbx8);
    EXPECT_EQ(ImageRgbFloat(1, 1).pixelFormat(), RgbFloat);
    // A new image has mean 0 and an invalid histogram, held in its own histogramData member.
    EXPECT_EQ(image.mean, 0.0f);
    const Histogram* h = image.histogram();
    EXPECT_EQ(h, &image.histogramData);
    EXPECT_FALSE(h->valid);
    EXPECT_EQ(h->bins[17][2], 0.0f);
    EXPECT_EQ(h->normalizers[4], 0.0f);
    EXPECT_FALSE(image.saved);
    EXPECT_FALSE(image.projectFile);
    EXPECT_TRUE(image.filePath.isEmpty());
    EXPECT_EQ(image.colorProfile.kind, IccProfile::Srgb);
    // The default profile is sRGB with the same bytes as srgbProfile().
    EXPECT_EQ(image.colorProfile.data, srgbProfile().data);
    EXPECT_FALSE(image.colorProfile.data.isEmpty());
}

TEST(ImageRGB, RowsOfQtWordsDropAlpha)
{
    // The low three bytes of each word give r, g and b: 0xFF102030 gives 16, 32 and 48. The high
    // byte is ignored, so the second word still reads as white.
    const uint32_t words[2] = {0xFF102030u, 0x00FFFFFFu};
    ImageRgb8 image([&](int) { return reinterpret_cast<const unsigned char*>(words); }, 2, 1);
    EXPECT_EQ(image.pixel(0, 0).r, 16);
    EXPECT_EQ(image.pixel(0, 0).g, 32);
    EXPECT_EQ(image.pixel(0, 0).b, 48);
    EXPECT_EQ(image.pixel(1, 0).r, 255);
}

TEST(ImageRGB, FourChannelRowsSkipTheFourth)
{
    const unsigned short values[8] = {1, 2, 3, 999, 4, 5, 6, 999};
    // true gives four values per pixel, so pixel 1 starts at index 4 and each 999 is skipped.
    auto image = ImageRgb16::createFromRows([&](int) { return values; }, 2, 1, true);
    EXPECT_EQ(image->pixel(1, 0).r, 4);
    EXPECT_EQ(image->pixel(1, 0).b, 6);
    const float floats[3] = {0.25f, 2.5f, -1.0f};
    // Float rows are taken as they are, without clamping: 2.5 and -1 remain.
    auto f = ImageRgbFloat::createFromRows([&](int) { return floats; }, 1, 1);
    EXPECT_EQ(f->pixel(0, 0).g, 2.5f);
    EXPECT_EQ(f->pixel(0, 0).b, -1.0f);
}

TEST(ImageRGB, NullRowEndsTheCopy)
{
    std::vector<int> asked;
    const unsigned short row[3] = {7, 7, 7};
    ImageRgb16 image([&](int y) -> const unsigned short* {
        asked.push_back(y);
        return y < 2 ? row : nullptr;
    }, 1, 5);
    // The null row 2 stops the copy, so rows 2 to 4 stay zero.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(image.pixel(0, 1).r, 7);
    EXPECT_EQ(image.pixel(0, 2).r, 0);
}

TEST(ImageRGB, SetSizeChangesOnlyTheReportedSize)
{
    ImageRgb8 image(40, 40);
    const int tiles = image.tileCount();
    // Shrinking the size keeps the tiles that were already allocated.
    image.setSize(33, 35);
    EXPECT_EQ(image.width(), 33);
    EXPECT_EQ(image.height(), 35);
    EXPECT_EQ(image.tileCount(), tiles);
}

TEST(ImageRGB, ScaledCopyCarriesTheImagePartAndViewDoesNot)
{
    auto source = ImageRgb8::create(101, 51);
    source->filePath = QStringLiteral("/x/source.jpg");
    source->metadata = QByteArray("exif");
    source->colorProfile = adobeRgbProfile();
    source->mean = 0.25f;
    std::shared_ptr<Image> copy = source->scaledCopy(0.5f, false);
    // 101 * 0.5 and 51 * 0.5 round down to 50 and 25.
    EXPECT_EQ(copy->width(), 50);
    EXPECT_EQ(copy->height(), 25);
    EXPECT_EQ(copy->pixelFormat(), Rgb8);
    EXPECT_EQ(copy->filePath, source->filePath);
    EXPECT_EQ(copy->metadata, source->metadata);
    EXPECT_EQ(copy->colorProfile.kind, IccProfile::AdobeRgb);
    EXPECT_EQ(copy->mean, 0.25f);

    // A view gets the new size only: no file path, no metadata, the default profile and mean 0.
    std::shared_ptr<Image> view = source->scaledView(0.5f, false);
    EXPECT_EQ(view->width(), 50);
    EXPECT_EQ(view->height(), 25);
    EXPECT_TRUE(view->filePath.isEmpty());
    EXPECT_TRUE(view->metadata.isEmpty());
    EXPECT_EQ(view->colorProfile.kind, IccProfile::Srgb);
    EXPECT_EQ(view->mean, 0.0f);
}

TEST(ImageRGB, SetColorProfileCopiesTheRecord)
{
    ImageRgb8 image(1, 1);
    IccProfile p = proPhotoProfile();
    p.fileName = QStringLiteral("/a/b.icc");
    // Every field of the profile record is copied, fileName included.
    image.setColorProfile(p);
    EXPECT_EQ(image.colorProfile.name, p.name);
    EXPECT_EQ(image.colorProfile.fileName, p.fileName);
    EXPECT_EQ(image.colorProfile.kind, IccProfile::ProPhoto);
    EXPECT_EQ(image.colorProfile.data, p.data);
}

} // namespace
