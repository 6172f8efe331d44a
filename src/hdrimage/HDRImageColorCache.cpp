// The colour cache (each pixel's colour under a reduced, whole-image-only
// tone mapping, kept in rgbCache for colour-limited painting) and the
// pickers: the rendered colour of a pixel, the colour after the hue stage and
// the white-balance input of a pixel or of its 5 x 5 neighbourhood.
#include "hdrimage/HDRImage.h"

#include "hdrimage/MaskKernels.h"
#include "hdrimage/ToneMapHue.h"
#include "hdrimage/ToneMapInputs.h"

using namespace tonemap;

namespace {

Float4 splat(float x) { return Float4(x); }

bool inside(const HDRImage& picture, int x, int y)
{
    return x >= 0 && y >= 0 && x < picture.width() && y < picture.height();
}

// The cache colour of four pixels: white balance with the block's stored
// gains, shadows and brightness, a simplified relight, emphasizing light,
// midtone contrast, compression, profile saturation and saturation.
void cacheColors(const MaskToneMapParams& b, float linearSourceFactor, float rawSourceFactor,
                 float profileSaturation, const PointHDR* p, Float4 out[3])
{
    const Float4 zero = splat(0.0f), one = splat(1.0f);
    Pixels<Float4> px;
    loadPixels(p, px);
    const Float4 Y = px.Y, D = px.D, tau = px.tau, tau2 = px.tau2;

    const Float4 em = splat(b.emphasizingLightLights) * splat(4.0f) * tau2 + splat(b.emphasizingLight);
    const Float4 em2 = select(em > splat(0.5f), splat(2.0f) * em * em, em);
    const Float4 eps = em2 * px.D2;

    // White balance with the stored gains, held near black and white.
    const Float4 g[3] = {splat(b.gainR), splat(b.gainG), splat(b.gainB)};
    const Float4 gL[3] = {splat(b.gainRLights), splat(b.gainGLights), splat(b.gainBLights)};
    const Float4 m = lum(g), mL = lum(gL);
    const Float4 mmL = m * mL;
    const Float4 x0[3] = {px.R0, px.G0, px.B0};
    Float4 x1[3];
    for (int k = 0; k < 3; ++k)
        x1[k] = mmL * x0[k] / ((mL + (gL[k] - mL) * Y) * g[k]);
    const Float4 D4 = px.D2 * px.D2, D8 = D4 * D4;
    const Float4 h = max(px.Y2 * px.Y2, (D8 * D8) * (D8 * D8));
    const Float4 l1 = lum(x1);
    Float4 c[3];
    for (int k = 0; k < 3; ++k) {
        const Float4 s = select(x0[k] < Y, min(l1, max(x1[k], x0[k])), max(l1, min(x1[k], x0[k])) + min(l1, zero));
        c[k] = max(zero, h * s + (one - h) * x1[k]);
    }
    if (linearSourceFactor != 0.0f) {
        Float4 r[3];
        reshape(c, px.q, r);
        for (int k = 0; k < 3; ++k)
            c[k] = max(zero, splat(linearSourceFactor) * r[k] + splat(1.0f - linearSourceFactor) * c[k]);
    }

    // Luminance target from shadows and brightness only.
    const Float4 l = lum(c);
    const Float4 sqrtL = sqrtApprox(l), sqrtTau = sqrtApprox(tau);
    const Float4 B = splat(b.brightness), BL = splat(b.brightnessLights);
    const Float4 half = (Y + tau) * splat(0.5f);
    const Float4 bA = (abs(B) * B + B) * splat(0.833f) +
                      (abs(BL) * BL + BL) * (splat(2.0f) * tau2 - half * half) * splat(2.0f);
    const Float4 bC = bA + splat(rawSourceFactor);
    const Float4 dB = bC * min(splat(2.0f) * sqrtL, select(sqrtTau > zero, l / sqrtTau - l, zero));
    const Float4 SH = splat(b.shadows);
    const Float4 SHk = splat(1.8f) * SH * (D * D * D);
    const Float4 lift = select(px.sqrtY > zero, (one + splat(4.0f) * D * px.d2) * l / px.sqrtY - l, zero);
    const Float4 dS = b.shadows > 0.0f ? min(splat(2.0f) * SH * sqrtL, SHk * lift) : SHk * l * (one - tau);
    const Float4 T = l + dS + dB;

    const Float4 rho = guardedDiv(T, l);
    for (int k = 0; k < 3; ++k)
        c[k] = max(zero, splat(0.3f) * (T - l + c[k]) + splat(0.7f) * rho * c[k]);

    // Emphasizing light.
    const Float4 lb = lum(c);
    const Float4 e = clamp01(lb);
    const Float4 r = guardedDiv((e + D) * lb / (splat(1.0001f) - e), lb);
    const Float4 kEm = select(em2 < zero, max(zero, one - eps * tau + splat(3.5f) * e * eps), one + (r - one) * eps);

    // Midtone contrast on layer 1.
    const Float4 L = clamp01(lb);
    const Float4 x = lb * px.iY;
    const Float4 mc = splat(b.midtoneContrastLights) * splat(4.0f) * tau2 + splat(b.midtoneContrast);
    const Float4 delta = select(x > splat(0.0001f), mc * px.d1 * sqrtApprox(x), zero);
    const Float4 rho2 = guardedDiv(delta + lb, lb);
    Float4 c1[3];
    for (int k = 0; k < 3; ++k)
        c1[k] = (c[k] * rho2 * (one - L) + (c[k] + delta) * L) * kEm;

    // Compression without its final clamp, then the profile's saturation.
    const Float4 Lc = min(one, lum(c1));
    const Float4 M = max(one, maxOf(c1));
    const Float4 M2 = M * M;
    const Float4 f = (one / (M2 * M2) + one) * splat(0.5f);
    Float4 c2[3];
    for (int k = 0; k < 3; ++k)
        c2[k] = (c1[k] - Lc) * f + Lc;
    const Float4 l2 = lum(c2);
    Float4 c3[3];
    for (int k = 0; k < 3; ++k)
        c3[k] = clamp01((c2[k] - l2) * splat(profileSaturation) + l2);

    // Saturation.
    const Float4 sat = splat(b.saturationLights) * tau + splat(b.saturation);
    const Float4 s = max(splat(-1.0f), select(sat > zero, splat(2.0f) * sat * sat, sat));
    Float4 reshaped[3];
    reshape(c3, px.q, reshaped);
    const Float4 l3 = lum(c3);
    const Float4 positive = s > zero;
    for (int k = 0; k < 3; ++k)
        out[k] = c3[k] * (one - abs(s)) + select(positive, s * reshaped[k], -s * l3);
}

} // namespace

void HDRImage::updateColorCache()
{
    const MaskToneMapParams block = toneMapParams.preset;
    const float linear = linearSourceFactor, raw = rawSourceFactor, saturation = profileSaturation;
    parallelFor(0, tileCount(), 1, [&](int t) {
        PointHDR* pixels = masks::tilePixels(*this, t);
        for (int i = 0; i < kTileElements; i += 4) {
            Float4 c[3];
            cacheColors(block, linear, raw, saturation, pixels + i, c);
            for (int ch = 0; ch < 3; ++ch) {
                const Int4 bytes = truncToInt(splat(255.0f) * clamp01(c[ch]));
                for (int k = 0; k < 4; ++k)
                    pixels[i + k].rgbCache[ch] = static_cast<uint8_t>(bytes[k]);
            }
        }
    }, hardwareConcurrency());
    colorCacheDirty = false;
}

void HDRImage::updateColorCacheIfDirty(int maskNumber)
{
    if (maskNumber != 0 && colorCacheDirty)
        updateColorCache();
}

void HDRImage::invalidateColorCache(bool updateNow)
{
    if (currentMask == 0)
        colorCacheDirty = true;
    else if (updateNow)
        updateColorCache();
}

unsigned char* HDRImage::renderPixel(unsigned char* rgb, int x, int y, const unsigned int* lut)
{
    if (!inside(*this, x, y)) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return rgb;
    }
    toneMapPixelRgb8(*this, at(x, y), rgb);
    if (lut) {
        const unsigned int v = lut[(rgb[0] << 16) | (rgb[1] << 8) | rgb[2]];
        rgb[0] = static_cast<unsigned char>(v >> 16);
        rgb[1] = static_cast<unsigned char>(v >> 8);
        rgb[2] = static_cast<unsigned char>(v);
    }
    return rgb;
}

ColorRgbFloat HDRImage::sampleLchColor(int x, int y)
{
    if (!inside(*this, x, y))
        return {0.0f, 0.0f, 0.0f};
    const PointHDR& pixel = at(x, y);
    if (neutralPresetOn) {
        const float Y = pixel.y * k16, Cr = pixel.cr * k16 - 0.5f, Cb = pixel.cb * k16 - 0.5f;
        return {((Cr * 1.402f + Y) - Y) * 1.4f + Y, ((Y - Cb * 0.34414f - Cr * 0.71414f) - Y) * 1.4f + Y,
                ((Cb * 1.772f + Y) - Y) * 1.4f + Y};
    }
    const Setup<Float4> setup(ToneMapSetup(toneMapParams, toneMapState()));
    const PointHDR four[4] = {pixel, pixel, pixel, pixel};
    Pixels<Float4> px;
    loadPixels(four, px);
    maskWeights(setup, four, px);
    whiteBalance(setup, px);
    reshapeLinear(setup, px);
    rotateHue(setup, px);
    return {firstLane(clamp01(px.c4[0])), firstLane(clamp01(px.c4[1])), firstLane(clamp01(px.c4[2]))};
}

ColorRgbFloat HDRImage::whiteBalanceInput(const PointHDR& pixel, float& temperature, float& tint,
                                          float& temperatureLights, float& tintLights) const
{
    const float Y = pixel.y * k16, Cr = pixel.cr * k16 - 0.5f, Cb = pixel.cb * k16 - 0.5f;
    const ColorRgbFloat color{((Cr * 1.402f + Y) - Y) * 1.4f + Y, ((Y - Cb * 0.34414f - Cr * 0.71414f) - Y) * 1.4f + Y,
                              ((Cb * 1.772f + Y) - Y) * 1.4f + Y};
    // The layer being edited is left out: the whole image while no mask is
    // current, otherwise the current mask.
    const MaskToneMapParams& whole = toneMapParams.preset;
    const bool wholeCounts = currentMask != 0;
    temperature = wholeCounts ? whole.temperature : 0.0f;
    tint = wholeCounts ? whole.tint : 0.0f;
    temperatureLights = wholeCounts ? whole.temperatureLights : 0.0f;
    tintLights = wholeCounts ? whole.tintLights : 0.0f;
    for (int n = 1; n <= 12; ++n) {
        const MaskToneMapParams& mask = toneMapParams.masks[n - 1];
        if (n == currentMask || !mask.enabled || pixel.mask[n - 1] == 0)
            continue;
        const float w = pixel.mask[n - 1] * k8;
        temperature += w * mask.temperature;
        tint += w * mask.tint;
        temperatureLights += w * mask.temperatureLights;
        tintLights += w * mask.tintLights;
    }
    return color;
}

ColorRgbFloat HDRImage::sampleWhiteBalance(int x, int y, float& temperature, float& tint, float& temperatureLights,
                                           float& tintLights)
{
    float sums[7] = {};
    int count = 0;
    for (long long row = y - 2LL; row <= y + 2LL; ++row) {
        for (long long column = x - 2LL; column <= x + 2LL; ++column) {
            if (row < 0 || row >= height() || column < 0 || column >= width())
                continue;
            float values[4];
            const ColorRgbFloat c = whiteBalanceInput(at(static_cast<int>(column), static_cast<int>(row)), values[0],
                                                      values[1], values[2], values[3]);
            sums[0] += c.r;
            sums[1] += c.g;
            sums[2] += c.b;
            for (int k = 0; k < 4; ++k)
                sums[3 + k] += values[k];
            ++count;
        }
    }
    // No position inside the picture: zeros.
    const float scale = count > 0 ? 1.0f / static_cast<float>(count) : 0.0f;
    temperature = sums[3] * scale;
    tint = sums[4] * scale;
    temperatureLights = sums[5] * scale;
    tintLights = sums[6] * scale;
    return {sums[0] * scale, sums[1] * scale, sums[2] * scale};
}
