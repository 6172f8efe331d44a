// Where shipped files are looked for, asked first from several threads at
// once, as the two ExifTool runs of a load do.
#include "imagefiles/ShippedFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Qt fills its cache of the program's own path on first use without a lock:
// a race there loses a string (which the sanitizer build's leak check reports
// at exit, failing the run) or reads one half written.
[[noreturn]] void askFirstFromManyThreadsThenExit()
{
    constexpr int threadCount = 8;
    std::atomic<int> waiting{threadCount};
    std::vector<QString> answers(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            answers[i] = shippedFilePath(QStringLiteral("exiftool"));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/exiftool");
    for (const QString& answer : answers) {
        if (answer != expected)
            std::exit(1);
    }
    std::exit(0);
}

} // namespace

// Every run is a fresh process ("threadsafe" death tests start the program
// again), so every run asks first; a race shows in some runs, not all.
TEST(ShippedFilesDeathTest, FirstAskedFromManyThreadsAtOnceAllGetTheProgramsFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 20; ++run)
        EXPECT_EXIT(askFirstFromManyThreadsThenExit(), ::testing::ExitedWithCode(0), "") << "run " << run;
}
