// Parallel loops on reusable pools of worker threads.
//
// parallelFor(first, last, step, body, threadCount) runs body(i) for every
// i = first + k * step before `last` (in the direction of `step`) on a pool of
// exactly threadCount workers and returns when all bodies have returned.
//
// A body may rely on:
//  - running on a pool worker, never on the calling thread;
//  - threadWorkerIndex being in [0, threadCount) and unique among the bodies
//    running concurrently in the same call (per-worker scratch needs no lock);
//  - its own copy of the body per worker (state captured by value is per worker);
//  - every index running exactly once, positions claimed in increasing order;
//  - lockCurrentPoolMutex() excluding exactly the other bodies of the same call;
//  - a nested parallelFor getting a pool of its own.
// If bodies throw, the first exception is rethrown to the caller after every
// worker has finished; the pool stays usable.
#pragma once

#include <functional>

extern thread_local int threadWorkerIndex;

void parallelFor(int first, int last, int step, const std::function<void(int)>& body, int threadCount);

// Number of hardware threads, at least 1; the thread count nearly every pass uses.
int hardwareConcurrency();

// Short critical sections shared by the bodies of the loop running on this thread.
void lockCurrentPoolMutex();
void unlockCurrentPoolMutex();

// Ends every pool; called at the end of main once no loop can be in progress.
void shutdownThreadPools();

// Ends the pools no loop is running on, giving their threads back to the
// system (a limit on tasks may leave none for a child process otherwise);
// the next loop starts its pool anew.
void releaseIdleThreadPools();
