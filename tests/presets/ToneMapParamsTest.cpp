/*
 * Checks how presets become the flat ToneMapParams block the kernels read: the float order and the
 * 0.01 scaling, the white balance gains, the curve identity flags and sampled tables, which point
 * list fills which point table, which mask fills which slot, and that rebuilding gives identical
 * contents. The helpers above the tests give the float view and the block comparison they share.
 */
#include "presets/ToneMapParams.h"

#include "presets/CurveSampling.h"
#include "presets/Preset.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The float fields of the layer block in declaration order, as the kernels index them.
const float* layerFloats(const MaskToneMapParams& p)
{
    // Reading onward from this address as a float array works only because the float fields sit
    // back to back, which FieldOrderAndScale checks with offsetof.
    return &p.brightness;
}

// Field by field: the padding after the flags holds no defined bytes.
bool sameLayer(const MaskToneMapParams& a, const MaskToneMapParams& b)
{
    // Everything before identityRgb is compared as raw bytes, so a NaN float matches only the same
    // bits; the flags and opacity go one by one, which keeps the padding after the flags out of
    // the comparison.
    const size_t floats = offsetof(MaskToneMapParams, identityRgb);
    return std::memcmp(&a, &b, floats) == 0 && a.identityRgb == b.identityRgb && a.identityR == b.identityR
        && a.identityG == b.identityG && a.identityB == b.identityB && a.enabled == b.enabled
        && a.opacity == b.opacity;
}

bool sameBlock(const ToneMapParams& a, const ToneMapParams& b)
{
    // Point tables and their empty flags are plain arrays compared whole; the whole-image layer
    // and each mask slot go through sameLayer.
    if (!sameLayer(a.preset, b.preset) || std::memcmp(a.pointTables, b.pointTables, sizeof a.pointTables) != 0
        || std::memcmp(a.pointsEmpty, b.pointsEmpty, sizeof a.pointsEmpty) != 0)
        return false;
    for (int m = 0; m < kMaxMasks; ++m)
        if (!sameLayer(a.masks[m], b.masks[m]))
            return false;
    return true;
}

} // namespace

TEST(ToneMapParams, FieldOrderAndScale)
{
    // Pins the layout the kernels index: brightness at float 0, blueLights at float 43, and the
    // first curve table right after it at float 44.
    static_assert(offsetof(MaskToneMapParams, brightness) == 0, "");
    static_assert(offsetof(MaskToneMapParams, blueLights) == 43 * sizeof(float), "44 floats lead the block");
    static_assert(offsetof(MaskToneMapParams, curveTableRgb) == 44 * sizeof(float), "");

    MaskPreset mask(QStringLiteral("m"), 1, 1);
    for (int i = 0; i < kPresetValueCount; ++i)
        mask.values[i] = (i % 2 ? -1 : 1) * (i + 60); // some beyond ±100: never clamped
    mask.values[PresetValue::Temperature] = 40;
    mask.values[PresetValue::Tint] = -20;
    mask.values[PresetValue::TemperatureLights] = -60;
    mask.values[PresetValue::TintLights] = 30;
    mask.values[PresetValue::Hue] = 180;
    const MaskToneMapParams p = mask.params();

    // Floats 0..25 are values 0..25, 26..31 the gains, 32..43 values 26..37.
    const float* f = layerFloats(p);
    for (int i = 0; i < kPresetValueCount; ++i) {
        const int field = i < 26 ? i : i + 6;
        // Exact equality: each float must be the int converted to float times 0.01f, computed in
        // float as here.
        EXPECT_EQ(f[field], float(mask.values[i]) * 0.01f) << "value " << i;
    }
    EXPECT_FLOAT_EQ(p.hue, 1.8f);
    EXPECT_FLOAT_EQ(p.brightness, 0.6f);
    EXPECT_FLOAT_EQ(p.brightnessLights, -0.61f);

    const WhiteBalanceGains g = whiteBalanceGains(40, -20);
    const WhiteBalanceGains gl = whiteBalanceGains(-60, 30);
    EXPECT_EQ(p.gainR, g.gainR);
    EXPECT_EQ(p.gainG, g.gainG);
    EXPECT_EQ(p.gainB, g.gainB);
    EXPECT_EQ(p.gainRLights, gl.gainR);
    EXPECT_EQ(p.gainGLights, gl.gainG);
    EXPECT_EQ(p.gainBLights, gl.gainB);
    EXPECT_EQ(&p.gainR - f, 26);
    EXPECT_EQ(&p.gainRLights - f, 27);
    EXPECT_EQ(&p.gainBLights - f, 31);
}

TEST(ToneMapParams, WhiteBalanceGains)
{
    struct Case {
        int temperature, tint;
        float r, g, b;
    };
    // Each axis at its ends, then both together, showing that the offsets add: at (100, 100) green
    // is 0.475 from temperature plus 0.35 from tint, giving 0.825; at (-100, -100) red is 1 plus
    // 0.35.
    const Case cases[] = {
        {0, 0, 1, 1, 1},          {100, 0, 0.3f, 0.475f, 1},    {-100, 0, 1, 0.65f, 0.3f},
        {0, 100, 1, 1.35f, 1},    {0, -100, 1.35f, 1, 1.35f},   {-100, -100, 1.35f, 0.65f, 0.65f},
        {100, 100, 0.3f, 0.825f, 1},
    };
    for (const Case& c : cases) {
        const WhiteBalanceGains g = whiteBalanceGains(c.temperature, c.tint);
        EXPECT_NEAR(g.gainR, c.r, 1e-6) << c.temperature << "," << c.tint;
        EXPECT_NEAR(g.gainG, c.g, 1e-6) << c.temperature << "," << c.tint;
        EXPECT_NEAR(g.gainB, c.b, 1e-6) << c.temperature << "," << c.tint;
    }
}

TEST(ToneMapParams, CurveIdentityFlagsAndTables)
{
    struct Case {
        const char* what;
        CurvePoints curve;
        bool identity;
    };
    // As these cases expect, only exactly two points from (0, 0) to (1, 1), within 1e-12, count as
    // identity; reversed order, an extra point on the diagonal or an empty list all give a table.
    const Case cases[] = {
        {"identity", {QPointF(0, 0), QPointF(1, 1)}, true},
        {"identity within 1e-12", {QPointF(1e-13, 0), QPointF(1, 1 - 1e-13)}, true},
        {"reversed", {QPointF(1, 1), QPointF(0, 0)}, false},
        {"third point on the diagonal", {QPointF(0, 0), QPointF(0.5, 0.5), QPointF(1, 1)}, false},
        {"bent", {QPointF(0, 0.1), QPointF(1, 0.9)}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        MaskPreset mask(QStringLiteral("m"), 1, 1);
        mask.curveG = c.curve;
        MaskToneMapParams p;
        std::memset(p.curveTableG, 0xff, sizeof p.curveTableG); // NaN: shows unwritten entries
        mask.toParams(p);
        EXPECT_EQ(p.identityG, c.identity) << c.what;
        EXPECT_TRUE(p.identityRgb && p.identityR && p.identityB) << c.what;
        if (c.identity)
            continue;
        // A non-identity table holds sampleCurve's 256 samples, and entry 256 repeats entry 255.
        const std::vector<float> expected = sampleCurve(c.curve, 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(p.curveTableG[i], expected[i]) << c.what << " entry " << i;
        EXPECT_EQ(p.curveTableG[256], p.curveTableG[255]) << c.what;
    }
}

TEST(ToneMapParams, PointTablesInTableOrder)
{
    Preset preset(QStringLiteral("P"));
    ToneMapParams none = buildToneMapParams(preset);
    for (bool empty : none.pointsEmpty)
        EXPECT_TRUE(empty);

    // Only the Hue "Points" list (list 21): table 0.
    preset.points[21] = {PointLCH{0.5, 1.0, 0.1f}};
    ToneMapParams hue = buildToneMapParams(preset);
    for (int l = 0; l < kPointListCount; ++l)
        EXPECT_EQ(hue.pointsEmpty[l], l != 21) << l;
    // Hue lists use samplePoints, the periodic sampler, so table 0 must match it byte for byte.
    const std::vector<float> periodic = samplePoints(preset.points[21], 256);
    EXPECT_EQ(std::memcmp(hue.pointTables[0], periodic.data(), sizeof hue.pointTables[0]), 0);

    // Every list distinct: each lands in table (l + 3) mod 24, hue lists periodic, luminance lists clamped.
    for (int l = 0; l < kPointListCount; ++l)
        preset.points[l] = {PointLCH{0.02 + 0.04 * l, 0.5, 0.15f}};
    const ToneMapParams all = buildToneMapParams(preset);
    for (int t = 0; t < 24; ++t) {
        const int l = pointListOfTable(t);
        EXPECT_EQ(pointTableOfList(l), t);
        const std::vector<float> expected =
            l % 3 == 2 ? samplePointsClamped(preset.points[l], 256) : samplePoints(preset.points[l], 256);
        EXPECT_EQ(std::memcmp(all.pointTables[t], expected.data(), sizeof all.pointTables[t]), 0) << "table " << t;
    }
    EXPECT_EQ(pointListOfTable(0), 21);
    EXPECT_EQ(pointListOfTable(3), 0);
    EXPECT_EQ(pointListOfTable(23), 20);
}

TEST(ToneMapParams, MaskSlotsByNumber)
{
    Preset preset(QStringLiteral("P"));
    ToneMapParams empty = buildToneMapParams(preset);
    for (const MaskToneMapParams& slot : empty.masks) {
        EXPECT_FALSE(slot.enabled);
        EXPECT_EQ(slot.opacity, 1.0f);
    }

    // The third constructor argument is the mask number, and the slot index is that number minus
    // one: number 7 goes to masks[6] whatever its place in the list, and its opacity of 40 is read
    // as 0.40.
    auto seven = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 7);
    seven->values[PresetValue::Shadows] = 45;
    seven->enabled = false;
    seven->opacity = 40;
    seven->curveR = {QPointF(0, 0.2), QPointF(1, 1)};
    auto two = std::make_shared<MaskPreset>(QStringLiteral("Mask 2"), 2, 2);
    two->values[PresetValue::Shadows] = -5;
    // Damaged numbering: outside 1..12, or a repeat of a placed number.
    auto outside = std::make_shared<MaskPreset>(QStringLiteral("bad"), 3, 13);
    auto zero = std::make_shared<MaskPreset>(QStringLiteral("bad"), 4, 0);
    auto repeat = std::make_shared<MaskPreset>(QStringLiteral("again"), 5, 7);
    repeat->values[PresetValue::Shadows] = 99;
    // The null entry is skipped, and 13, 0 and the second 7 fill no slot; the loop below checks
    // this as zero shadows everywhere except slots 1 and 6.
    preset.masks = {seven, two, outside, zero, nullptr, repeat};

    const ToneMapParams block = buildToneMapParams(preset);
    const MaskToneMapParams& slot7 = block.masks[6];
    EXPECT_FALSE(slot7.enabled);
    EXPECT_FLOAT_EQ(slot7.opacity, 0.4f);
    EXPECT_FLOAT_EQ(slot7.shadows, 0.45f) << "the first mask numbered 7 keeps the slot";
    EXPECT_FALSE(slot7.identityR);
    EXPECT_EQ(slot7.curveTableR[0], 0.2f);
    EXPECT_TRUE(block.masks[1].enabled);
    EXPECT_FLOAT_EQ(block.masks[1].shadows, -0.05f);
    for (int m = 0; m < kMaxMasks; ++m) {
        if (m == 6 || m == 1)
            continue;
        EXPECT_FALSE(block.masks[m].enabled) << m;
        EXPECT_EQ(block.masks[m].opacity, 1.0f) << m;
        EXPECT_EQ(block.masks[m].shadows, 0.f) << m;
    }
    // The whole-image layer ignores the masks.
    EXPECT_EQ(block.preset.shadows, 0.f);
}

TEST(ToneMapParams, RepeatableAcrossCalls)
{
    Preset preset(QStringLiteral("P"));
    // A bent main curve, every fifth point list with two points and one mask with a blue curve, so
    // sameBlock covers tables, flags and a mask slot.
    preset.curve = {QPointF(0, 0), QPointF(0.3, 0.4), QPointF(1, 1)};
    for (int l = 0; l < kPointListCount; l += 5)
        preset.points[l] = {PointLCH{0.3, 0.2, 0.4f}, PointLCH{0.7, -0.3, 0.2f}};
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("m"), 1, 3);
    mask->curveB = {QPointF(0, 0.1), QPointF(0.5, 0.4), QPointF(1, 0.8)};
    preset.masks = {mask};
    const ToneMapParams first = buildToneMapParams(preset);
    // Every rebuild must match the first exactly, so nothing in the block may depend on earlier
    // calls or leftover memory.
    for (int i = 0; i < 5; ++i) {
        const ToneMapParams again = buildToneMapParams(preset);
        ASSERT_TRUE(sameBlock(first, again));
    }
}
