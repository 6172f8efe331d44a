// Batch processing of 24-megapixel brackets (the room bracket enlarged to
// 6000 x 4000, written once to $TMPDIR/vuo-bench-batch): an automatic JPEG
// run over N brackets with one preset, the console program on one bracket
// (t1), the time from Stop to an idle dialog while a run loads, merges or
// saves seven presets, and in a semi-automatic run in the main window the
// time from "Processing next image" to the waiting picture on screen.
// Goals, on 8 threads and on 2 (taskset -c 0,1): BM_Batch/10 wall time at
// most 10 x BM_ConsoleOne; peak memory of BM_Batch/10 within 10 % of
// BM_Batch/2 and at most the console program's plus one loaded series; every
// stop under 1 s on 8 threads.
// Peak memory is per process: run each of BM_Batch/2, BM_Batch/10 and
// BM_ConsoleOne alone (--benchmark_filter) and read the "peak_MB" counter.
// On a shared machine run them alternately (console, batch, console, ...)
// and compare each batch with the console runs beside it.
#include "ScratchHome.h"

#include "app/BatchProcessDialog.h"
#include "app/BusyDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/StylePalette.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/PresetsList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// The dialog's friend: starts a run without the modal loop.
struct BatchProcessDialogAccess {
    static bool start(BatchProcessDialog& d) { return d.canClose(1); }
    static int handedOver(BatchProcessDialog& d) { return d.handedOver.load(); }
    static size_t pending(BatchProcessDialog& d)
    {
        std::lock_guard<std::mutex> lock(d.imagesMutex);
        return d.pendingImages.size();
    }
};

namespace {

QString framesFolder()
{
    return QDir::temp().filePath(QStringLiteral("vuo-bench-batch"));
}

// The three 6000 x 4000 frames, darkest first; made on first use.
QStringList bigFrames()
{
    QStringList frames;
    QDir().mkpath(framesFolder());
    for (const char* ev : {"-2", "+0", "+2"}) {
        const QString target = framesFolder() + QStringLiteral("/big_%1.jpg").arg(QLatin1String(ev));
        if (!QFile::exists(target)) {
            const QImage small(QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_%1.jpg").arg(ev));
            small.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(target, "JPEG", 92);
        }
        frames << target;
    }
    return frames;
}

// Resident megabytes of this process now.
double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double peakMegabytes(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents); // the Dispatcher's timer wakes it
}

// `d` set up for a JPEG run over `brackets` brackets (links to the big
// frames in `folder`/source), one output per preset.
void configureRun(BatchProcessDialog* d, const QTemporaryDir& folder, int brackets, const QStringList& presets,
                  bool semiAutomatic)
{
    const QStringList frames = bigFrames();
    QDir(folder.path()).mkpath("source");
    for (int b = 0; b < brackets; ++b)
        for (int k = 0; k < 3; ++k)
            QFile::link(frames[k], folder.filePath(QStringLiteral("source/b%1_%2.jpg").arg(b, 3, 10, QChar('0')).arg(k)));
    d->findChild<QComboBox*>("sourceImageFormat")->setCurrentIndex(2);
    d->findChild<QLineEdit*>("sourceDirectory")->setText(folder.filePath("source"));
    d->findChild<QComboBox*>("exposuresNumber")->setCurrentIndex(3);
    d->findChild<QComboBox*>("sizeReduction")->setCurrentIndex(0);
    for (const char* box : {"alignImages", "removeGhosts", "autoLuminance", "storeExif", "storeGps"})
        d->findChild<QCheckBox*>(box)->setChecked(true);
    d->findChild<QCheckBox*>("convertToSrgb")->setChecked(false);
    d->findChild<QRadioButton*>("destinationSubfolder")->setChecked(true);
    d->findChild<QRadioButton*>("filenameBased")->setChecked(true);
    d->findChild<QComboBox*>("destinationImageFormat")->setCurrentIndex(0);
    d->findChild<QSpinBox*>("qualitySpinBox")->setValue(90);
    d->findChild<QRadioButton*>(semiAutomatic ? "semiAutomaticMode" : "automaticMode")->setChecked(true);
    d->findChild<QCheckBox*>("currentPreset")->setChecked(false);
    d->findChild<PresetsList*>("presetsList")->setSelectedPresets(presets);
}

// A dialog set up for an automatic JPEG run over `brackets` brackets.
struct Run {
    QTemporaryDir folder;
    float progressValue = 0.0f;
    BatchProcessDialog dialog{nullptr, &progressValue};
    bool completed = false;
    int value = 0;

    Run(int brackets, const QStringList& presets)
    {
        configureRun(&dialog, folder, brackets, presets, false);
        QObject::connect(&dialog, &BatchProcessDialog::processCompleted, [this] { completed = true; });
        QObject::connect(&dialog, &BatchProcessDialog::progressChanged, [this](int v, int) { value = v; });
    }
};

void BM_ConsoleOne(benchmark::State& state)
{
    const QStringList frames = bigFrames();
    QTemporaryDir out;
    for (auto _ : state) {
        QProcess console;
        console.start(QStringLiteral(VUO_BINARY_DIR "/VUO-HDR"),
                      frames + QStringList{"-interior", "-o", out.filePath("console.jpg")});
        console.waitForFinished(-1);
        if (console.exitCode() != 0)
            state.SkipWithError("the console program failed");
    }
    state.counters["peak_MB"] = peakMegabytes(RUSAGE_CHILDREN);
}
// The console program's own peak without a merge (no arguments: its usage text).
void BM_ConsoleIdle(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess console;
        console.start(QStringLiteral(VUO_BINARY_DIR "/VUO-HDR"), QStringList());
        console.waitForFinished(-1);
    }
    state.counters["peak_MB"] = peakMegabytes(RUSAGE_CHILDREN);
}
BENCHMARK(BM_ConsoleIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(BM_ConsoleOne)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Batch(benchmark::State& state)
{
    const int n = int(state.range(0));
    const double before = residentMegabytes();
    for (auto _ : state) {
        state.PauseTiming();
        Run run(n, {"Interior"});
        state.ResumeTiming();
        if (!BatchProcessDialogAccess::start(run.dialog)) {
            state.SkipWithError("the run did not start");
            break;
        }
        spinUntil([&] { return run.completed; });
    }
    state.counters["per_bracket_s"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_MB"] = peakMegabytes(RUSAGE_SELF);
    // The process before the run (Qt's GUI libraries, the dialog): what the
    // peak holds beyond the console program's besides the run itself.
    state.counters["start_MB"] = before;
}
BENCHMARK(BM_Batch)->Arg(2)->Arg(4)->Arg(10)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Stage 0: loading; 1: merging (after alignment); 2: saving seven presets.
void BM_StopToIdle(benchmark::State& state)
{
    const int stage = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Run run(3, {"Default", "Interior", "Landscape", "LDR", "Natural", "Neutral", "Night"});
        BatchProcessDialogAccess::start(run.dialog);
        QElapsedTimer since;
        since.start();
        if (stage == 0)
            spinUntil([&] { return since.elapsed() > 150; });
        else
            spinUntil([&] { return run.value >= stage + 1; });
        if (stage == 2)
            spinUntil([&] { return since.elapsed() > 300 || run.completed; }); // well into the saves
        state.ResumeTiming();
        run.dialog.stop();
        state.PauseTiming();
        if (run.dialog.isRunning())
            state.SkipWithError("still running after stop");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StopToIdle)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Times one "Processing next image": when the busy dialog of the save hides
// (the save is done) and when the view ends its first paint of another
// picture than `shownName`.
class NextImageProbe : public QObject {
public:
    explicit NextImageProbe(MainWindow& window)
        : window(window)
        , busy(window.findChild<BusyDialog*>())
        , view(window.form()->imageArea)
    {
        if (busy)
            busy->installEventFilter(this);
        view->installEventFilter(this);
    }
    void arm(const QString& name, QEventLoop* quitWhenShown)
    {
        shownName = name;
        loop = quitWhenShown;
        savedAt = paintedAt = -1;
        clock.start();
    }
    double now() const { return clock.nsecsElapsed() / 1e6; }
    double savedAt = -1;
    double paintedAt = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!clock.isValid())
            return false;
        if (watched == busy && event->type() == QEvent::Hide && savedAt < 0)
            savedAt = now();
        if (watched == view && event->type() == QEvent::Paint && paintedAt < 0 && window.picture() &&
            window.pictureName() != shownName && view->displayedImage()) {
            static_cast<QObject*>(view)->event(event);
            paintedAt = now();
            if (loop)
                loop->quit();
            return true;
        }
        return false;
    }

private:
    MainWindow& window;
    BusyDialog* busy;
    ImageArea* view;
    QString shownName;
    QEventLoop* loop = nullptr;
    QElapsedTimer clock;
};

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A semi-automatic run in the main window over five brackets: with the
// picture of series i open and that of series i + 1 waiting (the worker held
// at its permit), "Processing next image" saves the open one (JPEG, the
// editor's settings) and brings the waiting one. Per step: save_ms from the
// trigger to the busy dialog's hiding (the save), shown_ms from there to the
// end of the view's first paint of the next picture (closing the saved
// picture, decoding the waiting one, its preview, the view's copy, the
// histogram, the paint); medians and the slowest of three steps; total_ms is
// trigger to paint. Peak memory as for BM_Batch (run it alone).
void BM_NextImage(benchmark::State& state)
{
    constexpr int steps = 3;
    std::vector<double> saves, shows;
    for (auto _ : state) {
        QTemporaryDir folder;
        MainWindow window;
        window.StyledWindow::window()->setGeometry(0, 0, 1920, 1080);
        window.showWindow();
        BatchProcessDialog& dialog = *window.batchDialog();
        NextImageProbe probe(window);
        const int brackets = steps + 2;
        configureRun(&dialog, folder, brackets, {"Interior"}, true);
        if (!BatchProcessDialogAccess::start(dialog)) {
            state.SkipWithError("the run did not start");
            break;
        }
        for (int step = 0; step < steps; ++step) {
            // The worker hands over at most two pictures beyond the open one.
            spinUntil([&] {
                return window.picture() && BatchProcessDialogAccess::pending(dialog) > 0 &&
                       BatchProcessDialogAccess::handedOver(dialog) >= std::min(step + 3, brackets);
            });
            spinFor(500); // the open picture settled: presets' previews and repaints done
            QEventLoop shown;
            probe.arm(window.pictureName(), &shown);
            window.form()->actionNextSeriesImage->trigger();
            QTimer::singleShot(120000, &shown, &QEventLoop::quit);
            if (probe.paintedAt < 0)
                shown.exec();
            if (probe.savedAt < 0 || probe.paintedAt < 0) {
                state.SkipWithError("the waiting picture was not shown");
                break;
            }
            saves.push_back(probe.savedAt);
            shows.push_back(probe.paintedAt - probe.savedAt);
            std::fprintf(stderr, "step %d: save %.1f ms, shown %.1f ms after the save (%.1f ms after the trigger)\n",
                         step + 1, saves.back(), shows.back(), probe.paintedAt);
        }
        dialog.stop();
        window.closeImage();
    }
    std::vector<double> totals;
    for (size_t k = 0; k < saves.size(); ++k)
        totals.push_back(saves[k] + shows[k]);
    state.counters["total_ms"] = median(totals);
    state.counters["save_ms"] = median(saves);
    state.counters["shown_ms"] = median(shows);
    state.counters["shown_max_ms"] = shows.empty() ? 0 : *std::max_element(shows.begin(), shows.end());
    state.counters["peak_MB"] = peakMegabytes(RUSAGE_SELF);
}
BENCHMARK(BM_NextImage)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    ScratchHome home;
    QApplication app(argc, argv);
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    setSrgbToMonitorTransform(true);
    qApp->setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
