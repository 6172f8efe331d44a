// The Basic, Advanced and Colour docks: every row bound to its fields, masks,
// the panel-wide lights toggle and the signals re-emitted.
#include "GuiTestSupport.h"
#include "RecordingHistory.h"
#include "RowDriver.h"

#include "presets/Preset.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/LCHControl.h"
#include "ui/editing/ParameterControl.h"
#include "ui/editing/ParameterControlEx.h"
#include "ui/editing/ParameterLCHControlEx.h"

#include "ui_ParameterControl.h"
#include "ui_ParameterControlEx.h"
#include "ui_ParameterLCHControlEx.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>
#include <vector>

namespace {

// The rows as the docks' forms list them: object name, value index, reset
// index, lights value and lights reset index (-1 for none), first point list
// (-1 for none). Written out from the docks' tables, not computed.
struct ExpectedRow {
    int panel; // 0 Basic, 1 Advanced, 2 Colour
    const char* name;
    const char* label;
    // A value of -1 means the row has no lights half or no point lists. Colour rows use reset
    // slots above their value indices; Saturation is value 26 but reset 32.
    int value, reset, lights, lightsReset, points;
};

// Twenty-four rows. The points column steps by 3 (0, 3, ..., 21) because each LCH row owns chroma,
// lights and luminance lists in a row.
const ExpectedRow kRows[] = {
    {0, "brightness", "Brightness", 0, 0, 1, 1, 0},
    {0, "contrast", "Contrast", 2, 2, 3, 3, 3},
    {0, "whitePoint", "White Point", 11, 11, -1, -1, -1},
    {0, "highlightsProtection", "Highlights Protection", 4, 4, -1, -1, -1},
    {0, "lights", "Lights", 5, 5, -1, -1, -1},
    {0, "lightsBlacks", "Lights Blacks", 6, 6, -1, -1, -1},
    {0, "midtones", "Midtones", 7, 7, -1, -1, -1},
    {0, "midtonesBlacks", "Midtones Blacks", 8, 8, -1, -1, -1},
    {0, "shadows", "Shadows", 9, 9, -1, -1, -1},
    {0, "blacks", "Blacks", 10, 10, -1, -1, -1},
    {0, "blackPoint", "Black Point", 12, 12, -1, -1, -1},
    {0, "sharpening", "Sharpening", 13, 13, -1, -1, -1},
    {1, "midtoneContrast", "Midtone Contrast", 14, 14, 15, 15, 6},
    {1, "emphasizingLight", "Emphasizing Light", 16, 16, 17, 17, 9},
    {1, "details", "Details", 18, 18, 19, 19, 12},
    {1, "clarity", "Clarity", 20, 20, 21, 21, 15},
    {2, "temperature", "Temperature", 22, 22, 23, 23, -1},
    {2, "tint", "Tint", 24, 24, 25, 25, -1},
    {2, "saturation", "Saturation", 26, 32, 27, 33, 18},
    {2, "vibrance", "Vibrance", 28, 34, 29, 35, -1},
    {2, "hue", "Hue", 30, 36, 31, 37, 21},
    {2, "red", "Red", 32, 38, 33, 39, -1},
    {2, "green", "Green", 34, 40, 35, 41, -1},
    {2, "blue", "Blue", 36, 42, 37, 43, -1},
};

// Uniform access to the three kinds of row.
struct PanelRow {
    QWidget* widget = nullptr;
    ParameterControl* plain = nullptr;
    // Set both for Ex rows and for LCH rows. For an LCH row it is the inner control, so the lights
    // accessors work on both kinds.
    ParameterControlEx* ex = nullptr;
    // Non-null only when the named widget is an LCH row; plain is null then.
    ParameterLCHControlEx* lch = nullptr;

    Slider* slider() const { return plain ? plain->form()->slider : ex->form()->slider; }
    // Plain rows have no lights half, so callers get null.
    Slider* lightsSlider() const { return ex ? ex->form()->sliderLights : nullptr; }
    void setLights(bool on) const
    {
        // Does nothing on plain rows; on Ex and LCH rows it checks the H button.
        if (ex)
            ex->form()->pushButton->setChecked(on);
    }
    bool lightsOn() const { return ex && ex->isLightsChecked(); }
    QString label() const { return plain ? plain->labelText() : ex->labelText(); }
};

PanelRow rowOf(QWidget* panel, const char* name)
{
    PanelRow row;
    row.widget = panel->findChild<QWidget*>(QLatin1String(name));
    row.plain = qobject_cast<ParameterControl*>(row.widget);
    row.lch = qobject_cast<ParameterLCHControlEx*>(row.widget);
    // An LCH row is not itself a ParameterControlEx, so its inner control is used instead of a
    // cast.
    row.ex = row.lch ? row.lch->parameterControl() : qobject_cast<ParameterControlEx*>(row.widget);
    return row;
}

// A preset whose every field has its own value: values 3 + i (Hue 3 + i too,
// inside both ranges), reset entries 60 - j, point lists of k + 1 points.
PresetPtr distinctPreset()
{
    // Worked numbers: values[26] is 29; resetValues[32] is 28; list 4 has 4 % 3 + 1 = 2 points;
    // reset list 4 is one point at (0.5, -0.04).
    auto preset = std::make_shared<Preset>(QStringLiteral("Distinct"));
    for (int i = 0; i < kPresetValueCount; ++i)
        preset->values[i] = 3 + i;
    for (int j = 0; j < kResetValueCount; ++j)
        preset->resetValues[j] = 60 - j;
    for (int k = 0; k < kPointListCount; ++k) {
        PointList list;
        for (int p = 0; p <= k % 3; ++p)
            list.append(PointLCH{0.1 + 0.3 * p, 0.01 * k, 0.2f});
        preset->points[k] = list;
        PointList reset;
        reset.append(PointLCH{0.5, -0.01 * k, 0.3f});
        preset->resetPoints[k] = reset;
    }
    return preset;
}

std::shared_ptr<MaskPreset> distinctMask()
{
    // Negative values (-5 - i) and reset entries (-(40 - j)) keep mask fields apart from
    // distinctPreset's positive ones; reset slot 32 holds -8.
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 1);
    for (int i = 0; i < kPresetValueCount; ++i)
        mask->values[i] = -5 - i;
    for (int j = 0; j < kResetValueCount; ++j)
        mask->resetValues[j] = -(40 - j);
    return mask;
}

struct Panels {
    BasicPanel basic;
    AdvancedPanel advanced;
    ColorPanel color;
    RecordingHistory history;

    Panels()
    {
        for (QWidget* w : panels()) {
            w->resize(420, 900);
        }
        // All three panels feed one RecordingHistory, so adds from any panel land in one list.
        basic.setHistoryCallbacks(history.callbacks());
        advanced.setHistoryCallbacks(history.callbacks());
        color.setHistoryCallbacks(history.callbacks());
    }
    std::vector<QWidget*> panels() { return {&basic, &advanced, &color}; }
    QWidget* panel(int i) { return panels()[i]; }
    void setPreset(const PresetPtr& p)
    {
        basic.setPreset(p);
        advanced.setPreset(p);
        color.setPreset(p);
    }
    void setMaskPreset(const MaskPresetPtr& m)
    {
        basic.setMaskPreset(m);
        advanced.setMaskPreset(m);
        color.setMaskPreset(m);
    }
};

// Records the pointers a signal carries (QSignalSpy knows no pointer types).
struct PointerSpy {
    QObject context;
    std::vector<void*> calls;

    template <typename Sender, typename Signal>
    PointerSpy(Sender* sender, Signal signal)
    {
        // The context object receives the connection, so it ends with the spy. The generic lambda
        // accepts whatever pointer the signal carries (a value's int or a PointList) and stores it
        // as void*.
        QObject::connect(sender, signal, &context, [this](auto* pointer) { calls.push_back(pointer); });
    }
    int count() const { return int(calls.size()); }
    void clear() { calls.clear(); }
};

// Every field of a preset a row could write.
bool sameFields(const Preset& a, const Preset& b)
{
    return a.values == b.values && a.resetValues == b.resetValues && a.points == b.points &&
           a.resetPoints == b.resetPoints;
}

} // namespace

TEST(ParameterPanels, FormsHoldTheTwentyFourRowsWithTheirLabels)
{
    Panels p;
    for (const ExpectedRow& want : kRows) {
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        ASSERT_TRUE(row.widget) << want.name;
        EXPECT_EQ(row.label(), QString::fromLatin1(want.label)) << want.name;
        // Exactly the rows with a points index are LCH rows.
        EXPECT_EQ(row.lch != nullptr, want.points >= 0) << want.name;
        // Rows with a lights index have ex, and this includes LCH rows through their inner
        // control.
        EXPECT_EQ(row.ex != nullptr, want.lights >= 0) << want.name;
    }
    EXPECT_EQ(p.basic.objectName(), QStringLiteral("BasicPanel"));
    EXPECT_EQ(p.advanced.objectName(), QStringLiteral("AdvancedPanel"));
    EXPECT_EQ(p.color.objectName(), QStringLiteral("ColorPanel"));
    // Hue alone has its own range, on both halves.
    const PanelRow hue = rowOf(&p.color, "hue");
    EXPECT_EQ(hue.slider()->minimum(), -180);
    EXPECT_EQ(hue.lightsSlider()->maximum(), 180);
    EXPECT_EQ(rowOf(&p.color, "red").slider()->maximum(), 100);
}

// A slider, and its lights half, change exactly their own entry; a right
// click restores the entry's reset copy, whose index the table gives.
TEST(ParameterPanels, EachRowWritesExactlyItsOwnFields)
{
    Panels p;
    PresetPtr preset = distinctPreset();
    p.setPreset(preset);
    PointerSpy basicSpy(&p.basic, &BasicPanel::parameterChanged);
    PointerSpy advancedSpy(&p.advanced, &AdvancedPanel::parameterChanged);
    PointerSpy colorSpy(&p.color, &ColorPanel::parameterChanged);
    PointerSpy* panelSpies[3] = {&basicSpy, &advancedSpy, &colorSpy};
    // Tests that each row changes only its own fields, emits one signal on its own panel and
    // resets from its own slot.
    EXPECT_TRUE(p.history.adds.empty()); // binding records nothing

    for (const ExpectedRow& want : kRows) {
        SCOPED_TRACE(want.name);
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        EXPECT_EQ(row.slider()->value(), preset->values[want.value]);

        Preset before = *preset;
        for (PointerSpy* s : panelSpies)
            s->clear();
        // The write must touch only this value and emit one parameterChanged, on this row's panel
        // only, carrying this value's address.
        row.slider()->setValue(-7);
        before.values[want.value] = -7;
        EXPECT_TRUE(sameFields(*preset, before));
        ASSERT_EQ(panelSpies[want.panel]->count(), 1);
        EXPECT_EQ(panelSpies[want.panel]->calls[0], &preset->values[want.value]);

        // Right click on the slider: the reset copy of this entry.
        RowDriver::press(row.slider(), QPoint(5, 4), Qt::RightButton);
        RowDriver::release(row.slider(), QPoint(5, 4), Qt::RightButton);
        before.values[want.value] = 60 - want.reset;
        EXPECT_EQ(preset->values[want.value], 60 - want.reset);
        // For LCH rows the shown chroma list also returns to its reset copy.
        if (want.points >= 0)
            before.points[want.points] = before.resetPoints[want.points]; // the curve resets with it
        EXPECT_TRUE(sameFields(*preset, before));

        if (want.lights < 0)
            continue;
        row.setLights(true);
        EXPECT_EQ(row.lightsSlider()->value(), preset->values[want.lights]);
        row.lightsSlider()->setValue(9);
        before.values[want.lights] = 9;
        EXPECT_TRUE(sameFields(*preset, before));
        RowDriver::press(row.lightsSlider(), QPoint(5, 4), Qt::RightButton);
        RowDriver::release(row.lightsSlider(), QPoint(5, 4), Qt::RightButton);
        before.values[want.lights] = 60 - want.lightsReset;
        // The lights reset restores the lights list, which sits one after the chroma list.
        if (want.points >= 0)
            before.points[want.points + 1] = before.resetPoints[want.points + 1];
        EXPECT_TRUE(sameFields(*preset, before));
        // Turning lights off again leaves the panel in chroma mode for the next row.
        row.setLights(false);
    }
}

TEST(ParameterPanels, ChartsShowTheirThreeLists)
{
    Panels p;
    PresetPtr preset = distinctPreset();
    p.setPreset(preset);
    for (const ExpectedRow& want : kRows) {
        if (want.points < 0)
            continue;
        SCOPED_TRACE(want.name);
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        QPushButton* luminance = row.lch->form()->luminanceButton;
        // Chroma is at points, lights at points + 1 and luminance at points + 2; shownResetPoints
        // follows the shown list.
        EXPECT_EQ(row.lch->chart()->currentPoints(), &preset->points[want.points]);
        EXPECT_EQ(row.lch->shownResetPoints(), &preset->resetPoints[want.points]);
        row.setLights(true);
        EXPECT_EQ(row.lch->chart()->currentPoints(), &preset->points[want.points + 1]);
        luminance->setChecked(true);
        EXPECT_EQ(row.lch->chart()->currentPoints(), &preset->points[want.points + 2]);
        EXPECT_EQ(row.lch->shownResetPoints(), &preset->resetPoints[want.points + 2]);
        luminance->setChecked(false);
        row.setLights(false);
        EXPECT_TRUE(row.lch->chart()->isEnabled());
    }
}

// Values a ".prs" file may hold outside the rows' ranges show clamped and
// stay as they are; nothing is signalled or recorded.
TEST(ParameterPanels, OutOfRangeValuesBindClampedWithoutWriting)
{
    Panels p;
    auto preset = std::make_shared<Preset>(QStringLiteral("Wild"));
    for (int i = 0; i < kPresetValueCount; ++i)
        preset->values[i] = i % 2 ? 250 : -999;
    const Preset before = *preset;
    PointerSpy spy(&p.color, &ColorPanel::parameterChanged);
    p.setPreset(preset);
    EXPECT_TRUE(sameFields(*preset, before));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(p.history.adds.empty());
    for (const ExpectedRow& want : kRows) {
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        // Odd value indices show the slider maximum and even ones the minimum.
        const int expected = want.value % 2 ? row.slider()->maximum() : row.slider()->minimum();
        EXPECT_EQ(row.slider()->value(), expected) << want.name;
    }
    // Hue's lights index 31 is odd, so 250 shows as 180.
    EXPECT_EQ(rowOf(&p.color, "hue").lightsSlider()->value(), 180);
}

TEST(ParameterPanels, MaskEditsOnlyTheMaskWithChartsDisabled)
{
    Panels p;
    PresetPtr preset = distinctPreset();
    p.setPreset(preset);
    auto mask = distinctMask();
    // Clears whatever setPreset recorded, so only the mask binding is checked.
    p.history.clear();
    PointerSpy spy(&p.basic, &BasicPanel::parameterChanged);
    p.setMaskPreset(mask);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(p.history.adds.empty());

    const Preset presetBefore = *preset;
    for (const ExpectedRow& want : kRows) {
        SCOPED_TRACE(want.name);
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        // Under a mask each LCH chart is disabled and shows an empty list.
        if (row.lch) {
            EXPECT_FALSE(row.lch->chart()->isEnabled());
            EXPECT_TRUE(row.lch->chart()->currentPoints()->isEmpty());
        }
        // The slider shows the mask's value (-5 - index), not the preset's.
        EXPECT_EQ(row.slider()->value(), mask->values[want.value]);
        const MaskPreset maskBefore = *mask;
        row.slider()->setValue(11);
        EXPECT_EQ(mask->values[want.value], 11);
        for (int i = 0; i < kPresetValueCount; ++i) {
            if (i != want.value) {
                EXPECT_EQ(mask->values[i], maskBefore.values[i]) << i;
            }
        }
        RowDriver::press(row.slider(), QPoint(5, 4), Qt::RightButton);
        // The reset has already landed after the press alone; brightness, reset slot 0, becomes
        // -40.
        EXPECT_EQ(mask->values[want.value], -(40 - want.reset));
        RowDriver::release(row.slider(), QPoint(5, 4), Qt::RightButton);
    }
    EXPECT_TRUE(sameFields(*preset, presetBefore));

    // A new preset meanwhile is only stored: the rows keep the mask.
    PresetPtr other = distinctPreset();
    // 77 marks Shadows so it is possible to tell which preset the rows show later.
    other->values[PresetValue::Shadows] = 77;
    p.setPreset(other);
    EXPECT_EQ(rowOf(&p.basic, "shadows").slider()->value(), mask->values[PresetValue::Shadows]);

    // Null rebinds silently to the stored preset, charts enabled.
    spy.clear();
    p.history.clear();
    p.setMaskPreset(nullptr);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(p.history.adds.empty());
    // The stored preset's 77 comes back only once the mask is cleared.
    EXPECT_EQ(rowOf(&p.basic, "shadows").slider()->value(), 77);
    for (const ExpectedRow& want : kRows) {
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        if (row.lch) {
            EXPECT_TRUE(row.lch->chart()->isEnabled()) << want.name;
            // Charts are bound again to the new preset's chroma lists.
            EXPECT_EQ(row.lch->chart()->currentPoints(), &other->points[want.points]) << want.name;
        }
    }
}

// "H" on any row switches every row of its own panel and no other.
TEST(ParameterPanels, LightsToggleStaysInsideItsPanel)
{
    Panels p;
    p.setPreset(distinctPreset());
    for (const ExpectedRow& want : kRows) {
        if (want.lights < 0)
            continue;
        SCOPED_TRACE(want.name);
        // Rows from the Basic panel are skipped because none has a lights index.
        rowOf(p.panel(want.panel), want.name).setLights(true);
        for (const ExpectedRow& other : kRows) {
            if (other.lights < 0)
                continue;
            EXPECT_EQ(rowOf(p.panel(other.panel), other.name).lightsOn(), other.panel == want.panel) << other.name;
        }
        // Turning lights off clears every row, so each pass starts with all lights off.
        rowOf(p.panel(want.panel), want.name).setLights(false);
        for (const ExpectedRow& other : kRows) {
            if (other.lights >= 0) {
                EXPECT_FALSE(rowOf(p.panel(other.panel), other.name).lightsOn()) << other.name;
            }
        }
    }
}

TEST(ParameterPanels, ChartEditsAreReEmittedWithTheirList)
{
    Panels p;
    PresetPtr preset = distinctPreset();
    p.setPreset(preset);
    PointerSpy spy(&p.advanced, &AdvancedPanel::pointsChanged);
    const PanelRow details = rowOf(&p.advanced, "details");
    // A double click on the slider clears the shown list with the value.
    RowDriver::doubleClick(details.slider(), QPoint(10, 4));
    ASSERT_EQ(spy.count(), 1);
    // Details' chroma list is index 12; the Advanced panel re-emits the row's signal with that
    // list's address.
    EXPECT_EQ(spy.calls[0], &preset->points[12]);
    EXPECT_TRUE(preset->points[12].isEmpty());
    EXPECT_EQ(preset->values[PresetValue::Details], 0);
}

TEST(ParameterPanels, HistoryCallbacksReachEveryRow)
{
    Panels p;
    PresetPtr preset = distinctPreset();
    p.setPreset(preset);
    for (const ExpectedRow& want : kRows) {
        // Cleared per row, so index 0 is this row's entry.
        p.history.clear();
        const PanelRow row = rowOf(p.panel(want.panel), want.name);
        row.slider()->setValue(-3);
        ASSERT_EQ(p.history.adds.size(), 1u) << want.name;
        // The entry text is the row label and the new value, and its key is the value's address,
        // so changes to one value can merge.
        EXPECT_EQ(p.history.adds[0].text, QString::fromLatin1(want.label) + QStringLiteral(": -3"));
        EXPECT_EQ(p.history.adds[0].key, &preset->values[want.value]);
    }
}
