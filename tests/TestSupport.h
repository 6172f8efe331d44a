// Helpers shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Path of a file under the shared test-data folder.
inline QString testDataPath(const QString& relative)
{
    return QDir(QStringLiteral(VUO_TEST_DATA_DIR)).filePath(relative);
}

// The room bracket of the program's own samples (always present), darkest first.
inline QStringList sampleRoomBracket()
{
    QStringList files;
    for (const char* name : {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"})
        files << QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/") + QLatin1String(name);
    return files;
}

// Skips the current test when a shared test-data file is absent.
#define REQUIRE_TEST_DATA(relative)                                                          \
    do {                                                                                     \
        if (!QFileInfo::exists(testDataPath(relative)))                                      \
            GTEST_SKIP() << "test data not available: " << qPrintable(testDataPath(relative)); \
    } while (0)

// Runs the event loop (and with it the Dispatcher) until pred holds or
// `milliseconds` pass; returns pred's final value. The loop runs once more
// after the time is up: on a loaded machine the time may pass before it ran
// at all, and what came due meanwhile (timers, posted events) is handled
// before pred is judged. The time is a bound for a test that would otherwise
// hang, so the default is generous.
template <typename Pred>
bool spinUntil(Pred pred, int milliseconds = 30000)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        if (pred())
            return true;
        const bool timeUp = t.elapsed() >= milliseconds;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (timeUp)
            return pred();
    }
}

// Runs the event loop for at least `milliseconds`, then once more: a timer
// shorter than that has fired and queued Dispatcher calls have run, however
// late the machine let the loop run.
inline void spinFor(int milliseconds)
{
    spinUntil([] { return false; }, milliseconds);
}
