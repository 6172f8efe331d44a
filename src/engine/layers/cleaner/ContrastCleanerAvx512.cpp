// The limiting walks and pixel sweeps of ContrastCleaner sixteen lanes wide:
// four lines walked together, lanes 4j .. 4j + 3 carrying line j through the
// operations of limitAlongLine in the same order, and the pixel sweeps of
// two sets of lines side by side; the results are those of the baseline bit
// for bit.
#include "image/Float8.h"
#include "image/Float16.h"

#include "engine/layers/cleaner/CleanerSweep.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"

namespace {


// ContrastCleaner::limit at sixteen lanes (a copy of its own: the header's
// inline function must not be emitted from this file).
Float16 limitLanes(Float16 V, Float16 P, Float16 T, Float16 m)
{
    const Float16 Q = P + clamp(V - P, -m, m);
    return select(V < T, max(V, min(Q, T)), select(V > T, min(V, max(Q, T)), V));
}

// Four lines walked together: the records of a position at four addresses.
// Records p + offsets[j] (bytes), or p + j Stride with Stride != 0: records
// 0-1 or 2-3, 32 bytes each, in a vector.
template <intptr_t Stride>
inline intptr_t offsetOf(const intptr_t offsets[4], int j)
{
    return Stride ? j * Stride : offsets[j];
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
