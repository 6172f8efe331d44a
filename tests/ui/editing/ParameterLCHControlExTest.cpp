/*
 * Tests a row that pairs a value and lights slider control with an LCH chart showing one of three
 * point lists. The Row fixture fills a Preset's three live and three reset lists for Saturation
 * and binds the row to them. It then records, in order, the list pointers sent by pointsChanged
 * and the H/L toggle strings. Tests drive the H and L buttons, the label and the slider through
 * RowDriver, and the chart through the chart:: helpers. They then check which list is shown, the
 * chart title, the history text and the signals. The last test replaces RecordingHistory with a
 * real HistoryPanel to check merging and stored snapshots.
 */
#include "ChartInput.h"
#include "RecordingHistory.h"
#include "RowDriver.h"

#include "presets/Preset.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/LCHControl.h"
#include "ui/editing/ParameterControlEx.h"
#include "ui/editing/ParameterLCHControlEx.h"

#include "ui_ParameterControlEx.h"
#include "ui_ParameterLCHControlEx.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

namespace {

// Every list the fixture touches is picked through pointListIndex with this parameter, so all
// three kinds belong to Saturation.
constexpr int kParameter = PointParameter::Saturation;

// Builds count points whose first coordinate rises by 0.1 and second falls by 0.2, all with radius
// 0.3; listOf(0.1, 3) gives (0.1, 0.5), (0.2, 0.3), (0.3, 0.1).
PointList listOf(double x, int count)
{
    PointList list;
    for (int i = 0; i < count; ++i)
        list.append(PointLCH{x + 0.1 * i, 0.5 - 0.2 * i, 0.3f});
    return list;
}

struct Row {
    Preset preset{QStringLiteral("Test")};
    ParameterLCHControlEx row;
    RecordingHistory history;
    std::vector<PointList*> changed;
    std::vector<QString> toggles;

    Row()
    {
        // Live lists hold 3 points starting at 0.1, 0.3 and 0.5. Reset lists hold 2 points
        // starting at 0.15, 0.35 and 0.55, so a reset visibly changes both size and content.
        for (int kind = 0; kind < 3; ++kind) {
            preset.points[list(kind)] = listOf(0.1 + 0.2 * kind, 3);
            preset.resetPoints[list(kind)] = listOf(0.15 + 0.2 * kind, 2);
        }
        // A fixed size keeps the tests' click points, such as three quarters of the width at y 40,
        // inside the plot.
        row.resize(333, 121);
        row.show(); // lays the chart out
        row.setLabelText(QStringLiteral("Saturation"));
        row.setLightsLabelText(QStringLiteral("Saturation lights"));
        row.setHistoryCallbacks(history.callbacks());
        bind();
        // The spies are connected after bind(), so changed and toggles start empty and record only
        // what the tests do.
        QObject::connect(&row, &ParameterLCHControlEx::pointsChanged, [this](PointList* p) { changed.push_back(p); });
        QObject::connect(&row, &ParameterLCHControlEx::lightsToggled,
                         [this](bool on) { toggles.push_back(on ? "H on" : "H off"); });
        QObject::connect(&row, &ParameterLCHControlEx::luminanceToggled,
                         [this](bool on) { toggles.push_back(on ? "L on" : "L off"); });
    }
    // Maps kind 0, 1 or 2 to the index of that list in the preset's points and resetPoints arrays.
    static int list(int kind) { return pointListIndex(kParameter, kind); }
    PointList* points(int kind) { return &preset.points[list(kind)]; }
    void bind()
    {
        const int v = PresetValue::Saturation, l = PresetValue::SaturationLights;
        // Argument order is value, its reset slot, lights value, its reset slot, then the live
        // lists and the reset lists, each in kind order 0, 1, 2. resetIndexOf turns a value index
        // into its reset slot.
        row.setParameter(&preset.values[v], &preset.resetValues[resetIndexOf(v)], &preset.values[l],
                         &preset.resetValues[resetIndexOf(l)], points(0), points(1), points(2),
                         &preset.resetPoints[list(0)], &preset.resetPoints[list(1)], &preset.resetPoints[list(2)]);
    }
    LCHControl* chart() { return row.chart(); }
    Ui::ParameterControlEx* parameter() { return row.parameterControl()->form(); }
    QPushButton* lButton() { return row.form()->luminanceButton; }
    QPushButton* hButton() { return parameter()->pushButton; }
    // A point 3 px into the label at half its height. The same point is reused for labelLights in
    // the reset test.
    QPoint labelPoint() { return QPoint(3, parameter()->label->height() / 2); }
};

} // namespace

TEST(ParameterLCHControlEx, LightsAndLuminanceButtonsChooseTheList)
{
    Row r;
    EXPECT_EQ(r.chart()->currentPoints(), r.points(PointsKind));
    EXPECT_EQ(r.chart()->titleText(), QStringLiteral("Saturation (chroma)"));

    // H switches the chart to the lights list, and the title names it "l.chroma".
    r.hButton()->click();
    EXPECT_EQ(r.chart()->currentPoints(), r.points(LightsPointsKind));
    EXPECT_EQ(r.chart()->titleText(), QStringLiteral("Saturation (l.chroma)"));
    EXPECT_FALSE(r.chart()->isLuminanceMode());

    // L switches to the luminance list, turns on luminance mode and selects the first point.
    r.lButton()->click();
    EXPECT_EQ(r.chart()->currentPoints(), r.points(LuminancePointsKind));
    EXPECT_EQ(r.chart()->titleText(), QStringLiteral("Saturation (luma)"));
    EXPECT_TRUE(r.chart()->isLuminanceMode());
    EXPECT_EQ(r.chart()->selectedIndex(), 0);

    // "H" while "L" is on first turns "L" off: back to the chroma list of the new "H" state.
    r.hButton()->click();
    EXPECT_FALSE(r.lButton()->isChecked());
    EXPECT_EQ(r.chart()->currentPoints(), r.points(PointsKind));
    EXPECT_EQ(r.chart()->titleText(), QStringLiteral("Saturation (chroma)"));
    EXPECT_FALSE(r.chart()->isLuminanceMode());
    // The recorded order shows that clicking H while L is on emits "L off" before "H off".
    EXPECT_EQ(r.toggles, (std::vector<QString>{"H on", "L on", "L off", "H off"}));

    // A history text names the shown list.
    r.lButton()->click();
    // A left click on an empty spot adds a point: the luminance list grows from 3 to 4 points, the
    // new point gets radius 1.0, and exactly one pointsChanged carries that list.
    chart::click(r.chart(), QPoint(r.chart()->width() * 3 / 4, 40));
    ASSERT_FALSE(r.history.adds.empty());
    EXPECT_EQ(r.history.adds.back().text, QStringLiteral("Saturation (luma): add point"));
    EXPECT_EQ(r.points(LuminancePointsKind)->size(), 4);
    EXPECT_EQ(r.points(LuminancePointsKind)->back().radius, 1.0f);
    ASSERT_EQ(r.changed.size(), 1u);
    EXPECT_EQ(r.changed[0], r.points(LuminancePointsKind));
}

TEST(ParameterLCHControlEx, ResetAndClearOfTheValueActOnTheShownList)
{
    Row r;
    // With H on, the value being edited is SaturationLights and the shown list is the lights list.
    r.hButton()->click(); // the lights list is shown
    PointList* shown = r.points(LightsPointsKind);
    const PointList chromaBefore = *r.points(PointsKind);

    // Right click on the label: value and shown list back to their reset copies, one signal.
    r.preset.values[PresetValue::SaturationLights] = 40;
    // The right click also restores the 3-point lights list to its 2-point reset copy. The chroma
    // list is left alone.
    RowDriver::click(r.parameter()->labelLights, r.labelPoint(), Qt::RightButton);
    EXPECT_EQ(*shown, r.preset.resetPoints[Row::list(LightsPointsKind)]);
    EXPECT_EQ(r.chart()->currentPoints(), shown);
    EXPECT_EQ(*r.points(PointsKind), chromaBefore);
    ASSERT_EQ(r.changed.size(), 1u);
    EXPECT_EQ(r.changed[0], shown);

    // Nothing left to reset: no signal.
    RowDriver::click(r.parameter()->labelLights, r.labelPoint(), Qt::RightButton);
    // Both the value and the list already equal their reset copies, so the count stays at 1.
    EXPECT_EQ(r.changed.size(), 1u);

    // A value reset with an unchanged list still announces the list.
    r.preset.values[PresetValue::SaturationLights] = 40;
    RowDriver::click(r.parameter()->labelLights, r.labelPoint(), Qt::RightButton);
    // Only the value differed, yet a second pointsChanged is emitted for the already-reset list.
    EXPECT_EQ(r.changed.size(), 2u);

    // Double click on the slider: value 0, list emptied, one signal from the row.
    RowDriver::doubleClick(r.parameter()->sliderLights, QPoint(20, 4));
    // Clearing the list also drops the chart's selection to -1.
    EXPECT_TRUE(shown->isEmpty());
    EXPECT_EQ(r.chart()->selectedIndex(), -1);
    EXPECT_EQ(r.changed.size(), 3u);
    // An empty list is not cleared again.
    RowDriver::doubleClick(r.parameter()->sliderLights, QPoint(20, 4));
    // A second double click finds the list already empty and emits nothing, so the count stays at
    // 3.
    EXPECT_EQ(r.changed.size(), 3u);
}

TEST(ParameterLCHControlEx, MaskShowsAnEmptyDisabledChartThatStaysEmpty)
{
    Row r;
    MaskPreset mask(QStringLiteral("Mask"), 1, 1);
    const int v = PresetValue::Saturation, l = PresetValue::SaturationLights;
    // A mask binds only values and their reset slots; no point lists are passed.
    r.row.setMaskParameter(&mask.values[v], &mask.resetValues[resetIndexOf(v)], &mask.values[l],
                           &mask.resetValues[resetIndexOf(l)]);
    r.row.setChartEnabled(false);
    r.row.show();
    // A disabled chart with no lists shows the one shared empty list owned by the class.
    EXPECT_EQ(r.chart()->currentPoints(), &ParameterLCHControlEx::sharedEmptyList());
    EXPECT_FALSE(r.chart()->isEnabled());

    // Every input that could edit a list is tried: click, wheel, right click, label reset, slider
    // double click, L toggle, another click and a repaint through grab().
    chart::click(r.chart(), QPoint(100, 40));
    chart::wheel(r.chart(), QPoint(100, 40), 120);
    chart::click(r.chart(), QPoint(100, 40), Qt::RightButton);
    mask.values[v] = 30;
    RowDriver::click(r.parameter()->label, r.labelPoint(), Qt::RightButton);
    RowDriver::doubleClick(r.parameter()->slider, QPoint(20, 4));
    r.lButton()->click();
    chart::click(r.chart(), QPoint(120, 30));
    r.chart()->grab();
    EXPECT_TRUE(ParameterLCHControlEx::sharedEmptyList().isEmpty());
    // Value 30 is reset by the label right click, then the slider double click sets it to 0.
    EXPECT_EQ(mask.values[v], 0);
    // The preset's own lists are untouched.
    EXPECT_EQ(r.points(PointsKind)->size(), 3);
}

// Wheel steps keyed by the list stay one line on a real history, and a stored
// entry keeps its points while the chart edits the live list.
TEST(ParameterLCHControlEx, RealHistoryMergesWheelStepsAndKeepsSnapshots)
{
    // The preset is copied into a shared pointer owned by the panel, and the row is rebound to
    // that copy.
    Row r;
    HistoryPanel panel;
    auto preset = std::make_shared<Preset>(r.preset);
    panel.addPreset(preset);
    r.preset = Preset(); // the row edits the panel's preset below
    const int v = PresetValue::Saturation, l = PresetValue::SaturationLights;
    const auto list = [](int kind) { return pointListIndex(kParameter, kind); };
    r.row.setParameter(&preset->values[v], &preset->resetValues[resetIndexOf(v)], &preset->values[l],
                       &preset->resetValues[resetIndexOf(l)], &preset->points[list(0)], &preset->points[list(1)],
                       &preset->points[list(2)], &preset->resetPoints[list(0)], &preset->resetPoints[list(1)],
                       &preset->resetPoints[list(2)]);
    r.row.setHistoryCallbacks(panel.historyCallbacks());
    // Page 0 is the history list of the added preset; rows is its starting length.
    HistoryWidget* page = panel.list(0);
    const int rows = page->count();

    const QPoint at(r.chart()->width() * 4 / 5, 30);
    chart::click(r.chart(), at); // add point
    ASSERT_EQ(page->count(), rows + 1);
    // The add entry's stored snapshot, taken before any wheel steps.
    const PointList added = std::static_pointer_cast<Preset>(page->snapshotAt(rows))->points[list(0)];
    // Three wheel notches on the new point change its radius. They are keyed by the same list, so
    // they merge into one entry and the count ends at rows + 2.
    for (int i = 0; i < 3; ++i)
        chart::wheel(r.chart(), at, 120);
    EXPECT_EQ(page->count(), rows + 2);
    EXPECT_EQ(page->item(rows + 1)->text(), QStringLiteral("Saturation (chroma): radius changed"));
    // The snapshot still holds the added point's old radius, while the live list has moved on.
    EXPECT_EQ(std::static_pointer_cast<Preset>(page->snapshotAt(rows))->points[list(0)], added);
    EXPECT_NE(preset->points[list(0)], added);
}
