// The plane warp's usual case sixteen outputs at a time and the 8-bit
// sharpening four pixels at a time (see WarpingLanes.h), compiled once per
// target from the kernel list (src/engine/common/KernelTarget.h): only the
// AVX-512 target has them; below it the four-lane loops of Warping.cpp do
// every output.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/warp/WarpingLanes.h"

#include "image/Intrinsics.h"

namespace warp_lanes {
namespace VUO_KERNEL_TARGET {
namespace {

#ifdef __AVX512F__
// Sixteen outputs of a plane row in one go: the two source rows are read as
// whole tile rows and the sixteen sample pairs picked out of them by word
// permutes, so that a run crossing into the next tile needs no special case.


// The source positions of outputs i .. i + 15 of a row: their fractions, and
// the first one's whole column x0 and row y0. False unless all lie inside, in
// row y0, in the columns x0 .. x0 + 15, with their right and lower neighbours
// in the picture.
struct SixteenSources {
    __m512 fx, fy;
    int x0, y0;
};

__attribute__((always_inline)) inline bool sixteenSources(int width, int height, int i,
                                                          const warp_lanes::RowMapping& row, SixteenSources& to)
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
    to = SixteenSources{fx, fy, x0, y0};
    return true;
}

bool warpSixteen(const TileBuffer<unsigned short>* sourceTiles, int tilesX, int width, int height, int i,
                       const RowMapping& row, unsigned short* out)
{
    SixteenSources at;
    if (!sixteenSources(width, height, i, row, at))
        return false;
    const __m512 fx = at.fx, fy = at.fy;
    const int x0 = at.x0, y0 = at.y0;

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

bool warpSixteenRgb8(const TileBuffer<ColorRgb8>* sourceTiles, int tilesX, int width, int height, int i,
                           const RowMapping& row, unsigned char* out)
{
    SixteenSources at;
    if (!sixteenSources(width, height, i, row, at))
        return false;
    const __m512 fx = at.fx, fy = at.fy;
    const int x0 = at.x0, y0 = at.y0;

    // The bytes of five pixels from pixel x of row y (and one byte more, of
    // no use, where the tile row has it): from one tile, or from the end of
    // one and the start of the next, which exists as pixel x + 4 does.
    auto fivePixels = [&](int x, int y) {
        const TileBuffer<ColorRgb8>* tile = sourceTiles + (y >> 5) * tilesX + (x >> 5);
        const unsigned char* p = &tile[0].pixels[(y & 31) * 32 + (x & 31)].r;
        const int left = 32 - (x & 31);
        if (left >= 6)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (left == 5)
            return _mm_maskz_loadu_epi8(0x7fff, p);
        const __mmask16 own = static_cast<__mmask16>((1u << (3 * left)) - 1u);
        const unsigned char* next = &tile[1].pixels[(y & 31) * 32].r;
        return _mm_mask_loadu_epi8(_mm_maskz_loadu_epi8(own, p), static_cast<__mmask16>(0x7fff & ~own),
                                   next - 3 * left);
    };
    // Pixels 0-3 and 1-4 of the five, each as r, g, b and the byte after it.
    const __m128i firstFour = _mm_setr_epi8(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m128i nextFour = _mm_setr_epi8(3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 12, 13, 14, 15);
    const __m128i packed = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    auto widen = [](__m128i bytes) { return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)); };
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps(), full = _mm512_set1_ps(255.0f);
    for (int g = 0; g < 4; ++g) {
        const __m128i upper = fivePixels(x0 + 4 * g, y0), lower = fivePixels(x0 + 4 * g, y0 + 1);
        const __m512 s00 = widen(_mm_shuffle_epi8(upper, firstFour)), s10 = widen(_mm_shuffle_epi8(upper, nextFour));
        const __m512 s01 = widen(_mm_shuffle_epi8(lower, firstFour)), s11 = widen(_mm_shuffle_epi8(lower, nextFour));
        // Output 4g + k's fractions in all lanes of quarter k.
        const __m512i spread = _mm512_add_epi32(_mm512_set1_epi32(4 * g),
                                                _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
        const __m512 px = _mm512_permutexvar_ps(spread, fx), py = _mm512_permutexvar_ps(spread, fy);
        const __m512 restX = _mm512_sub_ps(one, px);
        const __m512 value = _mm512_add_ps(
            _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(s10, px), _mm512_mul_ps(s00, restX)), _mm512_sub_ps(one, py)),
            _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(s01, restX), _mm512_mul_ps(s11, px)), py));
        const __m512 clamped = _mm512_min_ps(_mm512_max_ps(value, zero), full);
        const __m128i bytes = _mm_shuffle_epi8(_mm512_cvtepi32_epi8(_mm512_cvttps_epi32(clamped)), packed);
        _mm_mask_storeu_epi8(out + 12 * g, 0x0fff, bytes);
    }
    return true;
}

// The sharpening of 8-bit RGB pixels four at a time: the converted rows hold
// four floats per pixel, so four neighbouring pixels fill one register and
// every lane takes the four-lane loop's operations.
int sharpenRgb8(const float* above, const float* here, const float* below, int n, unsigned char* out)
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
#else
bool warpSixteen(const TileBuffer<unsigned short>*, int, int, int, int, const RowMapping&, unsigned short*)
{
    return false;
}
bool warpSixteenRgb8(const TileBuffer<ColorRgb8>*, int, int, int, int, const RowMapping&, unsigned char*)
{
    return false;
}
int sharpenRgb8(const float*, const float*, const float*, int, unsigned char*) { return 0; }
#endif

} // namespace

#ifdef __AVX512F__
extern const Kernels kKernels = {true, warpSixteen, warpSixteenRgb8, sharpenRgb8};
#else
extern const Kernels kKernels = {false, warpSixteen, warpSixteenRgb8, sharpenRgb8};
#endif

} // namespace VUO_KERNEL_TARGET
} // namespace warp_lanes
