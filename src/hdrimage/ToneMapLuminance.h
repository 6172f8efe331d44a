// Tone mapping, stages 7 to 13: the luminance target (brightness, shadows,
// midtones, blacks) reached with Relight, highlights protection, the detail
// layers, lights blacks, lights, emphasizing light and clarity.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {

// Stages 7 and 8: luminance target, relight, highlights protection and the
// negative white point.
TONEMAP_INLINE void luminanceTarget(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4* eff = px.eff;
    const Float4 tau = px.tau, Y = px.Y, D = px.D, q = px.q;

    px.l4 = lum(px.c4);
    px.l5 = lum(px.c);
    const Float4 l5 = px.l5;
    const Float4 mw = (one - q * q) * q * (one - tau);
    px.MT = px.isZero(s, Midtones) ? zero : splat(3.0f) * mw * l5 * (one - px.tau2) * eff[Midtones];
    px.MB = px.isZero(s, MidtonesBlacks) ? zero : splat(2.0f) * (Y + tau) * mw * q * eff[MidtonesBlacks];
    const Float4 sqrtL5 = sqrtApprox(l5);
    Float4 l7 = l5;

    // Shadows: lifting follows the large-scale layer, darkening the tone.
    if (!px.isZero(s, Shadows)) {
        const Float4 SH = eff[Shadows];
        const Float4 SHk = splat(1.8f) * SH * (px.D2 * D);
        const Float4 lifted =
            SHk * select(px.sqrtY > zero, (one + splat(4.0f) * D * px.d2) * l5 / px.sqrtY - l5, zero);
        const Float4 dSUp = min(splat(2.0f) * SH * sqrtL5, lifted);
        const Float4 dSDown = SHk * l5 * (one - tau);
        l7 = l7 + select(SH > zero, dSUp, dSDown);
    }

    // Brightness; RAW pictures are brightened by their source factor.
    if (!(px.allZero(s, {Brightness, BrightnessLights}) && !s.hasPoints(BrightnessTables) &&
          s.state.rawSourceFactor == 0.0f)) {
        const Float4 B = eff[Brightness], BL = eff[BrightnessLights];
        const Float4 half = (Y + tau) * splat(0.5f);
        const Float4 bA = (abs(B) * B + B) * splat(0.833f) +
                          (abs(BL) * BL + BL) * (splat(2.0f) * px.tau2 - half * half) * splat(2.0f);
        const Float4 bC = combine(s, BrightnessTables, bA, px.ptsBrightness) + splat(s.state.rawSourceFactor);
        const Float4 sqrtTau = sqrtApprox(tau);
        l7 = l7 + bC * min(splat(2.0f) * sqrtL5, select(sqrtTau > zero, l5 / sqrtTau - l5, zero));
    }
    l7 = l7 + px.MT - px.MB;

    // Blacks.
    Float4 T = l7;
    if (!px.isZero(s, Blacks)) {
        const Float4 bl = eff[Blacks];
        const Float4 blp = bl * (abs(bl) + one);
        const Float4 kb = max(one, sqrtApprox(guardedDiv(l7, l5))) * splat(0.077f) * blp * Y;
        const Float4 u1 = one - clamp01(l5);
        const Float4 u2 = u1 * u1;
        const Float4 u = u2 * u2;
        const Float4 deeper = select(tau > zero, u * kb / tau, zero);
        const Float4 e = select((px.bpp > zero) & (px.l4 > zero), px.l5r / px.l4 - one, zero);
        const Float4 lighter = (one + e) * (u * u) * kb / (splat(0.01f) + tau);
        T = l7 - select(blp > zero, deeper, lighter);
    }

    const Float4 D32 = px.D16 * px.D16;
    relight(px.c, T, D32 * px.D16);

    if (!px.isZero(s, HighlightsProtection)) {
        const Float4 tau4 = px.tau2 * px.tau2;
        const Float4 HP = splat(-8.0f) * eff[HighlightsProtection] * px.l4 * D * (tau4 * tau4);
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = px.c[ch] + HP;
    }
    if (!px.isZero(s, WhitePoint))
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = px.c[ch] * px.wpN;
}

// Stage 9: Details on layer 0 and Midtone Contrast on layer 1.
TONEMAP_INLINE void detailLayers(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4* eff = px.eff;
    const Float4 l = lum(px.c);
    const Float4 L = clamp01(l);
    const Float4 x = l * px.iY;
    const Float4 tau4x = splat(4.0f) * px.tau2;
    const Float4 dt = combine(s, DetailsTables, eff[DetailsLights] * tau4x + eff[Details], px.ptsDetails);
    const Float4 mc = combine(s, MidtoneContrastTables, eff[MidtoneContrastLights] * tau4x + eff[MidtoneContrast],
                              px.ptsMidtoneContrast);
    const Float4 delta =
        select(x > splat(0.0001f), (dt * px.d0 + splat(0.8f) * mc * px.d1) * sqrtApprox(x), zero);
    const Float4 rho = guardedDiv(delta + l, l);

    // Highlight weights of additive detail, also used by the lights stage.
    const Float4 notY2 = one - px.Y2;
    for (int ch = 0; ch < 3; ++ch)
        px.wch[ch] = notY2 + px.Y2 * max(zero, one - px.c4[ch]);
    const Float4 m = (px.wch[0] + px.wch[1] + px.wch[2]) * splat(0.33333334f);
    px.iw = select(m > zero, one / m, zero);

    const Float4 added = delta * px.iw;
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = px.c[ch] * rho * (one - L) + (px.c[ch] + added * px.wch[ch]) * L;
}

// Stage 10: lights blacks, strongest in the middle tones.
TONEMAP_INLINE void lightsBlacks(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f), half = splat(0.5f);
    const Float4 tau = px.tau;
    const Float4 notTau = one - tau;
    const Float4 l = lum(px.c);
    if (px.isZero(s, LightsBlacks)) {
        // The ratio is 1, or 0 where the guard holds.
        const Float4 lit = l > zero;
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = max(zero, select(lit, px.c[ch], px.c[ch] * half));
        return;
    }
    const Float4 lb = splat(-8.5f) * px.eff[LightsBlacks] * (px.tau2 * tau) * (notTau * notTau * notTau);
    const Float4 r = guardedDiv(l + lb, l);
    const Float4 M = max(one, maxOf(px.c) + splat(0.05f));
    Float4 y[3];
    for (int ch = 0; ch < 3; ++ch)
        y[ch] = px.c[ch] + (M - px.c[ch]) * lb;
    const Float4 ly = lum(y);
    const Float4 dl = select(l - ly == zero, zero, abs(lb) / (max(l, ly) - min(l, ly)));
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = max(zero, px.c[ch] * (r + one) * half + (M - px.c[ch]) * dl * lb * half);
}

// Stage 11: lights.
TONEMAP_INLINE void lights(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 tau = px.tau;
    const Float4 l = max(zero, lum(px.c));
    if (px.isZero(s, Lights)) {
        const Float4 lit = l > zero;
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = select(lit, px.c[ch], splat(0.5f) * px.c[ch]);
        return;
    }
    const Float4 Lt = px.eff[Lights];
    const Float4 lt = Lt * px.tau2 * select(Lt >= zero, splat(0.5f), splat(2.0f) * tau * (one - tau));
    const Float4 ratio = guardedDiv(l, max(l, l + lt));
    const Float4 a = px.iw * (lt * (ratio * ratio));
    const Float4 wl = (one - px.Y2) + px.Y2 * max(zero, one - px.l4);
    const Float4 rho = guardedDiv(l + wl * a, l);
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = splat(0.5f) * (px.c[ch] * rho + px.c[ch] + px.wch[ch] * a);
}

// Stage 12: emphasizing light, linear up to 0.5 and quadratic above.
TONEMAP_INLINE void emphasizingLight(const ToneMapSetup& s, FourPixels& px)
{
    if (px.allZero(s, {EmphasizingLight, EmphasizingLightLights}) && !s.hasPoints(EmphasizingLightTables))
        return;
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 tau = px.tau, D = px.D;
    const Float4 em = combine(s, EmphasizingLightTables,
                              px.eff[EmphasizingLightLights] * (splat(4.0f) * px.tau2) + px.eff[EmphasizingLight],
                              px.ptsEmphasizingLight);
    const Float4 em2 = select(em > splat(0.5f), splat(2.0f) * (em * em), em);
    const Float4 eps = em2 * px.D2;
    const Float4 whiteGain = select(px.wpp > zero, one + splat(0.375f) * px.wpp, one);
    const Float4 base = lum(px.c) / whiteGain + px.MB - px.MT;
    const Float4 e = clamp01(base);
    const Float4 r = guardedDiv((D + e) * base / (splat(1.0001f) - e), base);
    const Float4 k = select(em2 < zero, max(zero, one - tau * eps + splat(3.5f) * e * eps), one + (r - one) * eps);
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = px.c[ch] * k;
}

// Stage 13: clarity on the large-scale layer, then the black-point depth.
TONEMAP_INLINE void clarity(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    if (px.allZero(s, {Clarity, ClarityLights}) && !s.hasPoints(ClarityTables)) {
        if (!px.isZero(s, BlackPoint))
            for (int ch = 0; ch < 3; ++ch)
                px.c[ch] = px.c[ch] * (one + px.bN) - px.bN;
        return;
    }
    const Float4 l = lum(px.c);
    const Float4 x = l * px.iY;
    const Float4 cl = combine(s, ClarityTables, px.eff[ClarityLights] * (splat(4.0f) * px.tau2) + px.eff[Clarity],
                              px.ptsClarity);
    const Float4 delta = select(x > splat(0.0001f), splat(0.5f) * cl * px.d2 * (sqrtApprox(x) + x), zero);
    const Float4 rho = guardedDiv(delta + l, l);
    const Float4 over = clamp01((maxOf(px.c) - splat(0.9f)) * splat(10.0f));
    const Float4 hl = one - over * over;
    Float4 r[3];
    for (int ch = 0; ch < 3; ++ch)
        r[ch] = one - max(zero, min(one, px.c[ch]) * hl);
    const Float4 dn = guardedDiv(delta, lum(r));
    const Float4 ratioMode = ((dn > zero) & (cl > zero)) | ((dn < zero) & (cl <= zero));
    const Float4 depth = one + px.bN;
    for (int ch = 0; ch < 3; ++ch) {
        const Float4 c12 = select(ratioMode, px.c[ch] * rho, px.c[ch] + r[ch] * dn);
        px.c[ch] = c12 * depth - px.bN;
    }
}

} // namespace tonemap
