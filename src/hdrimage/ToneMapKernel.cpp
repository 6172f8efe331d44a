// The pipeline in stage order and the output stage of each kernel.
#include "hdrimage/ToneMapKernel.h"

#include "hdrimage/ToneMapColor.h"
#include "hdrimage/ToneMapHue.h"
#include "hdrimage/ToneMapInputs.h"
#include "hdrimage/ToneMapLuminance.h"
#include "image/Buffer2D.h"

namespace tonemap {

namespace {

constexpr float MaskToneMapParams::*kParamFields[ParamCount] = {
    &MaskToneMapParams::brightness, &MaskToneMapParams::brightnessLights, &MaskToneMapParams::contrast,
    &MaskToneMapParams::contrastLights, &MaskToneMapParams::highlightsProtection, &MaskToneMapParams::lights,
    &MaskToneMapParams::lightsBlacks, &MaskToneMapParams::midtones, &MaskToneMapParams::midtonesBlacks,
    &MaskToneMapParams::shadows, &MaskToneMapParams::blacks, &MaskToneMapParams::whitePoint,
    &MaskToneMapParams::blackPoint, &MaskToneMapParams::sharpening, &MaskToneMapParams::midtoneContrast,
    &MaskToneMapParams::midtoneContrastLights, &MaskToneMapParams::emphasizingLight,
    &MaskToneMapParams::emphasizingLightLights, &MaskToneMapParams::details, &MaskToneMapParams::detailsLights,
    &MaskToneMapParams::clarity, &MaskToneMapParams::clarityLights, &MaskToneMapParams::temperature,
    &MaskToneMapParams::temperatureLights, &MaskToneMapParams::tint, &MaskToneMapParams::tintLights,
    &MaskToneMapParams::saturation, &MaskToneMapParams::saturationLights, &MaskToneMapParams::vibrance,
    &MaskToneMapParams::vibranceLights, &MaskToneMapParams::hue, &MaskToneMapParams::hueLights,
    &MaskToneMapParams::red, &MaskToneMapParams::redLights, &MaskToneMapParams::green,
    &MaskToneMapParams::greenLights, &MaskToneMapParams::blue, &MaskToneMapParams::blueLights,
};

bool hasCurve(const MaskToneMapParams& block)
{
    return !block.identityRgb || !block.identityR || !block.identityG || !block.identityB;
}

// The whole pipeline for four pixels; out gets the colour before the output
// clamp. px keeps the mask weights for the overlay byte.
TONEMAP_INLINE void toneMapFour(const ToneMapSetup& s, const PointHDR* p, FourPixels& px, Float4 out[3])
{
    loadPixels(p, px);
    if (s.state.neutralPresetOn) {
        neutralRendering(s, px, out);
        return;
    }
    maskWeights(s, p, px);
    whiteBalance(px);
    reshapeLinear(s, px);
    rotateHue(s, px);
    pointTableValues(s, px);
    blackAndWhitePoint(px);
    luminanceTarget(s, px);
    detailLayers(px);
    lightsBlacks(px);
    lights(px);
    emphasizingLight(px);
    clarity(px);
    vibrance(s, px);
    contrast(px);
    sharpening(px);
    channelBalance(px);
    toneCurves(s, px);
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = px.c[ch];
}

// Fourth byte of the Rgbx8 output: the weight of the overlaid mask.
TONEMAP_INLINE void overlayWeights(const ToneMapSetup& s, const PointHDR* p, const FourPixels& px, int out[4])
{
    const ToneMapState& st = s.state;
    if (st.neutralPresetOn) {
        for (int k = 0; k < 4; ++k)
            out[k] = 0;
    } else if (st.overlayMask > 0 && st.overlayMask <= 12 && st.overlayMask != st.currentMask) {
        for (int k = 0; k < 4; ++k)
            out[k] = p[k].mask[st.overlayMask - 1];
    } else if (s.currentMaskBit) {
        const Int4 w = truncToInt(clamp01(px.weight[st.currentMask]) * splat(255.0f) + splat(0.5f));
        for (int k = 0; k < 4; ++k)
            out[k] = w[k];
    } else {
        for (int k = 0; k < 4; ++k)
            out[k] = 0;
    }
}

// Channel values clamped to [0, 1] and scaled; truncated by the caller's
// conversion, never rounded.
TONEMAP_INLINE void scaledLanes(const Float4 c[3], float scale, int out[3][4])
{
    for (int ch = 0; ch < 3; ++ch) {
        const Int4 v = truncToInt(clamp01(c[ch]) * splat(scale));
        for (int k = 0; k < 4; ++k)
            out[ch][k] = v[k];
    }
}

} // namespace

float paramValue(const MaskToneMapParams& block, int index) { return block.*kParamFields[index]; }

ToneMapSetup::ToneMapSetup(const ToneMapParams& p, const ToneMapState& st) : params(&p), state(st)
{
    state.currentMask = std::min(std::max(state.currentMask, 0), 12);
    for (int i = 0; i < ParamCount; ++i)
        global[i] = Float4(paramValue(p.preset, i));
    for (int t = 0; t < 24; ++t)
        table[t] = p.pointsEmpty[(t + 21) % 24] ? nullptr : p.pointTables[t];
    anyCurve = hasCurve(p.preset);
    for (int n = 1; n <= 12; ++n) {
        if (!p.masks[n - 1].enabled)
            continue;
        masks[maskCount++] = n;
        anyCurve = anyCurve || hasCurve(p.masks[n - 1]);
    }
    currentMaskBit = state.maskEnabled[state.currentMask];
}

void toneMapTileRgbx8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    FourPixels px;
    for (int i = 0; i < kTileElements; i += 4) {
        Float4 c[3];
        toneMapFour(setup, source + i, px, c);
        int v[3][4], overlay[4];
        scaledLanes(c, 255.0f, v);
        overlayWeights(setup, source + i, px, overlay);
        unsigned char* out = target + 4 * i;
        for (int k = 0; k < 4; ++k) {
            out[4 * k] = static_cast<unsigned char>(v[0][k]);
            out[4 * k + 1] = static_cast<unsigned char>(v[1][k]);
            out[4 * k + 2] = static_cast<unsigned char>(v[2][k]);
            out[4 * k + 3] = static_cast<unsigned char>(overlay[k]);
        }
    }
}

void toneMapTileRgb8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    FourPixels px;
    for (int i = 0; i < kTileElements; i += 4) {
        Float4 c[3];
        toneMapFour(setup, source + i, px, c);
        int v[3][4];
        scaledLanes(c, 255.0f, v);
        unsigned char* out = target + 3 * i;
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = static_cast<unsigned char>(v[ch][k]);
    }
}

void toneMapTileRgb16(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target)
{
    FourPixels px;
    for (int i = 0; i < kTileElements; i += 4) {
        Float4 c[3];
        toneMapFour(setup, source + i, px, c);
        int v[3][4];
        scaledLanes(c, 65535.0f, v);
        uint16_t* out = target + 3 * i;
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = static_cast<uint16_t>(v[ch][k]);
    }
}

void toneMapTileRgbFloat(const ToneMapSetup& setup, const PointHDR* source, float* target)
{
    FourPixels px;
    for (int i = 0; i < kTileElements; i += 4) {
        Float4 c[3];
        toneMapFour(setup, source + i, px, c);
        float* out = target + 3 * i;
        for (int ch = 0; ch < 3; ++ch) {
            const Float4 v = clamp01(c[ch]);
            for (int k = 0; k < 4; ++k)
                out[3 * k + ch] = v[k];
        }
    }
}

void toneMapPixelRgb8(const ToneMapSetup& setup, const PointHDR& pixel, unsigned char* rgb)
{
    const PointHDR four[4] = {pixel, pixel, pixel, pixel};
    FourPixels px;
    Float4 c[3];
    toneMapFour(setup, four, px, c);
    int v[3][4];
    scaledLanes(c, 255.0f, v);
    for (int ch = 0; ch < 3; ++ch)
        rgb[ch] = static_cast<unsigned char>(v[ch][0]);
}

void toneMapColors(const ToneMapSetup& setup, const PointHDR* pixels, int count, float* rgb, int* overlay)
{
    FourPixels px;
    for (int i = 0; i + 4 <= count; i += 4) {
        Float4 c[3];
        toneMapFour(setup, pixels + i, px, c);
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < 4; ++k)
                rgb[3 * (i + k) + ch] = c[ch][k];
        if (overlay)
            overlayWeights(setup, pixels + i, px, overlay + i);
    }
}

} // namespace tonemap
