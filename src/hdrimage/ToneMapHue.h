// Tone mapping, stages 4 to 6: hue rotation with the hue point tables, the
// saturation amount and the point-table values of the other parameters, and
// black point and white point per channel.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {

// A hue in degrees brought into [0, 360). The offset keeps the argument
// positive; it also quantises the hue to 1/32 degree, which is part of the look.
TONEMAP_INLINE Float4 wrapHue(Float4 h)
{
    const Float4 x = h + splat(360000.0f);
    return x - splat(360.0f) * truncate(x * splat(0.0027777778f));
}

TONEMAP_INLINE void hueIndex(Float4 hue, int out[4]) { tableIndex(hue * splat(0.7111111f), out); }

// Stage 4: hue rotation of c2 by the hue parameters and tables; the
// luminance of c2 is restored afterwards.
TONEMAP_INLINE void rotateHue(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f);
    const Float4 R = px.c[0], G = px.c[1], B = px.c[2];
    const Float4 V = maxOf(px.c);
    const Float4 delta = V - minOf(px.c);
    px.S = guardedDiv(delta, V);

    // Hue in sixths; a grey pixel falls through to the green case: 120 degrees.
    const Float4 spread = delta > zero;
    Float4 k = select(V == R, select(spread, (G - B) / delta, zero), zero);
    k = select((k == zero) & (V == G), select(spread, (B - R) / delta, zero) + splat(2.0f), k);
    k = select((k == zero) & (V == B), select(spread, (R - G) / delta, zero) + splat(4.0f), k);
    Float4 hue = splat(60.0f) * k;
    hue = select(hue < zero, hue + splat(360.0f), hue);

    hue = hue + splat(100.0f) * (px.tau * px.eff[HueLights] + px.eff[Hue]);
    if (s.table[HueTables + 2])
        hue = hue + splat(180.0f) * gather(s.table[HueTables + 2], px.itau);
    const Float4 h1 = wrapHue(hue);
    int ih1[4];
    hueIndex(h1, ih1);
    hue = h1;
    if (s.table[HueTables])
        hue = hue + splat(50.0f) * gather(s.table[HueTables], ih1);
    if (s.table[HueTables + 1])
        hue = hue + splat(50.0f) * px.tau * gather(s.table[HueTables + 1], ih1);
    px.h2 = wrapHue(hue);
    hueIndex(px.h2, px.ih2);

    // Back to RGB with the rotated hue and the unchanged S and V.
    Float4 h = select(px.h2 >= splat(360.0f), px.h2 - splat(360.0f), px.h2);
    h = select(h >= splat(360.0f), h - splat(360.0f), h);
    const Float4 x = (h + splat(360000.0f)) * splat(0.016666668f);
    const Float4 whole = truncate(x);
    const Float4 sector = whole - splat(6.0f) * truncate(whole / splat(6.0f));
    const Float4 f = x - whole;
    const Float4 C = px.S * V;
    const Float4 falling = V - C * f;                 // V - C·f
    const Float4 rising = V - C * (splat(1.0f) - f);  // V - C·(1 - f)
    const Float4 low = V - C;
    const Float4 s0 = sector == zero, s1 = sector == splat(1.0f), s2 = sector == splat(2.0f);
    const Float4 s3 = sector == splat(3.0f), s4 = sector == splat(4.0f);
    Float4 c3[3];
    c3[0] = select(s1, falling, select(s2 | s3, low, select(s4, rising, V)));
    c3[1] = select(s0, rising, select(s3, falling, select(s4 | (sector == splat(5.0f)), low, V)));
    c3[2] = select(s0 | s1, low, select(s2, rising, select(s3 | s4, V, falling)));

    const Float4 l2 = lum(px.c), l3 = lum(c3);
    for (int ch = 0; ch < 3; ++ch) {
        px.c4[ch] = max(zero, c3[ch] + l2 - l3);
        px.c[ch] = px.c4[ch];
    }
}

// Value of a parameter's hue-indexed and tone-indexed tables, the hue
// tables weighted by wH and wHL.
TONEMAP_INLINE Float4 pointValue(const ToneMapSetup& s, const FourPixels& px, int first, Float4 wH, Float4 wHL)
{
    Float4 v = splat(0.0f);
    if (!s.hasPoints(first))
        return v;
    if (s.table[first])
        v = v + wH * gather(s.table[first], px.ih2);
    if (s.table[first + 1])
        v = v + wHL * gather(s.table[first + 1], px.ih2);
    if (s.table[first + 2])
        v = v + gather(s.table[first + 2], px.itau);
    return v;
}

// Stage 5: the saturation amount and, from it, the weights of the hue-indexed
// tables of the other parameters.
TONEMAP_INLINE void pointTableValues(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f);
    const Float4 sat = px.eff[SaturationLights] * px.tau + px.eff[Saturation];
    Float4 ptsSaturation = zero;
    if (s.table[SaturationTables])
        ptsSaturation = ptsSaturation + gather(s.table[SaturationTables], px.ih2);
    if (s.table[SaturationTables + 1])
        ptsSaturation = ptsSaturation + px.tau * gather(s.table[SaturationTables + 1], px.ih2);
    if (s.table[SaturationTables + 2])
        ptsSaturation = ptsSaturation + gather(s.table[SaturationTables + 2], px.itau);
    const Float4 sat1 = combine(s, SaturationTables, sat, ptsSaturation);
    px.s2 = select(sat1 > zero, splat(2.0f) * (sat1 * sat1), sat1);
    px.wH = max(splat(1.0f), splat(1.0f) + px.s2) * px.S * splat(s.state.profileSaturation);
    px.wHL = px.wH * splat(4.0f) * px.tau2;

    px.ptsBrightness = pointValue(s, px, BrightnessTables, px.wH, px.wHL);
    px.ptsContrast = pointValue(s, px, ContrastTables, px.wH, px.wHL);
    px.ptsMidtoneContrast = pointValue(s, px, MidtoneContrastTables, px.wH, px.wHL);
    px.ptsEmphasizingLight = pointValue(s, px, EmphasizingLightTables, px.wH, px.wHL);
    px.ptsClarity = pointValue(s, px, ClarityTables, px.wH, px.wHL);
    px.ptsDetails = pointValue(s, px, DetailsTables, splat(2.0f) * px.wH, splat(2.0f) * px.wHL);
}

// Stage 6: black point (a square-root curve in dark pixels, linear in bright
// ones) and the positive white point; the negative parts act later.
TONEMAP_INLINE void blackAndWhitePoint(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 g1 = one - px.sqrtY;
    const Float4 g = g1 * g1;
    const Float4 notG = one - g;
    if (px.isZero(s, BlackPoint)) {
        px.bpp = px.bN = zero;
        for (int ch = 0; ch < 3; ++ch) {
            const Float4 x = px.c[ch]; // not negative
            const Float4 a = sqrtApprox(x);
            px.c[ch] = max(zero, g * (a * a) + notG * x);
        }
    } else {
        const Float4 bp = px.eff[BlackPoint];
        px.bpp = bp * (abs(bp) + one);
        const Float4 b = select(px.bpp > zero, splat(0.05f) * px.bpp, zero);
        px.bN = select(px.bpp < zero, splat(0.125f) * px.bpp, zero);
        const Float4 lift = one + b;
        for (int ch = 0; ch < 3; ++ch) {
            const Float4 x = px.c[ch];
            const Float4 a = max(zero, sqrtApprox(x) * lift - b);
            const Float4 l = max(zero, x * lift - b);
            px.c[ch] = max(zero, g * (a * a) + notG * l);
        }
    }
    px.l5r = lum(px.c);

    if (px.isZero(s, WhitePoint)) {
        px.wpp = zero;
        px.wpN = one;
        return;
    }
    const Float4 wp = px.eff[WhitePoint];
    px.wpp = wp * (abs(wp) + one);
    const Float4 gain = select(px.wpp > zero, one + splat(0.375f) * px.wpp * (one - px.tau2), one);
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = px.c[ch] * gain;
    px.wpN = select(px.wpp < zero, one + splat(0.25f) * px.wpp, one);
}

} // namespace tonemap
