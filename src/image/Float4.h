// Four single-precision lanes over SSE2, the only place that writes intrinsics.
// Arithmetic is lane-wise IEEE (no fused operations: the build uses
// -ffp-contract=off), so results are bit-identical to the scalar expressions.
#pragma once

#include <emmintrin.h>
#include <cstdint>

struct Float4 {
    __m128 v;

    Float4() : v(_mm_setzero_ps()) {}
    Float4(__m128 x) : v(x) {}
    explicit Float4(float x) : v(_mm_set1_ps(x)) {}
    Float4(float a, float b, float c, float d) : v(_mm_setr_ps(a, b, c, d)) {}

    static Float4 load(const float* p) { return _mm_loadu_ps(p); }
    static Float4 loadAligned(const float* p) { return _mm_load_ps(p); }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    void storeAligned(float* p) const { _mm_store_ps(p, v); }

    float operator[](int i) const
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        return lanes[i];
    }

    Float4& operator+=(Float4 o) { v = _mm_add_ps(v, o.v); return *this; }
    Float4& operator-=(Float4 o) { v = _mm_sub_ps(v, o.v); return *this; }
    Float4& operator*=(Float4 o) { v = _mm_mul_ps(v, o.v); return *this; }
    Float4& operator/=(Float4 o) { v = _mm_div_ps(v, o.v); return *this; }
};

inline Float4 operator+(Float4 a, Float4 b) { return _mm_add_ps(a.v, b.v); }
inline Float4 operator-(Float4 a, Float4 b) { return _mm_sub_ps(a.v, b.v); }
inline Float4 operator*(Float4 a, Float4 b) { return _mm_mul_ps(a.v, b.v); }
inline Float4 operator/(Float4 a, Float4 b) { return _mm_div_ps(a.v, b.v); }
inline Float4 operator-(Float4 a) { return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f)); }

// Comparisons give all-ones lanes where true, for select() and the bit operations.
inline Float4 operator<(Float4 a, Float4 b) { return _mm_cmplt_ps(a.v, b.v); }
inline Float4 operator<=(Float4 a, Float4 b) { return _mm_cmple_ps(a.v, b.v); }
inline Float4 operator>(Float4 a, Float4 b) { return _mm_cmpgt_ps(a.v, b.v); }
inline Float4 operator>=(Float4 a, Float4 b) { return _mm_cmpge_ps(a.v, b.v); }
inline Float4 operator==(Float4 a, Float4 b) { return _mm_cmpeq_ps(a.v, b.v); }
inline Float4 operator&(Float4 a, Float4 b) { return _mm_and_ps(a.v, b.v); }
inline Float4 operator|(Float4 a, Float4 b) { return _mm_or_ps(a.v, b.v); }
inline Float4 operator^(Float4 a, Float4 b) { return _mm_xor_ps(a.v, b.v); }
inline Float4 andNot(Float4 mask, Float4 a) { return _mm_andnot_ps(mask.v, a.v); }
// Masked steps, named as Float16's: x where the mask is set, else +0; and
// a plus or minus that (+0 turns an a of -0 into +0).
inline Float4 keep(Float4 mask, Float4 x) { return mask & x; }
inline Float4 addWhere(Float4 mask, Float4 a, Float4 b) { return a + (mask & b); }
inline Float4 subtractWhere(Float4 mask, Float4 a, Float4 b) { return a - (mask & b); }

// SSE min/max: the second operand is returned when either is NaN.
inline Float4 min(Float4 a, Float4 b) { return _mm_min_ps(a.v, b.v); }
inline Float4 max(Float4 a, Float4 b) { return _mm_max_ps(a.v, b.v); }
inline Float4 clamp(Float4 x, Float4 lo, Float4 hi) { return min(max(x, lo), hi); }
// min and max on the bits as signed integers, where Float8 and Float16 take
// them off the float adder (SSE2 has no such instruction: here they are min
// and max). Without NaN, the integers' order is the floats' as soon as one
// operand's sign bit is clear; the one pair of equal floats with other bits
// is +0 and -0, where min and max give the second operand. So minOnBits(x, b)
// is min(x, b) for b > 0, and maxOnBits(x, +0) is max(x, +0) for every x.
inline Float4 minOnBits(Float4 a, Float4 b) { return min(a, b); }
inline Float4 maxOnBits(Float4 a, Float4 b) { return max(a, b); }
// Clears the sign bit; written as an and with the mask so that the operand
// register is reused rather than the mask copied.
inline Float4 abs(Float4 a) { return _mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
inline Float4 sqrt(Float4 a) { return _mm_sqrt_ps(a.v); }
// Approximate (12-bit) reciprocals: processor-dependent in the last bits.
inline Float4 rsqrtApprox(Float4 a) { return _mm_rsqrt_ps(a.v); }
inline Float4 rcpApprox(Float4 a) { return _mm_rcp_ps(a.v); }

// The tone mapper's and the HDR codec's square root: the approximate
// reciprocal of the approximate reciprocal square root (about 12 bits), and
// 0 for lanes not above 0.
inline Float4 sqrtApprox(Float4 a)
{
    const __m128 root = _mm_rcp_ps(_mm_rsqrt_ps(a.v));
    return _mm_and_ps(_mm_cmpgt_ps(a.v, _mm_setzero_ps()), root);
}

// (first, a0, a1, a2) and (a1, a2, a3, last): a run of four moved by one.
inline Float4 shiftInFirst(float first, Float4 a)
{
    const __m128 t = _mm_shuffle_ps(_mm_set_ss(first), a.v, _MM_SHUFFLE(0, 0, 0, 0)); // first, first, a0, a0
    return _mm_shuffle_ps(t, a.v, _MM_SHUFFLE(2, 1, 2, 0));
}
inline Float4 shiftInLast(Float4 a, float last)
{
    const __m128 t = _mm_shuffle_ps(a.v, _mm_set_ss(last), _MM_SHUFFLE(0, 0, 3, 3)); // a3, a3, last, last
    return _mm_shuffle_ps(a.v, t, _MM_SHUFFLE(2, 0, 2, 1));
}

// Bit i set when lane i of a comparison mask is true.
inline int laneMask(Float4 mask) { return _mm_movemask_ps(mask.v); }

// Lane 0 in every lane, and lane 0 alone.
inline Float4 broadcastFirst(Float4 a) { return _mm_shuffle_ps(a.v, a.v, 0); }
inline float firstLane(Float4 a) { return _mm_cvtss_f32(a.v); }
// Lane k in every lane.
template <int k>
inline Float4 broadcastLane(Float4 a) { return _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(k, k, k, k)); }

// Rows become columns: lane j of v[i] trades places with lane i of v[j].
inline void transpose(Float4 v[4]) { _MM_TRANSPOSE4_PS(v[0].v, v[1].v, v[2].v, v[3].v); }

// While alive, the calling thread treats denormal inputs and results as 0.
// Long products of values below 1 (powers like x^48) would otherwise fall into
// denormals, which cost the processor a hundred times a normal operation.
class DenormalsAsZero {
public:
    DenormalsAsZero() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~DenormalsAsZero() { _mm_setcsr(saved); }
    DenormalsAsZero(const DenormalsAsZero&) = delete;
    DenormalsAsZero& operator=(const DenormalsAsZero&) = delete;

private:
    unsigned saved;
};

// mask ? a : b, lane by lane.
inline Float4 select(Float4 mask, Float4 a, Float4 b)
{
    return _mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v));
}

struct Int4 {
    __m128i v;
    Int4() : v(_mm_setzero_si128()) {}
    Int4(__m128i x) : v(x) {}
    explicit Int4(int32_t x) : v(_mm_set1_epi32(x)) {}
    Int4(int32_t a, int32_t b, int32_t c, int32_t d) : v(_mm_setr_epi32(a, b, c, d)) {}
    void store(int32_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    int32_t operator[](int i) const
    {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        return lanes[i];
    }
};

inline Int4 operator+(Int4 a, Int4 b) { return _mm_add_epi32(a.v, b.v); }
inline Int4 operator-(Int4 a, Int4 b) { return _mm_sub_epi32(a.v, b.v); }
inline Int4 operator==(Int4 a, Int4 b) { return _mm_cmpeq_epi32(a.v, b.v); }
inline Int4 operator&(Int4 a, Int4 b) { return _mm_and_si128(a.v, b.v); }
inline int laneMask(Int4 mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask.v)); }
inline int32_t firstLane(Int4 a) { return _mm_cvtsi128_si32(a.v); }

// Four lanes holding 0 .. 65535 stored as consecutive 16-bit words (8 bytes written).
inline void storeWords(Int4 a, uint16_t* p)
{
    // Signed saturation keeps values shifted into the signed range; the shift is undone bitwise.
    const __m128i shifted = _mm_sub_epi32(a.v, _mm_set1_epi32(32768));
    const __m128i words = _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(-32768));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), words);
}

// The sum of the four lanes.
inline int32_t sumLanes(Int4 a)
{
    const __m128i pairs = _mm_add_epi32(a.v, _mm_shuffle_epi32(a.v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1))));
}

// The bits of a comparison mask as integers: -1 where true, 0 where false.
inline Int4 maskBits(Float4 mask) { return _mm_castps_si128(mask.v); }

// Float to int32 truncating toward zero, and rounding to nearest even.
inline Int4 truncToInt(Float4 a) { return _mm_cvttps_epi32(a.v); }
inline Int4 roundToInt(Float4 a) { return _mm_cvtps_epi32(a.v); }
inline Float4 toFloat(Int4 a) { return _mm_cvtepi32_ps(a.v); }

// Four consecutive unsigned 16-bit words at p (8 bytes read), as floats.
inline Float4 loadWords(const uint16_t* p)
{
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, _mm_setzero_si128()));
}

// Four consecutive signed (two's complement) 16-bit words at p, as floats.
inline Float4 loadSignedWords(const int16_t* p)
{
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
}

// Four unsigned 16-bit words packed into w (lowest first), as floats.
inline Float4 wordsToFloat(uint64_t w)
{
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(w)), _mm_setzero_si128()));
}

// Four consecutive unsigned bytes at p (4 bytes read), as floats.
inline Float4 loadBytes(const uint8_t* p)
{
    int32_t word;
    __builtin_memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
}

// Four 16-bit words Stride words apart from p, as floats: unsigned, or
// signed (two's complement).
template <int Stride>
inline __m128i gatherWordBits(const uint16_t* p)
{
    __m128i w = _mm_cvtsi32_si128(p[0]);
    w = _mm_insert_epi16(w, p[Stride], 1);
    w = _mm_insert_epi16(w, p[2 * Stride], 2);
    return _mm_insert_epi16(w, p[3 * Stride], 3);
}
template <int Stride>
inline Float4 gatherWords(const uint16_t* p)
{
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(gatherWordBits<Stride>(p), _mm_setzero_si128()));
}
template <int Stride>
inline Float4 gatherSignedWords(const uint16_t* p)
{
    const __m128i w = gatherWordBits<Stride>(p);
    return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
}

// The low 16 bits of the four lanes of v into p[0], p[Stride], p[2 Stride], p[3 Stride].
template <int Stride>
inline void scatterWords(uint16_t* p, Int4 v)
{
    p[0] = static_cast<uint16_t>(_mm_extract_epi16(v.v, 0));
    p[Stride] = static_cast<uint16_t>(_mm_extract_epi16(v.v, 2));
    p[2 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(v.v, 4));
    p[3 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(v.v, 6));
}

// Reads the first eight 16-bit words of four records (p0 .. p3) and returns
// word k of the four records, as floats, in words[k].
inline void loadWordColumns(const void* p0, const void* p1, const void* p2, const void* p3, Float4 words[8])
{
    const __m128i a = _mm_loadu_si128(static_cast<const __m128i*>(p0));
    const __m128i b = _mm_loadu_si128(static_cast<const __m128i*>(p1));
    const __m128i c = _mm_loadu_si128(static_cast<const __m128i*>(p2));
    const __m128i d = _mm_loadu_si128(static_cast<const __m128i*>(p3));
    const __m128i ab0 = _mm_unpacklo_epi16(a, b), ab1 = _mm_unpackhi_epi16(a, b);
    const __m128i cd0 = _mm_unpacklo_epi16(c, d), cd1 = _mm_unpackhi_epi16(c, d);
    const __m128i w01 = _mm_unpacklo_epi32(ab0, cd0), w23 = _mm_unpackhi_epi32(ab0, cd0);
    const __m128i w45 = _mm_unpacklo_epi32(ab1, cd1), w67 = _mm_unpackhi_epi32(ab1, cd1);
    const __m128i zero = _mm_setzero_si128();
    words[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w01, zero));
    words[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w01, zero));
    words[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w23, zero));
    words[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w23, zero));
    words[4] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w45, zero));
    words[5] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w45, zero));
    words[6] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w67, zero));
    words[7] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w67, zero));
}

// The inverse of loadWordColumns: words[k] (lanes holding integers 0 .. 65535)
// becomes word k of the four records p0 .. p3; their first eight words are written.
inline void storeWordColumns(const Float4 words[8], void* p0, void* p1, void* p2, void* p3)
{
    // Signed saturation keeps values shifted into the signed range; the shift is undone bitwise.
    const __m128i half = _mm_set1_epi32(32768), top = _mm_set1_epi16(-32768);
    const auto pack = [&](Float4 a, Float4 b) {
        const __m128i lo = _mm_sub_epi32(_mm_cvttps_epi32(a.v), half);
        const __m128i hi = _mm_sub_epi32(_mm_cvttps_epi32(b.v), half);
        const __m128i w = _mm_xor_si128(_mm_packs_epi32(lo, hi), top);
        return _mm_unpacklo_epi16(w, _mm_unpackhi_epi64(w, w)); // a0 b0 a1 b1 a2 b2 a3 b3
    };
    const __m128i t0 = pack(words[0], words[1]), t1 = pack(words[2], words[3]);
    const __m128i t2 = pack(words[4], words[5]), t3 = pack(words[6], words[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
    _mm_storeu_si128(static_cast<__m128i*>(p0), _mm_unpacklo_epi64(u0, u2));
    _mm_storeu_si128(static_cast<__m128i*>(p1), _mm_unpackhi_epi64(u0, u2));
    _mm_storeu_si128(static_cast<__m128i*>(p2), _mm_unpacklo_epi64(u1, u3));
    _mm_storeu_si128(static_cast<__m128i*>(p3), _mm_unpackhi_epi64(u1, u3));
}
