// The white-balance pipette: an exhaustive search over all 201 x 201 integer
// settings of one (temperature, tint) pair for the one that renders the
// picked colour closest to grey, evaluated as the kernels' white-balance step.
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

struct Gains {
    float r, g, b, luminance;
};

float luminance(float r, float g, float b)
{
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

Gains gainsOf(int temperature, int tint)
{
    const WhiteBalanceGains w = whiteBalanceGains(temperature, tint);
    return Gains{w.gainR, w.gainG, w.gainB, luminance(w.gainR, w.gainG, w.gainB)};
}

// trunc(setting + offset × 100) clamped to the setting range; a non-finite
// offset from a broken picker counts as no offset.
int effectiveSetting(int setting, float offset)
{
    const float v = float(setting) + offset * 100.f;
    if (std::isnan(v))
        return std::max(-100, std::min(setting, 100));
    return int(std::max(-100.f, std::min(v, 100.f)));
}

struct Pick {
    float r, g, b, luminance;
};

float neutralError(const Pick& c, const Gains& value, const Gains& lights)
{
    const float scale = value.luminance * lights.luminance;
    const float r = c.r * scale / (value.r * (lights.luminance + (lights.r - lights.luminance) * c.luminance));
    const float g = c.g * scale / (value.g * (lights.luminance + (lights.g - lights.luminance) * c.luminance));
    const float b = c.b * scale / (value.b * (lights.luminance + (lights.b - lights.luminance) * c.luminance));
    const float y = luminance(r, g, b);
    return (r - y) * (r - y) + (g - y) * (g - y) + (b - y) * (b - y);
}

// False when the pick is black or already grey: nothing to correct.
bool needsCorrection(const Pick& c)
{
    return c.luminance > 0.f && std::max({c.r, c.g, c.b}) != std::min({c.r, c.g, c.b});
}

} // namespace

void MaskPreset::setWhiteBalance(float r, float g, float b, float temperatureOffset, float tintOffset,
                                 float temperatureLightsOffset, float tintLightsOffset)
{
    values[PresetValue::Temperature] = 0;
    values[PresetValue::Tint] = 0;
    const Pick pick{r, g, b, luminance(r, g, b)};
    if (!needsCorrection(pick))
        return;

    const Gains lights = gainsOf(effectiveSetting(values[PresetValue::TemperatureLights], temperatureLightsOffset),
                                 effectiveSetting(values[PresetValue::TintLights], tintLightsOffset));
    float best = FLT_MAX;
    for (int i = -100; i <= 100; ++i) {
        const int t = effectiveSetting(i, temperatureOffset);
        for (int j = -100; j <= 100; ++j) {
            const float error = neutralError(pick, gainsOf(t, effectiveSetting(j, tintOffset)), lights);
            if (error < best) {
                best = error;
                // The layer's own setting; the offsets belong to the other layers.
                values[PresetValue::Temperature] = i;
                values[PresetValue::Tint] = j;
            }
        }
    }
}

void MaskPreset::setLightsWhiteBalance(float r, float g, float b, float temperatureOffset, float tintOffset,
                                       float temperatureLightsOffset, float tintLightsOffset)
{
    values[PresetValue::TemperatureLights] = 0;
    values[PresetValue::TintLights] = 0;
    const Pick pick{r, g, b, luminance(r, g, b)};
    if (!needsCorrection(pick))
        return;

    const Gains value = gainsOf(effectiveSetting(values[PresetValue::Temperature], temperatureOffset),
                                effectiveSetting(values[PresetValue::Tint], tintOffset));
    float best = FLT_MAX;
    for (int i = -100; i <= 100; ++i) {
        const int t = effectiveSetting(i, temperatureLightsOffset);
        for (int j = -100; j <= 100; ++j) {
            const float error = neutralError(pick, value, gainsOf(t, effectiveSetting(j, tintLightsOffset)));
            if (error < best) {
                best = error;
                values[PresetValue::TemperatureLights] = i;
                values[PresetValue::TintLights] = j;
            }
        }
    }
}
