/*
 * Checks the in-memory rules of MaskPreset and Preset. It covers the defaults each constructor
 * sets, how storeResetValues maps values into resetValues around reserved slots, and which fields
 * take part in equals and equalsWithoutMasks. It also checks how copies, clones and mask lookups
 * treat the shared mask pointers, and when displayName uses the translation table. makeMask gives
 * each mask one distinguishing contrast value, so equality and lookup results can be told apart.
 */
#include "presets/Preset.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

MaskPresetPtr makeMask(int number, int contrast)
{
    // Serial and mask number both equal number, and contrast is the only value set.
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(number), number, number);
    mask->values[PresetValue::Contrast] = contrast;
    return mask;
}

} // namespace

TEST(Preset, NewMaskPresetHasDefaultsAndStoredResetCopies)
{
    MaskPreset mask(QStringLiteral("Mask 3"), 3, 2);
    EXPECT_EQ(mask.opacity, 100);
    EXPECT_TRUE(mask.enabled);
    EXPECT_EQ(mask.maskNumber, 2);
    EXPECT_EQ(mask.serial, 3);
    EXPECT_TRUE(mask.description.isEmpty());
    for (int v : mask.values)
        EXPECT_EQ(v, 0);
    for (int v : mask.resetValues)
        EXPECT_EQ(v, 0);
    for (const CurvePoints* c : {&mask.curve, &mask.curveR, &mask.curveG, &mask.curveB}) {
        // A fresh mask has identity curves, and its reset curves start as copies of them.
        EXPECT_TRUE(MaskPreset::isCurveIdentity(*c));
    }
    EXPECT_EQ(mask.resetCurve, mask.curve);
    EXPECT_EQ(mask.resetCurveB, mask.curveB);

    // The empty form readers start from has no curve points at all.
    Preset empty;
    // The default Preset constructor leaves the curves empty and predefined false. Only the named
    // constructor fills identity curves and marks the preset predefined.
    EXPECT_TRUE(empty.curve.isEmpty());
    EXPECT_FALSE(empty.predefined);
    EXPECT_EQ(empty.opacity, 100);

    Preset builtIn(QStringLiteral("Night"));
    EXPECT_TRUE(builtIn.predefined);
    EXPECT_FALSE(builtIn.modified);
    EXPECT_EQ(builtIn.maskNumber, 0);
    EXPECT_TRUE(MaskPreset::isCurveIdentity(builtIn.curve));
}

TEST(Preset, StoreResetValuesSkipsTheReservedEntries)
{
    Preset preset(QStringLiteral("P"));
    for (int i = 0; i < kPresetValueCount; ++i)
        preset.values[i] = i + 1;
    // 77 sits in a reserved slot before storing, to show that storeResetValues does not write it.
    preset.resetValues[28] = 77; // reserved: kept as it is
    preset.curveG = {QPointF(0, 0.1), QPointF(1, 0.9)};
    preset.points[5] = {PointLCH{0.2, 0.5, 0.3f}};
    preset.storeResetValues();
    // Value indices 0..25 keep their index, and from 26 on each shifts by 6, so reset slots 26..31
    // receive no value. Saturation, value 26, lands at 32, and BlueLights, value 37, lands at 43.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(preset.resetValues[i], i + 1);
    EXPECT_EQ(preset.resetValues[28], 77);
    for (int i = 26; i < kPresetValueCount; ++i)
        EXPECT_EQ(preset.resetValues[i + 6], i + 1) << "value " << i;
    EXPECT_EQ(preset.resetCurveG, preset.curveG);
    EXPECT_EQ(preset.resetPoints[5], preset.points[5]);
    EXPECT_EQ(resetIndexOf(PresetValue::Saturation), 32);
    EXPECT_EQ(resetIndexOf(PresetValue::BlueLights), 43);

    // reset returns values and curves to their defaults rather than to the stored copies: Blue
    // goes back to 0 and curveG to identity. resetValues are left untouched.
    preset.reset();
    EXPECT_EQ(preset.values[PresetValue::Blue], 0);
    EXPECT_TRUE(MaskPreset::isCurveIdentity(preset.curveG));
    EXPECT_EQ(preset.resetValues[PresetValue::Blacks], PresetValue::Blacks + 1) << "reset copies stay";
}

TEST(Preset, EqualityRules)
{
    struct Case {
        const char* change;
        std::function<void(Preset&)> apply;
        bool equalWithoutMasks;
        bool equal;
    };
    // Each case edits a clone of base and states whether the two comparisons still hold. Name,
    // description, the flags, serial and reset data are ignored. A 1e-13 shift of x still compares
    // equal, while a 2e-12 shift of y does not.
    const std::vector<Case> cases = {
        {"nothing", [](Preset&) {}, true, true},
        {"name, description and flags",
         [](Preset& p) {
             p.name = "Other";
             p.description = "Edit";
             p.predefined = false;
             p.modified = true;
             p.isCurrent = true;
             p.serial = 9;
             p.resetValues[0] = 5;
             p.resetPoints[0] = {PointLCH{0.1, 0.1, 0.1f}};
         },
         true, true},
        {"curve x by 1e-13", [](Preset& p) { p.curveR[1].setX(1.0 - 1e-13); }, true, true},
        {"curve y by 2e-12", [](Preset& p) { p.curveR[1].setY(1.0 - 2e-12); }, false, false},
        {"curve point count", [](Preset& p) { p.curveB.append(QPointF(0.5, 0.5)); }, false, false},
        {"one value", [](Preset& p) { p.values[PresetValue::BlueLights] = 1; }, false, false},
        {"opacity", [](Preset& p) { p.opacity = 99; }, false, false},
        {"enabled", [](Preset& p) { p.enabled = false; }, false, false},
        {"point radius", [](Preset& p) { p.points[7][0].radius = 0.30001f; }, false, false},
        {"point list length", [](Preset& p) { p.points[23].append(PointLCH{0.5, 0.1, 0.2f}); }, false, false},
        {"masks in another order", [](Preset& p) { std::swap(p.masks[0], p.masks[1]); }, true, false},
        {"one mask fewer", [](Preset& p) { p.masks.removeLast(); }, true, false},
        {"a mask's value", [](Preset& p) { p.masks[0] = makeMask(1, 55); }, true, false},
    };
    Preset base(QStringLiteral("Base"));
    base.points[7] = {PointLCH{0.25, 0.5, 0.3f}};
    base.masks = {makeMask(1, 10), makeMask(2, 20)};
    for (const Case& c : cases) {
        // The clone has its own masks, so edits to other never reach base.
        Preset other = *base.clone();
        c.apply(other);
        EXPECT_EQ(base.equalsWithoutMasks(other), c.equalWithoutMasks) << c.change;
        EXPECT_EQ(base.equals(other), c.equal) << c.change;
        // The reversed call checks that equals gives the same answer both ways.
        EXPECT_EQ(other.equals(base), c.equal) << c.change << " (reversed)";
    }
}

TEST(Preset, CloningAndCopying)
{
    Preset preset(QStringLiteral("P"));
    preset.masks = {makeMask(3, 1), makeMask(7, 2), makeMask(1, 3)};

    Preset copy = preset;
    // A plain copy copies the shared pointers, so both presets point at the same mask objects.
    EXPECT_EQ(copy.masks[0], preset.masks[0]) << "a plain copy shares its masks";

    PresetPtr clone = preset.clone();
    ASSERT_EQ(clone->masks.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(clone->masks[i], preset.masks[i]);
        EXPECT_TRUE(clone->masks[i]->equals(*preset.masks[i]));
        EXPECT_EQ(clone->masks[i]->maskNumber, preset.masks[i]->maskNumber);
    }

    // cloneWithoutMasks gives a Preset with an empty mask list and leaves the original's three
    // masks in place.
    MaskPresetPtr withoutMasks = preset.cloneWithoutMasks();
    auto* asPreset = dynamic_cast<Preset*>(withoutMasks.get());
    ASSERT_NE(asPreset, nullptr);
    EXPECT_TRUE(asPreset->masks.isEmpty());
    EXPECT_EQ(preset.masks.size(), 3);

    // Through a MaskPreset reference a Preset still clones as a Preset.
    const MaskPreset& base = preset;
    // clone dispatches on the dynamic type, so the masks are deep-copied here too.
    MaskPresetPtr viaBase = base.clone();
    auto* clonedPreset = dynamic_cast<Preset*>(viaBase.get());
    ASSERT_NE(clonedPreset, nullptr);
    EXPECT_NE(clonedPreset->masks[0], preset.masks[0]);

    // mask(n) finds a mask by mask number, and maskIndex(n) gives its position, so number 1 is at
    // 2. A missing number gives nullptr and index 0.
    EXPECT_EQ(preset.mask(7), preset.masks[1]);
    EXPECT_EQ(preset.maskIndex(1), 2);
    EXPECT_EQ(preset.mask(5), nullptr);
    EXPECT_EQ(preset.maskIndex(5), 0);
}

TEST(Preset, DisplayNameTranslatesOnlyBuiltInPresets)
{
    // The translation table is global, so the entry is removed at the end of the test.
    presetNameTranslations().insert(QStringLiteral("TestName"), QStringLiteral("Translated"));
    Preset builtIn(QStringLiteral("TestName"));
    EXPECT_EQ(builtIn.displayName(), QStringLiteral("Translated"));
    Preset user = builtIn;
    // The same name with predefined false shows that the flag alone decides whether displayName
    // translates.
    user.predefined = false;
    EXPECT_EQ(user.displayName(), QStringLiteral("TestName"));
    MaskPreset mask(QStringLiteral("TestName"), 1, 1);
    EXPECT_EQ(mask.displayName(), QStringLiteral("TestName"));
    presetNameTranslations().remove(QStringLiteral("TestName"));
}
