// What a kernel written once over the vector type needs of Float4, Float8
// and Float16 in one shape: the number of lanes, records of four repeated
// across the lanes, unsigned words as floats and lane k of each record.
// Float8 and Float16 are declared only where the file is compiled for them
// (a kernel file compiled once per target, see
// src/engine/common/KernelTarget.h).
#pragma once

#include "image/Float4.h"
#ifdef __AVX2__
#include "image/Float8.h"
#endif
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

#include <cstdint>

// Lanes of V, and records of four lanes side by side in it.
template <typename V>
constexpr int kLanesOf = static_cast<int>(sizeof(V) / sizeof(float));
template <typename V>
constexpr int kRecordsOf = kLanesOf<V> / 4;

// The record r in each record of a V (for Float4, r itself).
template <typename V>
inline V eachRecord(Float4 r)
{
    return V(r);
}

// Record i of a in every record (for Float4, a itself).
template <int i>
inline Float4 broadcastRecord(Float4 a)
{
    return a;
}
#ifdef __AVX2__
template <int i>
inline Float8 broadcastRecord(Float8 a)
{
    return _mm256_permute2f128_ps(a.v, a.v, i == 0 ? 0x00 : 0x11);
}
#endif
#ifdef __AVX512F__
template <int i>
inline Float16 broadcastRecord(Float16 a)
{
    return _mm512_shuffle_f32x4(a.v, a.v, i * 0x55);
}
#endif

// Record i of a as a Float4.
template <int i>
inline Float4 recordOf(Float4 a)
{
    return a;
}
#ifdef __AVX2__
template <int i>
inline Float4 recordOf(Float8 a)
{
    return i == 0 ? low(a) : high(a);
}
#endif
#ifdef __AVX512F__
template <int i>
inline Float4 recordOf(Float16 a)
{
    return quarter<i>(a);
}
#endif

// p[i] in every lane of record i, for the first n records (+0 in the others).
inline Float4 spreadRecords(const float* p, int, Float4)
{
    return Float4(p[0]);
}
#ifdef __AVX2__
inline Float8 spreadRecords(const float* p, int n, Float8)
{
    return Float8(Float4(p[0]), n > 1 ? Float4(p[1]) : Float4());
}
#endif
#ifdef __AVX512F__
inline Float16 spreadRecords(const float* p, int n, Float16)
{
    const __m512i quarters = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __mmask16 first = static_cast<__mmask16>(n >= 4 ? 0xfu : (1u << n) - 1u);
    return _mm512_permutexvar_ps(quarters, _mm512_maskz_loadu_ps(first, p));
}
#endif

// The first n lanes of a V from p, +0 in the others, and the first n lanes
// of a stored at p: no memory past p + n is read or written.
inline Float4 loadFirstLanes(const float* p, int n, Float4)
{
    alignas(16) float lanes[4] = {};
    for (int i = 0; i < n && i < 4; ++i)
        lanes[i] = p[i];
    return Float4::loadAligned(lanes);
}
inline void storeFirstLanes(Float4 a, float* p, int n)
{
    alignas(16) float lanes[4];
    a.storeAligned(lanes);
    for (int i = 0; i < n && i < 4; ++i)
        p[i] = lanes[i];
}
#ifdef __AVX2__
inline Float8 loadFirstLanes(const float* p, int n, Float8)
{
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), index));
}
inline void storeFirstLanes(Float8 a, float* p, int n)
{
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    _mm256_maskstore_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(n), index), a.v);
}
#endif
#ifdef __AVX512F__
inline Float16 loadFirstLanes(const float* p, int n, Float16)
{
    return _mm512_maskz_loadu_ps(static_cast<__mmask16>(n >= 16 ? 0xffffu : (1u << n) - 1u), p);
}
inline void storeFirstLanes(Float16 a, float* p, int n)
{
    _mm512_mask_storeu_ps(p, static_cast<__mmask16>(n >= 16 ? 0xffffu : (1u << n) - 1u), a.v);
}
#endif

// kLanesOf<V> consecutive unsigned 16-bit words at p, as floats.
template <typename V>
V loadWordsAs(const uint16_t* p);

template <>
inline Float4 loadWordsAs<Float4>(const uint16_t* p)
{
    return loadWords(p);
}

#ifdef __AVX2__
template <>
inline Float8 loadWordsAs<Float8>(const uint16_t* p)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
#endif

#ifdef __AVX512F__
template <>
inline Float16 loadWordsAs<Float16>(const uint16_t* p)
{
    return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

// Lane k of each record in every lane of that record, as Float4's and Float8's.
template <int k>
inline Float16 broadcastLane(Float16 a)
{
    return _mm512_permute_ps(a.v, _MM_SHUFFLE(k, k, k, k));
}
#endif
