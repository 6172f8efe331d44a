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
#include <emmintrin.h>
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

    // The 24 channel sums in six vectors of four 32-bit lanes, in channel
    // order: words 0-3, 4-7, then bytes 0-3, 4-7, 8-11, 12-15. A record is
    // added with two loads and a few widenings instead of 24 scalar adds.
    struct Sum {
        __m128i lanes[6];
    };

    static void add(Sum& s, const PointHDR& p)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p));
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p) + 1);
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        s.lanes[0] = _mm_add_epi32(s.lanes[0], _mm_unpacklo_epi16(words, zero));
        s.lanes[1] = _mm_add_epi32(s.lanes[1], _mm_unpackhi_epi16(words, zero));
        s.lanes[2] = _mm_add_epi32(s.lanes[2], _mm_unpacklo_epi16(low, zero));
        s.lanes[3] = _mm_add_epi32(s.lanes[3], _mm_unpackhi_epi16(low, zero));
        s.lanes[4] = _mm_add_epi32(s.lanes[4], _mm_unpacklo_epi16(high, zero));
        s.lanes[5] = _mm_add_epi32(s.lanes[5], _mm_unpackhi_epi16(high, zero));
    }

    // trunc(float(sum) * (1.0f / count)) per channel, bytes limited to 255.
    // Sums stay far below 2^24 (the step table bounds the samples), so the
    // signed conversions are exact.
    static PointHDR average(const Sum& s, int count)
    {
        const __m128 r = _mm_set1_ps(1.0f / static_cast<float>(count));
        __m128i mean[6];
        for (int k = 0; k < 6; ++k)
            mean[k] = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(s.lanes[k]), r));
        // Words 0..65535 through the signed pack: shifted down by 32768 and back.
        const __m128i bias32 = _mm_set1_epi32(32768);
        const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
        const __m128i words = _mm_xor_si128(
            _mm_packs_epi32(_mm_sub_epi32(mean[0], bias32), _mm_sub_epi32(mean[1], bias32)), bias16);
        // Bytes are never negative; the unsigned pack limits them to 255.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(mean[2], mean[3]), _mm_packs_epi32(mean[4], mean[5]));
        PointHDR p;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&p), words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&p) + 1, bytes);
        return p;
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
