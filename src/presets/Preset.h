// Tone-mapping settings of one mask (MaskPreset) and of a whole picture (Preset).
//
// Both are plain values: copying copies every field deeply, except
// Preset::masks, whose shared pointers a plain copy shares (Preset::clone gives
// masks of its own). No operation locks; change a preset on one thread at a
// time and hand other threads a copy or a clone.
//
// Values are never clamped or checked here: the editing controls keep them in
// range, and readers of stored presets apply their own limits.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QPointF>
#include <QString>
#include <QVector>

#include <array>
#include <cstdint>
#include <memory>

struct MaskToneMapParams;

// One control point of a curve drawn over hue or luminance.
struct PointLCH {
    double x = 0.0;     // position on the axis, 0..1 (hue as a fraction of a turn, or luminance)
    double y = 0.0;     // local adjustment at x, carried to the renderer unscaled
    float radius = 0.f; // width of influence as a fraction of the axis

    bool operator==(const PointLCH& other) const
    {
        return x == other.x && y == other.y && radius == other.radius;
    }
    bool operator!=(const PointLCH& other) const { return !(*this == other); }
};

using CurvePoints = QVector<QPointF>; // tone-curve control points, x and y in 0..1
using PointList = QVector<PointLCH>;

// Index of a slot of MaskPreset::values. A lights value (suffix Lights) acts
// in proportion to the pixel's tone.
namespace PresetValue {
enum Index : int {
    Brightness = 0,
    BrightnessLights,
    Contrast,
    ContrastLights,
    HighlightsProtection,
    Lights,
    LightsBlacks,
    Midtones,
    MidtonesBlacks,
    Shadows,
    Blacks,
    WhitePoint,
    BlackPoint,
    Sharpening,
    MidtoneContrast,
    MidtoneContrastLights,
    EmphasizingLight,
    EmphasizingLightLights,
    Details,
    DetailsLights,
    Clarity,
    ClarityLights,
    Temperature,
    TemperatureLights,
    Tint,
    TintLights,
    Saturation,
    SaturationLights,
    Vibrance,
    VibranceLights,
    Hue,
    HueLights,
    Red,
    RedLights,
    Green,
    GreenLights,
    Blue,
    BlueLights,
    Count
};
}

constexpr int kPresetValueCount = PresetValue::Count; // 38
constexpr int kResetValueCount = 44;                  // 26..31 are reserved
constexpr int kPointListCount = 24;
constexpr int kMaxMasks = 12;

// Entry of MaskPreset::resetValues holding the reset copy of value i.
constexpr int resetIndexOf(int valueIndex) { return valueIndex < 26 ? valueIndex : valueIndex + 6; }

// Point lists: parameter k owns lists 3k (hue, "Points"), 3k + 1 (hue, lights,
// "LightsPoints") and 3k + 2 (luminance, "LuminancePoints").
namespace PointParameter {
enum Index : int { Brightness = 0, Contrast, MidtoneContrast, EmphasizingLight, Details, Clarity, Saturation, Hue, Count };
}
enum PointKind : int { PointsKind = 0, LightsPointsKind = 1, LuminancePointsKind = 2 };
constexpr int pointListIndex(int parameter, int kind) { return 3 * parameter + kind; }

struct MaskPreset;
struct Preset;
using MaskPresetPtr = std::shared_ptr<MaskPreset>;
using PresetPtr = std::shared_ptr<Preset>;

struct MaskPreset {
    std::array<int32_t, kPresetValueCount> values{};
    CurvePoints curve, curveR, curveG, curveB;
    std::array<int32_t, kResetValueCount> resetValues{};
    CurvePoints resetCurve, resetCurveR, resetCurveG, resetCurveB;
    QString description; // text of the history entry a snapshot stands for
    QString name;
    int32_t opacity = 100; // percent
    int32_t maskNumber = 0; // 1..12 for a mask, 0 for a Preset
    int32_t serial = 0;
    bool enabled = true;

    // The empty form readers start from: no curve points, all values and reset entries 0.
    MaskPreset() = default;
    // A new mask or preset: defaults and identity curves, reset copies stored.
    MaskPreset(const QString& name, int serial, int maskNumber);
    MaskPreset(const MaskPreset&) = default;
    MaskPreset& operator=(const MaskPreset&) = default;
    virtual ~MaskPreset();

    virtual MaskPresetPtr cloneWithoutMasks() const;
    virtual QString displayName() const;
    virtual void storeResetValues();
    // Opacity, enabled, the 38 values and the four curves (coordinates within 1e-12).
    virtual bool equals(const MaskPreset& other) const;
    virtual bool equalsWithoutMasks(const MaskPreset& other) const;
    virtual MaskPresetPtr cloneMaskPreset() const;

    // Opacity 100, values 0, identity curves; names, flags and reset copies stay.
    void reset();
    // A copy of the dynamic type (a Preset reached through a MaskPreset gives a Preset).
    MaskPresetPtr clone() const;

    // True for exactly the two points (0,0), (1,1) in this order.
    static bool isCurveIdentity(const CurvePoints& curve);
    // Fills one layer block of the parameter block (defined with ToneMapParams).
    void toParams(MaskToneMapParams& params) const;
    MaskToneMapParams params() const;

    // White-balance pipette: chooses Temperature and Tint (or their lights
    // values) so that the picked colour renders neutral. The offsets are what
    // the other layers already apply at the spot, in scaled units (value × 0.01).
    void setWhiteBalance(float r, float g, float b, float temperatureOffset, float tintOffset,
                         float temperatureLightsOffset, float tintLightsOffset);
    void setLightsWhiteBalance(float r, float g, float b, float temperatureOffset, float tintOffset,
                               float temperatureLightsOffset, float tintLightsOffset);
};

struct Preset : MaskPreset {
    std::array<PointList, kPointListCount> points;
    std::array<PointList, kPointListCount> resetPoints;
    QVector<MaskPresetPtr> masks; // at most 12, distinct mask numbers 1..12, in panel order
    bool predefined = false;      // one of the seven built-in presets
    bool modified = false;        // a built-in preset the user updated and stored
    bool isCurrent = false;       // stands for the editor's current settings; never stored

    Preset() = default;
    // A built-in preset: MaskPreset(name, 0, 0), no point lists, no masks, predefined.
    explicit Preset(const QString& name);
    Preset(const Preset&) = default;
    Preset& operator=(const Preset&) = default;
    ~Preset() override;

    MaskPresetPtr cloneWithoutMasks() const override;
    QString displayName() const override;
    void storeResetValues() override;
    // Masks pairwise by position, then equalsWithoutMasks.
    bool equals(const MaskPreset& other) const override;
    // MaskPreset::equals plus the 24 point lists compared exactly.
    bool equalsWithoutMasks(const MaskPreset& other) const override;
    MaskPresetPtr cloneMaskPreset() const override;

    // A copy whose masks are clones of this preset's masks.
    PresetPtr clone() const;
    // First mask with that number, or null.
    MaskPresetPtr mask(int maskNumber) const;
    // Position of the first mask with that number, 0 when there is none.
    int maskIndex(int maskNumber) const;

    // Stores the reset state, creates the presets folder when missing and
    // writes "<name>.prs" there (see PresetFile.h). False when the name cannot
    // be a file name, the folder cannot be made or the write fails.
    bool save();
    // Deletes the preset's file in the presets folder; the result of the delete.
    bool removeFile() const;
};

bool pointsEqual(const PointLCH* a, const PointLCH* b, int count);
bool curvePointsEqual(const QPointF* a, const QPointF* b, int count);

// Built-in name -> translated name, filled as each built-in preset is built.
QHash<QString, QString>& presetNameTranslations();

Q_DECLARE_METATYPE(MaskPresetPtr)
Q_DECLARE_METATYPE(PresetPtr)
