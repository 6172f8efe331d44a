#include "engine/ghost/CountingSort.h"

#include <algorithm>

using namespace counting_sort_detail;

void countingSort(unsigned short* first, unsigned short* last)
{
    const size_t n = static_cast<size_t>(last - first);
    if (n == 0)
        return;
    const KeyCounts c = countKeys(first, n, [](unsigned short key) { return key; });
    const uint32_t* start = c.start.get();
    // Every read of the input happened in the counting, so the values can be
    // written back over it: task t fills its share of each value's range.
    parallelFor(0, c.taskCount, 1, [&](int t) {
        const uint32_t* own = c.running(t);
        const uint32_t* before = t > 0 ? c.running(t - 1) : nullptr;
        for (int b = 0; b < kBins; ++b) {
            const uint32_t from = before ? before[b] : 0;
            if (own[b] > from)
                std::fill_n(first + size_t(start[b]) + from, own[b] - from, static_cast<unsigned short>(b));
        }
    }, c.taskCount);
}

void countingSortRecords(const PixelRecord* first, const PixelRecord* last, PixelRecord* out)
{
    countingSortRecordsBy(first, last, out, [](const PixelRecord& r) { return r.value; });
}
