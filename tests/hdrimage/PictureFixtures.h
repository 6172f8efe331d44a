// Small synthetic merged pictures for the HDRImage tests.
#pragma once

#include "hdrimage/HDRImage.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace fixtures {

// A merged scene: a luminance ramp with a bright window, hue varying across,
// layers that look like blurred and sharpened luminance, masks 0.
inline Buffer2D<PointHDR> syntheticScene(int width, int height)
{
    Buffer2D<PointHDR> buffer(width, height);
    const auto word = [](double v) { return static_cast<uint16_t>(std::min(65535.0, std::max(0.0, v))); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            PointHDR& p = buffer.element(x, y);
            const double u = width > 1 ? double(x) / (width - 1) : 0.5;
            const double v = height > 1 ? double(y) / (height - 1) : 0.5;
            double Y = 3000.0 + 50000.0 * u * v + 9000.0 * std::sin(x * 0.7) * std::cos(y * 0.45);
            if (u > 0.6 && v < 0.3)
                Y = 64000.0;
            p.y = word(Y);
            p.cr = word(32768.0 + 9000.0 * std::sin(u * 6.0 + v));
            p.cb = word(32768.0 + 9000.0 * std::cos(u * 5.0 - v * 2.0));
            const double blurred = 3000.0 + 50000.0 * u * v;
            p.layer0 = word(Y + 0.3 * (blurred - Y));
            p.layer1 = word(Y + 0.6 * (blurred - Y));
            p.layer2 = word(blurred);
            p.layer3 = word(Y + 0.1 * (Y - blurred));
        }
    }
    return buffer;
}

inline std::shared_ptr<HDRImage> syntheticPicture(int width, int height)
{
    return HDRImage::create(syntheticScene(width, height), false);
}

// Every byte of every pixel distinct enough to follow it: the whole record,
// masks, stroke and cached colour included, from a random stream.
inline Buffer2D<PointHDR> labelled(int width, int height, unsigned seed)
{
    Buffer2D<PointHDR> buffer(width, height);
    std::mt19937 rng(seed);
    for (int t = 0; t < buffer.tileCount(); ++t)
        for (int i = 0; i < kTileElements; ++i) {
            unsigned char* bytes = reinterpret_cast<unsigned char*>(&buffer.tile(t).pixels[i]);
            for (size_t b = 0; b < sizeof(PointHDR); ++b)
                bytes[b] = static_cast<unsigned char>(rng());
        }
    return buffer;
}

} // namespace fixtures
