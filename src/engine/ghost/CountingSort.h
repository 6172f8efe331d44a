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

// The keys of n records counted: task t counts its input slice [begin(t),
// end(t)); running(t)[b] is then the number of keys b in the slices of tasks
// 0 .. t, so that task t's share of key b's output range ends there, and
// start[b] is the first output position of key b.
struct KeyCounts {
    size_t n, chunk;
    int taskCount;
    std::unique_ptr<uint32_t[]> start, counts;

    size_t begin(int t) const { return std::min(n, size_t(t) * chunk); }
    size_t end(int t) const { return std::min(n, (size_t(t) + 1) * chunk); }
    uint32_t* running(int t) const { return counts.get() + size_t(t) * kBins; }
};

template <typename Record, typename KeyOf>
KeyCounts countKeys(const Record* first, size_t n, KeyOf keyOf)
{
    checkLength(n);
    const int taskCount = engineThreadCount();
    KeyCounts c{n, sliceChunk(n, taskCount), taskCount, std::unique_ptr<uint32_t[]>(new uint32_t[kBins + 1]()),
                std::unique_ptr<uint32_t[]>(new uint32_t[size_t(taskCount) * kBins]())};
    parallelFor(0, taskCount, 1, [&](int t) {
        uint32_t* own = c.running(t);
        for (size_t i = c.begin(t), end = c.end(t); i < end; ++i)
            ++own[keyOf(first[i])];
    }, taskCount);

    uint32_t* start = c.start.get();
    const int binsPerTask = (taskCount + kBins - 1) / taskCount;
    parallelFor(0, taskCount, 1, [&](int t) {
        const int b0 = t * binsPerTask, b1 = std::min(kBins, (t + 1) * binsPerTask);
        for (int b = b0; b < b1; ++b) {
            for (int k = 1; k < taskCount; ++k)
                c.running(k)[b] += c.running(k - 1)[b];
            start[b + 1] = c.running(taskCount - 1)[b];
        }
    }, taskCount);

    start[0] = 0;
    for (int b = 1; b < kBins; ++b)
        start[b] += start[b - 1];
    return c;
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
    const KeyCounts c = countKeys(first, n, keyOf);
    const uint32_t* start = c.start.get();
    // Task t's running sum at a value is the end of its share of that value's
    // range; counting it down places the slice's records back to front.
    parallelFor(0, c.taskCount, 1, [&](int t) {
        uint32_t* own = c.running(t);
        for (size_t i = c.begin(t), end = c.end(t); i < end; ++i) {
            const unsigned key = keyOf(first[i]);
            out[size_t(start[key]) + --own[key]] = first[i];
        }
    }, c.taskCount);
}
