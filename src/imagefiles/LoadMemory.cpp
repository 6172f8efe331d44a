/*
 * Routes each reader's memory claim either into its loader job or to a claim of its own. A
 * thread-local pointer names the innermost LoadJobMemory::Task, so claimReadMemory can find the
 * job's table of per-task kept and peak bytes. claimTask works out the job's whole need from a
 * copy of that table and raises the job's one claim to it. It stores the copy only after the raise
 * has not thrown. Tasks on a thread must end in the reverse order they began, since each puts back
 * the one it replaced.
 */
#include "imagefiles/LoadMemory.h"

#include <algorithm>
#include <functional>

namespace {

// The job task whose reads this thread is doing; tasks nest (an extra read
// inside a task's) as far as anyone lets them.
thread_local LoadJobMemory::Task* currentTask = nullptr;

// Adds two byte counts, stopping at kNoMemoryLimit instead of wrapping round, so a sum with a huge
// claim stays the largest value.
uint64_t sumOrMax(uint64_t a, uint64_t b)
{
    return a > kNoMemoryLimit - b ? kNoMemoryLimit : a + b;
}

} // namespace

// A concurrency below 1 counts as 1, and a negative task count gives a job with no tasks, whose
// claims are then dropped by the range check in claimTask.
LoadJobMemory::LoadJobMemory(int taskCount, float scale, int concurrency, MemoryBudget& budget)
    : scale(scale), concurrency(size_t(std::max(concurrency, 1))), budget(budget), reads(size_t(std::max(taskCount, 0)))
{
}

LoadJobMemory::Task::Task(LoadJobMemory& job, int task, bool afterOthers)
    : job(job), task(task), afterOthers(afterOthers), outer(currentTask)
{
    currentTask = this;
}

LoadJobMemory::Task::~Task()
{
    currentTask = outer;
}

void LoadJobMemory::claimTask(int task, bool afterOthers, int64_t width, int64_t height, PixelLoadBytes bytes)
{
    Read read{pixelBytes(width, height, bytes.kept), pixelBytes(width, height, bytes.peak)};
    if (scale != 1.0f) {
        // The loader scales each image right after its read: the copy is made
        // beside the full image, which then goes.
        const uint64_t scaled = pixelBytes(int64_t(float(width) * scale), int64_t(float(height) * scale), bytes.kept);
        // For example, a 6000 x 4000 read at scale 0.5 peaks at its own peak or at the full
        // image's kept bytes plus the 3000 x 2000 copy's, whichever is more, and then keeps only
        // the copy.
        read.peak = std::max(read.peak, sumOrMax(read.kept, scaled));
        read.kept = scaled;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (task < 0 || size_t(task) >= reads.size())
        return;
    // Works on a copy, so that a throwing raise leaves the recorded reads as they were.
    std::vector<Read> next = reads;
    next[size_t(task)] = read;
    uint64_t kept = 0, othersKept = 0;
    std::vector<uint64_t> beyondKept;
    for (size_t i = 0; i < next.size(); ++i) {
        kept = sumOrMax(kept, next[i].kept);
        // Each read's bytes beyond what it keeps, never below zero.
        beyondKept.push_back(next[i].peak - std::min(next[i].peak, next[i].kept));
        if (i != size_t(task))
            othersKept = sumOrMax(othersKept, next[i].kept);
    }
    const size_t atOnce = std::min(concurrency, beyondKept.size());
    std::partial_sort(beyondKept.begin(), beyondKept.begin() + ptrdiff_t(atOnce), beyondKept.end(),
                      std::greater<uint64_t>());
    // Every kept image, plus the largest extras of as many reads as run at once: with concurrency
    // 2 and extras of 5, 3 and 1, the need is kept + 8.
    uint64_t need = kept;
    for (size_t i = 0; i < atOnce; ++i)
        need = sumOrMax(need, beyondKept[i]);
    // A read run after all others is alone at its peak, beside every other task's kept image.
    if (afterOthers)
        need = std::max(need, sumOrMax(othersKept, read.peak));
    // Throws before anything changes.
    budget.raise(claim, need);
    reads = std::move(next);
}

void claimReadMemory(int64_t width, int64_t height, PixelLoadBytes bytes)
{
    if (LoadJobMemory::Task* task = currentTask) {
        task->job.claimTask(task->task, task->afterOthers, width, height, bytes);
        return;
    }
    // Outside any job, the read is claimed at its peak alone.
    const MemoryClaim claim = claimMemory(pixelBytes(width, height, bytes.peak));
}
