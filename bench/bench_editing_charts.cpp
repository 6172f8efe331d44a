// GUI-thread costs of the LCH and curve charts at a device pixel ratio of 2
// (QT_SCALE_FACTOR, 2 unless set): one drag step of a point on a 330-pixel
// LCH chart with 40 points (the list written, pointsChanged emitted, the
// repaint with its sampling), and one repaint of the RGB curve chart with the
// picture's histogram and the three reference lines. The work is
// single-threaded: the figures are the same on 2 cores as on 8.
#include "image/Image.h"
#include "presets/Preset.h"
#include "ui/editing/CurveControl.h"
#include "ui/editing/LCHControl.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

namespace {

QImage hueBackground(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, QColor::fromHsvF(double(x) / size.width(), 0.5, 0.4).rgb());
    return image;
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void BM_LchDragStep(benchmark::State& state)
{
    PointList points;
    for (int i = 0; i < 40; ++i)
        points.append(PointLCH{(i + 0.5) / 40.0, 0.8 * std::sin(i * 0.7), 0.05f + 0.02f * (i % 10)});
    LCHControl chart(nullptr, true);
    chart.resize(332, 104); // a chart 330 pixels wide, as in a docked row
    chart.setBackground(hueBackground, QColor(220, 220, 220), Qt::white, false);
    chart.setPoints(&points);
    int changes = 0;
    QObject::connect(&chart, &LCHControl::pointsChanged, [&](PointList*) { ++changes; });
    chart.show();
    QApplication::processEvents();

    const QPoint start = chart.pointPosition(points[20]);
    sendMouse(&chart, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    sendMouse(&chart, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        const QPoint to = start + QPoint(0, (step++ % 2) ? 6 : -6);
        sendMouse(&chart, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        chart.repaint();
    }
    sendMouse(&chart, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
    state.counters["pointsChanged"] = changes;
    state.counters["devicePixelRatio"] = chart.devicePixelRatioF();
    state.counters["samples"] = double(chart.paintedSamples().size());
}
BENCHMARK(BM_LchDragStep)->Unit(benchmark::kMicrosecond);

void BM_RgbCurveRepaint(benchmark::State& state)
{
    CurvePoints curve{QPointF(0, 0.04), QPointF(0.3, 0.24), QPointF(0.72, 0.82), QPointF(1, 0.97)};
    CurvePoints red{QPointF(0, 0), QPointF(0.5, 0.58), QPointF(1, 1)};
    CurvePoints green{QPointF(0, 0.05), QPointF(0.4, 0.45), QPointF(1, 0.95)};
    CurvePoints blue{QPointF(0, 0), QPointF(0.45, 0.38), QPointF(1, 1)};
    Histogram histogram{};
    float top = 0.f;
    for (int i = 0; i < 256; ++i) {
        const float v = 1000.f * (1.2f + std::sin(i * 0.05f)) * (1.f + 0.3f * std::cos(i * 0.31f));
        for (int c = 0; c < 4; ++c)
            histogram.bins[i][c] = v;
        top = std::max(top, v);
    }
    for (float& n : histogram.normalizers)
        n = 1.f / top;
    histogram.valid = true;

    CurveControl chart;
    chart.resize(330, 300);
    chart.setPoints(&curve);
    chart.setRedCurve(&red);
    chart.setGreenCurve(&green);
    chart.setBlueCurve(&blue);
    chart.setHistogram(histogram, [](const Histogram& h, int i) { return h.bins[i][3] * h.normalizers[4]; });
    chart.show();
    QApplication::processEvents();
    for (auto _ : state)
        chart.repaint();
    state.counters["devicePixelRatio"] = chart.devicePixelRatioF();
}
BENCHMARK(BM_RgbCurveRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
