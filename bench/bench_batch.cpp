// Batch processing of 24-megapixel brackets (the room bracket enlarged to
// 6000 x 4000, written once to $TMPDIR/vuo-bench-batch): an automatic JPEG
// run over N brackets with one preset, the console program on one bracket
// (t1), and the time from Stop to an idle dialog while a run loads, merges or
// saves seven presets.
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
#include "imagefiles/IccProfile.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/PresetsList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <sys/resource.h>

// The dialog's friend: starts a run without the modal loop.
struct BatchProcessDialogAccess {
    static bool start(BatchProcessDialog& d) { return d.canClose(1); }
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

// A dialog set up for an automatic JPEG run over `brackets` brackets.
struct Run {
    QTemporaryDir folder;
    float progressValue = 0.0f;
    BatchProcessDialog dialog{nullptr, &progressValue};
    bool completed = false;
    int value = 0;

    Run(int brackets, const QStringList& presets)
    {
        const QStringList frames = bigFrames();
        QDir(folder.path()).mkpath("source");
        for (int b = 0; b < brackets; ++b)
            for (int k = 0; k < 3; ++k)
                QFile::link(frames[k], folder.filePath(QStringLiteral("source/b%1_%2.jpg").arg(b, 3, 10, QChar('0')).arg(k)));
        auto* d = &dialog;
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
        d->findChild<QRadioButton*>("automaticMode")->setChecked(true);
        d->findChild<QCheckBox*>("currentPreset")->setChecked(false);
        d->findChild<PresetsList*>("presetsList")->setSelectedPresets(presets);
        QObject::connect(d, &BatchProcessDialog::processCompleted, [this] { completed = true; });
        QObject::connect(d, &BatchProcessDialog::progressChanged, [this](int v, int) { value = v; });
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
BENCHMARK(BM_ConsoleOne)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Batch(benchmark::State& state)
{
    const int n = int(state.range(0));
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

} // namespace

int main(int argc, char** argv)
{
    ScratchHome home;
    QApplication app(argc, argv);
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
