// The pixel sweeps of ContrastCleaner sixteen lanes wide: two sets of lines
// side by side, each set's backward sweep beside the next one's forward
// sweep; the results are those of the baseline bit for bit.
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
