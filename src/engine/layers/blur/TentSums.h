// The tent blur's running sums along one walk of lines, written once for
// every width of lanes: V holds the lines side by side, one per lane (groups
// of Float4, Lines below, or sixteen lines in a Float16), F is its factor
// type. Each lane keeps the sums of its own line, with the same IEEE
// operations in the same order at every width, so the words come out the
// same.
//
// Everything here lives in an anonymous namespace: each kernel file gets its
// own copy, and no function compiled for wider vectors can be shared with
// the baseline's by the linker.
#pragma once

#include "image/Float4.h"
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

#include <algorithm>

namespace {

// G groups of four lines side by side, one line per lane of a Float4. Each
// line's running sums are a chain of dependent additions; two groups hide
// each other's latency and share the walk's page and cache-line fetches.
template <int G>
struct Lines {
    Float4 v[G];
};
template <int G>
inline Lines<G>& operator+=(Lines<G>& a, const Lines<G>& b)
{
    for (int g = 0; g < G; ++g)
        a.v[g] += b.v[g];
    return a;
}
template <int G>
inline Lines<G>& operator-=(Lines<G>& a, const Lines<G>& b)
{
    for (int g = 0; g < G; ++g)
        a.v[g] -= b.v[g];
    return a;
}
template <int G>
inline Lines<G> operator*(Float4 f, const Lines<G>& a)
{
    Lines<G> r;
    for (int g = 0; g < G; ++g)
        r.v[g] = f * a.v[g];
    return r;
}
// clamp(a * q, lo, hi) lane by lane.
template <int G>
inline Lines<G> scaledAndClamped(const Lines<G>& a, Float4 q, Float4 lo, Float4 hi)
{
    Lines<G> r;
    for (int g = 0; g < G; ++g)
        r.v[g] = clamp(a.v[g] * q, lo, hi);
    return r;
}

#ifdef __AVX512F__
// clamp(a * q, lo, hi) lane by lane, as the groups of Float4.
inline Float16 scaledAndClamped(Float16 a, Float16 q, Float16 lo, Float16 hi)
{
    return clamp(a * q, lo, hi);
}
#endif

// A ring of the last 2r + 1 samples and three sums: `left` of the samples up
// to the output, `right` of those after it, `tent` of all of them weighted
// r + 1 - distance.
template <typename V, typename F>
struct TentSums {
    V* ring; // 2r + 1 entries
    int r;
    F q, lo, hi; // each output is clamp(tent * q, lo, hi)
    V left{}, right{}, tent{};
    int cursor = 0;

    // The sums of output 0: sample(j) gives the lines' samples at index j
    // (j may lie before the line: the caller's edge mapping), own(j) their
    // own samples for 0 <= j < n.
    template <typename Sample, typename Own>
    __attribute__((always_inline)) void start(int n, const Sample& sample, const Own& own)
    {
        for (int i = 0; i <= r; ++i) {
            const V v = sample(i - r);
            ring[i] = v;
            left += v;
            tent += F(static_cast<float>(i + 1)) * v;
            if (i >= 1) {
                const V w = own(std::min(i, n - 1));
                ring[r + i] = w;
                right += w;
                tent += F(static_cast<float>(r + 1 - i)) * w;
            }
        }
        cursor = r;
    }

    // Output x to store(x, value), then the sums moved on to output x + 1.
    template <typename Sample, typename Store>
    __attribute__((always_inline)) void step(int x, const Sample& sample, const Store& store)
    {
        const int size = 2 * r + 1;
        store(x, scaledAndClamped(tent, q, lo, hi));
        tent -= left;
        int oldest = cursor - r;
        if (oldest < 0)
            oldest += size;
        left -= ring[oldest];
        // Read after the store above: in place, a mapped index at or before x
        // sees the result, as the running sums expect.
        const V v = sample(x + r + 1);
        right += v;
        ring[oldest] = v;
        tent += right;
        cursor = cursor + 1 == size ? 0 : cursor + 1;
        left += ring[cursor];
        right -= ring[cursor];
    }
};

} // namespace
