// The one way a worker thread hands work to the GUI thread: calls posted from
// any thread run on the thread that first called instance(), in posting
// order, from a 5 ms coarse timer. Posted calls must not throw.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class Dispatcher : public QObject {
    Q_OBJECT
public:
    // The first call must come from the GUI thread before any thread posts.
    static Dispatcher* instance();
    static void post(const std::function<void()>& call);
    // Stops the timer; calls still queued or posted later never run.
    static void stop();

    ~Dispatcher() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Dispatcher();

    int timerId = 0;
    std::deque<std::unique_ptr<std::function<void()>>> queue;
    std::mutex mutex;
};
