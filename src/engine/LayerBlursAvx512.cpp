// Sixteen lines of a tent blur at once (LayerBlurLanes.h). The walk is the
// baseline's blurLanes with one Float16 for its groups of Float4; what
// differs is how the words reach the lanes: a column step's sixteen records
// lie side by side (512 bytes, picked apart by word permutes), a row step's
// sixteen rows 1 KB apart (word inserts, as the baseline's; gathers are
// slower here).
#include "engine/LayerBlurLanes.h"

#include "image/Float16.h"

#include <algorithm>
#include <cstdint>

namespace {

using Tile = TileBuffer<PointHDR>;

inline Float16 wordsToFloat(__m256i words, bool isSigned)
{
    return _mm512_cvtepi32_ps(isSigned ? _mm512_cvtepi16_epi32(words) : _mm512_cvtepu16_epi32(words));
}

// Eight words `Stride` words apart from p.
template <int Stride>
inline __m128i gatherEight(const uint16_t* p)
{
    __m128i w = _mm_cvtsi32_si128(p[0]);
    w = _mm_insert_epi16(w, p[Stride], 1);
    w = _mm_insert_epi16(w, p[2 * Stride], 2);
    w = _mm_insert_epi16(w, p[3 * Stride], 3);
    w = _mm_insert_epi16(w, p[4 * Stride], 4);
    w = _mm_insert_epi16(w, p[5 * Stride], 5);
    w = _mm_insert_epi16(w, p[6 * Stride], 6);
    return _mm_insert_epi16(w, p[7 * Stride], 7);
}

// Sixteen rows of a tile, 32 records apart.
struct Rows {
    static constexpr int kStride = kTileSize * 16; // words from one row's record to the next row's
    const Tile* tiles;
    int offset;
    int word;
    bool isSigned;
    Rows(const Tile* t, int tilesX, int first, int w, bool s)
        : tiles(t + (first / kTileSize) * tilesX), offset((first % kTileSize) * kTileSize), word(w), isSigned(s)
    {
    }
    PointHDR* at(int x) const { return tiles[x / kTileSize].pixels + offset + x % kTileSize; }
    Float16 load(int x) const
    {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(at(x)) + word;
        const __m128i low = gatherEight<kStride>(p), high = gatherEight<kStride>(p + 8 * kStride);
        return wordsToFloat(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), isSigned);
    }
    void store(int x, __m512i bits, unsigned groups) const
    {
        uint16_t* p = reinterpret_cast<uint16_t*>(at(x)) + word;
        const __m256i words = _mm512_cvtepi32_epi16(bits);
        const __m128i low = _mm256_castsi256_si128(words), high = _mm256_extracti128_si256(words, 1);
        if (groups & 1) {
            p[0] = static_cast<uint16_t>(_mm_extract_epi16(low, 0));
            p[kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 1));
            p[2 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 2));
            p[3 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 3));
        }
        if (groups & 2) {
            p[4 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 4));
            p[5 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 5));
            p[6 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 6));
            p[7 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(low, 7));
        }
        if (groups & 4) {
            p[8 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 0));
            p[9 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 1));
            p[10 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 2));
            p[11 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 3));
        }
        if (groups & 8) {
            p[12 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 4));
            p[13 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 5));
            p[14 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 6));
            p[15 * kStride] = static_cast<uint16_t>(_mm_extract_epi16(high, 7));
        }
    }
    // A cache line of each row holds two samples.
    static constexpr int kPrefetchEvery = 2;
    static constexpr int kPrefetchCount = 16;
    static constexpr int kPrefetchStride = kTileSize;
};

// Sixteen neighbouring columns: 512 contiguous bytes of a tile row.
struct Columns {
    const Tile* tiles;
    int tilesX;
    int offset;
    int word;
    bool isSigned;
    __m512i pick;         // element 4 j + i: word `word` of record i of four
    __m512i spread;       // plus 2 j: pair j's lanes into the low and the high record's dwords
    __mmask32 wordMask;   // word `word` of both records of a pair
    Columns(const Tile* t, int x, int first, int w, bool s)
        : tiles(t + first / kTileSize), tilesX(x), offset(first % kTileSize), word(w), isSigned(s),
          pick(_mm512_add_epi16(_mm512_set_epi16(48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32,
                                                 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0),
                                _mm512_set1_epi16(static_cast<short>(w)))),
          spread(_mm512_set_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0)),
          wordMask((1u << w) | (1u << (16 + w)))
    {
    }
    PointHDR* at(int y) const { return tiles[(y / kTileSize) * tilesX].pixels + (y % kTileSize) * kTileSize + offset; }
    Float16 load(int y) const
    {
        const __m512i* p = reinterpret_cast<const __m512i*>(at(y));
        const __m512i a = _mm512_maskz_permutex2var_epi16(0x000F, _mm512_loadu_si512(p), pick,
                                                          _mm512_loadu_si512(p + 1));
        const __m512i b = _mm512_maskz_permutex2var_epi16(0x00F0, _mm512_loadu_si512(p + 2), pick,
                                                          _mm512_loadu_si512(p + 3));
        const __m512i c = _mm512_maskz_permutex2var_epi16(0x0F00, _mm512_loadu_si512(p + 4), pick,
                                                          _mm512_loadu_si512(p + 5));
        const __m512i d = _mm512_maskz_permutex2var_epi16(0xF000, _mm512_loadu_si512(p + 6), pick,
                                                          _mm512_loadu_si512(p + 7));
        const __m512i all = _mm512_or_si512(_mm512_ternarylogic_epi64(a, b, c, 0xFE), d);
        return wordsToFloat(_mm512_castsi512_si256(all), isSigned);
    }
    void store(int y, __m512i bits, unsigned groups) const
    {
        PointHDR* p = at(y);
        // An odd word is the high half of its dword.
        const __m512i placed = (word & 1) ? _mm512_slli_epi32(bits, 16) : bits;
        for (int j = 0; j < 8; ++j) {
            if (!(groups & (1u << (j / 2))))
                continue;
            const __m512i index = _mm512_add_epi32(spread, _mm512_set1_epi32(2 * j));
            _mm512_mask_storeu_epi16(p + 2 * j, wordMask, _mm512_permutexvar_epi32(index, placed));
        }
    }
    static constexpr int kPrefetchEvery = 1;
    static constexpr int kPrefetchCount = 8;
    static constexpr int kPrefetchStride = 2;
};

// The baseline's blurLanes (LayerBlurs.cpp) over sixteen lanes.
template <typename In, typename Out, typename Map>
void blurLanes(const LayerBlurLanes& job, const In& in, const Out& out, const Map& map)
{
    const int n = job.n, r = job.radius;
    const Float16 q(job.q), lo(job.lo), hi(job.hi);
    Float16* ring = reinterpret_cast<Float16*>(job.ring);
    auto own = [&](int j) __attribute__((always_inline)) { return in.load(j); };
    auto sample = [&](int j) __attribute__((always_inline)) { return own(map(j)); };
    Float16 left, right, tent;
    for (int i = 0; i <= r; ++i) {
        const Float16 v = sample(i - r);
        ring[i] = v;
        left += v;
        tent += Float16(static_cast<float>(i + 1)) * v;
        if (i >= 1) {
            const Float16 w = own(std::min(i, n - 1));
            ring[r + i] = w;
            right += w;
            tent += Float16(static_cast<float>(r + 1 - i)) * w;
        }
    }
    const int size = 2 * r + 1;
    int cursor = r;
    constexpr int kAhead = 32;
    for (int x = 0; x < n; ++x) {
        // Issued here: GCC deems a helper that only prefetches free of
        // effects and drops the call.
        if (x % In::kPrefetchEvery == 0 && x + r + 1 + kAhead < n) {
            const PointHDR* p = in.at(x + r + 1 + kAhead);
            for (int k = 0; k < In::kPrefetchCount; ++k)
                __builtin_prefetch(p + k * In::kPrefetchStride, 1);
        }
        out.store(x, _mm512_cvttps_epi32(clamp(tent * q, lo, hi).v), job.groups);
        tent -= left;
        int oldest = cursor - r;
        if (oldest < 0)
            oldest += size;
        left -= ring[oldest];
        // Read after the store above: in place, a mapped index at or before x
        // sees the result, as the running sums expect.
        const Float16 v = sample(x + r + 1);
        right += v;
        ring[oldest] = v;
        tent += right;
        cursor = cursor + 1 == size ? 0 : cursor + 1;
        left += ring[cursor];
        right -= ring[cursor];
    }
}

} // namespace

void blurRowLanesAvx512(const LayerBlurLanes& job)
{
    const Rows in(job.inTiles, job.tilesX, job.first, job.inWord, job.isSigned);
    const Rows out(job.outTiles, job.tilesX, job.first, job.outWord, job.isSigned);
    const int n = job.n, period = job.period;
    if (period == 0) {
        blurLanes(job, in, out, [n](int j) {
            if (j < 0)
                return std::min(-j, n - 1);
            return j < n ? j : std::max(0, 2 * (n - 1) - j);
        });
    } else {
        blurLanes(job, in, out, [n, period](int j) {
            if (j < 0)
                return std::max(0, period + j);
            return j < n ? j : std::min(j - period, n - 1);
        });
    }
}

void blurColumnLanesAvx512(const LayerBlurLanes& job)
{
    const Columns lanes(job.outTiles, job.tilesX, job.first, job.outWord, job.isSigned);
    const int n = job.n;
    blurLanes(job, lanes, lanes, [n](int j) {
        if (j < 0)
            return std::min(-j, n - 1);
        return j < n ? j : std::max(0, 2 * (n - 1) - j);
    });
}
