// The ray filter's kernel over one window, written once over the vector type
// and compiled once per target (see src/engine/common/KernelTarget.h): one
// group of four pixels per Float4, two per Float8, four per Float16, and the
// groups left over one at a time. Every pixel sees the same operations in
// the same order at each width.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/layers/rayfilter/RayFilterWindow.h"

namespace ray_filter {
namespace VUO_KERNEL_TARGET {
namespace {

// Lanes holding 0 .. 65535 as consecutive words from out.
inline void storeTruncatedWords(uint16_t* out, Float4 x) { storeWords(truncToInt(x), out); }
#ifdef __AVX2__
inline void storeTruncatedWords(uint16_t* out, Float8 x)
{
    const __m256i t = _mm256_cvttps_epi32(x.v);
    // The packing works within each half of four, so the halves' low
    // quarters hold the words.
    const __m256i shifted = _mm256_sub_epi32(t, _mm256_set1_epi32(32768));
    const __m256i packed = _mm256_xor_si256(_mm256_packs_epi32(shifted, shifted), _mm256_set1_epi16(-32768));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), _mm256_extracti128_si256(packed, 1));
}
#endif
#ifdef __AVX512F__
inline void storeTruncatedWords(uint16_t* out, Float16 x)
{
    // 0 .. 65535 fit the words as they stand: a plain narrowing, no saturation.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(x.v)));
}
#endif

// The groups firstQuad .. quads - 1, sizeof(V) / 16 groups per vector
// (quads - firstQuad a multiple of that).
template <typename V>
void filterQuads(const float* window, uint16_t* output, int firstQuad, int quads, int rows)
{
    constexpr int kGroups = static_cast<int>(sizeof(V) / sizeof(Float4));
    V weights[kRayLength + 1];
    for (int k = 1; k <= kRayLength; ++k)
        weights[k] = V(32.0f / static_cast<float>(k));
    int offsets[8];
    for (int d = 0; d < 8; ++d)
        offsets[d] = kDirections[d][1] * kSide + kDirections[d][0];
    const V centreOffset(0.001f), sixteen(16.0f), softener(4.0f), normaliser(0.0078125f);
    const V zero(0.0f), top(255.0f), scale(257.0f);

    for (int j = 0; j < rows; ++j) {
        for (int q = firstQuad; q < quads; q += kGroups) {
            const float* centre = window + (kApron + j) * kSide + kApron + 4 * q;
            const V c = V::load(centre) + centreOffset;
            const V start = sixteen * c;
            V sum;
            for (int d = 0; d < 8; ++d) {
                V ray = start;
                const float* p = centre;
                for (int k = 1; k <= kRayLength; ++k) {
                    p += offsets[d];
                    const V s = V::load(p);
                    const V diff = c - s;
                    const V numerator = weights[k] * diff * min(c, s);
                    const V denominator = (diff * diff + softener) * max(c, s);
                    ray -= numerator / denominator;
                }
                sum += ray;
            }
            // max() with 0 second also maps a NaN to 0 ("not above 0").
            const V v = max(min(sum * normaliser, top), zero);
            storeTruncatedWords(output + j * kTile + 4 * q, v * scale);
        }
    }
}

void filterWindow(const float* window, uint16_t* output, int quads, int rows)
{
    const int wide = quads / kRecordsOf<KernelVector> * kRecordsOf<KernelVector>;
    filterQuads<KernelVector>(window, output, 0, wide, rows);
    filterQuads<Float4>(window, output, wide, quads, rows);
}

} // namespace

const Kernels kKernels = {filterWindow};

} // namespace VUO_KERNEL_TARGET
} // namespace ray_filter
