// PointHDR buffers in the copy and scaling templates.
//
// Include this header (not ScaleBuffer.h alone) wherever PointHDR buffers are
// copied or scaled: scaleBuffer, scaleBufferLazy, resampleBuffer,
// resampleBufferLazy, copyBufferLazy and the scaled constructors
//   Buffer2D<PointHDR>(source, scale, highQuality)      eager copy
//   LazyBuffer2D<PointHDR>(source, scale, highQuality)  lazy view
//
// A record is 24 channels, each summed, interpolated and averaged by itself:
// the eight 16-bit words (layer0..layer3, the work word, cr, cb, y) and the
// sixteen bytes (rgbCache, stroke, mask 1..12). Results are truncated toward
// zero. The supersampled average of a channel is trunc(float(sum) * (1.0f /
// count)), not the integer quotient, so for some counts an exact mean k comes
// out as k - 1.
#pragma once

#include "image/PointHDR.h"
#include "image/ScaleBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

template <>
struct PixelTraits<PointHDR> {
    static constexpr int kWords = 8;
    static constexpr int kBytes = 16;
    static constexpr int kChannels = kWords + kBytes;
    static constexpr int kVectors = kChannels / 4; // words in vectors 0-1, bytes in 2-5
    static constexpr bool kIntegerChannels = true;
    static constexpr bool kAreaDividesByCount = false;

    static void channels(const PointHDR& p, uint16_t* words, uint8_t* bytes)
    {
        std::memcpy(words, &p, kWords * sizeof(uint16_t));
        std::memcpy(bytes, reinterpret_cast<const uint8_t*>(&p) + kWords * sizeof(uint16_t), kBytes);
    }

    static void load(const PointHDR& p, Float4* v)
    {
        uint16_t w[kWords];
        uint8_t b[kBytes];
        channels(p, w, b);
        v[0] = Float4(w[0], w[1], w[2], w[3]);
        v[1] = Float4(w[4], w[5], w[6], w[7]);
        for (int k = 0; k < 4; ++k)
            v[2 + k] = Float4(b[4 * k], b[4 * k + 1], b[4 * k + 2], b[4 * k + 3]);
    }

    static PointHDR store(const Float4* v)
    {
        uint16_t w[kWords];
        uint8_t b[kBytes];
        for (int k = 0; k < 2; ++k) {
            const Int4 t = truncToInt(v[k]);
            for (int lane = 0; lane < 4; ++lane)
                w[4 * k + lane] = static_cast<uint16_t>(t[lane]);
        }
        for (int k = 0; k < 4; ++k) {
            const Int4 t = truncToInt(v[2 + k]);
            for (int lane = 0; lane < 4; ++lane)
                b[4 * k + lane] = static_cast<uint8_t>(std::min(std::max(t[lane], 0), 255));
        }
        return assemble(w, b);
    }

    struct Sum {
        uint32_t channel[kChannels];
    };

    static void add(Sum& s, const PointHDR& p)
    {
        uint16_t w[kWords];
        uint8_t b[kBytes];
        channels(p, w, b);
        for (int k = 0; k < kWords; ++k)
            s.channel[k] += w[k];
        for (int k = 0; k < kBytes; ++k)
            s.channel[kWords + k] += b[k];
    }

    static PointHDR average(const Sum& s, int count)
    {
        const float r = 1.0f / static_cast<float>(count);
        uint16_t w[kWords];
        uint8_t b[kBytes];
        for (int k = 0; k < kWords; ++k)
            w[k] = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(s.channel[k]) * r));
        for (int k = 0; k < kBytes; ++k)
            b[k] = static_cast<uint8_t>(
                std::min<uint32_t>(static_cast<uint32_t>(static_cast<float>(s.channel[kWords + k]) * r), 255));
        return assemble(w, b);
    }

private:
    static PointHDR assemble(const uint16_t* w, const uint8_t* b)
    {
        PointHDR p;
        std::memcpy(&p, w, kWords * sizeof(uint16_t));
        std::memcpy(reinterpret_cast<uint8_t*>(&p) + kWords * sizeof(uint16_t), b, kBytes);
        return p;
    }
};
