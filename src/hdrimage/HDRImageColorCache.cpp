// The colour cache (each pixel's colour under a reduced, whole-image-only
// tone mapping, kept in rgbCache for colour-limited painting) and the
// pickers: the rendered colour of a pixel, the colour after the hue stage and
// the white-balance input of a pixel or of its 5 x 5 neighbourhood.
#include "hdrimage/HDRImage.h"

#include "hdrimage/ColorCacheKernel.h"
#include "hdrimage/MaskKernels.h"
#include "hdrimage/ToneMapHue.h"
#include "hdrimage/ToneMapInputs.h"

using namespace tonemap;

namespace {

// True only for 0 <= x < width and 0 <= y < height. For any other position the pickers give black
// or zeros.
bool inside(const HDRImage& picture, int x, int y)
{
    return x >= 0 && y >= 0 && x < picture.width() && y < picture.height();
}

} // namespace

// Only the whole-image parameter set and the three factors go in. Mask parameters are left out, so
// the cache reflects whole-image tone mapping only.
colorcache::Inputs colorcache::inputsOf(const HDRImage& picture)
{
    Inputs in;
    in.block = picture.toneMapParams.preset;
    in.linearSourceFactor = picture.linearSourceFactor;
    in.rawSourceFactor = picture.rawSourceFactor;
    in.profileSaturation = picture.profileSaturation;
    return in;
}

void HDRImage::updateColorCache()
{
    const colorcache::Inputs in = colorcache::inputsOf(*this);
    // Runs one task per tile on all hardware threads. Every task reads the same `in`.
    parallelFor(0, tileCount(), 1, [&](int t) { colorcache::cacheTile(in, masks::tilePixels(*this, t)); },
                hardwareConcurrency());
    // Cleared only after every tile is cached, so the next updateColorCacheIfDirty call skips the
    // rebuild.
    colorCacheDirty = false;
}

void HDRImage::updateColorCacheIfDirty(int maskNumber)
{
    // While the whole image (mask 0) is edited the cache is not needed. A dirty cache waits until
    // a mask is in use.
    if (maskNumber != 0 && colorCacheDirty)
        updateColorCache();
}

void HDRImage::invalidateColorCache(bool updateNow)
{
    // With a mask current and updateNow false, neither the cache nor the flag changes.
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
        // The LUT is indexed by the 24-bit RGB value, for example (255, 128, 0) reads
        // lut[0xFF8000]. Its low three bytes replace R, G, B, and the top byte is dropped.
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
        // Neutral rendering skips tone mapping. The colour differences from Y are multiplied by
        // 1.4, so Cr = Cb = 0 after the 0.5 offset gives grey (Y, Y, Y).
        const float Y = pixel.y * k16, Cr = pixel.cr * k16 - 0.5f, Cb = pixel.cb * k16 - 0.5f;
        return {((Cr * 1.402f + Y) - Y) * 1.4f + Y, ((Y - Cb * 0.34414f - Cr * 0.71414f) - Y) * 1.4f + Y,
                ((Cb * 1.772f + Y) - Y) * 1.4f + Y};
    }
    // The pixel is copied into all four lanes because the stages work on Float4. Only lane 0 is
    // returned.
    const Setup<Float4> setup(ToneMapSetup(toneMapParams, toneMapState()));
    const PointHDR four[4] = {pixel, pixel, pixel, pixel};
    Pixels<Float4> px;
    loadPixels(four, px);
    // The stages run in pipeline order up to hue rotation and stop there. The result is the colour
    // after the hue stage, clamped to 0..1.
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
    // For example, with mask 3 current, the whole-image values count, and mask 3 is skipped below.
    const bool wholeCounts = currentMask != 0;
    temperature = wholeCounts ? whole.temperature : 0.0f;
    tint = wholeCounts ? whole.tint : 0.0f;
    temperatureLights = wholeCounts ? whole.temperatureLights : 0.0f;
    tintLights = wholeCounts ? whole.tintLights : 0.0f;
    for (int n = 1; n <= 12; ++n) {
        const MaskToneMapParams& mask = toneMapParams.masks[n - 1];
        // Mask n is stored at index n - 1. Disabled masks and masks with zero weight on this pixel
        // add nothing.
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
    // Using long long keeps y ± 2 and x ± 2 from overflowing. Positions outside the picture are
    // skipped, so at a corner only 3 x 3 = 9 of the 25 count.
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
    // Each output is the plain mean over the counted positions.
    temperature = sums[3] * scale;
    tint = sums[4] * scale;
    temperatureLights = sums[5] * scale;
    tintLights = sums[6] * scale;
    return {sums[0] * scale, sums[1] * scale, sums[2] * scale};
}
