#include "image/PixelBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t MB = size_t(1) << 20;

// Resident bytes of this process.
size_t residentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    return read == 2 ? size_t(resident) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Every test starts with nothing kept, whatever ran before it in this process.
class PixelBlocksPool : public ::testing::Test {
protected:
    void SetUp() override { trimPixelBlocks(); }
    void TearDown() override { trimPixelBlocks(); }
};

} // namespace

TEST(PixelBlocks, AlignedAndWholeAtEverySize)
{
    // Below, at and above the size from which huge pages are asked for.
    for (size_t bytes : {size_t(1), size_t(100), size_t(4) << 20, (size_t(4) << 20) + 1, (size_t(37) << 20) + 3}) {
        PixelArray<unsigned char> block = allocatePixelArray<unsigned char>(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 64, 0u) << bytes;
        std::memset(block.get(), 0xa5, bytes);
        EXPECT_EQ(block[bytes - 1], 0xa5) << bytes;
    }
}

TEST(PixelBlocks, ImpossibleSizesThrowBadAlloc)
{
    EXPECT_THROW(allocatePixelArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
    EXPECT_THROW(allocatePixelArray<char>(SIZE_MAX - 100), std::bad_alloc);
    EXPECT_EQ(allocatePixelBlock(SIZE_MAX), nullptr);
    EXPECT_EQ(allocatePixelBlock(SIZE_MAX / 2 + 1), nullptr);
    freePixelBlock(nullptr);
}

TEST_F(PixelBlocksPool, OnlyLargeBlocksAreKeptInWholeHugePages)
{
    const struct {
        size_t bytes;
        size_t kept;
    } cases[] = {
        {4 * MB - 1, 0},      // below the threshold: the heap's
        {4 * MB, 4 * MB},     // the threshold
        {4 * MB + 1, 6 * MB}, // rounded up to whole 2 MB pages
        {9 * MB + 3, 10 * MB},
    };
    for (const auto& c : cases) {
        void* block = allocatePixelBlock(c.bytes);
        ASSERT_NE(block, nullptr) << c.bytes;
        if (c.kept) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (2 * MB), 0u) << c.bytes;
        }
        static_cast<char*>(block)[c.bytes - 1] = 1;
        freePixelBlock(block);
        EXPECT_EQ(keptPixelBlockBytes(), c.kept) << c.bytes;
        trimPixelBlocks();
    }
}

TEST_F(PixelBlocksPool, FreedBlockComesBackForTheSameOrASmallerSize)
{
    void* first = allocatePixelBlock(8 * MB);
    freePixelBlock(first);
    void* again = allocatePixelBlock(8 * MB);
    EXPECT_EQ(again, first);
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
    freePixelBlock(again);
    void* smaller = allocatePixelBlock(5 * MB);
    EXPECT_EQ(smaller, first);
    EXPECT_EQ(keptPixelBlockBytes(), 2 * MB); // the tail beyond 6 MB stays kept
    freePixelBlock(smaller);
    EXPECT_EQ(keptPixelBlockBytes(), 8 * MB);
}

TEST_F(PixelBlocksPool, KeptBlocksSplitAndNeighboursJoin)
{
    char* whole = static_cast<char*>(allocatePixelBlock(16 * MB));
    freePixelBlock(whole);
    void* head = allocatePixelBlock(6 * MB);
    void* middle = allocatePixelBlock(8 * MB);
    EXPECT_EQ(head, whole);
    EXPECT_EQ(middle, whole + 6 * MB);
    EXPECT_EQ(keptPixelBlockBytes(), 2 * MB);
    // Freed in an order that joins on either side.
    freePixelBlock(head);
    freePixelBlock(middle);
    EXPECT_EQ(keptPixelBlockBytes(), 16 * MB);
    void* joined = allocatePixelBlock(16 * MB);
    EXPECT_EQ(joined, whole);
    freePixelBlock(joined);
}

TEST_F(PixelBlocksPool, LargerRequestTakesOverKeptPagesInsteadOfFreshOnes)
{
    char* a = static_cast<char*>(allocatePixelBlock(8 * MB));
    char* spacer = static_cast<char*>(allocatePixelBlock(4 * MB));
    char* b = static_cast<char*>(allocatePixelBlock(10 * MB));
    std::memset(a, 1, 8 * MB);
    std::memset(b, 2, 10 * MB);
    freePixelBlock(a);
    freePixelBlock(b);
    const size_t before = residentBytes();
    // Neither kept block holds it alone; together they hold all but 2 MB.
    char* large = static_cast<char*>(allocatePixelBlock(20 * MB));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
    std::memset(large, 3, 20 * MB);
#if !defined(__SANITIZE_THREAD__)
    // (The thread sanitizer's shadow of the range the pages moved to is
    // resident too: two to four times their size.)
    EXPECT_LT(residentBytes(), before + 5 * MB);
#else
    (void)before;
#endif
    EXPECT_EQ(large[0], 3);
    EXPECT_EQ(large[20 * MB - 1], 3);
    freePixelBlock(large);
    freePixelBlock(spacer);
}

TEST_F(PixelBlocksPool, ZeroedBlocksAreZeroAlsoWhenMadeOfKeptPages)
{
    // Kept pages hold what their last user wrote; fresh ones and heap blocks
    // come zero too, both dense and sparse, at every size class.
    for (size_t bytes : {size_t(1000), size_t(64 * 1024 + 5), 3 * MB, 8 * MB + 100}) {
        for (bool sparse : {false, true}) {
            void* dirty = allocatePixelBlock(bytes);
            std::memset(dirty, 0xAB, bytes);
            freePixelBlock(dirty);
            auto* block = static_cast<unsigned char*>(allocateZeroedPixelBlock(bytes, sparse));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
            size_t nonZero = 0;
            for (size_t i = 0; i < bytes; ++i)
                nonZero += block[i] != 0;
            EXPECT_EQ(nonZero, 0u) << bytes << (sparse ? " sparse" : "");
            freePixelBlock(block);
            trimPixelBlocks();
        }
    }
}

TEST_F(PixelBlocksPool, SparseBlocksTakeMemoryOnlyWhereTouchedAndAreNeverKept)
{
    const size_t before = residentBytes();
    const size_t lent = lentPixelBlockBytes();
    auto* block = static_cast<char*>(allocateZeroedPixelBlock(256 * MB, true));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(lentPixelBlockBytes(), lent); // counted in no pool total
    // One byte in every 32 MB: 8 pages, 2 MB each at most.
    for (size_t offset = 0; offset < 256 * MB; offset += 32 * MB)
        block[offset] = 1;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(residentBytes(), before + 24 * MB);
#else
    (void)before;
#endif
    EXPECT_EQ(block[32 * MB], 1);
    EXPECT_EQ(block[32 * MB + 1], 0);
    freePixelBlock(block);
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
    // Once given back, a dense block of the same size maps pages of its own.
    void* dense = allocatePixelBlock(8 * MB);
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
    freePixelBlock(dense);
}

TEST_F(PixelBlocksPool, TrimGivesKeptPagesBack)
{
    void* block = allocatePixelBlock(32 * MB);
    std::memset(block, 1, 32 * MB);
    freePixelBlock(block);
    EXPECT_EQ(keptPixelBlockBytes(), 32 * MB);
    const size_t before = residentBytes();
    trimPixelBlocks();
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
    EXPECT_LT(residentBytes() + 30 * MB, before);
}

TEST_F(PixelBlocksPool, ReserveTopsTheHeldBytesUpToItsTotalForLaterBlocks)
{
    const size_t held = heldPixelBlockBytes();
    void* lent = allocatePixelBlock(8 * MB);
    EXPECT_EQ(heldPixelBlockBytes(), held + 8 * MB);
    std::atomic<bool> stop{false};
    const size_t before = residentBytes();
    // Up to the total in whole huge pages, in several steps, faulted in.
    reservePixelBlocks(held + 8 * MB + 41 * MB, stop);
    EXPECT_EQ(keptPixelBlockBytes(), 40 * MB);
    EXPECT_EQ(heldPixelBlockBytes(), held + 48 * MB);
#if !defined(__SANITIZE_THREAD__)
    EXPECT_GT(residentBytes(), before + 38 * MB);
#endif
    // A total already held maps nothing; nor does a stopped reserve.
    reservePixelBlocks(held + 30 * MB, stop);
    EXPECT_EQ(keptPixelBlockBytes(), 40 * MB);
    stop = true;
    reservePixelBlocks(held + 100 * MB, stop);
    EXPECT_EQ(keptPixelBlockBytes(), 40 * MB);

    // A later block takes the reserved pages instead of fresh ones.
    const size_t reserved = residentBytes();
    char* large = static_cast<char*>(allocatePixelBlock(40 * MB));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
    std::memset(large, 3, 40 * MB);
#if !defined(__SANITIZE_THREAD__)
    // (The address sanitizer's shadow of the block, one byte per eight,
    // becomes resident as the block is handed out.)
#if defined(__SANITIZE_ADDRESS__)
    constexpr size_t shadow = 40 * MB / 8;
#else
    constexpr size_t shadow = 0;
#endif
    EXPECT_LT(residentBytes(), reserved + 5 * MB + shadow);
#else
    (void)reserved;
#endif
    freePixelBlock(large);
    freePixelBlock(lent);
    EXPECT_EQ(heldPixelBlockBytes(), held + 48 * MB);
    trimPixelBlocks();
    EXPECT_EQ(heldPixelBlockBytes(), held);
}

TEST_F(PixelBlocksPool, ReserveThreadTopsUpAndStopsWhenDestroyed)
{
    void* lent = allocatePixelBlock(8 * MB);
    const size_t lentBefore = lentPixelBlockBytes();
    EXPECT_EQ(heldPixelBlockBytes(), lentBefore);
    {
        const PixelBlockReserve reserve(heldPixelBlockBytes() + 20 * MB);
        for (int wait = 0; wait < 1000 && keptPixelBlockBytes() < 20 * MB; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(keptPixelBlockBytes(), 20 * MB);
    EXPECT_EQ(lentPixelBlockBytes(), lentBefore); // kept, not lent

    // A total already held starts no thread and maps nothing.
    { const PixelBlockReserve none(heldPixelBlockBytes()); }
    EXPECT_EQ(keptPixelBlockBytes(), 20 * MB);

    // Destroyed at once: stopped and joined, nothing more arrives afterwards.
    { const PixelBlockReserve cut(heldPixelBlockBytes() + 512 * MB); }
    const size_t kept = keptPixelBlockBytes();
    EXPECT_LT(kept, 20 * MB + 512 * MB);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(keptPixelBlockBytes(), kept);
    freePixelBlock(lent);
}

TEST_F(PixelBlocksPool, ManyThreadsShareThePool)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const unsigned char mark = static_cast<unsigned char>(t + 1);
            for (int round = 0; round < kRounds; ++round) {
                // Two blocks at a time, sizes around and above the threshold.
                const size_t sizes[2] = {4 * MB - 64 + size_t((round * 7 + t) % 5) * MB, (2 + (round + t) % 4) * MB};
                unsigned char* blocks[2];
                for (int i = 0; i < 2; ++i) {
                    blocks[i] = static_cast<unsigned char*>(allocatePixelBlock(sizes[i]));
                    if (!blocks[i]) {
                        ++failures;
                        return;
                    }
                    blocks[i][0] = blocks[i][sizes[i] / 2] = blocks[i][sizes[i] - 1] = mark;
                }
                std::this_thread::yield();
                for (int i = 0; i < 2; ++i) {
                    if (blocks[i][0] != mark || blocks[i][sizes[i] / 2] != mark || blocks[i][sizes[i] - 1] != mark)
                        ++failures;
                    freePixelBlock(blocks[i]);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    trimPixelBlocks();
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
}

#ifdef VUO_POISON_PIXEL_BLOCKS
TEST_F(PixelBlocksPool, PoisonedBuildsHandOutGarbage)
{
    for (size_t bytes : {size_t(100), 8 * MB}) {
        for (int use = 0; use < 2; ++use) { // fresh, then recycled
            unsigned char* block = static_cast<unsigned char*>(allocatePixelBlock(bytes));
            EXPECT_EQ(block[0], 0xff) << bytes;
            EXPECT_EQ(block[bytes - 1], 0xff) << bytes;
            std::memset(block, 0, bytes);
            freePixelBlock(block);
        }
    }
}
#endif

#if defined(__SANITIZE_ADDRESS__)
TEST_F(PixelBlocksPool, SanitizerSeesKeptBlocksAndSlackAsUnusable)
{
    constexpr size_t bytes = 5 * MB + 1;
    char* block = static_cast<char*>(allocatePixelBlock(bytes));
    EXPECT_FALSE(__asan_address_is_poisoned(block));
    EXPECT_FALSE(__asan_address_is_poisoned(block + bytes - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(block + bytes + 63)); // past the last cache line
    freePixelBlock(block);
    EXPECT_TRUE(__asan_address_is_poisoned(block)); // kept, not lent
    char* again = static_cast<char*>(allocatePixelBlock(4 * MB));
    ASSERT_EQ(again, block);
    EXPECT_FALSE(__asan_address_is_poisoned(again + 4 * MB - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(again + 4 * MB));
    freePixelBlock(again);
}
#endif
