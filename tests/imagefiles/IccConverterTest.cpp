#include "imagefiles/IccConverter.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// The known sRGB red and mid grey in Adobe RGB (1998), computed by hand:
// linear sRGB through the sRGB-to-XYZ matrix, the XYZ-to-Adobe matrix and the
// Adobe tone curve (gamma 563/256): red (1, 0, 0) -> 0.7151 -> 0.8586; grey
// 128 -> 0.21586 linear -> 0.4980.
TEST(IccConverter, SrgbToAdobeRgbMatchesTheHandComputedReference)
{
    auto convert = makeIccConverter(srgbProfile(), adobeRgbProfile());
    unsigned short pixels[6] = {65535, 0, 0, 128 * 257, 128 * 257, 128 * 257};
    convert(pixels, 2);
    EXPECT_NEAR(pixels[0], 0.8586 * 65535, 0.005 * 65535);
    // Green and blue are 0 up to the profiles' rounding, judged in linear light
    // (the tone curve magnifies tiny values near black).
    EXPECT_LT(std::pow(pixels[1] / 65535.0, 563.0 / 256.0), 1e-4);
    EXPECT_LT(std::pow(pixels[2] / 65535.0, 563.0 / 256.0), 1e-4);
    for (int k = 3; k < 6; ++k)
        EXPECT_NEAR(pixels[k], 0.4980 * 65535, 0.005 * 65535);
}

TEST(IccConverter, MatchesLittleCmsCalledDirectly)
{
    const QByteArray& from = srgbProfile().data;
    const QByteArray& to = adobeRgbProfile().data;
    cmsHPROFILE a = cmsOpenProfileFromMem(from.constData(), from.size());
    cmsHPROFILE b = cmsOpenProfileFromMem(to.constData(), to.size());
    cmsHTRANSFORM direct = cmsCreateTransform(a, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    ASSERT_TRUE(direct);
    unsigned short expected[12] = {65535, 0, 0, 0, 65535, 0, 1000, 30000, 60000, 12345, 54321, 777};
    unsigned short got[12];
    std::memcpy(got, expected, sizeof got);
    cmsDoTransform(direct, expected, expected, 4);
    makeIccConverter(srgbProfile(), adobeRgbProfile())(got, 4);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(got[k], expected[k]) << k;
    cmsDeleteTransform(direct);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
}

TEST(IccConverter, SameProfileAndUnusableProfiles)
{
    unsigned short pixels[6] = {0, 32768, 65535, 1234, 40000, 999};
    const unsigned short original[6] = {0, 32768, 65535, 1234, 40000, 999};
    makeIccConverter(adobeRgbProfile(), adobeRgbProfile())(pixels, 2);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(pixels[k], original[k], 3) << k;

    IccProfile junk;
    junk.data = QByteArray("junk");
    for (const auto& pair : {std::make_pair(IccProfile(), srgbProfile()), std::make_pair(srgbProfile(), junk),
                             std::make_pair(junk, IccProfile())}) {
        auto convert = makeIccConverter(pair.first, pair.second);
        ASSERT_TRUE(convert);
        unsigned short copy[6];
        std::memcpy(copy, original, sizeof copy);
        convert(copy, 2);
        EXPECT_EQ(std::memcmp(copy, original, sizeof copy), 0);
    }
}

TEST(IccConverter, CopiesShareTheTransformAndOutliveTheOriginal)
{
    std::function<void(unsigned short*, int)> copy;
    {
        auto original = srgbProfile().converterTo(proPhotoProfile());
        copy = original;
    }
    unsigned short pixel[3] = {65535, 0, 0};
    copy(pixel, 0);
    EXPECT_EQ(pixel[0], 65535);
    EXPECT_EQ(pixel[1], 0);
    copy(pixel, 1);
    EXPECT_LT(pixel[0], 60000); // sRGB red is well inside ProPhoto
    EXPECT_GT(pixel[1], 1000);
}

} // namespace
