// Tone mapping, stages 4 to 6: hue rotation with the hue point tables, the
// saturation amount and the point-table values of the other parameters, and
// black point and white point per channel.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {
namespace {

// A hue in degrees brought into [0, 360). The offset keeps the argument
// positive; it also quantises the hue to 1/32 degree, which is part of the look.
template <typename Vec>
TONEMAP_INLINE Vec wrapHue(Vec h)
{
    const Vec x = h + Vec(360000.0f);
    return x - Vec(360.0f) * truncate(x * Vec(0.0027777778f));
}

template <typename Vec>
TONEMAP_INLINE void hueIndex(Vec hue, int* out) { tableIndex(hue * Vec(0.7111111f), out); }

// Tables a and b, partners in kTablePairs, at the same indices, each where
// it exists.
template <typename Vec>
TONEMAP_INLINE void lookUpPair(const Setup<Vec>& s, int a, int b, const int* index, Vec& va, Vec& vb)
{
    if (s.paired[a]) {
        gatherInterleaved(s.paired[a], index, va, vb);
        return;
    }
    if (s.table[a])
        va = gather<Vec>(s.table[a], index);
    if (s.table[b])
        vb = gather<Vec>(s.table[b], index);
}

// Stage 4: hue rotation of c2 by the hue parameters and tables; the
// luminance of c2 is restored afterwards.
template <typename Vec>
TONEMAP_INLINE void rotateHue(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f);
    const Vec R = px.c[0], G = px.c[1], B = px.c[2];
    const Vec V = maxOf(px.c);
    const Vec delta = V - minOf(px.c);
    px.S = guardedDiv(delta, V);

    // Hue in sixths; a grey pixel falls through to the green case: 120 degrees.
    // One division serves the three cases: the green case gives at least 1
    // (|B - R| <= delta), so the blue case takes exactly the other lanes left
    // at 0; and where the red case gives 0 with some spread (G = B below R),
    // neither of the others applies.
    const auto spread = delta > zero;
    const auto red = equal(V, R);
    const Vec q = select(red, G - B, select(equal(V, G), B - R, R - G)) / delta;
    Vec k = select(red, select(spread, q, zero), zero);
    const auto green = equal(k, zero) & equal(V, G);
    k = select(green, select(spread, q, zero) + Vec(2.0f), k);
    k = select(equal(k, zero) & equal(V, B), select(spread, q, zero) + Vec(4.0f), k);
    Vec hue = Vec(60.0f) * k;
    hue = select(hue < zero, hue + Vec(360.0f), hue);

    // Adding 0 could only turn -0 into +0, which wrapHue maps alike.
    if (!px.allZero(s, {Hue, HueLights}))
        hue = hue + Vec(100.0f) * (px.tau * px.eff[HueLights] + px.eff[Hue]);
    if (s.table[HueTables + 2])
        hue = hue + Vec(180.0f) * gather<Vec>(s.table[HueTables + 2], px.itau);
    const Vec h1 = wrapHue(hue);
    hue = h1;
    if (s.table[HueTables] || s.table[HueTables + 1]) {
        alignas(64) int ih1[kLanes<Vec>];
        hueIndex(h1, ih1);
        Vec byHue, byHueLights;
        lookUpPair(s, HueTables, HueTables + 1, ih1, byHue, byHueLights);
        if (s.table[HueTables])
            hue = hue + Vec(50.0f) * byHue;
        if (s.table[HueTables + 1])
            hue = hue + Vec(50.0f) * px.tau * byHueLights;
    }
    px.h2 = wrapHue(hue);
    if (s.hueIndexed)
        hueIndex(px.h2, px.ih2);

    // Back to RGB with the rotated hue and the unchanged S and V.
    Vec h = select(px.h2 >= Vec(360.0f), px.h2 - Vec(360.0f), px.h2);
    h = select(h >= Vec(360.0f), h - Vec(360.0f), h);
    const Vec x = (h + Vec(360000.0f)) * Vec(0.016666668f);
    const Vec whole = truncate(x);
    const Vec sector = whole - Vec(6.0f) * truncate(whole / Vec(6.0f));
    const Vec f = x - whole;
    const Vec C = px.S * V;
    const Vec falling = V - C * f;                 // V - C·f
    const Vec rising = V - C * (Vec(1.0f) - f);  // V - C·(1 - f)
    const Vec low = V - C;
    const auto s0 = equal(sector, zero), s1 = equal(sector, Vec(1.0f)), s2 = equal(sector, Vec(2.0f));
    const auto s3 = equal(sector, Vec(3.0f)), s4 = equal(sector, Vec(4.0f));
    Vec c3[3];
    c3[0] = select(s1, falling, select(s2 | s3, low, select(s4, rising, V)));
    c3[1] = select(s0, rising, select(s3, falling, select(s4 | (equal(sector, Vec(5.0f))), low, V)));
    c3[2] = select(s0 | s1, low, select(s2, rising, select(s3 | s4, V, falling)));

    const Vec l2 = lum(px.c), l3 = lum(c3);
    for (int ch = 0; ch < 3; ++ch) {
        px.c4[ch] = max(zero, c3[ch] + l2 - l3);
        px.c[ch] = px.c4[ch];
    }
}

// Value of a parameter's hue-indexed and tone-indexed tables, the hue
// tables weighted by wH and wHL; byTone is the tone-indexed table's value.
template <typename Vec>
TONEMAP_INLINE Vec pointValue(const Setup<Vec>& s, const Pixels<Vec>& px, int first, Vec wH, Vec wHL, Vec byTone)
{
    Vec v = Vec(0.0f);
    if (!s.hasPoints(first))
        return v;
    Vec byHue, byHueLights;
    lookUpPair(s, first, first + 1, px.ih2, byHue, byHueLights);
    if (s.table[first])
        v = v + wH * byHue;
    if (s.table[first + 1])
        v = v + wHL * byHueLights;
    if (s.table[first + 2])
        v = v + byTone;
    return v;
}

// Stage 5: the saturation amount and, from it, the weights of the hue-indexed
// tables of the other parameters.
template <typename Vec>
TONEMAP_INLINE void pointTableValues(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f);
    // The tone-indexed tables, two by two as kTablePairs pairs them.
    Vec saturationTone, brightnessTone, contrastTone, midtoneContrastTone, emphasizingLightTone, detailsTone,
        clarityTone;
    lookUpPair(s, SaturationTables + 2, BrightnessTables + 2, px.itau, saturationTone, brightnessTone);
    lookUpPair(s, ContrastTables + 2, MidtoneContrastTables + 2, px.itau, contrastTone, midtoneContrastTone);
    lookUpPair(s, EmphasizingLightTables + 2, DetailsTables + 2, px.itau, emphasizingLightTone, detailsTone);
    if (s.table[ClarityTables + 2])
        clarityTone = gather<Vec>(s.table[ClarityTables + 2], px.itau);

    const Vec sat = px.eff[SaturationLights] * px.tau + px.eff[Saturation];
    Vec ptsSaturation = zero;
    Vec byHue, byHueLights;
    lookUpPair(s, SaturationTables, SaturationTables + 1, px.ih2, byHue, byHueLights);
    if (s.table[SaturationTables])
        ptsSaturation = ptsSaturation + byHue;
    if (s.table[SaturationTables + 1])
        ptsSaturation = ptsSaturation + px.tau * byHueLights;
    if (s.table[SaturationTables + 2])
        ptsSaturation = ptsSaturation + saturationTone;
    const Vec sat1 = combine(s, SaturationTables, sat, ptsSaturation);
    px.s2 = select(sat1 > zero, Vec(2.0f) * (sat1 * sat1), sat1);
    px.wH = max(Vec(1.0f), Vec(1.0f) + px.s2) * px.S * Vec(s.state.profileSaturation);
    px.wHL = px.wH * Vec(4.0f) * px.tau2;

    px.ptsBrightness = pointValue(s, px, BrightnessTables, px.wH, px.wHL, brightnessTone);
    px.ptsContrast = pointValue(s, px, ContrastTables, px.wH, px.wHL, contrastTone);
    px.ptsMidtoneContrast = pointValue(s, px, MidtoneContrastTables, px.wH, px.wHL, midtoneContrastTone);
    px.ptsEmphasizingLight = pointValue(s, px, EmphasizingLightTables, px.wH, px.wHL, emphasizingLightTone);
    px.ptsClarity = pointValue(s, px, ClarityTables, px.wH, px.wHL, clarityTone);
    px.ptsDetails = pointValue(s, px, DetailsTables, Vec(2.0f) * px.wH, Vec(2.0f) * px.wHL, detailsTone);
}

// Stage 6: black point (a square-root curve in dark pixels, linear in bright
// ones) and the positive white point; the negative parts act later.
template <typename Vec>
TONEMAP_INLINE void blackAndWhitePoint(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec g1 = one - px.sqrtY;
    const Vec g = g1 * g1;
    const Vec notG = one - g;
    if (px.isZero(s, BlackPoint)) {
        px.bpp = px.bN = zero;
        for (int ch = 0; ch < 3; ++ch) {
            const Vec x = px.c[ch]; // not negative
            const Vec a = sqrtApprox(x);
            px.c[ch] = max(zero, g * (a * a) + notG * x);
        }
    } else {
        const Vec bp = px.eff[BlackPoint];
        px.bpp = bp * (abs(bp) + one);
        const Vec b = select(px.bpp > zero, Vec(0.05f) * px.bpp, zero);
        px.bN = select(px.bpp < zero, Vec(0.125f) * px.bpp, zero);
        const Vec lift = one + b;
        for (int ch = 0; ch < 3; ++ch) {
            const Vec x = px.c[ch];
            const Vec a = max(zero, sqrtApprox(x) * lift - b);
            const Vec l = max(zero, x * lift - b);
            px.c[ch] = max(zero, g * (a * a) + notG * l);
        }
    }
    px.l5r = lum(px.c);

    if (px.isZero(s, WhitePoint)) {
        px.wpp = zero;
        px.wpN = one;
        return;
    }
    const Vec wp = px.eff[WhitePoint];
    px.wpp = wp * (abs(wp) + one);
    const Vec gain = select(px.wpp > zero, one + Vec(0.375f) * px.wpp * (one - px.tau2), one);
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = px.c[ch] * gain;
    px.wpN = select(px.wpp < zero, one + Vec(0.25f) * px.wpp, one);
}

} // namespace
} // namespace tonemap
