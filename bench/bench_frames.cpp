// The window frame and the background worker, on the GUI thread: one
// border-resize step of a 2560 × 1440 frame with its rounded mask (goal under
// 8 ms), and an empty task through BackgroundWorker::run (goal under 10 ms).
// Offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "app/BackgroundWorker.h"
#include "ui/look/MSWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QMenuBar>
#include <QMouseEvent>

#include <cstdlib>

namespace {

class FramedWindow : public QMainWindow, public StyledWindow {
public:
    using StyledWindow::create;
    using StyledWindow::window;

    FramedWindow()
    {
        setObjectName(QStringLiteral("MainWindow"));
        menuBar()->addMenu(QStringLiteral("&File"));
        menuBar()->addMenu(QStringLiteral("&Edit"));
        setCentralWidget(new QWidget(this));
        create(this);
    }
    ~FramedWindow() override { detach(); }
};

void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// One step of a drag on the right border: the frame takes its new size and
// mask; with repaint, the layout and the painting that follow are counted too.
void borderResizeStep(benchmark::State& state, bool repaint)
{
    FramedWindow w;
    w.window()->setGeometry(0, 0, 2560, 1440);
    w.showWindow();
    QApplication::processEvents();
    auto* frame = w.window()->findChild<QFrame*>(QStringLiteral("frame"));
    const QPoint edge(frame->width() - 2, 700);
    sendMouse(frame, QEvent::MouseMove, edge, Qt::NoButton);
    sendMouse(frame, QEvent::MouseButtonPress, edge, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        // Out by one pixel and back, so every step changes the size.
        const int dx = (step++ & 1) ? -1 : 1;
        sendMouse(frame, QEvent::MouseMove, QPoint(frame->width() - 2 + dx, 700), Qt::LeftButton);
        if (repaint)
            QApplication::processEvents();
    }
    sendMouse(frame, QEvent::MouseButtonRelease, QPoint(frame->width() - 2, 700), Qt::NoButton);
    if (w.window()->width() < 2559 || w.window()->width() > 2561)
        state.SkipWithError("the frame did not follow the border");
}

void BM_BorderResizeStep(benchmark::State& state)
{
    borderResizeStep(state, false);
}
BENCHMARK(BM_BorderResizeStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BorderResizeStepWithRepaint(benchmark::State& state)
{
    borderResizeStep(state, true);
}
BENCHMARK(BM_BorderResizeStepWithRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyTaskThroughRun(benchmark::State& state)
{
    BackgroundWorker worker;
    for (auto _ : state)
        benchmark::DoNotOptimize(worker.run([] { return true; }));
}
BENCHMARK(BM_EmptyTaskThroughRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
