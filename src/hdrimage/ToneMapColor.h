// Tone mapping, stages 14 to 19: gamut compression, vibrance and saturation,
// contrast, sharpening on layer 3, channel balance and the tone curves of the
// whole image and the masks.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {
namespace {

// Stages 14 and 15: compression into the unit cube, then vibrance and
// saturation, which move toward the reshaped colour or toward grey.
template <typename Vec>
TONEMAP_INLINE void vibrance(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    Vec c13[3];
    compress(px.c, c13);
    if (px.allZero(s, {Vibrance, VibranceLights, Saturation, SaturationLights}) &&
        !s.hasPoints(SaturationTables)) {
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = c13[ch]; // the amount is 0
        return;
    }
    const Vec l13 = lum(c13);

    const Vec vb = px.eff[VibranceLights] * Vec(2.0f) * px.tau + px.eff[Vibrance];
    const Vec mx = maxOf(px.c), mn = minOf(px.c);
    const Vec sat12 = guardedDiv(mx - mn, mx);
    const Vec wlt = min(one, Vec(2.0f) - min(Vec(2.0f), mx + mn));
    // Skin tones (near 15 degrees) take less positive vibrance.
    const Vec hh = select(px.h2 > Vec(180.0f), px.h2 - Vec(360.0f), px.h2);
    const Vec dd = min(Vec(60.0f), abs(hh - Vec(15.0f))) * Vec(0.016666668f);
    const Vec skin1 = one - dd * dd;
    const auto warm = vb > zero;
    const Vec sk = select(warm, skin1 * skin1, zero);
    Vec v = px.s2 + Vec(2.5f) * vb * (one - min(one, sat12 * Vec(s.state.profileSaturation))) *
                           (Vec(1.3f) - sk) * wlt * max(zero, one + select(warm, px.s2, zero));
    v = max(Vec(-1.0f), v);

    const Vec keep = one - abs(v);
    const Vec toGrey = -v * l13;
    const auto positive = v > zero;
    if (anyLane(positive)) {
        Vec shaped[3];
        reshape(c13, px.q, shaped);
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = c13[ch] * keep + select(positive, v * shaped[ch], toGrey);
    } else {
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = c13[ch] * keep + toGrey;
    }
}

// Stage 16: contrast, half on the channel itself and half as the ratio of the
// same S-curve applied to the pixel's tone. At tone 0 the ratio is 0.
template <typename Vec>
TONEMAP_INLINE void contrast(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f), half = Vec(0.5f);
    const Vec x = lum(px.c) * px.tau * px.iY;
    const Vec ct = combine(s, ContrastTables, px.eff[ContrastLights] * (Vec(4.0f) * px.tau2) + px.eff[Contrast],
                              px.ptsContrast);
    const Vec kC = one + (half - abs(half - min(one, x))) * Vec(1.8f) * ct;
    const Vec rC = select(x > zero, max(zero, (x - half) * kC + half) / x, zero);
    for (int ch = 0; ch < 3; ++ch) {
        const Vec p = max(zero, px.c[ch]);
        px.c[ch] = max(zero, half * ((p - half) * kC + half + p * rC));
    }
}

// Stage 17: sharpening on layer 3.
template <typename Vec>
TONEMAP_INLINE void sharpening(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec l = lum(px.c);
    if (px.isZero(s, Sharpening)) {
        const auto lit = l > zero; // the ratio is 1, or 0 by its guard
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = max(zero, select(lit, px.c[ch], zero));
        return;
    }
    const Vec x = l * px.iY;
    const Vec g = sqrtApprox(x) + x;
    const Vec sh = px.eff[Sharpening];
    const Vec delta = select(sh > zero, Vec(2.0f), Vec(0.5f)) * px.d3 * sh * g;
    const Vec ratio = guardedDiv(delta + l, l);
    const Vec over = clamp01((l - Vec(0.9f)) * Vec(10.0f));
    const Vec darken = delta * (one - over * over);
    const auto up = delta >= zero;
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = max(zero, select(up, px.c[ch] * ratio, px.c[ch] + darken));
}

// Stage 18: red, green and blue balance, then the luminance is held.
template <typename Vec>
TONEMAP_INLINE void channelBalance(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec lo = lum(px.c);
    if (px.allZero(s, {Red, RedLights, Green, GreenLights, Blue, BlueLights})) {
        const auto lit = lo > Vec(0.0f);
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = select(lit, px.c[ch], Vec(0.0f));
        return;
    }
    Vec c17[3];
    for (int ch = 0; ch < 3; ++ch) {
        const Vec k = px.eff[RedLights + 2 * ch] * px.tau + px.eff[Red + 2 * ch];
        c17[ch] = px.c[ch] + (sqrtApprox(px.c[ch]) - px.c[ch]) * k;
    }
    const Vec ln = lum(c17);
    const auto lower = ln < lo;
    const Vec ratio = guardedDiv(lo, ln);
    const Vec raise = lo - ln;
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = select(lower, c17[ch] + raise, c17[ch] * ratio);
}

// Stage 19: tone curves of the whole image and the masks, added as offsets
// (the RGB curve and the channel curve add up), masks weighted by their weight.
// A table that several layers share is read once, its offsets kept for the
// others; the sums run over the layers in the same order as ever.
template <typename Vec>
TONEMAP_INLINE void toneCurves(const Setup<Vec>& s, Pixels<Vec>& px)
{
    if (!s.anyCurve)
        return; // every table is the identity: offsets of 0
    for (int ch = 0; ch < 3; ++ch) {
        const Vec c = px.c[ch];
        const Vec v = clamp01(c);
        const Vec xv = Vec(255.0f) * v;
        alignas(64) int i[kLanes<Vec>];
        tableIndex(xv, i);
        const Vec f = xv - truncate(xv);
        // Offsets from the identity at entries i and i + 1, by slot (as
        // plain lanes: vectors would be cleared on construction).
        alignas(64) float atLanes[kCurveSlots][kLanes<Vec>], nextLanes[kCurveSlots][kLanes<Vec>];
        uint32_t read = 0;
        const auto offsets = [&](int slot, Vec& at, Vec& next) TONEMAP_LAMBDA_INLINE {
            if (read >> slot & 1u) {
                at = Vec::loadAligned(atLanes[slot]);
                next = Vec::loadAligned(nextLanes[slot]);
                return;
            }
            gatherPairs(s.curveSlotTable[ch][slot], i, at, next);
            at = at - v;
            next = next - v;
            at.storeAligned(atLanes[slot]);
            next.storeAligned(nextLanes[slot]);
            read |= 1u << slot;
        };
        Vec A = Vec(0.0f), B = Vec(0.0f);
        // The whole image's curves unweighted (w·x would be x).
        for (int kind = 0; kind < 2; ++kind) {
            const int slot = s.curveSlot[ch][0][kind];
            if (slot < 0)
                continue;
            Vec at, next;
            offsets(slot, at, next);
            A = A + at;
            B = B + next;
        }
        for (int k = 0; k < px.activeCount; ++k) {
            const int n = px.active[k];
            const Vec w = px.weight[n];
            for (int kind = 0; kind < 2; ++kind) {
                const int slot = s.curveSlot[ch][n][kind];
                if (slot < 0)
                    continue;
                Vec at, next;
                offsets(slot, at, next);
                A = A + w * at;
                B = B + w * next;
            }
        }
        px.c[ch] = c + (Vec(1.0f) - f) * A + f * B;
    }
}

} // namespace
} // namespace tonemap
