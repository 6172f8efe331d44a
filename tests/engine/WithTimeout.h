// Runs work that could deadlock under a time limit: a hang ends the test
// program with a failure instead of stalling the suite.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <thread>

// Runs `work` on its own thread and waits up to `seconds`: only a bound for
// a hang, generous enough for a loaded machine and the sanitizer builds.
// Exceptions of `work` are rethrown here. On a time-out the process exits at
// once with a failure status (the stuck thread cannot be joined).
inline void runWithTimeout(const std::function<void()>& work, double seconds = 120.0)
{
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    std::thread([promise, work] {
        try {
            work();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: work did not finish within %.0f s (deadlock?)\n", seconds);
        std::fflush(stderr);
        std::_Exit(3);
    }
    done.get();
}
