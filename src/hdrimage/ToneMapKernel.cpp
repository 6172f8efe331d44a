// The pipeline in stage order and the output stage of each kernel.
#include "hdrimage/ToneMapKernel.h"

#include "hdrimage/ToneMapColor.h"
#include "hdrimage/ToneMapHue.h"
#include "hdrimage/ToneMapInputs.h"
#include "hdrimage/ToneMapLuminance.h"
#include "image/Buffer2D.h"

namespace tonemap {

namespace {

bool hasCurve(const MaskToneMapParams& block)
{
    return !block.identityRgb || !block.identityR || !block.identityG || !block.identityB;
}

// The whole pipeline for N groups of four consecutive pixels, stage by stage:
// each stage is a long chain of dependent operations, and independent groups
// side by side keep the processor's units busy. out[g] gets the colour of
// group g before the output clamp; px keeps the mask weights for the overlay.
template <int N>
TONEMAP_INLINE void toneMapGroups(const ToneMapSetup& s, const PointHDR* p, FourPixels* px, Float4 (*out)[3])
{
    for (int g = 0; g < N; ++g)
        loadPixels(p + 4 * g, px[g]);
    if (s.state.neutralPresetOn) {
        for (int g = 0; g < N; ++g)
            neutralRendering(s, px[g], out[g]);
        return;
    }
    for (int g = 0; g < N; ++g)
        maskWeights(s, p + 4 * g, px[g]);
    for (int g = 0; g < N; ++g)
        whiteBalance(s, px[g]);
    for (int g = 0; g < N; ++g)
        reshapeLinear(s, px[g]);
    for (int g = 0; g < N; ++g)
        rotateHue(s, px[g]);
    for (int g = 0; g < N; ++g)
        pointTableValues(s, px[g]);
    for (int g = 0; g < N; ++g)
        blackAndWhitePoint(s, px[g]);
    for (int g = 0; g < N; ++g)
        luminanceTarget(s, px[g]);
    for (int g = 0; g < N; ++g)
        detailLayers(s, px[g]);
    for (int g = 0; g < N; ++g)
        lightsBlacks(s, px[g]);
    for (int g = 0; g < N; ++g)
        lights(s, px[g]);
    for (int g = 0; g < N; ++g)
        emphasizingLight(s, px[g]);
    for (int g = 0; g < N; ++g)
        clarity(s, px[g]);
    for (int g = 0; g < N; ++g)
        vibrance(s, px[g]);
    for (int g = 0; g < N; ++g)
        contrast(s, px[g]);
    for (int g = 0; g < N; ++g)
        sharpening(s, px[g]);
    for (int g = 0; g < N; ++g)
        channelBalance(s, px[g]);
    for (int g = 0; g < N; ++g)
        toneCurves(s, px[g]);
    for (int g = 0; g < N; ++g)
        for (int ch = 0; ch < 3; ++ch)
            out[g][ch] = px[g].c[ch];
}

// Groups per step of the tile kernels: 4 x 4 pixels.
constexpr int kGroups = 4;

// Runs the pipeline over a whole tile and hands each group of four pixels,
// with its colour and state, to `store`.
template <typename Store>
TONEMAP_INLINE void toneMapTile(const ToneMapSetup& setup, const PointHDR* source, Store&& store)
{
    const DenormalsAsZero flush;
    FourPixels px[kGroups];
    for (int i = 0; i < kTileElements; i += 4 * kGroups) {
        Float4 c[kGroups][3];
        toneMapGroups<kGroups>(setup, source + i, px, c);
        for (int g = 0; g < kGroups; ++g)
            store(i + 4 * g, c[g], px[g]);
    }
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
        truncToInt(clamp01(px.weight[st.currentMask]) * splat(255.0f) + splat(0.5f)).store(out);
    } else {
        for (int k = 0; k < 4; ++k)
            out[k] = 0;
    }
}

// Channel values clamped to [0, 1], scaled and truncated toward zero, never
// rounded: 0.9999 gives 254 in 8 bits.
TONEMAP_INLINE void scaledLanes(const Float4 c[3], float scale, int out[3][4])
{
    for (int ch = 0; ch < 3; ++ch)
        truncToInt(clamp01(c[ch]) * splat(scale)).store(out[ch]);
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
        for (int i = 0; i < ParamCount; ++i)
            maskValues[n - 1][i] = Float4(paramValue(p.masks[n - 1], i));
        anyCurve = anyCurve || hasCurve(p.masks[n - 1]);
    }
    currentMaskBit = state.maskEnabled[state.currentMask];

    for (int i = 0; i < ParamCount; ++i) {
        bool setByMask = false;
        for (int k = 0; k < maskCount; ++k)
            setByMask = setByMask || paramValue(p.masks[masks[k] - 1], i) != 0.0f;
        zero[i] = paramValue(p.preset, i) == 0.0f && !setByMask;
        if (setByMask)
            maskParams[maskParamCount++] = i;
    }
    for (int group = 0; group < 8; ++group)
        points[group] = table[3 * group] || table[3 * group + 1] || table[3 * group + 2];
    neutralBalance = zero[Temperature] && zero[TemperatureLights] && zero[Tint] && zero[TintLights];
    balanceFactors(global, balanceNumerator, balanceLightsBase, balanceLightsSlope, balanceGain);
}

void toneMapTileRgbx8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    toneMapTile(setup, source, [&](int i, const Float4* c, const FourPixels& px) {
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
    });
}

void toneMapTileRgb8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    toneMapTile(setup, source, [&](int i, const Float4* c, const FourPixels&) {
        int v[3][4];
        scaledLanes(c, 255.0f, v);
        unsigned char* out = target + 3 * i;
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = static_cast<unsigned char>(v[ch][k]);
    });
}

void toneMapTileRgb16(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target)
{
    toneMapTile(setup, source, [&](int i, const Float4* c, const FourPixels&) {
        int v[3][4];
        scaledLanes(c, 65535.0f, v);
        uint16_t* out = target + 3 * i;
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = static_cast<uint16_t>(v[ch][k]);
    });
}

void toneMapTileRgbFloat(const ToneMapSetup& setup, const PointHDR* source, float* target)
{
    toneMapTile(setup, source, [&](int i, const Float4* c, const FourPixels&) {
        alignas(16) float v[3][4];
        for (int ch = 0; ch < 3; ++ch)
            clamp01(c[ch]).storeAligned(v[ch]);
        float* out = target + 3 * i;
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = v[ch][k];
    });
}

void toneMapPixelRgb8(const ToneMapSetup& setup, const PointHDR& pixel, unsigned char* rgb)
{
    const DenormalsAsZero flush;
    const PointHDR four[4] = {pixel, pixel, pixel, pixel};
    FourPixels px;
    Float4 c[1][3];
    toneMapGroups<1>(setup, four, &px, c);
    int v[3][4];
    scaledLanes(c[0], 255.0f, v);
    for (int ch = 0; ch < 3; ++ch)
        rgb[ch] = static_cast<unsigned char>(v[ch][0]);
}

void toneMapColors(const ToneMapSetup& setup, const PointHDR* pixels, int count, float* rgb, int* overlay)
{
    const DenormalsAsZero flush;
    FourPixels px;
    for (int i = 0; i + 4 <= count; i += 4) {
        Float4 c[1][3];
        toneMapGroups<1>(setup, pixels + i, &px, c);
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < 4; ++k)
                rgb[3 * (i + k) + ch] = c[0][ch][k];
        if (overlay)
            overlayWeights(setup, pixels + i, px, overlay + i);
    }
}

} // namespace tonemap
