/*
 * Keeps a per-thread worker-count override, which a scoped object sets and restores on
 * destruction; otherwise the hardware concurrency applies.
 */
#include "engine/common/EngineThreads.h"

#include "image/ThreadPool.h"

namespace {
thread_local int threadCountOverride = 0;
}

int engineThreadCount()
{
    // A zero or negative override counts as unset.
    return threadCountOverride > 0 ? threadCountOverride : hardwareConcurrency();
}

ScopedEngineThreadCount::ScopedEngineThreadCount(int threadCount) : previous(threadCountOverride)
{
    threadCountOverride = threadCount;
}

ScopedEngineThreadCount::~ScopedEngineThreadCount()
{
    threadCountOverride = previous;
}
