#include "app/BackgroundWorker.h"

#include "image/ThreadPool.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>

BackgroundWorker::BackgroundWorker() = default;

BackgroundWorker::~BackgroundWorker()
{
    if (!worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    taskReady.notify_one();
    worker.join();
}

bool BackgroundWorker::run(Task newTask)
{
    if (busy) {
        // Reached from an event pumped below: the running task and the result
        // its caller waits for must stay untouched.
        std::fputs("BackgroundWorker: a task is already running; the new one is refused.\n", stderr);
        return false;
    }
    // Started at the first task, and again after a refusal: under a limit
    // on tasks the thread may be refused at one time and not at another.
    if (!worker.joinable()) {
        try {
            worker = startThread([this] { threadMain(); });
        } catch (const std::bad_alloc&) {
            lastError = QCoreApplication::translate("HDRImage", "Out of memory.");
            return false;
        }
    }
    busy = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        task = std::move(newTask);
        submitted = true;
        finished = false;
    }
    taskReady.notify_one();

    bool taskResult = false;
    QString taskError;
    for (;;) {
        QCoreApplication::processEvents();
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting on the condition rather than sleeping sees the result as
        // soon as it is ready, and still pumps events every 5 ms.
        if (taskDone.wait_for(lock, std::chrono::milliseconds(5), [this] { return finished; })) {
            finished = false;
            taskResult = result;
            taskError = std::move(error);
            error.clear();
            break;
        }
    }
    // The fixed texts are translated here: the GUI thread owns the
    // translators, and the worker only names which text it meant.
    if (taskError == QLatin1String("Out of memory.") || taskError == QLatin1String("Unknown error."))
        taskError = QCoreApplication::translate("HDRImage", taskError.toLatin1().constData());
    lastError = taskError;
    busy = false;
    return taskResult;
}

void BackgroundWorker::threadMain()
{
    for (;;) {
        Task job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            taskReady.wait(lock, [this] { return submitted || stopping; });
            if (stopping)
                return;
            submitted = false;
            job = std::move(task);
            task = nullptr;
        }

        bool ok = false;
        QString failure;
        if (job) {
            // An exception must not end the process and take the user's
            // picture with it: it becomes a failed task with its text.
            try {
                ok = job();
            } catch (const std::bad_alloc&) {
                failure = QStringLiteral("Out of memory.");
            } catch (const std::exception& e) {
                failure = QString::fromLocal8Bit(e.what());
            } catch (...) {
                failure = QStringLiteral("Unknown error.");
            }
            // The captures go before the result is handed back, so the caller
            // never meets a task the worker is still clearing.
            job = nullptr;
        }

        {
            std::lock_guard<std::mutex> lock(mutex);
            result = ok;
            error = std::move(failure);
            finished = true;
        }
        taskDone.notify_one();
    }
}
