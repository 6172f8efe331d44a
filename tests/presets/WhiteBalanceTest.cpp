/*
 * Checks the colour picker on MaskPreset: setWhiteBalance and setLightsWhiteBalance turn a picked
 * colour into integer temperature and tint values, allowing for offsets the other layers already
 * apply. They reset to zero on unusable picks and choose gains that bring the pick close to grey.
 */
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace PresetValue;

TEST(WhiteBalance, ValuePairSearch)
{
    struct Case {
        float r, g, b;
        float temperatureOffset;
        int temperature, tint;
    };
    // An offset of 0.2 moves the stored temperature by 20, from -48 to -68, matching the 0.01
    // scale of the values; warm picks give a negative temperature, cool ones a positive one, and a
    // green cast changes only the tint.
    const Case cases[] = {
        {0.6f, 0.5f, 0.4f, 0.f, -48, 0},
        {0.6f, 0.5f, 0.4f, 0.2f, -68, 0}, // the offset is the other layers': the stored value is what remains
        {0.4f, 0.5f, 0.6f, 0.f, 48, 24},
        {0.5f, 0.6f, 0.5f, 0.f, 0, 57},
    };
    for (const Case& c : cases) {
        MaskPreset mask(QStringLiteral("m"), 1, 1);
        mask.values[TemperatureLights] = 0;
        mask.setWhiteBalance(c.r, c.g, c.b, c.temperatureOffset, 0.f, 0.f, 0.f);
        EXPECT_EQ(mask.values[Temperature], c.temperature) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(mask.values[Tint], c.tint) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(mask.values[TintLights], 0);
    }
}

TEST(WhiteBalance, LightsPairActsInProportionToTone)
{
    MaskPreset mask(QStringLiteral("m"), 1, 1);
    // The warm pick of the first ValuePairSearch case gives -82 on the lights pair against -48 on
    // the shadows pair, while Temperature stays 0.
    mask.setLightsWhiteBalance(0.6f, 0.5f, 0.4f, 0.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(mask.values[TemperatureLights], -82);
    EXPECT_EQ(mask.values[Temperature], 0);
}

TEST(WhiteBalance, NeutralOrBlackPickResetsThePair)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Grey, black, negative and NaN picks each reset the pair to zero, even from non-zero values
    // and with an offset.
    const float picks[][3] = {{0.4f, 0.4f, 0.4f}, {0.f, 0.f, 0.f}, {-0.2f, -0.1f, 0.f}, {nan, 0.5f, 0.5f}};
    for (const auto& pick : picks) {
        MaskPreset mask(QStringLiteral("m"), 1, 1);
        mask.values[Temperature] = 30;
        mask.values[Tint] = -12;
        mask.values[TemperatureLights] = 25;
        mask.values[TintLights] = 7;
        mask.setWhiteBalance(pick[0], pick[1], pick[2], 0.1f, 0.f, 0.f, 0.f);
        EXPECT_EQ(mask.values[Temperature], 0);
        EXPECT_EQ(mask.values[Tint], 0);
        mask.setLightsWhiteBalance(pick[0], pick[1], pick[2], 0.f, 0.f, 0.f, 0.f);
        EXPECT_EQ(mask.values[TemperatureLights], 0);
        EXPECT_EQ(mask.values[TintLights], 0);
    }
}

TEST(WhiteBalance, ChosenGainsRenderThePickGrey)
{
    // A grey lit by a warm light: the chosen gains bring the channels together.
    const float r = 0.62f, g = 0.5f, b = 0.35f;
    MaskPreset mask(QStringLiteral("m"), 1, 1);
    mask.setWhiteBalance(r, g, b, 0.f, 0.f, 0.f, 0.f);
    const WhiteBalanceGains gains = whiteBalanceGains(mask.values[Temperature], mask.values[Tint]);
    const float cr = r / gains.gainR, cg = g / gains.gainG, cb = b / gains.gainB;
    // The red to blue spread here is 0.27, so after each channel is divided by its gain the spread
    // must fall under 0.0135.
    const float spreadBefore = r - b;
    const float spreadAfter = std::max({cr, cg, cb}) - std::min({cr, cg, cb});
    EXPECT_LT(spreadAfter, 0.05f * spreadBefore);

    // Offsets beyond the range clamp the evaluation only; the result is still a scan index.
    MaskPreset pushed(QStringLiteral("m"), 1, 1);
    pushed.setWhiteBalance(r, g, b, -5.f, 5.f, 0.f, 0.f);
    EXPECT_GE(pushed.values[Temperature], -100);
    EXPECT_LE(pushed.values[Temperature], 100);
    EXPECT_GE(pushed.values[Tint], -100);
    EXPECT_LE(pushed.values[Tint], 100);
}
