#include "image/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::vector<int> collect(int first, int last, int step, int threads)
{
    std::mutex m;
    std::vector<int> seen;
    parallelFor(first, last, step, [&](int i) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(i);
    }, threads);
    std::sort(seen.begin(), seen.end());
    return seen;
}

struct RangeCase {
    int first, last, step;
    std::vector<int> expected;
};

TEST(ParallelFor, RunsEveryIndexOfTheRangeOnce)
{
    const std::vector<RangeCase> cases = {
        {0, 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 10, 4, {0, 4, 8}},
        {10, 0, -3, {1, 4, 7, 10}},
        {5, 5, 4, {}},
        {0, -3, 1, {}},
        {0, 3, -1, {}},
        {-5, -1, 2, {-5, -3}},
        {0, 1, 1000, {0}},
        {INT_MAX - 10, INT_MAX, 3, {INT_MAX - 10, INT_MAX - 7, INT_MAX - 4, INT_MAX - 1}},
        {INT_MIN + 7, INT_MIN, -3, {INT_MIN + 1, INT_MIN + 4, INT_MIN + 7}},
        {0, INT_MAX, INT_MAX, {0}},
        {INT_MAX, INT_MIN + 1, INT_MIN + 1, {0, INT_MAX}},
    };
    for (int threads : {1, 8}) {
        for (const auto& c : cases) {
            EXPECT_EQ(collect(c.first, c.last, c.step, threads), c.expected)
                << c.first << ".." << c.last << " step " << c.step << " threads " << threads;
        }
    }
}

TEST(ParallelFor, SingleWorkerRunsInIncreasingPositionOrder)
{
    std::vector<int> order;
    parallelFor(20, 0, -2, [&](int i) { order.push_back(i); }, 1);
    EXPECT_EQ(order, (std::vector<int>{20, 18, 16, 14, 12, 10, 8, 6, 4, 2}));
}

TEST(ParallelFor, WorkerIndicesAreDistinctAndInRange)
{
    const int threads = 4;
    std::atomic<int> running[threads] = {};
    std::atomic<bool> clash{false}, outOfRange{false};
    parallelFor(0, 2000, 1, [&](int) {
        const int w = threadWorkerIndex;
        if (w < 0 || w >= threads) {
            outOfRange = true;
            return;
        }
        if (running[w].fetch_add(1) != 0)
            clash = true;
        std::this_thread::yield();
        running[w].fetch_sub(1);
    }, threads);
    EXPECT_FALSE(clash);
    EXPECT_FALSE(outOfRange);
}

TEST(ParallelFor, BodiesNeverRunOnTheCallingThread)
{
    const auto caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0};
    parallelFor(0, 100, 1, [&](int) {
        if (std::this_thread::get_id() == caller)
            ++onCaller;
    }, 3);
    EXPECT_EQ(onCaller, 0);
}

TEST(ParallelFor, NestedLoopGetsItsOwnPoolAndKeepsTheOuterWorkerIndex)
{
    std::atomic<int> inner{0};
    std::atomic<bool> indexChanged{false};
    parallelFor(0, 8, 1, [&](int) {
        const int before = threadWorkerIndex;
        parallelFor(0, 16, 1, [&](int) { ++inner; }, 2);
        if (threadWorkerIndex != before)
            indexChanged = true;
    }, 2);
    EXPECT_EQ(inner, 8 * 16);
    EXPECT_FALSE(indexChanged);
}

TEST(ParallelFor, ConcurrentCallersUseDistinctPools)
{
    std::atomic<long long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int rep = 0; rep < 50; ++rep) {
                parallelFor(0, 100, 1, [&](int i) {
                    lockCurrentPoolMutex();
                    total += i;
                    unlockCurrentPoolMutex();
                }, 3);
            }
        });
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(total, 4LL * 50 * 4950);
}

TEST(ParallelFor, FirstExceptionReachesTheCallerAndThePoolStaysUsable)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(parallelFor(0, 100, 1, [&](int i) {
        ++ran;
        if (i == 37)
            throw std::bad_alloc();
    }, 4), std::bad_alloc);
    EXPECT_EQ(ran, 100); // every index still ran once
    std::atomic<int> after{0};
    parallelFor(0, 50, 1, [&](int) { ++after; }, 4);
    EXPECT_EQ(after, 50);
}

TEST(ParallelFor, EachWorkerHasItsOwnCopyOfTheBody)
{
    const int threads = 4;
    std::mutex m;
    std::map<int, std::set<const void*>> copiesByWorker;
    parallelFor(0, 4000, 1, [&, own = 0](int) mutable {
        ++own;
        std::lock_guard<std::mutex> lock(m);
        copiesByWorker[threadWorkerIndex].insert(&own);
    }, threads);
    std::set<const void*> all;
    for (const auto& [worker, copies] : copiesByWorker) {
        EXPECT_EQ(copies.size(), 1u) << "worker " << worker;
        all.insert(copies.begin(), copies.end());
    }
    EXPECT_EQ(all.size(), copiesByWorker.size());
}

// Positions are claimed in increasing order, so a body may wait for every
// lower position to finish (a wavefront) without the loop ever stalling.
TEST(ParallelFor, BodiesMayWaitForLowerPositions)
{
    for (int count : {7, 100, 5000}) {
        std::vector<std::atomic<bool>> finished(count);
        parallelFor(0, count, 1, [&](int i) {
            if (i > 0) {
                while (!finished[i - 1].load(std::memory_order_acquire))
                    std::this_thread::yield();
            }
            finished[i].store(true, std::memory_order_release);
        }, 8);
        EXPECT_TRUE(finished[count - 1]) << count;
    }
}

// Idle workers and a waiting caller go to sleep after a while; loops must wake
// them, also straight after, and back-to-back loops must not lose one.
TEST(ParallelFor, LoopsAfterIdlePeriodsAndInQuickSuccession)
{
    std::atomic<long long> sum{0};
    for (int rep = 0; rep < 5; ++rep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        parallelFor(0, 8, 1, [&](int i) { sum += i; }, 8);
    }
    parallelFor(0, 8, 1, [&](int i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the caller sleeps too
        sum += i;
    }, 8);
    for (int rep = 0; rep < 500; ++rep)
        parallelFor(0, 3, 1, [&](int i) { sum += i; }, 8);
    EXPECT_EQ(sum, 6 * 28LL + 500 * 3LL);
}

TEST(ParallelFor, WritesAreVisibleToTheCaller)
{
    std::vector<int> out(10000, 0);
    parallelFor(0, 10000, 1, [&](int i) { out[i] = i * 3; }, 8);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(out[i], i * 3);
}

TEST(ParallelFor, ShutdownAndReuse)
{
    std::atomic<int> n{0};
    parallelFor(0, 10, 1, [&](int) { ++n; }, 2);
    shutdownThreadPools();
    parallelFor(0, 10, 1, [&](int) { ++n; }, 2);
    EXPECT_EQ(n, 20);
}

int processThreads()
{
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}

TEST(ParallelFor, ReleasingIdlePoolsEndsTheirThreadsAndKeepsTheBusyOnes)
{
    std::atomic<int> n{0};
    parallelFor(0, 16, 1, [&](int) { ++n; }, 5);
    const int withIdlePool = processThreads();
    // Called from inside a loop: the loop's own pool keeps its workers.
    parallelFor(0, 16, 1, [&](int) {
        releaseIdleThreadPools();
        ++n;
    }, 3);
    EXPECT_LE(processThreads(), withIdlePool - 5 + 3);
    releaseIdleThreadPools();
    EXPECT_LE(processThreads(), withIdlePool - 5);
    parallelFor(0, 16, 1, [&](int) { ++n; }, 5);
    EXPECT_EQ(n, 48);
}

} // namespace

namespace {

// Bounds the thread starts (as a limit on tasks would) for the life of a
// test's scope, on pools started anew.
struct ThreadStartBound {
    explicit ThreadStartBound(int count)
    {
        shutdownThreadPools();
        limitThreadStartsForTesting(count);
    }
    ~ThreadStartBound()
    {
        limitThreadStartsForTesting(-1);
        shutdownThreadPools();
    }
};

} // namespace

// Where the system lets a pool start only some of its workers, or none (the
// calling thread then runs the loop), every position still runs once, a
// result built in per-worker scratch sized by the requested count is the
// unlimited one, each worker has its own copy of the body, the first
// exception comes back after every position ran, and nested loops run too,
// leaving the caller's worker index as it was.
TEST(ParallelFor, PoolsThatCouldStartFewOrNoWorkersRunEveryPositionOnce)
{
    const int threads = 8;
    long long expectedSum = 0;
    for (int i = 0; i < 5000; ++i)
        expectedSum += (i * 7) % 13;
    for (int allowed : {0, 1, 3}) {
        SCOPED_TRACE(allowed);
        const ThreadStartBound bound(allowed);
        EXPECT_EQ(collect(10, 0, -3, threads), (std::vector<int>{1, 4, 7, 10}));

        std::vector<long long> partial(threads, 0);
        std::atomic<bool> outOfRange{false};
        std::mutex m;
        std::map<int, std::set<const void*>> copiesByWorker;
        parallelFor(0, 5000, 1, [&, own = 0](int i) mutable {
            const int w = threadWorkerIndex;
            if (w < 0 || w >= threads) {
                outOfRange = true;
                return;
            }
            partial[size_t(w)] += (i * 7) % 13;
            ++own;
            std::lock_guard<std::mutex> lock(m);
            copiesByWorker[w].insert(&own);
        }, threads);
        EXPECT_FALSE(outOfRange);
        long long sum = 0;
        for (long long p : partial)
            sum += p;
        EXPECT_EQ(sum, expectedSum);
        for (const auto& [worker, copies] : copiesByWorker)
            EXPECT_EQ(copies.size(), 1u) << "worker " << worker;

        std::atomic<int> ran{0};
        EXPECT_THROW(parallelFor(0, 100, 1, [&](int i) {
            ++ran;
            if (i == 37)
                throw std::runtime_error("first");
        }, threads), std::runtime_error);
        EXPECT_EQ(ran, 100);

        threadWorkerIndex = 5; // as on a worker of an outer loop
        std::atomic<int> inner{0};
        std::atomic<bool> indexChanged{false};
        parallelFor(0, 8, 1, [&](int) {
            const int before = threadWorkerIndex;
            parallelFor(0, 16, 1, [&](int) {
                lockCurrentPoolMutex();
                ++inner;
                unlockCurrentPoolMutex();
            }, 4);
            if (threadWorkerIndex != before)
                indexChanged = true;
        }, 4);
        EXPECT_EQ(threadWorkerIndex, 5);
        threadWorkerIndex = 0;
        EXPECT_EQ(inner, 8 * 16);
        EXPECT_FALSE(indexChanged);
    }
}

// A pool that came up short starts its missing workers again, once the last
// refusal is a second old: not at every loop (each refused start maps and
// unmaps a stack), and not never (the limit may have room again).
TEST(ParallelFor, APoolThatCameUpShortTriesAgainLaterNotAtEveryLoop)
{
    const ThreadStartBound bound(2);
    std::atomic<int> n{0};
    parallelFor(0, 64, 1, [&](int) { ++n; }, 6);
    const auto start = std::chrono::steady_clock::now();
    for (int rep = 0; rep < 20; ++rep)
        parallelFor(0, 64, 1, [&](int) { ++n; }, 6);
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(900);
    const int refused = limitThreadStartsForTesting(-1);
    if (quick) {
        EXPECT_EQ(refused, 1) << "a refused start was tried again within a second";
    }
    const int withShortPool = processThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    parallelFor(0, 64, 1, [&](int) { ++n; }, 6);
    EXPECT_EQ(processThreads(), withShortPool + 4);
    EXPECT_EQ(n, 22 * 64);
}

// A thread that work cannot do without, refused, gets the idle pools'
// threads given back before it gives up with "Out of memory." (bad_alloc).
TEST(ParallelFor, AThreadThatCannotStartGivesBackTheIdlePoolsAndFailsAsOutOfMemory)
{
    const ThreadStartBound bound(5);
    parallelFor(0, 16, 1, [](int) {}, 5);
    const int withIdlePool = processThreads();
    limitThreadStartsForTesting(0);
    EXPECT_THROW(startThread([] {}), std::bad_alloc);
    EXPECT_EQ(processThreads(), withIdlePool - 5);
    limitThreadStartsForTesting(-1);
    std::thread started = startThread([] {});
    started.join();
}
