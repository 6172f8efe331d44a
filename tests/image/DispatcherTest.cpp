#include "image/Dispatcher.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(Dispatcher, CrossThreadPostsRunOnTheGuiThreadInEachThreadsOrder)
{
    Dispatcher::instance();
    QThread* gui = QThread::currentThread();
    std::mutex m;
    std::vector<int> fromA, fromB;
    std::atomic<int> offThread{0};
    std::atomic<int> ran{0};
    auto poster = [&](std::vector<int>* into, int base) {
        for (int i = 0; i < 200; ++i) {
            Dispatcher::post([&, into, base, i] {
                if (QThread::currentThread() != gui)
                    ++offThread;
                std::lock_guard<std::mutex> lock(m);
                into->push_back(base + i);
                ++ran;
            });
        }
    };
    std::thread a(poster, &fromA, 0), b(poster, &fromB, 1000);
    a.join();
    b.join();
    ASSERT_TRUE(spinUntil([&] { return ran == 400; }));
    EXPECT_EQ(offThread, 0);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(fromA[i], i);
        EXPECT_EQ(fromB[i], 1000 + i);
    }
}

TEST(Dispatcher, ACallPostedFromACallRunsAfterTheQueuedOnes)
{
    Dispatcher::instance();
    std::vector<int> order;
    Dispatcher::post([&] {
        order.push_back(1);
        Dispatcher::post([&] { order.push_back(3); });
    });
    Dispatcher::post([&] { order.push_back(2); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// One call at a time: a call that waits for the user in a nested event loop
// (a dialog) holds back the calls posted meanwhile, which may act on what it
// is in the middle of, until it has returned. What must reach the user while
// a dialog waits goes around the dispatcher, as a later start's raise does.
TEST(Dispatcher, ACallWaitingInANestedLoopHoldsBackTheLaterOnes)
{
    Dispatcher::instance();
    std::vector<int> order;
    Dispatcher::post([&] {
        order.push_back(1);
        std::thread([&] { Dispatcher::post([&] { order.push_back(3); }); }).join();
        QEventLoop answer;
        QTimer::singleShot(200, &answer, &QEventLoop::quit);
        answer.exec();
        order.push_back(2);
    });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Must stay the last Dispatcher test of this program: stop is final.
TEST(Dispatcher, ZZNothingRunsAfterStop)
{
    Dispatcher::instance();
    Dispatcher::stop();
    std::atomic<bool> ran{false};
    Dispatcher::post([&] { ran = true; });
    spinFor(300);
    EXPECT_FALSE(ran);
}

} // namespace
