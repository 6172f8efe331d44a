// The cleaner's rank window and downsampling over the lanes of a vector, for
// the cleaning of lines side by side (CleanerLinesKernel.cpp: one line per
// Float4, two per Float8, four per Float16), with the same operations per
// lane.
//
// Everything here lives in an anonymous namespace: each target's copy of the
// kernel gets its own, and no function compiled for wider vectors can be
// shared with the baseline's by the linker.
#pragma once

#include "image/Float4.h"
#ifdef __AVX2__
#include "image/Float8.h"
#endif
#ifdef __AVX512F__
#include "image/Float16.h"
#endif

#include <cstddef>
#include <limits>

namespace {

constexpr int kWindow = 21; // rank window: 10 entries on each side
constexpr int kWindowHalf = 10;

// Each lane of a window of 21 values kept sorted on its own: sorted[i] holds
// the i-th smallest value of every lane.
template <typename V>
struct SortedWindow {
    alignas(sizeof(V)) float sorted[kWindow][sizeof(V) / sizeof(float)];

    V at(int i) const { return V::loadAligned(sorted[i]); }

    // Fills from 21 values, one insertion at a time.
    void fill(const V* values)
    {
        const V inf(std::numeric_limits<float>::infinity());
        for (int i = 0; i < kWindow; ++i)
            inf.storeAligned(sorted[i]);
        for (int n = 0; n < kWindow; ++n) {
            // Insert into the first n + 1 entries (the rest hold +inf).
            V previous(-std::numeric_limits<float>::infinity());
            for (int i = 0; i <= n; ++i) {
                const V current = at(i);
                min(max(previous, values[n]), current).storeAligned(sorted[i]);
                previous = current;
            }
        }
    }

    // Removes one copy of `old` and inserts `added` in every lane, branch-free.
    void replace(V old, V added)
    {
        V previous(-std::numeric_limits<float>::infinity());
        V current = at(0);
#pragma GCC unroll 21
        for (int i = 0; i < kWindow; ++i) {
            // Entry i of the window without `old`.
            const V next = i + 1 < kWindow ? at(i + 1) : V(std::numeric_limits<float>::infinity());
            const V without = select(current < old, current, next);
            min(max(previous, added), without).storeAligned(sorted[i]);
            previous = without;
            current = next;
        }
    }
};

// Downsamples the values of lines side by side with a tent of radius 2h on a
// grid of step h (M grid positions): position i's vector at X + i XStride
// floats, grid position k's result to D + k DStride. Where the tent reaches
// beyond the shortest line, clampedX(i) gives position i with each line's
// reads clamped to its own end.
template <typename V, size_t XStride, size_t DStride, typename ClampedX>
inline void downsampleValues(const float* X, float* D, int M, int h, int shortest, ClampedX clampedX)
{
    const V norm(float((2 * h + 1) * (2 * h + 1)));
    const int r = 2 * h;
    auto weight = [r](int m) { return V(float(r + 1 - (m < r ? r - m : m - r))); };
    auto at = [X](int i) { return V::load(X + size_t(i) * XStride); };
    auto store = [D](int k, V v) { v.store(D + size_t(k) * DStride); };
    for (int k = 0; k < M; ++k) {
        V sum;
        const int first = (k - 2) * h;
        if (k + 7 < M && first >= 0 && first + 11 * h <= shortest - 1) {
            // Eight grid positions at once: the sums are chains of additions,
            // and four of them leave the adder waiting.
            V sums[8];
            for (int m = 0; m <= 4 * h; ++m) {
                const V w = weight(m);
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j)
                    sums[j] += w * at(first + m + j * h);
            }
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                store(k + j, sums[j] / norm);
            k += 7;
            continue;
        }
        if (k + 3 < M && first >= 0 && first + 7 * h <= shortest - 1) {
            // Four grid positions at once: independent sums, the same order each.
            V sum1, sum2, sum3;
            for (int m = 0; m <= 4 * h; ++m) {
                const V w = weight(m);
                sum += w * at(first + m);
                sum1 += w * at(first + m + h);
                sum2 += w * at(first + m + 2 * h);
                sum3 += w * at(first + m + 3 * h);
            }
            store(k, sum / norm);
            store(k + 1, sum1 / norm);
            store(k + 2, sum2 / norm);
            store(k + 3, sum3 / norm);
            k += 3;
            continue;
        }
        if (first >= 0 && first + 4 * h <= shortest - 1) {
            for (int m = 0; m <= 4 * h; ++m)
                sum += weight(m) * at(first + m);
        } else {
            for (int m = 0; m <= 4 * h; ++m)
                sum += weight(m) * clampedX(first + m);
        }
        store(k, sum / norm);
    }
}

// downsampleValues from the X of records into their D (fields of one vector).
template <typename V, typename Record, typename ClampedX>
inline void downsampleLines(Record* lines, int M, int h, int shortest, ClampedX clampedX)
{
    constexpr size_t stride = sizeof(Record) / sizeof(float);
    downsampleValues<V, stride, stride>(lines->X, lines->D, M, h, shortest, clampedX);
}

} // namespace

