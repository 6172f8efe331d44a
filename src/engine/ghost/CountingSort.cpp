#include "engine/ghost/CountingSort.h"

#include <algorithm>

using namespace counting_sort_detail;

void countingSort(unsigned short* first, unsigned short* last)
{
    const size_t n = static_cast<size_t>(last - first);
    if (n == 0)
        return;
    checkLength(n);
    const int taskCount = engineThreadCount();
    std::unique_ptr<uint32_t[]> start(new uint32_t[kBins + 1]());
    std::unique_ptr<uint32_t[]> counts(new uint32_t[size_t(taskCount) * kBins]());
    std::unique_ptr<uint32_t[]> offsets(new uint32_t[size_t(taskCount) * kBins]());
    const size_t chunk = sliceChunk(n, taskCount);
    const int binsPerTask = (taskCount + kBins - 1) / taskCount;
    uint32_t* startTable = start.get();
    uint32_t* countTable = counts.get();
    uint32_t* offsetTable = offsets.get();

    parallelFor(0, taskCount, 1, [&](int t) {
        uint32_t* own = countTable + size_t(t) * kBins;
        const size_t begin = std::min(n, size_t(t) * chunk), end = std::min(n, (size_t(t) + 1) * chunk);
        for (size_t i = begin; i < end; ++i)
            ++own[first[i]];
    }, taskCount);

    parallelFor(0, taskCount, 1, [&](int t) {
        const int b0 = t * binsPerTask, b1 = std::min(kBins, (t + 1) * binsPerTask);
        for (int b = b0; b < b1; ++b) {
            uint32_t total = countTable[b];
            offsetTable[b] = 0;
            for (int k = 1; k < taskCount; ++k) {
                offsetTable[size_t(k) * kBins + b] =
                    offsetTable[size_t(k - 1) * kBins + b] + countTable[size_t(k - 1) * kBins + b];
                total += countTable[size_t(k) * kBins + b];
            }
            startTable[b + 1] = total;
        }
    }, taskCount);

    startTable[0] = 0;
    for (int b = 1; b < kBins; ++b)
        startTable[b] += startTable[b - 1];

    // Every read of the input happened in the histogram, so the values can be
    // written back over it.
    parallelFor(0, taskCount, 1, [&](int t) {
        const uint32_t* own = countTable + size_t(t) * kBins;
        const uint32_t* ownOffsets = offsetTable + size_t(t) * kBins;
        for (int b = 0; b < kBins; ++b) {
            if (own[b])
                std::fill_n(first + size_t(startTable[b]) + ownOffsets[b], own[b], static_cast<unsigned short>(b));
        }
    }, taskCount);
}

void countingSortRecords(const PixelRecord* first, const PixelRecord* last, PixelRecord* out)
{
    countingSortRecordsBy(first, last, out, [](const PixelRecord& r) { return r.value; });
}
