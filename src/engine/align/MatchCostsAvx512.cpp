// The corner step's sums at sixteen lanes (see MatchCosts.h): the 36 sums of
// a pixel in two registers of four candidates each (four corners per
// candidate) and a quarter for the last candidate, whose terms are made for
// four pixels at once. Each sum still takes the pixels one by one in row order. The weights are made for four pixels at
// once and read back per pixel as broadcasts, which need no shuffle.
#include "engine/align/MatchCosts.h"

#include "image/Intrinsics.h"

namespace match_costs {

void addCornerCostsAvx512(const float* ref, const float* up, const float* mid, const float* down,
                          const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                          float inverseArea, float* costs)
{
    const __m512 halfWeight = _mm512_set1_ps(0.5f), normWeight = _mm512_set1_ps(norm);
    const __m512 areaShare = _mm512_set1_ps(inverseArea);
    const __m512 rowW16 = _mm512_broadcast_f32x4(_mm_loadu_ps(rowWeight));
    const __m512i absBits = _mm512_set1_epi32(0x7fffffff);
    // Candidates 0-3 (up k = 0, 1, 2; mid k = 0) from the rows up (lanes 0-3)
    // and mid (16-19), each in all lanes of its quarter; 4-7 (mid k = 1, 2;
    // down k = 0, 1) from mid and down.
    const __m512i firstFour = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 16, 16, 16, 16);
    const __m512i nextFour = _mm512_setr_epi32(1, 1, 1, 1, 2, 2, 2, 2, 16, 16, 16, 16, 17, 17, 17, 17);
    __m512 sums0 = _mm512_loadu_ps(costs), sums1 = _mm512_loadu_ps(costs + 16);
    __m128 sums2 = _mm_loadu_ps(costs + 32);
    alignas(64) float squaredOf[16], sharesOf[16];

    auto absOf = [&](__m512 a) { return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), absBits)); };
    auto addPixel = [&](int x, int i) {
        const __m512 squared = _mm512_broadcast_f32x4(_mm_load_ps(squaredOf + 4 * i));
        const __m512 shares = _mm512_broadcast_f32x4(_mm_load_ps(sharesOf + 4 * i));
        const __m512 here = _mm512_set1_ps(mid[x]);
        const __m512 difference = _mm512_sub_ps(_mm512_set1_ps(ref[x]), here);
        const __m512 upRow = _mm512_castps128_ps512(_mm_loadu_ps(up + x - 1));
        const __m512 midRow = _mm512_castps128_ps512(_mm_loadu_ps(mid + x - 1));
        const __m512 downRow = _mm512_castps128_ps512(_mm_loadu_ps(down + x - 1));
        auto add16 = [&](__m512& sums, __m512 row) {
            const __m512 d = _mm512_sub_ps(difference, _mm512_mul_ps(_mm512_sub_ps(row, here), shares));
            sums = _mm512_add_ps(sums, _mm512_mul_ps(absOf(d), squared));
        };
        add16(sums0, _mm512_permutex2var_ps(upRow, firstFour, midRow));
        add16(sums1, _mm512_permutex2var_ps(midRow, nextFour, downRow));
    };
    // The last candidate (down k = 2) of four pixels at once, pixel i in
    // quarter i; added to its sums pixel by pixel.
    const __m512i quarters = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    auto addLastCandidate = [&](int x, int n) {
        const __mmask8 m = static_cast<__mmask8>((1u << n) - 1u);
        const __m512 here = _mm512_permutexvar_ps(quarters, _mm512_castps128_ps512(_mm_maskz_loadu_ps(m, mid + x)));
        const __m512 r = _mm512_permutexvar_ps(quarters, _mm512_castps128_ps512(_mm_maskz_loadu_ps(m, ref + x)));
        const __m512 below =
            _mm512_permutexvar_ps(quarters, _mm512_castps128_ps512(_mm_maskz_loadu_ps(m, down + x + 1)));
        const __m512 d = _mm512_sub_ps(_mm512_sub_ps(r, here),
                                       _mm512_mul_ps(_mm512_sub_ps(below, here), _mm512_load_ps(sharesOf)));
        const __m512 terms = _mm512_mul_ps(absOf(d), _mm512_load_ps(squaredOf));
        sums2 = _mm_add_ps(sums2, _mm512_castps512_ps128(terms));
        if (n > 1)
            sums2 = _mm_add_ps(sums2, _mm512_extractf32x4_ps(terms, 1));
        if (n > 2)
            sums2 = _mm_add_ps(sums2, _mm512_extractf32x4_ps(terms, 2));
        if (n > 3)
            sums2 = _mm_add_ps(sums2, _mm512_extractf32x4_ps(terms, 3));
    };

    for (int x = x0; x < x1; x += 4) {
        const int n = x1 - x < 4 ? x1 - x : 4;
        // Corner weights squared (a quarter near the middle) and the corners'
        // shares of a move, four corners for each of n pixels.
        const __m512 weight = _mm512_mul_ps(
            _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << (4 * n)) - 1u), columnWeights + 4 * (x - x0)),
            rowW16);
        const __m512 absWeight = absOf(weight);
        // The factor is exactly 1 or 0.5: a half plus a masked half.
        const __m512 factor = _mm512_mask_add_ps(halfWeight, _mm512_cmp_ps_mask(absWeight, normWeight, _CMP_GT_OS),
                                                 halfWeight, halfWeight);
        const __m512 scaled = _mm512_mul_ps(weight, factor);
        _mm512_store_ps(squaredOf, _mm512_mul_ps(scaled, scaled));
        _mm512_store_ps(sharesOf, _mm512_mul_ps(absWeight, areaShare));
        for (int i = 0; i < n; ++i)
            addPixel(x + i, i);
        addLastCandidate(x, n);
    }

    _mm512_storeu_ps(costs, sums0);
    _mm512_storeu_ps(costs + 16, sums1);
    _mm_storeu_ps(costs + 32, sums2);
}

// The three candidate rows side by side in one register (lanes 12-15 unused);
// the per-pixel weights are made for four pixels at once.
void addWholeCostsAvx512(const float* ref, const float* up, const float* mid, const float* down,
                         const float* columnWeights, int x0, int x1, const float* rowWeight, float norm, float* costs)
{
    const __m512 halfWeight = _mm512_set1_ps(0.5f), normWeight = _mm512_set1_ps(norm);
    const __m512 rowW16 = _mm512_broadcast_f32x4(_mm_loadu_ps(rowWeight));
    const __m512i absBits = _mm512_set1_epi32(0x7fffffff);
    auto absOf = [&](__m512 a) { return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a), absBits)); };
    __m512 sums = _mm512_maskz_loadu_ps(0x0fff, costs);
    for (int x = x0; x < x1; x += 4) {
        const int n = x1 - x < 4 ? x1 - x : 4;
        const __m512 weight = _mm512_mul_ps(
            _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << (4 * n)) - 1u), columnWeights + 4 * (x - x0)),
            rowW16);
        const __m512 factor = _mm512_mask_add_ps(
            halfWeight, _mm512_cmp_ps_mask(absOf(weight), normWeight, _CMP_GT_OS), halfWeight, halfWeight);
        const __m512 scaled = _mm512_mul_ps(weight, factor);
        const __m512 squared = _mm512_mul_ps(scaled, scaled);
        // Each pixel's sum of its corners' squared weights in every lane of its quarter.
        const __m512 total = _mm512_add_ps(
            _mm512_add_ps(_mm512_add_ps(_mm512_permute_ps(squared, 0x00), _mm512_permute_ps(squared, 0x55)),
                          _mm512_permute_ps(squared, 0xaa)),
            _mm512_permute_ps(squared, 0xff));
        alignas(64) float totals[16];
        _mm512_store_ps(totals, total);
        for (int i = 0; i < n; ++i) {
            const int p = x + i;
            const __m512 rows = _mm512_insertf32x4(
                _mm512_insertf32x4(_mm512_castps128_ps512(_mm_loadu_ps(up + p - 1)), _mm_loadu_ps(mid + p - 1), 1),
                _mm_loadu_ps(down + p - 1), 2);
            const __m512 d = _mm512_sub_ps(_mm512_set1_ps(ref[p]), rows);
            sums = _mm512_add_ps(sums, _mm512_mul_ps(absOf(d), _mm512_set1_ps(totals[4 * i])));
        }
    }
    _mm512_mask_storeu_ps(costs, 0x0fff, sums);
}

void wordsToFloatsAvx512(const unsigned short* in, int n, float* out)
{
    for (int i = 0; i < n; i += 16) {
        // Only the run's own words are read: a tile row may end the block.
        const __mmask16 m = n - i >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(out + i, m, _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(m, in + i))));
    }
}

} // namespace match_costs
