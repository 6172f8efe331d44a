// Shared pieces of the tone-mapping pipeline: the render setup, the state of
// the pixels of a vector travelling through the stages, and the colour
// operations that several stages use (Reshape, Relight, Compress).
//
// Every quantity is a vector Vec (Float4, Float8 or Float16: see
// ToneMapVector.h) holding neighbouring pixels side by side. A selection
// computes both sides and merges them by lane masks; the only branches
// depend on the parameter block or on whether a mask weighs anything in the
// pixels of the current vector (or tile), never on a single pixel's value.
#pragma once

#include "hdrimage/ToneMapVector.h"
#include "image/PointHDR.h"
#include "presets/ToneMapParams.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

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

// The storage of the interleaved point tables, shared by copies. Its members
// are defined in ToneMapKernel.cpp, compiled for the baseline: defined inline,
// the wider kernels (which copy the setup) would carry their own copies of the
// shared pointer's code, which the linker could hand to baseline callers.
class PairedTables {
public:
    PairedTables();
    PairedTables(const PairedTables& other);
    PairedTables& operator=(const PairedTables& other);
    ~PairedTables();
    // Room for `count` floats, replacing what was held.
    float* allocate(int count);

private:
    std::shared_ptr<float[]> storage;
};

// Values summed side by side when blending the mask layers.
inline constexpr int kValueBlock = 8;

// Distinct tone curves of one channel: two for each of the 13 layers.
inline constexpr int kCurveSlots = 26;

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
    float global[ParamCount];         // whole-image values
    // Values of the switched-on mask layers, in the order of maskParams.
    float maskValues[12][ParamCount];
    const float* table[24];      // point tables, null where the list is empty
    int maskCount = 0;           // mask layers switched on, ascending numbers
    int masks[12] = {};
    bool anyCurve = false;       // some layer has a non-identity tone curve
    bool currentMaskBit = false; // entry currentMask of maskEnabled

    bool zero[ParamCount];       // 0 for the whole image and in every switched-on mask
    int maskParamCount = 0;      // values that some switched-on mask sets
    int maskParams[ParamCount] = {};
    int globalParamCount = 0;    // the other values, which no switched-on mask sets
    int globalParams[ParamCount] = {};
    bool points[8];              // some point table of the group (PointTable / 3) exists
    bool neutralBalance = false; // temperature and tint all 0: white balance keeps the colour
    bool hueIndexed = false;     // some table past the Hue group's is indexed by the rotated hue

    // Tone curves, for each channel: the slot of each layer's RGB curve and
    // channel curve (layer 0 the whole image, n mask n), -1 for the identity
    // and for masks switched off. Tables equal to the bit share a slot, so
    // that a pixel reads each of them once however many layers use it.
    signed char curveSlot[3][13][2];
    const float* curveSlotTable[3][kCurveSlots] = {};

    // Point tables read with the same index at the same step, interleaved
    // two by two so that one 64-bit read fetches both: paired[a] holds
    // table a and its partner in kTablePairs, where both exist.
    const float* paired[24] = {};
    PairedTables pairStorage;

    bool hasPoints(int firstTable) const { return points[firstTable / 3]; }
};

// The partners: each group's two hue-indexed tables, and the tone-indexed
// tables of the groups other than Hue, two by two.
inline constexpr int kTablePairs[][2] = {
    {HueTables, HueTables + 1}, {BrightnessTables, BrightnessTables + 1}, {ContrastTables, ContrastTables + 1},
    {MidtoneContrastTables, MidtoneContrastTables + 1}, {EmphasizingLightTables, EmphasizingLightTables + 1},
    {DetailsTables, DetailsTables + 1}, {ClarityTables, ClarityTables + 1},
    {SaturationTables, SaturationTables + 1}, {SaturationTables + 2, BrightnessTables + 2},
    {ContrastTables + 2, MidtoneContrastTables + 2}, {EmphasizingLightTables + 2, DetailsTables + 2},
};

namespace {

// The setup with the whole-image values in vectors of the kernel's width.
template <typename Vec>
struct Setup : ToneMapSetup {
    explicit Setup(const ToneMapSetup& base);

    Vec globalLanes[ParamCount];
    // White balance of the whole-image values: channel x1 = numerator·x0 /
    // ((lightsBase + lightsSlope·Y)·gain).
    Vec balanceNumerator, balanceLightsBase, balanceLightsSlope[3], balanceGain[3];
};

// Per-pixel quantities and intermediate results of the pixels of one vector.
template <typename Vec>
struct Pixels {
    // Inputs.
    Vec Y, D, tau, q, iY, d0, d1, d2, d3;
    Vec D2, D16, Y2, tau2, sqrtY;
    alignas(64) int itau[kLanes<Vec>];
    Vec R0, G0, B0;

    // Mask weight array (entries that the setup needs) and the mask layers
    // taking part in this step.
    Vec weight[13];
    int activeCount = 0;
    int active[12];
    const Vec* eff = nullptr; // effective parameter values
    Vec effLocal[ParamCount];

    // Colour between stages.
    Vec c[3];

    // Hue stage results.
    Vec S, h2, s2, wH, wHL;
    alignas(64) int ih2[kLanes<Vec>];
    Vec ptsBrightness, ptsContrast, ptsMidtoneContrast, ptsEmphasizingLight, ptsDetails, ptsClarity;
    Vec bpp, bN, wpp, wpN;
    Vec c4[3];

    // Luminance stage results.
    Vec l4, l5, l5r, MT, MB, wch[3], iw;

    // The effective value of p is known to be 0 in this step.
    bool isZero(const Setup<Vec>& s, int p) const { return s.zero[p]; }
    bool allZero(const Setup<Vec>& s, std::initializer_list<int> ps) const
    {
        for (int p : ps)
            if (!s.zero[p])
                return false;
        return true;
    }
};

inline constexpr float k16 = 1.5259022e-05f; // 1/65535
inline constexpr float k8 = 0.003921569f;    // 1/255

template <typename Vec>
TONEMAP_INLINE Vec lum(Vec r, Vec g, Vec b)
{
    return Vec(0.299f) * r + Vec(0.587f) * g + Vec(0.114f) * b;
}
template <typename Vec>
TONEMAP_INLINE Vec lum(const Vec c[3]) { return lum(c[0], c[1], c[2]); }

// NaN becomes 0, so a broken value can never index a table.
template <typename Vec>
TONEMAP_INLINE Vec clamp01(Vec x) { return min(max(x, Vec(0.0f)), Vec(1.0f)); }

template <typename Vec>
TONEMAP_INLINE Vec maxOf(const Vec c[3]) { return max(max(c[0], c[1]), c[2]); }
template <typename Vec>
TONEMAP_INLINE Vec minOf(const Vec c[3]) { return min(min(c[0], c[1]), c[2]); }

// a / b where b > 0, else 0.
template <typename Vec>
TONEMAP_INLINE Vec guardedDiv(Vec a, Vec b) { return select(b > Vec(0.0f), a / b, Vec(0.0f)); }

// Lanes of trunc(x) limited to 0 .. 255, for table indices.
template <typename Vec>
TONEMAP_INLINE void tableIndex(Vec x, int* out)
{
    storeTruncated(min(max(x, Vec(0.0f)), Vec(255.0f)), out);
}

// A parameter amount A combined with its point-table value B.
template <typename Vec>
TONEMAP_INLINE Vec combine(Vec amount, Vec points)
{
    return points + clamp01(Vec(1.0f) + select(amount > Vec(0.0f), points, Vec(0.0f))) * amount;
}

// The same where the parameter may have no point tables (B = 0 gives A).
template <typename Vec>
TONEMAP_INLINE Vec combine(const Setup<Vec>& s, int firstTable, Vec amount, Vec points)
{
    return s.hasPoints(firstTable) ? combine(amount, points) : amount;
}

// Luminance-matched S-shaped channel contrast with weight q.
template <typename Vec>
TONEMAP_INLINE void reshape(const Vec c[3], Vec q, Vec out[3])
{
    const Vec l = lum(c);
    const Vec oneMinusQ = Vec(1.0f) - q;
    const Vec twoQ = Vec(2.0f) * q;
    const Vec ql = q * l;
    Vec e[3];
    for (int ch = 0; ch < 3; ++ch)
        e[ch] = (oneMinusQ * c[ch] + twoQ) * c[ch] - ql;
    const Vec m = (maxOf(c) - (c[0] + c[1] + c[2]) * Vec(0.33333334f)) * Vec(0.25f) + l;
    const Vec k = guardedDiv(l * l, m * lum(e));
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = k * e[ch];
}

// Sets the luminance of c to target T with soft highlights; D48 = (1 - Y)^48.
template <typename Vec>
TONEMAP_INLINE void relight(Vec c[3], Vec T, Vec D48)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const auto positive = T > zero;
    Vec ch[3];
    for (int k = 0; k < 3; ++k)
        ch[k] = select(positive, c[k], zero);
    const Vec l = lum(ch);
    const auto lit = l > zero;
    const Vec r = guardedDiv(T, l);
    const Vec a = select(lit, one + (one - D48) * (r - one), zero);
    const Vec u = T - a * l;
    Vec x[3];
    for (int k = 0; k < 3; ++k)
        x[k] = a * ch[k] + u;
    const auto brighten = l < T;
    // Brightening and darkening lanes take different formulas; a side that
    // no lane of the vector takes is not computed (smooth pictures mostly
    // give whole vectors one side).
    const bool anyUp = anyLane(brighten), allUp = allLanes(brighten);
    Vec up[3], down[3];
    if (anyUp) {
        const Vec p = min(x[0] * ch[0] + x[1] * ch[1] + x[2] * ch[2], one);
        const Vec sp = sqrtApprox(p);
        for (int k = 0; k < 3; ++k)
            up[k] = ch[k] + (x[k] - ch[k]) * (one - sp) + (T - l) * sp;
    }
    if (!allUp) {
        const Vec z = clamp01(Vec(0.5f) * maxOf(x));
        Vec k2[3], kc[3];
        for (int k = 0; k < 3; ++k) {
            kc[k] = clamp01(ch[k]);
            k2[k] = kc[k] * kc[k];
        }
        const Vec den = lum(k2) - l;
        const Vec g = select(equal(den, zero), zero, (T - l) / den);
        const Vec rest = (one - z) * r;
        for (int k = 0; k < 3; ++k)
            down[k] = z * (ch[k] + (k2[k] - kc[k]) * g) + rest * ch[k];
    }
    for (int k = 0; k < 3; ++k)
        c[k] = allUp ? up[k] : anyUp ? select(brighten, up[k], down[k]) : down[k];
}

// Pulls colours outside the unit cube toward their luminance, then clamps.
template <typename Vec>
TONEMAP_INLINE void compress(const Vec c[3], Vec out[3])
{
    const Vec one = Vec(1.0f);
    const Vec L = min(lum(c), one);
    const Vec M = max(maxOf(c), one);
    const Vec M2 = M * M;
    const Vec f = (one / (M2 * M2) + one) * Vec(0.5f);
    for (int k = 0; k < 3; ++k)
        out[k] = clamp01((c[k] - L) * f + L);
}

} // namespace
} // namespace tonemap
