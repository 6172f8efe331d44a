/*
 * Implements the mask and preset values: construction with defaults, reset copies, comparison,
 * deep cloning and mask lookup. MaskPreset::clone goes through the virtual cloneMaskPreset, so
 * cloning through a base reference keeps the dynamic type, and Preset::clone then clones each mask
 * in turn. Equality compares values exactly and curve coordinates within 1e-12; Preset adds its
 * masks by position and its point lists compared exactly.
 */
#include "presets/Preset.h"

#include <cmath>

namespace {

const CurvePoints& identityCurve()
{
    // One shared copy, built on first use and assigned into each curve by reset.
    static const CurvePoints curve{QPointF(0.0, 0.0), QPointF(1.0, 1.0)};
    return curve;
}

bool curvesEqual(const CurvePoints& a, const CurvePoints& b)
{
    // Sizes must match first, because curvePointsEqual reads count entries from both arrays.
    return a.size() == b.size() && curvePointsEqual(a.constData(), b.constData(), a.size());
}

// Signals carry presets and masks across threads by shared pointer.
const int presetMetaTypesRegistered = [] {
    // Runs once when this file's statics are initialised; the variable exists only to run it.
    qRegisterMetaType<MaskPresetPtr>("MaskPresetPtr");
    qRegisterMetaType<PresetPtr>("PresetPtr");
    return 0;
}();

} // namespace

// Exact comparison of x, y and radius, unlike the tolerance used for curves.
bool pointsEqual(const PointLCH* a, const PointLCH* b, int count)
{
    for (int i = 0; i < count; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool curvePointsEqual(const QPointF* a, const QPointF* b, int count)
{
    for (int i = 0; i < count; ++i) {
        // Each coordinate may differ by at most 1e-12.
        if (std::abs(a[i].x() - b[i].x()) > 1e-12 || std::abs(a[i].y() - b[i].y()) > 1e-12)
            return false;
    }
    return true;
}

QHash<QString, QString>& presetNameTranslations()
{
    // Function-local static, so it exists before the first built-in preset adds its name.
    static QHash<QString, QString> translations;
    return translations;
}

// ---- MaskPreset ----

MaskPreset::MaskPreset(const QString& name_, int serial_, int maskNumber_)
    : name(name_), maskNumber(maskNumber_), serial(serial_)
{
    // Sets defaults, then stores them as the reset copies; the qualified call stores only the mask
    // fields, which is also what virtual dispatch would reach inside this constructor.
    reset();
    MaskPreset::storeResetValues();
}

MaskPreset::~MaskPreset() = default;

void MaskPreset::reset()
{
    opacity = 100;
    values.fill(0);
    curve = curveR = curveG = curveB = identityCurve();
}

void MaskPreset::storeResetValues()
{
    // resetIndexOf skips entries 26..31: value 25 goes to entry 25, value 26 to entry 32, value 37
    // to entry 43.
    for (int i = 0; i < kPresetValueCount; ++i)
        resetValues[resetIndexOf(i)] = values[i];
    resetCurve = curve;
    resetCurveR = curveR;
    resetCurveG = curveG;
    resetCurveB = curveB;
}

bool MaskPreset::equals(const MaskPreset& other) const
{
    // Name, description, serial, mask number and the reset copies take no part.
    if (opacity != other.opacity || enabled != other.enabled || values != other.values)
        return false;
    return curvesEqual(curve, other.curve) && curvesEqual(curveR, other.curveR) && curvesEqual(curveG, other.curveG)
        && curvesEqual(curveB, other.curveB);
}

bool MaskPreset::equalsWithoutMasks(const MaskPreset& other) const
{
    // A plain mask has no masks, so both comparisons are the same.
    return MaskPreset::equals(other);
}

MaskPresetPtr MaskPreset::cloneMaskPreset() const
{
    // Copies every field into a new shared object.
    return std::make_shared<MaskPreset>(*this);
}

MaskPresetPtr MaskPreset::cloneWithoutMasks() const
{
    return cloneMaskPreset();
}

MaskPresetPtr MaskPreset::clone() const
{
    return cloneMaskPreset();
}

QString MaskPreset::displayName() const
{
    return name;
}

bool MaskPreset::isCurveIdentity(const CurvePoints& c)
{
    return c.size() == 2 && std::abs(c[0].x()) <= 1e-12 && std::abs(c[0].y()) <= 1e-12
        && std::abs(c[1].x() - 1.0) <= 1e-12 && std::abs(c[1].y() - 1.0) <= 1e-12;
}

// ---- Preset ----

Preset::Preset(const QString& name_) : MaskPreset(name_, 0, 0), predefined(true)
{
}

Preset::~Preset() = default;

void Preset::storeResetValues()
{
    MaskPreset::storeResetValues();
    resetPoints = points;
}

bool Preset::equalsWithoutMasks(const MaskPreset& other) const
{
    const auto* otherPreset = dynamic_cast<const Preset*>(&other);
    // Only another Preset can match; the qualified call compares the mask fields without
    // re-entering Preset::equals.
    if (!otherPreset || !MaskPreset::equals(other))
        return false;
    for (int l = 0; l < kPointListCount; ++l) {
        const PointList& a = points[l];
        const PointList& b = otherPreset->points[l];
        if (a.size() != b.size() || !pointsEqual(a.constData(), b.constData(), a.size()))
            return false;
    }
    return true;
}

bool Preset::equals(const MaskPreset& other) const
{
    const auto* otherPreset = dynamic_cast<const Preset*>(&other);
    // Mask counts must agree before pairs are compared by position, so the same masks in another
    // order are unequal.
    if (!otherPreset || masks.size() != otherPreset->masks.size())
        return false;
    for (int i = 0; i < masks.size(); ++i) {
        const MaskPresetPtr& a = masks[i];
        const MaskPresetPtr& b = otherPreset->masks[i];
        // The same pointer, or two nulls, counts as equal without comparing.
        if (a == b)
            continue;
        if (!a || !b || !a->equals(*b))
            return false;
    }
    return equalsWithoutMasks(other);
}

MaskPresetPtr Preset::cloneMaskPreset() const
{
    // Through the base interface a Preset clones deeply, masks included.
    return clone();
}

MaskPresetPtr Preset::cloneWithoutMasks() const
{
    auto copy = std::make_shared<Preset>(*this);
    // Clearing drops only this copy's shared pointers; the original's masks stay as they were.
    copy->masks.clear();
    return copy;
}

PresetPtr Preset::clone() const
{
    auto copy = std::make_shared<Preset>(*this);
    // The plain copy shares the mask objects; each non-null one is replaced by its own clone, and
    // null entries stay null.
    for (MaskPresetPtr& m : copy->masks)
        if (m)
            m = m->clone();
    return copy;
}

QString Preset::displayName() const
{
    // Only built-in presets are translated; a user preset with the same name shows as typed.
    if (predefined) {
        const auto& translations = presetNameTranslations();
        auto it = translations.constFind(name);
        if (it != translations.constEnd())
            return it.value();
    }
    return name;
}

MaskPresetPtr Preset::mask(int number) const
{
    // Null entries are skipped.
    for (const MaskPresetPtr& m : masks)
        if (m && m->maskNumber == number)
            return m;
    return nullptr;
}

int Preset::maskIndex(int number) const
{
    // Null entries are skipped, as in mask.
    for (int i = 0; i < masks.size(); ++i)
        if (masks[i] && masks[i]->maskNumber == number)
            return i;
    return 0;
}
