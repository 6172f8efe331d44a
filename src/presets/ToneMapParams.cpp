#include "presets/ToneMapParams.h"

#include "image/ThreadPool.h"
#include "presets/CurveSampling.h"
#include "presets/Preset.h"

namespace {

using Field = float MaskToneMapParams::*;

// The block's field of each PresetValue slot, in slot order.
constexpr Field kValueFields[kPresetValueCount] = {
    &MaskToneMapParams::brightness,
    &MaskToneMapParams::brightnessLights,
    &MaskToneMapParams::contrast,
    &MaskToneMapParams::contrastLights,
    &MaskToneMapParams::highlightsProtection,
    &MaskToneMapParams::lights,
    &MaskToneMapParams::lightsBlacks,
    &MaskToneMapParams::midtones,
    &MaskToneMapParams::midtonesBlacks,
    &MaskToneMapParams::shadows,
    &MaskToneMapParams::blacks,
    &MaskToneMapParams::whitePoint,
    &MaskToneMapParams::blackPoint,
    &MaskToneMapParams::sharpening,
    &MaskToneMapParams::midtoneContrast,
    &MaskToneMapParams::midtoneContrastLights,
    &MaskToneMapParams::emphasizingLight,
    &MaskToneMapParams::emphasizingLightLights,
    &MaskToneMapParams::details,
    &MaskToneMapParams::detailsLights,
    &MaskToneMapParams::clarity,
    &MaskToneMapParams::clarityLights,
    &MaskToneMapParams::temperature,
    &MaskToneMapParams::temperatureLights,
    &MaskToneMapParams::tint,
    &MaskToneMapParams::tintLights,
    &MaskToneMapParams::saturation,
    &MaskToneMapParams::saturationLights,
    &MaskToneMapParams::vibrance,
    &MaskToneMapParams::vibranceLights,
    &MaskToneMapParams::hue,
    &MaskToneMapParams::hueLights,
    &MaskToneMapParams::red,
    &MaskToneMapParams::redLights,
    &MaskToneMapParams::green,
    &MaskToneMapParams::greenLights,
    &MaskToneMapParams::blue,
    &MaskToneMapParams::blueLights,
};

} // namespace

WhiteBalanceGains whiteBalanceGains(int temperature, int tint)
{
    const float t = float(temperature);
    const float n = float(tint);
    WhiteBalanceGains g;
    if (t < 0.f) {
        g.gainR = 1.f;
        g.gainG = t * 0.0035f + 1.f;
        g.gainB = t * 0.007f + 1.f;
    } else {
        g.gainR = 1.f - t * 0.007f;
        g.gainG = 1.f - t * 0.00525f;
        g.gainB = 1.f;
    }
    if (n < 0.f) {
        g.gainR = g.gainR - n * 0.0035f;
        g.gainB = g.gainB - n * 0.0035f;
    } else {
        g.gainG = g.gainG + n * 0.0035f;
    }
    return g;
}

void MaskPreset::toParams(MaskToneMapParams& params) const
{
    for (int i = 0; i < kPresetValueCount; ++i)
        params.*kValueFields[i] = float(values[i]) * 0.01f;

    const WhiteBalanceGains gains = whiteBalanceGains(values[PresetValue::Temperature], values[PresetValue::Tint]);
    const WhiteBalanceGains lightsGains =
        whiteBalanceGains(values[PresetValue::TemperatureLights], values[PresetValue::TintLights]);
    params.gainR = gains.gainR;
    params.gainG = gains.gainG;
    params.gainB = gains.gainB;
    params.gainRLights = lightsGains.gainR;
    params.gainGLights = lightsGains.gainG;
    params.gainBLights = lightsGains.gainB;

    params.identityRgb = isCurveIdentity(curve);
    params.identityR = isCurveIdentity(curveR);
    params.identityG = isCurveIdentity(curveG);
    params.identityB = isCurveIdentity(curveB);
    params.enabled = enabled;
    params.opacity = float(opacity) * 0.01f;

    const CurvePoints* curves[4] = {&curve, &curveR, &curveG, &curveB};
    float* tables[4] = {params.curveTableRgb, params.curveTableR, params.curveTableG, params.curveTableB};
    const bool identity[4] = {params.identityRgb, params.identityR, params.identityG, params.identityB};
    parallelFor(
        0, 4, 1,
        [&](int c) {
            if (identity[c])
                return;
            fillCurveTable(*curves[c], tables[c], kPointTableSize, 1);
            tables[c][kCurveTableSize - 1] = tables[c][kCurveTableSize - 2];
        },
        hardwareConcurrency());
}

MaskToneMapParams MaskPreset::params() const
{
    MaskToneMapParams p;
    toParams(p);
    return p;
}

ToneMapParams buildToneMapParams(const Preset& preset)
{
    ToneMapParams block;
    preset.toParams(block.preset);

    for (int l = 0; l < kPointListCount; ++l)
        block.pointsEmpty[l] = preset.points[l].isEmpty();

    parallelFor(
        0, kPointListCount, 1,
        [&](int t) {
            const int l = pointListOfTable(t);
            if (block.pointsEmpty[l])
                return;
            // Hue lists wrap around the colour circle; luminance lists end at black and white.
            if (l % 3 == 2)
                fillPointTableClamped(preset.points[l], block.pointTables[t], kPointTableSize, 1);
            else
                fillPointTable(preset.points[l], block.pointTables[t], kPointTableSize, 1);
        },
        hardwareConcurrency());

    for (MaskToneMapParams& slot : block.masks) {
        slot.enabled = false;
        slot.opacity = 1.f;
    }
    // A damaged preset may carry a mask number outside 1..12 or twice: such a
    // mask has no slot, and the first one placed keeps its slot.
    bool placed[kMaxMasks] = {};
    for (const MaskPresetPtr& mask : preset.masks) {
        if (!mask || mask->maskNumber < 1 || mask->maskNumber > kMaxMasks || placed[mask->maskNumber - 1])
            continue;
        placed[mask->maskNumber - 1] = true;
        mask->toParams(block.masks[mask->maskNumber - 1]);
    }
    return block;
}
