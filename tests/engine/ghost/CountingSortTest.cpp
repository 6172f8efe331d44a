/*
 * Checks countingSort against std::sort and countingSortRecords against the order rebuilt by
 * expectedRecordOrder. Both are run over many sizes, numbers of distinct values and engine thread
 * counts.
 */
#include "engine/ghost/CountingSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Values are spread over 0..65535: with distinct = 3 the picks give 0, 32767 and 65535, and
// distinct = 1 gives 65535 everywhere without dividing by zero.
std::vector<unsigned short> randomValues(size_t n, unsigned seed, int distinct)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, distinct - 1);
    std::vector<unsigned short> v(n);
    // Spread the few distinct values over the whole key range, ends included.
    for (auto& x : v)
        x = static_cast<unsigned short>(distinct == 1 ? 65535 : static_cast<long>(pick(rng)) * 65535 / (distinct - 1));
    return v;
}

// The record order the sort promises for T workers: values ascending; within a
// value, slice by slice, each slice's records back to front.
std::vector<PixelRecord> expectedRecordOrder(const std::vector<PixelRecord>& in, int taskCount)
{
    // The slice length is the smallest multiple of 8 above size / taskCount: for 20 records and 2
    // tasks, (10 + 8) & ~7 = 16.
    const size_t chunk = (in.size() / taskCount + 8) & ~size_t(7);
    // Sorting on size - i in ascending order puts higher indices first within a (value, slice)
    // key, and the index is recovered as size - second.
    std::vector<std::pair<std::pair<int, size_t>, size_t>> keyed; // ((value, slice), -index)
    for (size_t i = 0; i < in.size(); ++i)
        keyed.push_back({{in[i].value, i / chunk}, in.size() - i});
    std::sort(keyed.begin(), keyed.end());
    std::vector<PixelRecord> out;
    for (const auto& k : keyed)
        out.push_back(in[in.size() - k.second]);
    return out;
}

struct SortCase {
    size_t n;
    int distinct;
};

// The cases cover an empty input, a single value, sizes around 8, every key possible, one repeated
// value and large inputs.
const SortCase kCases[] = {{0, 10}, {1, 10}, {7, 3}, {8, 65536}, {9, 2}, {100, 1}, {1000, 65536},
                           {4099, 5}, {70000, 65536}, {250000, 300}};

TEST(CountingSort, EqualsStdSortForManySizesAndThreadCounts)
{
    for (const SortCase& c : kCases) {
        // Thread counts such as 13 exceed some sizes, so some slices are empty.
        for (int threads : {1, 2, 3, 8, 13}) {
            ScopedEngineThreadCount scoped(threads);
            std::vector<unsigned short> v = randomValues(c.n, unsigned(c.n * 31 + threads), c.distinct);
            std::vector<unsigned short> expected = v;
            std::sort(expected.begin(), expected.end());
            countingSort(v.data(), v.data() + v.size());
            EXPECT_EQ(v, expected) << "n " << c.n << " threads " << threads;
        }
    }
}

// Empty ranges, including null record pointers, must leave the guard values and the output record
// untouched.
TEST(CountingSort, EmptyRangeWritesNothing)
{
    unsigned short guard[2] = {7, 3};
    countingSort(guard, guard);
    PixelRecord out[1] = {{1, 2, 3}};
    countingSortRecords(nullptr, nullptr, out);
    EXPECT_EQ(guard[0], 7);
    EXPECT_EQ(guard[1], 3);
    EXPECT_EQ(out[0].x, 1);
}

// x and y encode each record's input index as i % 65536 and i / 65536, so the position of every
// record in the output can be checked.
TEST(CountingSortRecords, MatchesTheDocumentedOrderForManySizesAndThreadCounts)
{
    for (const SortCase& c : kCases) {
        const std::vector<unsigned short> values = randomValues(c.n, unsigned(c.n + 5), c.distinct);
        std::vector<PixelRecord> in(c.n);
        for (size_t i = 0; i < c.n; ++i)
            in[i] = {static_cast<unsigned short>(i % 65536), static_cast<unsigned short>(i / 65536), values[i]};
        for (int threads : {1, 2, 3, 8, 13}) {
            ScopedEngineThreadCount scoped(threads);
            std::vector<PixelRecord> out(c.n, PixelRecord{0, 0, 0});
            countingSortRecords(in.data(), in.data() + in.size(), out.data());
            const std::vector<PixelRecord> expected = expectedRecordOrder(in, threads);
            ASSERT_EQ(out.size(), expected.size());
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i].value, expected[i].value) << "n " << c.n << " threads " << threads << " at " << i;
                ASSERT_EQ(out[i].x, expected[i].x) << "n " << c.n << " threads " << threads << " at " << i;
                ASSERT_EQ(out[i].y, expected[i].y) << "n " << c.n << " threads " << threads << " at " << i;
            }
        }
    }
}

TEST(CountingSortRecords, OneRepeatedValueComesOutSliceBySliceReversed)
{
    ScopedEngineThreadCount scoped(2);
    // 20 records, 2 tasks: chunk = (10 + 8) & ~7 = 16, slices [0, 16) and [16, 20).
    std::vector<PixelRecord> in(20);
    for (int i = 0; i < 20; ++i)
        in[i] = {static_cast<unsigned short>(i), 0, 500};
    std::vector<PixelRecord> out(20);
    countingSortRecords(in.data(), in.data() + 20, out.data());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i].x, 15 - i);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[16 + i].x, 19 - i);
}

} // namespace
