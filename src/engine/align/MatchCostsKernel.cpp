// The matching step's sums of one row, written once over the vector type and
// compiled once per target (see src/engine/common/KernelTarget.h).
//
// Each sum takes the row's pixels one by one in order with the operations of
// the four-lane loop, whatever the width: the wider vectors put more
// candidates side by side, and make the weights of several pixels at once.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/align/MatchCosts.h"
#include "engine/common/KernelTarget.h"

#include <utility>

namespace match_costs {
namespace VUO_KERNEL_TARGET {
namespace {

using V = KernelVector;
constexpr int kRecords = kRecordsOf<V>;

// The corner step keeps 36 sums: candidate c = 3 dy + k (dy: the row above,
// at and below the pixel; k: the column x - 1 + k) has its four corners'
// sums in lanes 4c .. 4c + 3, that is in record c % kRecords of vector
// c / kRecords. The whole-picture step keeps 12: row dy's in lanes 4 dy ..
// 4 dy + 3. A last record that fills no vector of its own goes into a Float4
// rather than a wide vector of spare lanes; a larger remainder takes one more
// vector.
template <int Sums>
struct SumLayout {
    static constexpr int kLeftOver = Sums % kLanesOf<V> / 4;
    static constexpr bool kLastInFloat4 = kLeftOver == 1;
    static constexpr int kVectors = Sums / kLanesOf<V> + (kLeftOver > 1 ? 1 : 0);
    static constexpr int kSums = Sums;
};
using CornerLayout = SumLayout<36>;
using WholeLayout = SumLayout<12>;

// Vector j of the corner step's candidates: in each record, the value the
// candidate moves the pixel to (its row's value at x - 1 + k) less the
// pixel's, in all four lanes. rows[dy]: a row's four values from x - 1.
template <int j>
Float4 candidateDeltas(const Float4 rows[3], Float4 here)
{
    return broadcastLane<j % 3>(rows[j / 3] - here);
}
#ifdef __AVX2__
template <int j>
Float8 candidateDeltas(const Float4 rows[3], Float8 here)
{
    // One lane-crossing permute from (above, at) or from below alone.
    constexpr int c0 = 2 * j, c1 = 2 * j + 1;
    constexpr int l0 = c0 < 6 ? (c0 / 3) * 4 + c0 % 3 : c0 % 3;
    constexpr int l1 = c0 < 6 ? (c1 / 3) * 4 + c1 % 3 : c1 % 3;
    const __m256 source = c0 < 6 ? _mm256_set_m128(rows[1].v, rows[0].v) : _mm256_castps128_ps256(rows[2].v);
    return Float8(_mm256_permutevar8x32_ps(source, _mm256_setr_epi32(l0, l0, l0, l0, l1, l1, l1, l1))) - here;
}
#endif
#ifdef __AVX512F__
template <int j>
Float16 candidateDeltas(const Float4 rows[3], Float16 here)
{
    // One two-source permute: candidates 0-3 from (above, at), 4-7 from (at, below).
    constexpr int c0 = 4 * j;
    constexpr int first = c0 / 3; // the row the permute's first source holds
    constexpr int l0 = c0 % 3, l1 = (c0 + 1) / 3 == first ? (c0 + 1) % 3 : 16 + (c0 + 1) % 3;
    constexpr int l2 = (c0 + 2) / 3 == first ? (c0 + 2) % 3 : 16 + (c0 + 2) % 3;
    constexpr int l3 = (c0 + 3) / 3 == first ? (c0 + 3) % 3 : 16 + (c0 + 3) % 3;
    const __m512 values = _mm512_permutex2var_ps(
        _mm512_castps128_ps512(rows[first].v),
        _mm512_setr_epi32(l0, l0, l0, l0, l1, l1, l1, l1, l2, l2, l2, l2, l3, l3, l3, l3),
        _mm512_castps128_ps512(rows[first + 1].v));
    return Float16(values) - here;
}
#endif

// Vector j of the whole-picture step's rows: in record r, row dy = kRecords j
// + r's four values from x - 1 (spare records repeat the row below).
inline Float4 rowRun(const float* const rows[3], int dy, int x)
{
    return Float4::load(rows[dy < 3 ? dy : 2] + x - 1);
}
template <int j>
Float4 rowsOf(const float* const rows[3], int x, Float4)
{
    return rowRun(rows, j, x);
}
#ifdef __AVX2__
template <int j>
Float8 rowsOf(const float* const rows[3], int x, Float8)
{
    return Float8(rowRun(rows, 2 * j, x), rowRun(rows, 2 * j + 1, x));
}
#endif
#ifdef __AVX512F__
template <int j>
Float16 rowsOf(const float* const rows[3], int x, Float16)
{
    return Float16(rowRun(rows, 0, x), rowRun(rows, 1, x), rowRun(rows, 2, x), rowRun(rows, 3, x));
}
#endif

// The pixels' corner weights for kRecords pixels from x at once: squared
// (and a quarter near the middle), and the corners' shares of a move.
// columnWeights holds four floats per pixel, past x1 too (see MatchCosts.h).
inline void cornerWeights(const float* columnWeights, V rowWeight, V norm, V areaShare, V& squared, V& shares)
{
    const V half(0.5f);
    const V weight = V::load(columnWeights) * rowWeight;
    const V absWeight = abs(weight);
    // The factor is exactly 1 or 0.5: a half plus a masked half.
    const V scaled = weight * addWhere(absWeight > norm, half, half);
    squared = scaled * scaled;
    shares = absWeight * areaShare;
}

// A step's sums in registers: the vectors, and the last record on its own.
// Passed by reference into inlined functions and indexed by constants only
// (no closures, no loops over them), so that the compiler keeps them out of
// memory.
template <typename Layout>
struct Sums {
    V v[Layout::kVectors > 0 ? Layout::kVectors : 1];
    Float4 last;

    template <int... J>
    void load(const float* costs, std::integer_sequence<int, J...>)
    {
        constexpr int kSums = Layout::kSums;
        ((v[J] = loadFirstLanes(costs + J * kLanesOf<V>, kSums - J * kLanesOf<V>, V())), ...);
        if (Layout::kLastInFloat4)
            last = Float4::load(costs + kSums - 4);
    }
    template <int... J>
    void store(float* costs, std::integer_sequence<int, J...>) const
    {
        constexpr int kSums = Layout::kSums;
        ((storeFirstLanes(v[J], costs + J * kLanesOf<V>, kSums - J * kLanesOf<V>)), ...);
        if (Layout::kLastInFloat4)
            last.store(costs + kSums - 4);
    }
};
template <typename Layout>
using VectorIndices = std::make_integer_sequence<int, Layout::kVectors>;
using Records = std::make_integer_sequence<int, kRecords>;

// Pixel p's terms of the corner step.
template <int... J>
inline void addCornerPixel(Sums<CornerLayout>& sums, const float* ref, const float* const rows[3], int p, V squared,
                           V shares, std::integer_sequence<int, J...>)
{
    const V here(rows[1][p]);
    const V difference = V(ref[p]) - here;
    const Float4 values[3] = {Float4::load(rows[0] + p - 1), Float4::load(rows[1] + p - 1),
                              Float4::load(rows[2] + p - 1)};
    ((sums.v[J] += abs(difference - candidateDeltas<J>(values, here) * shares) * squared), ...);
}
// The corner step's terms of the n <= kRecords pixels from x, whose weights
// lie in the records of squared and shares. The last candidate (below, k =
// 2), when it has a Float4 of its own, takes the pixels side by side, pixel
// i in record i, and then adds their terms in order.
template <int... I>
inline void addCornerPixels(Sums<CornerLayout>& sums, const float* ref, const float* const rows[3], int x, int n,
                            V squared, V shares, std::integer_sequence<int, I...>)
{
    ((I < n ? addCornerPixel(sums, ref, rows, x + I, broadcastRecord<I>(squared), broadcastRecord<I>(shares),
                             VectorIndices<CornerLayout>())
            : void()),
     ...);
    if (CornerLayout::kLastInFloat4) {
        const V here = spreadRecords(rows[1] + x, n, V());
        const V below = spreadRecords(rows[2] + x + 1, n, V());
        const V terms = abs((spreadRecords(ref + x, n, V()) - here) - (below - here) * shares) * squared;
        ((I < n ? void(sums.last += recordOf<I>(terms)) : void()), ...);
    }
}

// Pixel p's terms of the whole-picture step.
template <int... J>
inline void addWholePixel(Sums<WholeLayout>& sums, const float* ref, const float* const rows[3], int p, V total,
                          std::integer_sequence<int, J...>)
{
    const V r(ref[p]);
    ((sums.v[J] += abs(r - rowsOf<J>(rows, p, V())) * total), ...);
    if (WholeLayout::kLastInFloat4)
        sums.last += abs(Float4(ref[p]) - rowRun(rows, 2, p)) * recordOf<0>(total);
}
template <int... I>
inline void addWholePixels(Sums<WholeLayout>& sums, const float* ref, const float* const rows[3], int x, int n,
                           V totals, std::integer_sequence<int, I...>)
{
    ((I < n ? addWholePixel(sums, ref, rows, x + I, broadcastRecord<I>(totals), VectorIndices<WholeLayout>())
            : void()),
     ...);
}

void addCornerCosts(const float* ref, const float* up, const float* mid, const float* down,
                    const float* columnWeights, int x0, int x1, const float* rowWeight, float norm,
                    float inverseArea, float* costs)
{
    Sums<CornerLayout> sums;
    sums.load(costs, VectorIndices<CornerLayout>());
    const V rowWeights = eachRecord<V>(Float4::load(rowWeight)), norms(norm), areaShare(inverseArea);
    const float* const rows[3] = {up, mid, down};
    for (int x = x0; x < x1; x += kRecords) {
        V squared, shares;
        cornerWeights(columnWeights + 4 * (x - x0), rowWeights, norms, areaShare, squared, shares);
        addCornerPixels(sums, ref, rows, x, x1 - x, squared, shares, Records());
    }
    sums.store(costs, VectorIndices<CornerLayout>());
}

void addWholeCosts(const float* ref, const float* up, const float* mid, const float* down,
                   const float* columnWeights, int x0, int x1, const float* rowWeight, float norm, float* costs)
{
    Sums<WholeLayout> sums;
    sums.load(costs, VectorIndices<WholeLayout>());
    const V rowWeights = eachRecord<V>(Float4::load(rowWeight)), norms(norm), none(0.0f);
    const float* const rows[3] = {up, mid, down};
    for (int x = x0; x < x1; x += kRecords) {
        V squared, unused;
        cornerWeights(columnWeights + 4 * (x - x0), rowWeights, norms, none, squared, unused);
        // One weight per pixel for the whole picture, in every lane of its
        // record: the sum of its corners' squared weights.
        const V totals = broadcastLane<0>(squared) + broadcastLane<1>(squared) + broadcastLane<2>(squared) +
                         broadcastLane<3>(squared);
        addWholePixels(sums, ref, rows, x, x1 - x, totals, Records());
    }
    sums.store(costs, VectorIndices<WholeLayout>());
}

void wordsToFloats(const unsigned short* in, int n, float* out)
{
    int i = 0;
    for (; i + kLanesOf<V> <= n; i += kLanesOf<V>)
        loadWordsAs<V>(in + i).store(out + i);
    for (; i < n; ++i)
        out[i] = in[i];
}

} // namespace

const Kernels kKernels = {addCornerCosts, addWholeCosts, wordsToFloats};

} // namespace VUO_KERNEL_TARGET
} // namespace match_costs
