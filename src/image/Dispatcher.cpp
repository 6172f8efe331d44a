#include "image/Dispatcher.h"

#include <QCoreApplication>

Dispatcher::Dispatcher()
{
    timerId = startTimer(5, Qt::CoarseTimer);
}

Dispatcher::~Dispatcher() = default;

Dispatcher* Dispatcher::instance()
{
    // Leaked on purpose: destroyed at exit would run after QCoreApplication is gone.
    static Dispatcher* object = new Dispatcher();
    return object;
}

void Dispatcher::post(const std::function<void()>& call)
{
    auto copy = std::make_unique<std::function<void()>>(call);
    Dispatcher* d = instance();
    std::lock_guard<std::mutex> lock(d->mutex);
    d->queue.push_back(std::move(copy));
}

void Dispatcher::stop()
{
    Dispatcher* d = instance();
    if (d->timerId != 0) {
        d->killTimer(d->timerId);
        d->timerId = 0;
    }
}

void Dispatcher::timerEvent(QTimerEvent*)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty())
            return;
    }
    QCoreApplication::sendPostedEvents();
    // A call may wait in a nested event loop (a dialog asking the user), and
    // the toolkit never fires a timer again while its event is being handled:
    // the calls posted meanwhile (a later start's files, a worker's result)
    // run from a fresh timer inside that loop, still in posting order.
    killTimer(timerId);
    timerId = startTimer(5, Qt::CoarseTimer);
    const int running = timerId;
    for (;;) {
        std::unique_ptr<std::function<void()>> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Stopped, or restarted by a nested round that took the rest.
            if (queue.empty() || timerId != running)
                return;
            call = std::move(queue.front());
            queue.pop_front();
        }
        (*call)();
    }
}
