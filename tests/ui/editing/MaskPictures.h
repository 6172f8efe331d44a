// Pictures for the mask tool and masks panel tests: the room bracket of the
// samples merged once per process (a fresh copy for every caller), a picture
// of two flat colours, and read-backs of a mask as the thumbnails read it.
#pragma once

#include "../../MergedRoom.h"

#include "hdrimage/HDRImage.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"


#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace MaskPictures {

// The merged room (676 x 449) under the Default preset; null when the sample
// cannot be merged.
inline std::shared_ptr<HDRImage> room()
{
    std::shared_ptr<HDRImage> picture = mergedSampleRoom();
    if (!picture)
        return nullptr;
    picture->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    return picture;
}

// Left part (x < split) a saturated orange, the rest a deep blue.
inline std::shared_ptr<HDRImage> twoColours(int width, int height, int split)
{
    Buffer2D<PointHDR> pixels(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            PointHDR& p = pixels.element(x, y);
            const bool left = x < split;
            p.y = left ? 40000 : 12000;
            p.cr = left ? 52000 : 22000;
            p.cb = left ? 20000 : 56000;
            p.layer0 = p.layer1 = p.layer2 = p.layer3 = p.y;
        }
    }
    std::shared_ptr<HDRImage> picture = HDRImage::create(pixels, false);
    picture->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    return picture;
}

// Mask n of the picture, with the pending stroke merged in, one byte a pixel.
inline std::vector<uint8_t> maskOf(HDRImage& picture, int n)
{
    const int w = picture.width(), h = picture.height();
    std::vector<uint32_t> argb(size_t(w) * h, 0u);
    picture.writeMaskToAlpha(n, [&](int row) { return argb.data() + size_t(row) * w; });
    std::vector<uint8_t> out(argb.size());
    for (size_t i = 0; i < argb.size(); ++i)
        out[i] = uint8_t(argb[i] >> 24);
    return out;
}

// Nothing pending: no paint in the paint buffer, no stroke bytes.
inline bool nothingPending(const HDRImage& picture)
{
    for (int t = 0; t < picture.tileCount(); ++t) {
        if (picture.paintBuffer.tile(t).version != 0 || picture.tile(t).painted)
            return false;
    }
    return true;
}

struct Difference {
    double mean = 0;
    int max = 0;
    double farOff = 0; // share of pixels off by more than 48
};

// A mask of a w x h picture averaged down (area average) to the size of
// another version, against that version's mask.
inline Difference compareScaled(const std::vector<uint8_t>& large, int w, int h, const std::vector<uint8_t>& small,
                                int sw, int sh)
{
    Difference d;
    double sum = 0;
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < sw; ++x) {
            const double x0 = double(x) * w / sw, x1 = double(x + 1) * w / sw;
            const double y0 = double(y) * h / sh, y1 = double(y + 1) * h / sh;
            double acc = 0, area = 0;
            for (int yy = int(y0); yy < std::min(h, int(std::ceil(y1))); ++yy) {
                const double wy = std::min(y1, yy + 1.0) - std::max(y0, double(yy));
                for (int xx = int(x0); xx < std::min(w, int(std::ceil(x1))); ++xx) {
                    const double wx = std::min(x1, xx + 1.0) - std::max(x0, double(xx));
                    acc += wx * wy * large[size_t(yy) * w + xx];
                    area += wx * wy;
                }
            }
            const int diff = int(std::lround(std::abs(acc / area - small[size_t(y) * sw + x])));
            d.max = std::max(d.max, diff);
            d.farOff += diff > 48;
            sum += diff;
        }
    }
    d.mean = sum / (double(sw) * sh);
    d.farOff /= double(sw) * sh;
    return d;
}

} // namespace MaskPictures
