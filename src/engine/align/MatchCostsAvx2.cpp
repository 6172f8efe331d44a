// The corner step's sums at eight lanes (see MatchCosts.h): the candidates of
// the rows above and at the pixel side by side, and two of the row below.
// The weights, which depend on the pixel alone, are made for two pixels at once.
#include "engine/align/MatchCosts.h"

#include "image/Intrinsics.h"

namespace match_costs {

void addCornerCostsAvx2(const float* ref, const float* up, const float* mid, const float* down,
                        const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                        float inverseArea, float* costs)
{
    const __m256 halfWeight = _mm256_set1_ps(0.5f), normWeight = _mm256_set1_ps(norm);
    const __m256 areaShare = _mm256_set1_ps(inverseArea), signBits = _mm256_set1_ps(-0.0f);
    const __m128 rowW = _mm_loadu_ps(rowWeight);
    const __m256 rowW8 = _mm256_set_m128(rowW, rowW);
    // Lanes 0-3 the first, 4-7 the second of the two candidates the delta's lanes k feed.
    const __m256i firstSecond = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    // upMid[k]: (up, mid) of column k; below01: (down k = 0, down k = 1); below2: down k = 2.
    __m256 upMid[3];
    for (int k = 0; k < 3; ++k)
        upMid[k] = _mm256_set_m128(_mm_loadu_ps(costs + (3 + k) * 4), _mm_loadu_ps(costs + k * 4));
    __m256 below01 = _mm256_loadu_ps(costs + 24);
    __m128 below2 = _mm_loadu_ps(costs + 32);

    // Corner weights squared (a quarter near the middle) and the corners'
    // shares of a move, for four corners per half.
    auto weights = [&](__m256 weight, __m256& squared, __m256& shares) {
        const __m256 absWeight = _mm256_andnot_ps(signBits, weight);
        // The factor is exactly 1 or 0.5: a half plus a masked half.
        const __m256 factor =
            _mm256_add_ps(halfWeight, _mm256_and_ps(_mm256_cmp_ps(absWeight, normWeight, _CMP_GT_OS), halfWeight));
        const __m256 scaled = _mm256_mul_ps(weight, factor);
        squared = _mm256_mul_ps(scaled, scaled);
        shares = _mm256_mul_ps(absWeight, areaShare);
    };
    // Pixel x, its squared weights and shares in both halves.
    auto addPixel = [&](int x, __m256 squared, __m256 shares) {
        const __m256 here = _mm256_broadcast_ss(mid + x);
        const __m256 difference = _mm256_sub_ps(_mm256_broadcast_ss(ref + x), here);
        auto add8 = [&](__m256& sums, __m256 delta) {
            const __m256 d = _mm256_sub_ps(difference, _mm256_mul_ps(delta, shares));
            sums = _mm256_add_ps(sums, _mm256_mul_ps(_mm256_andnot_ps(signBits, d), squared));
        };
        const __m256 deltas = _mm256_sub_ps(
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(up + x - 1)), _mm_loadu_ps(mid + x - 1), 1),
            here);
        add8(upMid[0], _mm256_permute_ps(deltas, 0x00));
        add8(upMid[1], _mm256_permute_ps(deltas, 0x55));
        add8(upMid[2], _mm256_permute_ps(deltas, 0xaa));

        const __m128 below = _mm_sub_ps(_mm_loadu_ps(down + x - 1), _mm256_castps256_ps128(here));
        add8(below01, _mm256_permutevar8x32_ps(_mm256_castps128_ps256(below), firstSecond));
        const __m128 d = _mm_sub_ps(_mm256_castps256_ps128(difference),
                                    _mm_mul_ps(_mm_shuffle_ps(below, below, 0xaa), _mm256_castps256_ps128(shares)));
        below2 = _mm_add_ps(below2, _mm_mul_ps(_mm_andnot_ps(_mm256_castps256_ps128(signBits), d),
                                               _mm256_castps256_ps128(squared)));
    };

    int x = x0;
    for (; x + 2 <= x1; x += 2) {
        __m256 squared, shares;
        weights(_mm256_mul_ps(_mm256_loadu_ps(columnWeights + 4 * (x - x0)), rowW8), squared, shares);
        addPixel(x, _mm256_permute2f128_ps(squared, squared, 0x00), _mm256_permute2f128_ps(shares, shares, 0x00));
        addPixel(x + 1, _mm256_permute2f128_ps(squared, squared, 0x11), _mm256_permute2f128_ps(shares, shares, 0x11));
    }
    if (x < x1) {
        const __m128 w = _mm_mul_ps(_mm_loadu_ps(columnWeights + 4 * (x - x0)), rowW);
        __m256 squared, shares;
        weights(_mm256_set_m128(w, w), squared, shares);
        addPixel(x, squared, shares);
    }

    for (int k = 0; k < 3; ++k) {
        _mm_storeu_ps(costs + k * 4, _mm256_castps256_ps128(upMid[k]));
        _mm_storeu_ps(costs + (3 + k) * 4, _mm256_extractf128_ps(upMid[k], 1));
    }
    _mm256_storeu_ps(costs + 24, below01);
    _mm_storeu_ps(costs + 32, below2);
}

void addWholeCostsAvx2(const float* ref, const float* up, const float* mid, const float* down,
                       const float* columnWeights, int x0, int x1, const float* rowWeight, float norm, float* costs)
{
    const __m256 halfWeight = _mm256_set1_ps(0.5f), normWeight = _mm256_set1_ps(norm);
    const __m256 signBits = _mm256_set1_ps(-0.0f);
    const __m128 rowW = _mm_loadu_ps(rowWeight);
    const __m256 rowW8 = _mm256_set_m128(rowW, rowW);
    // (up, mid) side by side; the row below alone.
    __m256 upMid = _mm256_loadu_ps(costs);
    __m128 below = _mm_loadu_ps(costs + 8);

    // One weight per pixel for the whole picture, in every lane of its half:
    // the sum of the corners' squared weights (a quarter near the middle).
    auto totals = [&](__m256 weight) {
        const __m256 absWeight = _mm256_andnot_ps(signBits, weight);
        const __m256 factor =
            _mm256_add_ps(halfWeight, _mm256_and_ps(_mm256_cmp_ps(absWeight, normWeight, _CMP_GT_OS), halfWeight));
        const __m256 scaled = _mm256_mul_ps(weight, factor);
        const __m256 squared = _mm256_mul_ps(scaled, scaled);
        return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_permute_ps(squared, 0x00),
                                                         _mm256_permute_ps(squared, 0x55)),
                                           _mm256_permute_ps(squared, 0xaa)),
                             _mm256_permute_ps(squared, 0xff));
    };
    auto addPixel = [&](int x, __m256 total) {
        const __m256 r = _mm256_broadcast_ss(ref + x);
        const __m256 rows =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(up + x - 1)), _mm_loadu_ps(mid + x - 1), 1);
        upMid = _mm256_add_ps(upMid, _mm256_mul_ps(_mm256_andnot_ps(signBits, _mm256_sub_ps(r, rows)), total));
        const __m128 d = _mm_sub_ps(_mm256_castps256_ps128(r), _mm_loadu_ps(down + x - 1));
        below = _mm_add_ps(below, _mm_mul_ps(_mm_andnot_ps(_mm256_castps256_ps128(signBits), d),
                                             _mm256_castps256_ps128(total)));
    };

    int x = x0;
    for (; x + 2 <= x1; x += 2) {
        const __m256 total = totals(_mm256_mul_ps(_mm256_loadu_ps(columnWeights + 4 * (x - x0)), rowW8));
        addPixel(x, _mm256_permute2f128_ps(total, total, 0x00));
        addPixel(x + 1, _mm256_permute2f128_ps(total, total, 0x11));
    }
    if (x < x1) {
        const __m128 w = _mm_mul_ps(_mm_loadu_ps(columnWeights + 4 * (x - x0)), rowW);
        addPixel(x, totals(_mm256_set_m128(w, w)));
    }
    _mm256_storeu_ps(costs, upMid);
    _mm_storeu_ps(costs + 8, below);
}

void wordsToFloatsAvx2(const unsigned short* in, int n, float* out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)))));
    for (; i < n; ++i)
        out[i] = in[i];
}

} // namespace match_costs
