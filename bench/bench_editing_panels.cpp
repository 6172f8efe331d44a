// GUI-thread costs of the Basic, Advanced, Colour and Histogram docks:
//  - the histogram side of one edit: the 512-pixel preview of a 24 MP picture
//    (512 x 341) given new parameters, its histogram computed, and handed to
//    the Histogram dock and the Curves dock, both repainted;
//  - one chart background of 660 x 210 device pixels (a 330-pixel chart at a
//    pixel ratio of 2) through a real monitor profile (Adobe RGB), on 8 and
//    on 2 worker threads;
//  - one pick of the white-balance pipette: the 5 x 5 sample, the search, the
//    rows rebound and the history entry on a real history.
// For figures on two cores run it under `taskset -c 0,1`.
#include "../tests/hdrimage/PictureFixtures.h"

#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "presets/Preset.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/ChartBackgrounds.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/HistoryPanel.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

void BM_HistogramSideOfAnEdit(benchmark::State& state)
{
    auto preview = fixtures::syntheticPicture(512, 341);
    PresetPtr preset = createDefaultPreset();
    ToneMapParams blocks[2] = {buildToneMapParams(*preset), {}};
    preset->values[PresetValue::Brightness] = 30;
    blocks[1] = buildToneMapParams(*preset);
    HistogramPanel histogram;
    CurvesPanel curves;
    curves.setPreset(preset);
    histogram.resize(371, 240);
    curves.resize(330, 300);
    histogram.show();
    curves.show();
    QApplication::processEvents();
    int edit = 0;
    for (auto _ : state) {
        preview->setToneMapParams(blocks[edit++ & 1]);
        preview->computeHistogram();
        histogram.setHistogram(*preview->histogram());
        curves.setHistogram(*preview->histogram());
        curves.repaint();
    }
}
BENCHMARK(BM_HistogramSideOfAnEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The panels' share of it: the block handed over and both docks repainted.
void BM_HistogramDocksRepaint(benchmark::State& state)
{
    auto preview = fixtures::syntheticPicture(512, 341);
    preview->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    preview->computeHistogram();
    HistogramPanel histogram;
    CurvesPanel curves;
    curves.setPreset(createDefaultPreset());
    histogram.resize(371, 240);
    curves.resize(330, 300);
    histogram.show();
    curves.show();
    QApplication::processEvents();
    for (auto _ : state) {
        histogram.setHistogram(*preview->histogram());
        curves.setHistogram(*preview->histogram());
        curves.repaint();
    }
}
BENCHMARK(BM_HistogramDocksRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistogramDockRepaint(benchmark::State& state)
{
    auto preview = fixtures::syntheticPicture(512, 341);
    preview->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    preview->computeHistogram();
    HistogramPanel histogram;
    histogram.resize(371, 240);
    histogram.show();
    QApplication::processEvents();
    Histogram block = *preview->histogram();
    block.valid = state.range(0) != 0;
    for (auto _ : state)
        histogram.setHistogram(block);
}
BENCHMARK(BM_HistogramDockRepaint)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChartBackground(benchmark::State& state)
{
    const int threads = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ChartBackgrounds::generate(ChartBackgrounds::Formula::ContrastChroma, QSize(660, 210), threads));
    state.counters["threads"] = threads;
}
BENCHMARK(BM_ChartBackground)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhiteBalancePick(benchmark::State& state)
{
    auto picture = fixtures::syntheticPicture(512, 341);
    PresetPtr preset = createDefaultPreset();
    picture->setToneMapParams(buildToneMapParams(*preset));
    HistoryPanel history;
    history.addPreset(preset);
    ColorPanel panel;
    panel.setPreset(preset);
    panel.setHistoryCallbacks(history.historyCallbacks());
    const ColorPickerCallbacks callbacks = panel.colorPickerCallbacks();
    int pick = 0;
    for (auto _ : state) {
        // Two spots of different colour: every pick changes the values.
        const int x = (pick++ & 1) ? 100 : 400;
        float t, n, tL, nL;
        const ColorRgbFloat color = picture->sampleWhiteBalance(x, 170, t, n, tL, nL);
        callbacks.pick(color, t, n, tL, nL);
    }
    state.counters["temperature"] = preset->values[PresetValue::Temperature];
}
BENCHMARK(BM_WhiteBalancePick)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A real monitor profile: colour-managed chart backgrounds and palette.
    loadBuiltInIccProfiles(QCoreApplication::applicationDirPath() + QStringLiteral("/../iccprofiles"));
    setMonitorProfile(adobeRgbProfile());
    setSrgbToMonitorTransform(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
