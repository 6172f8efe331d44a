// The line operations of ContrastCleaner on four lines, sixteen lanes wide:
// lanes 4j .. 4j + 3 carry line j, each through the operations of cleanLine
// (or limitAlongLine) in the same order, so the results are those of the
// single-line calls bit for bit. Shorter lines' lanes run along with the
// longest line's positions; what they compute there is never used.
#include "engine/layers/cleaner/CleanerKernel.h"
#include "engine/layers/cleaner/CleanerSweep.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"

namespace {

int clampIndex(int i, int lo, int hi) { return i < lo ? lo : i > hi ? hi : i; }

// Lanes 4j .. 4j + 3 from the same lanes of p[j] (four fields of one kind).
Float16 quarters(const float* p0, const float* p1, const float* p2, const float* p3)
{
    __m512 v = _mm512_loadu_ps(p0);
    v = _mm512_mask_loadu_ps(v, 0x00f0, p1);
    v = _mm512_mask_loadu_ps(v, 0x0f00, p2);
    return _mm512_mask_loadu_ps(v, 0xf000, p3);
}

// ContrastCleaner::limit at sixteen lanes (a copy of its own: the header's
// inline function must not be emitted from this file).
Float16 limitLanes(Float16 V, Float16 P, Float16 T, Float16 m)
{
    const Float16 Q = P + clamp(V - P, -m, m);
    return select(V < T, max(V, min(Q, T)), select(V > T, min(V, max(Q, T)), V));
}

// limitLanes with less latency from P, for the chains that wait on it. The
// result lies between V and T (V itself where they are equal) as near to Q
// as it can: Q clamped into [min(V, T), max(V, T)]. Q is P + d clamped into
// [P - m, P + m] (rounding is monotonic: the same sum P + d, P + m or P + -m
// as clamp picks from d, m and -m), and two clamps in a row are one clamp
// between the first one's bounds clamped by the second. The lower bound
// needs no clamp from above: max(q, min(f, high)) is the smaller of
// max(q, f) and max(q, high), and the ceiling, at most high, is smaller
// still (one step less on the chain). The same values; the lanes hold no
// -0 and no NaN, so the same bits.
Float16 limitLanesShort(Float16 V, Float16 P, Float16 T, Float16 m)
{
    const Float16 low = min(V, T), high = max(V, T);
    const Float16 floor = max(P - m, low), ceiling = clamp(P + m, low, high);
    return min(max(P + (V - P), floor), ceiling);
}

using QuadWindow = SortedWindow<Float16>;

// Entry r[j] for line j, from the byte offsets 64 r[j] of the entries.
// Whole loads and blends: the entries were stored just before, and masked
// loads of them wait for the stores to reach the cache rather than taking
// their data on the way.
Float16 pick(const QuadWindow& window, const int32_t offsets[4])
{
    const char* entries = reinterpret_cast<const char*>(window.sorted);
    auto at = [entries, offsets](int j) {
        int32_t offset;
        std::memcpy(&offset, offsets + j, sizeof offset);
        return Float16::loadAligned(reinterpret_cast<const float*>(entries + offset));
    };
    const Float16 low = select(0x00f0, at(1), at(0));
    const Float16 high = select(0xf000, at(3), at(2));
    return select(0xff00, high, low);
}

// V of four lines into the scratch layers of the records at addresses[0..3]
// (inlined: a call in a loop costs it every vector register).
__attribute__((always_inline)) inline void storeScratchAt(const uintptr_t* addresses, Float16 V);

// The cleaning of four lines, a level at a time.
struct QuadCleaning {
    // Values, processed values and downsampled values, a vector a
    // position, in arrays of their own: a level touches D and V only at
    // its M positions, and a long line's work stays in the core's cache.
    float* xs;
    float* vs;
    float* ds;
    float* rows;
    const uintptr_t* destinations; // of the common positions, or none
    int counts[4];
    int shortest, longest;
    Float16 coefficients;
    // The level: scale h, each line's number of positions, the shortest's
    // and the longest's.
    int n, h, Ms[4], Mmin, M;
    float invH;
    // The interpolation's weights f = m / h and g = 1 - f of the positions
    // m = 0 .. h-1 after a downsampled one (up to kWeights of them).
    static constexpr int kWeights = 64;
    float fs[kWeights], gs[kWeights];
    const float* levelValues; // the values of the level: X (last level) or D
    QuadWindow window;
    Float16 previous, previousY;

    QuadCleaning(float* X_, float* V_, float* D_, float* rows_, const int counts_[4],
                 const uintptr_t* destinations_, Float16 coefficients_)
        : xs(X_), vs(V_), ds(D_), rows(rows_), destinations(destinations_), coefficients(coefficients_)
    {
        shortest = longest = counts_[0];
        for (int j = 0; j < 4; ++j) {
            counts[j] = counts_[j];
            shortest = counts[j] < shortest ? counts[j] : shortest;
            longest = counts[j] > longest ? counts[j] : longest;
        }
    }

    float* X(int i) const { return xs + 16 * size_t(i); }
    float* V(int k) const { return vs + 16 * size_t(k); }
    float* D(int k) const { return ds + 16 * size_t(k); }
    const float* values(int k) const { return levelValues + 16 * size_t(k); }
    // Quad k + 10 of the rows: the four lines' luminances at position k,
    // k = -10 .. M + 9, each clamped to its line's own 0 .. M - 1; then
    // quad k: the four lines' ranks at position k (see ranks()).
    float* row(int k) const { return rows + 4 * (k + kWindowHalf); }
    const int32_t* ranksAt(int k) const { return reinterpret_cast<const int32_t*>(rows + 4 * k); }
    Float16 allowance(Float16 G) const { return G * (coefficients * G + Float16(1.0f)); }
    // Lanes of the lines whose last position at this level is k.
    unsigned endingAt(int k) const
    {
        unsigned mask = 0;
        for (int j = 0; j < 4; ++j)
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
        for (int j = 0; j < 4; ++j) {
            Ms[j] = n == 0 ? counts[j] : (counts[j] >> n) + 2;
            Mmin = j == 0 || Ms[j] < Mmin ? Ms[j] : Mmin;
            M = Ms[j] > M ? Ms[j] : M;
        }
        levelValues = n == 0 ? xs : ds;
        if (n > 0)
            downsample();
        const __m512i luminances = _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
        for (int k = 0; k < Mmin; ++k)
            _mm_storeu_ps(row(k), _mm512_castps512_ps128(
                                      _mm512_permutexvar_ps(luminances, Float16::loadAligned(values(k)).v)));
        for (int j = 0; j < 4; ++j) {
            for (int k = Mmin; k < Ms[j]; ++k)
                row(k)[j] = values(k)[4 * j];
            const float first = row(0)[j], last = row(Ms[j] - 1)[j];
            for (int k = -kWindowHalf; k < 0; ++k)
                row(k)[j] = first;
            for (int k = Ms[j]; k < M + kWindowHalf; ++k)
                row(k)[j] = last;
        }
        ranks();
        Float16 first[kWindow];
        for (int t = 0; t < kWindow; ++t)
            first[t] = quarters(values(clampIndex(t - kWindowHalf, 0, Ms[0] - 1)),
                                values(clampIndex(t - kWindowHalf, 0, Ms[1] - 1)),
                                values(clampIndex(t - kWindowHalf, 0, Ms[2] - 1)),
                                values(clampIndex(t - kWindowHalf, 0, Ms[3] - 1)));
        window.fill(first);
        previous = pick(window, ranksAt(0));
        previousY = broadcastFirst(Float16::load(values(0)));
        previous.store(V(0));
    }

    // The rank of every position and line (as cleanLine's: the number of
    // luminances of its window below its own), as the byte offset 64 r of
    // the window's entry r, in the place of the rows' first M quads. Four
    // positions at a time, each lane against its own position's window:
    // the quads of a block's windows are read before its ranks go over
    // its first four, which no later block reads.
    void ranks()
    {
        const __m512i one = _mm512_set1_epi32(1);
        auto block = [this, one](int k, __mmask16 lanes) __attribute__((always_inline)) {
            const float* w = rows + 4 * k;
            const __m512 y = _mm512_maskz_loadu_ps(lanes, w + 4 * kWindowHalf);
            auto below = [w, y, lanes](int t) __attribute__((always_inline)) {
                return _mm512_mask_cmp_ps_mask(lanes, _mm512_maskz_loadu_ps(lanes, w + 4 * t), y, _CMP_LT_OS);
            };
            // Two sums, each a short chain.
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

    // Downsample with a tent of radius 2h on a grid of step h; reads are
    // clamped to each line's own end.
    void downsample()
    {
        downsampleValues<Float16, 16, 16>(xs, ds, M, h, shortest, [this](int i) {
            return quarters(X(clampIndex(i, 0, counts[0] - 1)), X(clampIndex(i, 0, counts[1] - 1)),
                            X(clampIndex(i, 0, counts[2] - 1)), X(clampIndex(i, 0, counts[3] - 1)));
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
        Float16 P = previous, previousY = this->previousY;
        Float16 picked;
        for (int k = 1; k < M; ++k) {
            const int in = k + kWindowHalf;
            const Float16 added =
                in < Mmin ? Float16::loadAligned(values(in))
                          : quarters(values(in < Ms[0] ? in : Ms[0] - 1), values(in < Ms[1] ? in : Ms[1] - 1),
                                     values(in < Ms[2] ? in : Ms[2] - 1), values(in < Ms[3] ? in : Ms[3] - 1));
            const int out = k - 1 - kWindowHalf;
            window.replace(Float16::loadAligned(values(out > 0 ? out : 0)), added);
            const Float16 V = pick(window, ranksAt(k));
            if (k > 1)
                limitAt(k - 1, picked, P, previousY);
            picked = V;
        }
        if (M > 1)
            limitAt(M - 1, picked, P, previousY);
        previous = P;
        this->previousY = previousY;
    }

    // The forward chain at position k from the entry V picked there.
    __attribute__((always_inline)) void limitAt(int k, Float16 V, Float16& P, Float16& previousY)
    {
        const Float16 y = broadcastFirst(Float16::loadAligned(values(k)));
        V = limitLanesShort(V, P, y, allowance(abs(y - previousY)));
        V.storeAligned(this->V(k));
        P = V;
        previousY = y;
    }

    // Backwards: k = M-2 .. 0. At the last level V becomes the output; above
    // it the change of the level is interpolated back to the positions
    // i = k h .. (k + 1) h - 1 once V[k] and V[k + 1] are final. A shorter
    // line starts from its own last value once the sweep reaches it.
    // At the last level the output of the positions common to the four
    // lines also goes to their records as soon as it is final: those
    // stores fill the chain's wait.
    void backward()
    {
        Float16 P = previous, previousY = this->previousY;
        if (n == 0 && destinations && M - 1 < shortest)
            storeScratchAt(destinations + 4 * (M - 1), P);
        for (int k = M - 2; k >= 0; --k) {
            const Float16 next = P;
            const Float16 Vk = Float16::loadAligned(V(k));
            // A line's luminance lane of V is its own luminance (the entry
            // of its rank, kept by the limit towards it): at the last level
            // the sweep back needs no X.
            const Float16 y = broadcastFirst(Vk);
            // At the last level little else runs beside the chain: its
            // latency is all (min and max only after P: comparisons and
            // blends that pick between precomputed sums are longer).
            P = limitLanesShort(Vk, P, y, allowance(abs(y - previousY)));
            previousY = y;
            const unsigned ending = k < Mmin - 1 ? 0u : endingAt(k);
            if (n == 0) {
                if (ending)
                    P = select(__mmask16(ending), Vk, P);
                P.storeAligned(V(k));
                if (destinations && k < shortest)
                    storeScratchAt(destinations + 4 * k, P);
                continue;
            }
            const Float16 Dk = Float16::loadAligned(D(k)), Dnext = Float16::loadAligned(D(k + 1));
            const int end = (k + 1) * h < longest ? (k + 1) * h : longest;
            for (int i = k * h; i < end; ++i) {
                const int m = i - k * h;
                const Float16 f(h <= kWeights ? fs[m] : float(m) * invH);
                const Float16 g(h <= kWeights ? gs[m] : 1.0f - float(m) * invH);
                const Float16 x = Float16::loadAligned(X(i));
                (x + g * P + f * next - (g * Dk + f * Dnext)).storeAligned(X(i));
            }
            if (ending)
                P = select(__mmask16(ending), Vk, P);
        }
    }
};

} // namespace

void ContrastCleaner::cleanLineQuad(LineQuad* X, LineQuad* V, LineQuad* D, float* rows, const int counts[4],
                                    const uintptr_t* destinations) const
{
    QuadCleaning quad(X->lanes, V->lanes, D->lanes, rows, counts, destinations, Float16(coefficients));
    for (int n = topLevel(quad.longest); n >= 0; --n) {
        quad.beginLevel(n);
        quad.forward();
        quad.backward();
    }
}

// ---------------------------------------------------------------------------
// Four lines walked together: the records of a position at four addresses.

namespace {

// Records p + offsets[j] (bytes), or p + j Stride with Stride != 0: words
// 0-7 of each in a quarter (cleaning), or records 0-1 or 2-3, 32 bytes each,
// in a vector (limiting).
template <intptr_t Stride>
inline intptr_t offsetOf(const intptr_t offsets[4], int j)
{
    return Stride ? j * Stride : offsets[j];
}
template <intptr_t Stride>
inline __m512i headsOf(uintptr_t p, const intptr_t offsets[4])
{
    auto head = [p, offsets](int j) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offsetOf<Stride>(offsets, j)));
    };
    const __m512i low = _mm512_inserti32x4(_mm512_castsi128_si512(head(0)), head(1), 1);
    return _mm512_inserti64x4(low, _mm256_inserti128_si256(_mm256_castsi128_si256(head(2)), head(3), 1), 1);
}
template <intptr_t Stride>
inline __m512i pairOf(uintptr_t p, const intptr_t offsets[4], int first)
{
    if (Stride == sizeof(PointHDR))
        return _mm512_loadu_si512(reinterpret_cast<const void*>(p + first * Stride));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offsetOf<Stride>(offsets, first)));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offsetOf<Stride>(offsets, first + 1)));
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// The cleaning input of four records (cleaningInput of ContrastCleaner.cpp,
// the same operations lane by lane): (Y, Y + 16 (L - Y)) for L = words 0, 2, 1.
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

// Lanes (Y, S0, S2, S1) of four positions into the scratch layers of their
// records (storeLayers): doublewords 5, 6, 7 take lanes 1, 3, 2; the other
// words are not written.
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

} // namespace

void ContrastCleaner::gatherQuadCleaning(const Line* l, LineQuad* X, uintptr_t* addresses, int count)
{
    Line::forEachOfFour(picture, l, count,
                        [X, addresses](int i, uintptr_t p, const intptr_t* offsets, auto stride) {
        constexpr intptr_t S = decltype(stride)::value;
        cleaningQuad<S>(p, offsets).storeAligned(X[i].lanes);
        const __m256i at = _mm256_add_epi64(_mm256_set1_epi64x(intptr_t(p)),
                                            _mm256_setr_epi64x(0, offsetOf<S>(offsets, 1), offsetOf<S>(offsets, 2),
                                                               offsetOf<S>(offsets, 3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(addresses + 4 * i), at);
    });
}

namespace {

inline void storeScratchAt(const uintptr_t* addresses, Float16 V)
{
    const uintptr_t first = addresses[0];
    const intptr_t offsets[4] = {0, intptr_t(addresses[1] - first), intptr_t(addresses[2] - first),
                                 intptr_t(addresses[3] - first)};
    storeScratchQuad<0>(first, offsets, V);
}

// limitingInput of ContrastCleaner.cpp, in every quarter.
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

} // namespace

void ContrastCleaner::limitQuadAlongWalk(const Line* l, LinePairRecord* records)
{
    // A record keeps the forward sweep's values in X and D (line j in lanes
    // 4j .. 4j + 3, as limitingQuad gives them) and its four picture
    // records' addresses in V, for the way back. The sweeps are LineSweep's
    // (limitAlongLine) lane by lane: the same operations in the same order.
    static_assert(sizeof(LinePairRecord::V) >= 4 * sizeof(uintptr_t), "four addresses in V");
    const Float16 c(coefficients), one(1.0f);
    auto limitAt = [&c, &one](Float16 X, Float16 P, Float16 previousY) __attribute__((always_inline)) {
        const Float16 Y = broadcastFirst(X);
        const Float16 G = abs(Y - previousY);
        return limitLanes(X, P, Y, G * (c * G + one));
    };
    auto address = [records](int k, int j) __attribute__((always_inline)) {
        uintptr_t at;
        std::memcpy(&at, records[k].V + 2 * j, sizeof at);
        return at;
    };
    const int together = std::min(std::min(l[0].length, l[1].length), std::min(l[2].length, l[3].length));
    Float16 P, previousY;
    Line::forEachOfFour(picture, l, together, [&](int i, uintptr_t p, const intptr_t* offsets, auto stride) {
        constexpr intptr_t S = decltype(stride)::value;
        const Float16 X = limitingQuad<S>(p, offsets);
        const __m256i at = _mm256_add_epi64(_mm256_set1_epi64x(intptr_t(p)),
                                            _mm256_setr_epi64x(0, offsetOf<S>(offsets, 1), offsetOf<S>(offsets, 2),
                                                               offsetOf<S>(offsets, 3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(records[i].V), at);
        P = i == 0 ? X : limitAt(X, P, previousY);
        P.store(records[i].X);
        previousY = broadcastFirst(X);
    });
    // A longer line goes on alone, its lanes in every quarter, there and
    // back to the common part; its address takes its slot of V.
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
            const uintptr_t at = reinterpret_cast<uintptr_t>(&p);
            std::memcpy(records[i].V + 2 * j, &at, sizeof at);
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
    auto store = [&address](int k, Float16 v) __attribute__((always_inline)) {
        const uintptr_t first = address(k, 0);
        const intptr_t offsets[4] = {0, intptr_t(address(k, 1) - first), intptr_t(address(k, 2) - first),
                                     intptr_t(address(k, 3) - first)};
        storeScratchQuad<0>(first, offsets, v);
    };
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
        store(k, P);
        previousY = broadcastFirst(X);
    }
}

void ContrastCleaner::sweepRowsAvx512(const PixelSweep& sweep, int t, int sets, void* kept,
                                      void (*done)(const void*, int), const void* context)
{
    sweepPipelined<true, 1, Float4, Float8>(picture, sums, sweep, t, sets, kept, done, context);
}

void ContrastCleaner::sweepColumnsAvx512(const PixelSweep& sweep, int t, int sets, void* kept,
                                         void (*done)(const void*, int), const void* context)
{
    sweepPipelined<false, 2, Float8, Float16>(picture, sums, sweep, t, sets, kept, done, context);
}
