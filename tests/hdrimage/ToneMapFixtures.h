// Parameter blocks and merged pixels for the tone-mapping tests.
#pragma once

#include "image/PointHDR.h"
#include "hdrimage/ToneMapCommon.h"
#include "presets/ToneMapParams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace fixtures {

// Every value field of a mask block.
inline constexpr const auto& kValueFields = tonemap::kParamFields;

inline void identityLayer(MaskToneMapParams& m)
{
    // Zeroing the whole block clears every value field and curve table at once, so only the four
    // identity flags and the opacity need setting.
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    m.identityRgb = m.identityR = m.identityG = m.identityB = true;
    m.opacity = 1.0f;
}

// Every value 0, identity curves, no point lists, no masks.
inline std::unique_ptr<ToneMapParams> neutralParams()
{
    auto p = std::make_unique<ToneMapParams>();
    identityLayer(p->preset);
    // Every point table is marked empty.
    for (auto& empty : p->pointsEmpty)
        empty = true;
    for (auto& m : p->masks) {
        identityLayer(m);
        // Masks get identity layers but stay switched off.
        m.enabled = false;
    }
    return p;
}

// A gently rising or falling curve through random points, sampled like the builder.
inline void randomCurve(float* table, std::mt19937& rng, float amplitude)
{
    // The a term bends the curve symmetrically (x(1 - x) * 4 peaks at 1 at x = 0.5), and the b
    // term adds an S shape around 0.5. The result is clamped to [0, 1]. For example, with a = 0.2
    // and b = 0, entry 128 is about 0.502 + 0.2 = 0.702.
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    const float a = u(rng), b = u(rng);
    for (int i = 0; i < 256; ++i) {
        const float x = i / 255.0f;
        table[i] = std::min(1.0f, std::max(0.0f, x + a * x * (1.0f - x) * 4.0f + b * x * (1.0f - x) * (0.5f - x) * 8.0f));
    }
    // Entry 256 repeats entry 255, so a read one past index 255 gets the end value.
    table[256] = table[255];
}

inline void randomLayer(MaskToneMapParams& m, std::mt19937& rng, float range, bool curves)
{
    std::uniform_real_distribution<float> u(-range, range);
    // Each field in kValueFields is set through its member pointer to a uniform value in [-range,
    // range].
    for (auto field : kValueFields)
        m.*field = u(rng);
    // The two hue fields get a range 1.8 times wider than the others.
    m.hue *= 1.8f;
    m.hueLights *= 1.8f;
    if (curves) {
        m.identityRgb = rng() % 2;
        m.identityR = rng() % 2;
        m.identityG = rng() % 2;
        m.identityB = rng() % 2;
        randomCurve(m.curveTableRgb, rng, 0.3f);
        randomCurve(m.curveTableR, rng, 0.3f);
        randomCurve(m.curveTableG, rng, 0.3f);
        randomCurve(m.curveTableB, rng, 0.3f);
    }
}

inline void randomPointTables(ToneMapParams& p, std::mt19937& rng, float amplitude)
{
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    // Fills 24 tables of 256 samples, each a random mix of one sine and one cosine.
    for (int t = 0; t < 24; ++t) {
        const float a = u(rng), b = u(rng);
        for (int i = 0; i < 256; ++i)
            p.pointTables[t][i] = a * std::sin(i * 0.0245f) + b * std::cos(i * 0.049f);
    }
    for (auto& empty : p.pointsEmpty)
        empty = rng() % 3 == 0;
}

// Merged pixels with layers near their luminance, some black and white ones,
// random stroke and mask bytes.
inline std::vector<PointHDR> randomPixels(int count, std::mt19937& rng)
{
    std::vector<PointHDR> pixels(count);
    std::uniform_int_distribution<int> word(0, 65535), chroma(-14000, 14000), layer(-9000, 9000), byte(0, 255);
    const auto clampWord = [](int v) { return static_cast<uint16_t>(std::min(65535, std::max(0, v))); };
    for (int i = 0; i < count; ++i) {
        PointHDR& p = pixels[i];
        std::memset(static_cast<void*>(&p), 0, sizeof p);
        int y = word(rng);
        // Every 37th pixel is forced to black and every 41st to white. Pixel 0 meets both
        // conditions, and the second assignment wins, so it ends up white.
        if (i % 37 == 0)
            y = 0;
        if (i % 41 == 0)
            y = 65535;
        p.y = clampWord(y);
        // Every fifth pixel keeps both chroma words at 32768.
        p.cr = clampWord(32768 + chroma(rng) * (i % 5 == 0 ? 0 : 1));
        p.cb = clampWord(32768 + chroma(rng) * (i % 5 == 0 ? 0 : 1));
        // The four layers sit around the luminance, offset by up to a quarter, a half, all and an
        // eighth of ±9000. They are then clamped to 0..65535.
        p.layer0 = clampWord(y + layer(rng) / 4);
        p.layer1 = clampWord(y + layer(rng) / 2);
        p.layer2 = clampWord(y + layer(rng));
        p.layer3 = clampWord(y + layer(rng) / 8);
        p.stroke = static_cast<uint8_t>(byte(rng));
        for (auto& m : p.mask)
            m = static_cast<uint8_t>(i % 3 == 0 ? 0 : byte(rng));
    }
    return pixels;
}

} // namespace fixtures
