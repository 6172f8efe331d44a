// The vector pipeline against the scalar reference, and the behaviours of the
// single stages that the look depends on.
#include "ToneMapFixtures.h"
#include "ToneMapReference.h"
#include "VectorLevels.h"

#include "hdrimage/ToneMapKernel.h"
#include "image/Buffer2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using tonemap::ToneMapSetup;
using tonemap::ToneMapState;

namespace {

reference::PictureState referenceState(const ToneMapState& s)
{
    reference::PictureState r;
    r.neutralPresetOn = s.neutralPresetOn;
    r.profileSaturation = s.profileSaturation;
    r.linearSourceFactor = s.linearSourceFactor;
    r.rawSourceFactor = s.rawSourceFactor;
    r.currentMask = s.currentMask;
    r.paintStrength = s.paintStrength;
    r.overlayMask = s.overlayMask;
    for (int n = 0; n < 13; ++n)
        r.maskEnabled[n] = s.maskEnabled[n];
    return r;
}

struct KernelCase {
    const char* name;
    float range;       // parameter values in [-range, range]
    int masks;         // enabled mask layers
    bool curves;
    bool tables;
    bool neutral;
    float linear, raw; // source factors
    int currentMask;
    float paintStrength;
    bool sparse = false; // about half of the values 0, as in most presets
};

// Compares the kernel's colour before the output clamp with the reference.
void compareColours(const ToneMapParams& params, const ToneMapState& state, std::mt19937& rng, const std::string& name)
{
    const int count = 4096;
    const std::vector<PointHDR> pixels = fixtures::randomPixels(count, rng);
    std::vector<float> rgb(3 * count);
    std::vector<int> overlay(count);
    const ToneMapSetup setup(params, state);
    tonemap::toneMapColors(setup, pixels.data(), count, rgb.data(), overlay.data());

    const reference::PictureState refState = referenceState(state);
    int far = 0;
    double worst = 0.0;
    for (int i = 0; i < count; ++i) {
        const reference::Result r = reference::toneMap(params, refState, pixels[i]);
        EXPECT_EQ(overlay[i], r.overlay) << name << " pixel " << i;
        for (int ch = 0; ch < 3; ++ch) {
            const float got = rgb[3 * i + ch];
            const float want = r.rgb[ch];
            ASSERT_FALSE(std::isnan(got)) << name << " pixel " << i;
            ASSERT_FALSE(std::isnan(want)) << name << " pixel " << i;
            // Both sides use the same approximate square root; what remains
            // is the order of a few products and sums.
            const double diff = std::fabs(got - want) / std::max(1.0, std::fabs(double(want)));
            worst = std::max(worst, diff);
            if (diff > 1e-4)
                ++far;
        }
    }
    EXPECT_EQ(far, 0) << name << ": worst relative difference " << worst;
}

// The case's block and state, compared with the reference.
void compareWithReference(const KernelCase& c, unsigned seed)
{
    std::mt19937 rng(seed);
    auto params = fixtures::neutralParams();
    fixtures::randomLayer(params->preset, rng, c.range, c.curves);
    for (int n = 0; n < c.masks; ++n) {
        MaskToneMapParams& m = params->masks[(n * 5) % 12];
        fixtures::randomLayer(m, rng, c.range, c.curves);
        m.enabled = true;
        m.opacity = 0.25f + 0.25f * (n % 4);
    }
    if (c.tables)
        fixtures::randomPointTables(*params, rng, 0.4f);
    if (c.sparse) {
        for (MaskToneMapParams* layer = &params->preset; layer != params->masks + 12;
             layer = layer == &params->preset ? params->masks : layer + 1)
            for (auto field : fixtures::kValueFields)
                if (rng() % 2)
                    layer->*field = 0.0f;
    }
    ToneMapState state;
    state.neutralPresetOn = c.neutral;
    state.linearSourceFactor = c.linear;
    state.rawSourceFactor = c.raw;
    state.profileSaturation = 1.2f;
    state.currentMask = c.currentMask;
    state.paintStrength = c.paintStrength;
    state.overlayMask = -1;
    for (int n = 1; n <= 12; ++n)
        state.maskEnabled[n] = params->masks[n - 1].enabled;
    if (c.currentMask > 0)
        state.maskEnabled[c.currentMask] = true;

    compareColours(*params, state, rng, c.name);
}

TEST(ToneMapKernel, AgreesWithScalarReferenceOnRandomPixels)
{
    const KernelCase cases[] = {
        {"all zero", 0.0f, 0, false, false, false, 0.0f, 0.0f, 0, 0.0f},
        {"global values", 1.0f, 0, false, false, false, 0.0f, 0.0f, 0, 0.0f},
        {"mild values, curves", 0.4f, 0, true, false, false, 0.0f, 0.0f, 0, 0.0f},
        {"point tables", 0.5f, 0, false, true, false, 0.0f, 0.0f, 0, 0.0f},
        {"linear and raw source", 0.6f, 0, true, true, false, 0.2f, 0.2f, 0, 0.0f},
        {"three masks", 0.7f, 3, true, true, false, 0.0f, 0.0f, 0, 0.0f},
        {"twelve masks, painting", 0.5f, 12, true, true, false, 0.0f, 0.0f, 6, 0.6f},
        {"erasing stroke", 0.5f, 4, false, false, false, 0.0f, 0.0f, 11, -0.8f},
        {"neutral", 1.0f, 2, true, true, true, 0.0f, 0.0f, 0, 0.0f},
        {"neutral, raw source", 0.0f, 0, false, false, true, 0.2f, 0.2f, 0, 0.0f},
        {"half the values 0", 0.8f, 0, false, false, false, 0.0f, 0.0f, 0, 0.0f, true},
        {"half the values 0, tables", 0.8f, 0, true, true, false, 0.2f, 0.0f, 0, 0.0f, true},
        {"half the values 0, masks", 0.8f, 3, true, false, false, 0.0f, 0.0f, 0, 0.0f, true},
    };
    unsigned seed = 11;
    for (const KernelCase& c : cases)
        compareWithReference(c, seed++);
}

} // namespace

namespace {

// The masks' values are blended a block at a time with narrower blocks for
// the rest: every count of values that masks set, from 1 to all, the same
// values in two masks.
TEST(ToneMapKernel, MaskBlendingAgreesWithReferenceForEveryCountOfMaskValues)
{
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> u(-0.6f, 0.6f);
    for (int count = 1; count <= tonemap::ParamCount; ++count) {
        auto params = fixtures::neutralParams();
        fixtures::randomLayer(params->preset, rng, 0.5f, false);
        ToneMapState state;
        for (int n : {3, 8}) {
            MaskToneMapParams& m = params->masks[n - 1];
            for (int k = 0; k < count; ++k)
                m.*fixtures::kValueFields[(k * 7) % tonemap::ParamCount] = u(rng);
            m.enabled = true;
            m.opacity = 0.75f;
            state.maskEnabled[n] = true;
        }
        compareColours(*params, state, rng, std::to_string(count) + " values");
    }
}

} // namespace

namespace {

// Layers whose tone curves hold the same numbers (each table is read once
// for all of them): RGB and channel curves copied across masks and from the
// whole image's, a copy flagged as the identity, a switched-off mask holding
// copies too. Against the reference, and at every vector level the tile
// kernel's words against the baseline's.
TEST(ToneMapKernel, LayersSharingCurveTablesAgreeWithReferenceAndAcrossLevels)
{
    std::mt19937 rng(41);
    auto params = fixtures::neutralParams();
    fixtures::randomLayer(params->preset, rng, 0.4f, true);
    params->preset.identityRgb = params->preset.identityR = params->preset.identityG = false;
    float pool[3][kCurveTableSize];
    for (auto& table : pool)
        fixtures::randomCurve(table, rng, 0.3f);
    const auto copy = [](float* to, const float* from) { std::memcpy(to, from, kCurveTableSize * sizeof(float)); };
    ToneMapState state;
    for (int n = 1; n <= 9; ++n) {
        MaskToneMapParams& m = params->masks[n - 1];
        fixtures::randomLayer(m, rng, 0.4f, true);
        m.identityRgb = n % 4 == 0;
        m.identityR = m.identityG = m.identityB = false;
        copy(m.curveTableRgb, pool[n % 3]);
        copy(m.curveTableR, pool[(n + 1) % 3]);
        copy(m.curveTableG, params->preset.curveTableG);
        copy(m.curveTableB, n % 2 ? pool[0] : params->preset.curveTableRgb);
        m.enabled = n != 7;
        m.opacity = 0.3f + 0.1f * n;
        state.maskEnabled[n] = m.enabled;
    }
    compareColours(*params, state, rng, "shared curves");

    const std::vector<PointHDR> pixels = fixtures::randomPixels(kTileElements, rng);
    const ToneMapSetup setup(*params, state);
    compareWiderVectorLevelsWithTheBaseline(
        [&] {
            std::vector<float> tile(3 * kTileElements);
            tonemap::toneMapTileRgbFloat(setup, pixels.data(), tile.data());
            return tile;
        },
        [](const std::vector<float>& baseline, const std::vector<float>& wider) {
            EXPECT_EQ(0, std::memcmp(baseline.data(), wider.data(), baseline.size() * sizeof(float)));
        });
}

} // namespace
