// The main window's editing road on a 24-megapixel picture fitted into a
// 1920 x 1080 frame: one slider step, one undo, one preset hover and one
// monitor-profile switch, each until the view and the histogram are
// repainted; and the start of an empty window to its first paint.
// Goals: a step, an undo or a hover under 50 ms on 8 threads and 120 ms on 2
// (taskset -c 0,1); a profile switch under 0.5 s on 8 threads and 1.5 s on 2;
// start to first paint under 1 s on 2 threads.
#include "ScratchHome.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"

#include "../tests/hdrimage/PictureFixtures.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/look/StylePalette.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <QSlider>

namespace {

struct Scene {
    MainWindow window;
    QSlider* slider = nullptr;

    Scene()
    {
        window.StyledWindow::window()->setGeometry(0, 0, 1920, 1080);
        window.showWindow();
        QApplication::processEvents();
        auto picture = fixtures::syntheticPicture(6000, 4000);
        picture->setColorProfile(srgbProfile());
        window.installMergedImage(picture, QStringLiteral("bench-HDR"), srgbProfile(), QByteArray());
        QApplication::processEvents();
        QWidget* row = window.form()->basicPanel->findChild<QWidget*>(QStringLiteral("brightness"));
        slider = row ? row->findChild<QSlider*>(QStringLiteral("slider")) : nullptr;
    }
};

Scene* theScene = nullptr;

void settle()
{
    QApplication::processEvents();
}

void BM_SliderStep(benchmark::State& state)
{
    Scene& s = *theScene;
    bool up = true;
    for (auto _ : state) {
        s.slider->triggerAction(up ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
        settle();
        up = !up;
    }
}
BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndoRedo(benchmark::State& state)
{
    Scene& s = *theScene;
    bool undo = true;
    for (auto _ : state) {
        (undo ? s.window.form()->actionUndo : s.window.form()->actionRedo)->trigger();
        settle();
        undo = !undo;
    }
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PresetHover(benchmark::State& state)
{
    Scene& s = *theScene;
    const PresetPtr night = findPresetByName(QStringLiteral("Night"));
    bool over = true;
    for (auto _ : state) {
        emit s.window.form()->presetsPanel->presetFocused(over ? night : nullptr);
        settle();
        over = !over;
    }
    if (!over)
        emit s.window.form()->presetsPanel->presetFocused(nullptr);
}
BENCHMARK(BM_PresetHover)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MonitorProfileSwitch(benchmark::State& state)
{
    Scene& s = *theScene;
    QAction* proPhoto = nullptr;
    QAction* adobe = nullptr;
    for (QAction* a : s.window.monitorMenu()->actions()) {
        if (a->text() == proPhotoProfile().name)
            proPhoto = a;
        if (a->text() == adobeRgbProfile().name)
            adobe = a;
    }
    bool first = true;
    for (auto _ : state) {
        (first ? proPhoto : adobe)->trigger();
        settle();
        first = !first;
    }
}
BENCHMARK(BM_MonitorProfileSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        MainWindow window;
        window.StyledWindow::window()->setGeometry(0, 0, 1920, 1080);
        window.showWindow();
        QApplication::processEvents();
        state.PauseTiming();
        window.StyledWindow::window()->hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ScratchHome home;
    QApplication app(argc, argv);
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    setSrgbToMonitorTransform(true);
    qApp->setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);
    Scene s;
    theScene = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theScene = nullptr;
    return 0;
}
