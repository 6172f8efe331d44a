/*
 * Tests for CurvesPanel, which shows four CurveControl pages in a stacked widget: 0 RGB, 1 red, 2
 * green, 3 blue. Channel buttons pick the page, and reset buttons act on the current curve or on
 * all four. The Panel fixture records every pointsChanged pointer and every history add. Tests
 * find children by object name and click them, then check several things: the preset's lists,
 * which list each chart edits, the reference lines the RGB chart paints (against sampleCurve), and
 * histogram fills and colours. One test uses a real HistoryPanel to show that a reset which
 * changes nothing adds no row.
 */
#include "RecordingHistory.h"
#include "ChartInput.h"

#include "presets/CurveSampling.h"
#include "presets/Preset.h"
#include "ui/editing/CurveControl.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/look/StylePalette.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <memory>

namespace {

// The value a reset gives, whatever the preset's reset copy holds.
const CurvePoints kIdentity{QPointF(0, 0), QPointF(1, 1)};

// No list is the identity, so any reset is visible; each call gives an equal but separate preset,
// which the mask test uses as a reference.
PresetPtr presetWithCurves()
{
    auto preset = std::make_shared<Preset>(QStringLiteral("Test"));
    preset->curve = CurvePoints{QPointF(0, 0.1), QPointF(1, 0.9)};
    preset->curveR = CurvePoints{QPointF(0, 0), QPointF(0.5, 0.7), QPointF(1, 1)};
    preset->curveG = CurvePoints{QPointF(0, 0.2), QPointF(0.5, 0.3), QPointF(1, 1)};
    preset->curveB = CurvePoints{QPointF(0, 0), QPointF(0.4, 0.6), QPointF(1, 0.8)};
    return preset;
}

struct Panel {
    CurvesPanel panel;
    RecordingHistory history;
    std::vector<CurvePoints*> emitted;

    Panel()
    {
        panel.resize(300, 260);
        panel.setHistoryCallbacks(history.callbacks());
        QObject::connect(&panel, &CurvesPanel::pointsChanged, [this](CurvePoints* p) { emitted.push_back(p); });
    }
    template <typename T>
    T* child(const char* name) { return panel.findChild<T*>(QLatin1String(name)); }
};

} // namespace

TEST(CurvesPanel, ResetCurrentChannelResetsOnlyThatCurve)
{
    Panel p;
    PresetPtr preset = presetWithCurves();
    // A copy taken before the panel sees the preset, so later checks compare against the untouched
    // curves.
    const Preset before = *preset;
    p.panel.setPreset(preset);
    p.panel.show();
    p.child<QPushButton>("buttonG")->click();
    EXPECT_EQ(p.child<QStackedWidget>("curvesWidget")->currentIndex(), 2);
    CurveControl* rgb = p.panel.curveControl(0);
    rgb->grab();
    EXPECT_EQ(rgb->paintedReferenceSamples(1), sampleCurve(before.curveG, rgb->chartRect().width()));

    p.child<QToolButton>("buttonReset")->click();
    EXPECT_EQ(preset->curveG, kIdentity);
    EXPECT_EQ(preset->curve, before.curve);
    EXPECT_EQ(preset->curveR, before.curveR);
    EXPECT_EQ(preset->curveB, before.curveB);
    EXPECT_EQ(p.panel.curveControl(2)->currentPoints(), &preset->curveG);
    // The RGB chart's green line is drawn as the identity now.
    rgb->grab();
    EXPECT_EQ(rgb->paintedReferenceSamples(1), sampleCurve(kIdentity, rgb->chartRect().width()));
    ASSERT_EQ(p.history.adds.size(), 1u);
    EXPECT_EQ(p.history.adds[0], (RecordedAdd{-1, QStringLiteral("Green curve: reset"), nullptr, true, false}));
    ASSERT_EQ(p.emitted.size(), 1u);
    // The single signal names the preset's RGB list even though only green was reset.
    EXPECT_EQ(p.emitted[0], &preset->curve);

    // The reset gives the identity, not the reset copy.
    preset->resetCurve = CurvePoints{QPointF(0, 0.5), QPointF(1, 0.5)};
    p.child<QPushButton>("buttonRGB")->click();
    p.child<QToolButton>("buttonReset")->click();
    EXPECT_EQ(preset->curve, kIdentity);
    EXPECT_EQ(p.history.adds.back().text, QStringLiteral("RGB curve: reset"));
}

TEST(CurvesPanel, ResetAllAndMasks)
{
    Panel p;
    PresetPtr preset = presetWithCurves();
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask"), 1, 1);
    mask->curveB = CurvePoints{QPointF(0, 0.3), QPointF(1, 0.6)};
    p.panel.setPreset(preset);

    // A mask shows its curves; reset all acts on it and still names the preset's RGB list.
    p.panel.setMaskPreset(mask);
    EXPECT_EQ(p.panel.curveControl(3)->currentPoints(), &mask->curveB);
    // New presets are stored but the charts stay on the mask.
    PresetPtr other = presetWithCurves();
    // The new preset is kept for the signal and history, but the charts stay on the mask.
    p.panel.setPreset(other);
    EXPECT_EQ(p.panel.curveControl(0)->currentPoints(), &mask->curve);
    p.child<QToolButton>("buttonResetAll")->click();
    EXPECT_EQ(mask->curveB, kIdentity);
    // Reset all changes the mask and leaves the stored preset's curves as they were.
    EXPECT_EQ(other->curveB, presetWithCurves()->curveB);
    ASSERT_EQ(p.emitted.size(), 1u);
    EXPECT_EQ(p.emitted[0], &other->curve);
    EXPECT_EQ(p.history.adds.back(), (RecordedAdd{-1, QStringLiteral("All curves: reset"), nullptr, true, false}));

    // Clearing the mask shows the preset's curves again, without a signal.
    p.panel.setMaskPreset(nullptr);
    const CurvePoints* expected[4] = {&other->curve, &other->curveR, &other->curveG, &other->curveB};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(p.panel.curveControl(k)->currentPoints(), expected[k]);
    EXPECT_EQ(p.emitted.size(), 1u);

    // Reset all on identities still records (the history drops unchanged states).
    p.child<QToolButton>("buttonResetAll")->click();
    p.child<QToolButton>("buttonResetAll")->click();
    EXPECT_EQ(p.history.adds.size(), 3u);
}

TEST(CurvesPanel, ChannelButtonsAreExclusive)
{
    Panel p;
    p.panel.setPreset(presetWithCurves());
    QPushButton* r = p.child<QPushButton>("buttonR");
    // A second click on the checked button leaves it checked, so one channel is always selected.
    r->click();
    r->click();
    EXPECT_TRUE(r->isChecked());
    EXPECT_FALSE(p.child<QPushButton>("buttonRGB")->isChecked());
    EXPECT_EQ(p.child<QStackedWidget>("curvesWidget")->currentIndex(), 1);
    p.child<QPushButton>("buttonB")->click();
    EXPECT_FALSE(r->isChecked());
    EXPECT_EQ(p.child<QStackedWidget>("curvesWidget")->currentIndex(), 3);
}

TEST(CurvesPanel, EditsAreForwardedAndHistogramColoursFollowTheGrey)
{
    Panel p;
    PresetPtr preset = presetWithCurves();
    p.panel.setPreset(preset);
    p.panel.show();
    p.child<QPushButton>("buttonR")->click();
    CurveControl* red = p.panel.curveControl(1);
    // A click a third of the way in on the red chart lands away from its points and adds one,
    // taking curveR from 3 points to 4.
    chart::click(red, QPoint(red->width() / 3, red->height() / 3));
    ASSERT_EQ(p.emitted.size(), 1u);
    EXPECT_EQ(p.emitted[0], &preset->curveR);
    EXPECT_EQ(preset->curveR.size(), 4);
    EXPECT_EQ(p.history.adds.back().text, QStringLiteral("Red curve: add point"));

    // With the window grey B7 = (64, 64, 64) the factors are 140, 131, 134 and 133.
    ASSERT_EQ(StylePalette::instance().base(7), QColor(64, 64, 64));
    const QColor fills[4] = {QColor(58, 58, 58), QColor(68, 50, 48), QColor(48, 60, 48), QColor(51, 56, 70)};
    const int factors[4] = {140, 131, 134, 133};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(p.panel.curveControl(k)->currentHistogramColor(), toDisplayColor(fills[k].darker(factors[k])));
    EXPECT_EQ(p.panel.curveControl(0)->titleText(), QStringLiteral("RGB curve"));
    EXPECT_EQ(p.panel.curveControl(3)->titleText(), QStringLiteral("Blue curve"));
}

TEST(CurvesPanel, HistogramChannelsGoToTheirCharts)
{
    Panel p;
    p.panel.setPreset(presetWithCurves());
    Histogram block{};
    for (int i = 0; i < 256; ++i) {
        // bins[i][1] is scaled by normalizers[2] and bins[i][3] by normalizers[4]: 2 * 0.25 gives
        // green 0.5, and 1 * 0.75 gives luma 0.75.
        block.bins[i][1] = 2.f; // green only
        block.bins[i][3] = 1.f; // luma
    }
    block.normalizers[2] = 0.25f;
    block.normalizers[4] = 0.75f;
    block.valid = true;
    p.panel.setHistogram(block);
    for (int k = 0; k < 4; ++k)
        p.panel.curveControl(k)->setHistogramColor(QColor(200, 0, 0)); // apart from every grey
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(p.panel.curveControl(k)->hasHistogram());
    // Green reaches half the chart, luma three quarters, red and blue nothing.
    // The share of the chart's rows that show the fill in one column.
    const auto filledShare = [](CurveControl* control) {
        const QImage image = control->grab().toImage();
        const QColor fill = control->currentHistogramColor();
        const QRect c = control->chartRect();
        // A single column five eighths of the way across, where every fill has its full height.
        const int x = c.left() + c.width() * 5 / 8 + 1;
        int rows = 0;
        for (int y = c.top(); y <= c.bottom(); ++y) {
            const QColor pixel(image.pixel(x, y));
            // Fine grid lines lighten the fill by a step or two.
            rows += std::abs(pixel.red() - fill.red()) <= 3 && std::abs(pixel.green() - fill.green()) <= 3 &&
                    std::abs(pixel.blue() - fill.blue()) <= 3;
        }
        // The share of the chart's height covered by the fill in that column.
        return double(rows) / c.height();
    };
    EXPECT_NEAR(filledShare(p.panel.curveControl(2)), 0.5, 0.06);
    EXPECT_NEAR(filledShare(p.panel.curveControl(0)), 0.75, 0.06);
    // The red chart gets no data, so no row may match its fill.
    EXPECT_EQ(filledShare(p.panel.curveControl(1)), 0.0);
    p.panel.clearHistogram();
    for (int k = 0; k < 4; ++k)
        EXPECT_FALSE(p.panel.curveControl(k)->hasHistogram());
}

// On a real history an unchanged preset adds no line; a real reset adds one.
TEST(CurvesPanel, RealHistoryRecordsOnlyRealResets)
{
    CurvesPanel panel;
    HistoryPanel history;
    auto preset = std::make_shared<Preset>(QStringLiteral("Test"));
    history.addPreset(preset);
    panel.setPreset(preset);
    panel.setHistoryCallbacks(history.historyCallbacks());
    HistoryWidget* page = history.list(0);
    // Rows before any reset, so only rows added by this test are counted.
    const int rows = page->count();
    panel.findChild<QToolButton*>(QStringLiteral("buttonResetAll"))->click();
    // Resetting a preset with default curves adds no row on a real history.
    EXPECT_EQ(page->count(), rows);

    panel.resize(300, 260);
    // Sized and shown so the click lands inside the green chart.
    panel.show();
    panel.findChild<QPushButton*>(QStringLiteral("buttonG"))->click();
    CurveControl* green = panel.curveControl(2);
    chart::click(green, QPoint(green->width() / 3, green->height() / 4));
    panel.findChild<QToolButton*>(QStringLiteral("buttonReset"))->click();
    // One row for the added point and one for the reset that undid it.
    ASSERT_EQ(page->count(), rows + 2);
    EXPECT_EQ(page->item(rows)->text(), QStringLiteral("Green curve: add point"));
    EXPECT_EQ(page->item(rows + 1)->text(), QStringLiteral("Green curve: reset"));
    EXPECT_EQ(preset->curveG, kIdentity);
}

TEST(CurvesPanel, ToolButtonsHaveTheirIcons)
{
    CurvesPanel panel;
    for (const char* name : {"buttonReset", "buttonResetAll", "separatorButton_2"})
        EXPECT_FALSE(panel.findChild<QToolButton*>(QLatin1String(name))->icon().isNull()) << name;
}

// The RGB chart keeps what lies under its curve as a picture: an edit of the
// red curve on its own page must still show in the RGB chart's next paint.
TEST(CurvesPanel, RedCurveEditShowsInTheRgbChart)
{
    Panel p;
    PresetPtr preset = presetWithCurves();
    p.panel.setPreset(preset);
    p.panel.show();
    CurveControl* rgb = p.panel.curveControl(0);
    // The first paint fills the RGB chart's stored picture before the red curve changes.
    rgb->grab();
    p.child<QPushButton>("buttonR")->click();
    CurveControl* red = p.panel.curveControl(1);
    chart::click(red, QPoint(red->width() / 4, red->height() / 5));
    ASSERT_EQ(preset->curveR.size(), 4);
    p.child<QPushButton>("buttonRGB")->click();
    rgb->grab();
    // After going back to the RGB page, the red reference line must follow the edited curve, not
    // the stored picture.
    EXPECT_EQ(rgb->paintedReferenceSamples(0), sampleCurve(preset->curveR, rgb->chartRect().width()));
}
