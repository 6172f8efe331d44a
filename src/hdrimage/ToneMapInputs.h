// Tone mapping, stages 1 to 3: the per-pixel quantities, the mask weights and
// the effective parameter values, white balance, colour reshaping for linear
// sources, and the neutral rendering that replaces the whole pipeline.
#pragma once

#include "hdrimage/ToneMapCommon.h"

namespace tonemap {
namespace {

// Reads the pixels of a vector and derives the quantities every stage uses.
template <typename Vec>
TONEMAP_INLINE void loadPixels(const PointHDR* p, Pixels<Vec>& px)
{
    Vec words[8];
    loadWords(p, words);
    const Vec scale = Vec(k16), one = Vec(1.0f);
    const Vec Y = words[7] * scale;
    const Vec Cr = words[5] * scale - Vec(0.5f);
    const Vec Cb = words[6] * scale - Vec(0.5f);
    px.Y = Y;
    px.d0 = words[0] * scale - Y;
    px.d1 = words[1] * scale - Y;
    px.d2 = words[2] * scale - Y;
    px.d3 = min(Vec(2.0f) * Y, words[3] * scale) - Y;
    px.tau = clamp01(Y - px.d2);
    px.iY = guardedDiv(one, Y);
    px.D = one - Y;
    const Vec oneMinusTau = one - px.tau;
    px.q = oneMinusTau * oneMinusTau;
    tableIndex(Vec(255.0f) * px.tau, px.itau);
    px.D2 = px.D * px.D;
    const Vec D4 = px.D2 * px.D2;
    const Vec D8 = D4 * D4;
    px.D16 = D8 * D8;
    px.Y2 = Y * Y;
    px.tau2 = px.tau * px.tau;
    px.sqrtY = sqrtApprox(Y);
    // JPEG YCbCr with the chroma amplified by 1.4.
    px.R0 = Y + Vec(1.9627999f) * Cr;
    px.G0 = Y - Vec(0.481796f) * Cb - Vec(0.999796f) * Cr;
    px.B0 = Y + Vec(2.4808f) * Cb;
}

// The effective values maskParams[j0] .. maskParams[j0 + Width - 1]: each
// value's mask contributions summed over the active layers in ascending order.
template <int Width, typename Vec>
TONEMAP_INLINE void blendMaskValues(const Setup<Vec>& s, Pixels<Vec>& px, int j0)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    Vec sum[Width];
#pragma GCC unroll 8
    for (int b = 0; b < Width; ++b)
        sum[b] = zero;
    for (int k = 0; k < px.activeCount; ++k) {
        const int n = px.active[k];
        const Vec w = px.weight[n];
        const float* values = s.maskValues[n - 1] + j0;
#pragma GCC unroll 8
        for (int b = 0; b < Width; ++b)
            sum[b] = sum[b] + w * Vec(values[b]);
    }
#pragma GCC unroll 8
    for (int b = 0; b < Width; ++b) {
        const int i = s.maskParams[j0 + b];
        const float whole = s.global[i];
        // Attenuating rule: a positive whole-image value gives way where
        // masks pull the other way; the masks add on top.
        if (!isAdditive(i) && whole > 0.0f)
            px.effLocal[i] = clamp01(one + sum[b]) * Vec(whole) + sum[b];
        else
            px.effLocal[i] = Vec(whole) + sum[b];
    }
}

// The last `rest` values (fewer than a block) as one block of that width.
template <int Width, typename Vec>
TONEMAP_INLINE void blendMaskRest(const Setup<Vec>& s, Pixels<Vec>& px, int j0, int rest)
{
    if constexpr (Width > 0) {
        if (rest == Width)
            blendMaskValues<Width>(s, px, j0);
        else
            blendMaskRest<Width - 1>(s, px, j0, rest);
    }
}

// Stage 1: the weights of the current mask (with the stroke being painted)
// and of every switched-on mask layer, then the effective parameter values.
template <typename Vec>
TONEMAP_INLINE void maskWeights(const Setup<Vec>& s, const PointHDR* p, Pixels<Vec>& px)
{
    const Vec one = Vec(1.0f), zero = Vec(0.0f);
    const int current = s.state.currentMask;
    const ToneMapParams& params = *s.params;

    Vec h = one;
    if (s.currentMaskBit || s.maskCount > 0 || current > 0) {
        const auto bytes = byteColumns(p, Vec());
        if (s.currentMaskBit)
            h = bytes(19) * Vec(k8);
        for (int k = 0; k < s.maskCount; ++k) {
            const int n = s.masks[k];
            px.weight[n] = bytes(19 + n) * Vec(k8);
        }
        if (current > 0)
            px.weight[current] = bytes(19 + current) * Vec(k8);
    }
    px.weight[0] = h;

    // The stroke shows as committing it will store it.
    const float strength = s.currentMaskBit ? s.state.paintStrength : 1.0f;
    const Vec W = h * Vec(strength);
    const Vec F = px.weight[current];
    px.weight[current] = strength >= 0.0f ? (one - W) * F + W : (one + W) * F;

    for (int k = 0; k < s.maskCount; ++k) {
        const int n = s.masks[k];
        if (n != current)
            px.weight[n] = px.weight[n] * Vec(params.masks[n - 1].opacity);
    }
    if (current > 0)
        px.weight[current] = px.weight[current] * Vec(params.masks[current - 1].opacity);

    px.activeCount = 0;
    for (int k = 0; k < s.maskCount; ++k) {
        const int n = s.masks[k];
        if (!allLanes(equal(px.weight[n], zero)))
            px.active[px.activeCount++] = n;
    }
    if (px.activeCount == 0) {
        px.eff = s.globalLanes;
        return;
    }

    // Values no mask sets keep the whole-image value (adding w·0 changes nothing).
    for (int k = 0; k < s.globalParamCount; ++k) {
        const int i = s.globalParams[k];
        px.effLocal[i] = s.globalLanes[i];
    }
    // A block of values at a time, then the rest as one narrower block, so
    // that no sum is formed that nothing reads.
    int j0 = 0;
    for (; j0 + kValueBlock <= s.maskParamCount; j0 += kValueBlock)
        blendMaskValues<kValueBlock>(s, px, j0);
    blendMaskRest<kValueBlock - 1>(s, px, j0, s.maskParamCount - j0);
    px.eff = px.effLocal;
}

// Channel gains of a temperature and tint in -1 .. 1.
template <typename Vec>
TONEMAP_INLINE void whiteBalanceGains(Vec t, Vec n, Vec g[3])
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const auto warm = t > zero, cool = t < zero, green = n > zero, magenta = n < zero;
    g[0] = one - select(warm, Vec(0.7f) * t, zero) - select(magenta, Vec(0.35f) * n, zero);
    g[1] = one + select(cool, Vec(0.35f) * t, zero) - select(warm, Vec(0.525f) * t, zero) +
           select(green, Vec(0.35f) * n, zero);
    g[2] = one + select(cool, Vec(0.7f) * t, zero) - select(magenta, Vec(0.35f) * n, zero);
}

// The factors of white balance for effective temperature and tint values:
// x1 = numerator·x0 / ((lightsBase + lightsSlope·Y)·gain).
template <typename Vec>
TONEMAP_INLINE void balanceFactors(const Vec* eff, Vec& numerator, Vec& lightsBase, Vec lightsSlope[3],
                                   Vec gain[3])
{
    const Vec lo = Vec(-1.0f), hi = Vec(1.0f);
    Vec gL[3];
    whiteBalanceGains(clamp(eff[Temperature], lo, hi), clamp(eff[Tint], lo, hi), gain);
    whiteBalanceGains(clamp(eff[TemperatureLights], lo, hi), clamp(eff[TintLights], lo, hi), gL);
    const Vec m = lum(gain), mL = lum(gL);
    numerator = m * mL;
    lightsBase = mL;
    for (int k = 0; k < 3; ++k)
        lightsSlope[k] = gL[k] - mL;
}

template <typename Vec>
Setup<Vec>::Setup(const ToneMapSetup& base) : ToneMapSetup(base)
{
    for (int i = 0; i < ParamCount; ++i)
        globalLanes[i] = Vec(global[i]);
    balanceFactors(globalLanes, balanceNumerator, balanceLightsBase, balanceLightsSlope, balanceGain);
}

// Stage 2: white balance from the blended temperature and tint, the lights
// gains blended in by Y, held near black and white.
template <typename Vec>
TONEMAP_INLINE void whiteBalance(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    const Vec x0[3] = {px.R0, px.G0, px.B0};
    Vec x1[3];
    if (s.neutralBalance) {
        for (int k = 0; k < 3; ++k)
            x1[k] = x0[k]; // all gains 1 and their luminance exactly 1
    } else if (px.activeCount == 0) {
        for (int k = 0; k < 3; ++k)
            x1[k] = s.balanceNumerator * x0[k] /
                    ((s.balanceLightsBase + s.balanceLightsSlope[k] * px.Y) * s.balanceGain[k]);
    } else {
        Vec numerator, lightsBase, lightsSlope[3], gain[3];
        balanceFactors(px.eff, numerator, lightsBase, lightsSlope, gain);
        for (int k = 0; k < 3; ++k)
            x1[k] = numerator * x0[k] / ((lightsBase + lightsSlope[k] * px.Y) * gain[k]);
    }

    const Vec Y4 = px.Y2 * px.Y2;
    const Vec D32 = px.D16 * px.D16;
    const Vec h = max(Y4, D32);
    const Vec l1 = lum(x1);
    const Vec l1Neg = min(l1, zero);
    for (int k = 0; k < 3; ++k) {
        const auto below = x0[k] < px.Y;
        const Vec s = select(below, min(l1, max(x1[k], x0[k])), max(l1, min(x1[k], x0[k])) + l1Neg);
        px.c[k] = max(zero, h * s + (one - h) * x1[k]);
    }
}

// Stage 3: colour reshaping, only for pictures from linear sources.
template <typename Vec>
TONEMAP_INLINE void reshapeLinear(const Setup<Vec>& s, Pixels<Vec>& px)
{
    const float F = s.state.linearSourceFactor;
    if (F == 0.0f)
        return; // c1 is non-negative already: the stage is the identity
    Vec r[3];
    reshape(px.c, px.q, r);
    for (int k = 0; k < 3; ++k)
        px.c[k] = max(Vec(0.0f), Vec(F) * r[k] + Vec(1.0f - F) * px.c[k]);
}

// The fixed rendering shown while the neutral preset is held: no masks,
// parameters or curves.
template <typename Vec>
TONEMAP_INLINE void neutralRendering(const Setup<Vec>& s, Pixels<Vec>& px, Vec out[3])
{
    const Vec zero = Vec(0.0f);
    px.c[0] = max(zero, px.R0);
    px.c[1] = max(zero, px.G0);
    px.c[2] = max(zero, px.B0);
    reshapeLinear(s, px);
    const Vec l = lum(px.c);
    const Vec sqrtTau = sqrtApprox(px.tau);
    const Vec lift = min(Vec(2.0f) * sqrtApprox(l), select(sqrtTau > zero, l / sqrtTau - l, zero));
    const Vec T = l + Vec(s.state.rawSourceFactor) * lift;
    relight(px.c, T, px.D16 * px.D16 * px.D16);
    compress(px.c, out);
}

} // namespace
} // namespace tonemap
