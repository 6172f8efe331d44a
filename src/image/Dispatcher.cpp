/*
 * Queues calls from any thread under a mutex and runs them on the Dispatcher's own thread from a
 * repeating timer, which stop() ends.
 */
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
    // The copy is made before the lock is taken, so the locked section only pushes a pointer.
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
    // Qt events already posted are delivered before the queued calls.
    QCoreApplication::sendPostedEvents();
    for (;;) {
        std::unique_ptr<std::function<void()>> call;
        {
            // Each call runs after the lock is released, so it may post again, and those calls run
            // in this same tick.
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty())
                return;
            call = std::move(queue.front());
            queue.pop_front();
        }
        (*call)();
    }
}
