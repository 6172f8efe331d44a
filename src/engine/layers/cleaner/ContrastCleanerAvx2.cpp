// The limiting walks of ContrastCleaner on pairs of lines, eight lanes wide:
// lanes 0-3 carry the first line, lanes 4-7 the second, each through the
// operations of limitAlongLine in the same order, so the results are those
// of the single-line calls bit for bit. The shorter line's lanes run along
// with the longer line's positions; what they compute there is never used.
#include "engine/layers/cleaner/ContrastCleanerInternal.h"

#include "image/Float8.h"

namespace {

// ContrastCleaner::limit at eight lanes (a copy of its own: the header's
// inline function must not be emitted from this file).
Float8 limitLanes(Float8 V, Float8 P, Float8 T, Float8 m)
{
    const Float8 Q = P + clamp(V - P, -m, m);
    return select(V < T, max(V, min(Q, T)), select(V > T, min(V, max(Q, T)), V));
}

// The limiting sweeps of two lines side by side in one field of the records,
// a position at a time (as limitAlongLine's). The shorter line's lanes run
// along to the longer line's end; going back, they take up their own line
// again at its last position.
struct PairSweep {
    ContrastCleaner::LinePairRecord* lines;
    int field; // offset of the pair's field in a record
    int shorter, longer;
    bool firstShorter;
    Float8 coefficients, P, previousY;

    PairSweep(ContrastCleaner::LinePairRecord* lines_, int field_, int count0, int count1, Float8 coefficients_)
        : lines(lines_), field(field_), shorter(count0 < count1 ? count0 : count1),
          longer(count0 < count1 ? count1 : count0), firstShorter(count0 < count1), coefficients(coefficients_),
          P(Float8::load(lines_[0].X + field_)), previousY(broadcastFirst(P))
    {
    }

    // Position k: forwards 1 .. longer-1, then backwards longer-2 .. 0.
    template <bool Backwards>
    void at(int k)
    {
        float* values = lines[k].X + field;
        const Float8 X = Float8::load(values);
        const Float8 Y = broadcastFirst(X);
        const Float8 G = abs(Y - previousY);
        P = limitLanes(X, P, Y, G * (coefficients * G + Float8(1.0f)));
        if (Backwards && k == shorter - 1 && shorter < longer) // the shorter line's last value stays
            P = firstShorter ? Float8(low(X), high(P)) : Float8(low(P), high(X));
        P.store(values);
        previousY = Y;
    }
};

} // namespace

void ContrastCleaner::limitAlongLinePairs(LinePairRecord* lines, const int counts[4], int pairCount) const
{
    const Float8 coefficients8(coefficients);
    PairSweep a(lines, 0, counts[0], counts[1], coefficients8);
    if (pairCount < 2) {
        for (int k = 1; k < a.longer; ++k)
            a.at<false>(k);
        for (int k = a.longer - 2; k >= 0; --k)
            a.at<true>(k);
        return;
    }
    // The two chains side by side, then what is left of the longer pair.
    PairSweep b(lines, 8, counts[2], counts[3], coefficients8);
    const int common = a.longer < b.longer ? a.longer : b.longer;
    for (int k = 1; k < common; ++k) {
        a.at<false>(k);
        b.at<false>(k);
    }
    for (int k = common; k < a.longer; ++k)
        a.at<false>(k);
    for (int k = common; k < b.longer; ++k)
        b.at<false>(k);
    for (int j = 0; j + 1 < common; ++j) {
        a.at<true>(a.longer - 2 - j);
        b.at<true>(b.longer - 2 - j);
    }
    for (int k = a.longer - 1 - common; k >= 0; --k)
        a.at<true>(k);
    for (int k = b.longer - 1 - common; k >= 0; --k)
        b.at<true>(k);
}
