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

#include "image/PointHDR.h"
#include "image/Float4.h"
#ifdef __AVX2__
#include "image/Float8.h"
#endif
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define TONEMAP_INLINE inline __attribute__((always_inline))
#define TONEMAP_LAMBDA_INLINE __attribute__((always_inline))
#else
#define TONEMAP_INLINE inline
#define TONEMAP_LAMBDA_INLINE
#endif

namespace tonemap {
namespace {

template <typename Vec>
constexpr int kLanes = static_cast<int>(sizeof(Vec) / sizeof(float));

// Comparisons give lanes of all ones for Float4 and Float8, a bit mask for
// Float16; the stages keep them in `auto` and hand them to select().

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
// 32-bit words `first` .. first + 3 of eight consecutive records, word d of
// record k in lane k of out[d - first]: the records' halves loaded whole and
// transposed, which costs far less than gathering them a column at a time.
TONEMAP_INLINE void recordColumns(const PointHDR* p, int first, __m256i out[4])
{
    const auto half = [p, first](int k, int l) {
        const float* f = reinterpret_cast<const float*>(p + k) + first;
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f)),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(p + l) + first), 1);
    };
    // Row k: the four words of record k in its low half, of record k + 4 in its high half.
    const __m256 r0 = half(0, 4), r1 = half(1, 5), r2 = half(2, 6), r3 = half(3, 7);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    out[0] = _mm256_castps_si256(_mm256_shuffle_ps(t0, t2, 0x44));
    out[1] = _mm256_castps_si256(_mm256_shuffle_ps(t0, t2, 0xEE));
    out[2] = _mm256_castps_si256(_mm256_shuffle_ps(t1, t3, 0x44));
    out[3] = _mm256_castps_si256(_mm256_shuffle_ps(t1, t3, 0xEE));
}
TONEMAP_INLINE void loadWords(const PointHDR* p, Float8 words[8])
{
    __m256i w[4];
    recordColumns(p, 0, w);
#pragma GCC unroll 4
    for (int d = 0; d < 4; ++d) {
        words[2 * d] = _mm256_cvtepi32_ps(_mm256_and_si256(w[d], _mm256_set1_epi32(0xFFFF)));
        words[2 * d + 1] = _mm256_cvtepi32_ps(_mm256_srli_epi32(w[d], 16));
    }
}
// The stroke and mask bytes (bytes 16 .. 31) of eight consecutive records,
// loaded once.
struct ByteColumns8 {
    __m256i words[4];
    explicit ByteColumns8(const PointHDR* p) { recordColumns(p, 4, words); }
    Float8 operator()(int offset) const
    {
        const __m256i w = words[(offset - 16) >> 2];
        return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(w, 8 * (offset & 3)), _mm256_set1_epi32(0xFF)));
    }
};
// Eight pixels' R, G, B (and overlay) values, 0 .. 255 or 0 .. 65535, as
// interleaved bytes or words.
TONEMAP_INLINE void storeRgbx8(const int* r, const int* g, const int* b, const int* a, unsigned char* out, Float8)
{
    const auto lanes = [](const int* v) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(v)); };
    const __m256i packed = _mm256_or_si256(
        _mm256_or_si256(lanes(r), _mm256_slli_epi32(lanes(g), 8)),
        _mm256_or_si256(_mm256_slli_epi32(lanes(b), 16), _mm256_slli_epi32(lanes(a), 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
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
// Index vectors of the sixteen-record transpose below.
struct RecordTranspose16 {
    alignas(64) int quads[2][16]; // words first .. first + 3 of four records: word d of record r at 4d + r
    alignas(64) int pairs[2][16]; // two words of eight records: word d of record r at 8d + r
    alignas(64) int rows[2][16];  // one word of sixteen records
};
constexpr RecordTranspose16 makeRecordTranspose16()
{
    RecordTranspose16 t{};
    for (int half = 0; half < 2; ++half)
        for (int d = 0; d < 4; ++d)
            for (int r = 0; r < 4; ++r)
                t.quads[half][4 * d + r] = 8 * r + 4 * half + d;
    for (int half = 0; half < 2; ++half)
        for (int d = 0; d < 2; ++d)
            for (int r = 0; r < 8; ++r)
                t.pairs[half][8 * d + r] = (r < 4 ? 0 : 16) + 4 * (2 * half + d) + r % 4;
    for (int d = 0; d < 2; ++d)
        for (int r = 0; r < 16; ++r)
            t.rows[d][r] = (r < 8 ? 0 : 16) + 8 * d + r % 8;
    return t;
}
inline constexpr RecordTranspose16 kRecordTranspose16 = makeRecordTranspose16();

// 32-bit words 4·half .. 4·half + 3 of sixteen consecutive records, word d
// of record k in lane k of out[d - 4·half]: loaded whole and transposed by
// three rounds of two-source permutations rather than gathered.
TONEMAP_INLINE void recordColumns16(const PointHDR* p, int half, __m512i out[4])
{
    const RecordTranspose16& t = kRecordTranspose16;
    const __m512i* rows = reinterpret_cast<const __m512i*>(p); // two records each
    const __m512i quads = _mm512_load_si512(t.quads[half]);
    __m512i q[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m)
        q[m] = _mm512_permutex2var_epi32(_mm512_loadu_si512(rows + 2 * m), quads, _mm512_loadu_si512(rows + 2 * m + 1));
    __m512i pr[4];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        const __m512i index = _mm512_load_si512(t.pairs[h]);
        pr[h] = _mm512_permutex2var_epi32(q[0], index, q[1]);     // records 0 .. 7
        pr[2 + h] = _mm512_permutex2var_epi32(q[2], index, q[3]); // records 8 .. 15
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
#pragma GCC unroll 2
        for (int d = 0; d < 2; ++d)
            out[2 * h + d] = _mm512_permutex2var_epi32(pr[h], _mm512_load_si512(t.rows[d]), pr[2 + h]);
}
// The two floats at base + Scale * index[k] (bytes) in lane k of `first` and
// `second`: one gather of 64-bit pairs for each half, split by two permutations.
template <int Scale>
TONEMAP_INLINE void gatherFloatPairs(const float* base, const int* index, Float16& first, Float16& second)
{
    const __m512i indices = _mm512_load_si512(index);
    const __m512i low = _mm512_i32gather_epi64(_mm512_castsi512_si256(indices), base, Scale);
    const __m512i high = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(indices, 1), base, Scale);
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    first = _mm512_castsi512_ps(_mm512_permutex2var_epi32(low, evens, high));
    second = _mm512_castsi512_ps(_mm512_permutex2var_epi32(low, odds, high));
}
// table[index[k]] and table[index[k] + 1] in lane k of `at` and `next`.
TONEMAP_INLINE void gatherPairs(const float* table, const int* index, Float16& at, Float16& next)
{
    gatherFloatPairs<4>(table, index, at, next);
}
TONEMAP_INLINE void loadWords(const PointHDR* p, Float16 words[8])
{
    __m512i w[4];
    recordColumns16(p, 0, w);
#pragma GCC unroll 4
    for (int d = 0; d < 4; ++d) {
        words[2 * d] = _mm512_cvtepi32_ps(_mm512_and_si512(w[d], _mm512_set1_epi32(0xFFFF)));
        words[2 * d + 1] = _mm512_cvtepi32_ps(_mm512_srli_epi32(w[d], 16));
    }
}
struct ByteColumns16 {
    __m512i words[4];
    explicit ByteColumns16(const PointHDR* p) { recordColumns16(p, 1, words); }
    Float16 operator()(int offset) const
    {
        const __m512i w = words[(offset - 16) >> 2];
        return _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(w, 8 * (offset & 3)), _mm512_set1_epi32(0xFF)));
    }
};
TONEMAP_INLINE void storeRgbx8(const int* r, const int* g, const int* b, const int* a, unsigned char* out, Float16)
{
    const __m512i packed = _mm512_or_si512(
        _mm512_or_si512(_mm512_load_si512(r), _mm512_slli_epi32(_mm512_load_si512(g), 8)),
        _mm512_or_si512(_mm512_slli_epi32(_mm512_load_si512(b), 16), _mm512_slli_epi32(_mm512_load_si512(a), 24)));
    _mm512_storeu_si512(out, packed);
}
// Sixteen pixels' R, G, B words (values 0 .. 65535), interleaved.
TONEMAP_INLINE void storeRgb16(const int* r, const int* g, const int* b, uint16_t* out, Float16)
{
    // 0 .. 65535 fit the words as they stand: a plain narrowing.
    const __m256i r16 = _mm512_cvtepi32_epi16(_mm512_load_si512(r));
    const __m256i g16 = _mm512_cvtepi32_epi16(_mm512_load_si512(g));
    const __m512i b16 = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_load_si512(b)));
    const __m512i rg = _mm512_inserti64x4(_mm512_castsi256_si512(r16), g16, 1);
    // Word 3k + c of the output is pixel k's channel c: R at k, G at 16 + k in rg, B at 32 + k (b16).
    alignas(64) static constexpr uint16_t first[32] = {0,  16, 32, 1,  17, 33, 2,  18, 34, 3,  19, 35, 4,  20, 36, 5,
                                                       21, 37, 6,  22, 38, 7,  23, 39, 8,  24, 40, 9,  25, 41, 10, 26};
    alignas(64) static constexpr uint16_t second[32] = {42, 11, 27, 43, 12, 28, 44, 13, 29, 45, 14, 30, 46, 15, 31, 47,
                                                        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    const __m512i low = _mm512_permutex2var_epi16(rg, _mm512_load_si512(first), b16);
    const __m512i high = _mm512_permutex2var_epi16(rg, _mm512_load_si512(second), b16);
    _mm512_storeu_si512(out, low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm512_castsi512_si256(high));
}
#endif

// The stroke and mask bytes of the records of one vector.
struct ByteColumns4 {
    const PointHDR* p;
    explicit ByteColumns4(const PointHDR* records) : p(records) {}
    Float4 operator()(int offset) const { return loadByteColumn(p, offset, Float4()); }
};
TONEMAP_INLINE ByteColumns4 byteColumns(const PointHDR* p, Float4) { return ByteColumns4(p); }
#ifdef __AVX2__
TONEMAP_INLINE ByteColumns8 byteColumns(const PointHDR* p, Float8) { return ByteColumns8(p); }
#endif
#ifdef __AVX512F__
TONEMAP_INLINE ByteColumns16 byteColumns(const PointHDR* p, Float16) { return ByteColumns16(p); }
#endif

// table[index[k]] and table[index[k] + 1] in lane k of `at` and `next`.
template <typename Vec>
TONEMAP_INLINE void gatherPairs(const float* table, const int* index, Vec& at, Vec& next)
{
    at = gatherLanes(table, index, Vec());
    next = gatherLanes(table + 1, index, Vec());
}

// Interleaved output of the pixels of a vector, lane by lane where no wider
// store exists.
template <typename Vec>
TONEMAP_INLINE void storeRgbx8(const int* r, const int* g, const int* b, const int* a, unsigned char* out, Vec)
{
    for (int k = 0; k < kLanes<Vec>; ++k) {
        out[4 * k] = static_cast<unsigned char>(r[k]);
        out[4 * k + 1] = static_cast<unsigned char>(g[k]);
        out[4 * k + 2] = static_cast<unsigned char>(b[k]);
        out[4 * k + 3] = static_cast<unsigned char>(a[k]);
    }
}
template <typename Vec>
TONEMAP_INLINE void storeRgb16(const int* r, const int* g, const int* b, uint16_t* out, Vec)
{
    for (int k = 0; k < kLanes<Vec>; ++k) {
        out[3 * k] = static_cast<uint16_t>(r[k]);
        out[3 * k + 1] = static_cast<uint16_t>(g[k]);
        out[3 * k + 2] = static_cast<uint16_t>(b[k]);
    }
}

// table[index[k]] in lane k.
template <typename Vec>
TONEMAP_INLINE Vec gather(const float* table, const int* index)
{
    return gatherLanes(table, index, Vec());
}

// pairs[2·index[k]] and pairs[2·index[k] + 1] in lane k of `first` and
// `second`: two tables interleaved, read with one index.
TONEMAP_INLINE void gatherInterleaved(const float* pairs, const int* index, Float4& first, Float4& second)
{
    first = Float4(pairs[2 * index[0]], pairs[2 * index[1]], pairs[2 * index[2]], pairs[2 * index[3]]);
    second = Float4(pairs[2 * index[0] + 1], pairs[2 * index[1] + 1], pairs[2 * index[2] + 1],
                    pairs[2 * index[3] + 1]);
}
#ifdef __AVX2__
TONEMAP_INLINE void gatherInterleaved(const float* pairs, const int* index, Float8& first, Float8& second)
{
    // Four pairs per 64-bit gather, then evens and odds put back in lane order.
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(index));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(index) + 1);
    const __m256 a = _mm256_castsi256_ps(_mm256_i32gather_epi64(reinterpret_cast<const long long*>(pairs), low, 8));
    const __m256 b = _mm256_castsi256_ps(_mm256_i32gather_epi64(reinterpret_cast<const long long*>(pairs), high, 8));
    first = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    second = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
}
#endif
#ifdef __AVX512F__
TONEMAP_INLINE void gatherInterleaved(const float* pairs, const int* index, Float16& first, Float16& second)
{
    gatherFloatPairs<8>(pairs, index, first, second);
}
#endif

} // namespace
} // namespace tonemap
