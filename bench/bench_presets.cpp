// Building the tone-mapping parameter block, which runs on every slider move.
#include "presets/CurveSampling.h"
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"

#include <benchmark/benchmark.h>

namespace {

// Four control points whose ends move with lift in opposite directions, so the curve is never the
// identity: lift 0.05 gives (0, 0.05), (0.25, 0.35), (0.6, 0.65) and (1, 0.95).
CurvePoints bentCurve(double lift)
{
    return {QPointF(0, lift), QPointF(0.25, 0.3 + lift), QPointF(0.6, 0.65), QPointF(1, 1 - lift)};
}

// Every table sampled: 24 point lists, 4 curves on the preset and on each of 12 masks.
Preset fullPreset()
{
    Preset preset(QStringLiteral("Full"));
    preset.curve = bentCurve(0.05);
    preset.curveR = bentCurve(0.02);
    preset.curveG = bentCurve(0.03);
    preset.curveB = bentCurve(0.04);
    // Each point list gets the same three points, so no list is empty and each one gets sampled.
    for (int l = 0; l < kPointListCount; ++l)
        preset.points[l] = {PointLCH{0.1, 0.4, 0.2f}, PointLCH{0.45, -0.3, 0.3f}, PointLCH{0.8, 0.2, 0.15f}};
    for (int m = 1; m <= kMaxMasks; ++m) {
        auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(m), m, m);
        // The master curve bends a little more on each mask (0.01 for mask 1, up to 0.12 for mask
        // 12), while the three channel curves match the preset's.
        mask->curve = bentCurve(0.01 * m);
        mask->curveR = bentCurve(0.02);
        mask->curveG = bentCurve(0.03);
        mask->curveB = bentCurve(0.04);
        preset.masks.append(mask);
    }
    return preset;
}

} // namespace

static void BM_BuildToneMapParams(benchmark::State& state)
{
    // The preset is built once, outside the timed loop, so only buildToneMapParams is measured.
    const Preset preset = fullPreset();
    for (auto _ : state) {
        ToneMapParams params = buildToneMapParams(preset);
        // Reading one table entry keeps the whole build from being optimised away.
        benchmark::DoNotOptimize(params.pointTables[0][0]);
    }
}
BENCHMARK(BM_BuildToneMapParams)->Unit(benchmark::kMicrosecond);

static void BM_SamplePointList(benchmark::State& state)
{
    const PointList points = {PointLCH{0.1, 0.4, 0.2f}, PointLCH{0.45, -0.3, 0.3f}, PointLCH{0.8, 0.2, 0.15f}};
    for (auto _ : state)
        benchmark::DoNotOptimize(samplePoints(points, 256));
}
BENCHMARK(BM_SamplePointList)->Unit(benchmark::kMicrosecond);

static void BM_SampleCurve(benchmark::State& state)
{
    const CurvePoints curve = bentCurve(0.05);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampleCurve(curve, 256));
}
BENCHMARK(BM_SampleCurve)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
