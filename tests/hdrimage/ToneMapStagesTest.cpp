// Behaviours of single pipeline stages that define the look, seen through the
// whole pipeline on hand-made pixels.
#include "ToneMapFixtures.h"

#include "hdrimage/ToneMapKernel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using tonemap::ToneMapSetup;
using tonemap::ToneMapState;

namespace {

using RGB = std::array<float, 3>;

// A pixel of luminance y (0..1) with chroma offsets (0 is grey up to the
// rounding of the middle word); layer2 sets the tone: tone = clamp01(2y -
// layer2), so layer2 = y gives tone y.
PointHDR pixel(float y, float cr = 0.0f, float cb = 0.0f, float layer2 = -1.0f)
{
    PointHDR p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    const auto word = [](float v) { return static_cast<uint16_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 65535.0f)); };
    p.y = word(y);
    p.cr = word(0.5f + cr);
    p.cb = word(0.5f + cb);
    p.layer0 = p.layer1 = p.layer3 = p.y;
    p.layer2 = layer2 < 0.0f ? p.y : word(layer2);
    return p;
}

RGB render(const ToneMapParams& params, const PointHDR& p, const ToneMapState& state = ToneMapState())
{
    const PointHDR four[4] = {p, p, p, p};
    float rgb[12];
    tonemap::toneMapColors(ToneMapSetup(params, state), four, 4, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// The merged colour: Y with the chroma of the JPEG transform amplified by 1.4.
RGB mergedColour(const PointHDR& p)
{
    const float k16 = 1.5259022e-05f;
    const float Y = p.y * k16, Cr = p.cr * k16 - 0.5f, Cb = p.cb * k16 - 0.5f;
    return {Y + 1.9627999f * Cr, Y - 0.481796f * Cb - 0.999796f * Cr, Y + 2.4808f * Cb};
}

void expectNear(const RGB& got, const RGB& want, float tolerance, const char* what)
{
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got[ch], want[ch], tolerance) << what << " channel " << ch;
}

TEST(ToneMapStages, AllZeroPresetKeepsMergedColoursAboveToneZero)
{
    const auto params = fixtures::neutralParams();
    // The approximate square root of the black-point curve is the only deviation.
    for (const PointHDR& p : {pixel(0.3f, 0.05f, -0.04f), pixel(0.5f), pixel(0.62f, -0.06f, 0.03f),
                              pixel(0.2f, 0.02f, 0.06f), pixel(0.75f, 0.0f, -0.05f)})
        expectNear(render(*params, p), mergedColour(p), 2e-3f, "all zero");
}

TEST(ToneMapStages, ToneZeroHalvesChannelsWhateverTheContrast)
{
    // Tone 0 (large-scale layer at twice the luminance): the contrast stage's
    // ratio is 0 by its guard, so half of each channel is left.
    auto params = fixtures::neutralParams();
    const PointHDR p = pixel(0.3f, 0.03f, -0.02f, 0.7f);
    const RGB merged = mergedColour(p);
    const RGB flat = render(*params, p);
    expectNear(flat, {0.5f * merged[0], 0.5f * merged[1], 0.5f * merged[2]}, 2e-3f, "tone 0");
    params->preset.contrast = 1.0f;
    expectNear(render(*params, p), flat, 1e-6f, "tone 0, contrast 1");
}

TEST(ToneMapStages, WhiteBalanceTurnsGreyTowardItsSide)
{
    struct Case {
        float temperature, tint;
        int highest, lowest; // channel indices
    };
    const PointHDR grey = pixel(0.45f);
    for (const Case c : {Case{1.0f, 0.0f, 0, 2}, Case{-1.0f, 0.0f, 2, 0}, Case{0.0f, 1.0f, 0, 1},
                         Case{0.0f, -1.0f, 1, 0}}) {
        auto params = fixtures::neutralParams();
        params->preset.temperature = c.temperature;
        params->preset.tint = c.tint;
        const RGB out = render(*params, grey);
        const int other = 3 - c.highest - c.lowest;
        EXPECT_GE(out[c.highest], out[other]) << c.temperature << " " << c.tint;
        EXPECT_GT(out[c.highest], out[c.lowest] + 0.05f) << c.temperature << " " << c.tint;
        EXPECT_LE(out[c.lowest], out[other] + 1e-6f) << c.temperature << " " << c.tint;
    }
}

TEST(ToneMapStages, GreyStaysGreyUnderHueRotation)
{
    auto params = fixtures::neutralParams();
    params->preset.hue = 1.8f;
    params->preset.hueLights = -0.7f;
    const RGB out = render(*params, pixel(0.4f));
    EXPECT_NEAR(out[0], out[1], 1e-4f);
    EXPECT_NEAR(out[1], out[2], 1e-4f);
}

TEST(ToneMapStages, HueRotationsCancel)
{
    // hue 1.8 (180 degrees) against a luminance table of -1 (-180 degrees).
    auto params = fixtures::neutralParams();
    const PointHDR p = pixel(0.4f, 0.06f, -0.03f);
    const RGB plain = render(*params, p);
    params->preset.hue = 1.8f;
    const RGB turned = render(*params, p);
    EXPECT_GT(std::fabs(turned[0] - plain[0]), 0.05f);
    for (float& v : params->pointTables[2])
        v = -1.0f;
    params->pointsEmpty[23] = false; // the Hue luminance list
    expectNear(render(*params, p), plain, 1e-3f, "cancelled");
}

TEST(ToneMapStages, NegativeVibranceGreysDarkColours)
{
    auto params = fixtures::neutralParams();
    params->preset.vibrance = -1.0f;
    const RGB out = render(*params, pixel(0.2f, 0.03f, -0.02f));
    EXPECT_NEAR(out[0], out[1], 1e-6f);
    EXPECT_NEAR(out[1], out[2], 1e-6f);
}

TEST(ToneMapStages, EmphasizingLightLinearUpToHalf)
{
    const PointHDR p = pixel(0.2f, 0.02f, 0.01f);
    auto params = fixtures::neutralParams();
    const RGB base = render(*params, p);
    const auto lift = [&](float em) {
        params->preset.emphasizingLight = em;
        return render(*params, p)[1] - base[1];
    };
    const float quarter = lift(0.25f), half = lift(0.5f), full = lift(1.0f);
    EXPECT_GT(quarter, 0.005f);
    EXPECT_NEAR(half, 2.0f * quarter, 1e-4f);
    EXPECT_NEAR(full, 8.0f * quarter, 4e-4f); // 2·em² above 0.5
}

TEST(ToneMapStages, ToneCurvesAddAsOffsets)
{
    const PointHDR p = pixel(0.4f);
    auto params = fixtures::neutralParams();
    const RGB base = render(*params, p);
    const auto raise = [](float* table, float by) {
        for (int i = 0; i < 257; ++i)
            table[i] = std::min(i, 255) / 255.0f + by;
    };
    params->preset.identityRgb = false;
    raise(params->preset.curveTableRgb, 0.1f);
    params->preset.identityR = false;
    raise(params->preset.curveTableR, 0.1f);
    const RGB both = render(*params, p);
    EXPECT_NEAR(both[0] - base[0], 0.2f, 1e-5f);
    EXPECT_NEAR(both[1] - base[1], 0.1f, 1e-5f);

    // A mask of weight 0.5 whose RGB curve lowers by 0.2 moves the pixel by 0.1.
    auto masked = fixtures::neutralParams();
    MaskToneMapParams& m = masked->masks[3];
    m.enabled = true;
    m.identityRgb = false;
    raise(m.curveTableRgb, -0.2f);
    PointHDR q = p;
    q.mask[3] = 255;
    m.opacity = 0.5f;
    const RGB lowered = render(*masked, q);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(lowered[ch] - base[ch], -0.1f, 1e-5f);
}

TEST(ToneMapStages, ChannelBalanceHoldsLuminance)
{
    auto params = fixtures::neutralParams();
    params->preset.red = 0.8f;
    const RGB base = render(*fixtures::neutralParams(), pixel(0.35f));
    const RGB out = render(*params, pixel(0.35f));
    const auto lum = [](const RGB& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
    EXPECT_GT(out[0], out[1] + 0.02f);
    EXPECT_NEAR(out[1], out[2], 1e-4f);
    EXPECT_LT(out[1], base[1]);
    EXPECT_NEAR(lum(out), lum(base), 1e-5f);
}

TEST(ToneMapStages, MaskWeightsAndEffectiveValues)
{
    const PointHDR plainPixel = pixel(0.35f, 0.02f, -0.03f);
    PointHDR inMask = plainPixel;
    inMask.mask[0] = 255; // mask 1 at full weight
    const auto withBrightness = [](float value) {
        auto p = fixtures::neutralParams();
        p->preset.brightness = value;
        return p;
    };

    // Whole image 0.5 and a mask of weight 1 at -0.5: 0.5·clamp01(1 - 0.5) - 0.5 = -0.25.
    auto params = withBrightness(0.5f);
    params->masks[0].enabled = true;
    params->masks[0].brightness = -0.5f;
    expectNear(render(*params, inMask), render(*withBrightness(-0.25f), plainPixel), 1e-6f, "attenuated");
    // Outside the mask the whole-image value applies alone.
    expectNear(render(*params, plainPixel), render(*withBrightness(0.5f), plainPixel), 1e-6f, "outside");

    // The current mask with its bit clear weighs 1 (times its opacity) everywhere.
    auto current = withBrightness(0.0f);
    current->masks[1].enabled = true;
    current->masks[1].brightness = 0.4f;
    current->masks[1].opacity = 0.5f;
    ToneMapState state;
    state.currentMask = 2;
    expectNear(render(*current, plainPixel, state), render(*withBrightness(0.2f), plainPixel), 1e-6f,
               "current mask, bit clear");

    // Painting strength 0 with the bit set: the stored weight (0 here) stays.
    state.maskEnabled[2] = true;
    state.paintStrength = 0.0f;
    PointHDR stroked = plainPixel;
    stroked.stroke = 200;
    expectNear(render(*current, stroked, state), render(*withBrightness(0.0f), plainPixel), 1e-6f,
               "strength 0");
}

TEST(ToneMapStages, BlackPixelStaysFinite)
{
    std::mt19937 rng(3);
    auto params = fixtures::neutralParams();
    fixtures::randomLayer(params->preset, rng, 1.0f, true);
    for (const PointHDR& p : {pixel(0.0f), pixel(0.0f, 0.1f, -0.1f, 0.0f), pixel(1.0f), pixel(1.0f, 0.0f, 0.0f, 1.0f)}) {
        const RGB out = render(*params, p);
        for (float v : out)
            EXPECT_TRUE(std::isfinite(v));
    }
}

} // namespace
