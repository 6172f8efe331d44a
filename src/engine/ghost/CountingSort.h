// Parallel counting sorts of 16-bit keys over 65536 bins.
//
// Both sorts run on engineThreadCount() workers, use scratch tables whose size
// depends only on the worker count (never on the element count), and throw
// std::bad_alloc before touching the input when those tables cannot be
// allocated. Ranges must hold fewer than 2^32 elements (std::length_error).
#pragma once

#include "engine/common/EngineThreads.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

// One pixel of a 16-bit luminance plane; sorted by value.
struct PixelRecord {
    unsigned short x;
    unsigned short y;
    unsigned short value;
};

// Sorts [first, last) ascending in place. The result depends only on the input.
void countingSort(unsigned short* first, unsigned short* last);

// out[0 .. n) receives the records of [first, last) in ascending order of value;
// out must not overlap the input. Records of one value come out slice by slice
// (a slice per worker), each slice's records in reverse input order, so the
// order among equal values depends on the worker count.
void countingSortRecords(const PixelRecord* first, const PixelRecord* last, PixelRecord* out);

namespace counting_sort_detail {

constexpr int kBins = 65536;

// The input slice of task t: chunks are a multiple of 8, larger than n / T,
// so T slices cover the input and trailing ones may be empty.
inline size_t sliceChunk(size_t n, int taskCount)
{
    return (n / static_cast<size_t>(taskCount) + 8) & ~size_t(7);
}

inline void checkLength(size_t n)
{
    if (n > UINT32_MAX)
        throw std::length_error("counting sort: too many elements");
}

} // namespace counting_sort_detail

// The record sort for any record type with a 16-bit key: keyOf(record) gives it.
template <typename Record, typename KeyOf>
void countingSortRecordsBy(const Record* first, const Record* last, Record* out, KeyOf keyOf)
{
    using namespace counting_sort_detail;
    const size_t n = static_cast<size_t>(last - first);
    if (n == 0)
        return;
    checkLength(n);
    const int taskCount = engineThreadCount();
    // start[b] becomes the first output position of value b; counts holds one
    // table per task, turned into running sums over the tasks.
    std::unique_ptr<uint32_t[]> start(new uint32_t[kBins + 1]());
    std::unique_ptr<uint32_t[]> counts(new uint32_t[size_t(taskCount) * kBins]());
    const size_t chunk = sliceChunk(n, taskCount);
    const int binsPerTask = (taskCount + kBins - 1) / taskCount;
    uint32_t* startTable = start.get();
    uint32_t* countTable = counts.get();

    parallelFor(0, taskCount, 1, [&](int t) {
        uint32_t* own = countTable + size_t(t) * kBins;
        const size_t begin = std::min(n, size_t(t) * chunk), end = std::min(n, (size_t(t) + 1) * chunk);
        for (size_t i = begin; i < end; ++i)
            ++own[keyOf(first[i])];
    }, taskCount);

    parallelFor(0, taskCount, 1, [&](int t) {
        const int b0 = t * binsPerTask, b1 = std::min(kBins, (t + 1) * binsPerTask);
        for (int b = b0; b < b1; ++b) {
            for (int k = 1; k < taskCount; ++k)
                countTable[size_t(k) * kBins + b] += countTable[size_t(k - 1) * kBins + b];
            startTable[b + 1] = countTable[size_t(taskCount - 1) * kBins + b];
        }
    }, taskCount);

    startTable[0] = 0;
    for (int b = 1; b < kBins; ++b)
        startTable[b] += startTable[b - 1];

    // Task t's running sum at a value is the end of its share of that value's
    // range; counting it down places the slice's records back to front.
    parallelFor(0, taskCount, 1, [&](int t) {
        uint32_t* own = countTable + size_t(t) * kBins;
        const size_t begin = std::min(n, size_t(t) * chunk), end = std::min(n, (size_t(t) + 1) * chunk);
        for (size_t i = begin; i < end; ++i) {
            const unsigned key = keyOf(first[i]);
            out[size_t(startTable[key]) + --own[key]] = first[i];
        }
    }, taskCount);
}
