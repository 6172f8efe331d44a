#include "imagefiles/LoadMemory.h"

#include <algorithm>

namespace {

// The job task whose reads this thread is doing; tasks nest (an extra read
// inside a task's) as far as anyone lets them.
thread_local LoadJobMemory::Task* currentTask = nullptr;

uint64_t sumOrMax(uint64_t a, uint64_t b)
{
    return a > kNoMemoryLimit - b ? kNoMemoryLimit : a + b;
}

} // namespace

LoadJobMemory::LoadJobMemory(int taskCount, float scale, MemoryBudget& budget)
    : scale(scale), budget(budget), reads(size_t(std::max(taskCount, 0)))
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
        read.peak = std::max(read.peak, sumOrMax(read.kept, scaled));
        read.kept = scaled;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (task < 0 || size_t(task) >= reads.size())
        return;
    std::vector<Read> next = reads;
    next[size_t(task)] = read;
    uint64_t kept = 0, need = 0, othersKept = 0;
    for (size_t i = 0; i < next.size(); ++i) {
        kept = sumOrMax(kept, next[i].kept);
        need = std::max(need, next[i].peak);
        if (i != size_t(task))
            othersKept = sumOrMax(othersKept, next[i].kept);
    }
    need = std::max(need, kept);
    if (afterOthers)
        need = std::max(need, sumOrMax(othersKept, read.peak));
    // Throws before anything changes.
    budget.raise(claim, leastShare(need));
    reads = std::move(next);
}

void claimReadMemory(int64_t width, int64_t height, PixelLoadBytes bytes)
{
    if (LoadJobMemory::Task* task = currentTask) {
        task->job.claimTask(task->task, task->afterOthers, width, height, bytes);
        return;
    }
    const MemoryClaim claim = claimMemory(leastShare(pixelBytes(width, height, bytes.peak)));
}
