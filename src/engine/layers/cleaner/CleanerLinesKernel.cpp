// The cleaner's walks (CleanerLines.h): the cleaning and the limiting of
// lines side by side and the pixel sweeps, written once over the vector type
// and compiled once per target (see src/engine/common/KernelTarget.h): line
// j of a set in record j of a vector, one line per Float4, two per Float8,
// four per Float16. Shorter lines' lanes run along with the longest line's
// positions; what they compute there is never used. The tricks of one width
// are overloads beside the walks: the sixteen-lane ranks, the four lines
// limited with their walk, the pipelined pixel sweeps.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/layers/cleaner/CleanerWindow.h"
#include "engine/layers/cleaner/CleanerLines.h"
#include "engine/layers/cleaner/CleanerSweep.h"

#include <cstring>

namespace cleaner_lines {
namespace VUO_KERNEL_TARGET {
namespace {

using Line = ContrastCleaner::Line;

int clampIndex(int i, int lo, int hi) { return i < lo ? lo : i > hi ? hi : i; }

// ---------------------------------------------------------------------------
// What differs between the widths

// Record j of the result from the same lanes of p[j].
inline Float4 loadRecords(const float* const* p, Float4) { return Float4::load(p[0]); }
#ifdef __AVX2__
inline Float8 loadRecords(const float* const* p, Float8)
{
    return Float8::load(reinterpret_cast<const Float4*>(p[0]), reinterpret_cast<const Float4*>(p[1] + 4));
}
#endif
#ifdef __AVX512F__
inline Float16 loadRecords(const float* const* p, Float16)
{
    __m512 v = _mm512_loadu_ps(p[0]);
    v = _mm512_mask_loadu_ps(v, 0x00f0, p[1]);
    v = _mm512_mask_loadu_ps(v, 0x0f00, p[2]);
    return _mm512_mask_loadu_ps(v, 0xf000, p[3]);
}
#endif

// a in the lanes whose bit is set, b elsewhere (the bits of whole records).
inline Float4 selectLanes(unsigned lanes, Float4 a, Float4 b) { return lanes ? a : b; }
#ifdef __AVX2__
inline Float8 selectLanes(unsigned lanes, Float8 a, Float8 b)
{
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i mask = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(lanes)), bit), bit);
    return select(Float8(_mm256_castsi256_ps(mask)), a, b);
}
#endif
#ifdef __AVX512F__
inline Float16 selectLanes(unsigned lanes, Float16 a, Float16 b) { return select(__mmask16(lanes), a, b); }
#endif

// Lane 0 of each record into out[0 .. records - 1].
inline void storeLuminances(Float4 v, float* out) { _mm_store_ss(out, v.v); }
#ifdef __AVX2__
inline void storeLuminances(Float8 v, float* out)
{
    _mm_store_ss(out, low(v).v);
    _mm_store_ss(out + 1, high(v).v);
}
#endif
#ifdef __AVX512F__
inline void storeLuminances(Float16 v, float* out)
{
    const __m512i luminances = _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
    _mm_storeu_ps(out, _mm512_castps512_ps128(_mm512_permutexvar_ps(luminances, v.v)));
}
#endif

// Whole numbers into 32-bit integers at out.
inline void storeIntegers(Float4 v, void* out) { _mm_storeu_si128(static_cast<__m128i*>(out), _mm_cvttps_epi32(v.v)); }
#ifdef __AVX2__
inline void storeIntegers(Float8 v, void* out)
{
    _mm256_storeu_si256(static_cast<__m256i*>(out), _mm256_cvttps_epi32(v.v));
}
#endif

// The rank of every position and line (the number of luminances of its
// window below its own) as the byte offset of the window's entry of that
// rank, in the place of the rows' first M positions. Four positions at a
// time, each lane against its own position's window: a block's windows are
// read before its ranks go over its first four positions, which no later
// block reads. rows: `records` floats a position, positions -10 .. M + 12
// (a block past M reads three more).
template <typename V>
void ranks(float* rows, int M, V)
{
    constexpr int G = kRecordsOf<V>;
    const V one(1.0f), entryBytes(float(sizeof(V)));
    for (int k = 0; k < M; k += 4) {
        const float* w = rows + G * k;
        const V y = V::load(w + G * kWindowHalf);
        // Two sums, each a short chain (whole numbers: exact in floats).
        V low, high;
#pragma GCC unroll 10
        for (int t = 0; t < kWindowHalf; ++t) {
            low = addWhere(V::load(w + G * t) < y, low, one);
            high = addWhere(V::load(w + G * (kWindow - 1 - t)) < y, high, one);
        }
        storeIntegers((low + high) * entryBytes, rows + G * k);
    }
}
#ifdef __AVX512F__
// In integers, under masks: no work past M.
void ranks(float* rows, int M, Float16)
{
    const __m512i one = _mm512_set1_epi32(1);
    auto block = [rows, one](int k, __mmask16 lanes) __attribute__((always_inline)) {
        const float* w = rows + 4 * k;
        const __m512 y = _mm512_maskz_loadu_ps(lanes, w + 4 * kWindowHalf);
        auto below = [w, y, lanes](int t) __attribute__((always_inline)) {
            return _mm512_mask_cmp_ps_mask(lanes, _mm512_maskz_loadu_ps(lanes, w + 4 * t), y, _CMP_LT_OS);
        };
        __m512i low = _mm512_maskz_mov_epi32(below(0), one), high = _mm512_maskz_mov_epi32(below(kWindow - 1), one);
#pragma GCC unroll 9
        for (int t = 1; t < kWindowHalf; ++t) {
            low = _mm512_mask_add_epi32(low, below(t), low, one);
            high = _mm512_mask_add_epi32(high, below(kWindow - 1 - t), high, one);
        }
        const __m512i count = _mm512_add_epi32(low, high);
        _mm512_mask_storeu_epi32(rows + 4 * k, lanes, _mm512_slli_epi32(count, 6));
    };
    int k = 0;
    for (; k + 4 <= M; k += 4)
        block(k, 0xffff);
    if (k < M)
        block(k, __mmask16((1u << 4 * (M - k)) - 1));
}
#endif

// Entry offsets[j] / sizeof(V) of the window for line j. Whole loads and
// blends: the entries were stored just before, and masked loads of them wait
// for the stores to reach the cache rather than taking their data on the way.
template <typename V>
inline V entryAt(const SortedWindow<V>& window, const int32_t* offsets, int j)
{
    int32_t offset;
    std::memcpy(&offset, offsets + j, sizeof offset);
    return V::loadAligned(reinterpret_cast<const float*>(reinterpret_cast<const char*>(window.sorted) + offset));
}
inline Float4 pick(const SortedWindow<Float4>& window, const int32_t* offsets) { return entryAt(window, offsets, 0); }
#ifdef __AVX2__
inline Float8 pick(const SortedWindow<Float8>& window, const int32_t* offsets)
{
    return _mm256_blend_ps(entryAt(window, offsets, 0).v, entryAt(window, offsets, 1).v, 0xf0);
}
#endif
#ifdef __AVX512F__
inline Float16 pick(const SortedWindow<Float16>& window, const int32_t* offsets)
{
    const Float16 low = select(0x00f0, entryAt(window, offsets, 1), entryAt(window, offsets, 0));
    const Float16 high = select(0xf000, entryAt(window, offsets, 3), entryAt(window, offsets, 2));
    return select(0xff00, high, low);
}
#endif

// Lanes (Y, L0, L2, L1) of each record into the scratch layers S0, S2, S1
// (bytes 20, 28, 24) of the picture record at addresses[j]; the other words
// are not written.
inline void storeScratchOf(uintptr_t p, Float4 lanes)
{
    const __m128 v = _mm_shuffle_ps(lanes.v, lanes.v, _MM_SHUFFLE(0, 2, 3, 1)); // (L0, L1, L2, Y)
    _mm_storel_pi(reinterpret_cast<__m64*>(p + 20), v);
    _mm_store_ss(reinterpret_cast<float*>(p + 28), _mm_movehl_ps(v, v));
}
inline void storeScratchAt(const uintptr_t* addresses, Float4 lanes) { storeScratchOf(addresses[0], lanes); }
#ifdef __AVX2__
inline void storeScratchAt(const uintptr_t* addresses, Float8 lanes)
{
    storeScratchOf(addresses[0], low(lanes));
    storeScratchOf(addresses[1], high(lanes));
}
#endif

// The cleaning input of a record: lanes (Y, L0, L2, L1), each layer
// amplified around the luminance. Words 0-7 in one load: a line's walk is
// short of loads in flight, not of arithmetic.
inline Float4 cleaningInput(const PointHDR& p)
{
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p));
    const __m128i zero = _mm_setzero_si128();
    const __m128 layers = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    const Float4 Y = _mm_cvtepi32_ps(_mm_shuffle_epi32(_mm_unpackhi_epi16(words, zero), _MM_SHUFFLE(3, 3, 3, 3)));
    const Float4 L = _mm_shuffle_ps(layers, layers, _MM_SHUFFLE(1, 2, 0, 0));
    const Float4 amplified = Y + Float4(16.0f) * (L - Y);
    return _mm_move_ss(amplified.v, Y.v);
}

// The positions all `lineCount` lines of a set have that the width walks
// together into the set's X and the destinations: none but at sixteen lanes.
template <typename V>
inline int gatherTogether(Buffer2D<PointHDR>&, const Line*, int, const Set&, uintptr_t*, V)
{
    return 0;
}

#ifdef __AVX512F__
// Records p + offsets[j] (bytes), or p + j Stride with Stride != 0.
template <intptr_t Stride>
inline intptr_t offsetOf(const intptr_t offsets[4], int j)
{
    return Stride ? j * Stride : offsets[j];
}

// Lanes (Y, L0, L2, L1) of four positions into the scratch layers of their
// records: doublewords 5, 6, 7 take lanes 1, 3, 2.
template <intptr_t Stride>
inline void storeScratchQuad(uintptr_t p, const intptr_t offsets[4], Float16 lanes)
{
    const __m512i first = _mm512_setr_epi32(0, 0, 0, 0, 0, 1, 3, 2, 0, 0, 0, 0, 0, 5, 7, 6);
    const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
    const __m512 a = _mm512_permutexvar_ps(first, lanes.v), b = _mm512_permutexvar_ps(second, lanes.v);
    if (Stride == sizeof(PointHDR)) {
        _mm512_mask_storeu_ps(reinterpret_cast<float*>(p), 0xe0e0, a);
        _mm512_mask_storeu_ps(reinterpret_cast<float*>(p + 2 * Stride), 0xe0e0, b);
        return;
    }
    auto put = [p, offsets](int j, __m256 v) {
        _mm256_mask_storeu_ps(reinterpret_cast<float*>(p + offsetOf<Stride>(offsets, j)), 0xe0, v);
    };
    put(0, _mm512_castps512_ps256(a));
    put(1, _mm512_extractf32x8_ps(a, 1));
    put(2, _mm512_castps512_ps256(b));
    put(3, _mm512_extractf32x8_ps(b, 1));
}

// (Inlined: a call in a loop costs it every vector register.)
__attribute__((always_inline)) inline void storeScratchAt(const uintptr_t* addresses, Float16 V)
{
    const uintptr_t first = addresses[0];
    const intptr_t offsets[4] = {0, intptr_t(addresses[1] - first), intptr_t(addresses[2] - first),
                                 intptr_t(addresses[3] - first)};
    storeScratchQuad<0>(first, offsets, V);
}

// Words 0-7 of four records, a quarter each.
template <intptr_t Stride>
inline __m512i headsOf(uintptr_t p, const intptr_t offsets[4])
{
    auto head = [p, offsets](int j) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offsetOf<Stride>(offsets, j)));
    };
    const __m512i low = _mm512_inserti32x4(_mm512_castsi128_si512(head(0)), head(1), 1);
    return _mm512_inserti64x4(low, _mm256_inserti128_si256(_mm256_castsi128_si256(head(2)), head(3), 1), 1);
}
// Records first and first + 1, 32 bytes each, in a vector.
template <intptr_t Stride>
inline __m512i pairOf(uintptr_t p, const intptr_t offsets[4], int first)
{
    if (Stride == sizeof(PointHDR))
        return _mm512_loadu_si512(reinterpret_cast<const void*>(p + first * Stride));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offsetOf<Stride>(offsets, first)));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offsetOf<Stride>(offsets, first + 1)));
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// cleaningInput of four records, the same operations lane by lane.
template <intptr_t Stride>
inline Float16 cleaningQuad(uintptr_t p, const intptr_t offsets[4])
{
    // Words 7, 0, 2, 1 of each record, widened to 32 bits.
    __m512i words;
    if (Stride == sizeof(PointHDR)) {
        // Records side by side: two loads, one permute of their words.
        const __m512i pick = _mm512_setr_epi32(7, 0, 2, 1, 23, 16, 18, 17, 39, 32, 34, 33, 55, 48, 50, 49);
        words = _mm512_maskz_permutex2var_epi16(0x55555555, pairOf<Stride>(p, offsets, 0), pick,
                                                pairOf<Stride>(p, offsets, 2));
    } else {
        const __m512i pick =
            _mm512_broadcast_i32x4(_mm_setr_epi8(14, 15, -1, -1, 0, 1, -1, -1, 4, 5, -1, -1, 2, 3, -1, -1));
        words = _mm512_shuffle_epi8(headsOf<Stride>(p, offsets), pick);
    }
    const Float16 v = _mm512_cvtepi32_ps(words);
    const Float16 Y = broadcastFirst(v);
    return select(0x1111, Y, Y + Float16(16.0f) * (v - Y));
}

// Four lines walked together (Line::forEachOfFour) as far as all of them
// run, converted sixteen lanes at a time.
inline int gatherTogether(Buffer2D<PointHDR>& picture, const Line* l, int lineCount, const Set& set,
                          uintptr_t* destinations, Float16)
{
    if (lineCount < 4)
        return 0;
    const int together = std::min(std::min(l[0].length, l[1].length), std::min(l[2].length, l[3].length));
    float* X = set.X;
    Line::forEachOfFour(picture, l, together,
                        [X, destinations](int i, uintptr_t p, const intptr_t* offsets, auto stride) {
        constexpr intptr_t S = decltype(stride)::value;
        cleaningQuad<S>(p, offsets).storeAligned(X + 16 * size_t(i));
        const __m256i at = _mm256_add_epi64(_mm256_set1_epi64x(intptr_t(p)),
                                            _mm256_setr_epi64x(0, offsetOf<S>(offsets, 1), offsetOf<S>(offsets, 2),
                                                               offsetOf<S>(offsets, 3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destinations + 4 * size_t(i)), at);
    });
    return together;
}
#endif

// ---------------------------------------------------------------------------
// The walk, at every width

template <typename V>
void gather(Buffer2D<PointHDR>& picture, const Line* l, int lineCount, const Set& set, uintptr_t* destinations)
{
    constexpr int G = kRecordsOf<V>;
    constexpr size_t kLanes = 4 * G;
    int longest = 0, together = l[0].length;
    for (int j = 0; j < lineCount; ++j) {
        longest = std::max(longest, l[j].length);
        together = std::min(together, l[j].length);
    }
    const int first = gatherTogether(picture, l, lineCount, set, destinations, V());
    for (int j = 0; j < lineCount; ++j) {
        float* lanes = set.X + 4 * j;
        uintptr_t* at = destinations + j;
        l[j].forEachFrom(picture, first, [lanes, at, together](int i, PointHDR& p) {
            cleaningInput(p).store(lanes + kLanes * size_t(i));
            if (i < together)
                at[G * size_t(i)] = reinterpret_cast<uintptr_t>(&p);
        });
        const float* last = lanes + kLanes * size_t(l[j].length - 1);
        for (int i = l[j].length; i < longest; ++i)
            std::memcpy(lanes + kLanes * size_t(i), last, 4 * sizeof(float));
    }
    // A missing line is a copy of the last one, its output stored twice.
    for (int j = lineCount; j < G; ++j) {
        for (int i = 0; i < longest; ++i)
            std::memcpy(set.X + kLanes * size_t(i) + 4 * j, set.X + kLanes * size_t(i) + 4 * (lineCount - 1),
                        4 * sizeof(float));
        for (int i = 0; i < together; ++i)
            destinations[G * size_t(i) + j] = destinations[G * size_t(i) + lineCount - 1];
    }
}

// limit (ContrastCleanerInternal.h) with less latency from P, for the chains
// that wait on it. The result lies between V and T (V itself where they are
// equal) as near to Q as it can: Q clamped into [min(V, T), max(V, T)]. Q is
// P + d clamped into [P - m, P + m] (rounding is monotonic: the same sum
// P + d, P + m or P + -m as clamp picks from d, m and -m), and two clamps in
// a row are one clamp between the first one's bounds clamped by the second.
// The lower bound needs no clamp from above: max(q, min(f, high)) is the
// smaller of max(q, f) and max(q, high), and the ceiling, at most high, is
// smaller still (one step less on the chain). The same values; the lanes
// hold no -0 and no NaN, so the same bits.
template <typename V>
inline V limitShort(V value, V P, V T, V m)
{
    const V low = min(value, T), high = max(value, T);
    const V floor = max(P - m, low), ceiling = clamp(P + m, low, high);
    return min(max(P + (value - P), floor), ceiling);
}

// The cleaning of a set's lines, a level at a time.
template <typename V>
struct LineCleaning {
    static constexpr int G = kRecordsOf<V>;
    static constexpr size_t kLanes = 4 * G;
    // Values, processed values and downsampled values, a vector a position,
    // in arrays of their own: a level touches D and V only at its M
    // positions, and a long line's work stays in the core's cache.
    float* xs;
    float* vs;
    float* ds;
    float* rows;
    const uintptr_t* destinations; // of the common positions, or none
    int counts[G];
    int shortest, longest;
    V coefficients;
    // The level: scale h, each line's number of positions, the shortest's
    // and the longest's.
    int n, h, Ms[G], Mmin, M;
    float invH;
    // The interpolation's weights f = m / h and g = 1 - f of the positions
    // m = 0 .. h-1 after a downsampled one (up to kWeights of them).
    static constexpr int kWeights = 64;
    float fs[kWeights], gs[kWeights];
    const float* levelValues; // the values of the level: X (last level) or D
    SortedWindow<V> window;
    V previous, previousY;

    LineCleaning(const Set& set, V coefficients_)
        : xs(set.X), vs(set.V), ds(set.D), rows(set.rows), destinations(set.destinations),
          coefficients(coefficients_)
    {
        shortest = longest = set.counts[0];
        for (int j = 0; j < G; ++j) {
            counts[j] = set.counts[j];
            shortest = std::min(shortest, counts[j]);
            longest = std::max(longest, counts[j]);
        }
    }

    float* X(int i) const { return xs + kLanes * size_t(i); }
    float* processed(int k) const { return vs + kLanes * size_t(k); }
    float* D(int k) const { return ds + kLanes * size_t(k); }
    const float* values(int k) const { return levelValues + kLanes * size_t(k); }
    // Position k + 10 of the rows: the lines' luminances at position k,
    // k = -10 .. M + 12, each clamped to its line's own 0 .. M - 1; then
    // position k: the lines' ranks at position k (see ranks()).
    float* row(int k) const { return rows + G * (k + kWindowHalf); }
    const int32_t* ranksAt(int k) const { return reinterpret_cast<const int32_t*>(rows + G * k); }
    V allowance(V step) const { return step * (coefficients * step + V(1.0f)); }
    // The record j of the level's values at position k of each line j.
    V valuesClamped(int k) const
    {
        const float* p[G];
        for (int j = 0; j < G; ++j)
            p[j] = values(clampIndex(k, 0, Ms[j] - 1));
        return loadRecords(p, V());
    }
    // Lanes of the lines whose last position at this level is k.
    unsigned endingAt(int k) const
    {
        unsigned mask = 0;
        for (int j = 0; j < G; ++j)
            mask |= k == Ms[j] - 1 ? 0xfu << 4 * j : 0u;
        return mask;
    }

    // Downsampling, the rank rows, the window, and position 0 of the
    // forward sweep.
    void beginLevel(int level)
    {
        n = level;
        h = 1 << n;
        invH = 1.0f / float(h);
        for (int m = 0; m < h && m < kWeights; ++m) {
            fs[m] = float(m) * invH;
            gs[m] = 1.0f - fs[m];
        }
        Mmin = M = 0;
        for (int j = 0; j < G; ++j) {
            Ms[j] = n == 0 ? counts[j] : (counts[j] >> n) + 2;
            Mmin = j == 0 || Ms[j] < Mmin ? Ms[j] : Mmin;
            M = std::max(M, Ms[j]);
        }
        levelValues = n == 0 ? xs : ds;
        if (n > 0)
            downsample();
        for (int k = 0; k < Mmin; ++k)
            storeLuminances(V::loadAligned(values(k)), row(k));
        for (int j = 0; j < G; ++j) {
            for (int k = Mmin; k < Ms[j]; ++k)
                row(k)[j] = values(k)[4 * j];
            const float first = row(0)[j], last = row(Ms[j] - 1)[j];
            for (int k = -kWindowHalf; k < 0; ++k)
                row(k)[j] = first;
            for (int k = Ms[j]; k < M + kWindowHalf + 3; ++k)
                row(k)[j] = last;
        }
        ranks(rows, M, V());
        V first[kWindow];
        for (int t = 0; t < kWindow; ++t)
            first[t] = valuesClamped(t - kWindowHalf);
        window.fill(first);
        previous = pick(window, ranksAt(0));
        previousY = broadcastFirst(V::load(values(0)));
        previous.store(processed(0));
    }

    // Downsample with a tent of radius 2h on a grid of step h; reads are
    // clamped to each line's own end.
    void downsample()
    {
        downsampleValues<V, kLanes, kLanes>(xs, ds, M, h, shortest, [this](int i) {
            const float* p[G];
            for (int j = 0; j < G; ++j)
                p[j] = X(clampIndex(i, 0, counts[j] - 1));
            return loadRecords(p, V());
        });
    }

    // Rank transfer fused with the limiting sweep forwards: k = 1 .. M-1.
    // The chain limits position k - 1 after the window has moved to k: the
    // entry it takes was picked a position before, so the chain never waits
    // for the stores of the window it picks from, and the window's work of
    // the next position is not held up behind the chain.
    // (The chain's values stay in locals: as members they went through
    // memory at every position.)
    void forward()
    {
        V P = previous, Y = previousY;
        V picked;
        for (int k = 1; k < M; ++k) {
            const int in = k + kWindowHalf;
            const V added = in < Mmin ? V::loadAligned(values(in)) : valuesClamped(in);
            const int out = k - 1 - kWindowHalf;
            window.replace(V::loadAligned(values(out > 0 ? out : 0)), added);
            const V entry = pick(window, ranksAt(k));
            if (k > 1)
                limitAt(k - 1, picked, P, Y);
            picked = entry;
        }
        if (M > 1)
            limitAt(M - 1, picked, P, Y);
        previous = P;
        previousY = Y;
    }

    // The forward chain at position k from the entry picked there.
    __attribute__((always_inline)) void limitAt(int k, V entry, V& P, V& Y0)
    {
        const V y = broadcastFirst(V::loadAligned(values(k)));
        entry = limitShort(entry, P, y, allowance(abs(y - Y0)));
        entry.storeAligned(processed(k));
        P = entry;
        Y0 = y;
    }

    // Backwards: k = M-2 .. 0. At the last level V becomes the output; above
    // it the change of the level is interpolated back to the positions
    // i = k h .. (k + 1) h - 1 once V[k] and V[k + 1] are final. A shorter
    // line starts from its own last value once the sweep reaches it.
    // At the last level the output of the positions common to the lines
    // also goes to their records as soon as it is final: those stores fill
    // the chain's wait.
    void backward()
    {
        V P = previous, Y0 = previousY;
        if (n == 0 && destinations && M - 1 < shortest)
            storeScratchAt(destinations + G * size_t(M - 1), P);
        for (int k = M - 2; k >= 0; --k) {
            const V next = P;
            const V Vk = V::loadAligned(processed(k));
            // A line's luminance lane of V is its own luminance (the entry
            // of its rank, kept by the limit towards it): at the last level
            // the sweep back needs no X.
            const V y = broadcastFirst(Vk);
            // At the last level little else runs beside the chain: its
            // latency is all.
            P = limitShort(Vk, P, y, allowance(abs(y - Y0)));
            Y0 = y;
            const unsigned ending = k < Mmin - 1 ? 0u : endingAt(k);
            if (n == 0) {
                if (ending)
                    P = selectLanes(ending, Vk, P);
                P.storeAligned(processed(k));
                if (destinations && k < shortest)
                    storeScratchAt(destinations + G * size_t(k), P);
                continue;
            }
            const V Dk = V::loadAligned(D(k)), Dnext = V::loadAligned(D(k + 1));
            const int end = std::min((k + 1) * h, longest);
            for (int i = k * h; i < end; ++i) {
                const int m = i - k * h;
                const V f(h <= kWeights ? fs[m] : float(m) * invH);
                const V g(h <= kWeights ? gs[m] : 1.0f - float(m) * invH);
                const V x = V::loadAligned(X(i));
                (x + g * P + f * next - (g * Dk + f * Dnext)).storeAligned(X(i));
            }
            if (ending)
                P = selectLanes(ending, Vk, P);
        }
    }
};

template <typename V>
void clean(const Set& set, Float4 coefficients)
{
    LineCleaning<V> lines(set, eachRecord<V>(coefficients));
    const int top = ContrastCleaner::topLevel(lines.longest);
    if (top < 0) {
        // Too short to be cleaned: the values themselves.
        for (int i = 0; i < lines.longest; ++i) {
            const V x = V::loadAligned(lines.X(i));
            x.storeAligned(lines.processed(i));
            if (set.destinations && i < lines.shortest)
                storeScratchAt(set.destinations + LineCleaning<V>::G * size_t(i), x);
        }
        return;
    }
    for (int n = top; n >= 0; --n) {
        lines.beginLevel(n);
        lines.forward();
        lines.backward();
    }
}

// ---------------------------------------------------------------------------
// The limiting walks

// limit (ContrastCleanerInternal.h) at every width, a copy of its own: the
// header's inline function must not be emitted from a kernel file.
template <typename V>
inline V limitLanes(V value, V P, V T, V m)
{
    const V Q = P + clamp(value - P, -m, m);
    return select(value < T, max(value, min(Q, T)), select(value > T, min(value, max(Q, T)), value));
}

// The limiting input of a record: lanes (Y, S0, S2, S1), the luminance and
// the scratch layers in one load.
inline Float4 limitingInput(const PointHDR& p)
{
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(&p) + 16));
    return _mm_cvtsi32_ss(_mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 3, 1, 0)), p.y);
}

// The limiting sweeps of one set's lines side by side in `values` (a vector
// a position), a position at a time: target the luminance (lane 0 of each
// record), allowance from its step to the neighbour. A line shorter than
// the set's longest runs along on copies of its last value; going back, it
// takes up its own line again at its last position.
template <typename V>
struct LimitSweep {
    static constexpr int G = kRecordsOf<V>;
    static constexpr size_t kLanes = 4 * G;
    float* values;
    int counts[G];
    int longest;
    V coefficients, P, previousY;

    LimitSweep() : values(nullptr), counts{}, longest(0) {}
    LimitSweep(float* values_, const int* counts_, V coefficients_) : values(values_), coefficients(coefficients_)
    {
        longest = 0;
        for (int j = 0; j < G; ++j) {
            counts[j] = counts_[j];
            longest = std::max(longest, counts[j]);
        }
        P = V::load(values);
        previousY = broadcastFirst(P);
    }

    // Lanes of the lines that end at k before the longest.
    unsigned endingAt(int k) const
    {
        unsigned lanes = 0;
        for (int j = 0; j < G; ++j)
            lanes |= k == counts[j] - 1 && counts[j] < longest ? 0xfu << 4 * j : 0u;
        return lanes;
    }

    // Position k: forwards 1 .. longest-1, then backwards longest-2 .. 0.
    template <bool Backwards>
    __attribute__((always_inline)) void at(int k)
    {
        float* x = values + kLanes * size_t(k);
        const V X = V::load(x);
        const V Y = broadcastFirst(X);
        const V step = abs(Y - previousY);
        P = limitLanes(X, P, Y, step * (coefficients * step + V(1.0f)));
        if (Backwards) {
            const unsigned ending = endingAt(k);
            if (ending)
                P = selectLanes(ending, X, P);
        }
        P.store(x);
        previousY = Y;
    }
};

// The sweeps of one set, or of two side by side (their chains overlap: the
// common part together, then what is left of the longer one).
template <typename V, int Sets>
void limitSweeps(LimitSweep<V> (&sweeps)[Sets], int count)
{
    LimitSweep<V>& a = sweeps[0];
    if (Sets < 2 || count < 2) {
        for (int k = 1; k < a.longest; ++k)
            a.template at<false>(k);
        for (int k = a.longest - 2; k >= 0; --k)
            a.template at<true>(k);
        return;
    }
    LimitSweep<V>& b = sweeps[Sets - 1];
    const int common = std::min(a.longest, b.longest);
    for (int k = 1; k < common; ++k) {
        a.template at<false>(k);
        b.template at<false>(k);
    }
    for (int k = common; k < a.longest; ++k)
        a.template at<false>(k);
    for (int k = common; k < b.longest; ++k)
        b.template at<false>(k);
    for (int j = 0; j + 1 < common; ++j) {
        a.template at<true>(a.longest - 2 - j);
        b.template at<true>(b.longest - 2 - j);
    }
    for (int k = a.longest - 1 - common; k >= 0; --k)
        a.template at<true>(k);
    for (int k = b.longest - 1 - common; k >= 0; --k)
        b.template at<true>(k);
}

// Sets of lines a job holds: two where a set's chain alone would leave the
// processor waiting, one of four lines at sixteen lanes (its walk fills the
// wait).
template <typename V>
constexpr int kLimitSets = kRecordsOf<V> == 4 ? 1 : 2;

// Four lines limited with their walks fused, at sixteen lanes only: none
// elsewhere (the generic walk below does them).
template <typename V>
inline bool limitTogether(Buffer2D<PointHDR>&, const Line*, int, void*, Float4, V)
{
    return false;
}

#ifdef __AVX512F__
// The limiting input of four records (limitingInput): (Y, S0, S2, S1).
template <intptr_t Stride>
inline Float16 limitingQuad(uintptr_t p, const intptr_t offsets[4])
{
    // Doublewords 3 (words 6 and 7), 5, 7, 6 of each record.
    const __m512i pick = _mm512_setr_epi32(3, 5, 7, 6, 11, 13, 15, 14, 19, 21, 23, 22, 27, 29, 31, 30);
    const __m512i v =
        _mm512_permutex2var_epi32(pairOf<Stride>(p, offsets, 0), pick, pairOf<Stride>(p, offsets, 2));
    const __m512 Y = _mm512_cvtepi32_ps(_mm512_srli_epi32(v, 16));
    return _mm512_mask_mov_ps(_mm512_castsi512_ps(v), 0x1111, Y);
}

// limitingInput in every quarter.
inline Float16 limitingEach(const PointHDR& p)
{
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(&p) + 16));
    return _mm512_broadcast_f32x4(_mm_cvtsi32_ss(_mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 3, 1, 0)), p.y));
}

// Lanes 1-3 of the first quarter into the scratch layers of the record at p.
inline void storeScratchOne(uintptr_t p, Float16 lanes)
{
    const __m128 v = _mm512_castps512_ps128(lanes.v);
    _mm_mask_storeu_ps(reinterpret_cast<float*>(p + 16), 0xe, _mm_permute_ps(v, _MM_SHUFFLE(2, 3, 1, 0)));
}

// Quarter j of a in every quarter.
inline Float16 quarterEach(Float16 a, int j)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    return _mm512_permutexvar_ps(_mm512_add_epi32(lanes, _mm512_set1_epi32(4 * j)), a.v);
}

// The forward sweep runs as the records are gathered, the backward one as
// they are written back. A position keeps the forward sweep's values (line
// j in lanes 4j .. 4j + 3) and its four records' addresses, for the way
// back; the sweeps are LimitSweep's lane by lane.
inline bool limitTogether(Buffer2D<PointHDR>& picture, const Line* l, int lineCount, void* area,
                          Float4 coefficients, Float16)
{
    if (lineCount < 4)
        return false;
    struct Position {
        float X[16];
        uintptr_t addresses[4];
    };
    Position* records =
        reinterpret_cast<Position*>((reinterpret_cast<uintptr_t>(area) + 63) & ~uintptr_t(63));
    const Float16 c(coefficients), one(1.0f);
    auto limitAt = [&c, &one](Float16 X, Float16 P, Float16 previousY) __attribute__((always_inline)) {
        const Float16 Y = broadcastFirst(X);
        const Float16 G = abs(Y - previousY);
        return limitLanes(X, P, Y, G * (c * G + one));
    };
    auto address = [records](int k, int j) __attribute__((always_inline)) { return records[k].addresses[j]; };
    const int together = std::min(std::min(l[0].length, l[1].length), std::min(l[2].length, l[3].length));
    Float16 P, previousY;
    Line::forEachOfFour(picture, l, together, [&](int i, uintptr_t p, const intptr_t* offsets, auto stride) {
        constexpr intptr_t S = decltype(stride)::value;
        const Float16 X = limitingQuad<S>(p, offsets);
        const __m256i at = _mm256_add_epi64(_mm256_set1_epi64x(intptr_t(p)),
                                            _mm256_setr_epi64x(0, offsetOf<S>(offsets, 1), offsetOf<S>(offsets, 2),
                                                               offsetOf<S>(offsets, 3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(records[i].addresses), at);
        P = i == 0 ? X : limitAt(X, P, previousY);
        P.store(records[i].X);
        previousY = broadcastFirst(X);
    });
    // A longer line goes on alone, its lanes in every quarter, there and
    // back to the common part; its address takes its slot.
    Float16 lineP[4], lineY[4];
    unsigned ending = 0; // lanes of the lines that end with the common part
    for (int j = 0; j < 4; ++j) {
        Float16 Pj = quarterEach(P, j), Yj = quarterEach(previousY, j);
        const int length = l[j].length;
        if (length == together) {
            ending |= 0xfu << 4 * j;
            continue;
        }
        l[j].forEachFrom(picture, together, [&](int i, PointHDR& p) {
            const Float16 X = limitingEach(p);
            Pj = limitAt(X, Pj, Yj);
            Yj = broadcastFirst(X);
            _mm_storeu_ps(records[i].X + 4 * j, _mm512_castps512_ps128(Pj.v));
            records[i].addresses[j] = reinterpret_cast<uintptr_t>(&p);
        });
        storeScratchOne(address(length - 1, j), Pj);
        for (int k = length - 2; k >= together; --k) {
            const Float16 X = _mm512_broadcast_f32x4(_mm_loadu_ps(records[k].X + 4 * j));
            Pj = limitAt(X, Pj, Yj);
            Yj = broadcastFirst(X);
            storeScratchOne(address(k, j), Pj);
        }
        lineP[j] = Pj;
        lineY[j] = Yj;
    }
    // Back over the common part: the lines that end with it start from
    // their last value, the others go on from their own part.
    for (int j = 0; j < 4; ++j)
        if (!(ending >> 4 * j & 1)) {
            P = select(__mmask16(0xfu << 4 * j), lineP[j], P);
            previousY = select(__mmask16(0xfu << 4 * j), lineY[j], previousY);
        }
    // The records have left the nearer caches since the forward walk passed
    // them: ask for them again ahead of the sweep.
    constexpr int kAhead = 32;
    for (int k = together - 1; k >= 0; --k) {
        if (k >= kAhead)
            for (int j = 0; j < 4; ++j)
                __builtin_prefetch(reinterpret_cast<const void*>(address(k - kAhead, j)));
        const Float16 X = Float16::load(records[k].X);
        P = limitAt(X, P, previousY);
        if (k == together - 1)
            P = select(__mmask16(ending), X, P);
        storeScratchAt(records[k].addresses, P);
        previousY = broadcastFirst(X);
    }
    return true;
}
#endif

// The walk, at every width: the lines into one or two sets side by side,
// their sweeps, and the results back into the records' scratch layers.
template <typename V>
void limit(Buffer2D<PointHDR>& picture, const Line* l, int lineCount, void* area, Float4 coefficients)
{
    if (limitTogether(picture, l, lineCount, area, coefficients, V()))
        return;
    constexpr int G = kRecordsOf<V>;
    constexpr size_t kLanes = 4 * G;
    int longest = 0;
    for (int j = 0; j < lineCount; ++j)
        longest = std::max(longest, l[j].length);
    float* values = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(area) + 63) & ~uintptr_t(63));
    // Line j in record j % G of set j / G.
    auto lanes = [values, longest](int j) { return values + kLanes * size_t(longest) * (j / G) + 4 * (j % G); };
    const int sets = (lineCount + G - 1) / G;
    int counts[kLimitSets<V> * G];
    for (int j = 0; j < sets * G; ++j) {
        // A missing line is a copy of the set's last one, never written back.
        const int from = j < lineCount ? j : lineCount - 1;
        counts[j] = l[from].length;
        float* to = lanes(j);
        if (j < lineCount)
            l[j].forEach(picture, [to](int i, const PointHDR& p) { limitingInput(p).store(to + kLanes * size_t(i)); });
        else
            for (int i = 0; i < counts[j]; ++i)
                std::memcpy(to + kLanes * size_t(i), lanes(from) + kLanes * size_t(i), 4 * sizeof(float));
    }
    LimitSweep<V> sweeps[kLimitSets<V>] = {};
    for (int s = 0; s < sets; ++s) {
        int setLongest = 0;
        for (int g = 0; g < G; ++g)
            setLongest = std::max(setLongest, counts[s * G + g]);
        for (int g = 0; g < G; ++g) {
            float* to = lanes(s * G + g);
            const int count = counts[s * G + g];
            for (int i = count; i < setLongest; ++i)
                std::memcpy(to + kLanes * size_t(i), to + kLanes * size_t(count - 1), 4 * sizeof(float));
        }
        sweeps[s] = LimitSweep<V>(values + kLanes * size_t(longest) * s, counts + s * G, eachRecord<V>(coefficients));
    }
    limitSweeps(sweeps, sets);
    for (int j = 0; j < lineCount; ++j) {
        const float* from = lanes(j);
        l[j].forEach(picture, [from](int i, PointHDR& p) {
            storeScratchOf(reinterpret_cast<uintptr_t>(&p), Float4::load(from + kLanes * size_t(i)));
        });
    }
}

// ---------------------------------------------------------------------------
// The pixel sweeps (CleanerSweep.h)

#ifdef __AVX512F__
// ContrastCleaner::limit for the pixel sweeps: at four and eight lanes its
// outer selects take masks that do not wait on P, each in one blend.
Float4 limitSweepLanes(Float4 V, Float4 P, Float4 T, Float4 m)
{
    const Float4 Q = P + clamp(V - P, -m, m);
    const __mmask8 up = _mm_cmp_ps_mask(V.v, T.v, _CMP_LT_OS), down = _mm_cmp_ps_mask(V.v, T.v, _CMP_GT_OS);
    const Float4 low = max(V, min(Q, T)), high = min(V, max(Q, T));
    return _mm_mask_blend_ps(up, _mm_mask_blend_ps(down, V.v, high.v), low.v);
}
Float8 limitSweepLanes(Float8 V, Float8 P, Float8 T, Float8 m)
{
    const Float8 Q = P + clamp(V - P, -m, m);
    const __mmask8 up = _mm256_cmp_ps_mask(V.v, T.v, _CMP_LT_OS), down = _mm256_cmp_ps_mask(V.v, T.v, _CMP_GT_OS);
    const Float8 low = max(V, min(Q, T)), high = min(V, max(Q, T));
    return _mm256_mask_blend_ps(up, _mm256_mask_blend_ps(down, V.v, high.v), low.v);
}
// (At sixteen lanes the selects are blends already.)
Float16 limitSweepLanes(Float16 V, Float16 P, Float16 T, Float16 m) { return limitLanes(V, P, T, m); }

// Two halves of a vector of twice the lanes.
Float8 joinHalves(Float4 a, Float4 b) { return Float8(a, b); }
Float16 joinHalves(Float8 a, Float8 b) { return _mm512_insertf32x8(_mm512_castps256_ps512(a.v), b.v, 1); }
Float4 lowHalf(Float8 v) { return low(v); }
Float4 highHalf(Float8 v) { return high(v); }
Float8 lowHalf(Float16 v) { return _mm512_castps512_ps256(v.v); }
Float8 highHalf(Float16 v) { return _mm512_extractf32x8_ps(v.v, 1); }

// The sweeps of `sets` sets of lines (G groups of four each, in a vector
// V) from t on, those inside the picture, each set's backward sweep (in the
// high lanes of a vector W of twice V's) beside the next set's forward sweep
// (in the low ones): the chain from one position to the next, the cost of a
// sweep, serves twice the pixels, and the cache holds about one set's
// records (those the forward sweep has brought, those the backward one has
// yet to finish). done(context, first line) after each set.
template <bool AlongRows, int G, typename V, typename W>
void sweepPipelined(Buffer2D<PointHDR>& pixels, Buffer2D<ContrastCleaner::PackOutput>& packed,
                    const ContrastCleaner::PixelSweep& sweep, int t, int sets, void* kept,
                    void (*done)(const void*, int), const void* context)
{
    using Lines = SweepLines<AlongRows, G, V>;
    constexpr int width = 4 * G; // lines a set
    auto rule = [](V v, V P, V T, V m) { return limitSweepLanes(v, P, T, m); };
    // Two kept areas, used in turn (the work records of the wide path have
    // room for them).
    char* area = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(kept) + 63) & ~uintptr_t(63));
    const size_t keptBytes = (size_t(sweep.along) * sizeof(typename Lines::Kept) + 63) & ~size_t(63);
    void* areas[2] = {area, area + keptBytes};
    sets = std::min(sets, (sweep.across - t + width - 1) / width);
    const W sixteen(kAmplification);
    V previous, previousY;
    {
        const Lines first(pixels, packed, sweep, t, areas[0]);
        typename Lines::Cursor c;
        first.begin(previous, previousY, c);
        first.forward(previous, previousY, rule, c);
    }
    for (int g = 1; g <= sets; ++g) {
        const Lines behind(pixels, packed, sweep, t + width * (g - 1), areas[(g - 1) & 1]);
        if (g == sets) {
            behind.backward(previous, previousY, rule);
            done(context, t + width * (g - 1));
            break;
        }
        const Lines ahead(pixels, packed, sweep, t + width * g, areas[g & 1]);
        typename Lines::Cursor forwardCursor, backwardCursor;
        behind.turn(previous, previousY, backwardCursor);
        V aheadPrevious, aheadPreviousY;
        ahead.begin(aheadPrevious, aheadPreviousY, forwardCursor);
        W P = joinHalves(aheadPrevious, previous), PY = joinHalves(aheadPreviousY, previousY);
        for (int k = 1; k < sweep.along; ++k) {
            const int i = sweep.along - 1 - k; // the backward sweep's position
            V forwardValue, forwardY, backwardValue, backwardY;
            ahead.forwardInputs(k, forwardValue, forwardY, forwardCursor);
            behind.backwardInputs(i, backwardValue, backwardY, backwardCursor);
            const W Y = joinHalves(forwardY, backwardY);
            P = limitSweepLanes(joinHalves(forwardValue, backwardValue), P, Y, sixteen * abs(Y - PY));
            PY = Y;
            ahead.keep(k, lowHalf(P), forwardY);
            behind.finish(i, highHalf(P), backwardY, backwardCursor);
        }
        previous = lowHalf(P);
        previousY = lowHalf(PY);
        done(context, t + width * (g - 1));
    }
}

// Sets of lines a job pipelines.
constexpr int kSweepSets = 8;

// kSweepSets sets of four rows or eight columns from t on, pipelined.
void sweep(Buffer2D<PointHDR>& pixels, Buffer2D<ContrastCleaner::PackOutput>& packed,
           const ContrastCleaner::PixelSweep& sweep, bool alongRows, int t, void* kept,
           void (*done)(const void*, int), const void* context)
{
    if (alongRows)
        sweepPipelined<true, 1, Float4, Float8>(pixels, packed, sweep, t, kSweepSets, kept, done, context);
    else
        sweepPipelined<false, 2, Float8, Float16>(pixels, packed, sweep, t, kSweepSets, kept, done, context);
}
constexpr int kSweepRows = 4 * kSweepSets, kSweepColumns = 8 * kSweepSets;
// Two kept areas of 64 bytes a position.
constexpr int kSweepBytes = 128;
#else
// Four rows or columns from t on, one per lane.
void sweep(Buffer2D<PointHDR>& pixels, Buffer2D<ContrastCleaner::PackOutput>& packed,
           const ContrastCleaner::PixelSweep& sweep, bool alongRows, int t, void* kept,
           void (*done)(const void*, int), const void* context)
{
    auto rule = [](Float4 v, Float4 P, Float4 T, Float4 m) { return limitLanes(v, P, T, m); };
    if (alongRows)
        sweepLines<true, 1, Float4>(pixels, packed, sweep, t, kept, rule);
    else
        sweepLines<false, 1, Float4>(pixels, packed, sweep, t, kept, rule);
    done(context, t);
}
constexpr int kSweepRows = 4, kSweepColumns = 4;
// One kept area of two vectors a position.
constexpr int kSweepBytes = 2 * sizeof(Float4);
#endif

} // namespace

extern const Kernels kKernels = {kRecordsOf<KernelVector>,
                                 gather<KernelVector>,
                                 clean<KernelVector>,
                                 kLimitSets<KernelVector> * kRecordsOf<KernelVector>,
                                 limit<KernelVector>,
                                 kSweepRows,
                                 kSweepColumns,
                                 kSweepBytes,
                                 sweep};

} // namespace VUO_KERNEL_TARGET
} // namespace cleaner_lines
