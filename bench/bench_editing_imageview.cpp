// The image view's frame costs on a real 1920 x 1080 ImageArea (offscreen)
// showing a 6000 x 4000 merged picture under the Default preset, with its
// 512-pixel preview: a parameter edit from setParameters to the finished
// paint at fit and at 100 % (and its tone-mapping share alone), a scroll
// step and a pan move at 100 %, every wheel step from fit to the largest zoom
// and back, the fit copy and a screen of a lazy view alone, the fit / 100 %
// toggle (and the steps between the fit and the first lazy view alone), and
// the resident memory beyond picture and preview. Run on all
// processors and under `taskset -c 0,1`; the worker count follows the affinity.
// With QT_SCALE_FACTOR=2 the view is 3840 x 2160 device pixels (a 4K screen
// at a device pixel ratio of 2): four times the pixels of every step.
#include "NoisyPicture.h"

#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "image/PixelBlocks.h"
#include "image/ThreadPool.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/StylePalette.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Resident memory of the process in MB.
double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// User and system time of all the process's threads in ms: steadier than
// wall time on a busy machine.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::shared_ptr<HDRImage> makePicture()
{
    std::shared_ptr<HDRImage> picture = HDRImage::create(noisyPicture(kWidth, kHeight, false), false);
    picture->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    return picture;
}

struct Fixture {
    ToneMapParams block = buildToneMapParams(*createDefaultPreset());
    std::shared_ptr<HDRImage> picture;
    std::shared_ptr<HDRImage> preview;
    double baseMB = 0;
    double warmUpMB = 0; // what the throwaway view left resident
    std::unique_ptr<ImageArea> area;

    Fixture()
    {
        picture = makePicture();
        preview = HDRImage::createScaled(*picture, 512.0f / kWidth, false);
        // The picture's display buffer and paint layer count as the picture's
        // own ("picture MB"): resident before the base is taken, whatever of
        // them the view touches later.
        for (HDRImage* p : {picture.get(), preview.get()}) {
            p->rendered.clear();
            p->paintBuffer.clear();
        }
        // Qt's code, fonts and first heap growth belong to any window: a
        // throwaway view showing the preview brings them in before the base
        // is taken, so that what follows counts what this view holds (its
        // back buffer, the window's backing store, the scaled copies).
        const double coldMB = residentMB();
        {
            ImageArea warm;
            warm.resize(1920, 1080);
            warm.show();
            QApplication::processEvents();
            warm.setImages(preview, preview);
            warm.repaint();
            warm.clearImage();
            warm.repaint();
        }
        QApplication::processEvents();
        trimPixelBlocks();
        baseMB = residentMB();
        warmUpMB = baseMB - coldMB;
        area = std::make_unique<ImageArea>();
        area->resize(1920, 1080);
        area->show();
        QApplication::processEvents();
        area->setImages(picture, preview);
        area->setParameters(block, false, false);
        QApplication::processEvents();
    }
    double beyondMB() const { return residentMB() - baseMB; }
};

// Made at first use, destroyed before the application ends.
std::unique_ptr<Fixture>& fixtureInstance()
{
    static std::unique_ptr<Fixture> instance;
    return instance;
}

Fixture& fixture()
{
    if (!fixtureInstance())
        fixtureInstance() = std::make_unique<Fixture>();
    return *fixtureInstance();
}

void wheel(ImageArea& area, int delta)
{
    const QPoint p = area.viewportWidget()->rect().center();
    QWheelEvent event(QPointF(p), QPointF(area.mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&area, &event);
    area.repaint();
}

// The view fitted or at 100 %, painted.
void showAt(ImageArea& area, bool at100)
{
    if (at100)
        area.viewAt100();
    else
        area.fitToScreen();
    area.repaint();
}

void BM_ParameterEdit(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, state.range(0) != 0);
    for (auto _ : state)
        f.area->setParameters(f.block, false, false);
    const QRect r = f.area->currentRenderRect();
    state.counters["scale"] = f.area->currentScale();
    state.counters["visible MP"] = double(r.width()) * r.height() / 1e6;
    state.counters["beyond picture MB"] = f.beyondMB();
    state.counters["threads"] = hardwareConcurrency();
}
BENCHMARK(BM_ParameterEdit)->Arg(0)->Arg(1)->ArgName("at100")->Unit(benchmark::kMillisecond)->UseRealTime();

// The tone-mapping share of an edit: the visible tiles of the displayed
// copy made stale and rendered again, nothing else.
void BM_ToneMapVisible(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, state.range(0) != 0);
    auto shown = f.area->displayedPicture();
    const QRect r = f.area->currentDisplaySourceRect();
    for (auto _ : state) {
        shown->invalidate();
        shown->renderTilesRgbx8(r.left(), r.top(), r.right() + 1, r.bottom() + 1, shown->rendered);
    }
    f.area->renderAndRepaint();
}
BENCHMARK(BM_ToneMapVisible)->Arg(0)->Arg(1)->ArgName("at100")->Unit(benchmark::kMillisecond)->UseRealTime();

// The view's own share of an edit: a full render of the visible part whose
// tiles are already tone-mapped (the lookup pass and the paint).
void BM_FullRepaintFreshTiles(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, state.range(0) != 0);
    for (auto _ : state)
        f.area->renderAndRepaint();
}
BENCHMARK(BM_FullRepaintFreshTiles)->Arg(0)->Arg(1)->ArgName("at100")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollStepAt100(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, true);
    QScrollBar* bar = f.area->findChild<QScrollBar*>(QStringLiteral("horizontalScrollBar"));
    int direction = 1;
    for (auto _ : state) {
        if (bar->value() + bar->singleStep() > bar->maximum() || bar->value() - bar->singleStep() < 0)
            direction = -direction;
        bar->setValue(bar->value() + direction * bar->singleStep());
        f.area->repaint();
    }
    state.counters["step px"] = bar->singleStep();
}
BENCHMARK(BM_ScrollStepAt100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanMoveAt100(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, true);
    ImageArea& area = *f.area;
    const QPoint start(900, 500);
    const auto mouse = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(p), QPointF(area.mapToGlobal(p)), button, held, Qt::NoModifier);
        QApplication::sendEvent(&area, &event);
    };
    mouse(QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    int step = 0;
    for (auto _ : state) {
        // Back and forth by 12 and 7 logical pixels, as a hand drags.
        const QPoint to = start + ((step++ % 2) ? QPoint(0, 0) : QPoint(12, 7));
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::RightButton);
        area.repaint();
    }
    mouse(QEvent::MouseButtonRelease, start, Qt::RightButton, Qt::NoButton);
}
BENCHMARK(BM_PanMoveAt100)->Unit(benchmark::kMillisecond)->UseRealTime();

// One wheel step per iteration, in from the fit to the largest zoom, then
// out to the fit again (7 steps each way at a device pixel ratio of 1, 9 at
// 2). The label gives each step's scale, wall time and the process's CPU
// time (ms).
void BM_WheelStep(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, false);
    double peak = 0, worst = 0;
    int delta = 120;
    std::string scales;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = processCpuMs();
        const float before = f.area->currentScale();
        wheel(*f.area, delta);
        if (f.area->currentScale() == before) {
            delta = -delta; // at an end: turn round
            wheel(*f.area, delta);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = processCpuMs() - cpu0;
        worst = std::max(worst, ms);
        peak = std::max(peak, f.beyondMB());
        if (scales.size() < 800)
            scales += std::to_string(f.area->currentScale()).substr(0, 5) + ":" + std::to_string(int(ms)) + "ms/" +
                      std::to_string(int(cpu)) + " ";
    }
    state.SetLabel(scales);
    state.counters["device pixel ratio"] = f.area->devicePixelRatioF();
    state.counters["slowest step ms"] = worst;
    state.counters["peak beyond picture MB"] = peak;
}
BENCHMARK(BM_WheelStep)->Iterations(56)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fit step's scaled copy alone (supersampling the whole picture), and a
// lazy view at 2/3 with one screen of its tiles generated and tone-mapped
// (1920 x 1080 device pixels, 3840 x 2160 at ratio 2), or that screen's
// lookup pass into a back buffer alone. "cpu ms" is the process's user and
// system time: steadier than wall time on a busy machine.
void BM_FitCopy(benchmark::State& state)
{
    Fixture& f = fixture();
    const float scale = f.area->fitScale();
    for (auto _ : state) {
        benchmark::DoNotOptimize(HDRImage::createScaled(*f.picture, scale, true));
        trimPixelBlocks();
    }
    state.counters["scale"] = scale;
}
BENCHMARK(BM_FitCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LazyViewScreen(benchmark::State& state)
{
    Fixture& f = fixture();
    const int ratio = int(state.range(0));
    const bool lookup = state.range(1) != 0;
    const int w = 1920 * ratio, h = 1080 * ratio;
    QImage buffer(w, h, QImage::Format_RGB32);
    double cpuMs = 0;
    for (auto _ : state) {
        if (lookup) {
            state.PauseTiming();
            std::shared_ptr<HDRImage> view = HDRImage::createScaledView(*f.picture, 2.0f / 3.0f, true);
            view->renderTilesRgbx8(0, 0, w, h, view->rendered);
            const double cpu0 = processCpuMs();
            state.ResumeTiming();
            view->renderArgb32LutFrom([&](int row) { return buffer.scanLine(row); }, 0, 0, 0, 0, w, h, 1.0f,
                                      displayLut());
            state.PauseTiming();
            cpuMs += processCpuMs() - cpu0;
            view.reset();
            trimPixelBlocks();
            state.ResumeTiming();
            continue;
        }
        const double cpu0 = processCpuMs();
        std::shared_ptr<HDRImage> view = HDRImage::createScaledView(*f.picture, 2.0f / 3.0f, true);
        view->renderTilesRgbx8(0, 0, w, h, view->rendered);
        view.reset();
        trimPixelBlocks();
        cpuMs += processCpuMs() - cpu0;
    }
    state.counters["cpu ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_LazyViewScreen)->ArgsProduct({{1, 2}, {0, 1}})->ArgNames({"ratio", "lookup"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The wheel steps between the fit (an eager copy) and the first zoom above
// it (a lazy view), each timed: in, then out.
void BM_WheelFitAndBack(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, false);
    const bool in = state.range(0) != 0;
    for (auto _ : state) {
        if (in) {
            wheel(*f.area, 120);
            state.PauseTiming();
            wheel(*f.area, -120);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            wheel(*f.area, 120);
            state.ResumeTiming();
            wheel(*f.area, -120);
        }
    }
    state.counters["fit mode"] = f.area->isFitMode();
}
BENCHMARK(BM_WheelFitAndBack)->Arg(1)->Arg(0)->ArgName("in")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitHundredClick(benchmark::State& state)
{
    Fixture& f = fixture();
    showAt(*f.area, false);
    ImageArea& area = *f.area;
    const QPoint p(700, 400);
    for (auto _ : state) {
        state.PauseTiming();
        // Presses closer than 300 ms to the last recorded one are no clicks.
        std::this_thread::sleep_for(std::chrono::milliseconds(320));
        state.ResumeTiming();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), QPointF(area.mapToGlobal(p)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), QPointF(area.mapToGlobal(p)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &release);
        area.repaint();
    }
    state.counters["ends in fit"] = area.isFitMode();
}
BENCHMARK(BM_FitHundredClick)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory beyond picture and preview at fit, at 100 %, and after 50
// wheel steps in and out (which must end where they started).
void BM_Memory(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.area->fitToScreen();
        f.area->repaint();
        const double atFit = f.beyondMB();
        f.area->viewAt100();
        f.area->repaint();
        const double at100 = f.beyondMB();
        f.area->fitToScreen();
        f.area->repaint();
        const double start = f.beyondMB();
        for (int i = 0; i < 50; ++i)
            wheel(*f.area, (i / 7) % 2 == 0 ? 120 : -120);
        f.area->fitToScreen();
        f.area->repaint();
        state.counters["fit MB"] = atFit;
        state.counters["100% MB"] = at100;
        state.counters["fit before 50 steps MB"] = start;
        state.counters["fit after 50 steps MB"] = f.beyondMB();
        state.counters["picture MB"] = double(kWidth) * kHeight * (sizeof(PointHDR) + 5) / (1024.0 * 1024.0);
        state.counters["Qt warm-up MB"] = f.warmUpMB;
    }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);
    Dispatcher::instance();
    // The profiles sit beside the programs, one folder up from the benches.
    loadBuiltInIccProfiles(QCoreApplication::applicationDirPath() + QStringLiteral("/../iccprofiles"));
    updateDisplayTransform(srgbProfile());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixtureInstance().reset();
    return 0;
}
