// Sixteen single-precision lanes over AVX-512, for kernel files compiled with
// -mavx512f -mavx512vl -mavx512dq -mavx512bw (named *Avx512.cpp) and called
// only when vectorLevel() allows it. Often four Float4 records side by side
// (lanes 4i..4i+3 hold record i). Arithmetic is lane-wise IEEE, so results
// equal Float4's bit for bit.
//
// Comparisons give a bit mask (bit i: lane i) rather than all-ones lanes;
// keep(mask, x) is Float4's `mask & x` (+0 where false).
//
// As with Float8.h: kernel files keep every function of their own in an
// anonymous namespace (a test checks the objects for weak symbols).
#pragma once

#ifndef __AVX512F__
#error "Float16.h is for kernel files compiled with -mavx512f"
#endif

#include "image/Float4.h"

#include "image/Intrinsics.h"

struct Float16 {
    __m512 v;

    Float16() : v(_mm512_setzero_ps()) {}
    Float16(__m512 x) : v(x) {}
    explicit Float16(float x) : v(_mm512_set1_ps(x)) {}
    // Four records side by side: r0 in lanes 0-3, ..., r3 in lanes 12-15.
    Float16(Float4 r0, Float4 r1, Float4 r2, Float4 r3)
        : v(_mm512_insertf32x4(
              _mm512_insertf32x4(_mm512_insertf32x4(_mm512_castps128_ps512(r0.v), r1.v, 1), r2.v, 2), r3.v, 3))
    {
    }
    // The same record in all four quarters.
    explicit Float16(Float4 each) : v(_mm512_broadcast_f32x4(each.v)) {}

    static Float16 load(const float* p) { return _mm512_loadu_ps(p); }
    static Float16 loadAligned(const float* p) { return _mm512_load_ps(p); }
    void store(float* p) const { _mm512_storeu_ps(p, v); }
    void storeAligned(float* p) const { _mm512_store_ps(p, v); }

    Float16& operator+=(Float16 o) { v = _mm512_add_ps(v, o.v); return *this; }
    Float16& operator-=(Float16 o) { v = _mm512_sub_ps(v, o.v); return *this; }
    Float16& operator*=(Float16 o) { v = _mm512_mul_ps(v, o.v); return *this; }
    Float16& operator/=(Float16 o) { v = _mm512_div_ps(v, o.v); return *this; }
};

// Record i (lanes 4i..4i+3).
template <int i>
inline Float4 quarter(Float16 a) { return _mm512_extractf32x4_ps(a.v, i); }

inline Float16 operator+(Float16 a, Float16 b) { return _mm512_add_ps(a.v, b.v); }
inline Float16 operator-(Float16 a, Float16 b) { return _mm512_sub_ps(a.v, b.v); }
inline Float16 operator*(Float16 a, Float16 b) { return _mm512_mul_ps(a.v, b.v); }
inline Float16 operator/(Float16 a, Float16 b) { return _mm512_div_ps(a.v, b.v); }
inline Float16 operator-(Float16 a) { return _mm512_xor_ps(a.v, _mm512_set1_ps(-0.0f)); }

// Ordered, quiet comparisons (as SSE's cmpltps etc.), one bit per lane.
inline __mmask16 operator<(Float16 a, Float16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OS); }
inline __mmask16 operator<=(Float16 a, Float16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OS); }
inline __mmask16 operator>(Float16 a, Float16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OS); }
inline __mmask16 operator>=(Float16 a, Float16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_GE_OS); }

// x where the mask is set, +0 elsewhere: Float4's `mask & x`.
inline Float16 keep(__mmask16 mask, Float16 x) { return _mm512_maskz_mov_ps(mask, x.v); }
// a + b where the mask is set, a elsewhere: a + keep(mask, b) for every a
// but -0 (which a + +0 turns into +0).
inline Float16 addWhere(__mmask16 mask, Float16 a, Float16 b) { return _mm512_mask_add_ps(a.v, mask, a.v, b.v); }
// a - b where the mask is set, a elsewhere: a - keep(mask, b) for every a.
inline Float16 subtractWhere(__mmask16 mask, Float16 a, Float16 b) { return _mm512_mask_sub_ps(a.v, mask, a.v, b.v); }
// mask ? a : b, lane by lane.
inline Float16 select(__mmask16 mask, Float16 a, Float16 b) { return _mm512_mask_blend_ps(mask, b.v, a.v); }

// As SSE: the second operand is returned when either is NaN.
inline Float16 min(Float16 a, Float16 b) { return _mm512_min_ps(a.v, b.v); }
inline Float16 max(Float16 a, Float16 b) { return _mm512_max_ps(a.v, b.v); }
inline Float16 clamp(Float16 x, Float16 lo, Float16 hi) { return min(max(x, lo), hi); }
// As Float4's, on the integer units.
inline Float16 minOnBits(Float16 a, Float16 b)
{
    return _mm512_castsi512_ps(_mm512_min_epi32(_mm512_castps_si512(a.v), _mm512_castps_si512(b.v)));
}
inline Float16 maxOnBits(Float16 a, Float16 b)
{
    return _mm512_castsi512_ps(_mm512_max_epi32(_mm512_castps_si512(a.v), _mm512_castps_si512(b.v)));
}
inline Float16 sqrt(Float16 a) { return _mm512_sqrt_ps(a.v); }
inline Float16 abs(Float16 a) { return _mm512_abs_ps(a.v); }

// Lane 0 of each quarter in every lane of that quarter.
inline Float16 broadcastFirst(Float16 a) { return _mm512_permute_ps(a.v, 0); }
