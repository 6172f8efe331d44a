// The colour-cache kernel: each pixel's colour under a reduced, whole-image
// only tone mapping (white balance with the block's stored gains, shadows and
// brightness, a simplified relight, emphasizing light, midtone contrast,
// compression, profile saturation and saturation) as the three rgbCache
// bytes of one 32 x 32 tile.
//
// Written once over the vector type and compiled at each vector level
// (ColorCacheKernel.cpp, ...Avx2.cpp, ...Avx512.cpp): every lane sees the same
// IEEE operations at every width, so the bytes are the same at every level.
#pragma once

#include "hdrimage/ToneMapInputs.h"
#include "image/Buffer2D.h"
#include "presets/ToneMapParams.h"

class HDRImage;

namespace colorcache {

// What the kernel reads besides the pixels.
struct Inputs {
    MaskToneMapParams block;
    float linearSourceFactor = 0.0f;
    float rawSourceFactor = 0.0f;
    float profileSaturation = 1.0f;
};

// The inputs of a picture's cache (HDRImageColorCache.cpp).
Inputs inputsOf(const HDRImage& picture);

// The rgbCache bytes of the 1024 pixels of one tile.
void cacheTile(const Inputs& in, PointHDR* pixels);
void cacheTileAvx2(const Inputs& in, PointHDR* pixels);
void cacheTileAvx512(const Inputs& in, PointHDR* pixels);

namespace {

using namespace tonemap;

template <typename Vec>
TONEMAP_INLINE void cacheColors(const Inputs& in, const PointHDR* p, Pixels<Vec>& px, Vec out[3])
{
    const MaskToneMapParams& b = in.block;
    const Vec zero = Vec(0.0f), one = Vec(1.0f);
    loadPixels(p, px);
    const Vec Y = px.Y, D = px.D, tau = px.tau, tau2 = px.tau2;

    const Vec em = Vec(b.emphasizingLightLights) * Vec(4.0f) * tau2 + Vec(b.emphasizingLight);
    const Vec em2 = select(em > Vec(0.5f), Vec(2.0f) * em * em, em);
    const Vec eps = em2 * px.D2;

    // White balance with the stored gains, held near black and white.
    const Vec g[3] = {Vec(b.gainR), Vec(b.gainG), Vec(b.gainB)};
    const Vec gL[3] = {Vec(b.gainRLights), Vec(b.gainGLights), Vec(b.gainBLights)};
    const Vec m = lum(g), mL = lum(gL);
    const Vec mmL = m * mL;
    const Vec x0[3] = {px.R0, px.G0, px.B0};
    Vec x1[3];
    for (int k = 0; k < 3; ++k)
        x1[k] = mmL * x0[k] / ((mL + (gL[k] - mL) * Y) * g[k]);
    const Vec D4 = px.D2 * px.D2, D8 = D4 * D4;
    const Vec h = max(px.Y2 * px.Y2, (D8 * D8) * (D8 * D8));
    const Vec l1 = lum(x1);
    Vec c[3];
    for (int k = 0; k < 3; ++k) {
        const Vec s = select(x0[k] < Y, min(l1, max(x1[k], x0[k])), max(l1, min(x1[k], x0[k])) + min(l1, zero));
        c[k] = max(zero, h * s + (one - h) * x1[k]);
    }
    if (in.linearSourceFactor != 0.0f) {
        Vec r[3];
        reshape(c, px.q, r);
        for (int k = 0; k < 3; ++k)
            c[k] = max(zero, Vec(in.linearSourceFactor) * r[k] + Vec(1.0f - in.linearSourceFactor) * c[k]);
    }

    // Luminance target from shadows and brightness only.
    const Vec l = lum(c);
    const Vec sqrtL = sqrtApprox(l), sqrtTau = sqrtApprox(tau);
    const Vec B = Vec(b.brightness), BL = Vec(b.brightnessLights);
    const Vec half = (Y + tau) * Vec(0.5f);
    const Vec bA = (abs(B) * B + B) * Vec(0.833f) + (abs(BL) * BL + BL) * (Vec(2.0f) * tau2 - half * half) * Vec(2.0f);
    const Vec bC = bA + Vec(in.rawSourceFactor);
    const Vec dB = bC * min(Vec(2.0f) * sqrtL, select(sqrtTau > zero, l / sqrtTau - l, zero));
    const Vec SH = Vec(b.shadows);
    const Vec SHk = Vec(1.8f) * SH * (D * D * D);
    const Vec lift = select(px.sqrtY > zero, (one + Vec(4.0f) * D * px.d2) * l / px.sqrtY - l, zero);
    const Vec dS = b.shadows > 0.0f ? min(Vec(2.0f) * SH * sqrtL, SHk * lift) : SHk * l * (one - tau);
    const Vec T = l + dS + dB;

    const Vec rho = guardedDiv(T, l);
    for (int k = 0; k < 3; ++k)
        c[k] = max(zero, Vec(0.3f) * (T - l + c[k]) + Vec(0.7f) * rho * c[k]);

    // Emphasizing light.
    const Vec lb = lum(c);
    const Vec e = clamp01(lb);
    const Vec r = guardedDiv((e + D) * lb / (Vec(1.0001f) - e), lb);
    const Vec kEm = select(em2 < zero, max(zero, one - eps * tau + Vec(3.5f) * e * eps), one + (r - one) * eps);

    // Midtone contrast on layer 1.
    const Vec L = clamp01(lb);
    const Vec x = lb * px.iY;
    const Vec mc = Vec(b.midtoneContrastLights) * Vec(4.0f) * tau2 + Vec(b.midtoneContrast);
    const Vec delta = select(x > Vec(0.0001f), mc * px.d1 * sqrtApprox(x), zero);
    const Vec rho2 = guardedDiv(delta + lb, lb);
    Vec c1[3];
    for (int k = 0; k < 3; ++k)
        c1[k] = (c[k] * rho2 * (one - L) + (c[k] + delta) * L) * kEm;

    // Compression without its final clamp, then the profile's saturation.
    const Vec Lc = min(one, lum(c1));
    const Vec M = max(one, maxOf(c1));
    const Vec M2 = M * M;
    const Vec f = (one / (M2 * M2) + one) * Vec(0.5f);
    Vec c2[3];
    for (int k = 0; k < 3; ++k)
        c2[k] = (c1[k] - Lc) * f + Lc;
    const Vec l2 = lum(c2);
    Vec c3[3];
    for (int k = 0; k < 3; ++k)
        c3[k] = clamp01((c2[k] - l2) * Vec(in.profileSaturation) + l2);

    // Saturation.
    const Vec sat = Vec(b.saturationLights) * tau + Vec(b.saturation);
    const Vec s = max(Vec(-1.0f), select(sat > zero, Vec(2.0f) * sat * sat, sat));
    Vec reshaped[3];
    reshape(c3, px.q, reshaped);
    const Vec l3 = lum(c3);
    const auto positive = s > zero;
    for (int k = 0; k < 3; ++k)
        out[k] = c3[k] * (one - abs(s)) + select(positive, s * reshaped[k], -s * l3);
}

template <typename Vec>
void cacheTileAt(const Inputs& in, PointHDR* pixels)
{
    constexpr int lanes = kLanes<Vec>;
    alignas(64) int bytes[3][lanes];
    // Made once: its constructor clears far more than the inputs read here.
    Pixels<Vec> px;
    for (int i = 0; i < kTileElements; i += lanes) {
        Vec c[3];
        cacheColors(in, pixels + i, px, c);
        for (int ch = 0; ch < 3; ++ch)
            storeTruncated(Vec(255.0f) * clamp01(c[ch]), bytes[ch]);
        for (int k = 0; k < lanes; ++k)
            for (int ch = 0; ch < 3; ++ch)
                pixels[i + k].rgbCache[ch] = static_cast<uint8_t>(bytes[ch][k]);
    }
}

} // namespace
} // namespace colorcache
