// The render setup, the tile kernels' choice of vector width and the
// kernels of single pixels, which run at four lanes.
#include "hdrimage/ToneMapKernel.h"

#include "hdrimage/ToneMapPipeline.h"
#include "image/VectorLevel.h"

#include <cstring>

namespace tonemap {

namespace {

// True when any of the block's four curves (the combined RGB one or the R, G or B one) is not an
// identity.
bool hasCurve(const MaskToneMapParams& block)
{
    return !block.identityRgb || !block.identityR || !block.identityG || !block.identityB;
}

// The slot of `table` among the first `count` tables of `slots`, which it
// joins when no table there holds the same bits.
int slotOf(const float* table, const float** slots, int& count)
{
    // A table matches an earlier one by pointer or by equal bits over kCurveTableSize floats, so
    // layers holding copies of one curve share a slot; a new table takes index count and count
    // grows by one, so slots needs room for one more entry.
    for (int k = 0; k < count; ++k)
        if (slots[k] == table || std::memcmp(slots[k], table, kCurveTableSize * sizeof(float)) == 0)
            return k;
    slots[count] = table;
    return count++;
}

} // namespace

// Reads field `index` through the member-pointer table kParamFields; index must lie in 0 ..
// ParamCount - 1.
float paramValue(const MaskToneMapParams& block, int index) { return block.*kParamFields[index]; }

PairedTables::PairedTables() = default;
PairedTables::PairedTables(const PairedTables& other) = default;
PairedTables& PairedTables::operator=(const PairedTables& other) = default;
PairedTables::~PairedTables() = default;

// Replaces whatever storage this object held with `count` uninitialised floats and returns their
// start.
float* PairedTables::allocate(int count)
{
    storage.reset(new float[count]);
    return storage.get();
}

// Keeps a pointer to `p`, so the parameters must outlive the setup, while `st` becomes the setup's
// own state, changed below.
ToneMapSetup::ToneMapSetup(const ToneMapParams& p, const ToneMapState& st) : params(&p), state(st)
{
    // Clamped to 0 .. 12 so it can index maskEnabled below and the per-layer arrays later: -1
    // becomes 0, 15 becomes 12.
    state.currentMask = std::min(std::max(state.currentMask, 0), 12);
    for (int i = 0; i < ParamCount; ++i)
        global[i] = paramValue(p.preset, i);
    // Table t is dropped when the empty flag three places before it, wrapping round, is set: t = 0
    // checks flag 21, t = 5 checks flag 2.
    for (int t = 0; t < 24; ++t)
        table[t] = p.pointsEmpty[(t + 21) % 24] ? nullptr : p.pointTables[t];
    anyCurve = hasCurve(p.preset);
    // Enabled masks are listed by number 1 .. 12 in rising order; the block of mask n is masks[n -
    // 1].
    for (int n = 1; n <= 12; ++n) {
        if (!p.masks[n - 1].enabled)
            continue;
        masks[maskCount++] = n;
        anyCurve = anyCurve || hasCurve(p.masks[n - 1]);
    }
    currentMaskBit = state.maskEnabled[state.currentMask];
    // Per channel, layer 0 (the preset, always on) and layers 1 .. 12 get a slot for the RGB curve
    // in [0] and for the channel's own curve in [1], -1 where the curve is an identity or the mask
    // is off; count restarts for each channel, so slots are shared only within one channel.
    for (int ch = 0; ch < 3; ++ch) {
        int count = 0;
        for (int layer = 0; layer <= 12; ++layer) {
            const MaskToneMapParams& block = layer == 0 ? p.preset : p.masks[layer - 1];
            const bool on = layer == 0 || block.enabled;
            const bool identity = ch == 0 ? block.identityR : ch == 1 ? block.identityG : block.identityB;
            const float* table = ch == 0 ? block.curveTableR : ch == 1 ? block.curveTableG : block.curveTableB;
            curveSlot[ch][layer][0] = static_cast<signed char>(
                on && !block.identityRgb ? slotOf(block.curveTableRgb, curveSlotTable[ch], count) : -1);
            curveSlot[ch][layer][1] =
                static_cast<signed char>(on && !identity ? slotOf(table, curveSlotTable[ch], count) : -1);
        }
    }

    // A parameter that any enabled mask sets goes to maskParams and every other one to
    // globalParams, so the two lists split 0 .. ParamCount - 1; zero[i] holds only when the preset
    // and all enabled masks leave it at 0.
    for (int i = 0; i < ParamCount; ++i) {
        bool setByMask = false;
        for (int k = 0; k < maskCount; ++k)
            setByMask = setByMask || paramValue(p.masks[masks[k] - 1], i) != 0.0f;
        zero[i] = paramValue(p.preset, i) == 0.0f && !setByMask;
        if (setByMask)
            maskParams[maskParamCount++] = i;
        else
            globalParams[globalParamCount++] = i;
    }
    // Each enabled mask's row is compacted into maskParams order and zero-filled after: with
    // maskParams {2, 5}, values[0] holds parameter 2 and values[1] parameter 5. Rows of disabled
    // masks are not written.
    for (int k = 0; k < maskCount; ++k) {
        float* values = maskValues[masks[k] - 1];
        std::fill(values, values + ParamCount, 0.0f);
        for (int j = 0; j < maskParamCount; ++j)
            values[j] = paramValue(p.masks[masks[k] - 1], maskParams[j]);
    }
    // The 24 tables form 8 groups of three, and a group counts when any of its three is present.
    for (int group = 0; group < 8; ++group)
        points[group] = table[3 * group] || table[3 * group + 1] || table[3 * group + 2];
    // Only groups 1 .. 7, and only the first two tables of each, decide this.
    for (int group = 1; group < 8; ++group)
        hueIndexed = hueIndexed || table[3 * group] || table[3 * group + 1];
    int pairCount = 0;
    for (const auto& pair : kTablePairs)
        pairCount += table[pair[0]] && table[pair[1]];
    // Storage is sized for the pairs whose two tables both exist, 2 · kPointTableSize floats each
    // (two pairs take 4 · kPointTableSize), and holds them interleaved so one index reads both;
    // paired is set only at those pairs' first table.
    if (pairCount > 0) {
        float* next = pairStorage.allocate(2 * kPointTableSize * pairCount);
        for (const auto& pair : kTablePairs) {
            if (!table[pair[0]] || !table[pair[1]])
                continue;
            for (int i = 0; i < kPointTableSize; ++i) {
                next[2 * i] = table[pair[0]][i];
                next[2 * i + 1] = table[pair[1]][i];
            }
            paired[pair[0]] = next;
            next += 2 * kPointTableSize;
        }
    }
    neutralBalance = zero[Temperature] && zero[TemperatureLights] && zero[Tint] && zero[TintLights];
}

void toneMapTileRgbx8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    // Asked on every call: the widest level reported picks sixteen lanes, then eight, else the
    // four-lane baseline.
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        toneMapTileRgbx8Avx512(setup, source, target);
    else if (level >= VectorLevel::Avx2)
        toneMapTileRgbx8Avx2(setup, source, target);
    else
        tileRgbx8<Float4>(setup, source, target);
}

void toneMapTileRgb8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        toneMapTileRgb8Avx512(setup, source, target);
    else if (level >= VectorLevel::Avx2)
        toneMapTileRgb8Avx2(setup, source, target);
    else
        tileRgb8<Float4>(setup, source, target);
}

void toneMapTileRgb16(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target)
{
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        toneMapTileRgb16Avx512(setup, source, target);
    else if (level >= VectorLevel::Avx2)
        toneMapTileRgb16Avx2(setup, source, target);
    else
        tileRgb16<Float4>(setup, source, target);
}

void toneMapTileRgbFloat(const ToneMapSetup& setup, const PointHDR* source, float* target)
{
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        toneMapTileRgbFloatAvx512(setup, source, target);
    else if (level >= VectorLevel::Avx2)
        toneMapTileRgbFloatAvx2(setup, source, target);
    else
        tileRgbFloat<Float4>(setup, source, target);
}

void toneMapPixelRgb8(const ToneMapSetup& base, const PointHDR& pixel, unsigned char* rgb)
{
    const DenormalsAsZero flush;
    const Setup<Float4> setup(base);
    // The pixel fills all four lanes so the baseline pipeline runs unchanged; only lane 0 is read
    // back.
    const PointHDR four[4] = {pixel, pixel, pixel, pixel};
    Pixels<Float4> px;
    Float4 c[1][3];
    toneMapGroups<Float4, 1>(setup, four, &px, c);
    alignas(16) int v[3][4];
    scaledLanes(c[0], 255.0f, v);
    for (int ch = 0; ch < 3; ++ch)
        rgb[ch] = static_cast<unsigned char>(v[ch][0]);
}

void toneMapColors(const ToneMapSetup& base, const PointHDR* pixels, int count, float* rgb, int* overlay)
{
    const DenormalsAsZero flush;
    const Setup<Float4> setup(base);
    Pixels<Float4> px;
    // Steps four pixels at a time, so with count 10 pixels 0 .. 7 are written and pixels 8 and 9
    // are not.
    for (int i = 0; i + 4 <= count; i += 4) {
        Float4 c[1][3];
        toneMapGroups<Float4, 1>(setup, pixels + i, &px, c);
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < 4; ++k)
                rgb[3 * (i + k) + ch] = c[0][ch][k];
        // overlay gets four ints per step, the same weights that tileRgbx8 packs as its fourth
        // byte.
        if (overlay)
            overlayWeights(setup, pixels + i, px, overlay + i);
    }
}

} // namespace tonemap
