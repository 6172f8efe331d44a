// The smoothing of up to four groups of four records at once (LayerSmoothing.h).
// Each lane does the baseline's IEEE operations in its order: compares give
// masks and selects become blends, which pick the same lanes.
#include "engine/layers/LayerSmoothing.h"

#include "image/Float16.h"

#include <cstdint>

namespace {

inline Float16 loadQuarters(const float* p) { return Float16::loadAligned(p); }
inline __m512i truncToInt(Float16 a) { return _mm512_cvttps_epi32(a.v); }
inline Float16 toFloat(__m512i a) { return _mm512_cvtepi32_ps(a); }

// Words 3 and 8 of the four records of each group, as floats, group i in
// quarter i; unused quarters read group 0's records.
inline void gatherBaseWords(const SmoothBatch& batch, Float16& w3, Float16& w8)
{
    // Records 0-1 and 2-3 of a group are two 64-byte halves; word k of record r
    // is element 16 r + k of the pair.
    const __m512i pick = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          56, 40, 24, 8, 51, 35, 19, 3);
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
        const PointHDR* p = batch.records[i < batch.size ? i : 0];
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 2);
        words[i] = _mm512_castsi512_si128(_mm512_permutex2var_epi16(a, pick, b));
    }
    const __m256i third = _mm256_set_m128i(_mm_unpacklo_epi64(words[2], words[3]),
                                           _mm_unpacklo_epi64(words[0], words[1]));
    const __m256i eighth = _mm256_set_m128i(_mm_unpackhi_epi64(words[2], words[3]),
                                            _mm_unpackhi_epi64(words[0], words[1]));
    w3 = toFloat(_mm512_cvtepu16_epi32(third));
    w8 = toFloat(_mm512_cvtepu16_epi32(eighth));
}

// The low 16 bits of words into words 3 and 8, of blurred into word `to`, of
// each group's records that are pixels (blurred also into the plane given).
inline void scatterResults(const SmoothBatch& batch, __m512i words, __m512i blurred, int to)
{
    const __m256i wordBits = _mm512_cvtepi32_epi16(words), blurredBits = _mm512_cvtepi32_epi16(blurred);
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(wordBits), blurredBits, 1);
    const __m128i groupBlurred[2] = {_mm256_castsi256_si128(blurredBits), _mm256_extracti128_si256(blurredBits, 1)};
    // Element 16 r + j of a record pair takes lane r of the pair from words
    // (16 + that lane from blurred for j = to).
    const __m512i element = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i record = _mm512_srli_epi16(element, 4);
    const __mmask32 isTo = _mm512_cmpeq_epi16_mask(_mm512_and_si512(element, _mm512_set1_epi16(15)),
                                                   _mm512_set1_epi16(static_cast<short>(to)));
    const __m512i first = _mm512_mask_add_epi16(record, isTo, record, _mm512_set1_epi16(16));
    const uint32_t one = (1u << 3) | (1u << 8) | (1u << to);
    for (int i = 0; i < batch.size; ++i) {
        PointHDR* p = batch.records[i];
        const int n = batch.counts[i];
        if (batch.blurred[i])
            _mm_mask_storeu_epi16(batch.blurred[i], static_cast<__mmask8>((1u << n) - 1),
                                  i & 1 ? _mm_srli_si128(groupBlurred[i >> 1], 8) : groupBlurred[i >> 1]);
        for (int h = 0; h < 2 && 2 * h < n; ++h) {
            const __m512i index = _mm512_add_epi16(first, _mm512_set1_epi16(static_cast<short>(4 * i + 2 * h)));
            const __mmask32 mask = 2 * h + 1 < n ? one | (one << 16) : one;
            _mm512_mask_storeu_epi16(p + 2 * h, mask, _mm512_permutexvar_epi16(index, both));
        }
    }
}

// The blurred base of sixteen pixels and of their eight neighbours. Named
// fields rather than an array: an array of vectors is zeroed and then filled
// through the stack.
struct Neighbourhood {
    Float16 aboveLeft, above, aboveRight;
    Float16 left, centre, right;
    Float16 belowLeft, below, belowRight;
};

// The smoothing of sixteen pixels: the base's blurred layer 3 w3 and base b,
// and the blurred base around them; the result's and the blurred base's words.
// Forced inline: with two callers GCC calls it, and the vectors go through
// memory.
__attribute__((always_inline)) inline void smoothLanes(Float16 w3, Float16 b, const Neighbourhood& n, int k,
                                                       __m512i& words, __m512i& blurredWords)
{
    const Float16 zero(0.0f), top(65535.0f), two(2.0f), three(3.0f), kf{float(k)}, k1{float(k + 1)},
        spreadScale(0.00125f);
    const Float16 c = n.centre;
    const Float16 t = min(max(two * c - w3, zero), top);
    const Float16 d = t - b;
    const Float16 spread = d * d * spreadScale * kf * kf;
    const Float16 q = toFloat(truncToInt(select(d >= zero, min(t, b + spread), max(t, b - spread))));

    // A neighbour limits the value to its mirror image about the centre.
    const Float16 twoC = two * c;
    auto f = [c, twoC](Float16 v, Float16 m) {
        const Float16 mirror = twoC - m;
        return select(m < c, max(m, min(v, mirror)), min(m, max(v, mirror)));
    };
    const __mmask16 rising = q > c;
    auto pick = [rising](Float16 p1, Float16 p2) { return select(rising, max(p1, p2), min(p1, p2)); };
    const Float16 hz = f(f(q, n.left), n.right);
    const Float16 vt = f(f(q, n.above), n.below);
    const Float16 d1 = f(f(q, n.aboveLeft), n.belowRight);
    const Float16 d2 = f(f(q, n.belowLeft), n.aboveRight);
    const Float16 e = pick(pick(pick(hz, vt), d1), d2);

    const Float16 result = toFloat(truncToInt(clamp((q + two * e) / three, zero, top)));
    blurredWords = truncToInt((kf * c + result) / k1);
    words = truncToInt(result);
}

// Sixteen words from p as floats.
inline Float16 loadSixteen(const uint16_t* p)
{
    return toFloat(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}

} // namespace

void smoothBatchAvx512(SmoothBatch& batch, int k, int to)
{
    Float16 w3, b;
    gatherBaseWords(batch, w3, b);
    const auto& r = batch.rows;
    const Neighbourhood n{loadQuarters(r[0][0]), loadQuarters(r[0][1]), loadQuarters(r[0][2]),
                          loadQuarters(r[1][0]), loadQuarters(r[1][1]), loadQuarters(r[1][2]),
                          loadQuarters(r[2][0]), loadQuarters(r[2][1]), loadQuarters(r[2][2])};
    __m512i words, blurred;
    smoothLanes(w3, b, n, k, words, blurred);
    scatterResults(batch, words, blurred, to);
    batch.size = 0;
}

void smoothRowAvx512(const SmoothRow& row, int k)
{
    // Locals, not the struct's fields: the stores below may alias them as far
    // as the compiler knows, which would reload every field per step.
    const uint16_t *above = row.lines[0], *at = row.lines[1], *below = row.lines[2];
    const uint16_t *layer3 = row.layer3, *base = row.base;
    uint16_t *smoothed = row.smoothed, *blurredOut = row.blurred;
    const size_t offset = row.offset;
    const int width = row.width;
    for (int x = 0; x < width; x += 16) {
        const size_t i = offset + static_cast<size_t>(x >> 5) * 1024 + (x & 31);
        const Neighbourhood n{loadSixteen(above + x), loadSixteen(above + x + 1), loadSixteen(above + x + 2),
                              loadSixteen(at + x),    loadSixteen(at + x + 1),    loadSixteen(at + x + 2),
                              loadSixteen(below + x), loadSixteen(below + x + 1), loadSixteen(below + x + 2)};
        __m512i words, blurred;
        smoothLanes(loadSixteen(layer3 + i), loadSixteen(base + i), n, k, words, blurred);
        const __mmask16 pixels = width - x >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (width - x)) - 1);
        _mm256_mask_storeu_epi16(smoothed + i, pixels, _mm512_cvtepi32_epi16(words));
        _mm256_mask_storeu_epi16(blurredOut + i, pixels, _mm512_cvtepi32_epi16(blurred));
    }
}
