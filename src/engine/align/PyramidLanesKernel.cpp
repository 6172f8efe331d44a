// The alignment's luminance planes and the first level of their pyramids
// (see PyramidLanes.h), compiled once per target from the kernel list (see
// src/engine/common/KernelTarget.h). The luminance takes four pixels at a
// time at every target; on AVX-512 8-bit RGB pixels go sixteen at a time
// and the first level a whole tile row at once (word permutes and masked
// word loads that the vector types have no shape for, so they stay
// hand-written), below it a pair at a time.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/align/PyramidLanes.h"

#include "image/Float4.h"
#include "image/Intrinsics.h"

#include <algorithm>
#include <type_traits>

namespace pyramid_lanes {
namespace VUO_KERNEL_TARGET {
namespace {

#ifdef __AVX512F__
// A tile row's pair sums in one register: the even words are the low halves
// of the 32-bit lanes, the odd words the high halves.
void firstLevel(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums, unsigned short* level)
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

// Luminance of 8-bit RGB pixels sixteen at a time: the
// 48 bytes are widened to words and each channel picked out by a word
// permute; every lane then takes the four-lane loop's operations.
int luminanceSixteen(const unsigned char* rgb, int n, float scale, unsigned short* out)
{
    alignas(64) static constexpr short kChannels[3][32] = {
        {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45},
        {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46},
        {2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47}};
    const __m512 red = _mm512_set1_ps(0.299f), green = _mm512_set1_ps(0.587f), blue = _mm512_set1_ps(0.114f);
    const __m512 full = _mm512_set1_ps(65535.0f), k = _mm512_set1_ps(scale), zero = _mm512_setzero_ps();
    const __m512i pickR = _mm512_load_si512(kChannels[0]), pickG = _mm512_load_si512(kChannels[1]);
    const __m512i pickB = _mm512_load_si512(kChannels[2]);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const unsigned char* p = rgb + 3 * i;
        const __m512i first = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        const __m512i second = _mm512_cvtepu8_epi16(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))));
        auto channel = [&](__m512i pick) {
            return _mm512_cvtepi32_ps(
                _mm512_cvtepu16_epi32(_mm512_castsi512_si256(_mm512_permutex2var_epi16(first, pick, second))));
        };
        const __m512 r = channel(pickR), g = channel(pickG), b = channel(pickB);
        // ((0.587 g + 0.299 r) + 0.114 b) 65535 k, as luminance16 has it.
        const __m512 y = _mm512_mul_ps(
            _mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(green, g), _mm512_mul_ps(red, r)),
                                        _mm512_mul_ps(blue, b)),
                          full),
            k);
        const __m512 clamped = _mm512_maskz_min_ps(_mm512_cmp_ps_mask(y, zero, _CMP_GT_OS), y, full);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(clamped)));
    }
    return i;
}
#else
void firstLevel(const unsigned short* a, const unsigned short* b, int n, uint32_t* sums, unsigned short* level)
{
    for (int i = 0; i + 1 < n; i += 2) {
        const uint32_t sum = uint32_t(a[i]) + a[i + 1] + b[i] + b[i + 1];
        sums[i / 2] = sum;
        level[i / 2] = static_cast<unsigned short>(sum >> 2);
    }
}
#endif

template <typename Color>
constexpr float kChannelScale = std::is_same<typename ColorTraits<Color>::Channel, unsigned char>::value ? kInverse255
                                : std::is_same<typename ColorTraits<Color>::Channel, unsigned short>::value
                                    ? kInverse65535
                                    : 1.0f;

template <typename Color>
inline unsigned short luminance16(const Color& c)
{
    const float y = ((0.587f * static_cast<float>(c.g) + 0.299f * static_cast<float>(c.r)) +
                     0.114f * static_cast<float>(c.b)) * 65535.0f * kChannelScale<Color>;
    if (!(y > 0.0f))
        return 0;
    return static_cast<unsigned short>(std::min(y, 65535.0f));
}

template <typename Color>
void luminance(const Color* c, int n, unsigned short* o)
{
    const Float4 red(0.299f), green(0.587f), blue(0.114f), full(65535.0f), scale(kChannelScale<Color>), zero(0.0f);
    int i = 0;
#ifdef __AVX512F__
    if constexpr (std::is_same<Color, ColorRgb8>::value)
        i = luminanceSixteen(&c[0].r, n, kChannelScale<Color>, o);
#endif
    // Four pixels side by side, each lane the operations of luminance16.
    for (; i + 4 <= n; i += 4) {
        const Float4 r(float(c[i].r), float(c[i + 1].r), float(c[i + 2].r), float(c[i + 3].r));
        const Float4 g(float(c[i].g), float(c[i + 1].g), float(c[i + 2].g), float(c[i + 3].g));
        const Float4 b(float(c[i].b), float(c[i + 1].b), float(c[i + 2].b), float(c[i + 3].b));
        const Float4 y = ((green * g + red * r) + blue * b) * full * scale;
        const Float4 clamped = select(y > zero, min(y, full), zero);
        int32_t v[4];
        truncToInt(clamped).store(v);
        o[i] = static_cast<unsigned short>(v[0]);
        o[i + 1] = static_cast<unsigned short>(v[1]);
        o[i + 2] = static_cast<unsigned short>(v[2]);
        o[i + 3] = static_cast<unsigned short>(v[3]);
    }
    for (; i < n; ++i)
        o[i] = luminance16(c[i]);
}

} // namespace

extern const Kernels kKernels = {firstLevel, luminance<ColorRgb8>, luminance<ColorRgbx8>, luminance<ColorRgb16>,
                                 luminance<ColorRgbFloat>};

} // namespace VUO_KERNEL_TARGET
} // namespace pyramid_lanes
