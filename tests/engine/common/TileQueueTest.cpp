/*
 * Runs miniature parallel passes through the tile queue and its buffer pools, and checks each
 * item's result arrives once with pools refilled. MiniPass fills a buffer per item with the item
 * index and hands it to TileWork through submitAndHelp, then drain sends finished jobs to
 * writeBack. writeBack stores each item's sum and counts its writes, and expectAllWrittenOnce
 * checks both afterwards. The tests cover TileQueue order and blocking, pool alignment and reuse
 * order, passes over several thread and job counts, bodies that skip the queue, and a throwing
 * job.
 */
#include "engine/common/TileQueue.h"
#include "image/ThreadPool.h"
#include "engine/WithTimeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Each work buffer holds this many ints, so the pools below are sized kValues * sizeof(int) bytes.
constexpr int kValues = 64; // ints per work buffer

// A miniature pass over `jobCount` work items in the shape of the layer passes:
// each body fills an input buffer with its index, submits it, helps, and
// drains; every item's result must land exactly once in `sums`.
struct MiniPass {
    int threadCount;
    int jobCount;
    // The default of -1 matches no item, because items are numbered from 0.
    int throwAt = -1;       // job function throws for this item
    // Zero turns this off through the `directEvery &&` test; with 3, items 0, 3, 6 and so on never
    // take a buffer.
    int directEvery = 0;    // every n-th item is done by its body without queueing, like an edge tile
    std::vector<int64_t> sums;
    // These are atomic because the direct path and writeBack run inside parallelFor bodies; each
    // item touches only its own slot.
    std::vector<std::atomic<int>> writes;

    MiniPass(int threads, int jobs) : threadCount(threads), jobCount(jobs), sums(jobs, 0), writes(jobs) {}

    // Maps each input v to 2v + 1, so an input filled with item 3 gives outputs that sum to 64 * 7
    // = 448, which is expected(3).
    static void work(const TileJob& job)
    {
        const int* in = static_cast<const int*>(job.input);
        int* out = static_cast<int*>(job.output);
        for (int i = 0; i < kValues; ++i)
            out[i] = 2 * in[i] + 1;
        std::this_thread::yield(); // let other bodies interleave
    }

    // result.x carries the item index set at submission, so the result lands in its own item's
    // slot whichever body drains it.
    void writeBack(const TileJob& result)
    {
        const int* out = static_cast<const int*>(result.output);
        int64_t sum = 0;
        for (int i = 0; i < kValues; ++i)
            sum += out[i];
        sums[result.x] = sum;
        writes[result.x]++;
    }

    static int64_t expected(int item) { return static_cast<int64_t>(kValues) * (2 * item + 1); }

    // Input and output buffers come from separate pools, and after parallelFor returns both the
    // job and result queues must be empty.
    void runBuffers(WorkBufferPool& inputs, WorkBufferPool& outputs)
    {
        TileWork work;
        parallelFor(0, jobCount, 1, [&](int item) {
            if (directEvery && item % directEvery == 0) {
                sums[item] = expected(item);
                writes[item]++;
            } else {
                int* input = static_cast<int*>(inputs.take());
                for (int i = 0; i < kValues; ++i)
                    input[i] = item;
                TileJob job;
                job.x = item;
                job.input = input;
                work.submitAndHelp(job, inputs, outputs, [&](const TileJob& j) {
                    if (j.x == throwAt)
                        throw std::runtime_error("job failed");
                    MiniPass::work(j);
                });
            }
            // Every body drains, including those that skipped the queue, so results of jobs
            // submitted by other bodies still reach writeBack.
            work.drain(outputs, [&](const TileJob& r) { writeBack(r); });
        }, threadCount);
        EXPECT_EQ(work.jobs.size(), 0u);
        EXPECT_EQ(work.results.size(), 0u);
    }

    // Each record from the single pool carries both its input and output buffer, so one pool
    // replaces the two used by runBuffers.
    void runRecords(WorkRecordPool& records)
    {
        TileWork work;
        parallelFor(0, jobCount, 1, [&](int item) {
            TileJob record = records.take();
            int* input = static_cast<int*>(record.input);
            for (int i = 0; i < kValues; ++i)
                input[i] = item;
            record.x = item;
            work.submitAndHelp(record, records, [&](const TileJob& j) {
                if (j.x == throwAt)
                    throw std::runtime_error("job failed");
                MiniPass::work(j);
            });
            work.drain(records, [&](const TileJob& r) { writeBack(r); });
        }, threadCount);
        EXPECT_EQ(work.jobs.size(), 0u);
        EXPECT_EQ(work.results.size(), 0u);
    }

    // ASSERT stops at the first failing item rather than reporting every later one.
    void expectAllWrittenOnce() const
    {
        for (int item = 0; item < jobCount; ++item) {
            ASSERT_EQ(writes[item].load(), 1) << "item " << item;
            ASSERT_EQ(sums[item], expected(item)) << "item " << item;
        }
    }
};

// One pass configuration: the pool sizes are derived from the thread count.
struct Shape {
    int threads;
    int jobs;
};

// One job, fewer jobs than buffers, and many more jobs than buffers, on 1- and
// 2-thread pools and a wider one.
const Shape kShapes[] = {{1, 1}, {2, 1}, {1, 5}, {2, 3}, {2, 500}, {1, 300}, {4, 1000}, {8, 37}};

} // namespace

// Items come out in push order, and tryTake returns false rather than blocking on an empty queue.
TEST(TileQueue, KeepsOrderAndTryTakeReportsEmpty)
{
    TileQueue<int> q;
    int v = -1;
    EXPECT_FALSE(q.tryTake(v));
    for (int i = 0; i < 5; ++i)
        q.push(i);
    EXPECT_EQ(q.size(), 5u);
    EXPECT_EQ(q.take(), 0);
    ASSERT_TRUE(q.tryTake(v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(q.take(), 2);
    EXPECT_EQ(q.take(), 3);
    EXPECT_EQ(q.take(), 4);
    EXPECT_FALSE(q.tryTake(v));
}

// The producer sleeps 20 ms before pushing, so take must wait for the push from the other thread.
TEST(TileQueue, TakeWaitsForAPushFromAnotherThread)
{
    runWithTimeout([] {
        TileQueue<int> q;
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            q.push(42);
        });
        EXPECT_EQ(q.take(), 42);
        producer.join();
    });
}

// Six buffers are each 16-byte aligned and distinct, and the pool reports none left once all are
// taken.
TEST(TileQueue, PoolsHandOutAlignedDistinctBuffers)
{
    WorkBufferPool pool(6, 1000);
    EXPECT_EQ(pool.capacity(), 6);
    std::vector<void*> taken;
    for (int i = 0; i < 6; ++i) {
        taken.push_back(pool.take());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(taken.back()) % 16, 0u);
    }
    EXPECT_EQ(pool.available(), 0);
    for (size_t i = 0; i < taken.size(); ++i)
        for (size_t j = i + 1; j < taken.size(); ++j)
            EXPECT_NE(taken[i], taken[j]);
    // The buffer given back last is handed out first (it is the one still
    // in the cache).
    pool.push(taken[2]);
    pool.push(taken[4]);
    EXPECT_EQ(pool.take(), taken[4]);
    pool.push(taken[1]);
    EXPECT_EQ(pool.take(), taken[1]);
    EXPECT_EQ(pool.take(), taken[2]);
    // Buffers held outside the queue are still freed by the pool (ASan checks).
    pool.push(taken[0]);

    // A record's input and output are each 16-byte aligned, and output starts at least 100 bytes
    // after input, so the input area ends before the output begins.
    WorkRecordPool records(3, 100, 48);
    TileJob r = records.take();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.input) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.output) % 16, 0u);
    EXPECT_GE(static_cast<char*>(r.output) - static_cast<char*>(r.input), 100);
}

// Pools hold two buffers per thread, so the larger shapes force buffers to be reused many times,
// and both pools must be full again at the end.
TEST(TileQueue, BufferPoolPassCompletesAndReturnsEveryBuffer)
{
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.threads << " threads, " << s.jobs << " jobs");
        runWithTimeout([&] {
            MiniPass pass(s.threads, s.jobs);
            WorkBufferPool inputs(2 * s.threads, kValues * sizeof(int));
            WorkBufferPool outputs(2 * s.threads, kValues * sizeof(int));
            pass.runBuffers(inputs, outputs);
            pass.expectAllWrittenOnce();
            EXPECT_EQ(inputs.available(), inputs.capacity());
            EXPECT_EQ(outputs.available(), outputs.capacity());
        });
    }
}

// With every third of 200 items done directly, those bodies take no buffers but still drain.
TEST(TileQueue, BodiesThatSkipTheQueueStillDrain)
{
    for (int threads : {1, 2, 3}) {
        runWithTimeout([&] {
            MiniPass pass(threads, 200);
            pass.directEvery = 3;
            WorkBufferPool inputs(2 * threads, kValues * sizeof(int));
            WorkBufferPool outputs(2 * threads, kValues * sizeof(int));
            pass.runBuffers(inputs, outputs);
            pass.expectAllWrittenOnce();
            EXPECT_EQ(outputs.available(), outputs.capacity());
        });
    }
}

// Three records per thread serve a pass that needs both an input and an output per job.
TEST(TileQueue, RecordPoolPassCompletesAndReturnsEveryRecord)
{
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(testing::Message() << s.threads << " threads, " << s.jobs << " jobs");
        runWithTimeout([&] {
            MiniPass pass(s.threads, s.jobs);
            WorkRecordPool records(3 * s.threads, kValues * sizeof(int), kValues * sizeof(int));
            pass.runRecords(records);
            pass.expectAllWrittenOnce();
            EXPECT_EQ(records.available(), records.capacity());
        });
    }
}

// A failing job must not leave other bodies waiting for buffers that never
// come back: the pass ends with the job's exception and full pools.
TEST(TileQueue, FailingJobEndsThePassWithItsException)
{
    // Item 17 throws in a 300-item pass, once with two buffer pools and once with a record pool.
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        runWithTimeout([&] {
            MiniPass pass(threads, 300);
            pass.throwAt = 17;
            WorkBufferPool inputs(2 * threads, kValues * sizeof(int));
            WorkBufferPool outputs(2 * threads, kValues * sizeof(int));
            EXPECT_THROW(pass.runBuffers(inputs, outputs), std::runtime_error);
            EXPECT_EQ(inputs.available(), inputs.capacity());
            EXPECT_EQ(outputs.available(), outputs.capacity());

            MiniPass recordPass(threads, 300);
            recordPass.throwAt = 17;
            WorkRecordPool records(3 * threads, kValues * sizeof(int), kValues * sizeof(int));
            EXPECT_THROW(recordPass.runRecords(records), std::runtime_error);
            EXPECT_EQ(records.available(), records.capacity());
        });
    }
}
