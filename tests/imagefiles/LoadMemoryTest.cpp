#include "imagefiles/LoadMemory.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <vector>

namespace {

// Reads of 1000 x 1000 pixels that keep 1 byte a pixel and take 2 at their peak.
constexpr PixelLoadBytes kUnitRead{1, 2};
constexpr uint64_t kMillion = 1000000;

struct JobRead {
    int task;
    bool afterOthers;
};

// What other work finds left (a thread's own claims do not count for it).
uint64_t leftForOthers(MemoryBudget& budget)
{
    return std::async(std::launch::async, [&budget] { return budget.available(); }).get();
}

} // namespace

// A job claims all the images its reads keep and the peaks of the reads that
// run at once beyond their images; a read after all others beside all their
// images; a task's later claim replaces its earlier one. A refused read
// leaves the job's claim as it was.
TEST(LoadJobMemory, AJobClaimsEveryImageItKeepsAndThePeaksOfReadsRunAtOnce)
{
    struct Case {
        const char* what;
        int tasks;
        float scale;
        int concurrency;
        std::vector<JobRead> reads;
        uint64_t need;       // bytes the job can hold at once
        int refusedRead;     // with one byte less than the need left: the read refused
    };
    const std::vector<Case> cases = {
        {"one read: its peak", 1, 1.0f, 8, {{0, false}}, 2 * kMillion, 0},
        {"two reads at once (the two decodes of a RAW file): both peaks", 2, 1.0f, 8, {{0, false}, {1, false}},
         4 * kMillion, 1},
        {"two reads one after the other: one image and one peak", 2, 1.0f, 1, {{0, false}, {1, false}},
         3 * kMillion, 1},
        {"three reads, two at once: three images, two beyond them", 3, 1.0f, 2,
         {{0, false}, {1, false}, {2, false}}, 5 * kMillion, 2},
        {"the extra decode of a RAW series beside all images", 4, 1.0f, 1,
         {{0, false}, {1, false}, {2, false}, {3, true}}, 5 * kMillion, 3},
        {"at half size the images are a quarter; the peak is the full read's beside them", 4, 0.5f, 1,
         {{0, false}, {1, false}, {2, false}, {3, false}}, 2 * kMillion + 3 * kMillion / 4, 3},
        {"a task claiming twice (TIFF handed to Qt) counts once", 2, 1.0f, 8, {{0, false}, {0, false}, {1, false}},
         4 * kMillion, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool enough : {true, false}) {
            MemoryReadings readings;
            readings.machine = c.need - (enough ? 0 : 1);
            readings.resident = 0;
            MemoryBudget budget([&readings] { return readings; }, nullptr);
            int refused = -1;
            {
                LoadJobMemory job(c.tasks, c.scale, c.concurrency, budget);
                for (size_t i = 0; i < c.reads.size(); ++i) {
                    const LoadJobMemory::Task task(job, c.reads[i].task, c.reads[i].afterOthers);
                    const uint64_t before = leftForOthers(budget);
                    try {
                        claimReadMemory(1000, 1000, kUnitRead);
                    } catch (const std::bad_alloc&) {
                        refused = int(i);
                        EXPECT_EQ(leftForOthers(budget), before);
                        break;
                    }
                }
                if (enough) {
                    EXPECT_EQ(leftForOthers(budget), 0u);
                }
            }
            EXPECT_EQ(refused, enough ? -1 : c.refusedRead);
            // The job's claim ends with it.
            EXPECT_EQ(leftForOthers(budget), *readings.machine);
        }
    }
}

// Reads of a job do not see each other's claims twice: what a read has
// taken of its claim meanwhile is not counted again.
TEST(LoadJobMemory, WhatTheJobTookAlreadyIsNotCountedTwice)
{
    MemoryReadings readings;
    readings.machine = 4 * kMillion;
    readings.resident = 0;
    MemoryBudget budget([&readings] { return readings; }, nullptr);
    LoadJobMemory job(3, 1.0f, 1, budget);
    for (int i = 0; i < 3; ++i) {
        const LoadJobMemory::Task task(job, i);
        EXPECT_NO_THROW(claimReadMemory(1000, 1000, kUnitRead)) << i;
        // The read's image is resident now.
        *readings.resident += kMillion * 17 / 20;
    }
}
