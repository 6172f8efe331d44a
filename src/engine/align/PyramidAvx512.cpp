// A tile row's pair sums in one register: the even words are the low halves
// of the 32-bit lanes, the odd words the high halves.
#include "engine/align/PyramidLanes.h"

#include "image/Intrinsics.h"

namespace pyramid_lanes {

void firstLevelAvx512(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums, unsigned short* level)
{
    const __mmask32 words = n >= 32 ? __mmask32(0xffffffffu) : static_cast<__mmask32>((1u << n) - 1u);
    const __mmask16 pairs = static_cast<__mmask16>((1u << (n / 2)) - 1u);
    const __m512i low = _mm512_set1_epi32(0xffff);
    const __m512i upper = _mm512_maskz_loadu_epi16(words, a), lower = _mm512_maskz_loadu_epi16(words, b);
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_and_si512(upper, low), _mm512_srli_epi32(upper, 16)),
        _mm512_add_epi32(_mm512_and_si512(lower, low), _mm512_srli_epi32(lower, 16)));
    _mm512_mask_storeu_epi32(sums, pairs, sum);
    _mm256_mask_storeu_epi16(level, pairs, _mm512_cvtepi32_epi16(_mm512_srli_epi32(sum, 2)));
}

} // namespace pyramid_lanes
