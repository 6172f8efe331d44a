/*
 * Turns a Preset into the flat ToneMapParams block the kernels read. fillLayer copies one layer's
 * scalar settings, white-balance gains and curve identity flags, and queues a SamplingTask for
 * each table that needs sampling. runSamplingTasks then fills all queued tables in one parallel
 * loop. Tasks hold pointers into the source layer and the target block, so both must stay alive
 * and unchanged until that loop returns. buildToneMapParams does this for the preset's own layer,
 * its point lists and each placed mask; MaskPreset::toParams does it for one layer.
 */
#include "presets/ToneMapParams.h"

#include "image/ThreadPool.h"
#include "presets/CurveSampling.h"
#include "presets/Preset.h"

#include <vector>

namespace {

using Field = float MaskToneMapParams::*;

// The block's field of each PresetValue slot, in slot order.
constexpr Field kValueFields[kPresetValueCount] = {
    &MaskToneMapParams::brightness,
    &MaskToneMapParams::brightnessLights,
    &MaskToneMapParams::contrast,
    &MaskToneMapParams::contrastLights,
    &MaskToneMapParams::highlightsProtection,
    &MaskToneMapParams::lights,
    &MaskToneMapParams::lightsBlacks,
    &MaskToneMapParams::midtones,
    &MaskToneMapParams::midtonesBlacks,
    &MaskToneMapParams::shadows,
    &MaskToneMapParams::blacks,
    &MaskToneMapParams::whitePoint,
    &MaskToneMapParams::blackPoint,
    &MaskToneMapParams::sharpening,
    &MaskToneMapParams::midtoneContrast,
    &MaskToneMapParams::midtoneContrastLights,
    &MaskToneMapParams::emphasizingLight,
    &MaskToneMapParams::emphasizingLightLights,
    &MaskToneMapParams::details,
    &MaskToneMapParams::detailsLights,
    &MaskToneMapParams::clarity,
    &MaskToneMapParams::clarityLights,
    &MaskToneMapParams::temperature,
    &MaskToneMapParams::temperatureLights,
    &MaskToneMapParams::tint,
    &MaskToneMapParams::tintLights,
    &MaskToneMapParams::saturation,
    &MaskToneMapParams::saturationLights,
    &MaskToneMapParams::vibrance,
    &MaskToneMapParams::vibranceLights,
    &MaskToneMapParams::hue,
    &MaskToneMapParams::hueLights,
    &MaskToneMapParams::red,
    &MaskToneMapParams::redLights,
    &MaskToneMapParams::green,
    &MaskToneMapParams::greenLights,
    &MaskToneMapParams::blue,
    &MaskToneMapParams::blueLights,
};

} // namespace

// Positive temperature lowers red and green, and negative temperature lowers green and blue.
// Negative tint then lifts red and blue, and positive tint lifts green. Temperature 100 with tint
// 0 gives 0.3, 0.475, 1. Temperature -100 with tint -100 gives 1.35, 0.65, 0.65. Zero for both
// takes the else branches and gives 1, 1, 1.
WhiteBalanceGains whiteBalanceGains(int temperature, int tint)
{
    const float t = float(temperature);
    const float n = float(tint);
    WhiteBalanceGains g;
    if (t < 0.f) {
        g.gainR = 1.f;
        g.gainG = t * 0.0035f + 1.f;
        g.gainB = t * 0.007f + 1.f;
    } else {
        g.gainR = 1.f - t * 0.007f;
        g.gainG = 1.f - t * 0.00525f;
        g.gainB = 1.f;
    }
    if (n < 0.f) {
        g.gainR = g.gainR - n * 0.0035f;
        g.gainB = g.gainB - n * 0.0035f;
    } else {
        g.gainG = g.gainG + n * 0.0035f;
    }
    return g;
}

namespace {

// A table that needs sampling: a tone curve or a point list, and where it goes.
struct SamplingTask {
    // Exactly one of curve and points is set; runSamplingTask tests curve first.
    const CurvePoints* curve = nullptr;
    const PointList* points = nullptr;
    // Used for point lists only: it picks the clamped sampler, which buildToneMapParams sets for
    // luminance lists.
    bool clamped = false;
    // Destination inside the block: kCurveTableSize entries for a curve table, kPointTableSize for
    // a point table.
    float* table = nullptr;
};

void runSamplingTask(const SamplingTask& task)
{
    if (task.curve) {
        fillCurveTable(*task.curve, task.table, kPointTableSize, 1);
        // The curve is sampled into 256 entries, and entry 256 repeats entry 255. A read at
        // trunc(255·v) plus the next entry therefore stays defined at v = 1.
        task.table[kCurveTableSize - 1] = task.table[kCurveTableSize - 2];
    } else if (task.clamped) {
        fillPointTableClamped(*task.points, task.table, kPointTableSize, 1);
    } else {
        fillPointTable(*task.points, task.table, kPointTableSize, 1);
    }
}

// Every field of a layer except its curve tables; adds the tasks of the
// curves that are not the identity.
void fillLayer(const MaskPreset& layer, MaskToneMapParams& params, std::vector<SamplingTask>& tasks)
{
    // Each integer setting is scaled by 0.01 into its field, so 50 becomes 0.5 and a hue of -180
    // becomes -1.8.
    for (int i = 0; i < kPresetValueCount; ++i)
        params.*kValueFields[i] = float(layer.values[i]) * 0.01f;

    // Gains come from the unscaled integer settings, which whiteBalanceGains expects in -100..100.
    const WhiteBalanceGains gains =
        whiteBalanceGains(layer.values[PresetValue::Temperature], layer.values[PresetValue::Tint]);
    const WhiteBalanceGains lightsGains =
        whiteBalanceGains(layer.values[PresetValue::TemperatureLights], layer.values[PresetValue::TintLights]);
    params.gainR = gains.gainR;
    params.gainG = gains.gainG;
    params.gainB = gains.gainB;
    params.gainRLights = lightsGains.gainR;
    params.gainGLights = lightsGains.gainG;
    params.gainBLights = lightsGains.gainB;

    // Identity flags are set on every call. A table whose curve is the identity keeps whatever it
    // held, and readers ignore it.
    params.identityRgb = MaskPreset::isCurveIdentity(layer.curve);
    params.identityR = MaskPreset::isCurveIdentity(layer.curveR);
    params.identityG = MaskPreset::isCurveIdentity(layer.curveG);
    params.identityB = MaskPreset::isCurveIdentity(layer.curveB);
    params.enabled = layer.enabled;
    params.opacity = float(layer.opacity) * 0.01f;

    const CurvePoints* curves[4] = {&layer.curve, &layer.curveR, &layer.curveG, &layer.curveB};
    float* tables[4] = {params.curveTableRgb, params.curveTableR, params.curveTableG, params.curveTableB};
    const bool identity[4] = {params.identityRgb, params.identityR, params.identityG, params.identityB};
    // Only curves that are not the identity get a sampling task.
    for (int c = 0; c < 4; ++c)
        if (!identity[c])
            tasks.push_back(SamplingTask{curves[c], nullptr, false, tables[c]});
}

void runSamplingTasks(const std::vector<SamplingTask>& tasks)
{
    // With no tasks, as for identity curves and no point lists, no parallel loop is started.
    if (tasks.empty())
        return;
    // One task per index across the pool; returns only after every table is filled.
    parallelFor(0, int(tasks.size()), 1, [&](int t) { runSamplingTask(tasks[t]); }, hardwareConcurrency());
}

} // namespace

void MaskPreset::toParams(MaskToneMapParams& params) const
{
    std::vector<SamplingTask> tasks;
    // The queued tasks point into this layer and into params, and they finish before toParams
    // returns.
    fillLayer(*this, params, tasks);
    runSamplingTasks(tasks);
}

MaskToneMapParams MaskPreset::params() const
{
    // Starts from a default block, so tables of identity curves read as zeros.
    MaskToneMapParams p;
    toParams(p);
    return p;
}

ToneMapParams buildToneMapParams(const Preset& preset)
{
    ToneMapParams block;
    // Every table of the block is sampled in one parallel loop: a loop costs
    // more to start than most of its samplings take.
    std::vector<SamplingTask> tasks;
    // Room for every point list plus four curves for the preset's layer and for each of the 12
    // mask slots, the most this function can queue.
    tasks.reserve(kPointListCount + 4 * (kMaxMasks + 1));
    fillLayer(preset, block.preset, tasks);

    for (int t = 0; t < kPointListCount; ++t) {
        // Tables follow pointListOfTable: table 0 holds list 21, and table 3 holds list 0.
        const int l = pointListOfTable(t);
        // pointsEmpty is indexed by list, not by table.
        block.pointsEmpty[l] = preset.points[l].isEmpty();
        // Hue lists wrap around the colour circle; luminance lists end at black and white.
        if (!block.pointsEmpty[l])
            tasks.push_back(SamplingTask{nullptr, &preset.points[l], l % 3 == 2, block.pointTables[t]});
    }

    // Every slot starts disabled with opacity 1, and stays so unless a mask with its number is
    // placed below.
    for (MaskToneMapParams& slot : block.masks) {
        slot.enabled = false;
        slot.opacity = 1.f;
    }
    // A damaged preset may carry a mask number outside 1..12 or twice: such a
    // mask has no slot, and the first one placed keeps its slot.
    bool placed[kMaxMasks] = {};
    // Null masks are skipped as well. With two masks numbered 3, the first fills masks[2] and the
    // second is dropped.
    for (const MaskPresetPtr& mask : preset.masks) {
        if (!mask || mask->maskNumber < 1 || mask->maskNumber > kMaxMasks || placed[mask->maskNumber - 1])
            continue;
        placed[mask->maskNumber - 1] = true;
        fillLayer(*mask, block.masks[mask->maskNumber - 1], tasks);
    }

    // All tables are written into block before it is returned.
    runSamplingTasks(tasks);
    return block;
}
