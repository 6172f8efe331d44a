// Eight packed 8-bit RGB pixels as eight lanes per channel, and back, through
// byte shuffles: the values of float(channel), and of a lane truncated, with
// no conversion or store per channel and pixel.
//
// For kernel files compiled with -mavx2: everything here lives in an
// anonymous namespace (see Float8.h).
#pragma once

#ifndef __AVX2__
#error "Rgb8Lanes.h is for kernel files compiled with -mavx2"
#endif

#include "image/ColorRGB.h"
#include "image/Float8.h"

namespace {

// Reads exactly the eight pixels' 24 bytes.
inline void loadRgb8Lanes(const ColorRgb8* p, Float8& r, Float8& g, Float8& b)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16));
    const auto channel = [low, high](__m128i fromLow, __m128i fromHigh) {
        const __m128i c = _mm_or_si128(_mm_shuffle_epi8(low, fromLow), _mm_shuffle_epi8(high, fromHigh));
        return Float8(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(c)));
    };
    r = channel(_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1));
    g = channel(_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1));
    b = channel(_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1));
}

// Lanes in 0 .. 255 truncated toward zero, as eight pixels; writes exactly
// their 24 bytes.
inline void storeRgb8Lanes(Float8 r, Float8 g, Float8 b, ColorRgb8* p)
{
    const __m256i ri = _mm256_cvttps_epi32(r.v), gi = _mm256_cvttps_epi32(g.v), bi = _mm256_cvttps_epi32(b.v);
    // Per half of four pixels: r0-3 g0-3 b0-3 b0-3 as bytes (the packs
    // saturate nothing: every lane is a byte already).
    const __m256i channels = _mm256_packus_epi16(_mm256_packus_epi32(ri, gi), _mm256_packus_epi32(bi, bi));
    const __m256i pixels = _mm256_shuffle_epi8(
        channels, _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2, 6,
                                   10, 3, 7, 11, -1, -1, -1, -1));
    const __m256i packed = _mm256_permutevar8x32_epi32(pixels, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    auto* bytes = reinterpret_cast<unsigned char*>(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), _mm256_extracti128_si256(packed, 1));
}

} // namespace
