// Tone mapping, stages 7 to 13: the luminance target (brightness, shadows,
// midtones, blacks) reached with Relight, highlights protection, the detail
// layers, lights blacks, lights, emphasizing light and clarity.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {
namespace {

// Stages 7 and 8: luminance target, relight, highlights protection and the
// negative white point.
template <typename Vec>
TONEMAP_INLINE void luminanceTarget(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec* eff = px.eff;
    const Vec tau = px.tau, Y = px.Y, D = px.D, q = px.q;

    // l4 stays in px for the blacks, highlights protection and lights stages, and for the lights
    // weights of detailLayers.
    px.l4 = lum(px.c4);
    px.l5 = lum(px.c);
    const Vec l5 = px.l5;
    const Vec mw = (one - q * q) * q * (one - tau);
    // MT and MB stay in px because emphasizingLight takes them back out of its base.
    px.MT = px.isZero(s, Midtones) ? zero : Vec(3.0f) * mw * l5 * (one - px.tau2) * eff[Midtones];
    px.MB = px.isZero(s, MidtonesBlacks) ? zero : Vec(2.0f) * (Y + tau) * mw * q * eff[MidtonesBlacks];
    const Vec sqrtL5 = sqrtApprox(l5);
    Vec l7 = l5;

    // Shadows: lifting follows the large-scale layer, darkening the tone.
    if (!px.isZero(s, Shadows)) {
        const Vec SH = eff[Shadows];
        const Vec SHk = Vec(1.8f) * SH * (px.D2 * D);
        const Vec lifted =
            SHk * select(px.sqrtY > zero, (one + Vec(4.0f) * D * px.d2) * l5 / px.sqrtY - l5, zero);
        // The lift is capped at 2 · SH · sqrt(l5), so SH = 0.5 and l5 = 0.25 cap it at 0.5; lifted
        // is 0 where sqrtY is not positive, which avoids the division.
        const Vec dSUp = min(Vec(2.0f) * SH * sqrtL5, lifted);
        const Vec dSDown = SHk * l5 * (one - tau);
        l7 = l7 + select(SH > zero, dSUp, dSDown);
    }

    // Brightness; RAW pictures are brightened by their source factor.
    if (!(px.allZero(s, {Brightness, BrightnessLights}) && !s.hasPoints(BrightnessTables) &&
          s.state.rawSourceFactor == 0.0f)) {
        const Vec B = eff[Brightness], BL = eff[BrightnessLights];
        const Vec half = (Y + tau) * Vec(0.5f);
        // |B| · B + B is odd in B and steeper away from 0: B = 0.5 gives 0.75 · 0.833 ≈ 0.625, and
        // B = -0.5 gives -0.625.
        const Vec bA = (abs(B) * B + B) * Vec(0.833f) +
                          (abs(BL) * BL + BL) * (Vec(2.0f) * px.tau2 - half * half) * Vec(2.0f);
        const Vec bC = combine(s, BrightnessTables, bA, px.ptsBrightness) + Vec(s.state.rawSourceFactor);
        const Vec sqrtTau = sqrtApprox(tau);
        // The gain per unit of bC is the smaller of 2 · sqrt(l5) and l5 / sqrt(tau) - l5; l5 = tau
        // = 0.25 gives min(1, 0.25) = 0.25.
        l7 = l7 + bC * min(Vec(2.0f) * sqrtL5, select(sqrtTau > zero, l5 / sqrtTau - l5, zero));
    }
    l7 = l7 + px.MT - px.MB;

    // Blacks.
    Vec T = l7;
    if (!px.isZero(s, Blacks)) {
        const Vec bl = eff[Blacks];
        const Vec blp = bl * (abs(bl) + one);
        // kb grows when earlier steps raised l7 above l5, never falling below 0.077 · blp · Y; u =
        // (1 - clamp01(l5))^4 fades the effect, 0.0625 at l5 = 0.5 and 0 from l5 = 1 on.
        const Vec kb = max(one, sqrtApprox(guardedDiv(l7, l5))) * Vec(0.077f) * blp * Y;
        const Vec u1 = one - clamp01(l5);
        const Vec u2 = u1 * u1;
        const Vec u = u2 * u2;
        const Vec deeper = select(tau > zero, u * kb / tau, zero);
        const Vec e = select((px.bpp > zero) & (px.l4 > zero), px.l5r / px.l4 - one, zero);
        const Vec lighter = (one + e) * (u * u) * kb / (Vec(0.01f) + tau);
        // blp has the sign of Blacks: positive values lower T by u · kb / tau (0 where tau is not
        // positive), while others raise it by the weaker u² term over 0.01 + tau, which stays
        // finite at tau = 0.
        T = l7 - select(blp > zero, deeper, lighter);
    }

    const Vec D32 = px.D16 * px.D16;
    relight(px.c, T, D32 * px.D16);

    if (!px.isZero(s, HighlightsProtection)) {
        const Vec tau4 = px.tau2 * px.tau2;
        // The offset scales with tau^8, so tau = 0.5 gives 1/256 of its tau = 1 size; it is
        // negative for a positive parameter and equal for all three channels.
        const Vec HP = Vec(-8.0f) * eff[HighlightsProtection] * px.l4 * D * (tau4 * tau4);
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = px.c[ch] + HP;
    }
    if (!px.isZero(s, WhitePoint))
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = px.c[ch] * px.wpN;
}

// Stage 9: Details on layer 0 and Midtone Contrast on layer 1.
template <typename Vec>
TONEMAP_INLINE void detailLayers(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec* eff = px.eff;
    const Vec l = lum(px.c);
    const Vec L = clamp01(l);
    // Detail grows with sqrt(x) and is 0 where x ≤ 0.0001; the Midtone Contrast layer d1 counts
    // 0.8 against Details' d0.
    const Vec x = l * px.iY;
    const Vec tau4x = Vec(4.0f) * px.tau2;
    // Each parameter's lights part is weighted by 4 · tau² before the point tables are combined
    // in.
    const Vec dt = combine(s, DetailsTables, eff[DetailsLights] * tau4x + eff[Details], px.ptsDetails);
    const Vec mc = combine(s, MidtoneContrastTables, eff[MidtoneContrastLights] * tau4x + eff[MidtoneContrast],
                              px.ptsMidtoneContrast);
    const Vec delta =
        select(x > Vec(0.0001f), (dt * px.d0 + Vec(0.8f) * mc * px.d1) * sqrtApprox(x), zero);
    const Vec rho = guardedDiv(delta + l, l);

    // Highlight weights of additive detail, also used by the lights stage.
    const Vec notY2 = one - px.Y2;
    // wch is 1 where Y2 = 0; at Y2 = 1 it is max(0, 1 - c4), so c4 = (0.5, 1.2, 0.2) gives (0.5,
    // 0, 0.8), m ≈ 0.433 and iw ≈ 2.31; iw is 0 where m is not positive.
    for (int ch = 0; ch < 3; ++ch)
        px.wch[ch] = notY2 + px.Y2 * max(zero, one - px.c4[ch]);
    const Vec m = (px.wch[0] + px.wch[1] + px.wch[2]) * Vec(0.33333334f);
    px.iw = select(m > zero, one / m, zero);

    const Vec added = delta * px.iw;
    // Dark pixels take detail as the ratio rho and bright ones as the additive share, blended by L
    // = clamp01(l).
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = px.c[ch] * rho * (one - L) + (px.c[ch] + added * px.wch[ch]) * L;
}

// Stage 10: lights blacks, strongest in the middle tones.
template <typename Vec>
TONEMAP_INLINE void lightsBlacks(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f), half = Vec(0.5f);
    const Vec tau = px.tau;
    const Vec notTau = one - tau;
    const Vec l = lum(px.c);
    if (px.isZero(s, LightsBlacks)) {
        // The ratio is 1, or 0 where the guard holds.
        const auto lit = l > zero;
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = max(zero, select(lit, px.c[ch], px.c[ch] * half));
        return;
    }
    // tau³ · (1 - tau)³ peaks at tau = 0.5 with 1/64, so lb there is about -0.133 times the
    // parameter, and a positive value darkens.
    const Vec lb = Vec(-8.5f) * px.eff[LightsBlacks] * (px.tau2 * tau) * (notTau * notTau * notTau);
    const Vec r = guardedDiv(l + lb, l);
    const Vec M = max(one, maxOf(px.c) + Vec(0.05f));
    Vec y[3];
    for (int ch = 0; ch < 3; ++ch)
        y[ch] = px.c[ch] + (M - px.c[ch]) * lb;
    const Vec ly = lum(y);
    // dl rescales the push toward M by |lb| over the luminance change it caused; the exact compare
    // gives 0 where y left the luminance unchanged.
    const Vec dl = select(equal(l - ly, zero), zero, abs(lb) / (max(l, ly) - min(l, ly)));
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = max(zero, px.c[ch] * (r + one) * half + (M - px.c[ch]) * dl * lb * half);
}

// Stage 11: lights.
template <typename Vec>
TONEMAP_INLINE void lights(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec tau = px.tau;
    const Vec l = max(zero, lum(px.c));
    if (px.isZero(s, Lights)) {
        const auto lit = l > zero;
        for (int ch = 0; ch < 3; ++ch)
            px.c[ch] = select(lit, px.c[ch], Vec(0.5f) * px.c[ch]);
        return;
    }
    const Vec Lt = px.eff[Lights];
    // Positive values use 0.5 · Lt · tau², negative ones Lt · tau² · 2 · tau(1 - tau): at tau =
    // 0.5, Lt = 1 gives 0.125 and Lt = -1 gives -0.125.
    const Vec lt = Lt * px.tau2 * select(Lt >= zero, Vec(0.5f), Vec(2.0f) * tau * (one - tau));
    // ratio is 1 when lt ≤ 0 and l / (l + lt) otherwise; squared, it damps lifts: l = lt = 0.25
    // gives 0.25.
    const Vec ratio = guardedDiv(l, max(l, l + lt));
    // iw and wch come from detailLayers, which has to run before this stage.
    const Vec a = px.iw * (lt * (ratio * ratio));
    const Vec wl = (one - px.Y2) + px.Y2 * max(zero, one - px.l4);
    const Vec rho = guardedDiv(l + wl * a, l);
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = Vec(0.5f) * (px.c[ch] * rho + px.c[ch] + px.wch[ch] * a);
}

// Stage 12: emphasizing light, linear up to 0.5 and quadratic above.
template <typename Vec>
TONEMAP_INLINE void emphasizingLight(const Setup<Vec>& s, Pixels<Vec>& px)
{
    if (px.allZero(s, {EmphasizingLight, EmphasizingLightLights}) && !s.hasPoints(EmphasizingLightTables))
        return;
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec tau = px.tau, D = px.D;
    const Vec em = combine(s, EmphasizingLightTables,
                              px.eff[EmphasizingLightLights] * (Vec(4.0f) * px.tau2) + px.eff[EmphasizingLight],
                              px.ptsEmphasizingLight);
    const Vec em2 = select(em > Vec(0.5f), Vec(2.0f) * (em * em), em);
    const Vec eps = em2 * px.D2;
    Vec base = lum(px.c);
    if (!px.isZero(s, WhitePoint)) // else the gain is 1
        base = base / select(px.wpp > zero, one + Vec(0.375f) * px.wpp, one);
    base = base + px.MB - px.MT;
    const Vec e = clamp01(base);
    // Where base is non-zero, r works out to (D + e) / (1.0001 - e); the 0.0001 keeps the
    // denominator positive at e = 1.
    const Vec r = guardedDiv((D + e) * base / (Vec(1.0001f) - e), base);
    const Vec k = select(em2 < zero, max(zero, one - tau * eps + Vec(3.5f) * e * eps), one + (r - one) * eps);
    for (int ch = 0; ch < 3; ++ch)
        px.c[ch] = px.c[ch] * k;
}

// Stage 13: clarity on the large-scale layer, then the black-point depth.
template <typename Vec>
TONEMAP_INLINE void clarity(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    if (px.allZero(s, {Clarity, ClarityLights}) && !s.hasPoints(ClarityTables)) {
        // Without clarity, only the black-point depth c · (1 + bN) - bN is applied, and even that
        // is skipped when BlackPoint is zero everywhere.
        if (!px.isZero(s, BlackPoint))
            for (int ch = 0; ch < 3; ++ch)
                px.c[ch] = px.c[ch] * (one + px.bN) - px.bN;
        return;
    }
    const Vec l = lum(px.c);
    const Vec x = l * px.iY;
    const Vec cl = combine(s, ClarityTables, px.eff[ClarityLights] * (Vec(4.0f) * px.tau2) + px.eff[Clarity],
                              px.ptsClarity);
    const Vec delta = select(x > Vec(0.0001f), Vec(0.5f) * cl * px.d2 * (sqrtApprox(x) + x), zero);
    const Vec rho = guardedDiv(delta + l, l);
    // over ramps from 0 to 1 as the brightest channel goes from 0.9 to 1.0: at 0.95 it is 0.5, and
    // hl is 0.75.
    const Vec over = clamp01((maxOf(px.c) - Vec(0.9f)) * Vec(10.0f));
    const Vec hl = one - over * over;
    Vec r[3];
    for (int ch = 0; ch < 3; ++ch)
        r[ch] = one - max(zero, min(one, px.c[ch]) * hl);
    const Vec dn = guardedDiv(delta, lum(r));
    // The ratio path is taken where dn and cl agree in sign; elsewhere delta is spread over the
    // channels in proportion to r.
    const auto ratioMode = ((dn > zero) & (cl > zero)) | ((dn < zero) & (cl <= zero));
    const Vec depth = one + px.bN;
    for (int ch = 0; ch < 3; ++ch) {
        const Vec c12 = select(ratioMode, px.c[ch] * rho, px.c[ch] + r[ch] * dn);
        px.c[ch] = c12 * depth - px.bN;
    }
}

} // namespace
} // namespace tonemap
