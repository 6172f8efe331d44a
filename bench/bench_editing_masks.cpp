// Mask painting as the image view does it, on a 24-megapixel picture (the
// merged room enlarged) with mask 1 current and its overlay shown, in a
// 1920 x 1080 view: every brush move stamps its dabs on the three versions,
// merges the stroke and renders the visible part through the display table;
// the release commits the three versions and redraws the thumbnail.
//
//   bench_editing_masks                          all hardware threads
//   taskset -c 0,1 bench_editing_masks           two
//
// The brush strokes run once through a stand-in host rendering at once, and
// once through the image view itself, whose moves render at the paint.
//
// Counters: move_ms (mean of the 40 moves of a stroke), move_max_ms,
// release_ms. Goals: moves under 10 ms on 8 threads and 25 ms on 2, brush
// releases under 30 and 100 ms; whole-picture fill and gradient releases
// under 150 and 400 ms; selecting a mask after a whole-image edit under 150
// and 500 ms.
#include "../tests/ui/editing/MaskPictures.h"
#include "../tests/ui/editing/MaskToolHost.h"

#include "image/ThreadPool.h"
#include "ui/editing/ImageArea.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of all the process's threads, in milliseconds: on a shared
// machine it tells the work apart from the waiting (wall time on n free
// processors is at least this divided by n).
double processMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// The room enlarged to 6000 x 3985, made once.
std::shared_ptr<HDRImage> largePicture()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        std::shared_ptr<HDRImage> room = MaskPictures::room();
        if (!room)
            return out;
        HDRImage::createScaled(*room, 6000.0f / float(room->width()), false)->toByteArray(out);
        return out;
    }();
    if (bytes.isEmpty())
        return nullptr;
    auto picture = HDRImage::fromByteArray(bytes);
    picture->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    return picture;
}

// The view's side of a mask edit: the thumbnail of the current mask redrawn
// from the small copy, as the masks panel does.
class ViewHost : public MaskToolHost {
public:
    using MaskToolHost::MaskToolHost;

    void maskEdited() override
    {
        MaskToolHost::maskEdited();
        if (thumbnail.size() != QSize(smallImage->width(), smallImage->height()))
            thumbnail = QImage(smallImage->width(), smallImage->height(), QImage::Format_ARGB32);
        uchar* bits = thumbnail.bits();
        const int stride = thumbnail.bytesPerLine();
        smallImage->writeMaskToAlpha(smallImage->currentMask,
                                     [bits, stride](int y) { return reinterpret_cast<uint32_t*>(bits + size_t(y) * stride); });
    }

    QImage thumbnail;
};

std::unique_ptr<ViewHost> viewHost(bool fit)
{
    auto picture = largePicture();
    if (!picture)
        return nullptr;
    auto host = std::make_unique<ViewHost>(picture, QSize(1920, 1080));
    host->setScale(fit ? host->fitScale() : 1.0f);
    if (!fit)
        host->setScroll(2000, 1400);
    host->setCurrentMask(1);
    host->renderOnRepaint = true;
    maskOverlayVisible = true;
    host->renderView();
    return host;
}

#define VIEW_HOST(name, fit)                                       \
    auto name = viewHost(fit);                                     \
    if (!name) {                                                   \
        state.SkipWithError("the room sample could not be merged"); \
        return;                                                    \
    }

// Args: size step, 1 for the fitted view or 0 for 100 %.
void BM_BrushStroke(benchmark::State& state)
{
    VIEW_HOST(host, state.range(1) != 0);
    host->size = int(state.range(0));
    host->hardness = 0.5f;
    const QRect view = host->viewRect();
    double moveSum = 0, moveMax = 0, releaseSum = 0, moveCpu = 0, releaseCpu = 0;
    int strokes = 0;
    for (auto _ : state) {
        const QPointF start(view.left() + 60, view.top() + 60 + 20 * (strokes % 10));
        host->press(start);
        QPointF p = start;
        for (int k = 1; k <= 40; ++k) {
            // 20 device pixels a move, along a slant.
            p += QPointF(16.0, 12.0) / host->ratio;
            const auto t = Clock::now();
            const double cpu = processMilliseconds();
            host->move(p);
            moveCpu += processMilliseconds() - cpu;
            const double ms = millisecondsSince(t);
            moveSum += ms;
            moveMax = std::max(moveMax, ms);
        }
        const auto t = Clock::now();
        const double cpu = processMilliseconds();
        host->release(p);
        releaseCpu += processMilliseconds() - cpu;
        releaseSum += millisecondsSince(t);
        ++strokes;
    }
    // The redraw alone, as every move repeats it.
    const auto t = Clock::now();
    const double cpu = processMilliseconds();
    for (int k = 0; k < 10; ++k)
        host->renderView();
    state.counters["redraw_cpu_ms"] = (processMilliseconds() - cpu) / 10;
    state.counters["redraw_ms"] = millisecondsSince(t) / 10;
    state.counters["move_ms"] = moveSum / (40.0 * strokes);
    state.counters["move_max_ms"] = moveMax;
    state.counters["release_ms"] = releaseSum / strokes;
    state.counters["move_cpu_ms"] = moveCpu / (40.0 * strokes);
    state.counters["release_cpu_ms"] = releaseCpu / strokes;
    state.counters["threads"] = hardwareConcurrency();
}
BENCHMARK(BM_BrushStroke)
    ->ArgNames({"size", "fit"})
    ->Args({4, 1})
    ->Args({5, 1})
    ->Args({4, 0})
    ->Args({5, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same stroke on a real 1920 x 1080 image view (offscreen): each move is
// the mouse event and the paint it schedules, as the event loop runs them.
void BM_BrushStrokeThroughView(benchmark::State& state)
{
    auto picture = largePicture();
    if (!picture) {
        state.SkipWithError("the room sample could not be merged");
        return;
    }
    auto small = HDRImage::createScaled(*picture, 512.0f / float(picture->width()), false);
    ImageArea area;
    area.resize(1920, 1080);
    area.show();
    QApplication::processEvents();
    area.setImages(picture, small);
    area.setParameters(picture->toneMapParams, false, false);
    std::vector<std::function<void(int, int)>> selectListeners;
    MaskToolCallbacks callbacks;
    callbacks.currentTool = [] { return MasksTools::Brush; };
    callbacks.addCurrentMaskListener = [&](const std::function<void(int, int)>& l) { selectListeners.push_back(l); };
    area.setMaskToolCallbacks(callbacks);
    for (auto& select : selectListeners)
        select(1, 0);
    maskOverlayVisible = true;
    if (state.range(1) != 0) {
        area.fitToScreen();
    } else {
        area.viewAt100();
        area.findChild<QScrollBar*>(QStringLiteral("horizontalScrollBar"))->setValue(2000);
        area.findChild<QScrollBar*>(QStringLiteral("verticalScrollBar"))->setValue(1400);
    }
    area.renderAndRepaint();
    MaskTools::Brush& brush = area;
    brush.size = int(state.range(0));
    brush.hardness = 0.5f;
    const QRect view = area.currentViewRect().translated(area.viewportWidget()->geometry().topLeft());
    const auto send = [&area](QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, p, area.mapToGlobal(p.toPoint()), button, held, Qt::NoModifier);
        QApplication::sendEvent(&area, &event);
    };
    double moveSum = 0, moveMax = 0, releaseSum = 0, moveCpu = 0;
    int strokes = 0;
    for (auto _ : state) {
        QPointF p(view.left() + 60, view.top() + 60 + 20 * (strokes % 10));
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        QApplication::processEvents();
        for (int k = 1; k <= 40; ++k) {
            p += QPointF(16.0, 12.0);
            const auto t = Clock::now();
            const double cpu = processMilliseconds();
            send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
            QApplication::processEvents();
            moveCpu += processMilliseconds() - cpu;
            const double ms = millisecondsSince(t);
            moveSum += ms;
            moveMax = std::max(moveMax, ms);
        }
        const auto t = Clock::now();
        send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        QApplication::processEvents();
        releaseSum += millisecondsSince(t);
        ++strokes;
    }
    state.counters["move_ms"] = moveSum / (40.0 * strokes);
    state.counters["move_max_ms"] = moveMax;
    state.counters["move_cpu_ms"] = moveCpu / (40.0 * strokes);
    state.counters["release_ms"] = releaseSum / strokes;
    state.counters["threads"] = hardwareConcurrency();
}
BENCHMARK(BM_BrushStrokeThroughView)
    ->ArgNames({"size", "fit"})
    ->Args({4, 1})
    ->Args({5, 1})
    ->Args({4, 0})
    ->Args({5, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Args: tool (1 fill, 2 linear, 3 radial), fit.
void BM_WholePictureRelease(benchmark::State& state)
{
    VIEW_HOST(host, state.range(1) != 0);
    host->tool = MaskToolHost::ToolKind(state.range(0));
    const QRect view = host->viewRect();
    double releaseSum = 0, finishSum = 0, releaseCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        const QPointF a(view.left() + 100, view.center().y()), b(view.right() - 100, view.center().y() + 50);
        host->press(a);
        host->move(b);
        auto t = Clock::now();
        const double cpu = processMilliseconds();
        host->release(b);
        releaseCpu += processMilliseconds() - cpu;
        releaseSum += millisecondsSince(t);
        t = Clock::now();
        host->finishToolOperation(false); // a pending gradient goes into the mask
        finishSum += millisecondsSince(t);
        ++runs;
    }
    state.counters["release_ms"] = releaseSum / runs;
    state.counters["commit_ms"] = finishSum / runs;
    state.counters["release_cpu_ms"] = releaseCpu / runs;
    state.counters["threads"] = hardwareConcurrency();
}
BENCHMARK(BM_WholePictureRelease)
    ->ArgNames({"tool", "fit"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A whole-image edit leaves the colour caches stale; selecting a mask brings
// the three versions' caches up to date and renders the view.
void BM_SelectMaskAfterEdit(benchmark::State& state)
{
    VIEW_HOST(host, true);
    ToneMapParams params = buildToneMapParams(*createDefaultPreset());
    double sum = 0, cpu = 0, cacheCpu = 0;
    int runs = 0;
    for (auto _ : state) {
        params.preset.brightness += 0.01f;
        for (HDRImage* p : host->versions()) {
            p->setCurrentMask(0);
            p->setToneMapParams(params);
            p->invalidateColorCache(false);
        }
        host->renderView();
        const auto t = Clock::now();
        const double cpu0 = processMilliseconds();
        for (HDRImage* p : host->versions())
            p->setCurrentMask(1);
        host->renderView();
        const double cacheStart = processMilliseconds();
        for (HDRImage* p : host->versions())
            p->updateColorCacheIfDirty(1);
        cacheCpu += processMilliseconds() - cacheStart;
        sum += millisecondsSince(t);
        cpu += processMilliseconds() - cpu0;
        ++runs;
    }
    state.counters["select_ms"] = sum / runs;
    state.counters["select_cpu_ms"] = cpu / runs;
    state.counters["colour_cache_cpu_ms"] = cacheCpu / runs;
    state.counters["threads"] = hardwareConcurrency();
}
BENCHMARK(BM_SelectMaskAfterEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdownThreadPools();
    return 0;
}
