// The flat parameter block the tone-mapping kernels read instead of a Preset.
//
// Plain values without pointers, copied bytewise. Values are scaled by 0.01
// and never clamped (Hue ±180 becomes ±1.8). A default-constructed block is
// neutral: all values 0, gains 1, identity curves, no point lists, every mask
// slot empty (enabled false, opacity 1).
//
// Readers test the flags first: a curve table is defined only when its
// identity flag is clear, a point table only when its list's pointsEmpty entry
// is clear, a mask slot only when enabled.
#pragma once

#include <type_traits>

struct Preset;

constexpr int kCurveTableSize = 257; // 256 samples; entry 256 repeats entry 255
constexpr int kPointTableSize = 256;

// One layer: the whole image (ToneMapParams::preset) or one mask.
struct MaskToneMapParams {
    float brightness = 0.f;
    float brightnessLights = 0.f;
    float contrast = 0.f;
    float contrastLights = 0.f;
    float highlightsProtection = 0.f;
    float lights = 0.f;
    float lightsBlacks = 0.f;
    float midtones = 0.f;
    float midtonesBlacks = 0.f;
    float shadows = 0.f;
    float blacks = 0.f;
    float whitePoint = 0.f;
    float blackPoint = 0.f;
    float sharpening = 0.f;
    float midtoneContrast = 0.f;
    float midtoneContrastLights = 0.f;
    float emphasizingLight = 0.f;
    float emphasizingLightLights = 0.f;
    float details = 0.f;
    float detailsLights = 0.f;
    float clarity = 0.f;
    float clarityLights = 0.f;
    float temperature = 0.f;
    float temperatureLights = 0.f;
    float tint = 0.f;
    float tintLights = 0.f;
    // whiteBalanceGains of (Temperature, Tint) and of (TemperatureLights, TintLights).
    float gainR = 1.f;
    float gainRLights = 1.f;
    float gainG = 1.f;
    float gainGLights = 1.f;
    float gainB = 1.f;
    float gainBLights = 1.f;
    float saturation = 0.f;
    float saturationLights = 0.f;
    float vibrance = 0.f;
    float vibranceLights = 0.f;
    float hue = 0.f;
    float hueLights = 0.f;
    float red = 0.f;
    float redLights = 0.f;
    float green = 0.f;
    float greenLights = 0.f;
    float blue = 0.f;
    float blueLights = 0.f;
    // Tone curves sampled at x = i/255; read at trunc(255·v) and the next entry.
    float curveTableRgb[kCurveTableSize] = {};
    float curveTableR[kCurveTableSize] = {};
    float curveTableG[kCurveTableSize] = {};
    float curveTableB[kCurveTableSize] = {};
    bool identityRgb = true;
    bool identityR = true;
    bool identityG = true;
    bool identityB = true;
    bool enabled = false; // read for mask slots only
    float opacity = 1.f;  // read for mask slots only
};

struct ToneMapParams {
    MaskToneMapParams preset; // the whole-image layer
    // Table t holds point list (t + 21) mod 24, so the Hue lists come first:
    // tables 0-2 Hue, 3-5 Brightness, 6-8 Contrast, 9-11 MidtoneContrast,
    // 12-14 EmphasizingLight, 15-17 Details, 18-20 Clarity, 21-23 Saturation;
    // within a parameter: Points, LightsPoints, LuminancePoints.
    float pointTables[24][kPointTableSize] = {};
    bool pointsEmpty[24] = {true, true, true, true, true, true, true, true, true, true, true, true,
                            true, true, true, true, true, true, true, true, true, true, true, true}; // by LIST index
    MaskToneMapParams masks[12]; // entry m - 1: the mask numbered m
};

static_assert(std::is_trivially_copyable<ToneMapParams>::value, "the block is copied bytewise");

// List index of the point list held in table t.
constexpr int pointListOfTable(int table) { return (table + 21) % 24; }
// Table holding point list l.
constexpr int pointTableOfList(int list) { return (list + 3) % 24; }

struct WhiteBalanceGains {
    float gainR = 1.f;
    float gainG = 1.f;
    float gainB = 1.f;
};

// Channel gains of a white balance; temperature and tint in -100..100.
WhiteBalanceGains whiteBalanceGains(int temperature, int tint);

// The whole block: the preset's own layer, its 24 point tables and its masks
// by mask number. Samples on the thread pool and returns when done; reads the
// preset only (do not change it during the call). Masks with numbers outside
// 1..12, or repeating a number already placed, are skipped.
ToneMapParams buildToneMapParams(const Preset& preset);
