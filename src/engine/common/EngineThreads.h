// Thread count of the engine's pixel passes.
//
// Every pass runs its parallelFor loops with engineThreadCount() workers: the
// hardware concurrency, unless the calling thread holds a
// ScopedEngineThreadCount (tests use it to show that results do not depend on
// the number of workers). The override is per calling thread, so it never
// reaches passes started by other threads.
#pragma once

int engineThreadCount();

class ScopedEngineThreadCount {
public:
    explicit ScopedEngineThreadCount(int threadCount);
    ~ScopedEngineThreadCount();
    ScopedEngineThreadCount(const ScopedEngineThreadCount&) = delete;
    ScopedEngineThreadCount& operator=(const ScopedEngineThreadCount&) = delete;

private:
    int previous;
};
