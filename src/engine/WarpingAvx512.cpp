// Sixteen outputs of a plane row in one go (see WarpingLanes.h): the two
// source rows are read as whole tile rows and the sixteen sample pairs picked
// out of them by word permutes, so that a run crossing into the next tile
// needs no special case.
#include "engine/WarpingLanes.h"

#include "image/Intrinsics.h"

namespace warp_lanes {

bool warpSixteenAvx512(const TileBuffer<unsigned short>* sourceTiles, int tilesX, int width, int height, int i,
                       const RowMapping& row, unsigned short* out)
{
    const __m512 fi = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(i)),
                                    _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512 invW = _mm512_set1_ps(row.invW);
    const __m512 sx = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(fi, _mm512_set1_ps(row.spanX)), invW),
                                    _mm512_set1_ps(row.aX));
    const __m512 sy = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(row.spanY), fi), invW),
                                    _mm512_set1_ps(row.aY));
    const __m512 minusOne = _mm512_set1_ps(-1.0f);
    __mmask16 inside = _mm512_cmp_ps_mask(sx, minusOne, _CMP_GT_OS);
    inside = _mm512_mask_cmp_ps_mask(inside, sx, _mm512_set1_ps(static_cast<float>(width)), _CMP_LT_OS);
    inside = _mm512_mask_cmp_ps_mask(inside, sy, minusOne, _CMP_GT_OS);
    inside = _mm512_mask_cmp_ps_mask(inside, sy, _mm512_set1_ps(static_cast<float>(height)), _CMP_LT_OS);
    if (inside != 0xffff)
        return false;
    const __m512i ix = _mm512_cvttps_epi32(sx), iy = _mm512_cvttps_epi32(sy);
    const int x0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(ix));
    const int y0 = _mm_cvtsi128_si32(_mm512_castsi512_si128(iy));
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    if (_mm512_cmpneq_epi32_mask(ix, _mm512_add_epi32(_mm512_set1_epi32(x0), steps)) ||
        _mm512_cmpneq_epi32_mask(iy, _mm512_set1_epi32(y0)) || x0 + 16 >= width || y0 + 1 >= height)
        return false;
    const __m512 fx = _mm512_sub_ps(sx, _mm512_cvtepi32_ps(ix));
    const __m512 fy = _mm512_sub_ps(sy, _mm512_cvtepi32_ps(iy));

    // Words x0 .. x0 + 15 in the low half, x0 + 1 .. x0 + 16 in the high half;
    // index bit 5 takes the next tile's row.
    const int column = x0 & 31;
    alignas(64) static constexpr short kOffsets[32] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                       1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const __m512i pick = _mm512_add_epi16(_mm512_set1_epi16(static_cast<short>(column)), _mm512_load_si512(kOffsets));
    const bool nextTile = column + 16 > 31;
    auto samples = [&](int y, __m512& here, __m512& right) {
        const TileBuffer<unsigned short>* tile = sourceTiles + (y >> 5) * tilesX + (x0 >> 5);
        const __m512i a = _mm512_loadu_si512(tile[0].pixels + (y & 31) * 32);
        const __m512i b = nextTile ? _mm512_loadu_si512(tile[1].pixels + (y & 31) * 32) : a;
        const __m512i words = _mm512_permutex2var_epi16(a, pick, b);
        here = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(words)));
        right = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(words, 1)));
    };
    __m512 s00, s10, s01, s11;
    samples(y0, s00, s10);
    samples(y0 + 1, s01, s11);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 restX = _mm512_sub_ps(one, fx);
    // (s10 fx + s00 (1 - fx)) (1 - fy) + (s01 (1 - fx) + s11 fx) fy, as bilinear has it.
    const __m512 value = _mm512_add_ps(
        _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(s10, fx), _mm512_mul_ps(s00, restX)), _mm512_sub_ps(one, fy)),
        _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(s01, restX), _mm512_mul_ps(s11, fx)), fy));
    const __m512 clamped = _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(value, _mm512_set1_ps(0.5f)), _mm512_setzero_ps()),
                                         _mm512_set1_ps(65535.0f));
    // In range: the low word of each lane is the value.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(clamped)));
    return true;
}

} // namespace warp_lanes
