// The ray filter's kernel at eight lanes (see RayFilterWindow.h): every pixel
// sees the baseline's operations in the same order.
#include "engine/RayFilterWindow.h"
#include "image/Float8.h"

namespace ray_filter {

void filterWindowAvx2(const float* window, uint16_t* output, int quads, int rows)
{
    Float8 weights[kRayLength + 1];
    for (int k = 1; k <= kRayLength; ++k)
        weights[k] = Float8(32.0f / static_cast<float>(k));
    int offsets[8];
    for (int d = 0; d < 8; ++d)
        offsets[d] = kDirections[d][1] * kSide + kDirections[d][0];
    const Float8 centreOffset(0.001f), sixteen(16.0f), softener(4.0f), normaliser(0.0078125f);
    const Float8 zero(0.0f), top(255.0f), scale(257.0f);

    for (int j = 0; j < rows; ++j) {
        for (int q = 0; q < quads; q += 2) {
            const float* centre = window + (kApron + j) * kSide + kApron + 4 * q;
            const Float8 c = Float8::load(centre) + centreOffset;
            const Float8 start = sixteen * c;
            Float8 sum;
            for (int d = 0; d < 8; ++d) {
                Float8 ray = start;
                const float* p = centre;
                for (int k = 1; k <= kRayLength; ++k) {
                    p += offsets[d];
                    const Float8 s = Float8::load(p);
                    const Float8 diff = c - s;
                    const Float8 numerator = weights[k] * diff * min(c, s);
                    const Float8 denominator = (diff * diff + softener) * max(c, s);
                    ray -= numerator / denominator;
                }
                sum += ray;
            }
            // max() with 0 second also maps a NaN to 0 ("not above 0").
            const Float8 v = max(min(sum * normaliser, top), zero);
            const __m256i t = _mm256_cvttps_epi32((v * scale).v);
            // Eight values 0 .. 65535 as words: the packing works within
            // each half of four, so the halves' low quarters hold them.
            const __m256i shifted = _mm256_sub_epi32(t, _mm256_set1_epi32(32768));
            const __m256i packed = _mm256_xor_si256(_mm256_packs_epi32(shifted, shifted), _mm256_set1_epi16(-32768));
            uint16_t* out = output + j * kTile + 4 * q;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), _mm256_extracti128_si256(packed, 1));
        }
    }
}

} // namespace ray_filter
