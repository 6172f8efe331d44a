/*
 * Tests for CurveControl, the chart that draws a CurvePoints list and lets the user edit it. The
 * CurveChart fixture points a control at its own identity list, gives it a RecordingHistory and
 * counts pointsChanged signals. Tests then drive the control with the chart:: press, drag,
 * release, hover and click helpers, and read back four things: the list, the signal count, the
 * history entries and the samples the last paint stored. Painted samples are compared bit for bit
 * with the tables built by buildToneMapParams, and grabbed images are probed pixel by pixel for
 * the polyline and the histogram fill.
 */
#include "RecordingHistory.h"
#include "ChartInput.h"

#include "presets/CurveSampling.h"
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/CurveControl.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

namespace {

// 258 pixels wide: the chart is 256 wide and draws 256 samples, as many as the
// renderer's curve tables hold.
constexpr int kSize = 258;

// The control edits `list` in place through the pointer passed to setPoints, so tests read the
// list straight after a gesture; tests that assign a new list call setPoints again before using
// it.
struct CurveChart {
    CurveControl control;
    CurvePoints list{QPointF(0, 0), QPointF(1, 1)};
    RecordingHistory history;
    int changes = 0;

    CurveChart()
    {
        control.resize(kSize, kSize);
        control.setTitle(QStringLiteral("RGB curve"));
        control.setHistoryCallbacks(history.callbacks());
        control.setPoints(&list);
        // Every signal must name this chart's own list; `changes` counts them so tests can tell
        // edits that emit from gestures that do nothing.
        QObject::connect(&control, &CurveControl::pointsChanged, [this](CurvePoints* changed) {
            EXPECT_EQ(changed, &list);
            ++changes;
        });
    }
    QPoint at(double x, double y) const { return control.pointPosition(QPointF(x, y)); }
    // Inverts the chart rectangle's mapping: left edge gives x 0 and right edge x 1, while the top
    // gives y 1 and the bottom y 0; both are clamped to [0, 1], so a point 40 pixels above the
    // chart gives y 1. Tests compare this with EXPECT_EQ, so it has to follow the control's own
    // float arithmetic exactly.
    QPointF fromPointer(QPoint p) const
    {
        const QRect c = control.chartRect();
        const float x = float(p.x() - c.left()) / float(c.right() - c.left());
        const float y = 1.f - float(p.y() - c.top()) / float(c.bottom() - c.top());
        return QPointF(std::min(std::max(x, 0.f), 1.f), std::min(std::max(y, 0.f), 1.f));
    }
};

} // namespace

// The curve drawn is the curve the picture gets: each tone curve and each
// reference line samples exactly the renderer's table.
TEST(CurveControl, DrawsTheRenderersTablesBitForBit)
{
    // Each curve has moved end points or interior points, so no table is the identity and a
    // mismatch in any channel shows.
    Preset preset(QStringLiteral("Test"));
    preset.curve = CurvePoints{QPointF(0, 0.05), QPointF(0.3, 0.22), QPointF(0.71, 0.8), QPointF(1, 0.97)};
    preset.curveR = CurvePoints{QPointF(0, 0), QPointF(0.5, 0.62), QPointF(1, 1)};
    preset.curveG = CurvePoints{QPointF(0.1, 0), QPointF(0.45, 0.4), QPointF(0.9, 1)};
    preset.curveB = CurvePoints{QPointF(0, 0.2), QPointF(1, 0.8)};
    const ToneMapParams params = buildToneMapParams(preset);
    const MaskToneMapParams& layer = params.preset;

    CurveControl control;
    // Only the width sets the sample count, so the height can differ from the width.
    control.resize(kSize, 120);
    control.setPoints(&preset.curve);
    control.setRedCurve(&preset.curveR);
    control.setGreenCurve(&preset.curveG);
    control.setBlueCurve(&preset.curveB);
    // The grab forces a paint, which is what fills the painted-sample vectors read below.
    control.grab();
    // Index k pairs each table with its drawing: 0 is the RGB curve itself, and 1 to 3 are the
    // red, green and blue reference lines.
    const float* tables[4] = {layer.curveTableRgb, layer.curveTableR, layer.curveTableG, layer.curveTableB};
    const std::vector<float>* drawn[4] = {&control.paintedSamples(), &control.paintedReferenceSamples(0),
                                          &control.paintedReferenceSamples(1), &control.paintedReferenceSamples(2)};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(drawn[k]->size(), 256u);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ((*drawn[k])[i], tables[k][i]) << "sample " << i;
    }
}

// The polyline on screen runs within a pixel of the samples.
TEST(CurveControl, PolylinePassesWithinAPixelOfTheSamples)
{
    CurveChart chart;
    chart.list = CurvePoints{QPointF(0, 0.1), QPointF(0.4, 0.7), QPointF(1, 0.85)};
    chart.control.setPoints(&chart.list);
    // Converted to RGB32 so that qGray reads each pixel in one known format.
    const QImage image = chart.control.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::vector<float>& samples = chart.control.paintedSamples();
    const QRect c = chart.control.chartRect();
    // Samples every ninth column and skips 8 columns at each edge.
    for (int i = 8; i < c.width() - 8; i += 9) {
        // Sample 1 maps to the top row and 0 to the bottom, plus half a pixel for the centre; with
        // top 1 and bottom 256, a sample of 0.5 gives 255 * 0.5 + 0.5 + 1 = 129.
        const double y = (c.bottom() - c.top()) * (1.0 - samples[i]) + 0.5 + c.top();
        int best = 0;
        // Takes the brightest grey within about a pixel above or below the expected row, so
        // anti-aliasing that spreads the line over two rows still passes.
        for (int row = int(std::floor(y - 1.0)); row <= int(std::ceil(y + 1.0)); ++row)
            best = std::max(best, qGray(image.pixel(c.left() + i, row)));
        EXPECT_GT(best, 110) << "column " << i << " near y " << y; // the background is below 70
    }
}

TEST(CurveControl, AddAndRemovePoints)
{
    CurveChart chart;
    // A click on an empty spot of the identity adds a third point.
    const QPoint p(100, 60);
    // The new point is appended at index 2 rather than inserted in x order; the checks below rely
    // on that order.
    chart::click(&chart.control, p);
    ASSERT_EQ(chart.list.size(), 3);
    EXPECT_EQ(chart.list[2], chart.fromPointer(p));
    EXPECT_EQ(chart.changes, 1);
    ASSERT_EQ(chart.history.adds.size(), 1u);
    EXPECT_EQ(chart.history.adds[0], (RecordedAdd{-1, QStringLiteral("RGB curve: add point"), nullptr, true, false}));

    // Within a pixel of a point's column nothing is added.
    chart::click(&chart.control, QPoint(chart.control.pointPosition(chart.list[2]).x() + 1, 200));
    EXPECT_EQ(chart.list.size(), 3);
    EXPECT_EQ(chart.history.adds.size(), 1u);

    // A right click on the end point (1, 1) leaves it there and still records.
    chart::click(&chart.control, chart.at(1, 1), Qt::RightButton);
    // Index 1 is still the end point (1, 1), because the added point went to the end of the list.
    EXPECT_EQ(chart.list.size(), 3);
    EXPECT_EQ(chart.list[1], QPointF(1, 1));
    EXPECT_EQ(chart.history.adds.back().text, QStringLiteral("RGB curve: remove point"));
    EXPECT_EQ(chart.changes, 2);

    // An interior point goes.
    chart::click(&chart.control, chart.control.pointPosition(chart.list[2]), Qt::RightButton);
    EXPECT_EQ(chart.list, (CurvePoints{QPointF(0, 0), QPointF(1, 1)}));

    // End points moved inwards return to their corners on a right click.
    chart.list = CurvePoints{QPointF(0.2, 0.3), QPointF(0.5, 0.5), QPointF(0.8, 0.6)};
    chart.control.setPoints(&chart.list);
    chart::click(&chart.control, chart.at(0.2, 0.3), Qt::RightButton);
    chart::click(&chart.control, chart.at(0.8, 0.6), Qt::RightButton);
    // Each moved end point returns to its corner while the interior point stays.
    EXPECT_EQ(chart.list, (CurvePoints{QPointF(0, 0), QPointF(0.5, 0.5), QPointF(1, 1)}));
    // With two points left neither is removed.
    chart::click(&chart.control, chart.at(0.5, 0.5), Qt::RightButton);
    chart::click(&chart.control, chart.at(0, 0), Qt::RightButton);
    EXPECT_EQ(chart.list, (CurvePoints{QPointF(0, 0), QPointF(1, 1)}));

    // A right click on nothing does nothing.
    const int changes = chart.changes;
    chart::click(&chart.control, QPoint(150, 30), Qt::RightButton);
    EXPECT_EQ(chart.changes, changes);
}

TEST(CurveControl, DragStopsBeforeNeighboursAndIsClamped)
{
    CurveChart chart;
    chart.list = CurvePoints{QPointF(0, 0), QPointF(0.5, 0.5), QPointF(0.75, 0.6), QPointF(1, 1)};
    chart.control.setPoints(&chart.list);
    // Pixel columns of the right and left neighbours of the point being dragged.
    const int next = chart.control.pointPosition(chart.list[2]).x();
    const int previous = chart.control.pointPosition(chart.list[0]).x();

    // The press acts on the hovered point, so hovering first selects index 1.
    chart::hover(&chart.control, chart.at(0.5, 0.5));
    ASSERT_EQ(chart.control.hoveredIndex(), 1);
    chart::press(&chart.control, chart.at(0.5, 0.5));
    chart::drag(&chart.control, QPoint(next - 1, 100));
    // The point stops two pixels short of its neighbour's column.
    EXPECT_EQ(chart.list[1], chart.fromPointer(QPoint(next - 2, 100)));
    // A jump past the neighbour and above the chart keeps the point two pixels short of the
    // neighbour, with y clamped to 1.
    chart::drag(&chart.control, QPoint(next + 50, -40)); // one fast jump: still held
    EXPECT_EQ(chart.list[1], chart.fromPointer(QPoint(next - 2, 0)));
    EXPECT_EQ(chart.list[1].y(), 1.0);
    chart::drag(&chart.control, QPoint(-50, kSize + 40));
    EXPECT_EQ(chart.list[1], chart.fromPointer(QPoint(previous + 2, kSize)));
    EXPECT_EQ(chart.list[1].y(), 0.0);
    chart::release(&chart.control, QPoint(-50, kSize + 40));
    // Each of the three drags emits a change, but the whole gesture records a single history
    // entry.
    EXPECT_EQ(chart.changes, 3);
    ASSERT_EQ(chart.history.adds.size(), 1u);
    EXPECT_EQ(chart.history.adds[0].text, QStringLiteral("RGB curve: move point"));
    // Releasing outside the widget leaves no point hovered.
    EXPECT_EQ(chart.control.hoveredIndex(), -1);

    // The end points can be dragged inwards; beyond them the curve stays flat.
    chart.list = CurvePoints{QPointF(0, 0), QPointF(1, 1)};
    chart.control.setPoints(&chart.list);
    chart::hover(&chart.control, chart.at(0, 0));
    chart::press(&chart.control, chart.at(0, 0));
    chart::drag(&chart.control, chart.at(0.25, 0.25));
    chart::release(&chart.control, chart.at(0.25, 0.25));
    EXPECT_NEAR(chart.list[0].x(), 0.25, 0.01);
    chart.control.grab();
    // Column 50 of 256 lies at about 0.2, left of the first point at 0.25, so it must equal column
    // 0.
    EXPECT_EQ(chart.control.paintedSamples()[0], chart.control.paintedSamples()[50]);
}

TEST(CurveControl, EditsNeverWriteIntoAStoredSnapshot)
{
    CurveChart chart;
    CurvePoints snapshot;
    // The first entry keeps a copy that shares the list's buffer, as a history snapshot does.
    HistoryCallbacks callbacks = chart.history.callbacks();
    // Only the first call keeps a copy of the list, which shares its buffer as a stored history
    // state would.
    callbacks.add = [&](const QString&, void*, bool, bool) {
        if (snapshot.isEmpty())
            snapshot = chart.list;
    };
    chart.control.setHistoryCallbacks(callbacks);
    chart::click(&chart.control, QPoint(100, 60));
    ASSERT_EQ(snapshot.size(), 3);
    // Built from iterators, this is a separate list that no later edit can reach.
    const CurvePoints stored = CurvePoints(snapshot.begin(), snapshot.end());
    const QPoint at = chart.control.pointPosition(chart.list[2]);
    chart::hover(&chart.control, at);
    chart::press(&chart.control, at);
    chart::drag(&chart.control, at + QPoint(30, 30));
    chart::release(&chart.control, at + QPoint(30, 30));
    chart::click(&chart.control, chart.at(1, 1), Qt::RightButton);
    // The list was changed by the drag and the right click, yet the stored copy must be unchanged,
    // so each edit has to stop sharing the buffer before it writes.
    EXPECT_NE(chart.list, stored);
    EXPECT_EQ(snapshot, stored);
}

TEST(CurveControl, HistogramIsDrawnOnlyWhenValid)
{
    CurveChart chart;
    chart.control.setHistogramColor(QColor(200, 0, 0));
    // Every bin is 1 and the value function scales it by 0.5, so the fill should reach half the
    // chart's height in every column.
    Histogram block{};
    for (int i = 0; i < 256; ++i)
        block.bins[i][0] = 1.f;
    block.normalizers[1] = 0.5f;
    block.valid = true;
    const QRect c = chart.control.chartRect();
    // A quarter of the height up from the bottom lies inside a half-height fill, so it should show
    // the red histogram colour.
    const QPoint probe(c.left() + 200, c.bottom() - c.height() / 4); // below half height, off the curve
    chart.control.setHistogram(block, [](const Histogram& h, int i) { return h.bins[i][0] * h.normalizers[1]; });
    EXPECT_NEAR(QColor(chart.control.grab().toImage().pixel(probe)).red(), 200, 6);
    // A quarter down from the top lies above the fill, where there should be little red.
    const QPoint above(c.left() + 30, c.top() + c.height() / 4);
    EXPECT_LT(QColor(chart.control.grab().toImage().pixel(above)).red(), 120);
    chart.control.clearHistogram();
    EXPECT_FALSE(chart.control.hasHistogram());
    EXPECT_LT(QColor(chart.control.grab().toImage().pixel(probe)).red(), 120);

    // A block of garbage draws nothing absurd and does not crash.
    block.normalizers[1] = std::numeric_limits<float>::quiet_NaN();
    block.bins[7][0] = std::numeric_limits<float>::infinity();
    // Only that painting returns is checked.
    chart.control.setHistogram(block, [](const Histogram& h, int i) { return h.bins[i][0] * h.normalizers[1]; });
    chart.control.grab();
}

// Curves from files and projects may hold anything.
TEST(CurveControl, DegenerateCurvesDrawAndEdit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Cases: an empty list, a single point, points sharing one x out of order, coordinates far
    // outside [0, 1], and NaN coordinates.
    const CurvePoints cases[] = {
        {},
        {QPointF(0.5, 0.5)},
        {QPointF(0.4, 0.1), QPointF(0.4, 0.9), QPointF(0.4, 0.5)},
        {QPointF(-2, 5), QPointF(3, -7)},
        {QPointF(nan, 0.5), QPointF(0.5, nan), QPointF(1, 1)},
    };
    for (const CurvePoints& curve : cases) {
        CurveChart chart;
        chart.list = curve;
        chart::exerciseEveryPoint(chart, false);
    }

    // A NaN point between the ends equals nothing, not even itself; a right click still removes it.
    CurveChart chart;
    chart.list = CurvePoints{QPointF(0, 0), QPointF(0.5, nan), QPointF(1, 1)};
    chart.control.setPoints(&chart.list);
    // A NaN y still maps to a position that hover finds.
    const QPoint at = chart.control.pointPosition(chart.list[1]);
    chart::hover(&chart.control, at);
    ASSERT_EQ(chart.control.hoveredIndex(), 1);
    chart::click(&chart.control, at, Qt::RightButton);
    EXPECT_EQ(chart.list.size(), 2);
}
