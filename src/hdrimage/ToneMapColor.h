// Tone mapping, stages 14 to 19: gamut compression, vibrance and saturation,
// contrast, sharpening on layer 3, channel balance and the tone curves of the
// whole image and the masks.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {

// Stages 14 and 15: compression into the unit cube, then vibrance and
// saturation, which move toward the reshaped colour or toward grey.
TONEMAP_INLINE void vibrance(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    Float4 c13[3];
    compress(px.c, c13);
    if (px.allZero(s, {Vibrance, VibranceLights, Saturation, SaturationLights}) &&
        !s.hasPoints(SaturationTables)) {
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = c13[ch]; // the amount is 0
        return;
    }
    const Float4 l13 = lum(c13);

    const Float4 vb = px.eff[VibranceLights] * splat(2.0f) * px.tau + px.eff[Vibrance];
    const Float4 mx = maxOf(px.c), mn = minOf(px.c);
    const Float4 sat12 = guardedDiv(mx - mn, mx);
    const Float4 wlt = min(one, splat(2.0f) - min(splat(2.0f), mx + mn));
    // Skin tones (near 15 degrees) take less positive vibrance.
    const Float4 hh = select(px.h2 > splat(180.0f), px.h2 - splat(360.0f), px.h2);
    const Float4 dd = min(splat(60.0f), abs(hh - splat(15.0f))) * splat(0.016666668f);
    const Float4 skin1 = one - dd * dd;
    const Float4 warm = vb > zero;
    const Float4 sk = select(warm, skin1 * skin1, zero);
    Float4 v = px.s2 + splat(2.5f) * vb * (one - min(one, sat12 * splat(s.state.profileSaturation))) *
                           (splat(1.3f) - sk) * wlt * max(zero, one + select(warm, px.s2, zero));
    v = max(splat(-1.0f), v);

    const Float4 keep = one - abs(v);
    const Float4 toGrey = -v * l13;
    const Float4 positive = v > zero;
    if (laneMask(positive)) {
        Float4 shaped[3];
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
TONEMAP_INLINE void contrast(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f), half = splat(0.5f);
    const Float4 x = lum(px.c) * px.tau * px.iY;
    const Float4 ct = combine(s, ContrastTables, px.eff[ContrastLights] * (splat(4.0f) * px.tau2) + px.eff[Contrast],
                              px.ptsContrast);
    const Float4 kC = one + (half - abs(half - min(one, x))) * splat(1.8f) * ct;
    const Float4 rC = select(x > zero, max(zero, (x - half) * kC + half) / x, zero);
    for (int ch = 0; ch < 3; ++ch) {
        const Float4 p = max(zero, px.c[ch]);
        px.c[ch] = max(zero, half * ((p - half) * kC + half + p * rC));
    }
}

// Stage 17: sharpening on layer 3.
TONEMAP_INLINE void sharpening(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 l = lum(px.c);
    if (px.isZero(s, Sharpening)) {
        const Float4 lit = l > zero; // the ratio is 1, or 0 by its guard
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = max(zero, select(lit, px.c[ch], zero));
        return;
    }
    const Float4 x = l * px.iY;
    const Float4 g = sqrtApprox(x) + x;
    const Float4 sh = px.eff[Sharpening];
    const Float4 delta = select(sh > zero, splat(2.0f), splat(0.5f)) * px.d3 * sh * g;
    const Float4 ratio = guardedDiv(delta + l, l);
    const Float4 over = clamp01((l - splat(0.9f)) * splat(10.0f));
    const Float4 darken = delta * (one - over * over);
    const Float4 up = delta >= zero;
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = max(zero, select(up, px.c[ch] * ratio, px.c[ch] + darken));
}

// Stage 18: red, green and blue balance, then the luminance is held.
TONEMAP_INLINE void channelBalance(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 lo = lum(px.c);
    if (px.allZero(s, {Red, RedLights, Green, GreenLights, Blue, BlueLights})) {
        const Float4 lit = lo > splat(0.0f);
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = select(lit, px.c[ch], splat(0.0f));
        return;
    }
    Float4 c17[3];
    for (int ch = 0; ch < 3; ++ch) {
        const Float4 k = px.eff[RedLights + 2 * ch] * px.tau + px.eff[Red + 2 * ch];
        c17[ch] = px.c[ch] + (sqrtApprox(px.c[ch]) - px.c[ch]) * k;
    }
    const Float4 ln = lum(c17);
    const Float4 lower = ln < lo;
    const Float4 ratio = guardedDiv(lo, ln);
    const Float4 raise = lo - ln;
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = select(lower, c17[ch] + raise, c17[ch] * ratio);
}

// Adds one tone curve's offsets from the identity at entries i and i + 1.
TONEMAP_INLINE void addCurve(const float* table, Float4 w, const int i[4], Float4 v, Float4& A, Float4& B)
{
    const Float4 at = Float4(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
    const Float4 next = Float4(table[i[0] + 1], table[i[1] + 1], table[i[2] + 1], table[i[3] + 1]);
    A = A + w * (at - v);
    B = B + w * (next - v);
}

// Stage 19: tone curves of the whole image and the masks, added as offsets
// (the RGB curve and the channel curve add up), masks weighted by their weight.
TONEMAP_INLINE void toneCurves(const ToneMapSetup& s, FourPixels& px)
{
    if (!s.anyCurve)
        return; // every table is the identity: offsets of 0
    const ToneMapParams& params = *s.params;
    for (int ch = 0; ch < 3; ++ch) {
        const Float4 c = px.c[ch];
        const Float4 v = clamp01(c);
        const Float4 xv = splat(255.0f) * v;
        int i[4];
        tableIndex(xv, i);
        const Float4 f = xv - truncate(xv);
        Float4 A = splat(0.0f), B = splat(0.0f);
        const auto addLayer = [&](const MaskToneMapParams& block, Float4 w) {
            if (!block.identityRgb)
                addCurve(block.curveTableRgb, w, i, v, A, B);
            const bool identity = ch == 0 ? block.identityR : ch == 1 ? block.identityG : block.identityB;
            const float* table = ch == 0 ? block.curveTableR : ch == 1 ? block.curveTableG : block.curveTableB;
            if (!identity)
                addCurve(table, w, i, v, A, B);
        };
        addLayer(params.preset, splat(1.0f));
        for (int k = 0; k < px.activeCount; ++k) {
            const int n = px.active[k];
            addLayer(params.masks[n - 1], px.weight[n]);
        }
        px.c[ch] = c + (splat(1.0f) - f) * A + f * B;
    }
}

} // namespace tonemap
