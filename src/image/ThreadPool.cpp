#include "image/ThreadPool.h"

#include <QFileInfo>
#include <QString>
#include <QThreadPool>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

thread_local int threadWorkerIndex = 0;

namespace {

// Waiting on a 32-bit word. Linux futexes wake every sleeping worker with one
// call and need no mutex hand-off on the way back, which a condition variable
// would serialise.
void futexWait(std::atomic<int32_t>& word, int32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<int32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Passes come in quick succession, so a waiting side first polls: spinning
// (cheap to leave, but it holds the core), then yielding (gives the core to
// whatever else is runnable, such as the caller's serial work), then sleeping.
constexpr auto kSpinTime = std::chrono::microseconds(20);
constexpr auto kYieldTime = std::chrono::microseconds(100);

// When a pool's workers and its caller outnumber the cores (`oversubscribed`),
// a spinning thread can keep the one it waits for off its core (about 20 us
// per empty loop at 8 workers on 8 cores), so such pools only yield.
template <typename Ready>
bool pollFor(Ready ready, bool oversubscribed)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0;; ++i) {
        if (ready())
            return true;
        if ((i & 31) == 31 || oversubscribed) {
            const auto elapsed = Clock::now() - start;
            if (elapsed > kSpinTime + kYieldTime)
                return false;
            if (elapsed > kSpinTime || oversubscribed) {
                std::this_thread::yield();
                continue;
            }
        }
        cpuRelax();
    }
}

class ThreadPool;
thread_local ThreadPool* threadCurrentPool = nullptr;

// Thread starts the tests still allow (negative: no bound), and how many
// their bound refused.
std::atomic<int> testThreadStartsLeft{-1};
std::atomic<int> testThreadStartsRefused{0};

// A thread, or std::system_error where the system (or a test's bound) refuses it.
template <typename Main>
std::thread launchThread(Main&& main)
{
    for (int left = testThreadStartsLeft.load(); left >= 0;) {
        if (left == 0) {
            ++testThreadStartsRefused;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        if (testThreadStartsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    return std::thread(std::forward<Main>(main));
}

// The kernel counts a thread against a limit on tasks until it is released,
// a moment after its join, as it leaves /proc/self/task: waits for that, a
// second at the most.
void waitUntilTasksLeave(const std::vector<pid_t>& tasks)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (pid_t task : tasks) {
        const QString entry = QStringLiteral("/proc/self/task/%1").arg(task);
        while (QFileInfo::exists(entry) && std::chrono::steady_clock::now() < deadline)
            ::usleep(500);
    }
}

class ThreadPool {
public:
    struct alignas(64) Worker {
        std::thread thread;
        std::function<void(int)> body;
        std::exception_ptr error;
        int index = 0;
        int32_t startGeneration = 0; // the last loop published before this worker started
        std::atomic<pid_t> task{0}; // the kernel's id of its thread, once it runs
        ThreadPool* pool = nullptr;

        void threadMain();
    };

    explicit ThreadPool(int threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void run(int first, int last, int step, const std::function<void(int)>& body);
    int size() const { return static_cast<int>(workers.size()); }
    // Starts the workers a limit on tasks refused before, when the last
    // refusal is old enough; caller only, between loops.
    void growIfDue();
    // Ends the workers; the kernel's ids of their threads. Once.
    std::vector<pid_t> stop();

    const int requested; // the thread count the pool is looked up by
    std::vector<std::unique_ptr<Worker>> workers;
    std::mutex mutex; // the bodies' mutex; the pool's machinery is lock-free
    bool busy = false; // guarded by the global pool mutex
    const bool oversubscribed; // the requested workers plus the caller outnumber the hardware threads

private:
    // The loop in progress; written by the caller before `generation` is
    // published, read-only for the workers.
    long long first = 0;
    long long step = 1;
    long long count = 0;
    long long chunk = 1;
    bool stopping = false;

    // Each on its own cache line: the claim cursor is hammered by every
    // worker, the generation is polled by idle ones.
    alignas(64) std::atomic<long long> next{0};
    alignas(64) std::atomic<int32_t> generation{0};
    std::atomic<int32_t> sleepers{0};
    alignas(64) std::atomic<int32_t> pending{0};
    std::atomic<int32_t> callerSleeping{0};

    // Refused starts are tried again no sooner than this: a failed start
    // costs a stack mapped and unmapped, too much for every loop.
    static constexpr auto kRetryInterval = std::chrono::seconds(1);
    std::chrono::steady_clock::time_point lastRefusal;

    void startWorkers();
    void runOnCaller(const std::function<void(int)>& body);
    void runPositions(Worker& worker);
    void finishWorker();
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
    : requested(std::max(threadCount, 1))
    , oversubscribed(requested >= hardwareConcurrency())
{
    workers.reserve(size_t(requested));
    startWorkers();
}

// A thread is refused under a limit on tasks (a pids control group, systemd's
// TasksMax, RLIMIT_NPROC) or where its stack does not fit the limits on
// memory. The pool then runs with the workers it has; the first refusal ends
// the attempt, as the next start would meet the same limit.
void ThreadPool::startWorkers()
{
    while (size() < requested) {
        try {
            auto w = std::make_unique<Worker>();
            w->index = size();
            w->pool = this;
            w->startGeneration = generation.load(std::memory_order_relaxed);
            Worker* raw = w.get();
            w->thread = launchThread([raw] { raw->threadMain(); });
            workers.push_back(std::move(w));
        } catch (const std::system_error&) {
            lastRefusal = std::chrono::steady_clock::now();
            return;
        } catch (const std::bad_alloc&) {
            lastRefusal = std::chrono::steady_clock::now();
            return;
        }
    }
}

void ThreadPool::growIfDue()
{
    if (size() < requested && std::chrono::steady_clock::now() - lastRefusal >= kRetryInterval)
        startWorkers();
}

ThreadPool::~ThreadPool()
{
    stop();
}

std::vector<pid_t> ThreadPool::stop()
{
    std::vector<pid_t> tasks;
    if (stopping)
        return tasks;
    stopping = true;
    generation.fetch_add(1, std::memory_order_seq_cst);
    futexWakeAll(generation);
    for (auto& w : workers) {
        w->thread.join();
        tasks.push_back(w->task.load(std::memory_order_relaxed));
    }
    return tasks;
}

void ThreadPool::Worker::threadMain()
{
    task.store(pid_t(::gettid()), std::memory_order_relaxed);
    ThreadPool& p = *pool;
    // Not read from `generation` here: a loop may be published before this thread runs.
    int32_t seen = startGeneration;
    for (;;) {
        const auto published = [&] { return p.generation.load(std::memory_order_acquire) != seen; };
        if (!pollFor(published, p.oversubscribed)) {
            p.sleepers.fetch_add(1, std::memory_order_seq_cst);
            while (!published())
                futexWait(p.generation, seen);
            p.sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        seen = p.generation.load(std::memory_order_acquire);
        if (p.stopping)
            return;
        threadWorkerIndex = index;
        threadCurrentPool = &p;
        p.runPositions(*this);
        threadWorkerIndex = 0;
        threadCurrentPool = nullptr;
        p.finishWorker();
    }
}

// Positions are claimed in increasing order from one cursor, a chunk at a
// time: a chunk of consecutive positions runs in order on one worker, so a
// body that waits for lower positions still cannot wait forever.
void ThreadPool::runPositions(Worker& worker)
{
    for (;;) {
        long long k = next.fetch_add(chunk, std::memory_order_relaxed);
        if (k >= count)
            return;
        const long long end = std::min(k + chunk, count);
        for (; k < end; ++k) {
            try {
                worker.body(static_cast<int>(first + k * step));
            } catch (...) {
                if (!worker.error)
                    worker.error = std::current_exception();
            }
        }
    }
}

void ThreadPool::finishWorker()
{
    // The caller may return (and run the next loop) as soon as `pending`
    // reaches zero; only the futex word itself is touched afterwards.
    if (pending.fetch_sub(1, std::memory_order_seq_cst) == 1 && callerSleeping.load(std::memory_order_seq_cst))
        futexWakeAll(pending);
}

void ThreadPool::run(int firstIndex, int last, int stepSize, const std::function<void(int)>& body)
{
    long long n = 0;
    const long long span = static_cast<long long>(last) - firstIndex;
    if (stepSize > 0 && span > 0)
        n = (span - 1) / stepSize + 1;
    else if (stepSize < 0 && span < 0)
        n = (span + 1) / stepSize + 1;
    if (n <= 0)
        return;

    const long long threads = std::max(size(), 1);
    first = firstIndex;
    step = stepSize;
    count = n;
    // Single positions while there are few per worker (load balance, and the
    // order of starts stays that of the positions); chunks once claims on the
    // shared cursor would cost more than tiny bodies.
    chunk = n >= threads * 64 ? n / (threads * 16) : 1;
    next.store(0, std::memory_order_relaxed);
    if (workers.empty()) {
        runOnCaller(body);
        return;
    }
    for (auto& w : workers) {
        w->body = body; // every worker gets its own copy, made here
        w->error = nullptr;
    }
    pending.store(static_cast<int32_t>(threads), std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) > 0)
        futexWakeAll(generation);

    const auto finished = [this] { return pending.load(std::memory_order_acquire) == 0; };
    if (!pollFor(finished, oversubscribed)) {
        callerSleeping.store(1, std::memory_order_seq_cst);
        for (int32_t left; (left = pending.load(std::memory_order_seq_cst)) != 0;)
            futexWait(pending, left);
        callerSleeping.store(0, std::memory_order_relaxed);
    }

    std::exception_ptr firstError;
    for (auto& w : workers) {
        if (w->error && !firstError)
            firstError = w->error;
        w->error = nullptr;
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

// Without a single worker the caller runs the loop itself, in position order,
// seeing what a worker would: its own copy of the body, worker index 0 and
// this pool's mutex. A caller that is itself a worker of an outer loop gets
// its own index and pool back afterwards.
void ThreadPool::runOnCaller(const std::function<void(int)>& body)
{
    Worker caller;
    caller.pool = this;
    caller.body = body;
    struct Restore {
        int index = threadWorkerIndex;
        ThreadPool* pool = threadCurrentPool;
        ~Restore()
        {
            threadWorkerIndex = index;
            threadCurrentPool = pool;
        }
    } restore;
    threadWorkerIndex = 0;
    threadCurrentPool = this;
    runPositions(caller);
    if (caller.error)
        std::rethrow_exception(caller.error);
}

} // namespace

void parallelFor(int first, int last, int step, const std::function<void(int)>& body, int threadCount)
{
    ThreadPool* pool = nullptr;
    {
        std::lock_guard<std::mutex> lock(globalPoolMutex());
        for (auto& p : globalPools()) {
            if (!p->busy && p->requested == std::max(threadCount, 1)) {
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
    pool->growIfDue();
    pool->run(first, last, step, body);
}

int hardwareConcurrency()
{
    static const int n = [] {
        const unsigned c = std::thread::hardware_concurrency();
        int count = c == 0 ? 1 : static_cast<int>(c);
        // A process limited to some processors (taskset, a container's cpuset)
        // runs one worker per processor it may use.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
            const int usable = CPU_COUNT(&allowed);
            if (usable > 0)
                count = std::min(count, usable);
        }
        return count;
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

void releaseIdleThreadPools()
{
    std::list<std::unique_ptr<ThreadPool>> idle;
    {
        std::lock_guard<std::mutex> lock(globalPoolMutex());
        auto& pools = globalPools();
        for (auto it = pools.begin(); it != pools.end();) {
            auto next = std::next(it);
            if (!(*it)->busy)
                idle.splice(idle.end(), pools, it);
            it = next;
        }
    }
    std::vector<pid_t> tasks;
    for (const auto& pool : idle) {
        const std::vector<pid_t> ended = pool->stop();
        tasks.insert(tasks.end(), ended.begin(), ended.end());
    }
    idle.clear();
    waitUntilTasksLeave(tasks);
}

std::thread startThread(std::function<void()> main)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        try {
            return launchThread(main);
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        if (Clock::now() >= deadline)
            throw std::bad_alloc();
        // A pool's thread counts against the limit until it has left the
        // kernel, a little after its join: hence the pauses.
        releaseIdleThreadPools();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

int limitThreadStartsForTesting(int count)
{
    testThreadStartsLeft.store(count < 0 ? -1 : count);
    return testThreadStartsRefused.exchange(0);
}

bool threadCanStart()
{
    std::atomic<pid_t> probeId{0};
    try {
        launchThread([&probeId] { probeId = pid_t(::gettid()); }).join();
    } catch (const std::exception&) {
        return false;
    }
    waitUntilTasksLeave({probeId.load()});
    return true;
}

bool startToolkitPoolThread()
{
    static bool started = false;
    if (started)
        return true;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(1);
    // Qt's start cannot be undone: it is made only where a probe started.
    if (!threadCanStart())
        return false;
    pool->start([] {});
    started = true;
    return true;
}
