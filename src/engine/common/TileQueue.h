// Work queues of the layer passes.
//
// A pass bounds its scratch memory with a fixed set of work buffers allocated
// once per pass object. The buffers circulate through first-in first-out
// queues among the bodies of one parallelFor; no pass starts a thread.
//
// Protocol of one body (see TileWork):
//   1. take a free input buffer (or record) and fill it;
//   2. submitAndHelp: push the job, then run pending jobs (anyone's) until the
//      job queue is empty, pushing each result;
//   3. drain: write every pending result back and return its buffer.
// When the parallelFor returns, every result has been written back and every
// buffer is back in its pool.
//
// Failure: if a job function or a write-back throws, the body that caught it
// puts the buffers it holds back, discards the pending results (returning
// their buffers) and rethrows, so no other body waits forever for a buffer.
// The pass then fails with that exception; pixels already written stay.
#pragma once

#include "image/PixelBlocks.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// A job or a result: x and y place the work in the picture (the pass decides
// what they mean), input is the buffer the producer filled, output the buffer
// that holds the result.
struct TileJob {
    int x = 0;
    int y = 0;
    void* input = nullptr;
    void* output = nullptr;
};

// Unbounded FIFO guarded by its own mutex. Each operation is one short
// critical section; no code holds two queue mutexes at once.
template <typename T>
class TileQueue {
public:
    TileQueue() = default;
    TileQueue(const TileQueue&) = delete;
    TileQueue& operator=(const TileQueue&) = delete;

    void push(T item)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(std::move(item));
        }
        ready.notify_one();
    }

    // Waits until an element is there and removes the front one.
    T take() { return takeWhenThere(false); }

    // take() for the back element, the one pushed last.
    T takeNewest() { return takeWhenThere(true); }

    // Removes the front element into `item`; false when the queue was empty.
    bool tryTake(T& item)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty())
            return false;
        item = std::move(items.front());
        items.pop_front();
        return true;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

private:
    T takeWhenThere(bool newest)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [this] { return !items.empty(); });
        T item = std::move(newest ? items.back() : items.front());
        if (newest)
            items.pop_back();
        else
            items.pop_front();
        return item;
    }

    std::deque<T> items;
    mutable std::mutex mutex;
    std::condition_variable ready;
};

// A 16-byte-aligned block freed with std::free.
inline void* allocateWorkBlock(size_t bytes)
{
    const size_t rounded = ((bytes ? bytes : 1) + 15) & ~size_t(15);
    void* block = std::aligned_alloc(16, rounded);
    if (!block)
        throw std::bad_alloc();
    return block;
}

// The blocks of a pool and the queue its items circulate in. The blocks are
// cache-line-aligned pieces of one allocation owned by the pool (large pools
// then get huge pages), freed with it whether their items sit in the queue
// or not.
template <typename Item>
class WorkPool {
public:
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The item given back last comes out first: a thread that gives a block
    // back and takes one for its next job gets the same, much of it still in
    // its caches (taken in turn, each block had left them, and writing a job's
    // scratch first fetched it from memory).
    Item take() { return free.takeNewest(); }
    void push(const Item& item) { free.push(item); }
    int capacity() const { return count; }
    int available() const { return static_cast<int>(free.size()); }

protected:
    // Allocates `count` blocks of `bytes` and queues makeItem(block) for each.
    template <typename MakeItem>
    WorkPool(int count_, size_t bytes, const MakeItem& makeItem) : count(count_ > 0 ? count_ : 0)
    {
        const size_t stride = ((bytes ? bytes : 1) + 63) & ~size_t(63);
        if (stride < bytes || (count > 0 && stride > SIZE_MAX / static_cast<size_t>(count)))
            throw std::bad_alloc();
        block = allocatePixelArray<char>(stride * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            free.push(makeItem(block.get() + stride * static_cast<size_t>(i)));
    }

private:
    TileQueue<Item> free;
    PixelArray<char> block;
    int count;
};

// Pool of bare work buffers of one size.
class WorkBufferPool : public WorkPool<void*> {
public:
    WorkBufferPool(int count, size_t bytes) : WorkPool(count, bytes, [](char* block) -> void* { return block; }) {}
};

// Pool of work records: each record's input and output point to the two
// areas (input first, output at the next 16-byte boundary) of one block,
// and the record is what circulates.
class WorkRecordPool : public WorkPool<TileJob> {
public:
    WorkRecordPool(int count, size_t inputBytes, size_t outputBytes)
        : WorkPool(count, span(inputBytes) + outputBytes, [inputSpan = span(inputBytes)](char* block) {
              TileJob record;
              record.input = block;
              record.output = block + inputSpan;
              return record;
          })
    {
    }

private:
    static size_t span(size_t inputBytes) { return (inputBytes + 15) & ~size_t(15); }
};

// The job and result queues of one pass with the submit, help and drain steps.
// Used from the bodies of one parallelFor; every member is thread-safe.
class TileWork {
public:
    TileQueue<TileJob> jobs;
    TileQueue<TileJob> results;

    // Bare buffer pools: `job` carries x, y and a filled input buffer. Each job
    // run here gets an output buffer from `outputs` (waited for, holding no
    // other lock), runs work(job) with job.output set, gives the input back to
    // `inputs` and becomes a result.
    template <typename Work>
    void submitAndHelp(const TileJob& job, WorkBufferPool& inputs, WorkBufferPool& outputs, Work&& work)
    {
        jobs.push(job);
        TileJob next;
        while (jobs.tryTake(next)) {
            bool haveOutput = false;
            try {
                next.output = outputs.take();
                haveOutput = true;
                work(static_cast<const TileJob&>(next));
            } catch (...) {
                inputs.push(next.input);
                if (haveOutput)
                    outputs.push(next.output);
                discardResults(outputs);
                throw;
            }
            inputs.push(next.input);
            results.push(next);
        }
    }

    // Record pool: `record` carries x, y and both areas; work(record) fills its
    // output area. The record goes back to its pool in the drain.
    template <typename Work>
    void submitAndHelp(const TileJob& record, WorkRecordPool& records, Work&& work)
    {
        jobs.push(record);
        TileJob next;
        while (jobs.tryTake(next)) {
            try {
                work(static_cast<const TileJob&>(next));
            } catch (...) {
                records.push(next);
                discardResults(records);
                throw;
            }
            results.push(next);
        }
    }

    // Writes back every pending result with writeBack(result), returning each
    // result's output buffer (WorkBufferPool) or record (WorkRecordPool) to
    // `pool`.
    template <typename Pool, typename WriteBack>
    void drain(Pool& pool, WriteBack&& writeBack)
    {
        TileJob result;
        while (results.tryTake(result)) {
            try {
                writeBack(static_cast<const TileJob&>(result));
            } catch (...) {
                giveBack(pool, result);
                discardResults(pool);
                throw;
            }
            giveBack(pool, result);
        }
    }

private:
    static void giveBack(WorkBufferPool& outputs, const TileJob& result) { outputs.push(result.output); }
    static void giveBack(WorkRecordPool& records, const TileJob& result) { records.push(result); }

    // On failure, pending results are dropped and their buffers freed for the
    // bodies still running, which may be waiting for them.
    template <typename Pool>
    void discardResults(Pool& pool)
    {
        TileJob result;
        while (results.tryTake(result))
            giveBack(pool, result);
    }
};
