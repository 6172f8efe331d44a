// Shared pieces of the tone-mapping pipeline: the render setup, the state of
// four pixels travelling through the stages, and the colour operations that
// several stages use (Reshape, Relight, Compress).
//
// Every quantity is a Float4 holding four neighbouring pixels side by side.
// A selection computes both sides and merges them by lane masks; the only
// branches depend on the parameter block or on whether a mask weighs anything
// in the current four pixels, never on a single pixel's value.
#pragma once

#include "image/PointHDR.h"
#include "image/Float4.h"
#include "presets/ToneMapParams.h"

#include <algorithm>
#include <initializer_list>

#if defined(__GNUC__)
#define TONEMAP_INLINE inline __attribute__((always_inline))
#else
#define TONEMAP_INLINE inline
#endif

namespace tonemap {

// The 38 adjustment values of a layer block, in preset order.
enum Param : int {
    Brightness, BrightnessLights, Contrast, ContrastLights, HighlightsProtection, Lights, LightsBlacks,
    Midtones, MidtonesBlacks, Shadows, Blacks, WhitePoint, BlackPoint, Sharpening, MidtoneContrast,
    MidtoneContrastLights, EmphasizingLight, EmphasizingLightLights, Details, DetailsLights, Clarity,
    ClarityLights, Temperature, TemperatureLights, Tint, TintLights, Saturation, SaturationLights, Vibrance,
    VibranceLights, Hue, HueLights, Red, RedLights, Green, GreenLights, Blue, BlueLights, ParamCount
};

// The value fields of a mask block, in the order of the indices above.
inline constexpr float MaskToneMapParams::*kParamFields[ParamCount] = {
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

// First table of each parameter's three point tables (Points, LightsPoints,
// LuminancePoints) in the block's table order.
enum PointTable : int {
    HueTables = 0, BrightnessTables = 3, ContrastTables = 6, MidtoneContrastTables = 9,
    EmphasizingLightTables = 12, DetailsTables = 15, ClarityTables = 18, SaturationTables = 21
};

// Value `index` of a layer block.
float paramValue(const MaskToneMapParams& block, int index);

// Parameters blended by plain addition of the mask contributions; all others
// use the attenuating rule.
inline bool isAdditive(int index)
{
    return index == Temperature || index == TemperatureLights || index == Tint || index == TintLights ||
           index == Hue || index == HueLights;
}

// The picture members the pipeline reads besides the parameter block.
struct ToneMapState {
    bool neutralPresetOn = false;
    float profileSaturation = 1.0f;
    float linearSourceFactor = 0.0f;
    float rawSourceFactor = 0.0f;
    int currentMask = 0;
    float paintStrength = 0.0f;
    int overlayMask = -1;
    bool maskEnabled[13] = {};
};

// Everything fixed for one render: the block, the picture state and what
// can be decided from them once instead of per pixel.
//
// A value that is 0 for the whole image and in every switched-on mask is 0
// in every pixel. A stage whose values are all 0 would only reproduce its
// input (to the bit: the formulas give x·1, x + 0 or x/x there), so it is
// skipped; the flags below say which.
struct ToneMapSetup {
    ToneMapSetup(const ToneMapParams& params, const ToneMapState& state);

    const ToneMapParams* params;
    ToneMapState state;
    Float4 global[ParamCount];   // whole-image values, broadcast
    Float4 maskValues[12][ParamCount]; // values of the switched-on mask layers, broadcast
    const float* table[24];      // point tables, null where the list is empty
    int maskCount = 0;           // mask layers switched on, ascending numbers
    int masks[12] = {};
    bool anyCurve = false;       // some layer has a non-identity tone curve
    bool currentMaskBit = false; // entry currentMask of maskEnabled

    bool zero[ParamCount];       // 0 for the whole image and in every switched-on mask
    int maskParamCount = 0;      // values that some switched-on mask sets
    int maskParams[ParamCount] = {};
    bool points[8];              // some point table of the group (PointTable / 3) exists
    // White balance of the whole-image values: channel x1 = numerator·x0 /
    // ((lightsBase + lightsSlope·Y)·gain).
    bool neutralBalance = false; // temperature and tint all 0: x1 = x0
    Float4 balanceNumerator, balanceLightsBase, balanceLightsSlope[3], balanceGain[3];

    bool hasPoints(int firstTable) const { return points[firstTable / 3]; }
};

// Per-pixel quantities and intermediate results of four pixels.
struct FourPixels {
    // Inputs.
    Float4 Y, D, tau, q, iY, d0, d1, d2, d3;
    Float4 D2, D16, Y2, tau2, sqrtY;
    int itau[4];
    Float4 R0, G0, B0;

    // Mask weight array (entries that the setup needs) and the mask layers
    // taking part in this step.
    Float4 weight[13];
    int activeCount = 0;
    int active[12];
    const Float4* eff = nullptr; // effective parameter values
    Float4 effLocal[ParamCount];

    // Colour between stages.
    Float4 c[3];

    // Hue stage results.
    Float4 S, h2, s2, wH, wHL;
    int ih2[4];
    Float4 ptsBrightness, ptsContrast, ptsMidtoneContrast, ptsEmphasizingLight, ptsDetails, ptsClarity;
    Float4 bpp, bN, wpp, wpN;
    Float4 c4[3];

    // Luminance stage results.
    Float4 l4, l5, l5r, MT, MB, wch[3], iw;

    // The effective value of p is known to be 0 in this step.
    bool isZero(const ToneMapSetup& s, int p) const { return s.zero[p]; }
    bool allZero(const ToneMapSetup& s, std::initializer_list<int> ps) const
    {
        for (int p : ps)
            if (!s.zero[p])
                return false;
        return true;
    }
};

constexpr float k16 = 1.5259022e-05f; // 1/65535
constexpr float k8 = 0.003921569f;    // 1/255

TONEMAP_INLINE Float4 splat(float x) { return Float4(x); }

TONEMAP_INLINE Float4 lum(Float4 r, Float4 g, Float4 b)
{
    return splat(0.299f) * r + splat(0.587f) * g + splat(0.114f) * b;
}
TONEMAP_INLINE Float4 lum(const Float4 c[3]) { return lum(c[0], c[1], c[2]); }

// NaN becomes 0, so a broken value can never index a table.
TONEMAP_INLINE Float4 clamp01(Float4 x) { return min(max(x, splat(0.0f)), splat(1.0f)); }

TONEMAP_INLINE Float4 maxOf(const Float4 c[3]) { return max(max(c[0], c[1]), c[2]); }
TONEMAP_INLINE Float4 minOf(const Float4 c[3]) { return min(min(c[0], c[1]), c[2]); }

// a / b where b > 0, else 0.
TONEMAP_INLINE Float4 guardedDiv(Float4 a, Float4 b) { return select(b > splat(0.0f), a / b, splat(0.0f)); }

TONEMAP_INLINE Float4 truncate(Float4 x) { return toFloat(truncToInt(x)); }

// Lanes of trunc(x) limited to 0 .. 255, for table indices.
TONEMAP_INLINE void tableIndex(Float4 x, int out[4])
{
    truncToInt(min(max(x, splat(0.0f)), splat(255.0f))).store(out);
}

TONEMAP_INLINE Float4 gather(const float* table, const int index[4])
{
    return Float4(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
}

// A parameter amount A combined with its point-table value B.
TONEMAP_INLINE Float4 combine(Float4 amount, Float4 points)
{
    return points + clamp01(splat(1.0f) + select(amount > splat(0.0f), points, splat(0.0f))) * amount;
}

// The same where the parameter may have no point tables (B = 0 gives A).
TONEMAP_INLINE Float4 combine(const ToneMapSetup& s, int firstTable, Float4 amount, Float4 points)
{
    return s.hasPoints(firstTable) ? combine(amount, points) : amount;
}

// Luminance-matched S-shaped channel contrast with weight q.
TONEMAP_INLINE void reshape(const Float4 c[3], Float4 q, Float4 out[3])
{
    const Float4 l = lum(c);
    const Float4 oneMinusQ = splat(1.0f) - q;
    const Float4 twoQ = splat(2.0f) * q;
    const Float4 ql = q * l;
    Float4 e[3];
    for (int ch = 0; ch < 3; ++ch)
        e[ch] = (oneMinusQ * c[ch] + twoQ) * c[ch] - ql;
    const Float4 m = (maxOf(c) - (c[0] + c[1] + c[2]) * splat(0.33333334f)) * splat(0.25f) + l;
    const Float4 k = guardedDiv(l * l, m * lum(e));
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = k * e[ch];
}

// Sets the luminance of c to target T with soft highlights; D48 = (1 - Y)^48.
TONEMAP_INLINE void relight(Float4 c[3], Float4 T, Float4 D48)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 positive = T > zero;
    Float4 ch[3];
    for (int k = 0; k < 3; ++k)
        ch[k] = select(positive, c[k], zero);
    const Float4 l = lum(ch);
    const Float4 lit = l > zero;
    const Float4 r = guardedDiv(T, l);
    const Float4 a = select(lit, one + (one - D48) * (r - one), zero);
    const Float4 u = T - a * l;
    Float4 x[3];
    for (int k = 0; k < 3; ++k)
        x[k] = a * ch[k] + u;
    const Float4 p = min(x[0] * ch[0] + x[1] * ch[1] + x[2] * ch[2], one);
    const Float4 sp = sqrtApprox(p);
    const Float4 brighten = l < T;
    const Float4 z = clamp01(splat(0.5f) * maxOf(x));
    Float4 k2[3], kc[3];
    for (int k = 0; k < 3; ++k) {
        kc[k] = clamp01(ch[k]);
        k2[k] = kc[k] * kc[k];
    }
    const Float4 den = lum(k2) - l;
    const Float4 g = select(den == zero, zero, (T - l) / den);
    const Float4 rest = (one - z) * r;
    for (int k = 0; k < 3; ++k) {
        const Float4 up = ch[k] + (x[k] - ch[k]) * (one - sp) + (T - l) * sp;
        const Float4 down = z * (ch[k] + (k2[k] - kc[k]) * g) + rest * ch[k];
        c[k] = select(brighten, up, down);
    }
}

// Pulls colours outside the unit cube toward their luminance, then clamps.
TONEMAP_INLINE void compress(const Float4 c[3], Float4 out[3])
{
    const Float4 one = splat(1.0f);
    const Float4 L = min(lum(c), one);
    const Float4 M = max(maxOf(c), one);
    const Float4 M2 = M * M;
    const Float4 f = (one / (M2 * M2) + one) * splat(0.5f);
    for (int k = 0; k < 3; ++k)
        out[k] = clamp01((c[k] - L) * f + L);
}

} // namespace tonemap
