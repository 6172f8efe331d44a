// Runs one task at a time on a thread of its own while the GUI thread waits
// for the result and keeps processing events, so the window repaints while a
// picture is saved, rotated or handed to the external editor. The thread
// starts with the first task; a task it cannot start for fails with "Out of
// memory.".
#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundWorker {
public:
    using Task = std::function<bool()>;

    BackgroundWorker();
    // Ends the idle worker thread and joins it. Never destroy the worker
    // while run() waits.
    ~BackgroundWorker();

    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // GUI thread only. Hands the task to the worker thread and pumps GUI
    // events every 5 ms until it has finished; returns its result. The task
    // and everything it captured are destroyed before run returns. A task
    // that throws counts as failed, with errorText saying why. Called again
    // from an event pumped meanwhile, it refuses at once (false, a line on
    // stderr) and leaves the running task alone.
    bool run(Task task);

    // A task was handed over and its result not yet collected.
    bool isBusy() const { return busy; }

    // Why the last task failed when it threw: "Out of memory.", the
    // exception's message or "Unknown error."; "Out of memory." also when no
    // thread could be started for it; empty after a task that returned on
    // its own.
    const QString& errorText() const { return lastError; }

private:
    void threadMain();

    // Everything below the mutex is shared with the worker thread and read
    // or written only under it.
    std::mutex mutex;
    std::condition_variable taskReady;
    std::condition_variable taskDone;
    Task task;
    bool submitted = false;
    bool finished = false;
    bool stopping = false;
    bool result = false;
    QString error;

    bool busy = false;  // GUI thread only
    QString lastError;  // GUI thread only
    std::thread worker;
};
