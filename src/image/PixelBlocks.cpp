#include "image/PixelBlocks.h"

#include "image/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define VUO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUO_ASAN 1
#endif
#endif
#ifdef VUO_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this the rounding to whole huge pages would waste too large a share.
constexpr size_t kHugeBlockMinimum = 2 * kHugePage;
constexpr size_t kSmallPage = 4096;
// Sparse blocks from this size on are mapped pages; smaller ones come zeroed
// from the heap.
constexpr size_t kSparseMinimum = 16 * kSmallPage;

#ifdef VUO_POISON_PIXEL_BLOCKS
// Garbage where fresh pages would read as zeros (NaN floats, 65535 words):
// code wrongly counting on zeroed blocks fails its tests.
constexpr bool kPoisonBlocks = true;
#else
constexpr bool kPoisonBlocks = false;
#endif

// Kept pages are off limits to the address sanitizer: a use after free
// would otherwise go unnoticed once the block is recycled.
void hideFromUse([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes)
{
#ifdef VUO_ASAN
    ASAN_POISON_MEMORY_REGION(start, bytes);
#endif
}

void openForUse([[maybe_unused]] void* start, [[maybe_unused]] size_t bytes)
{
#ifdef VUO_ASAN
    ASAN_UNPOISON_MEMORY_REGION(start, bytes);
#endif
}

size_t wholeLines(size_t bytes)
{
    return (bytes + 63) & ~size_t(63);
}

// `bytes` (whole small pages) of fresh memory at a huge-page boundary, asking
// for huge pages.
char* mapFresh(size_t bytes)
{
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    char* const start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
    const size_t head = size_t(start - static_cast<char*>(raw));
    if (head)
        munmap(raw, head);
    munmap(start + bytes, kHugePage - head);
#ifdef MADV_HUGEPAGE
    // Advice only: where huge pages are off or unsupported, 4 KB pages serve.
    madvise(start, bytes, MADV_HUGEPAGE);
#endif
    return start;
}

void unmap(char* start, size_t bytes)
{
    openForUse(start, bytes);
    munmap(start, bytes);
}

// Moves the pages of [from, from + bytes) to `to`, over a fresh range: the
// page tables move, the pages and their contents stay.
void movePages(char* from, size_t bytes, char* to)
{
    openForUse(from, bytes);
    if (mremap(from, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED)
        return;
    // Older kernels move one mapping at a time, and neighbouring kept blocks
    // joined into one range are several; a page that will not move leaves
    // its fresh counterpart in place.
    for (size_t done = 0; done < bytes; done += kHugePage)
        if (mremap(from + done, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED, to + done) == MAP_FAILED)
            munmap(from + done, kHugePage);
}

// The large blocks: those lent out, and the freed ones kept for reuse.
class BlockPool {
public:
    // A block of `bytes`, whole huge pages; *fresh tells whether every page
    // of it is new from the system (and so reads as zero).
    char* take(size_t bytes, bool* fresh = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool assembledFresh = false;
        char* block = bestFit(bytes);
        if (!block)
            block = assemble(bytes, assembledFresh);
        if (fresh)
            *fresh = assembledFresh;
        if (!block)
            return nullptr;
        try {
            lent.emplace(block, bytes);
        } catch (...) {
            unmap(block, bytes);
            return nullptr;
        }
        lentBytes += bytes;
        return block;
    }

    // A sparse block of `bytes` (whole small pages) at a huge-page boundary:
    // fresh pages, huge where whole ones fit, lent but never kept.
    char* takeSparse(size_t bytes)
    {
        char* block = mapFresh(bytes);
        if (!block)
            return nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        try {
            lent.emplace(block, bytes | kSparseMark);
        } catch (...) {
            unmap(block, bytes);
            return nullptr;
        }
        return block;
    }

    // False when `block` is none of the large ones.
    bool give(void* block)
    {
        if (reinterpret_cast<uintptr_t>(block) & (kHugePage - 1))
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = lent.find(static_cast<char*>(block));
        if (found == lent.end())
            return false;
        char* start = found->first;
        size_t bytes = found->second;
        lent.erase(found);
        if (bytes & kSparseMark) {
            unmap(start, bytes & ~kSparseMark);
            return true;
        }
        lentBytes -= bytes;
        hideFromUse(start, bytes);
        keepJoined(start, bytes);
        return true;
    }

    // The share of `bytes` up to `total` lent, kept and claimed in all, now
    // claimed for a fresh range; 0 when the pool holds that much.
    size_t claimUpTo(size_t total, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const size_t held = lentBytes + keptBytes() + claimed;
        const size_t share = held < total ? std::min(bytes, total - held) & ~(kHugePage - 1) : 0;
        claimed += share;
        return share;
    }

    // A claimed range, its pages faulted in, joins the kept ones.
    void keepClaimed(char* start, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        claimed -= bytes;
        hideFromUse(start, bytes);
        keepJoined(start, bytes);
    }

    void dropClaim(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        claimed -= bytes;
    }

    size_t heldTotal()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lentBytes + keptBytes();
    }

    size_t lentTotal()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lentBytes;
    }

    void trim()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [start, bytes] : kept)
            unmap(start, bytes);
        kept.clear();
    }

    size_t keptTotal()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return keptBytes();
    }

private:
    size_t keptBytes() const
    {
        size_t total = 0;
        for (const auto& entry : kept)
            total += entry.second;
        return total;
    }

    // Neighbours join: two adjacent blocks then serve a request for both.
    void keepJoined(char* start, size_t bytes)
    {
        auto next = kept.lower_bound(start);
        if (next != kept.end() && next->first == start + bytes) {
            bytes += next->second;
            next = kept.erase(next);
        }
        if (next != kept.begin()) {
            const auto previous = std::prev(next);
            if (previous->first + previous->second == start) {
                previous->second += bytes;
                return;
            }
        }
        try {
            kept.emplace_hint(next, start, bytes);
        } catch (...) {
            unmap(start, bytes);
        }
    }

    // The head of the smallest kept range that holds `bytes`; the rest stays kept.
    char* bestFit(size_t bytes)
    {
        auto best = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if (it->second >= bytes && (best == kept.end() || it->second < best->second))
                best = it;
        if (best == kept.end())
            return nullptr;
        char* const start = best->first;
        const size_t rest = best->second - bytes;
        kept.erase(best);
        if (rest)
            keep(start + bytes, rest);
        return start;
    }

    // A fresh range taking over as many kept pages as it holds, largest range
    // first: pages are mapped fresh only once nothing is kept. fresh tells
    // whether no kept page went into it.
    char* assemble(size_t bytes, bool& fresh)
    {
        char* block = mapFresh(bytes);
        if (!block && !kept.empty()) {
            for (const auto& [start, size] : kept)
                unmap(start, size);
            kept.clear();
            block = mapFresh(bytes);
        }
        if (!block)
            return nullptr;
        size_t filled = 0;
        while (filled < bytes && !kept.empty()) {
            auto largest = kept.begin();
            for (auto it = kept.begin(); it != kept.end(); ++it)
                if (it->second > largest->second)
                    largest = it;
            char* const start = largest->first;
            const size_t size = largest->second;
            const size_t moved = std::min(size, bytes - filled);
            kept.erase(largest);
            movePages(start, moved, block + filled);
            if (moved < size)
                keep(start + moved, size - moved);
            filled += moved;
        }
        fresh = filled == 0;
        return block;
    }

    void keep(char* start, size_t bytes)
    {
        try {
            kept.emplace(start, bytes);
        } catch (...) {
            unmap(start, bytes);
        }
    }

    // Marks a sparse block's size in `lent` (sizes are whole pages, so the
    // low bits are free); sparse blocks count in no total.
    static constexpr size_t kSparseMark = 1;

    std::mutex mutex;
    std::unordered_map<char*, size_t> lent;
    std::map<char*, size_t> kept; // by address; neighbours joined
    size_t lentBytes = 0;
    size_t claimed = 0; // fresh ranges being faulted in for keeping
};

// Never destroyed: blocks may be freed while statics are torn down.
BlockPool& blockPool()
{
    static BlockPool* const pool = new BlockPool;
    return *pool;
}

} // namespace

void* allocatePixelBlock(size_t bytes)
{
    void* block;
    if (bytes < kHugeBlockMinimum) {
        block = std::aligned_alloc(64, wholeLines(bytes));
    } else {
        if (bytes > SIZE_MAX / 2)
            return nullptr;
        const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        block = blockPool().take(rounded);
        if (!block)
            return nullptr;
        hideFromUse(block, rounded);
        openForUse(block, wholeLines(bytes));
    }
    if (kPoisonBlocks && block)
        std::memset(block, 0xff, bytes);
    return block;
}

void* allocateZeroedPixelBlock(size_t bytes, bool sparse)
{
    if (sparse && bytes >= kSparseMinimum && bytes <= SIZE_MAX / 2) {
        const size_t rounded = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
        char* block = blockPool().takeSparse(rounded);
        if (!block)
            return nullptr;
        hideFromUse(block, rounded);
        openForUse(block, wholeLines(bytes));
        return block;
    }
    if (bytes < kHugeBlockMinimum) {
        void* block = std::aligned_alloc(64, wholeLines(bytes));
        if (block)
            std::memset(block, 0, bytes);
        return block;
    }
    if (bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    bool fresh = false;
    char* block = blockPool().take(rounded, &fresh);
    if (!block)
        return nullptr;
    hideFromUse(block, rounded);
    openForUse(block, wholeLines(bytes));
    // Kept pages hold what their last user left, and are cleared by all
    // workers a huge page each; fresh ones are zero already and stay
    // untouched (not resident) until first written.
    if (!fresh) {
        const int pages = static_cast<int>((bytes + kHugePage - 1) / kHugePage);
        parallelFor(0, pages, 1, [block, bytes](int page) {
            const size_t start = size_t(page) * kHugePage;
            std::memset(block + start, 0, std::min(kHugePage, bytes - start));
        }, hardwareConcurrency());
    }
    return block;
}

void freePixelBlock(void* block)
{
    if (block && !blockPool().give(block))
        std::free(block);
}

void trimPixelBlocks()
{
    blockPool().trim();
}

size_t keptPixelBlockBytes()
{
    return blockPool().keptTotal();
}

size_t pooledPixelBlockBytes(size_t bytes)
{
    if (bytes < kHugeBlockMinimum || bytes > SIZE_MAX / 2)
        return 0;
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

size_t heldPixelBlockBytes()
{
    return blockPool().heldTotal();
}

size_t lentPixelBlockBytes()
{
    return blockPool().lentTotal();
}

void reservePixelBlocks(size_t total, const std::atomic<bool>& stop)
{
    // A step claimed while the workers map blocks of their own may end up
    // beyond what they hold at their peak: steps of one page keep that small.
    constexpr size_t kStep = kHugePage;
    BlockPool& pool = blockPool();
    while (!stop.load(std::memory_order_relaxed)) {
        const size_t bytes = pool.claimUpTo(total, kStep);
        if (bytes == 0)
            return;
        char* const block = mapFresh(bytes);
        if (!block) {
            pool.dropClaim(bytes);
            return;
        }
        // One write a small page: each huge page, or each small one where
        // huge pages are off, is faulted in here.
        for (size_t offset = 0; offset < bytes; offset += 4096)
            static_cast<volatile char*>(block)[offset] = 0;
        pool.keepClaimed(block, bytes);
    }
}

PixelBlockReserve::PixelBlockReserve(size_t total)
{
    if (total <= heldPixelBlockBytes())
        return;
    try {
        thread = std::thread([this, total] { reservePixelBlocks(total, stop); });
    } catch (const std::system_error&) {
        // No thread to spare: the workers fault the pages in themselves.
    }
}

PixelBlockReserve::~PixelBlockReserve()
{
    stop = true;
    if (thread.joinable())
        thread.join();
}
