// Scalar reference of the tone-mapping pipeline, one pixel at a time, written
// from the formulas without any of the kernel's vector arrangement. It is the
// oracle the vector kernels are checked against.
#pragma once

#include "image/PointHDR.h"
#include "presets/ToneMapParams.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace reference {

// Per-picture settings read beside ToneMapParams. neutralPresetOn selects the short path, the two
// source factors feed reshape and the brightness lift, and the mask fields drive Stage 1 and the
// overlay byte. currentMask indexes maskEnabled, so it must stay within 0..12.
struct PictureState {
    bool neutralPresetOn = false;
    float profileSaturation = 1.0f;
    float linearSourceFactor = 0.0f;
    float rawSourceFactor = 0.0f;
    int currentMask = 0;
    float paintStrength = 0.0f;
    int overlayMask = -1;
    bool maskEnabled[13] = {};
};

// Output of one pixel: three channels not yet clamped, and the value that goes into the fourth
// output byte.
struct Result {
    float rgb[3]; // before the output clamp
    int overlay;  // Rgbx8 fourth byte
};

// Square root taken as the reciprocal of the SSE reciprocal square root, so it carries the error
// of both approximations rather than matching std::sqrt. The negated test sends zero, negative and
// NaN inputs to 0.
inline float approxSqrt(float x)
{
    if (!(x > 0.0f))
        return 0.0f;
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_rsqrt_ss(_mm_set_ss(x))));
}
inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }
inline float lum(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
inline float lum(const float c[3]) { return lum(c[0], c[1], c[2]); }
// Gives 0 whenever the divisor is zero, negative or NaN, so ratios over an empty luminance stay
// finite.
inline float quot(float a, float b) { return b > 0.0f ? a / b : 0.0f; }
// Adds B to A, but a positive A is first scaled by clamp01(1 + B). So combine(0.5, -0.5) = -0.5 +
// 0.5·0.5 = -0.25, while a negative A is added unscaled.
inline float combine(float A, float B) { return B + clamp01(1.0f + (A > 0.0f ? B : 0.0f)) * A; }
inline float maxOf(const float c[3]) { return std::max(std::max(c[0], c[1]), c[2]); }
inline float minOf(const float c[3]) { return std::min(std::min(c[0], c[1]), c[2]); }
inline int index255(float x) { return std::min(std::max(static_cast<int>(x), 0), 255); }

// x^n by squaring: x^2, x^4, x^8 ... multiplied together from the largest.
inline float power(float x, int n)
{
    // Seven repeated squares cover exponents up to 127. For n = 48, bits 5 and 4 are set, so the
    // result is squares[5]·squares[4] = x^32·x^16.
    float squares[7];
    squares[0] = x;
    for (int i = 1; i < 7; ++i)
        squares[i] = squares[i - 1] * squares[i - 1];
    float r = 0.0f;
    bool first = true;
    for (int i = 6; i >= 0; --i)
        if (n & (1 << i)) {
            r = first ? squares[i] : r * squares[i];
            first = false;
        }
    return r;
}

// Builds a per-channel quadratic e and rescales it so that lum(out) = l²/m, where m is l plus a
// quarter of the gap between the largest channel and the mean. For grey, m = l, and with q = 0 e
// equals c, so k = 1 and the colour returns unchanged.
inline void reshape(const float c[3], float q, float out[3])
{
    const float l = lum(c);
    float e[3];
    for (int k = 0; k < 3; ++k)
        e[k] = ((1.0f - q) * c[k] + 2.0f * q) * c[k] - q * l;
    const float m = (maxOf(c) - (c[0] + c[1] + c[2]) * 0.33333334f) * 0.25f + l;
    const float k = quot(l * l, m * lum(e));
    for (int i = 0; i < 3; ++i)
        out[i] = k * e[i];
}

// Moves c to target luminance T in place. In both branches the result's luminance works out to T
// (in the lowering branch when l > 0 and the channels lie in 0..1); the branches differ only in
// how chroma moves.
inline void relight(float c[3], float T, float D)
{
    if (!(T > 0.0f))
        c[0] = c[1] = c[2] = 0.0f;
    const float l = lum(c);
    const float r = quot(T, l);
    // D = 1 - Y, so D^48 is near 1 for dark pixels and near 0 from mid grey up. a is then 1 (a
    // pure offset u = T - l) for darks and r = T/l (pure scaling) elsewhere; either way lum(x) =
    // a·l + u = T.
    const float D48 = power(D, 48);
    const float a = l > 0.0f ? 1.0f + (1.0f - D48) * (r - 1.0f) : 0.0f;
    const float u = T - a * l;
    float x[3];
    for (int k = 0; k < 3; ++k)
        x[k] = a * c[k] + u;
    // The dot product, capped at 1, grows with brightness. Its square root shifts weight from the
    // chroma-keeping x toward an equal offset on every channel.
    const float p = std::min(1.0f, x[0] * c[0] + x[1] * c[1] + x[2] * c[2]);
    const float sp = approxSqrt(p);
    float out[3];
    if (l < T) {
        for (int k = 0; k < 3; ++k)
            out[k] = c[k] + (x[k] - c[k]) * (1.0f - sp) + (T - l) * sp;
    } else {
        // When lowering, z mixes two terms: an offset along each clamped channel's k² - k, sized
        // by g so luminance lands on T, and plain scaling by r. The zero-denominator guard covers
        // colours whose clamped squares keep their luminance, such as all channels at 0 or 1.
        const float z = clamp01(0.5f * maxOf(x));
        float kc[3], k2[3];
        for (int k = 0; k < 3; ++k) {
            kc[k] = clamp01(c[k]);
            k2[k] = kc[k] * kc[k];
        }
        const float den = lum(k2) - l;
        const float g = den == 0.0f ? 0.0f : (T - l) / den;
        for (int k = 0; k < 3; ++k)
            out[k] = z * (c[k] + (k2[k] - kc[k]) * g) + (l > 0.0f ? (1.0f - z) * r * c[k] : 0.0f);
    }
    for (int k = 0; k < 3; ++k)
        c[k] = out[k];
}

// Pulls channels toward their luminance L only when some channel exceeds 1, then clamps. With a
// largest channel of 2, f = (1/16 + 1)/2 = 0.53125; with none above 1, f = 1 and the colour is
// just clamped.
inline void compress(const float c[3], float out[3])
{
    const float L = std::min(1.0f, lum(c));
    const float M = std::max(1.0f, maxOf(c));
    const float f = (1.0f / (M * M * M * M) + 1.0f) * 0.5f;
    for (int k = 0; k < 3; ++k)
        out[k] = clamp01((c[k] - L) * f + L);
}

// Adding 360000, a whole number of turns, lets hues down to -360000 wrap before whole turns are
// removed. Float rounding at that magnitude can leave exactly 360, which Stage 4 subtracts again.
inline float wrapHue(float h)
{
    const float x = h + 360000.0f;
    return x - 360.0f * std::trunc(x * 0.0027777778f);
}

inline float param(const MaskToneMapParams& b, float MaskToneMapParams::*field) { return b.*field; }

// Each stage colour (c, c4, c5 … c18) feeds the next, and every slider is read through eff so
// masks blend per pixel. Some earlier values (l4, c4, wch, s2, h2, wpp, MT, MB) are reused in
// later stages.
inline Result toneMap(const ToneMapParams& P, const PictureState& st, const PointHDR& px)
{
    // k16 maps a 16-bit word onto 0..1 (65535 gives 1); k8 does the same for a byte.
    constexpr float k16 = 1.5259022e-05f, k8 = 0.003921569f;
    const float Y = px.y * k16;
    const float Cb = px.cb * k16 - 0.5f, Cr = px.cr * k16 - 0.5f;
    // Detail layers become offsets from Y; layer3 is first capped at 2Y, so d3 never exceeds Y.
    const float d0 = px.layer0 * k16 - Y, d1 = px.layer1 * k16 - Y, d2 = px.layer2 * k16 - Y;
    const float d3 = std::min(2.0f * Y, px.layer3 * k16) - Y;
    // tau = clamp01(2Y - layer2): layer2 = Y gives tau = Y, and layer2 ≥ 2Y gives 0, which zeroes
    // every tone-weighted term below.
    const float tau = clamp01(Y - d2);
    const float iY = Y > 0.0f ? 1.0f / Y : 0.0f;
    const float D = 1.0f - Y;
    const float q = (1.0f - tau) * (1.0f - tau);
    const int itau = index255(255.0f * tau);
    // Grey chroma words (0.5 after centring) give x0 = (Y, Y, Y).
    const float x0[3] = {Y + 1.9627999f * Cr, Y - 0.481796f * Cb - 0.999796f * Cr, Y + 2.4808f * Cb};
    const float F = st.linearSourceFactor;
    // Table t is used only when flag (t + 21) % 24 is clear: table 2 checks pointsEmpty[23] and
    // table 21 checks pointsEmpty[18]. look reads 0 from an unused table.
    auto table = [&](int t) -> const float* { return P.pointsEmpty[(t + 21) % 24] ? nullptr : P.pointTables[t]; };
    auto look = [&](int t, int i) { return table(t) ? table(t)[i] : 0.0f; };
    Result result{};

    // Skips masks and every slider: the colour is clipped at 0, optionally reshaped, relit with
    // the raw-source lift and compressed.
    if (st.neutralPresetOn) {
        float c[3] = {std::max(0.0f, x0[0]), std::max(0.0f, x0[1]), std::max(0.0f, x0[2])};
        if (F != 0.0f) {
            float r[3];
            reshape(c, q, r);
            for (int k = 0; k < 3; ++k)
                c[k] = std::max(0.0f, F * r[k] + (1.0f - F) * c[k]);
        }
        const float l = lum(c);
        const float st2 = approxSqrt(tau);
        // The lift is capped both by 2·sqrt(l) and by l/sqrt(tau) - l, so zero tone gives no lift.
        const float T = l + st.rawSourceFactor * std::min(2.0f * approxSqrt(l), st2 > 0.0f ? l / st2 - l : 0.0f);
        relight(c, T, D);
        compress(c, result.rgb);
        result.overlay = 0;
        return result;
    }

    // Stage 1.
    const int cm = st.currentMask;
    // With the current mask's bit set, w[0] takes the stroke byte and p the painting strength;
    // otherwise both are 1, so W = 1.
    const bool bit = st.maskEnabled[cm];
    float w[13];
    const float h = bit ? px.stroke * k8 : 1.0f;
    w[0] = h;
    for (int n = 1; n <= 12; ++n)
        w[n] = px.mask[n - 1] * k8;
    const float p = bit ? st.paintStrength : 1.0f;
    const float W = h * p;
    const float Fc = w[cm];
    // Positive strength pulls the stored weight toward 1, negative scales it down: Fc = 0.4 with W
    // = 0.5 gives 0.7, with W = -0.5 gives 0.2. With the bit clear W = 1, so the current mask
    // weighs 1 everywhere.
    w[cm] = p >= 0.0f ? (1.0f - W) * Fc + W : (1.0f + W) * Fc;
    // Opacity scales only w[1..12], after painting, so the overlay read from w[cm] includes it
    // when cm > 0.
    for (int n = 1; n <= 12; ++n)
        w[n] *= P.masks[n - 1].opacity;
    auto takesPart = [&](int n) { return P.masks[n - 1].enabled && w[n] != 0.0f; };

    // Effective value of one field for this pixel: G, the preset value, plus S, the weighted sum
    // over enabled masks whose weight is non-zero. White-balance and hue fields simply add; the
    // rest use the combine rule, so a negative mask sum damps a positive G.
    auto eff = [&](float MaskToneMapParams::*field) {
        const float G = param(P.preset, field);
        float S = 0.0f;
        for (int n = 1; n <= 12; ++n)
            if (takesPart(n))
                S += w[n] * param(P.masks[n - 1], field);
        const bool additive = field == &MaskToneMapParams::temperature ||
                              field == &MaskToneMapParams::temperatureLights || field == &MaskToneMapParams::tint ||
                              field == &MaskToneMapParams::tintLights || field == &MaskToneMapParams::hue ||
                              field == &MaskToneMapParams::hueLights;
        if (additive)
            return G + S;
        return clamp01(1.0f + (G > 0.0f ? S : 0.0f)) * G + S;
    };
    using M = MaskToneMapParams;

    // Stage 2.
    auto gains = [](float t, float n, float g[3]) {
        // Per-channel gains from temperature t and tint n. t = 1 gives (0.3, 0.475, 1), and since
        // x1 divides by g, red rises most.
        g[0] = 1.0f - (t > 0.0f ? 0.7f * t : 0.0f) - (n < 0.0f ? 0.35f * n : 0.0f);
        g[1] = 1.0f + (t < 0.0f ? 0.35f * t : 0.0f) - (t > 0.0f ? 0.525f * t : 0.0f) + (n > 0.0f ? 0.35f * n : 0.0f);
        g[2] = 1.0f + (t < 0.0f ? 0.7f * t : 0.0f) - (n < 0.0f ? 0.35f * n : 0.0f);
    };
    auto c11 = [](float x) { return std::min(std::max(x, -1.0f), 1.0f); };
    float g[3], gL[3];
    gains(c11(eff(&M::temperature)), c11(eff(&M::tint)), g);
    gains(c11(eff(&M::temperatureLights)), c11(eff(&M::tintLights)), gL);
    const float m = lum(g), mL = lum(gL);
    float x1[3];
    for (int k = 0; k < 3; ++k)
        x1[k] = m * mL * x0[k] / ((mL + (gL[k] - mL) * Y) * g[k]);
    // hY is near 1 at both ends of the luminance range. There s holds each channel between its
    // merged value and l1, limiting the shift.
    const float hY = std::max(power(Y, 4), power(D, 32));
    const float l1 = lum(x1);
    float c[3];
    for (int k = 0; k < 3; ++k) {
        const float s = x0[k] < Y ? std::min(l1, std::max(x1[k], x0[k]))
                                  : std::max(l1, std::min(x1[k], x0[k])) + std::min(l1, 0.0f);
        c[k] = std::max(0.0f, hY * s + (1.0f - hY) * x1[k]);
    }

    // Stage 3.
    if (F != 0.0f) {
        float r[3];
        reshape(c, q, r);
        for (int k = 0; k < 3; ++k)
            c[k] = std::max(0.0f, F * r[k] + (1.0f - F) * c[k]);
    }

    // Stage 4.
    const float V = maxOf(c), mn = minOf(c), delta = V - mn;
    const float S = quot(delta, V);
    float ks = 0.0f;
    if (V == c[0])
        ks = delta > 0.0f ? (c[1] - c[2]) / delta : 0.0f;
    if (ks == 0.0f && V == c[1])
        ks = (delta > 0.0f ? (c[2] - c[0]) / delta : 0.0f) + 2.0f;
    if (ks == 0.0f && V == c[2])
        ks = (delta > 0.0f ? (c[0] - c[1]) / delta : 0.0f) + 4.0f;
    float hue0 = 60.0f * ks;
    if (hue0 < 0.0f)
        hue0 += 360.0f;
    // 100 degrees per unit of hue (1.8 gives 180) plus tone-weighted hueLights, then 180 degrees
    // per unit from table 2 indexed by tone.
    float hue = hue0 + 100.0f * (tau * eff(&M::hueLights) + eff(&M::hue));
    if (table(2))
        hue += 180.0f * table(2)[itau];
    const float h1 = wrapHue(hue);
    // Degrees times 0.7111111 index the hue tables: 180 degrees gives 128.
    const int ih1 = index255(h1 * 0.7111111f);
    hue = h1 + 50.0f * look(0, ih1) + 50.0f * tau * look(1, ih1);
    const float h2 = wrapHue(hue);
    const int ih2 = index255(h2 * 0.7111111f);
    float hb = h2;
    if (hb >= 360.0f)
        hb -= 360.0f;
    if (hb >= 360.0f)
        hb -= 360.0f;
    // The offset is 6000 sixths, a multiple of 6, so the sector is unchanged. hb = 90 gives xs =
    // 6001.5, sector 1 and f = 0.5.
    const float xs = (hb + 360000.0f) * 0.016666668f;
    const float tx = std::trunc(xs);
    const int sector = static_cast<int>(tx - 6.0f * std::trunc(tx / 6.0f));
    const float f = xs - tx;
    const float C = S * V;
    float c3[3];
    if (S == 0.0f) {
        c3[0] = c3[1] = c3[2] = V;
    } else {
        const float a = V - C * f, b = V - C * (1.0f - f), lo = V - C;
        const float table6[6][3] = {{V, b, lo}, {a, V, lo}, {lo, V, b}, {lo, a, V}, {b, lo, V}, {V, lo, a}};
        for (int k = 0; k < 3; ++k)
            c3[k] = table6[sector][k];
    }
    float c4[3];
    // Restores the luminance of c that the hue change moved, clipping at 0.
    for (int k = 0; k < 3; ++k)
        c4[k] = std::max(0.0f, c3[k] + lum(c) - lum(c3));

    // Stage 5.
    const float sat = eff(&M::saturationLights) * tau + eff(&M::saturation);
    const float ptsSat = look(21, ih2) + tau * look(22, ih2) + look(23, itau);
    const float sat1 = combine(sat, ptsSat);
    const float s2 = sat1 > 0.0f ? 2.0f * sat1 * sat1 : sat1;
    const float wH = std::max(1.0f, 1.0f + s2) * S * st.profileSaturation;
    const float wHL = wH * 4.0f * (tau * tau);
    // Sums table t weighted by wH, table t+1 weighted by the tone-heavy wHL, and table t+2 indexed
    // by tone rather than hue.
    auto pts = [&](int t, float scale) {
        return scale * wH * look(t, ih2) + scale * wHL * look(t + 1, ih2) + look(t + 2, itau);
    };

    // Stage 6.
    const float bp = eff(&M::blackPoint), bpp = bp * (std::fabs(bp) + 1.0f);
    const float b = bpp > 0.0f ? 0.05f * bpp : 0.0f;
    const float bN = bpp < 0.0f ? 0.125f * bpp : 0.0f;
    // gB is 1 at Y = 0 and 0 at Y = 1, blending a square-root-domain curve for darks with a linear
    // one for lights.
    const float gB = (1.0f - approxSqrt(Y)) * (1.0f - approxSqrt(Y));
    float c5[3];
    for (int k = 0; k < 3; ++k) {
        const float a = std::max(0.0f, approxSqrt(c4[k]) * (1.0f + b) - b);
        const float l = std::max(0.0f, c4[k] * (1.0f + b) - b);
        c5[k] = std::max(0.0f, gB * (a * a) + (1.0f - gB) * l);
    }
    const float l5r = lum(c5);
    // A positive white point scales channels, less at high tone; a negative one becomes the factor
    // wpN, applied after relighting.
    const float wp = eff(&M::whitePoint), wpp = wp * (std::fabs(wp) + 1.0f);
    if (wpp > 0.0f)
        for (int k = 0; k < 3; ++k)
            c5[k] *= 1.0f + 0.375f * wpp * (1.0f - tau * tau);
    const float wpN = wpp < 0.0f ? 1.0f + 0.25f * wpp : 1.0f;

    // Stage 7.
    const float l4 = lum(c4), l5 = lum(c5);
    // mw vanishes at tone 0 and tone 1, so midtones and midtone blacks leave both ends alone.
    const float mw = (1.0f - q * q) * q * (1.0f - tau);
    const float MT = 3.0f * mw * l5 * (1.0f - tau * tau) * eff(&M::midtones);
    const float MB = 2.0f * (Y + tau) * mw * q * eff(&M::midtonesBlacks);
    const float SHk = 1.8f * eff(&M::shadows) * (D * D * D);
    const float Bv = eff(&M::brightness), BL = eff(&M::brightnessLights);
    const float half = (Y + tau) * 0.5f;
    const float bA = (std::fabs(Bv) * Bv + Bv) * 0.833f +
                     (std::fabs(BL) * BL + BL) * (2.0f * (tau * tau) - half * half) * 2.0f;
    const float bC = combine(bA, pts(3, 1.0f)) + st.rawSourceFactor;
    const float sT = approxSqrt(tau);
    const float dB = bC * std::min(2.0f * approxSqrt(l5), sT > 0.0f ? l5 / sT - l5 : 0.0f);
    const float SH = eff(&M::shadows);
    float dS;
    // Positive shadows lift through d2, capped at 2·SH·sqrt(l5); negative shadows scale l5 down,
    // less at high tone.
    if (SH > 0.0f) {
        const float sY = approxSqrt(Y);
        dS = std::min(2.0f * SH * approxSqrt(l5),
                      SHk * (sY > 0.0f ? (1.0f + 4.0f * D * d2) * l5 / sY - l5 : 0.0f));
    } else {
        dS = SHk * l5 * (1.0f - tau);
    }
    const float l7 = l5 + dS + dB + MT - MB;
    const float bl = eff(&M::blacks), blp = bl * (std::fabs(bl) + 1.0f);
    // kb grows with the relative lift l7/l5, and u = (1 - clamp01(l5))^4 confines it to dark
    // pixels.
    const float kb = std::max(1.0f, approxSqrt(quot(l7, l5))) * 0.077f * blp * Y;
    const float u1 = 1.0f - clamp01(l5);
    const float u = (u1 * u1) * (u1 * u1);
    float T;
    if (blp > 0.0f) {
        T = l7 - (tau > 0.0f ? u * kb / tau : 0.0f);
    } else {
        // Non-positive blacks add e, the relative luminance gain from a positive black point. The
        // 0.01 keeps the divisor positive at tone 0.
        const float e = (bpp > 0.0f && l4 > 0.0f) ? l5r / l4 - 1.0f : 0.0f;
        T = l7 - (1.0f + e) * (u * u) * kb / (0.01f + tau);
    }

    // Stage 8.
    float c7[3] = {c5[0], c5[1], c5[2]};
    relight(c7, T, D);
    const float tau8 = power(tau, 8);
    // Highlight protection is an equal offset that rises with tau^8 and falls as Y nears 1.
    const float HP = -8.0f * eff(&M::highlightsProtection) * l4 * D * tau8;
    for (int k = 0; k < 3; ++k)
        c7[k] = (c7[k] + HP) * wpN;

    // Stage 9.
    const float t4 = 4.0f * (tau * tau);
    float wch[3];
    // Each weight drops toward 1 - c4 as Y nears 1, damping channels that are already bright; iw
    // normalises their mean.
    for (int k = 0; k < 3; ++k)
        wch[k] = (1.0f - Y * Y) + Y * Y * std::max(0.0f, 1.0f - c4[k]);
    const float mwch = (wch[0] + wch[1] + wch[2]) * 0.33333334f;
    const float iw = mwch > 0.0f ? 1.0f / mwch : 0.0f;
    float c8[3];
    {
        const float l = lum(c7), L = clamp01(l), x = l * iY;
        const float dt = combine(eff(&M::detailsLights) * t4 + eff(&M::details), pts(15, 2.0f));
        const float mc = combine(eff(&M::midtoneContrastLights) * t4 + eff(&M::midtoneContrast), pts(9, 1.0f));
        // The luminance change scales with sqrt(l/Y). It applies as a ratio in darks and as a
        // per-channel offset in lights, blended by L.
        const float dl = x > 0.0001f ? (dt * d0 + 0.8f * mc * d1) * approxSqrt(x) : 0.0f;
        const float rho = quot(dl + l, l);
        for (int k = 0; k < 3; ++k)
            c8[k] = c7[k] * rho * (1.0f - L) + (c7[k] + dl * iw * wch[k]) * L;
    }

    // Stage 10.
    float c9[3];
    {
        const float l = lum(c8);
        const float nt = 1.0f - tau;
        // Strongest at tone 0.5, where tau³(1 - tau)³ = 1/64.
        const float lb = -8.5f * eff(&M::lightsBlacks) * (tau * tau * tau) * (nt * nt * nt);
        const float r = quot(l + lb, l);
        const float Mx = std::max(1.0f, maxOf(c8) + 0.05f);
        float y[3];
        for (int k = 0; k < 3; ++k)
            y[k] = c8[k] + (Mx - c8[k]) * lb;
        const float ly = lum(y);
        const float dl = l - ly == 0.0f ? 0.0f : std::fabs(lb) / (std::max(l, ly) - std::min(l, ly));
        for (int k = 0; k < 3; ++k)
            c9[k] = std::max(0.0f, c8[k] * (r + 1.0f) * 0.5f + (Mx - c8[k]) * dl * lb * 0.5f);
    }

    // Stage 11.
    float c10[3];
    {
        const float l = std::max(0.0f, lum(c9));
        const float Lt = eff(&M::lights);
        // Positive lights act at half strength; negative lights are scaled by 2·tau·(1 - tau),
        // fading at both ends of the tone range.
        const float lt = Lt * (tau * tau) * (Lt >= 0.0f ? 0.5f : 2.0f * tau * (1.0f - tau));
        const float mx = std::max(l, l + lt);
        const float ratio = mx > 0.0f ? l / mx : 0.0f;
        const float a = iw * (lt * (ratio * ratio));
        const float wl = (1.0f - Y * Y) + Y * Y * std::max(0.0f, 1.0f - l4);
        const float rho = quot(l + wl * a, l);
        for (int k = 0; k < 3; ++k)
            c10[k] = 0.5f * (c9[k] * rho + c9[k] + wch[k] * a);
    }

    // Stage 12.
    float c11v[3];
    {
        const float em = combine(eff(&M::emphasizingLightLights) * t4 + eff(&M::emphasizingLight), pts(12, 1.0f));
        // Above 0.5 the value becomes 2·em², continuous at 0.5, where both forms give 0.5.
        const float em2 = em > 0.5f ? 2.0f * em * em : em;
        const float eps = em2 * (D * D);
        const float base = lum(c10) / (wpp > 0.0f ? 1.0f + 0.375f * wpp : 1.0f) + MB - MT;
        const float e = clamp01(base);
        const float r = quot((D + e) * base / (1.0001f - e), base);
        const float k = em2 < 0.0f ? std::max(0.0f, 1.0f - tau * eps + 3.5f * e * eps) : 1.0f + (r - 1.0f) * eps;
        for (int i = 0; i < 3; ++i)
            c11v[i] = c10[i] * k;
    }

    // Stage 13.
    float c12[3];
    {
        const float l = lum(c11v), x = l * iY;
        const float cl = combine(eff(&M::clarityLights) * t4 + eff(&M::clarity), pts(18, 1.0f));
        const float dl = x > 0.0001f ? 0.5f * cl * d2 * (approxSqrt(x) + x) : 0.0f;
        const float rho = quot(dl + l, l);
        // over ramps from 0 at a largest channel of 0.9 to 1 at 1.0, so hl removes the headroom r
        // for bright pixels.
        const float over = clamp01((maxOf(c11v) - 0.9f) * 10.0f);
        const float hl = 1.0f - over * over;
        float r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = 1.0f - std::max(0.0f, std::min(1.0f, c11v[k]) * hl);
        const float dn = quot(dl, lum(r));
        // When the clarity sign and the spread change agree as tested, the change applies as a
        // ratio; otherwise it spreads along each channel's headroom r.
        const bool ratioMode = (dn > 0.0f && cl > 0.0f) || (dn < 0.0f && cl <= 0.0f);
        for (int k = 0; k < 3; ++k) {
            c12[k] = ratioMode ? c11v[k] * rho : c11v[k] + r[k] * dn;
            // A linear map that keeps 1 fixed; bN = -0.1 sends 0 to 0.1.
            c12[k] = c12[k] * (1.0f + bN) - bN;
        }
    }

    // Stages 14 and 15.
    float c13[3];
    compress(c12, c13);
    const float l13 = lum(c13);
    float c14[3];
    {
        const float vb = eff(&M::vibranceLights) * 2.0f * tau + eff(&M::vibrance);
        const float mx = maxOf(c12), mnv = minOf(c12);
        const float sat12 = quot(mx - mnv, mx);
        // wlt is 1 while max + min ≤ 1 and falls to 0 as the sum reaches 2.
        const float wlt = std::min(1.0f, 2.0f - std::min(2.0f, mx + mnv));
        const float hh = h2 > 180.0f ? h2 - 360.0f : h2;
        // dd is the distance from 15 degrees in 60-degree units, capped at 1. sk, used only for
        // positive vibrance, is 1 at 15 degrees and 0 from 60 degrees away, cutting the factor
        // from 1.3 to 0.3.
        const float dd = std::min(60.0f, std::fabs(hh - 15.0f)) * 0.016666668f;
        const float sk = vb > 0.0f ? (1.0f - dd * dd) * (1.0f - dd * dd) : 0.0f;
        float v = s2 + 2.5f * vb * (1.0f - std::min(1.0f, sat12 * st.profileSaturation)) * (1.3f - sk) * wlt *
                           std::max(0.0f, 1.0f + (vb > 0.0f ? s2 : 0.0f));
        // v = -1 replaces the colour with its luminance l13; positive v moves toward the reshaped
        // colour.
        v = std::max(-1.0f, v);
        float rs[3];
        reshape(c13, q, rs);
        for (int k = 0; k < 3; ++k)
            c14[k] = c13[k] * (1.0f - std::fabs(v)) + (v > 0.0f ? v * rs[k] : -v * l13);
    }

    // Stage 16.
    float c15[3];
    {
        const float x = lum(c14) * tau * iY;
        const float ct = combine(eff(&M::contrastLights) * t4 + eff(&M::contrast), pts(6, 1.0f));
        // kC peaks at x = 0.5. At tone 0, x = 0, so kC = 1 and rC = 0, and each channel ends as
        // exactly half of itself whatever the contrast.
        const float kC = 1.0f + (0.5f - std::fabs(0.5f - std::min(1.0f, x))) * 1.8f * ct;
        const float rC = x > 0.0f ? std::max(0.0f, (x - 0.5f) * kC + 0.5f) / x : 0.0f;
        for (int k = 0; k < 3; ++k) {
            const float pv = std::max(0.0f, c14[k]);
            c15[k] = std::max(0.0f, 0.5f * ((pv - 0.5f) * kC + 0.5f + pv * rC));
        }
    }

    // Stage 17.
    float c16[3];
    {
        const float l = lum(c15), x = l * iY, gS = approxSqrt(x) + x;
        const float sh = eff(&M::sharpening);
        // Twice strength when positive and half when negative. A negative change is subtracted,
        // fading out for luminance above 0.9.
        const float dl = (sh > 0.0f ? 2.0f : 0.5f) * d3 * sh * gS;
        for (int k = 0; k < 3; ++k) {
            if (dl >= 0.0f) {
                c16[k] = c15[k] * quot(dl + l, l);
            } else {
                const float over = clamp01((l - 0.9f) * 10.0f);
                c16[k] = c15[k] + dl * (1.0f - over * over);
            }
            c16[k] = std::max(0.0f, c16[k]);
        }
    }

    // Stage 18.
    float c18[3];
    {
        const float kR = eff(&M::redLights) * tau + eff(&M::red);
        const float kG = eff(&M::greenLights) * tau + eff(&M::green);
        const float kB = eff(&M::blueLights) * tau + eff(&M::blue);
        const float k[3] = {kR, kG, kB};
        float c17[3];
        for (int i = 0; i < 3; ++i)
            c17[i] = c16[i] + (approxSqrt(c16[i]) - c16[i]) * k[i];
        const float lo = lum(c16), ln = lum(c17);
        for (int i = 0; i < 3; ++i)
            c18[i] = ln < lo ? c17[i] + (lo - ln) : c17[i] * quot(lo, ln);
    }

    // Stage 19.
    for (int ch = 0; ch < 3; ++ch) {
        const float cv = c18[ch];
        const float v = clamp01(cv);
        // v = 1 gives i = 255 and reads entry 256, so curve tables need 257 entries; fr
        // interpolates between neighbouring entries.
        const float xv = 255.0f * v;
        const int i = static_cast<int>(xv);
        const float fr = xv - std::trunc(xv);
        float A = 0.0f, B = 0.0f;
        auto layer = [&](const MaskToneMapParams& blk, float wt) {
            const bool id[3] = {blk.identityR, blk.identityG, blk.identityB};
            const float* tb[3] = {blk.curveTableR, blk.curveTableG, blk.curveTableB};
            if (!blk.identityRgb) {
                // Curves add as offsets from identity, with the preset weighing 1 and each
                // taking-part mask w[n]. A mask of weight 0.5 whose curve lies 0.2 low moves the
                // pixel by -0.1.
                A += wt * (blk.curveTableRgb[i] - v);
                B += wt * (blk.curveTableRgb[i + 1] - v);
            }
            if (!id[ch]) {
                A += wt * (tb[ch][i] - v);
                B += wt * (tb[ch][i + 1] - v);
            }
        };
        layer(P.preset, 1.0f);
        for (int n = 1; n <= 12; ++n)
            if (takesPart(n))
                layer(P.masks[n - 1], w[n]);
        result.rgb[ch] = cv + (1.0f - fr) * A + fr * B;
    }

    // Overlay byte.
    if (st.overlayMask > 0 && st.overlayMask != cm)
        result.overlay = px.mask[st.overlayMask - 1];
    else if (bit)
        result.overlay = static_cast<int>(w[cm] * 255.0f + 0.5f);
    else
        result.overlay = 0;
    // The overlay chosen above is another mask's raw byte when overlayMask names a mask other than
    // the current one. Otherwise it is w[cm]·255 rounded when the current bit is set, else 0.
    return result;
}

} // namespace reference
