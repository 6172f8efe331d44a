// The operations the tone-mapping stages need beyond a vector type's own, at
// each width: Float4 (the baseline, ToneMapKernel.cpp), Float8
// (ToneMapKernelAvx2.cpp) and Float16 (ToneMapKernelAvx512.cpp). Every lane
// sees the same IEEE operations at every width, so each pixel's result is the
// same bits whatever the width; the approximate square root takes the
// eight-lane estimates at sixteen lanes too (AVX-512's own are more precise).
//
// Like the stages, everything lives in an anonymous namespace: each kernel
// file gets its own copy, and no function compiled for wider vectors can be
// shared with the baseline's by the linker.
#pragma once

#include "engine/PointHDR.h"
#include "image/Float4.h"
#ifdef __AVX2__
#include "image/Float8.h"
#endif
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

#include <cstddef>

#if defined(__GNUC__)
#define TONEMAP_INLINE inline __attribute__((always_inline))
#else
#define TONEMAP_INLINE inline
#endif

namespace tonemap {
namespace {

template <typename Vec>
constexpr int kLanes = static_cast<int>(sizeof(Vec) / sizeof(float));

// A comparison's result: lanes of all ones for Float4 and Float8, a bit mask for Float16.
template <typename Vec>
using LaneMask = decltype(Vec() > Vec());

TONEMAP_INLINE Float4 equal(Float4 a, Float4 b) { return a == b; }
TONEMAP_INLINE bool anyLane(Float4 mask) { return laneMask(mask) != 0; }
TONEMAP_INLINE bool allLanes(Float4 mask) { return laneMask(mask) == 0xF; }
TONEMAP_INLINE Float4 truncate(Float4 x) { return toFloat(truncToInt(x)); }
TONEMAP_INLINE void storeTruncated(Float4 x, int* out) { truncToInt(x).store(out); }
TONEMAP_INLINE Float4 gatherLanes(const float* table, const int* index, Float4)
{
    return Float4(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
}
// Words 0 .. 7 of four consecutive records.
TONEMAP_INLINE void loadWords(const PointHDR* p, Float4 words[8]) { loadWordColumns(p, p + 1, p + 2, p + 3, words); }
// Byte `offset` of four consecutive records.
TONEMAP_INLINE Float4 loadByteColumn(const PointHDR* p, int offset, Float4)
{
    const auto byteOf = [offset](const PointHDR& point) {
        return static_cast<float>(reinterpret_cast<const unsigned char*>(&point)[offset]);
    };
    return Float4(byteOf(p[0]), byteOf(p[1]), byteOf(p[2]), byteOf(p[3]));
}

#ifdef __AVX2__
TONEMAP_INLINE Float8 equal(Float8 a, Float8 b) { return a == b; }
TONEMAP_INLINE bool anyLane(Float8 mask) { return laneMask(mask) != 0; }
TONEMAP_INLINE bool allLanes(Float8 mask) { return laneMask(mask) == 0xFF; }
TONEMAP_INLINE Float8 truncate(Float8 x) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x.v)); }
TONEMAP_INLINE void storeTruncated(Float8 x, int* out)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvttps_epi32(x.v));
}
TONEMAP_INLINE Float8 sqrtApprox(Float8 a)
{
    return _mm256_and_ps(_mm256_cmp_ps(a.v, _mm256_setzero_ps(), _CMP_GT_OS), _mm256_rcp_ps(_mm256_rsqrt_ps(a.v)));
}
TONEMAP_INLINE Float8 gatherLanes(const float* table, const int* index, Float8)
{
    return _mm256_i32gather_ps(table, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index)), 4);
}
TONEMAP_INLINE void loadWords(const PointHDR* p, Float8 words[8])
{
    Float4 low[8], high[8];
    loadWordColumns(p, p + 1, p + 2, p + 3, low);
    loadWordColumns(p + 4, p + 5, p + 6, p + 7, high);
    for (int w = 0; w < 8; ++w)
        words[w] = Float8(low[w], high[w]);
}
TONEMAP_INLINE Float8 loadByteColumn(const PointHDR* p, int offset, Float8)
{
    // The 32-bit word holding the byte, from each of eight records 32 bytes apart.
    const __m256i records = _mm256_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56);
    const int* base = reinterpret_cast<const int*>(reinterpret_cast<const unsigned char*>(p) + (offset & ~3));
    const __m256i w = _mm256_i32gather_epi32(base, records, 4);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(w, 8 * (offset & 3)), _mm256_set1_epi32(0xFF));
    return _mm256_cvtepi32_ps(b);
}
#endif

#ifdef __AVX512F__
TONEMAP_INLINE __mmask16 equal(Float16 a, Float16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ); }
TONEMAP_INLINE bool anyLane(__mmask16 mask) { return mask != 0; }
TONEMAP_INLINE bool allLanes(__mmask16 mask) { return mask == 0xFFFF; }
TONEMAP_INLINE Float16 truncate(Float16 x) { return _mm512_cvtepi32_ps(_mm512_cvttps_epi32(x.v)); }
TONEMAP_INLINE void storeTruncated(Float16 x, int* out) { _mm512_storeu_si512(out, _mm512_cvttps_epi32(x.v)); }
TONEMAP_INLINE Float16 sqrtApprox(Float16 a)
{
    const __m256 low = _mm512_castps512_ps256(a.v), high = _mm512_extractf32x8_ps(a.v, 1);
    const Float16 root = _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_rcp_ps(_mm256_rsqrt_ps(low))),
                                            _mm256_rcp_ps(_mm256_rsqrt_ps(high)), 1);
    return keep(a > Float16(), root);
}
TONEMAP_INLINE Float16 gatherLanes(const float* table, const int* index, Float16)
{
    return _mm512_i32gather_ps(_mm512_loadu_si512(index), table, 4);
}
TONEMAP_INLINE void loadWords(const PointHDR* p, Float16 words[8])
{
    Float4 q[4][8];
    for (int k = 0; k < 4; ++k)
        loadWordColumns(p + 4 * k, p + 4 * k + 1, p + 4 * k + 2, p + 4 * k + 3, q[k]);
    for (int w = 0; w < 8; ++w)
        words[w] = Float16(q[0][w], q[1][w], q[2][w], q[3][w]);
}
TONEMAP_INLINE Float16 loadByteColumn(const PointHDR* p, int offset, Float16)
{
    const __m512i records = _mm512_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120);
    const int* base = reinterpret_cast<const int*>(reinterpret_cast<const unsigned char*>(p) + (offset & ~3));
    const __m512i w = _mm512_i32gather_epi32(records, base, 4);
    const __m512i b = _mm512_and_si512(_mm512_srli_epi32(w, 8 * (offset & 3)), _mm512_set1_epi32(0xFF));
    return _mm512_cvtepi32_ps(b);
}
#endif

// table[index[k]] in lane k.
template <typename Vec>
TONEMAP_INLINE Vec gather(const float* table, const int* index)
{
    return gatherLanes(table, index, Vec());
}

// Byte `offset` of kLanes<Vec> consecutive records.
template <typename Vec>
TONEMAP_INLINE Vec loadBytes(const PointHDR* p, int offset)
{
    return loadByteColumn(p, offset, Vec());
}

} // namespace
} // namespace tonemap
