// Parallel loops on reusable pools of worker threads.
//
// parallelFor(first, last, step, body, threadCount) runs body(i) for every
// i = first + k * step before `last` (in the direction of `step`) on a pool of
// up to threadCount workers and returns when all bodies have returned.
//
// Pools are looked up by the requested threadCount. A new pool starts that
// many workers; where the system refuses a thread (a limit on tasks such as a
// pids control group, TasksMax or RLIMIT_NPROC, or on memory for its stack),
// it runs with the workers it did start, and without any the calling thread
// runs the loop itself. A pool that came up short starts its missing workers
// again at its first loop a second or more after the refusal; ended by
// releaseIdleThreadPools, it starts anew at full size.
//
// A body may rely on:
//  - running on a pool worker, or on the calling thread only when its pool
//    has no worker at all;
//  - threadWorkerIndex being in [0, threadCount) and unique among the bodies
//    running concurrently in the same call (per-worker scratch needs no lock);
//  - its own copy of the body per worker (state captured by value is per worker);
//  - every index running exactly once, positions claimed in increasing order;
//  - lockCurrentPoolMutex() excluding exactly the other bodies of the same call;
//  - a nested parallelFor getting a pool of its own, and leaving the body's
//    threadWorkerIndex and current pool as they were.
// As few as one body may run at a time: a body may wait for lower positions,
// never for higher ones or for other workers to arrive.
// If bodies throw, the first exception is rethrown to the caller after every
// position has run; the pool stays usable.
#pragma once

#include <functional>
#include <thread>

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
// system before it returns (a limit on tasks may leave none for a child
// process or a thread of the toolkit otherwise); the next loop starts its
// pool anew.
void releaseIdleThreadPools();

// Starts `main` on a thread of its own, for work that cannot go without it.
// Refused (a limit on tasks), it gives back the idle pools' threads and tries
// again for up to a second, as a child process or a thread may end meanwhile;
// then it throws std::bad_alloc, which jobs report as "Out of memory.".
std::thread startThread(std::function<void()> main);

// Whether the system would start a thread now (a limit on tasks may refuse
// it); the probe's own task is given back before this returns.
bool threadCanStart();

// Qt's global pool runs the pieces of an image conversion while the caller
// waits for them all, and a piece whose thread the system refused never
// runs. So the pool gets one thread, started here and kept for good, that
// takes every piece. Before the program starts threads of its own; true at
// once when it runs already, false when the system refuses it.
bool startToolkitPoolThread();

// Tests: at most `count` more threads start through the pools, startThread
// and threadCanStart, as if a limit on tasks refused the rest (negative: no
// bound). Returns how many starts the previous bound refused.
int limitThreadStartsForTesting(int count);
