// A smooth merged picture with noisy layers for the tone-mapping and view
// benches: a bright diagonal ramp, colour waves and per-layer noise, the same
// for every run (each tile seeds its own generator).
#pragma once

#include "image/Buffer2D.h"
#include "image/PointHDR.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

// With randomMasks every mask byte is drawn too; else the masks are zero.
inline Buffer2D<PointHDR> noisyPicture(int width, int height, bool randomMasks)
{
    Buffer2D<PointHDR> buffer(width, height, Buffer2DUninitialized{});
    parallelFor(0, buffer.tileCount(), 1, [&](int t) {
        std::mt19937 rng(t);
        std::uniform_int_distribution<int> noise(-3000, 3000), byte(0, 255);
        const int tx = t % buffer.tilesX, ty = t / buffer.tilesX;
        for (int i = 0; i < kTileElements; ++i) {
            const double u = double(tx * 32 + i % 32) / width, v = double(ty * 32 + i / 32) / height;
            const auto word = [](double x) { return uint16_t(std::min(65535.0, std::max(0.0, x))); };
            PointHDR& p = buffer.tile(t).pixels[i];
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            const double y = 2000.0 + 60000.0 * u * v + noise(rng);
            p.y = word(y);
            p.cr = word(32768.0 + 8000.0 * std::sin(u * 7.0));
            p.cb = word(32768.0 + 8000.0 * std::cos(v * 5.0));
            p.layer0 = word(y + noise(rng) / 3);
            p.layer1 = word(y + noise(rng) / 2);
            p.layer2 = word(2000.0 + 60000.0 * u * v);
            p.layer3 = word(y + noise(rng) / 5);
            if (randomMasks)
                for (auto& m : p.mask)
                    m = uint8_t(byte(rng));
        }
    }, hardwareConcurrency());
    return buffer;
}
