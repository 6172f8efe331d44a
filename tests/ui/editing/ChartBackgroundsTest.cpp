// The LCH charts' background generators: size and format, the same picture
// on one thread and on many, and pixels recomputed from the formulas.
#include "GuiTestSupport.h"

#include "image/ThreadPool.h"
#include "imagefiles/IccProfile.h"
#include "presets/Preset.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ChartBackgrounds.h"
#include "ui/editing/LCHControl.h"
#include "ui/editing/ParameterLCHControlEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>

using ChartBackgrounds::Formula;

namespace {

// All fourteen formulas, a chroma one and a luminance one for each of seven parameters, looped
// over by the generic tests.
const Formula kFormulas[] = {
    Formula::BrightnessChroma,       Formula::BrightnessLuminance,       Formula::ContrastChroma,
    Formula::ContrastLuminance,      Formula::EmphasizingLightChroma,    Formula::EmphasizingLightLuminance,
    Formula::DetailsChroma,          Formula::DetailsLuminance,          Formula::ClarityChroma,
    Formula::ClarityLuminance,       Formula::SaturationChroma,          Formula::SaturationLuminance,
    Formula::HueChroma,              Formula::HueLuminance,
};

// A 16-bit sRGB colour as the generator packs it after the monitor transform.
QRgb packed(uint16_t r, uint16_t g, uint16_t b)
{
    uint16_t rgb[3] = {r, g, b};
    // The transform works on the array in place; (v + 128) / 257 then rounds 16 bits to 8, e.g.
    // 65535 to 255 and 32896 to 128.
    srgbToMonitorTransform()(rgb, 1);
    return qRgb((rgb[0] + 128) / 257, (rgb[1] + 128) / 257, (rgb[2] + 128) / 257);
}

// HSV with the hue in degrees, written out from the sector table.
QRgb hsvPixel(float hue, float s, float v)
{
    // Hues may exceed 360 by more than a full turn, as in the HueChroma test: e.g. 770 becomes
    // 410, then 50.
    while (hue >= 360.f)
        hue -= 360.f;
    const float c = v * s;
    const float hp = hue / 60.f;
    const float x = c * (1.f - std::fabs(std::fmod(hp, 2.f) - 1.f));
    float r = 0, g = 0, b = 0;
    // int(hp) picks the 60-degree sector, with sector 5 falling to default: hue 330 gives hp 5.5
    // and x equal to half of c, so red is c and blue is x.
    switch (int(hp)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    const float m = v - c;
    // Clamps each channel to 0..1, then scales it to 0..65535 with truncation.
    const auto w = [](float f) { return uint16_t(std::min(std::max(f, 0.f), 1.f) * 65535.f); };
    return packed(w(r + m), w(g + m), w(b + m));
}

int channelDistance(QRgb a, QRgb b)
{
    // The largest difference over red, green and blue, with alpha ignored; the tests allow 1 for
    // rounding between the float formulas here and the generator.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

TEST(ChartBackgrounds, Rgb32OfTheSizeAndTheSameOnOneAndManyThreads)
{
    const QSize size(67, 29);
    for (Formula f : kFormulas) {
        SCOPED_TRACE(int(f));
        // The reference is drawn on one thread; the 7-thread result and the default thread count
        // must give equal images.
        const QImage one = ChartBackgrounds::generate(f, size, 1);
        ASSERT_EQ(one.size(), size);
        EXPECT_EQ(one.format(), QImage::Format_RGB32);
        EXPECT_EQ(one, ChartBackgrounds::generate(f, size, 7));
        EXPECT_EQ(one, ChartBackgrounds::generate(f, size));
        // Opaque, and not one flat colour.
        EXPECT_EQ(qAlpha(one.pixel(3, 3)), 255);
        EXPECT_NE(one.pixel(0, 0), one.pixel(60, 25));
    }
}

TEST(ChartBackgrounds, EmptySizeGivesAnEmptyImage)
{
    // Zero and negative sides and the default QSize, which is (-1, -1), all give a null image.
    for (const QSize& size : {QSize(0, 10), QSize(10, 0), QSize(-3, 5), QSize()})
        EXPECT_TRUE(ChartBackgrounds::generate(Formula::HueChroma, size).isNull());
    EXPECT_TRUE(ChartBackgrounds::generator(Formula::DetailsLuminance)(QSize(0, 0)).isNull());
}

// Saturation's luminance background is built in 8-bit: recomputed exactly.
TEST(ChartBackgrounds, SaturationLuminancePixelsFromTheFormula)
{
    const int w = 90, h = 40;
    const QImage image = ChartBackgrounds::generate(Formula::SaturationLuminance, QSize(w, h));
    for (int y : {0, 7, 20, 39}) {
        for (int x : {0, 1, 33, 64, 89}) {
            // A byte ramp across from about 0.078 to 0.758 of 255; k1 starts at 1/3 and k2 at 2/3
            // in the top row, and both near 1 at the bottom.
            const float f = 255.f * std::min(std::max(0.68f * x / w + 0.078f, 0.f), 1.f);
            const float g = float(y) / h;
            const float k1 = g * 2.f * (1.f / 3.f) + 1.f - 2.f / 3.f;
            const float k2 = g * (1.f / 3.f) + 1.f - 1.f / 3.f;
            const int r = int(k1 * f + (1.f - k1)) & 0xFF, gr = int(k2 * f + (1.f - k1)) & 0xFF, b = int(f) & 0xFF;
            // Multiplying a byte by 257 gives the equal 16-bit value, e.g. 255 becomes 65535,
            // before packed() sends it through the monitor transform.
            EXPECT_EQ(image.pixel(x, y), packed(r * 257, gr * 257, b * 257)) << x << "," << y;
        }
    }
}

// Details: a checker of 2 x 2 cells darkens towards the top.
TEST(ChartBackgrounds, DetailsCheckerFromTheFormula)
{
    const int w = 120, h = 60;
    const QImage chroma = ChartBackgrounds::generate(Formula::DetailsChroma, QSize(w, h));
    const QImage luminance = ChartBackgrounds::generate(Formula::DetailsLuminance, QSize(w, h));
    for (int y : {0, 1, 2, 3, 30, 59}) {
        for (int x : {0, 2, 3, 45, 118, 119}) {
            // Cells are 2 x 2 pixels: (2, 0) lies in a checker cell and (0, 0) does not.
            const bool checker = (y / 2 + x / 2) % 2 == 1;
            // The checker factor runs from 0.75 at the top to 1 at the bottom, e.g. 0.875 at row
            // 30 of 60, which gives a value of 0.525 against 0.6 outside the checker.
            const float v = checker ? 0.6f * (0.25f * y / h + 0.75f) : 0.6f;
            EXPECT_LE(channelDistance(chroma.pixel(x, y), hsvPixel(360.f * x / w, 0.9f, v)), 1) << x << "," << y;
            float g = 0.78f * x / w + 0.078f;
            if (checker)
                g *= 0.25f * y / h + 0.75f;
            const uint16_t grey = uint16_t(std::min(g, 1.f) * 65535.f);
            EXPECT_LE(channelDistance(luminance.pixel(x, y), packed(grey, grey, grey)), 1) << x << "," << y;
        }
    }
    // Neighbouring cells differ at the bottom, where the checker is darkest.
    EXPECT_NE(chroma.pixel(2, 1), chroma.pixel(0, 1));
}

TEST(ChartBackgrounds, HueChromaRunsThroughTheHuesShiftedDownwards)
{
    const int w = 360, h = 100;
    const QImage image = ChartBackgrounds::generate(Formula::HueChroma, QSize(w, h));
    // The hue starts 411 degrees along and drops by up to about 100 down the chart: at x 0, row 50
    // it is 360.75, which is 0.75 after wrapping.
    for (int y : {0, 50, 99})
        for (int x : {0, 90, 200, 359})
            EXPECT_LE(channelDistance(image.pixel(x, y), hsvPixel(float(x) + 411.f - 0.5f * 201.f * y / h, 1.f, 0.6f)),
                      1)
                << x << "," << y;
}

// Midtone Contrast's charts are Contrast's.
TEST(ChartBackgrounds, ContrastAndMidtoneContrastChartsAreEqual)
{
    BasicPanel basic;
    AdvancedPanel advanced;
    auto preset = std::make_shared<Preset>(QStringLiteral("Plain"));
    basic.setPreset(preset);
    advanced.setPreset(preset);
    // Finds a row by its object name and returns its chart.
    const auto chartOf = [](QWidget* panel, const char* name) {
        return panel->findChild<ParameterLCHControlEx*>(QLatin1String(name))->chart();
    };
    LCHControl* contrast = chartOf(&basic, "contrast");
    LCHControl* midtone = chartOf(&advanced, "midtoneContrast");
    LCHControl* brightness = chartOf(&basic, "brightness");
    // Both docks have the same margins: equal widths give equal charts.
    for (QWidget* panel : {static_cast<QWidget*>(&basic), static_cast<QWidget*>(&advanced)}) {
        panel->resize(380, 700);
        panel->show();
    }
    // Processes the pending resize and show, so both charts are laid out before chartRect is read.
    QApplication::processEvents();
    const QRect area = contrast->chartRect();
    ASSERT_EQ(area, midtone->chartRect());

    // Only the chart area is compared; the brightness chart differing shows that the comparison
    // can tell charts apart.
    EXPECT_EQ(contrast->grab().toImage().copy(area), midtone->grab().toImage().copy(area));
    EXPECT_NE(contrast->grab().toImage().copy(area), brightness->grab().toImage().copy(area));
}

// The charts' generator hands out a kept background while the size and the
// monitor transform are the same, and a new one after either changed.
TEST(ChartBackgrounds, GeneratorReusesABackgroundUntilSizeOrMonitorChange)
{
    const auto contrast = ChartBackgrounds::generator(Formula::ContrastChroma);
    const QSize size(83, 31);
    const QImage first = contrast(size);
    // The kept image has the same pixels as a fresh generate call.
    EXPECT_EQ(first, ChartBackgrounds::generate(Formula::ContrastChroma, size, 2));
    // An equal cacheKey means the very same image data was handed back, not drawn again.
    EXPECT_EQ(contrast(size).cacheKey(), first.cacheKey()) << "the same pixels again";
    EXPECT_EQ(ChartBackgrounds::generator(Formula::ContrastChroma)(size).cacheKey(), first.cacheKey())
        << "Midtone Contrast's chart shares Contrast's";
    const QImage luminance = ChartBackgrounds::generator(Formula::ContrastLuminance)(size);
    EXPECT_NE(luminance, first);
    EXPECT_EQ(contrast(QSize(84, 31)).size(), QSize(84, 31));

    // Another monitor: the kept background is stale.
    setMonitorProfile(adobeRgbProfile());
    setSrgbToMonitorTransform(true);
    // The same size after the profile change must give a different image, equal to a fresh
    // generate under the new transform.
    const QImage adobe = contrast(size);
    EXPECT_NE(adobe.cacheKey(), first.cacheKey());
    EXPECT_EQ(adobe, ChartBackgrounds::generate(Formula::ContrastChroma, size, 2));
    EXPECT_NE(adobe, first) << "the monitor transform shows";
    setMonitorProfile(readMonitorIccProfile(QApplication::desktop()->winId())); // as the tests start
    setSrgbToMonitorTransform(true);
    // Back on the starting transform, the pixels match the first image again.
    EXPECT_EQ(contrast(size), first);
    EXPECT_TRUE(contrast(QSize(0, 5)).isNull());
}
