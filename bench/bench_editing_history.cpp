// GUI-thread costs of editing with a long history: one slider step (the event
// until the value is stored and parameterChanged emitted, with the repaint
// and, for wheel and key steps, the merged history entry), one undo or redo
// step up to presetSelected, refilling the lists from a project's history,
// and the memory of an entry. The preset holds all 24 point lists (20 points
// each) and 12 masks, and page 0 already holds 5,000 entries. The work is
// single-threaded: the figures are the same on 2 cores as on 8.
#include "presets/PresetHistory.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/ParameterControl.h"
#include "ui/look/StylePalette.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <malloc.h>

namespace {

constexpr int kEntries = 5000;
constexpr int kMaskEntries = 200;

PresetPtr fullPreset()
{
    auto preset = std::make_shared<Preset>(QStringLiteral("Full"));
    for (int l = 0; l < kPointListCount; ++l)
        for (int i = 0; i < 20; ++i)
            preset->points[l].append(PointLCH{i / 20.0, 0.3 * ((i % 5) - 2) / 2.0, 0.15f});
    for (int m = 1; m <= kMaxMasks; ++m)
        preset->masks.append(std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(m), m, m));
    return preset;
}

// A panel tracking the full preset with `entries` closed page-0 entries.
struct Editor {
    PresetPtr preset = fullPreset();
    HistoryPanel panel;
    ParameterControl row;
    int selections = 0;

    explicit Editor(int entries)
    {
        panel.addPreset(preset);
        panel.clear();
        int& contrast = preset->values[PresetValue::Contrast];
        for (int i = 0; i < entries; ++i) {
            contrast = i % 2 ? 10 : -10;
            panel.addItem(QStringLiteral("Contrast: %1").arg(contrast), &contrast, true, false);
        }
        row.setLabelText(QStringLiteral("Brightness"));
        row.setParameter(&preset->values[PresetValue::Brightness],
                         &preset->resetValues[resetIndexOf(PresetValue::Brightness)]);
        row.setHistoryCallbacks(panel.historyCallbacks());
        QObject::connect(&panel, &HistoryPanel::presetSelected, [this] { ++selections; });
        row.resize(380, 24);
        panel.resize(341, 384);
        row.show();
        panel.show();
        QApplication::processEvents();
    }

    QSlider* slider() { return row.findChild<QSlider*>(QStringLiteral("slider")); }
    QSpinBox* spinBox() { return row.findChild<QSpinBox*>(QStringLiteral("spinBox")); }
};

QPoint handleCentre(const QSlider* s, int value)
{
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = opt.sliderValue = value;
    // Style-sheet rules of horizontal sliders match on this state.
    if (s->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

static void BM_SliderDragStep(benchmark::State& state)
{
    Editor editor(int(state.range(0)));
    QSlider* s = editor.slider();
    const QPoint a = handleCentre(s, 10), b = handleCentre(s, 30);
    sendMouse(s, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        sendMouse(s, QEvent::MouseMove, flip ? b : a, Qt::NoButton, Qt::LeftButton);
    }
    sendMouse(s, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
    state.counters["history"] = editor.panel.list(0)->count();
}
// The step must not grow with the history: a short list against 5,000 entries.
BENCHMARK(BM_SliderDragStep)->Arg(200)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

static void BM_SliderWheelStep(benchmark::State& state)
{
    Editor editor(int(state.range(0)));
    QSlider* s = editor.slider();
    bool up = false;
    for (auto _ : state) {
        up = !up;
        QWheelEvent e(QPointF(5, 5), QPointF(s->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, up ? 120 : -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(s, &e);
    }
    state.counters["history"] = editor.panel.list(0)->count();
}
BENCHMARK(BM_SliderWheelStep)->Arg(200)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

static void BM_SpinBoxKeyStep(benchmark::State& state)
{
    Editor editor(int(state.range(0)));
    QSpinBox* box = editor.spinBox();
    bool up = false;
    for (auto _ : state) {
        up = !up;
        QKeyEvent e(QEvent::KeyPress, up ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(box, &e);
    }
    state.counters["history"] = editor.panel.list(0)->count();
}
BENCHMARK(BM_SpinBoxKeyStep)->Arg(200)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

static void BM_UndoRedoStep(benchmark::State& state)
{
    Editor editor(int(state.range(0)));
    const HistoryCallbacks history = editor.panel.historyCallbacks();
    // Walk up and down the middle of the list: each step recolours and composes.
    for (int i = 0; i < 100; ++i)
        history.undo();
    bool down = false;
    for (auto _ : state) {
        down = !down;
        if (down)
            history.undo();
        else
            history.redo();
    }
    state.counters["selections"] = editor.selections;
}
BENCHMARK(BM_UndoRedoStep)->Arg(200)->Arg(kEntries)->Unit(benchmark::kMicrosecond);

static void BM_SetPresetHistory(benchmark::State& state)
{
    PresetPtr preset = fullPreset();
    auto history = std::make_shared<PresetHistory>();
    for (int i = 0; i < kEntries; ++i) {
        preset->values[PresetValue::Contrast] = i % 200 - 100;
        preset->description = QStringLiteral("Contrast: %1").arg(i % 200 - 100);
        history->appendPreset(std::static_pointer_cast<Preset>(preset->cloneWithoutMasks()));
    }
    history->setCurrentIndex(kEntries - 1);
    for (int m = 1; m <= kMaxMasks; ++m) {
        for (int i = 0; i < kMaskEntries; ++i) {
            auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(m), m, m);
            mask->values[PresetValue::Brightness] = i % 200 - 100;
            mask->description = QStringLiteral("Brightness: %1").arg(i % 200 - 100);
            history->appendMask(m, mask);
        }
        history->setMaskCurrentIndex(m, kMaskEntries - 1);
    }
    HistoryPanel panel;
    panel.setPreset(preset);
    panel.resize(341, 384);
    panel.show();
    for (auto _ : state) {
        panel.setPresetHistory(history);
        state.PauseTiming();
        panel.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetPresetHistory)->Unit(benchmark::kMillisecond);

// Heap bytes per page-0 entry whose edit left the point lists alone.
static void BM_EntryMemory(benchmark::State& state)
{
    double perEntry = 0;
    for (auto _ : state) {
        PresetPtr preset = fullPreset();
        HistoryPanel panel;
        panel.addPreset(preset);
        panel.clear();
        int& contrast = preset->values[PresetValue::Contrast];
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kEntries; ++i) {
            contrast = i % 2 ? 10 : -10;
            panel.addItem(QStringLiteral("Contrast: %1").arg(contrast), &contrast, true, false);
        }
        const size_t after = mallinfo2().uordblks;
        perEntry = double(after - before) / kEntries;
    }
    state.counters["bytesPerEntry"] = perEntry;
}
BENCHMARK(BM_EntryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's look: its style sheet makes painting dearer than plain Fusion.
    app.setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
