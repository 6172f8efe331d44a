// The line operations of ContrastCleaner on pairs of lines, eight lanes wide:
// lanes 0-3 carry the first line, lanes 4-7 the second, each through the
// operations of cleanLine (or limitAlongLine) in the same order, so the
// results are those of the single-line calls bit for bit. The shorter line's
// lanes run along with the longer line's positions; what they compute there
// is never used.
#include "engine/layers/cleaner/CleanerKernel.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"

namespace {

using PairRecord = ContrastCleaner::LinePairRecord;

int clampIndex(int i, int lo, int hi) { return i < lo ? lo : i > hi ? hi : i; }

// Lanes 0-3 from the first line's half of `low`, lanes 4-7 from the second
// line's half of `high` (two fields of the same kind).
Float8 halves(const float* low, const float* high)
{
    return Float8::load(reinterpret_cast<const Float4*>(low), reinterpret_cast<const Float4*>(high + 4));
}

// ContrastCleaner::limit at eight lanes (a copy of its own: the header's
// inline function must not be emitted from this file).
Float8 limitLanes(Float8 V, Float8 P, Float8 T, Float8 m)
{
    const Float8 Q = P + clamp(V - P, -m, m);
    return select(V < T, max(V, min(Q, T)), select(V > T, min(V, max(Q, T)), V));
}

using PairWindow = SortedWindow<Float8>;

// Entry r0 of the first line and entry r1 of the second.
Float8 pick(const PairWindow& window, int r0, int r1) { return halves(window.sorted[r0], window.sorted[r1]); }

// Number of entries of w[0 .. 20] below w[10] (the row of luminances of a
// line's window positions, as cleanLine's rank).
int rankIn(const float* w)
{
    const Float8 y(w[kWindowHalf]);
    const unsigned below = unsigned(laneMask(Float8::load(w) < y)) | unsigned(laneMask(Float8::load(w + 8) < y)) << 8 |
                           unsigned(laneMask(Float8::load(w + 13) < y) >> 3) << 16;
    return __builtin_popcount(below);
}

// The cleaning of one pair of lines, a level at a time, in steps that two
// pairs can take in turn (their chains then overlap).
struct PairCleaning {
    PairRecord* lines;
    float* rows;
    int count0, count1, shorter, longer;
    Float8 coefficients;
    // The level: scale h, each line's number of positions and the longer's.
    int n, h, M0, M1, Mmin, M;
    float invH;
    int field; // offset of X (last level) or D (downsampled) in a record
    PairWindow window;
    Float8 previous, previousY;

    PairCleaning(PairRecord* lines_, float* rows_, int count0_, int count1_, Float8 coefficients_)
        : lines(lines_), rows(rows_), count0(count0_), count1(count1_), shorter(count0_ < count1_ ? count0_ : count1_),
          longer(count0_ < count1_ ? count1_ : count0_), coefficients(coefficients_)
    {
    }

    const float* values(int k) const { return lines[k].X + field; }
    float* row(int line) const { return rows + line * (M + 2 * kWindowHalf); }
    Float8 allowance(Float8 G) const { return G * (coefficients * G + Float8(1.0f)); }
    // The shorter line's half of `value`, the longer line's half of `other`.
    Float8 shorterFrom(Float8 value, Float8 other) const
    {
        return count0 < count1 ? Float8(low(value), high(other)) : Float8(low(other), high(value));
    }

    // Downsampling, the rank rows, the window, and position 0 of the
    // forward sweep.
    void beginLevel(int level)
    {
        n = level;
        h = 1 << n;
        invH = 1.0f / float(h);
        M0 = n == 0 ? count0 : (count0 >> n) + 2;
        M1 = n == 0 ? count1 : (count1 >> n) + 2;
        Mmin = M0 < M1 ? M0 : M1;
        M = M0 < M1 ? M1 : M0;
        field = n == 0 ? 0 : 8;
        if (n > 0)
            downsample();
        // The luminances of each line's window positions, clamped to the
        // line's own M; the rows run to M + 20 for both lines.
        float* row0 = row(0);
        float* row1 = row(1);
        for (int j = 0; j < M + 2 * kWindowHalf; ++j) {
            row0[j] = values(clampIndex(j - kWindowHalf, 0, M0 - 1))[0];
            row1[j] = values(clampIndex(j - kWindowHalf, 0, M1 - 1))[4];
        }
        Float8 first[kWindow];
        for (int t = 0; t < kWindow; ++t)
            first[t] = halves(values(clampIndex(t - kWindowHalf, 0, M0 - 1)),
                              values(clampIndex(t - kWindowHalf, 0, M1 - 1)));
        window.fill(first);
        previous = pick(window, rankIn(row0), rankIn(row1));
        previousY = broadcastFirst(Float8::load(values(0)));
        previous.store(lines[0].V);
    }

    // Downsample with a tent of radius 2h on a grid of step h; reads are
    // clamped to each line's own end.
    void downsample()
    {
        downsampleLines<Float8>(lines, M, h, shorter, [this](int i) {
            return halves(lines[clampIndex(i, 0, count0 - 1)].X, lines[clampIndex(i, 0, count1 - 1)].X);
        });
    }

    // Rank transfer fused with the limiting sweep forwards: k = 1 .. M-1.
    // (Steps are inlined so that the chain's values stay in registers.)
    __attribute__((always_inline)) void forwardAt(int k)
    {
        const int in = k + kWindowHalf;
        const Float8 added =
            in < Mmin ? Float8::load(values(in)) : halves(values(in < M0 ? in : M0 - 1), values(in < M1 ? in : M1 - 1));
        const int out = k - 1 - kWindowHalf;
        window.replace(Float8::load(values(out > 0 ? out : 0)), added);
        Float8 V = pick(window, rankIn(row(0) + k), rankIn(row(1) + k));
        const Float8 y = broadcastFirst(Float8::load(values(k)));
        V = limitLanes(V, previous, y, allowance(abs(y - previousY)));
        V.store(lines[k].V);
        previous = V;
        previousY = y;
    }

    // Backwards: k = M-2 .. 0. At the last level V becomes the output; above
    // it the change of the level is interpolated back to the positions
    // i = k h .. (k + 1) h - 1 once V[k] and V[k + 1] are final. The shorter
    // line starts from its own last value once the longer line's sweep
    // reaches it.
    __attribute__((always_inline)) void backwardAt(int k)
    {
        const Float8 y = broadcastFirst(Float8::load(values(k)));
        const Float8 next = previous;
        const Float8 Vk = Float8::load(lines[k].V);
        previous = limitLanes(Vk, previous, y, allowance(abs(y - previousY)));
        previousY = y;
        if (n == 0) {
            if (k == Mmin - 1)
                previous = shorterFrom(Vk, previous);
            previous.store(lines[k].V);
            return;
        }
        const Float8 Dk = Float8::load(lines[k].D), Dnext = Float8::load(lines[k + 1].D);
        const int end = (k + 1) * h < longer ? (k + 1) * h : longer;
        for (int i = k * h; i < end; ++i) {
            const Float8 f(float(i - k * h) * invH);
            const Float8 g = Float8(1.0f) - f;
            const Float8 X = Float8::load(lines[i].X);
            (X + g * previous + f * next - (g * Dk + f * Dnext)).store(lines[i].X);
        }
        if (k == Mmin - 1)
            previous = shorterFrom(Vk, previous);
    }
};

} // namespace

void ContrastCleaner::cleanLinePair(LinePairRecord* lines, float* rows, int count0, int count1) const
{
    PairCleaning pair(lines, rows, count0, count1, Float8(coefficients));
    for (int n = topLevel(pair.longer); n >= 0; --n) {
        pair.beginLevel(n);
        for (int k = 1; k < pair.M; ++k)
            pair.forwardAt(k);
        for (int k = pair.M - 2; k >= 0; --k)
            pair.backwardAt(k);
    }
}

void ContrastCleaner::cleanLinePairs(LinePairRecord* lines0, float* rows0, int count0, int count1,
                                     LinePairRecord* lines1, float* rows1, int count2, int count3) const
{
    PairCleaning a(lines0, rows0, count0, count1, Float8(coefficients));
    PairCleaning b(lines1, rows1, count2, count3, Float8(coefficients));
    for (int n = topLevel(a.longer); n >= 0; --n) {
        a.beginLevel(n);
        b.beginLevel(n);
        // Both sweeps side by side, each aligned to its own start going
        // forwards and to its own end going back.
        const int common = a.M < b.M ? a.M : b.M;
        for (int k = 1; k < common; ++k) {
            a.forwardAt(k);
            b.forwardAt(k);
        }
        for (int k = common; k < a.M; ++k)
            a.forwardAt(k);
        for (int k = common; k < b.M; ++k)
            b.forwardAt(k);
        for (int j = 0; j + 1 < common; ++j) {
            a.backwardAt(a.M - 2 - j);
            b.backwardAt(b.M - 2 - j);
        }
        for (int k = a.M - 1 - common; k >= 0; --k)
            a.backwardAt(k);
        for (int k = b.M - 1 - common; k >= 0; --k)
            b.backwardAt(k);
    }
}

namespace {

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
