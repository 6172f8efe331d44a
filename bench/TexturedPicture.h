// A textured merged picture for the contrast passes' benches (a bright disc,
// blocks, a ramp and fine texture), and a fingerprint of its three layers, to
// compare builds and vector levels at sizes the tests do not reach.
#pragma once

#include "image/PointHDR.h"
#include "image/Buffer2D.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// With distinctLayers the layers differ from the luminance (every lane of a
// pass carries its own values); else they are zero.
inline void fillTextured(Buffer2D<PointHDR>& picture, bool distinctLayers)
{
    const int w = picture.width, h = picture.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 3, dy = y - h / 2;
            int v = 6000 + ((x * 37 + y * 53) % 31) * 300 + (x * 20000) / w;
            if (double(dx) * dx + double(dy) * dy < double(w) * h / 20)
                v += 25000;
            if (((x / 400) + (y / 300)) % 3 == 0)
                v += 9000;
            v = std::min(v, 65535);
            PointHDR& p = picture.element(x, y);
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            p.y = p.word(8) = p.layer3 = uint16_t(v);
            if (distinctLayers) {
                p.layer0 = uint16_t(std::min(v + ((x * 7 + y * 3) % 13) * 40, 65535));
                p.layer1 = uint16_t(std::max(v - ((x / 3 + y) % 5) * 300, 0));
                p.layer2 = uint16_t(std::max(v - ((x + 2 * y) % 7) * 90, 0));
            }
            p.cr = p.cb = 32768;
        }
}

// FNV-1a over words 0-2 (the three layers) of every pixel.
inline uint64_t layersFingerprint(const Buffer2D<PointHDR>& picture)
{
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const PointHDR& p = picture.element(x, y);
            for (int k = 0; k < 3; ++k)
                hash = (hash ^ p.word(k)) * 1099511628211ull;
        }
    return hash;
}
