// Eight single-precision lanes over AVX, for kernel files compiled with
// -mavx2 (named *Avx2.cpp) and called only when vectorLevel() allows it.
// Often two Float4 records side by side: operations that move values between
// lanes act within each half of four, like Float4's on each half.
// Arithmetic is lane-wise IEEE, so results equal Float4's bit for bit.
//
// Kernel files keep every function of their own in an anonymous namespace:
// an inline function emitted out of line there would be a weak symbol that
// the linker may pick for the whole program, with instructions an older
// processor lacks (a test checks the objects for such symbols).
#pragma once

#ifndef __AVX2__
#error "Float8.h is for kernel files compiled with -mavx2"
#endif

#include "image/Float4.h"

#include "image/Intrinsics.h"

struct Float8 {
    __m256 v;

    Float8() : v(_mm256_setzero_ps()) {}
    Float8(__m256 x) : v(x) {}
    explicit Float8(float x) : v(_mm256_set1_ps(x)) {}
    // Two records side by side: low in lanes 0-3, high in lanes 4-7.
    Float8(Float4 low, Float4 high) : v(_mm256_set_m128(high.v, low.v)) {}
    // The same record in both halves.
    explicit Float8(Float4 both) : v(_mm256_set_m128(both.v, both.v)) {}

    static Float8 load(const float* p) { return _mm256_loadu_ps(p); }
    static Float8 loadAligned(const float* p) { return _mm256_load_ps(p); }
    // Two records that need not lie side by side.
    static Float8 load(const Float4* low, const Float4* high)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(low))),
                                    _mm_loadu_ps(reinterpret_cast<const float*>(high)), 1);
    }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
    void storeAligned(float* p) const { _mm256_store_ps(p, v); }

    Float8& operator+=(Float8 o) { v = _mm256_add_ps(v, o.v); return *this; }
    Float8& operator-=(Float8 o) { v = _mm256_sub_ps(v, o.v); return *this; }
    Float8& operator*=(Float8 o) { v = _mm256_mul_ps(v, o.v); return *this; }
    Float8& operator/=(Float8 o) { v = _mm256_div_ps(v, o.v); return *this; }
};

inline Float4 low(Float8 a) { return _mm256_castps256_ps128(a.v); }
inline Float4 high(Float8 a) { return _mm256_extractf128_ps(a.v, 1); }

inline Float8 operator+(Float8 a, Float8 b) { return _mm256_add_ps(a.v, b.v); }
inline Float8 operator-(Float8 a, Float8 b) { return _mm256_sub_ps(a.v, b.v); }
inline Float8 operator*(Float8 a, Float8 b) { return _mm256_mul_ps(a.v, b.v); }
inline Float8 operator/(Float8 a, Float8 b) { return _mm256_div_ps(a.v, b.v); }
inline Float8 operator-(Float8 a) { return _mm256_xor_ps(a.v, _mm256_set1_ps(-0.0f)); }

// Comparisons give all-ones lanes where true (ordered, quiet: as SSE's cmpltps etc.).
inline Float8 operator<(Float8 a, Float8 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_LT_OS); }
inline Float8 operator<=(Float8 a, Float8 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_LE_OS); }
inline Float8 operator>(Float8 a, Float8 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_GT_OS); }
inline Float8 operator>=(Float8 a, Float8 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_GE_OS); }
inline Float8 operator==(Float8 a, Float8 b) { return _mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ); }
inline Float8 operator&(Float8 a, Float8 b) { return _mm256_and_ps(a.v, b.v); }
inline Float8 operator|(Float8 a, Float8 b) { return _mm256_or_ps(a.v, b.v); }
inline Float8 operator^(Float8 a, Float8 b) { return _mm256_xor_ps(a.v, b.v); }
inline Float8 andNot(Float8 mask, Float8 a) { return _mm256_andnot_ps(mask.v, a.v); }
// As Float4's: x where the mask is set, else +0; a plus or minus that.
inline Float8 keep(Float8 mask, Float8 x) { return mask & x; }
inline Float8 addWhere(Float8 mask, Float8 a, Float8 b) { return a + (mask & b); }
inline Float8 subtractWhere(Float8 mask, Float8 a, Float8 b) { return a - (mask & b); }

// As SSE: the second operand is returned when either is NaN.
inline Float8 min(Float8 a, Float8 b) { return _mm256_min_ps(a.v, b.v); }
inline Float8 max(Float8 a, Float8 b) { return _mm256_max_ps(a.v, b.v); }
inline Float8 clamp(Float8 x, Float8 lo, Float8 hi) { return min(max(x, lo), hi); }
// As Float4's, on the integer units.
inline Float8 minOnBits(Float8 a, Float8 b)
{
    return _mm256_castsi256_ps(_mm256_min_epi32(_mm256_castps_si256(a.v), _mm256_castps_si256(b.v)));
}
inline Float8 maxOnBits(Float8 a, Float8 b)
{
    return _mm256_castsi256_ps(_mm256_max_epi32(_mm256_castps_si256(a.v), _mm256_castps_si256(b.v)));
}
inline Float8 abs(Float8 a) { return _mm256_and_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
inline Float8 sqrt(Float8 a) { return _mm256_sqrt_ps(a.v); }
// As Float4's: approximate (12-bit) reciprocals, the same bits per lane.
inline Float8 rsqrtApprox(Float8 a) { return _mm256_rsqrt_ps(a.v); }
inline Float8 rcpApprox(Float8 a) { return _mm256_rcp_ps(a.v); }

// mask ? a : b, lane by lane.
inline Float8 select(Float8 mask, Float8 a, Float8 b) { return _mm256_blendv_ps(b.v, a.v, mask.v); }

// Bit i set when lane i of a comparison mask is true.
inline int laneMask(Float8 mask) { return _mm256_movemask_ps(mask.v); }

// Lane 0 of each half in every lane of that half.
inline Float8 broadcastFirst(Float8 a) { return _mm256_permute_ps(a.v, 0); }
// Lane k of each half in every lane of that half.
template <int k>
inline Float8 broadcastLane(Float8 a) { return _mm256_permute_ps(a.v, _MM_SHUFFLE(k, k, k, k)); }
