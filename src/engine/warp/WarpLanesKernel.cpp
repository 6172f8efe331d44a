// The warp's and the sharpening's row walks (see WarpingLanes.h), compiled
// once per target from the kernel list (src/engine/common/KernelTarget.h).
// The walks take four outputs at a time at every target; on AVX-512 the
// usual case of the plane warp and of the 8-bit colour warp takes sixteen at
// a time and the 8-bit sharpening four pixels per register (word and byte
// permutes that have no shape in the vector types, so they stay hand-written
// beside the walks). Every output sees the same operations at every target.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/warp/WarpingLanes.h"

#include "image/Intrinsics.h"

#include <algorithm>
#include <type_traits>

namespace warp_lanes {
namespace VUO_KERNEL_TARGET {
namespace {

template <typename T>
inline T& pixelAt(const Buffer2D<T>& buffer, int x, int y)
{
    return buffer.tiles.get()[(y >> 5) * buffer.tilesX + (x >> 5)].pixels[(y & 31) * kTileSize + (x & 31)];
}

// Positions of outputs i .. i + 3 of a row, fi holding i .. i + 3 as floats.
inline void positions(const RowMapping& r, Float4 fi, Float4& sx, Float4& sy)
{
    sx = fi * Float4(r.spanX) * Float4(r.invW) + Float4(r.aX);
    sy = Float4(r.spanY) * fi * Float4(r.invW) + Float4(r.aY);
}

// A bilinear sample exists where trunc(position) lies inside the picture;
// a position between -1 and 0 truncates to 0 and extrapolates.
struct SampleGrid {
    Int4 ix, iy;
    Float4 fx, fy;
    int valid; // bit k: lane k has a sample
};

inline SampleGrid sampleGrid(Float4 sx, Float4 sy, int width, int height)
{
    SampleGrid g;
    const Float4 inside = (sx > Float4(-1.0f)) & (sx < Float4(static_cast<float>(width))) & (sy > Float4(-1.0f)) &
                          (sy < Float4(static_cast<float>(height)));
    g.valid = laneMask(inside);
    // Lanes without a sample get position 0 so that the conversion stays defined.
    sx = inside & sx;
    sy = inside & sy;
    g.ix = truncToInt(sx);
    g.iy = truncToInt(sy);
    g.fx = sx - toFloat(g.ix);
    g.fy = sy - toFloat(g.iy);
    return g;
}

// (s(x1, y0) fx + s(x0, y0)(1 - fx))(1 - fy) + (s(x0, y1)(1 - fx) + s(x1, y1) fx) fy
inline Float4 bilinear(Float4 s00, Float4 s10, Float4 s01, Float4 s11, Float4 fx, Float4 fy)
{
    const Float4 one(1.0f);
    return (s10 * fx + s00 * (one - fx)) * (one - fy) + (s01 * (one - fx) + s11 * fx) * fy;
}

template <typename Color>
struct ColorScale {
    using Channel = typename ColorTraits<Color>::Channel;
    static constexpr bool kInteger = !std::is_floating_point<Channel>::value;
    static constexpr float kFull = std::is_same<Channel, unsigned char>::value    ? 255.0f
                                   : std::is_same<Channel, unsigned short>::value ? 65535.0f
                                                                                  : 1.0f;
};

template <typename Color>
inline Float4 loadColor(const Color& c)
{
    return Float4(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), 0.0f);
}

// The colour of c in lanes 0 .. 2, as loadColor gives it; lane 3 holds
// whatever follows in memory (at most 16 bytes are read from c), so c must not
// be the last pixel of its tile row.
template <typename Color>
inline Float4 loadColorAhead(const Color& c)
{
    using Channel = typename ColorTraits<Color>::Channel;
    if constexpr (std::is_same<Channel, float>::value)
        return Float4::load(&c.r);
    else if constexpr (std::is_same<Channel, unsigned short>::value)
        return loadWords(&c.r);
    else
        return loadBytes(&c.r);
}

// Integer channels are truncated toward zero; the values must be in range.
template <typename Color>
inline void storeColor(Color& c, Float4 v)
{
    using Channel = typename ColorTraits<Color>::Channel;
    if constexpr (ColorScale<Color>::kInteger) {
        int32_t i[4];
        truncToInt(v).store(i);
        c.r = static_cast<Channel>(i[0]);
        c.g = static_cast<Channel>(i[1]);
        c.b = static_cast<Channel>(i[2]);
    } else {
        alignas(16) float lanes[4];
        v.storeAligned(lanes);
        c.r = lanes[0];
        c.g = lanes[1];
        c.b = lanes[2];
    }
}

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
                                                          const RowMapping& row, SixteenSources& to)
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
#endif

void warpPlaneRow(const Buffer2D<unsigned short>& source, Buffer2D<unsigned short>& destination, int y,
                  const RowMapping& row)
{
    const int width = source.width, height = source.height;
    const Int4 steps(0, 1, 2, 3);
    // i + k as floats, counted up exactly (integers below 2^24).
    Float4 fi(0.0f, 1.0f, 2.0f, 3.0f);
    for (int i = 0; i < width; i += 4, fi += Float4(4.0f)) {
#ifdef __AVX512F__
        if ((i & 15) == 0 && i + 16 <= width &&
            warpSixteen(source.tiles.get(), source.tilesX, width, height, i, row, &pixelAt(destination, i, y))) {
            i += 12;
            fi += Float4(12.0f);
            continue;
        }
#endif
        Float4 sx, sy;
        positions(row, fi, sx, sy);
        const SampleGrid g = sampleGrid(sx, sy, width, height);
        if (!g.valid)
            continue;
        Float4 value;
        const int ix = firstLane(g.ix), iy = firstLane(g.iy);
        if (g.valid == 15 && laneMask((g.ix == Int4(ix) + steps) & (g.iy == Int4(iy))) == 15 && ix + 4 < width &&
            iy + 1 < height) {
            // The usual case: four neighbouring samples of one row pair,
            // read as two runs of five elements.
            if ((ix & 31) <= 27) {
                const unsigned short* upper = &pixelAt(source, ix, iy);
                const unsigned short* lower = &pixelAt(source, ix, iy + 1);
                value = bilinear(loadWords(upper), loadWords(upper + 1), loadWords(lower), loadWords(lower + 1),
                                 g.fx, g.fy);
            } else {
                // The runs cross into the next tile column.
                uint64_t upper[5], lower[5];
                for (int n = 0; n < 5; ++n) {
                    upper[n] = pixelAt(source, ix + n, iy);
                    lower[n] = pixelAt(source, ix + n, iy + 1);
                }
                auto window = [](const uint64_t* w) {
                    return wordsToFloat(w[0] | w[1] << 16 | w[2] << 32 | w[3] << 48);
                };
                value = bilinear(window(upper), window(upper + 1), window(lower), window(lower + 1), g.fx, g.fy);
            }
        } else {
            int xs[4], ys[4];
            g.ix.store(xs);
            g.iy.store(ys);
            alignas(16) float s00[4] = {}, s10[4] = {}, s01[4] = {}, s11[4] = {};
            for (int k = 0; k < 4; ++k) {
                if (!(g.valid >> k & 1))
                    continue;
                const int x0 = xs[k], y0 = ys[k];
                const int x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
                s00[k] = pixelAt(source, x0, y0);
                s10[k] = pixelAt(source, x1, y0);
                s01[k] = pixelAt(source, x0, y1);
                s11[k] = pixelAt(source, x1, y1);
            }
            value = bilinear(Float4::loadAligned(s00), Float4::loadAligned(s10), Float4::loadAligned(s01),
                             Float4::loadAligned(s11), g.fx, g.fy);
        }
        const Int4 rounded = truncToInt(clamp(value + Float4(0.5f), Float4(0.0f), Float4(65535.0f)));
        // Outputs i .. i + 3 lie in one tile row (i is a multiple of 4).
        unsigned short* out = &pixelAt(destination, i, y);
        if (g.valid == 15 && i + 4 <= width) {
            storeWords(rounded, out);
            continue;
        }
        int words[4];
        rounded.store(words);
        for (int k = 0; k < 4 && i + k < width; ++k)
            if (g.valid >> k & 1)
                out[k] = static_cast<unsigned short>(words[k]);
    }
}

template <typename Color>
void warpRow(const Buffer2D<Color>& source, Buffer2D<Color>& destination, int y, const RowMapping& row)
{
    const int width = source.width, height = source.height;
    const Float4 full(ColorScale<Color>::kFull);
    const Int4 steps(0, 1, 2, 3);
    const Float4 zero(0.0f);
    Float4 fi(0.0f, 1.0f, 2.0f, 3.0f);
    for (int i = 0; i < width; i += 4, fi += Float4(4.0f)) {
#ifdef __AVX512F__
        if constexpr (std::is_same<Color, ColorRgb8>::value)
            if ((i & 15) == 0 && i + 16 <= width &&
                warpSixteenRgb8(source.tiles.get(), source.tilesX, width, height, i, row,
                                &pixelAt(destination, i, y).r)) {
                i += 12;
                fi += Float4(12.0f);
                continue;
            }
#endif
        Float4 sx, sy;
        positions(row, fi, sx, sy);
        const SampleGrid g = sampleGrid(sx, sy, width, height);
        // Outputs i .. i + 3 lie in one tile row (i is a multiple of 4).
        Color* out = &pixelAt(destination, i, y);
        const Color* own = &pixelAt(source, i, y);
        // Extrapolated samples at the top and left border can leave the
        // range of an integer channel.
        auto finish = [&](Color& c, Float4 v) {
            if constexpr (ColorScale<Color>::kInteger)
                v = clamp(v, zero, full);
            storeColor(c, v);
        };
        const int ix = firstLane(g.ix), iy = firstLane(g.iy);
        if (g.valid == 15 && laneMask((g.ix == Int4(ix) + steps) & (g.iy == Int4(iy))) == 15 && ix + 4 < width &&
            iy + 1 < height && i + 4 <= width) {
            // The usual case: four neighbouring samples of one row pair,
            // five pixels of each row read once.
            Float4 u[5], l[5];
            if ((ix & 31) <= 26) {
                const Color* upper = &pixelAt(source, ix, iy);
                const Color* lower = &pixelAt(source, ix, iy + 1);
                for (int n = 0; n < 5; ++n) {
                    u[n] = loadColorAhead(upper[n]);
                    l[n] = loadColorAhead(lower[n]);
                }
            } else {
                // The pixels reach the end of their tile row.
                for (int n = 0; n < 5; ++n) {
                    u[n] = loadColor(pixelAt(source, ix + n, iy));
                    l[n] = loadColor(pixelAt(source, ix + n, iy + 1));
                }
            }
            finish(out[0], bilinear(u[0], u[1], l[0], l[1], broadcastLane<0>(g.fx), broadcastLane<0>(g.fy)));
            finish(out[1], bilinear(u[1], u[2], l[1], l[2], broadcastLane<1>(g.fx), broadcastLane<1>(g.fy)));
            finish(out[2], bilinear(u[2], u[3], l[2], l[3], broadcastLane<2>(g.fx), broadcastLane<2>(g.fy)));
            finish(out[3], bilinear(u[3], u[4], l[3], l[4], broadcastLane<3>(g.fx), broadcastLane<3>(g.fy)));
            continue;
        }
        int xs[4], ys[4];
        alignas(16) float fxs[4], fys[4];
        g.ix.store(xs);
        g.iy.store(ys);
        g.fx.storeAligned(fxs);
        g.fy.storeAligned(fys);
        for (int k = 0; k < 4 && i + k < width; ++k) {
            if (!(g.valid >> k & 1)) {
                out[k] = own[k];
                continue;
            }
            const int x0 = xs[k], y0 = ys[k];
            const int x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
            finish(out[k], bilinear(loadColor(pixelAt(source, x0, y0)), loadColor(pixelAt(source, x1, y0)),
                                    loadColor(pixelAt(source, x0, y1)), loadColor(pixelAt(source, x1, y1)),
                                    Float4(fxs[k]), Float4(fys[k])));
        }
    }
}

template <typename Color>
void convertRow(const Buffer2D<Color>& source, int y, Float4* out)
{
    const int width = source.width;
    for (int x = 0; x < width; x += kTileSize) {
        const Color* p = &pixelAt(source, x, y);
        const int run = std::min(kTileSize, width - x);
        for (int n = 0; n < run - 1; ++n)
            out[1 + x + n] = loadColorAhead(p[n]);
        out[x + run] = loadColor(p[run - 1]);
    }
    out[0] = out[1];
    out[width + 1] = out[width];
}

template <typename Color>
void sharpenRow(const Float4* above, const Float4* here, const Float4* below, Buffer2D<Color>& destination, int y)
{
    const int width = destination.width;
    const Float4 full(ColorScale<Color>::kFull), zero(0.0f), sixteenth(0.0625f), oneAndHalf(1.5f);
    for (int x0 = 0; x0 < width; x0 += kTileSize) {
        Color* out = &pixelAt(destination, x0, y);
        const int run = std::min(kTileSize, width - x0);
        int n = 0;
#ifdef __AVX512F__
        if constexpr (std::is_same<Color, ColorRgb8>::value)
            n = sharpenRgb8(reinterpret_cast<const float*>(above + x0), reinterpret_cast<const float*>(here + x0),
                            reinterpret_cast<const float*>(below + x0), run, &out[0].r);
#endif
        for (; n < run; ++n) {
            const int x = x0 + n;
            const Float4 sum = above[x - 1] + above[x] + above[x + 1] + here[x - 1] + here[x + 1] + below[x - 1] +
                               below[x] + below[x + 1];
            // Integer sums are exact in float, so the truncated sixteenth is the shift by 4.
            Float4 neighbours = sum * sixteenth;
            if constexpr (ColorScale<Color>::kInteger)
                neighbours = toFloat(truncToInt(neighbours));
            Float4 v = oneAndHalf * here[x] - neighbours;
            v = select(v >= full, full, v);
            v = select(v > zero, v, zero);
            storeColor(out[n], v);
        }
    }
}

template <typename Color>
constexpr ColorRows<Color> colorRows()
{
    return {warpRow<Color>, convertRow<Color>, sharpenRow<Color>};
}

} // namespace

extern const Kernels kKernels = {warpPlaneRow, colorRows<ColorRgb8>(), colorRows<ColorRgbx8>(),
                                 colorRows<ColorRgb16>(), colorRows<ColorRgbFloat>()};

} // namespace VUO_KERNEL_TARGET
} // namespace warp_lanes
