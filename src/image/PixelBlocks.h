// Blocks for picture-sized buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

// A block of at least `bytes` bytes, 64-byte aligned, freed with
// freePixelBlock; nullptr when memory runs out. Its contents are undefined:
// a recycled block holds what its last user left there.
//
// Large blocks are whole 2 MB pages asking for transparent huge pages: a
// 24 MP run first touches hundreds of thousands of 4 KB pages, each touch a
// page fault (dear under virtualisation), and its passes stride across rows
// of tiles that miss the TLB; 2 MB pages take 512 times fewer of both.
// Freed large blocks are kept and handed out again, so that one step's
// buffers take the pages the step before let go instead of having the
// kernel zero fresh ones. Fresh pages are mapped only once nothing is kept,
// so keeping never raises the peak resident size.
void* allocatePixelBlock(size_t bytes);
// A block as above whose bytes are all zero. Fresh pages come zeroed from the
// system and are not written again. A sparse block (from 64 KB) has no page
// resident until touched, and is never kept: a lazily filled buffer costs
// only what it fills (a big scaled view of which a window is ever seen, a
// paint layer never painted). Its pages too are huge ones where whole 2 MB
// pages fit: on small pages the first screen of a view at a device pixel
// ratio of 2 took some 70,000 page faults, more time than its supersampling.
void* allocateZeroedPixelBlock(size_t bytes, bool sparse);
void freePixelBlock(void* block);

// Gives every kept block back to the system; call when a job ends.
void trimPixelBlocks();
// Bytes held in kept blocks.
size_t keptPixelBlockBytes();
// What a block of `bytes` takes of the large blocks: whole huge pages, or 0
// below the size that is pooled.
size_t pooledPixelBlockBytes(size_t bytes);
// Bytes of large blocks lent out and kept.
size_t heldPixelBlockBytes();
// Bytes of large blocks lent out.
size_t lentPixelBlockBytes();

// Maps fresh pages and faults them in, a few huge pages at a time, keeping
// them for blocks to come, until the large blocks lent out, kept and being
// reserved reach `total` bytes or `stop` turns true. Meant for a thread of
// its own while the caller's workers compute: faults made while they
// allocate would stall all of them at once. The caller sizes `total` by
// what it would map anyway, so the peak resident size does not rise.
void reservePixelBlocks(size_t total, const std::atomic<bool>& stop);

// reservePixelBlocks(total) on a thread of its own, stopped and joined when
// the reserve is destroyed (a cancelled or failed job waits for at most one
// step of it). Without a thread to spare it reserves nothing: the workers
// then fault their pages in themselves.
class PixelBlockReserve {
public:
    explicit PixelBlockReserve(size_t total);
    ~PixelBlockReserve();
    PixelBlockReserve(const PixelBlockReserve&) = delete;
    PixelBlockReserve& operator=(const PixelBlockReserve&) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct PixelBlockFree {
    void operator()(void* p) const { freePixelBlock(p); }
};
template <typename T>
using PixelArray = std::unique_ptr<T[], PixelBlockFree>;

// `count` uninitialised elements in a pixel block; throws std::bad_alloc.
template <typename T>
PixelArray<T> allocatePixelArray(size_t count)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "raw memory");
    if (count > SIZE_MAX / sizeof(T))
        throw std::bad_alloc();
    T* block = static_cast<T*>(allocatePixelBlock(count * sizeof(T)));
    if (!block && count)
        throw std::bad_alloc();
    return PixelArray<T>(block);
}
