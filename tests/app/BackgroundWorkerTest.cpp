#include "GuiTestSupport.h"

#include "app/BackgroundWorker.h"
#include "image/Dispatcher.h"
#include "image/ThreadPool.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

TEST(BackgroundWorker, BackToBackTasksReturnTheirOwnResults)
{
    BackgroundWorker worker;
    for (bool answer : {true, false, true, false}) {
        EXPECT_EQ(worker.run([answer] { return answer; }), answer);
        EXPECT_FALSE(worker.isBusy());
        EXPECT_TRUE(worker.errorText().isEmpty());
    }
}

// The task runs on the worker thread; meanwhile the GUI thread keeps running
// its timers and the Dispatcher's queue. The task waits for both to prove it.
TEST(BackgroundWorker, TheGuiThreadKeepsRunningWhileTheTaskWaits)
{
    Dispatcher::instance();
    BackgroundWorker worker;
    std::atomic<bool> timerRan{false};
    std::atomic<bool> posted{false};
    std::atomic<bool> busyInsideEvents{false};
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        timerRan = true;
        busyInsideEvents = busyInsideEvents || worker.isBusy();
    });
    timer.start();
    const std::thread::id gui = std::this_thread::get_id();
    std::thread::id taskThread;
    std::thread::id postedThread;
    const bool ok = worker.run([&] {
        taskThread = std::this_thread::get_id();
        Dispatcher::post([&] {
            postedThread = std::this_thread::get_id();
            posted = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(timerRan && posted) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return timerRan && posted;
    });
    EXPECT_TRUE(ok);
    EXPECT_NE(taskThread, gui);
    EXPECT_EQ(postedThread, gui);
    EXPECT_TRUE(busyInsideEvents);
}

TEST(BackgroundWorker, CapturesAreGoneBeforeRunReturns)
{
    BackgroundWorker worker;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::thread::id destroyedOn;
    struct Probe {
        std::thread::id* where;
        ~Probe()
        {
            if (where)
                *where = std::this_thread::get_id();
        }
    };
    auto probe = std::make_shared<Probe>(Probe{&destroyedOn});
    EXPECT_TRUE(worker.run([held = std::move(held), probe = std::move(probe)] { return *held == 7; }));
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(destroyedOn, std::thread::id());
}

// An exception leaving a task must not end the process: the run fails with
// the text of the project's rule, and the next run works.
TEST(BackgroundWorker, ExceptionsBecomeFailuresWithTheirText)
{
    BackgroundWorker worker;
    struct Case {
        std::function<bool()> task;
        const char* text;
    };
    const Case cases[] = {
        {[]() -> bool { throw std::bad_alloc(); }, "Out of memory."},
        {[]() -> bool { throw std::runtime_error("Disk full."); }, "Disk full."},
        {[]() -> bool { throw 42; }, "Unknown error."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(worker.run(c.task));
        EXPECT_EQ(worker.errorText(), QLatin1String(c.text));
        EXPECT_FALSE(worker.isBusy());
        EXPECT_TRUE(worker.run([] { return true; }));
        EXPECT_TRUE(worker.errorText().isEmpty());
    }
}

// The worker's thread starts with its first task, not with the worker (the
// window that owns it is built before any work). A task the system refuses a
// thread for (a limit on tasks) fails with "Out of memory." without running;
// the next one, with room again, runs.
TEST(BackgroundWorker, ATaskWithoutAThreadFailsAsOutOfMemory)
{
    limitThreadStartsForTesting(0);
    BackgroundWorker worker;
    bool ran = false;
    EXPECT_FALSE(worker.run([&] {
        ran = true;
        return true;
    }));
    limitThreadStartsForTesting(-1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(worker.errorText(), QLatin1String("Out of memory."));
    EXPECT_FALSE(worker.isBusy());
    EXPECT_TRUE(worker.run([&] {
        ran = true;
        return true;
    }));
    EXPECT_TRUE(ran);
}

// A run asked for from an event pumped while a task runs is refused at once;
// the running task and its result stay untouched.
TEST(BackgroundWorker, RunWhileBusyIsRefused)
{
    BackgroundWorker worker;
    std::atomic<bool> release{false};
    bool innerRan = false;
    int innerResult = -1;
    QTimer::singleShot(1, [&] {
        innerResult = worker.run([&] {
            innerRan = true;
            return true;
        });
        release = true;
    });
    const bool outer = worker.run([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    });
    EXPECT_TRUE(outer);
    EXPECT_EQ(innerResult, 0);
    EXPECT_FALSE(innerRan);
    EXPECT_TRUE(worker.run([] { return true; }));
}

TEST(BackgroundWorker, AnIdleWorkerEndsAtOnce)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        BackgroundWorker idle;
        if (i % 2)
            idle.run([] { return true; });
    }
    // A worker that waited for a permit it never gets would hang here; the
    // bound only separates "at once" from "never", however loaded the machine.
    EXPECT_LT(clock.elapsed(), 60000);
}
