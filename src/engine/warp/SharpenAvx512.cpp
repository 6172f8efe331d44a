// The sharpening of 8-bit RGB pixels four at a time (see WarpingLanes.h):
// the converted rows hold four floats per pixel, so four neighbouring pixels
// fill one register and every lane takes the four-lane loop's operations.
#include "engine/warp/WarpingLanes.h"

#include "image/Intrinsics.h"

namespace warp_lanes {

int sharpenRgb8Avx512(const float* above, const float* here, const float* below, int n, unsigned char* out)
{
    const __m512 sixteenth = _mm512_set1_ps(0.0625f), oneAndHalf = _mm512_set1_ps(1.5f);
    const __m512 full = _mm512_set1_ps(255.0f), zero = _mm512_setzero_ps();
    // Bytes r, g, b of the four pixels, the fourth lane of each left out.
    const __m128i packed = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float* a = above + 4 * i;
        const float* h = here + 4 * i;
        const float* b = below + 4 * i;
        __m512 sum = _mm512_add_ps(_mm512_loadu_ps(a - 4), _mm512_loadu_ps(a));
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(a + 4));
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(h - 4));
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(h + 4));
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(b - 4));
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(b));
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(b + 4));
        const __m512 neighbours = _mm512_cvtepi32_ps(_mm512_cvttps_epi32(_mm512_mul_ps(sum, sixteenth)));
        __m512 v = _mm512_sub_ps(_mm512_mul_ps(oneAndHalf, _mm512_loadu_ps(h)), neighbours);
        v = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, full, _CMP_GE_OS), v, full);
        v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, zero, _CMP_GT_OS), v);
        const __m128i bytes = _mm_shuffle_epi8(_mm512_cvtepi32_epi8(_mm512_cvttps_epi32(v)), packed);
        _mm_mask_storeu_epi8(out + 3 * i, 0x0fff, bytes);
    }
    return i;
}

} // namespace warp_lanes
