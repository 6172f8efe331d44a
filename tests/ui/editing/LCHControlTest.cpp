#include "ChartInput.h"
#include "RecordingHistory.h"

#include "presets/CurveSampling.h"
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/LCHControl.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

namespace {

// 257 pixels wide: the chart is 255 wide and draws 256 samples, as many as the
// renderer's point tables hold.
constexpr int kWidth = 257;
constexpr int kHeight = 100;

struct LchChart {
    LCHControl control{nullptr, true};
    PointList list;
    RecordingHistory history;
    int changes = 0;
    PointList* lastChanged = nullptr;

    explicit LchChart(bool luminance = false)
    {
        control.resize(kWidth, kHeight);
        control.setTitle(luminance ? QStringLiteral("Saturation (luma)") : QStringLiteral("Saturation (chroma)"));
        control.setBackground(nullptr, QColor(0, 255, 0), QColor(255, 0, 255), luminance);
        control.setHistoryCallbacks(history.callbacks());
        control.setPoints(&list);
        QObject::connect(&control, &LCHControl::pointsChanged, [this](PointList* changed) {
            ++changes;
            lastChanged = changed;
        });
    }
    QPoint at(double x, double y) const { return control.pointPosition(PointLCH{x, y, 0.3f}); }
};

PointLCH point(double x, double y, float radius) { return PointLCH{x, y, radius}; }

// x and y of a point made from a pointer position, as the chart computes them.
PointLCH fromPointer(const LCHControl& control, QPoint p, float radius)
{
    const QRect c = control.chartRect();
    float x = float(p.x() - c.left()) / float(c.right() - c.left());
    float y = 1.f - 2.f * float(p.y() - c.top()) / float(c.bottom() - c.top());
    return PointLCH{std::min(std::max(x, 0.f), 1.f), std::min(std::max(y, -1.f), 1.f), radius};
}

Preset presetWithPoints()
{
    Preset preset(QStringLiteral("Test"));
    for (int l = 0; l < kPointListCount; ++l) {
        const double shift = 0.013 * l;
        preset.points[l] = PointList{point(0.0, 0.4, 0.2f), point(0.21 + shift, -0.7, 0.35f),
                                     point(0.55 + shift, 0.9, 0.6f), point(0.93, -0.2, 0.15f)};
    }
    // Separates the samplers: clamped, this bump has no flank at the white end.
    preset.points[pointListIndex(PointParameter::Saturation, LuminancePointsKind)] = PointList{point(0.0, 0.8, 0.2f)};
    return preset;
}

} // namespace

// The curve drawn is the curve the picture gets: for every list of a preset,
// the 256 samples a chart draws equal the renderer's table bit for bit.
TEST(LCHControl, DrawsTheRenderersTableForEveryList)
{
    Preset preset = presetWithPoints();
    const ToneMapParams params = buildToneMapParams(preset);
    for (int l = 0; l < kPointListCount; ++l) {
        SCOPED_TRACE(l);
        const bool luminance = l % 3 == LuminancePointsKind;
        LchChart chart(luminance);
        chart.control.setPoints(&preset.points[l]);
        chart.control.grab();
        const std::vector<float>& drawn = chart.control.paintedSamples();
        ASSERT_EQ(drawn.size(), size_t(kPointTableSize));
        const float* table = params.pointTables[pointTableOfList(l)];
        for (int i = 0; i < kPointTableSize; ++i)
            ASSERT_EQ(drawn[i], table[i]) << "sample " << i;
    }
    // The luminance point at black stays at black: nothing wraps to white.
    const int luma = pointListIndex(PointParameter::Saturation, LuminancePointsKind);
    EXPECT_GT(params.pointTables[pointTableOfList(luma)][0], 0.7f);
    EXPECT_EQ(params.pointTables[pointTableOfList(luma)][255], 0.f);
}

// One pixel check per mode: the polyline on screen runs within a pixel of the table.
TEST(LCHControl, PolylinePassesWithinAPixelOfTheSamples)
{
    for (bool luminance : {false, true}) {
        SCOPED_TRACE(luminance);
        LchChart chart(luminance);
        chart.list = PointList{point(0.0, 0.8, 0.2f), point(0.5, -0.6, 0.5f)};
        chart.control.setPoints(&chart.list);
        const QImage image = chart.control.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const std::vector<float>& samples = chart.control.paintedSamples();
        const QRect c = chart.control.chartRect();
        const double span = c.bottom() - c.top();
        int checked = 0;
        for (int i = 8; i < c.width() - 8; i += 7) {
            const double y = (0.5 - 0.5 * samples[i]) * span + 0.5 + c.top();
            const int x = c.left() + i;
            if (std::abs(x - chart.control.pointPosition(chart.list[1]).x()) < 6)
                continue;
            int best = 0;
            for (int row = int(std::floor(y - 1.0)); row <= int(std::ceil(y + 1.0)); ++row)
                if (row >= c.top() && row <= c.bottom())
                    best = std::max(best, qGreen(image.pixel(x, row)) - qRed(image.pixel(x, row)));
            EXPECT_GT(best, 90) << "column " << x << " expected near y " << y;
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }
}

TEST(LCHControl, LeftClickAddsAPointOnlyAwayFromOtherColumns)
{
    for (bool luminance : {false, true}) {
        SCOPED_TRACE(luminance);
        LchChart chart(luminance);
        const float radius = luminance ? 1.0f : 0.3f;
        const QPoint p(60, 30);
        chart::click(&chart.control, p);
        ASSERT_EQ(chart.list.size(), 1);
        EXPECT_EQ(chart.list[0], fromPointer(chart.control, p, radius));
        EXPECT_EQ(chart.control.selectedIndex(), 0);
        EXPECT_EQ(chart.changes, 1);
        ASSERT_EQ(chart.history.adds.size(), 1u);
        const QString title = luminance ? QStringLiteral("Saturation (luma)") : QStringLiteral("Saturation (chroma)");
        EXPECT_EQ(chart.history.adds[0], (RecordedAdd{-1, title + ": add point", nullptr, true, false}));
        EXPECT_GE(chart.history.resetKeys, 2); // at press and at release

        // Within one pixel of the new point's column nothing is added, even far below it.
        const int px = chart.control.pointPosition(chart.list[0]).x();
        for (int dx : {-1, 0, 1}) {
            chart::click(&chart.control, QPoint(px + dx, 75));
            EXPECT_EQ(chart.list.size(), 1);
        }
        chart::click(&chart.control, QPoint(px + 2, 75));
        EXPECT_EQ(chart.list.size(), 2);
        EXPECT_EQ(chart.history.adds.size(), 2u);
    }
}

TEST(LCHControl, DragStopsBeforeNeighboursAndIsClamped)
{
    LchChart chart;
    chart.list = PointList{point(0.3, 0.0, 0.3f), point(0.6, 0.5, 0.4f), point(0.1, -0.5, 0.3f)};
    chart.control.setPoints(&chart.list);
    const QPoint start = chart.at(0.3, 0.0);
    const int neighbour = chart.control.pointPosition(chart.list[1]).x();
    const int left = chart.control.pointPosition(chart.list[2]).x();

    // Each step: pointer position, the pixel column the pointer is held at, and y (NaN: not checked).
    const QRect c = chart.control.chartRect();
    const double unchecked = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        QPoint to;
        int heldAt;
        double y;
    };
    const Step steps[] = {
        {QPoint(neighbour + 30, 20), neighbour - 2, unchecked}, // a fast jump does not pass the neighbour
        {QPoint(neighbour - 1, -50), neighbour - 2, 1.0},       // above the chart: y = 1
        {QPoint(left - 1, c.bottom() + 40), left + 2, -1.0},    // below: y = -1; 2 pixels right of the left point
        {QPoint(left - 40, 40), left + 2, unchecked},           // never passes it
    };
    chart::hover(&chart.control, start);
    ASSERT_EQ(chart.control.hoveredIndex(), 0);
    chart::press(&chart.control, start);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to.x());
        chart::drag(&chart.control, step.to);
        EXPECT_EQ(chart.list[0].x, fromPointer(chart.control, QPoint(step.heldAt, 0), 0).x);
        if (!std::isnan(step.y)) {
            EXPECT_EQ(chart.list[0].y, step.y);
        }
        EXPECT_EQ(chart.list[0].radius, 0.3f);
    }
    chart::release(&chart.control, QPoint(left - 40, 40));
    EXPECT_EQ(chart.changes, 4);
    ASSERT_EQ(chart.history.adds.size(), 1u);
    EXPECT_EQ(chart.history.adds[0].text, QStringLiteral("Saturation (chroma): move point"));

    // Without neighbours a drag beyond the chart's sides clamps x to 0 and 1.
    chart.list = PointList{point(0.5, 0.0, 0.3f)};
    chart.control.setPoints(&chart.list);
    chart::hover(&chart.control, chart.at(0.5, 0.0));
    chart::press(&chart.control, chart.at(0.5, 0.0));
    chart::drag(&chart.control, QPoint(-30, 40));
    EXPECT_EQ(chart.list[0].x, 0.0);
    chart::drag(&chart.control, QPoint(kWidth + 30, 40));
    EXPECT_EQ(chart.list[0].x, 1.0);
    chart::release(&chart.control, QPoint(kWidth + 30, 40));
    EXPECT_EQ(chart.control.hoveredIndex(), -1); // released outside the chart
}

TEST(LCHControl, RightClickRemovesAndMovesTheSelectionToTheNearestPoint)
{
    LchChart chart;
    chart.list = PointList{point(0.2, 0.0, 0.3f), point(0.5, 0.2, 0.3f), point(0.55, 0.25, 0.3f)};
    chart.control.setPoints(&chart.list);
    // Select the middle point, then remove it: the selection goes to the nearest in x.
    chart::click(&chart.control, chart.at(0.5, 0.2));
    ASSERT_EQ(chart.control.selectedIndex(), 1);
    chart.history.adds.clear();
    chart::hover(&chart.control, chart.at(0.5, 0.2));
    chart::click(&chart.control, chart.at(0.5, 0.2), Qt::RightButton);
    ASSERT_EQ(chart.list.size(), 2);
    EXPECT_EQ(chart.list[1], point(0.55, 0.25, 0.3f));
    EXPECT_EQ(chart.control.selectedIndex(), 1);
    ASSERT_EQ(chart.history.adds.size(), 1u);
    EXPECT_EQ(chart.history.adds[0], (RecordedAdd{-1, QStringLiteral("Saturation (chroma): remove point"), nullptr, true, false}));

    // Removing an unselected point keeps the selected one selected.
    chart::hover(&chart.control, chart.at(0.2, 0.0));
    chart::click(&chart.control, chart.at(0.2, 0.0), Qt::RightButton);
    ASSERT_EQ(chart.list.size(), 1);
    EXPECT_EQ(chart.control.selectedIndex(), 0);
    EXPECT_EQ(chart.list[0], point(0.55, 0.25, 0.3f));

    // The last point: nothing selected.
    chart::hover(&chart.control, chart.at(0.55, 0.25));
    chart::click(&chart.control, chart.at(0.55, 0.25), Qt::RightButton);
    EXPECT_TRUE(chart.list.isEmpty());
    EXPECT_EQ(chart.control.selectedIndex(), -1);
    EXPECT_EQ(chart.changes, 3);
}

TEST(LCHControl, RadiusStripWheelAndDoubleClick)
{
    for (bool luminance : {false, true}) {
        SCOPED_TRACE(luminance);
        const float defaultRadius = luminance ? 1.0f : 0.3f;
        LchChart chart(luminance);
        chart.list = PointList{point(0.5, 0.0, 0.3f)};
        chart.control.setPoints(&chart.list);
        const QRect strip = chart.control.radiusStrip();
        const QRect c = chart.control.chartRect();
        const int s0 = c.left() + LCHControl::kButtonMargin;
        ASSERT_EQ(strip.left(), s0);

        // A press in the strip sets the radius from the pointer; a drag follows it.
        const QPoint pressAt(s0 + (c.right() - s0) / 2, strip.top() + 3);
        chart::press(&chart.control, pressAt);
        EXPECT_FLOAT_EQ(chart.list[0].radius, float(pressAt.x() - s0) / float(c.right() - s0));
        chart::drag(&chart.control, QPoint(c.right() + 50, strip.top() + 3));
        EXPECT_EQ(chart.list[0].radius, 1.0f);
        chart::drag(&chart.control, QPoint(-20, strip.top() + 3));
        EXPECT_EQ(chart.list[0].radius, 0.0f);
        chart::release(&chart.control, QPoint(-20, strip.top() + 3));
        ASSERT_EQ(chart.history.adds.size(), 1u);
        EXPECT_TRUE(chart.history.adds.back().text.endsWith(": radius point"));

        // A right click in the strip restores the mode's default.
        chart::click(&chart.control, pressAt, Qt::RightButton);
        EXPECT_EQ(chart.list[0].radius, defaultRadius);
        EXPECT_TRUE(chart.history.adds.back().text.endsWith(": radius changed"));
        EXPECT_TRUE(chart.history.adds.back().close);

        // Wheel: one step up from 0.3 gives 0.3675, one down 0.2325; the steps
        // share one key and stay open, so they merge into one history line.
        chart.list[0].radius = 0.3f;
        const size_t before = chart.history.adds.size();
        chart::wheel(&chart.control, chart.at(0.5, 0.0), 120);
        EXPECT_FLOAT_EQ(chart.list[0].radius, 0.3675f);
        chart.list[0].radius = 0.3f;
        chart::wheel(&chart.control, chart.at(0.5, 0.0), -120);
        EXPECT_FLOAT_EQ(chart.list[0].radius, 0.2325f);
        ASSERT_EQ(chart.history.adds.size(), before + 2);
        const RecordedAdd& first = chart.history.adds[before];
        const RecordedAdd& second = chart.history.adds[before + 1];
        EXPECT_NE(first.key, nullptr);
        EXPECT_EQ(first.key, second.key);
        EXPECT_FALSE(first.close || second.close || first.merge || second.merge);

        // A double click on the selected point restores the default and reaches the parent too.
        chart.list[0].radius = 0.7f;
        chart::doubleClick(&chart.control, chart.at(0.5, 0.0));
        EXPECT_EQ(chart.list[0].radius, defaultRadius);
        EXPECT_EQ(chart.history.adds.back().text.section(": ", 1), QStringLiteral("radius changed"));
    }
}

// History snapshots share the list's buffer: after an "add point" entry,
// dragging and wheeling the point must leave the entry's snapshot as it was.
TEST(LCHControl, EditsNeverWriteIntoAStoredSnapshot)
{
    LchChart chart;
    PointList snapshot;
    HistoryCallbacks callbacks = chart.history.callbacks();
    callbacks.add = [&](const QString& text, void*, bool, bool) {
        if (text.endsWith("add point"))
            snapshot = chart.list; // shares the buffer, as a cloned preset does
    };
    chart.control.setHistoryCallbacks(callbacks);
    chart::click(&chart.control, QPoint(100, 40));
    ASSERT_EQ(snapshot.size(), 1);
    const PointLCH added = snapshot[0];
    const QPoint at = chart.control.pointPosition(added);
    chart::hover(&chart.control, at);
    chart::press(&chart.control, at);
    chart::drag(&chart.control, at + QPoint(40, 20));
    chart::release(&chart.control, at + QPoint(40, 20));
    chart::wheel(&chart.control, at + QPoint(40, 20), 120);
    chart::click(&chart.control, QPoint(chart.control.radiusStrip().center()), Qt::LeftButton);
    EXPECT_NE(chart.list[0], added);
    EXPECT_EQ(snapshot[0], added);
}

TEST(LCHControl, PickedColourDot)
{
    LchChart chart;
    chart.list = PointList{point(0.5, 0.5, 0.4f)};
    chart.control.setPoints(&chart.list);

    EXPECT_EQ(LCHControl::hueOf(ColorRgbFloat{1.f, 0.f, 0.f}), 0.f);
    EXPECT_EQ(LCHControl::hueOf(ColorRgbFloat{0.f, 1.f, 0.f}), 120.f);
    EXPECT_EQ(LCHControl::hueOf(ColorRgbFloat{1.f, 0.f, 1.f}), 300.f);
    EXPECT_EQ(LCHControl::hueOf(ColorRgbFloat{0.4f, 0.4f, 0.4f}), 0.f);

    // Pure red sits at the left end in chroma mode.
    LCHControl::setPickedColor(true, ColorRgbFloat{1.f, 0.f, 0.f});
    EXPECT_TRUE(LCHControl::pickedColorValid());
    EXPECT_EQ(LCHControl::pickedHue(), 0.f);
    EXPECT_FLOAT_EQ(LCHControl::pickedLuma(), 0.299f);
    const QImage withDot = chart.control.grab().toImage();
    const QRect c = chart.control.chartRect();
    const std::vector<float>& samples = chart.control.paintedSamples();
    const int dotY = int((0.5 - 0.5 * samples[0]) * (c.bottom() - c.top()) + 0.5 + c.top());
    EXPECT_GT(QColor(withDot.pixel(c.left() + 1, dotY)).red(), 200);

    // Bright values clamp; an invalid pick clears the dot from every chart.
    LCHControl::setPickedColor(true, ColorRgbFloat{4.f, 4.f, 0.f});
    EXPECT_EQ(LCHControl::pickedLuma(), 1.f);
    EXPECT_FLOAT_EQ(LCHControl::pickedHue(), 60.f / 360.f);
    LCHControl::setPickedColor(false, ColorRgbFloat{0.f, 0.f, 0.f});
    EXPECT_FALSE(LCHControl::pickedColorValid());
    const QImage withoutDot = chart.control.grab().toImage();
    EXPECT_LT(QColor(withoutDot.pixel(c.left() + 1, dotY)).red(), 100);

    // A colour without a value (NaN) shows no dot at all.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LCHControl::setPickedColor(true, ColorRgbFloat{nan, 0.5f, 0.2f});
    EXPECT_FALSE(LCHControl::pickedColorValid());
    const float inf = std::numeric_limits<float>::infinity();
    LCHControl::setPickedColor(true, ColorRgbFloat{inf, 0.f, 0.f});
    EXPECT_TRUE(!LCHControl::pickedColorValid() || (LCHControl::pickedHue() >= 0.f && LCHControl::pickedHue() <= 1.f));
    chart.control.grab();
    LCHControl::setPickedColor(false, ColorRgbFloat{0.f, 0.f, 0.f});
}

// Lists from files and projects may hold anything: no NaN drawn, no crash,
// and input still works.
TEST(LCHControl, DegenerateListsDrawAndEdit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const PointList cases[] = {
        {},
        {point(0.5, 0.5, 0.3f)},
        {point(0.4, 0.5, 0.3f), point(0.4, -0.5, 0.3f), point(0.4, 0.5, 0.3f)},
        {point(0.2, 7.0, 0.3f), point(0.7, -1e300, 2.f)},
        {point(nan, 0.5, 0.3f), point(0.5, inf, float(nan)), point(-3.0, 0.1, -1.f)},
    };
    for (const PointList& list : cases) {
        LchChart chart;
        chart.list = list;
        chart::exerciseEveryPoint(chart, true);
    }

    // A NaN point equals nothing, not even itself; a right click still removes it.
    LchChart chart;
    chart.list = PointList{point(nan, nan, float(nan))};
    chart.control.setPoints(&chart.list);
    const QPoint at = chart.control.pointPosition(chart.list[0]);
    chart::hover(&chart.control, at);
    ASSERT_EQ(chart.control.hoveredIndex(), 0);
    chart::click(&chart.control, at, Qt::RightButton);
    EXPECT_TRUE(chart.list.isEmpty());
}

// What lies under the curve is kept as a picture: a new background, a
// disabled or enabled state and a new size must each show at the next paint.
TEST(LCHControl, KeptPictureFollowsBackgroundStateAndSize)
{
    LchChart chart;
    chart.control.show(); // a hidden widget is resized, and so repainted whole, at every grab
    chart.list = PointList{point(0.5, 0.9, 0.2f)};
    chart.control.setPoints(&chart.list);
    const auto pixelAt = [&](double fx, double fy) {
        const QRect c = chart.control.chartRect();
        return QColor(chart.control.grab().toImage().pixel(c.left() + int(c.width() * fx), c.top() + int(c.height() * fy)));
    };
    const auto solid = [](QColor color) {
        return [color](const QSize& size) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(color);
            return image;
        };
    };
    chart.control.setBackground(solid(QColor(0, 0, 200)), QColor(0, 255, 0), QColor(255, 0, 255), false);
    EXPECT_EQ(pixelAt(0.1, 0.8).blue(), 200);
    chart.control.setBackground(solid(QColor(200, 0, 0)), QColor(0, 255, 0), QColor(255, 0, 255), false);
    EXPECT_EQ(pixelAt(0.1, 0.8).red(), 200);

    // The curve's peak at x 0.5 is drawn only while enabled.
    const auto peakGreen = [&] {
        const QRect c = chart.control.chartRect();
        const QImage image = chart.control.grab().toImage();
        const int x = c.left() + c.width() / 2 + 4;
        int best = 0;
        for (int y = c.top(); y <= c.bottom(); ++y)
            best = std::max(best, QColor(image.pixel(x, y)).green());
        return best;
    };
    EXPECT_GT(peakGreen(), 200);
    chart.control.setEnabled(false);
    EXPECT_LT(peakGreen(), 120);
    EXPECT_LT(pixelAt(0.1, 0.8).red(), 150); // under the veil
    chart.control.setEnabled(true);
    EXPECT_GT(peakGreen(), 200);
    EXPECT_EQ(pixelAt(0.1, 0.8).red(), 200);

    chart.control.resize(kWidth + 60, kHeight + 20);
    chart.control.grab();
    EXPECT_EQ(chart.control.paintedSamples().size(), size_t(kWidth + 60 - 2 + 1));
    EXPECT_EQ(pixelAt(0.95, 0.8).red(), 200);
}
