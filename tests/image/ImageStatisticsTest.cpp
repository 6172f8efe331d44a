#include "image/Image.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <vector>

namespace {

template <typename Color>
std::shared_ptr<ImageRGB<Color>> imageOf(const std::vector<Color>& pixels, int w, int h)
{
    auto image = ImageRGB<Color>::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->pixel(x, y) = pixels[static_cast<size_t>(y) * w + x];
    return image;
}

// The level at which the red channel of a one-pixel image was counted.
template <typename Color>
int redLevel(Color c)
{
    auto image = imageOf<Color>({c}, 1, 1);
    image->computeHistogram();
    const Histogram& h = *image->histogram();
    // Smoothing spreads level L over L - 1 .. L + 1, except into the
    // unsmoothed end bins 0 and 255.
    std::vector<int> used;
    for (int i = 0; i < 256; ++i)
        if (h.bins[i][0] > 0.0f)
            used.push_back(i);
    if (used.size() == 3)
        return used[1];
    if (used == std::vector<int>{0, 1})
        return 0;
    if (used == std::vector<int>{1, 2})
        return 1;
    if (used == std::vector<int>{253, 254})
        return 254;
    if (used == std::vector<int>{254, 255})
        return 255;
    return -1;
}

TEST(Histogram, LevelsOfEachFormat)
{
    EXPECT_EQ(redLevel(ColorRgb16{65535, 0, 0}), 255);
    EXPECT_EQ(redLevel(ColorRgb16{32767, 0, 0}), 127);
    EXPECT_EQ(redLevel(ColorRgb16{128, 0, 0}), 0);
    EXPECT_EQ(redLevel(ColorRgb16{129, 0, 0}), 1);
    EXPECT_EQ(redLevel(ColorRgb8{77, 0, 0}), 77);
    EXPECT_EQ(redLevel(ColorRgbx8{78, 0, 0, 200}), 78);
    EXPECT_EQ(redLevel(ColorRgbFloat{1.0f, 0, 0}), 255);
    EXPECT_EQ(redLevel(ColorRgbFloat{0.5f, 0, 0}), 127);
    // Over-range float levels are clamped instead of wrapping (1.5 would land on 126).
    EXPECT_EQ(redLevel(ColorRgbFloat{1.5f, 0, 0}), 255);
    EXPECT_EQ(redLevel(ColorRgbFloat{-0.5f, 0, 0}), 0);
    EXPECT_EQ(redLevel(ColorRgbFloat{NAN, 0, 0}), 0);
}

TEST(Histogram, BlackImageSmoothingAndNormalizers)
{
    const int n = 40 * 33;
    auto image = ImageRgb8::create(40, 33);
    image->computeHistogram();
    const Histogram& h = *image->histogram();
    EXPECT_TRUE(h.valid);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(h.bins[0][c], float(n));
        EXPECT_EQ(h.bins[1][c], float(n) * 0.33333334f);
        EXPECT_EQ(h.bins[2][c], 0.0f);
    }
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(h.normalizers[c], 1.0f / float(n)) << c;
}

TEST(Histogram, NormalizerUsesTheSixthHighestBinWhenManyAreUsed)
{
    // Red level x + 10 for x = 0..99: every red bin of 11..108 holds 1 after smoothing.
    std::vector<ColorRgb8> pixels;
    for (int x = 0; x < 100; ++x)
        pixels.push_back(ColorRgb8{static_cast<unsigned char>(x + 10), 0, 0});
    pixels[0].r = 200; // one extra count elsewhere changes no sixth-highest bin
    auto image = imageOf(pixels, 100, 1);
    image->computeHistogram();
    const Histogram& h = *image->histogram();
    EXPECT_FLOAT_EQ(h.normalizers[1], 1.0f / h.bins[50][0]);
    // Green and blue: a single level with every pixel, fewer than 16 bins used.
    EXPECT_EQ(h.normalizers[2], 1.0f / 100.0f);
}

TEST(Histogram, SixteenAndEightBitAgree)
{
    std::vector<ColorRgb16> pixels;
    for (int i = 0; i < 64 * 40; ++i)
        pixels.push_back(ColorRgb16{static_cast<unsigned short>(i * 25), static_cast<unsigned short>(65535 - i * 7),
                                    static_cast<unsigned short>(i * i)});
    auto wide = imageOf(pixels, 64, 40);
    ImageRgb8 narrow(64, 40);
    wide->convertToRgb8(narrow);
    wide->computeHistogram();
    narrow.computeHistogram();
    EXPECT_EQ(std::memcmp(wide->histogram(), narrow.histogram(), sizeof(Histogram)), 0);
}

TEST(Histogram, EmptyImage)
{
    auto image = ImageRgb16::create(0, 0);
    image->computeHistogram();
    EXPECT_TRUE(image->histogram()->valid);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(image->histogram()->normalizers[c], 0.0f);
    image->computeMean();
    EXPECT_EQ(image->mean, 0.0f);
}

TEST(Mean, KnownValues)
{
    auto grey = imageOf(std::vector<ColorRgb8>(50 * 40, ColorRgb8{128, 128, 128}), 50, 40);
    grey->computeMean();
    EXPECT_NEAR(grey->mean, 128.0f / 255.0f, 1e-6f);

    auto white16 = imageOf(std::vector<ColorRgb16>(9, ColorRgb16{65535, 65535, 65535}), 3, 3);
    white16->computeMean();
    EXPECT_NEAR(white16->mean, 1.0f, 1e-6f);

    // Float images are not scaled and may exceed 1.
    auto bright = imageOf(std::vector<ColorRgbFloat>{{2.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}}, 2, 1);
    bright->computeMean();
    EXPECT_NEAR(bright->mean, (2.0f * 0.299f + 2.0f * 0.587f) / 2.0f, 1e-6f);

    // 8- and 16-bit copies of one picture agree.
    std::vector<ColorRgb8> pixels;
    for (int i = 0; i < 70 * 35; ++i)
        pixels.push_back(ColorRgb8{static_cast<unsigned char>(i), static_cast<unsigned char>(i * 3),
                                   static_cast<unsigned char>(i / 7)});
    auto narrow = imageOf(pixels, 70, 35);
    ImageRgb16 wide(70, 35);
    narrow->convertToRgb16(wide);
    narrow->computeMean();
    wide.computeMean();
    EXPECT_NEAR(narrow->mean, wide.mean, 1e-6f);
}

// The mean of 8-bit pictures is exactly the double sum of the pixels'
// single-precision luminances, row by row in x order, then over the rows.
template <typename Color>
float serialMean(const std::vector<Color>& pixels, int w, int h)
{
    const float k = 1.0f / 255.0f;
    double total = 0.0;
    for (int y = 0; y < h; ++y) {
        double sum = 0.0;
        for (int x = 0; x < w; ++x) {
            const Color& c = pixels[static_cast<size_t>(y) * w + x];
            sum += (float(c.g) * 0.587f * k + float(c.r) * 0.299f * k) + float(c.b) * 0.114f * k;
        }
        total += sum;
    }
    return static_cast<float>(total / w / h);
}

template <typename Color>
void expectSerialMeanOfEightBitPictures()
{
    struct Size {
        int w, h;
    };
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<unsigned char>(seed >> 16);
    };
    // Partial tiles and widths of every remainder by four; a long row of
    // bright pixels (large sums), and of very dark ones.
    for (const Size s : {Size{203, 37}, Size{1, 5}, Size{6, 2}, Size{33, 3}, Size{4099, 2}}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<Color> pixels(static_cast<size_t>(s.w) * s.h);
            for (Color& c : pixels) {
                const unsigned char v = next();
                c.r = kind == 1 ? 255 - v % 3 : kind == 2 ? v % 2 : next();
                c.g = kind == 1 ? 255 : kind == 2 ? v % 3 == 0 : next();
                c.b = kind == 2 ? (v >> 4) % 2 : next();
            }
            auto image = imageOf(pixels, s.w, s.h);
            image->computeMean();
            EXPECT_EQ(image->mean, serialMean(pixels, s.w, s.h)) << s.w << "x" << s.h << " kind " << kind;
        }
    }
}

TEST(Mean, EightBitMeanIsTheSerialSumExactly)
{
    expectSerialMeanOfEightBitPictures<ColorRgb8>();
    expectSerialMeanOfEightBitPictures<ColorRgbx8>();
}

TEST(Mean, LazyViewIsGeneratedFirstButNotForTheHistogram)
{
    auto source = imageOf(std::vector<ColorRgb8>(64 * 64, ColorRgb8{255, 255, 255}), 64, 64);
    auto view = std::dynamic_pointer_cast<ImageRgb8>(source->scaledView(0.5f, false));
    view->computeHistogram();
    EXPECT_FALSE(view->tile(0).ready);
    EXPECT_EQ(view->histogram()->bins[0][0], 32.0f * 32.0f); // zeroed, ungenerated tile
    view->computeMean();
    EXPECT_TRUE(view->tile(0).ready);
    EXPECT_NEAR(view->mean, 1.0f, 1e-6f);
}

} // namespace
