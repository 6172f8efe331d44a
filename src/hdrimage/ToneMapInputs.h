// Tone mapping, stages 1 to 3: the per-pixel quantities, the mask weights and
// the effective parameter values, white balance, colour reshaping for linear
// sources, and the neutral rendering that replaces the whole pipeline.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {

// Reads four pixels and derives the quantities every stage uses.
TONEMAP_INLINE void loadPixels(const PointHDR* p, FourPixels& px)
{
    Float4 words[8];
    loadWordColumns(p, p + 1, p + 2, p + 3, words);
    const Float4 scale = splat(k16), one = splat(1.0f);
    const Float4 Y = words[7] * scale;
    const Float4 Cr = words[5] * scale - splat(0.5f);
    const Float4 Cb = words[6] * scale - splat(0.5f);
    px.Y = Y;
    px.d0 = words[0] * scale - Y;
    px.d1 = words[1] * scale - Y;
    px.d2 = words[2] * scale - Y;
    px.d3 = min(splat(2.0f) * Y, words[3] * scale) - Y;
    px.tau = clamp01(Y - px.d2);
    px.iY = guardedDiv(one, Y);
    px.D = one - Y;
    const Float4 oneMinusTau = one - px.tau;
    px.q = oneMinusTau * oneMinusTau;
    tableIndex(splat(255.0f) * px.tau, px.itau);
    px.D2 = px.D * px.D;
    const Float4 D4 = px.D2 * px.D2;
    const Float4 D8 = D4 * D4;
    px.D16 = D8 * D8;
    px.Y2 = Y * Y;
    px.tau2 = px.tau * px.tau;
    px.sqrtY = sqrtApprox(Y);
    // JPEG YCbCr with the chroma amplified by 1.4.
    px.R0 = Y + splat(1.9627999f) * Cr;
    px.G0 = Y - splat(0.481796f) * Cb - splat(0.999796f) * Cr;
    px.B0 = Y + splat(2.4808f) * Cb;
}

TONEMAP_INLINE Float4 maskBytes(const PointHDR* p, int byteOffset)
{
    const auto byteOf = [byteOffset](const PointHDR& point) {
        return static_cast<float>(reinterpret_cast<const unsigned char*>(&point)[byteOffset]);
    };
    return Float4(byteOf(p[0]), byteOf(p[1]), byteOf(p[2]), byteOf(p[3]));
}

// Stage 1: the weights of the current mask (with the stroke being painted)
// and of every switched-on mask layer, then the effective parameter values.
TONEMAP_INLINE void maskWeights(const ToneMapSetup& s, const PointHDR* p, FourPixels& px)
{
    const Float4 one = splat(1.0f), zero = splat(0.0f);
    const int current = s.state.currentMask;
    const ToneMapParams& params = *s.params;

    const Float4 h = s.currentMaskBit ? maskBytes(p, 19) * splat(k8) : one;
    px.weight[0] = h;
    for (int k = 0; k < s.maskCount; ++k) {
        const int n = s.masks[k];
        px.weight[n] = maskBytes(p, 19 + n) * splat(k8);
    }
    if (current > 0)
        px.weight[current] = maskBytes(p, 19 + current) * splat(k8);

    // The stroke shows as committing it will store it.
    const float strength = s.currentMaskBit ? s.state.paintStrength : 1.0f;
    const Float4 W = h * splat(strength);
    const Float4 F = px.weight[current];
    px.weight[current] = strength >= 0.0f ? (one - W) * F + W : (one + W) * F;

    for (int k = 0; k < s.maskCount; ++k) {
        const int n = s.masks[k];
        if (n != current)
            px.weight[n] = px.weight[n] * splat(params.masks[n - 1].opacity);
    }
    if (current > 0)
        px.weight[current] = px.weight[current] * splat(params.masks[current - 1].opacity);

    px.activeCount = 0;
    for (int k = 0; k < s.maskCount; ++k) {
        const int n = s.masks[k];
        if (laneMask(px.weight[n] == zero) != 0xF)
            px.active[px.activeCount++] = n;
    }
    if (px.activeCount == 0) {
        px.eff = s.global;
        return;
    }

    // Values no mask sets keep the whole-image value (adding w·0 changes nothing).
    for (int i = 0; i < ParamCount; ++i)
        px.effLocal[i] = s.global[i];
    for (int j = 0; j < s.maskParamCount; ++j) {
        const int i = s.maskParams[j];
        Float4 sum = zero;
        for (int k = 0; k < px.activeCount; ++k) {
            const int n = px.active[k];
            sum = sum + px.weight[n] * s.maskValues[n - 1][i];
        }
        const float whole = paramValue(params.preset, i);
        // Attenuating rule: a positive whole-image value gives way where
        // masks pull the other way; the masks add on top.
        if (!isAdditive(i) && whole > 0.0f)
            px.effLocal[i] = clamp01(one + sum) * splat(whole) + sum;
        else
            px.effLocal[i] = splat(whole) + sum;
    }
    px.eff = px.effLocal;
}

// Channel gains of a temperature and tint in -1 .. 1.
TONEMAP_INLINE void whiteBalanceGains(Float4 t, Float4 n, Float4 g[3])
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 warm = t > zero, cool = t < zero, green = n > zero, magenta = n < zero;
    g[0] = one - select(warm, splat(0.7f) * t, zero) - select(magenta, splat(0.35f) * n, zero);
    g[1] = one + select(cool, splat(0.35f) * t, zero) - select(warm, splat(0.525f) * t, zero) +
           select(green, splat(0.35f) * n, zero);
    g[2] = one + select(cool, splat(0.7f) * t, zero) - select(magenta, splat(0.35f) * n, zero);
}

// The factors of white balance for effective temperature and tint values:
// x1 = numerator·x0 / ((lightsBase + lightsSlope·Y)·gain).
TONEMAP_INLINE void balanceFactors(const Float4* eff, Float4& numerator, Float4& lightsBase, Float4 lightsSlope[3],
                                   Float4 gain[3])
{
    const Float4 lo = splat(-1.0f), hi = splat(1.0f);
    Float4 gL[3];
    whiteBalanceGains(clamp(eff[Temperature], lo, hi), clamp(eff[Tint], lo, hi), gain);
    whiteBalanceGains(clamp(eff[TemperatureLights], lo, hi), clamp(eff[TintLights], lo, hi), gL);
    const Float4 m = lum(gain), mL = lum(gL);
    numerator = m * mL;
    lightsBase = mL;
    for (int k = 0; k < 3; ++k)
        lightsSlope[k] = gL[k] - mL;
}

// Stage 2: white balance from the blended temperature and tint, the lights
// gains blended in by Y, held near black and white.
TONEMAP_INLINE void whiteBalance(const ToneMapSetup& s, FourPixels& px)
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    const Float4 x0[3] = {px.R0, px.G0, px.B0};
    Float4 x1[3];
    if (s.neutralBalance) {
        for (int k = 0; k < 3; ++k)
            x1[k] = x0[k]; // all gains 1 and their luminance exactly 1
    } else if (px.activeCount == 0) {
        for (int k = 0; k < 3; ++k)
            x1[k] = s.balanceNumerator * x0[k] /
                    ((s.balanceLightsBase + s.balanceLightsSlope[k] * px.Y) * s.balanceGain[k]);
    } else {
        Float4 numerator, lightsBase, lightsSlope[3], gain[3];
        balanceFactors(px.eff, numerator, lightsBase, lightsSlope, gain);
        for (int k = 0; k < 3; ++k)
            x1[k] = numerator * x0[k] / ((lightsBase + lightsSlope[k] * px.Y) * gain[k]);
    }

    const Float4 Y4 = px.Y2 * px.Y2;
    const Float4 D32 = px.D16 * px.D16;
    const Float4 h = max(Y4, D32);
    const Float4 l1 = lum(x1);
    const Float4 l1Neg = min(l1, zero);
    for (int k = 0; k < 3; ++k) {
        const Float4 below = x0[k] < px.Y;
        const Float4 s = select(below, min(l1, max(x1[k], x0[k])), max(l1, min(x1[k], x0[k])) + l1Neg);
        px.c[k] = max(zero, h * s + (one - h) * x1[k]);
    }
}

// Stage 3: colour reshaping, only for pictures from linear sources.
TONEMAP_INLINE void reshapeLinear(const ToneMapSetup& s, FourPixels& px)
{
    const float F = s.state.linearSourceFactor;
    if (F == 0.0f)
        return; // c1 is non-negative already: the stage is the identity
    Float4 r[3];
    reshape(px.c, px.q, r);
    for (int k = 0; k < 3; ++k)
        px.c[k] = max(splat(0.0f), splat(F) * r[k] + splat(1.0f - F) * px.c[k]);
}

// The fixed rendering shown while the neutral preset is held: no masks,
// parameters or curves.
TONEMAP_INLINE void neutralRendering(const ToneMapSetup& s, FourPixels& px, Float4 out[3])
{
    const Float4 zero = splat(0.0f);
    px.c[0] = max(zero, px.R0);
    px.c[1] = max(zero, px.G0);
    px.c[2] = max(zero, px.B0);
    reshapeLinear(s, px);
    const Float4 l = lum(px.c);
    const Float4 sqrtTau = sqrtApprox(px.tau);
    const Float4 lift = min(splat(2.0f) * sqrtApprox(l), select(sqrtTau > zero, l / sqrtTau - l, zero));
    const Float4 T = l + splat(s.state.rawSourceFactor) * lift;
    relight(px.c, T, px.D16 * px.D16 * px.D16);
    compress(px.c, out);
}

} // namespace tonemap
