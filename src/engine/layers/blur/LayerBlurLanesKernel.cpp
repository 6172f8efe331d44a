// The tent blur's walks of lines side by side (LayerBlurLanes.h), compiled
// once per target from the kernel list (see src/engine/common/KernelTarget.h).
// The row walk is written once over its lines: sixteen in one Float16 at
// AVX-512, below it two groups of four in Float4s (four groups would hold
// twelve sums in registers, more than SSE2 has). The column walks likewise,
// of a pair of passes side by side at AVX-512, one after the other below it
// (as the four-lane walks they replaced). Every lane does the baseline's IEEE operations in its
// order, so the words come out the same at every width. What differs is how
// the words reach the lanes: a row step's records lie 1 KB apart (word
// inserts; gathers are slower here); a column step's row results lie side by
// side (one 32-byte load) and its sixteen records too (512 bytes, written a
// word at a time, read back at the far end by word permutes).
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/layers/blur/LayerBlurLanes.h"
#include "engine/layers/blur/TentSums.h"
#include "image/Float4.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace blur_lanes {
namespace VUO_KERNEL_TARGET {
namespace {

using Tile = TileBuffer<PointHDR>;

// What the row walk needs of its lines V: the factor type, the word loads of
// its lines `Stride` words apart, the stores of its results (clamped, then
// truncated toward zero), and how its rows' records are prefetched.
template <typename V>
struct Width;

template <int G>
struct Width<Lines<G>> {
    using Factor = Float4;
    template <int Stride>
    static Lines<G> load(const uint16_t* p, bool isSigned)
    {
        Lines<G> v;
        for (int g = 0; g < G; ++g)
            v.v[g] = isSigned ? gatherSignedWords<Stride>(p + 4 * Stride * g) : gatherWords<Stride>(p + 4 * Stride * g);
        return v;
    }
    template <int Stride>
    static void store(uint16_t* p, const Lines<G>& v)
    {
        for (int g = 0; g < G; ++g)
            scatterWords<Stride>(p + 4 * Stride * g, truncToInt(v.v[g]));
    }
    // A line of each row at every sample.
    static constexpr int kPrefetchEvery = 1;
    static constexpr int kPrefetchCount = 4 * G;
};

// How the words of a row walk are read: kUnsigned, kSigned, or as the job
// says (kEither: one walk for both).
enum Words { kUnsigned, kSigned, kEither };

// The rows of a row walk, 32 records apart.
template <typename V, Words W>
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
    V load(int x) const
    {
        return Width<V>::template load<kStride>(reinterpret_cast<const uint16_t*>(at(x)) + word,
                                                W == kEither ? isSigned : W == kSigned);
    }
    static constexpr int kPrefetchEvery = Width<V>::kPrefetchEvery;
    static constexpr int kPrefetchCount = Width<V>::kPrefetchCount;
    static constexpr int kPrefetchStride = kTileSize;
};

// The row step's results of the rows: 32 words apart.
template <typename V, Words W>
struct RowResults {
    uint16_t* tileRow;
    int offset;
    bool isSigned;
    RowResults(uint16_t* results, int tilesX, int first, bool s)
        : tileRow(results + static_cast<size_t>(first / kTileSize) * tilesX * kTileElements),
          offset((first % kTileSize) * kTileSize), isSigned(s)
    {
    }
    uint16_t* at(int x) const { return tileRow + (x / kTileSize) * kTileElements + offset + x % kTileSize; }
    V load(int x) const { return Width<V>::template load<kTileSize>(at(x), W == kEither ? isSigned : W == kSigned); }
    // Every lane: rows past the picture are read by no column step.
    void store(int x, const V& v) const { Width<V>::template store<kTileSize>(at(x), v); }
};

// The columns of a column walk: the records (Columns), word `word` of each,
// and the row step's results (ColumnResults), both side by side in a tile row.
template <typename V, Words W>
struct Columns;
template <typename V, Words W>
struct ColumnResults;

// The row step's results from column `first` on, in the tiles of one tile
// column: every width reads them at the same addresses.
struct ColumnTile {
    uint16_t* tileColumn;
    int tileStride;
    bool isSigned;
    ColumnTile(uint16_t* results, int tilesX, int first, bool s)
        : tileColumn(results + (first / kTileSize) * kTileElements + first % kTileSize),
          tileStride(tilesX * kTileElements), isSigned(s)
    {
    }
    uint16_t* at(int y) const
    {
        return tileColumn + static_cast<size_t>(y / kTileSize) * tileStride + (y % kTileSize) * kTileSize;
    }
};

// Groups of four neighbouring columns, four records (64 words) apart.
template <int G, Words W>
struct Columns<Lines<G>, W> {
    static constexpr int kPrefetchCount = 2 * G; // two records a cache line
    static constexpr bool kPrefetchResults = false;
    const Tile* tiles;
    int tilesX;
    int offset;
    int word;
    bool isSigned;
    Columns(const Tile* t, int x, int first, int w, bool s)
        : tiles(t + first / kTileSize), tilesX(x), offset(first % kTileSize), word(w), isSigned(s)
    {
    }
    PointHDR* at(int y) const { return tiles[(y / kTileSize) * tilesX].pixels + (y % kTileSize) * kTileSize + offset; }
    Lines<G> load(int y) const
    {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(at(y)) + word;
        Lines<G> v;
        for (int g = 0; g < G; ++g)
            v.v[g] = (W == kEither ? isSigned : W == kSigned) ? gatherSignedWords<16>(p + 64 * g)
                                                              : gatherWords<16>(p + 64 * g);
        return v;
    }
    // Every group: the walk takes only the groups it writes.
    void store(int y, const Lines<G>& v, unsigned) const
    {
        uint16_t* p = reinterpret_cast<uint16_t*>(at(y)) + word;
        for (int g = 0; g < G; ++g)
            scatterWords<16>(p + 64 * g, truncToInt(v.v[g]));
    }
};

template <int G, Words W>
struct ColumnResults<Lines<G>, W> : ColumnTile {
    using ColumnTile::ColumnTile;
    bool signedWords() const { return W == kEither ? isSigned : W == kSigned; }
    Lines<G> load(int y) const
    {
        const uint16_t* p = at(y);
        Lines<G> v;
        for (int g = 0; g < G; ++g)
            v.v[g] = signedWords() ? loadSignedWords(reinterpret_cast<const int16_t*>(p) + 4 * g) : loadWords(p + 4 * g);
        return v;
    }
    void store(int y, const Lines<G>& v) const
    {
        uint16_t* p = at(y);
        for (int g = 0; g < G; ++g) {
            if (signedWords())
                scatterWords<1>(p + 4 * g, truncToInt(v.v[g]));
            else
                storeWords(truncToInt(v.v[g]), p + 4 * g);
        }
    }
};

#ifdef __AVX512F__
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

// Sixteen lines in one Float16.
template <>
struct Width<Float16> {
    using Factor = Float16;
    template <int Stride>
    static Float16 load(const uint16_t* p, bool isSigned)
    {
        const __m128i low = gatherEight<Stride>(p), high = gatherEight<Stride>(p + 8 * Stride);
        return wordsToFloat(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), isSigned);
    }
    template <int Stride>
    static void store(uint16_t* p, Float16 v)
    {
        const __m512i bits = _mm512_cvttps_epi32(v.v);
        const __m256i words = _mm512_cvtepi32_epi16(bits);
        const __m128i low = _mm256_castsi256_si128(words), high = _mm256_extracti128_si256(words, 1);
        p[0] = static_cast<uint16_t>(_mm_extract_epi16(low, 0));
        p[Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 1));
        p[2 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 2));
        p[3 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 3));
        p[4 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 4));
        p[5 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 5));
        p[6 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 6));
        p[7 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(low, 7));
        p[8 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 0));
        p[9 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 1));
        p[10 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 2));
        p[11 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 3));
        p[12 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 4));
        p[13 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 5));
        p[14 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 6));
        p[15 * Stride] = static_cast<uint16_t>(_mm_extract_epi16(high, 7));
    }
    // A cache line of each row holds two samples.
    static constexpr int kPrefetchEvery = 2;
    static constexpr int kPrefetchCount = 16;
};

// Sixteen neighbouring columns: 512 contiguous bytes of a tile row.
template <Words W>
struct Columns<Float16, W> {
    static constexpr int kPrefetchCount = 8;
    static constexpr bool kPrefetchResults = true;
    const Tile* tiles;
    int tilesX;
    int offset;
    int word;
    bool isSigned;
    __m512i pick;         // element 4 j + i: word `word` of record i of four
    Columns(const Tile* t, int x, int first, int w, bool s)
        : tiles(t + first / kTileSize), tilesX(x), offset(first % kTileSize), word(w), isSigned(s),
          pick(_mm512_add_epi16(_mm512_set_epi16(48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32,
                                                 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0),
                                _mm512_set1_epi16(static_cast<short>(w))))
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
    // Word extracts: no faster than a permute and a masked store per record
    // pair, and simpler.
    void store(int y, Float16 v, unsigned groups) const
    {
        const __m512i bits = _mm512_cvttps_epi32(v.v);
        uint16_t* p = reinterpret_cast<uint16_t*>(at(y)) + word;
        const __m256i words = _mm512_cvtepi32_epi16(bits);
        const __m128i low = _mm256_castsi256_si128(words), high = _mm256_extracti128_si256(words, 1);
        if (groups & 1)
            storeFour<0>(p, low);
        if (groups & 2)
            storeFour<4>(p + 4 * 16, low);
        if (groups & 4)
            storeFour<0>(p + 8 * 16, high);
        if (groups & 8)
            storeFour<4>(p + 12 * 16, high);
    }
    // Words First .. First + 3 of `words` into four records from p.
    template <int First>
    static void storeFour(uint16_t* p, __m128i words)
    {
        p[0] = static_cast<uint16_t>(_mm_extract_epi16(words, First));
        p[16] = static_cast<uint16_t>(_mm_extract_epi16(words, First + 1));
        p[32] = static_cast<uint16_t>(_mm_extract_epi16(words, First + 2));
        p[48] = static_cast<uint16_t>(_mm_extract_epi16(words, First + 3));
    }
};

// The row step's results of sixteen neighbouring columns: 32 contiguous bytes.
template <Words W>
struct ColumnResults<Float16, W> : ColumnTile {
    using ColumnTile::ColumnTile;
    Float16 load(int y) const
    {
        return wordsToFloat(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at(y))), isSigned);
    }
    void store(int y, Float16 v) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at(y)), _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(v.v)));
    }
};

#endif

// The tent walk of the lines V side by side (TentSums.h) with the edge
// mapping, as a start and steps: the paired passes walk their lines side by
// side, the second's step x right after the first's.
template <typename V, typename Own, typename Stored, typename Store, typename Before, typename After>
struct Walk {
    Own own;
    Stored stored;
    Store store;
    Before before;
    After after;
    int n;
    TentSums<V, typename Width<V>::Factor> sums;

    __attribute__((always_inline)) V sample(int j) const
    {
        if (j < 0)
            return own(before(-j));
        if (j < n)
            return own(j);
        const int m = after(j);
        return m <= j - sums.r - 1 ? stored(m) : own(m);
    }
    __attribute__((always_inline)) void start()
    {
        sums.start(n, [this](int j) __attribute__((always_inline)) { return sample(j); }, own);
    }
    __attribute__((always_inline)) void step(int x)
    {
        sums.step(
            x, [this](int j) __attribute__((always_inline)) { return sample(j); },
            [this](int i, const V& v) __attribute__((always_inline)) { store(i, v); });
    }
};

template <typename V, typename Own, typename Stored, typename Store, typename Before, typename After>
Walk<V, Own, Stored, Store, Before, After> makeWalk(const LayerBlurLanes& job, Own own, Stored stored, Store store,
                                                    Before before, After after)
{
    using F = typename Width<V>::Factor;
    return {own,   stored, store, before, after, job.n,
            {reinterpret_cast<V*>(job.ring), job.radius, F(job.q), F(job.lo), F(job.hi)}};
}

constexpr int kAhead = 32;

auto mirrorBefore(int n)
{
    return [n](int k) { return std::min(k, n - 1); };
}
auto mirrorAfter(int n)
{
    return [n](int j) { return std::max(0, 2 * (n - 1) - j); };
}

template <typename V, Words W, typename Before, typename After>
auto rowWalk(const LayerBlurLanes& job, const Rows<V, W>& in, const RowResults<V, W>& out, Before before,
             After after)
{
    const bool readsResults = job.rowReadsResults;
    return makeWalk<V>(
        job, [&in](int j) __attribute__((always_inline)) { return in.load(j); },
        [&in, &out, readsResults](int j) __attribute__((always_inline)) {
            return readsResults ? out.load(j) : in.load(j);
        },
        [&out](int x, const V& v) __attribute__((always_inline)) { out.store(x, v); }, before, after);
}

// Written out in the walks: GCC deems a helper that only prefetches free of
// effects and drops the call.
#define PREFETCH_ROWS(in, ahead, n)                                                                                   \
    if ((ahead) % RowsV::kPrefetchEvery == 0 && (ahead) < (n)) {                                                      \
        const PointHDR* p = (in).at(ahead);                                                                           \
        for (int k = 0; k < RowsV::kPrefetchCount; ++k)                                                                \
            __builtin_prefetch(p + k * RowsV::kPrefetchStride, 1);                                                     \
    }

template <typename V, Words W>
void rowLanes(const LayerBlurLanes& job, const LayerBlurLanes* second)
{
    using RowsV = Rows<V, W>;
    const int n = job.n;
    const Rows<V, W> in(job.inTiles, job.tilesX, job.first, job.inWord, job.isSigned);
    const RowResults<V, W> out(job.results, job.tilesX, job.first, job.isSigned);
    // The prepare call runs a little ahead of the reads, on records the walk
    // then finds in the cache.
    int prepared = 0;
    auto prepareBefore = [&](int column) __attribute__((always_inline)) {
        if (job.prepareColumns && prepared < column && prepared < n) {
            const int to = std::min(n, (column + kTileSize - 1) / kTileSize * kTileSize);
            job.prepareColumns(job.preparing, job.first, prepared, to);
            prepared = to;
        }
    };
    // With a prepare call the records are first touched by it, a tile ahead
    // of the walk's reads: they are asked for a tile before that.
    const int prepareAhead = job.prepareColumns ? kTileSize : 0;
    if (second) {
        const int reach = std::max(job.radius, second->radius) + 1 + kAhead;
        prepareBefore(reach);
        const Rows<V, W> secondIn(second->inTiles, second->tilesX, second->first, second->inWord, second->isSigned);
        const RowResults<V, W> secondOut(second->results, second->tilesX, second->first, second->isSigned);
        auto a = rowWalk<V>(job, in, out, mirrorBefore(n), mirrorAfter(n));
        auto b = rowWalk<V>(*second, secondIn, secondOut, mirrorBefore(n), mirrorAfter(n));
        a.start();
        b.start();
        for (int x = 0; x < n; ++x) {
            prepareBefore(x + reach);
            // Both read the same records.
            PREFETCH_ROWS(in, x + job.radius + 1 + kAhead + prepareAhead, n)
            if (second->radius != job.radius)
                PREFETCH_ROWS(in, x + second->radius + 1 + kAhead + prepareAhead, n)
            a.step(x);
            b.step(x);
        }
        return;
    }
    if (job.source) {
        // The plane's lines hold 32 samples of a row each.
        const RowResults<V, W> source(const_cast<uint16_t*>(job.source), job.tilesX, job.first, job.isSigned);
        const bool readsResults = job.rowReadsResults;
        auto w = makeWalk<V>(
            job, [&source](int j) __attribute__((always_inline)) { return source.load(j); },
            [&source, &out, readsResults](int j) __attribute__((always_inline)) {
                return readsResults ? out.load(j) : source.load(j);
            },
            [&out](int x, const V& v) __attribute__((always_inline)) { out.store(x, v); }, mirrorBefore(n),
            mirrorAfter(n));
        // The prepare call leaves the source in the plane, reading the
        // records, which are asked for ahead of it.
        const int reach = job.radius + 1 + kAhead;
        prepareBefore(reach);
        w.start();
        for (int x = 0; x < n; ++x) {
            const int ahead = x + job.radius + 1 + 2 * kAhead;
            if (ahead % kTileSize == 0 && ahead < n) {
                const uint16_t* p = source.at(ahead);
                for (int k = 0; k < RowsV::kPrefetchCount; ++k)
                    __builtin_prefetch(p + k * kTileSize);
            }
            if (job.prepareColumns) {
                prepareBefore(x + reach);
                PREFETCH_ROWS(in, x + reach + prepareAhead, n)
            }
            w.step(x);
        }
        return;
    }
    const int reach = job.radius + 1 + kAhead;
    auto walk = [&](auto w) __attribute__((always_inline)) {
        prepareBefore(reach);
        w.start();
        for (int x = 0; x < n; ++x) {
            prepareBefore(x + reach);
            PREFETCH_ROWS(in, x + job.radius + 1 + kAhead + prepareAhead, n)
            w.step(x);
        }
    };
    const int period = job.period;
    if (period == 0)
        walk(rowWalk<V>(job, in, out, mirrorBefore(n), mirrorAfter(n)));
    else
        walk(rowWalk<V>(job, in, out, [period](int k) { return std::max(0, period - k); },
                     [n, period](int j) { return std::min(j - period, n - 1); }));
}

#undef PREFETCH_ROWS

template <typename V>
struct Type {
    using type = V;
};

// Below AVX-512 a walk of one pass's lines: the words' sign fixed per walk,
// as in the four-lane walks these replaced, and two groups of four lines,
// or one when the second lies wholly past the picture (no such group was
// ever walked). f(Type<lines>, integral_constant<Words, sign>).
template <typename F>
void narrowWalk(const LayerBlurLanes& job, F f)
{
    auto signs = [&](auto lines) {
        if (job.isSigned)
            f(lines, std::integral_constant<Words, kSigned>());
        else
            f(lines, std::integral_constant<Words, kUnsigned>());
    };
    if (job.groups & 2)
        signs(Type<Lines<2>>());
    else
        signs(Type<Lines<1>>());
}

// Sixteen lines in one Float16 at AVX-512, a pair of passes side by side;
// below it a pass at a time.
void blurRowLanes(const LayerBlurLanes& job, const LayerBlurLanes* second)
{
#ifdef __AVX512F__
    rowLanes<Float16, kEither>(job, second);
#else
    for (const LayerBlurLanes* pass : {&job, second})
        if (pass)
            narrowWalk(*pass, [pass](auto lines, auto words) {
                rowLanes<typename decltype(lines)::type, decltype(words)::value>(*pass, nullptr);
            });
#endif
}

template <typename V, Words W>
auto columnWalk(const LayerBlurLanes& job, const Columns<V, W>& records, const ColumnResults<V, W>& in)
{
    const unsigned groups = job.groups;
    return makeWalk<V>(
        job, [&in](int j) __attribute__((always_inline)) { return in.load(j); },
        [&records](int j) __attribute__((always_inline)) { return records.load(j); },
        [&records, groups](int y, const V& v) __attribute__((always_inline)) { records.store(y, v, groups); },
        mirrorBefore(job.n), mirrorAfter(job.n));
}

// The column walk of one pass, or with `second` of a pair side by side, its
// finishing call on each row once both walks are done with it.
template <typename V, Words W>
void columnLanes(const LayerBlurLanes& job, const LayerBlurLanes* second)
{
    using Records = Columns<V, W>;
    const int n = job.n;
    const Records records(job.outTiles, job.tilesX, job.first, job.outWord, job.isSigned);
    const ColumnResults<V, W> in(job.results, job.tilesX, job.first, job.isSigned);
    auto a = columnWalk(job, records, in);
    // The records are written (not read) at step y, the results read r + 1
    // rows on.
    auto prefetch = [&](int y, const ColumnResults<V, W>& results, int r) __attribute__((always_inline)) {
        if (Records::kPrefetchResults && y + r + 1 + kAhead < n)
            __builtin_prefetch(results.at(y + r + 1 + kAhead));
    };
    auto prefetchRecords = [&](int y) __attribute__((always_inline)) {
        if (y + kAhead < n) {
            const PointHDR* p = records.at(y + kAhead);
            for (int k = 0; k < Records::kPrefetchCount; ++k)
                __builtin_prefetch(p + 2 * k, 1);
        }
    };
    if (!second) {
        a.start();
        for (int y = 0; y < n; ++y) {
            prefetchRecords(y);
            prefetch(y, in, job.radius);
            a.step(y);
        }
        return;
    }
    const Records secondRecords(second->outTiles, second->tilesX, second->first, second->outWord,
                                second->isSigned);
    const ColumnResults<V, W> secondIn(second->results, second->tilesX, second->first, second->isSigned);
    auto b = columnWalk(*second, secondRecords, secondIn);
    a.start();
    b.start();
    const int finishedBefore = job.finishRow ? job.finishedBefore : 0;
    for (int y = 0; y < n; ++y) {
        prefetchRecords(y);
        prefetch(y, in, job.radius);
        prefetch(y, secondIn, second->radius);
        a.step(y);
        b.step(y);
        if (y < finishedBefore)
            job.finishRow(job.finishing, job.first, y);
    }
    if (job.finishRow)
        for (int y = finishedBefore; y < n; ++y)
            job.finishRow(job.finishing, job.first, y);
}

// Side by side at AVX-512: at eight threads a single pass's column step
// takes longer in walks of sixteen columns than in walks of eight
// (LayerBlurs.cpp). Below it one pass after the other, then the finishing.
void blurColumnLanes(const LayerBlurLanes& job, const LayerBlurLanes& second)
{
#ifdef __AVX512F__
    columnLanes<Float16, kEither>(job, &second);
#else
    for (const LayerBlurLanes* pass : {&job, &second})
        narrowWalk(*pass, [pass](auto lines, auto words) {
            columnLanes<typename decltype(lines)::type, decltype(words)::value>(*pass, nullptr);
        });
    if (job.finishRow)
        for (int y = 0; y < job.n; ++y)
            job.finishRow(job.finishing, job.first, y);
#endif
}

template <typename V, Words W>
void planeColumns(const LayerBlurLanes& job)
{
    const int n = job.n;
    const ColumnResults<V, W> in(job.results, job.tilesX, job.first, job.isSigned);
    // In place: output y is stored after the walk's last read of row y.
    auto w = makeWalk<V>(
        job, [&in](int j) __attribute__((always_inline)) { return in.load(j); },
        [&in](int j) __attribute__((always_inline)) { return in.load(j); },
        [&in](int y, const V& v) __attribute__((always_inline)) { in.store(y, v); }, mirrorBefore(n),
        mirrorAfter(n));
    w.start();
    for (int y = 0; y < n; ++y) {
        if (y + job.radius + 1 + kAhead < n)
            __builtin_prefetch(in.at(y + job.radius + 1 + kAhead));
        w.step(y);
    }
}

void blurPlaneColumns(const LayerBlurLanes& job)
{
#ifdef __AVX512F__
    planeColumns<Float16, kEither>(job);
#else
    narrowWalk(job, [&job](auto lines, auto words) {
        planeColumns<typename decltype(lines)::type, decltype(words)::value>(job);
    });
#endif
}

} // namespace

#ifdef __AVX512F__
extern const Kernels kKernels = {16, blurRowLanes, blurColumnLanes, blurPlaneColumns};
#else
extern const Kernels kKernels = {8, blurRowLanes, blurColumnLanes, blurPlaneColumns};
#endif

} // namespace VUO_KERNEL_TARGET
} // namespace blur_lanes
