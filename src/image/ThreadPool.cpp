#include "image/ThreadPool.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

thread_local int threadWorkerIndex = 0;

namespace {

// An index that has been taken by a worker; never a valid loop index.
constexpr int kClaimed = INT_MIN;

// Bounded wait (a few tens of microseconds) for a flag before blocking. It
// yields rather than spins, so that with every core taken by waiting workers
// the thread they wait for still gets to run.
void spinFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 256 && !flag.load(std::memory_order_acquire); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (int i = 0; i < 64 && !flag.load(std::memory_order_acquire); ++i)
        std::this_thread::yield();
}

class ThreadPool;
thread_local ThreadPool* threadCurrentPool = nullptr;

class ThreadPool {
public:
    struct Worker {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable condition;
        bool go = false;
        bool done = false;
        // Mirrors of go and done that a waiting side polls briefly before it
        // blocks: a futex wake-up costs tens of microseconds per worker, far
        // more than a short loop, and passes come in quick succession.
        std::atomic<bool> goSignal{false};
        std::atomic<bool> doneSignal{false};
        bool stop = false;
        std::function<void(int)> body;
        std::vector<std::atomic<int>>* indices = nullptr;
        int count = 0;
        int index = 0;
        ThreadPool* pool = nullptr;
        std::exception_ptr error;

        void threadMain();
        void waitDone();
        void stopThread();
    };

    explicit ThreadPool(int threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void run(int first, int last, int step, const std::function<void(int)>& body);
    int size() const { return static_cast<int>(workers.size()); }

    std::vector<std::unique_ptr<Worker>> workers;
    std::mutex mutex;
    std::unique_ptr<std::vector<std::atomic<int>>> indices;
    bool busy = false;
};

std::mutex& globalPoolMutex()
{
    static std::mutex m;
    return m;
}

std::list<std::unique_ptr<ThreadPool>>& globalPools()
{
    static std::list<std::unique_ptr<ThreadPool>> pools;
    return pools;
}

ThreadPool::ThreadPool(int threadCount)
    : indices(std::make_unique<std::vector<std::atomic<int>>>())
{
    workers.reserve(threadCount);
    for (int i = 0; i < threadCount; ++i) {
        auto w = std::make_unique<Worker>();
        w->index = i;
        w->pool = this;
        workers.push_back(std::move(w));
    }
    // Threads start after every worker has its final address.
    for (auto& w : workers) {
        Worker* raw = w.get();
        raw->thread = std::thread([raw] { raw->threadMain(); });
    }
}

ThreadPool::~ThreadPool()
{
    for (auto& w : workers) {
        w->stopThread();
        if (w->thread.joinable()) {
            std::fprintf(stderr, "ThreadPool: worker thread still joinable after stop\n");
            std::abort();
        }
    }
}

void ThreadPool::Worker::threadMain()
{
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    for (;;) {
        spinFor(goSignal);
        lock.lock();
        condition.wait(lock, [this] { return go; });
        goSignal.store(false, std::memory_order_relaxed);
        if (stop)
            return;
        threadWorkerIndex = index;
        threadCurrentPool = pool;
        std::vector<std::atomic<int>>& table = *indices;
        for (int k = 0; k < count; ++k) {
            if (table[k].load(std::memory_order_relaxed) == kClaimed)
                continue;
            const int value = table[k].exchange(kClaimed, std::memory_order_acq_rel);
            if (value == kClaimed)
                continue;
            try {
                body(value);
            } catch (...) {
                if (!error)
                    error = std::current_exception();
            }
        }
        threadWorkerIndex = 0;
        threadCurrentPool = nullptr;
        go = false;
        done = true;
        doneSignal.store(true, std::memory_order_release);
        lock.unlock();
        condition.notify_one();
    }
}

void ThreadPool::Worker::waitDone()
{
    spinFor(doneSignal);
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return done; });
    done = false;
    doneSignal.store(false, std::memory_order_relaxed);
}

void ThreadPool::Worker::stopThread()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        stop = true;
        goSignal.store(true, std::memory_order_release);
    }
    condition.notify_one();
    thread.join();
}

void ThreadPool::run(int first, int last, int step, const std::function<void(int)>& body)
{
    long long count = 0;
    const long long span = static_cast<long long>(last) - first;
    if (step > 0 && span > 0)
        count = (span - 1) / step + 1;
    else if (step < 0 && span < 0)
        count = (span + 1) / step + 1;
    if (count <= 0)
        return;

    if (indices->size() < static_cast<size_t>(count))
        indices = std::make_unique<std::vector<std::atomic<int>>>(static_cast<size_t>(count));
    for (auto& w : workers) {
        w->indices = indices.get();
        w->count = static_cast<int>(count);
        w->body = body;
        w->error = nullptr;
    }
    std::vector<std::atomic<int>>& table = *indices;
    for (long long k = 0; k < count; ++k)
        table[k].store(static_cast<int>(first + k * step), std::memory_order_relaxed);
    for (auto& w : workers) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->go = true;
            w->goSignal.store(true, std::memory_order_release);
        }
        w->condition.notify_one();
    }
    std::exception_ptr firstError;
    for (auto& w : workers) {
        w->waitDone();
        if (w->error && !firstError)
            firstError = w->error;
        w->error = nullptr;
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

} // namespace

void parallelFor(int first, int last, int step, const std::function<void(int)>& body, int threadCount)
{
    ThreadPool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(globalPoolMutex());
        for (auto& p : globalPools()) {
            if (!p->busy && p->size() == threadCount) {
                pool = p.get();
                break;
            }
        }
        if (!pool) {
            globalPools().push_back(std::make_unique<ThreadPool>(threadCount));
            pool = globalPools().back().get();
        }
        pool->busy = true;
    }
    struct Release {
        ThreadPool* pool;
        ~Release()
        {
            std::lock_guard<std::mutex> lock(globalPoolMutex());
            pool->busy = false;
        }
    } release{pool};
    pool->run(first, last, step, body);
}

int hardwareConcurrency()
{
    static const int n = [] {
        const unsigned c = std::thread::hardware_concurrency();
        return c == 0 ? 1 : static_cast<int>(c);
    }();
    return n;
}

void lockCurrentPoolMutex()
{
    threadCurrentPool->mutex.lock();
}

void unlockCurrentPoolMutex()
{
    threadCurrentPool->mutex.unlock();
}

void shutdownThreadPools()
{
    std::list<std::unique_ptr<ThreadPool>> pools;
    {
        std::lock_guard<std::mutex> lock(globalPoolMutex());
        pools.swap(globalPools());
    }
    pools.clear();
}
