#include "image/MemoryBudget.h"

#include "FakeSystemFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <future>
#include <map>
#include <new>
#include <string>

#include <sys/resource.h>

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint64_t kMiB = uint64_t(1) << 20;

QByteArray kilobytes(uint64_t bytes)
{
    return QByteArray::number(qulonglong(bytes / 1024)) + " kB";
}

// A folder laid out as /proc and /sys of a process: a machine of 16 kGiB and
// 4 kGiB of swap, a process holding 1 kGiB of it, mapping 3 kGiB (2 kGiB of data),
// without limits of its own, in the root control group. Each case changes
// some of the files.
using Files = SystemFiles;

Files ordinarySystem()
{
    return {
        {"proc/meminfo", "MemTotal:       " + kilobytes(16 * kGiB) + "\nMemFree:        " + kilobytes(9 * kGiB) +
                             "\nSwapTotal:      " + kilobytes(4 * kGiB) + "\n"},
        {"proc/self/status", "Name:\tVUO-HDR\nVmSize:\t" + kilobytes(3 * kGiB) + "\nVmRSS:\t" + kilobytes(kGiB + 200 * kMiB) +
                                 "\nRssAnon:\t" + kilobytes(kGiB) + "\nVmData:\t" + kilobytes(2 * kGiB) + "\nVmSwap:\t0 kB\n"},
        {"proc/self/limits", "Limit                     Soft Limit           Hard Limit           Units     \n"
                             "Max data size             unlimited            unlimited            bytes     \n"
                             "Max stack size            8388608              unlimited            bytes     \n"
                             "Max address space         unlimited            unlimited            bytes     \n"},
        {"proc/self/cgroup", "0::/\n"},
    };
}

QByteArray limitsWith(const char* dataLimit, const char* addressSpaceLimit)
{
    return QByteArray("Limit                     Soft Limit           Hard Limit           Units     \n") +
           "Max data size             " + dataLimit + "            unlimited            bytes     \n" +
           "Max address space         " + addressSpaceLimit + "            unlimited            bytes     \n";
}

QByteArray number(uint64_t bytes)
{
    return QByteArray::number(qulonglong(bytes)) + "\n";
}

struct FakeSystem : FakeSystemFiles {
    using FakeSystemFiles::FakeSystemFiles;
    MemoryReadings read() const { return readMemoryReadings(root()); }
};

} // namespace

// What is left is the smallest of the sources, each less what the process
// holds of it; a source that cannot be read, or says "no limit", limits
// nothing.
TEST(MemoryReadings, TheSmallestLimitOfAFakeSystemBinds)
{
    struct Case {
        const char* what;
        Files changes;
        uint64_t available;
    };
    const std::vector<Case> cases = {
        {"only the machine: memory and swap, less what the process holds", {}, 19 * kGiB},
        {"no swap", {{"proc/meminfo", "MemTotal: " + kilobytes(16 * kGiB) + "\nSwapTotal: 0 kB\n"}}, 15 * kGiB},
        {"swapped pages are held too",
         {{"proc/self/status", "VmSize:\t" + kilobytes(3 * kGiB) + "\nRssAnon:\t" + kilobytes(kGiB) +
                                   "\nVmSwap:\t" + kilobytes(2 * kGiB) + "\n"}},
         17 * kGiB},
        {"a kernel without RssAnon: the whole resident size",
         {{"proc/self/status", "VmSize:\t" + kilobytes(3 * kGiB) + "\nVmRSS:\t" + kilobytes(2 * kGiB) + "\n"}},
         18 * kGiB},
        {"address space limit, less what is mapped",
         {{"proc/self/limits", limitsWith("unlimited", "6442450944")}},
         3 * kGiB},
        {"data limit, less the data mapped", {{"proc/self/limits", limitsWith("4294967296", "unlimited")}}, 2 * kGiB},
        {"mapped beyond the limit: nothing", {{"proc/self/limits", limitsWith("unlimited", "2147483648")}}, 0},
        {"version 2 group, without swap",
         {{"proc/self/cgroup", "0::/user/app.scope\n"},
          {"sys/fs/cgroup/user/app.scope/memory.max", number(8 * kGiB)},
          {"sys/fs/cgroup/user/app.scope/memory.swap.max", number(0)}},
         7 * kGiB},
        {"version 2 group with the machine's swap",
         {{"proc/self/cgroup", "0::/user/app.scope\n"},
          {"sys/fs/cgroup/user/app.scope/memory.max", number(3 * kGiB)},
          {"sys/fs/cgroup/user/app.scope/memory.swap.max", "max\n"}},
         6 * kGiB},
        {"version 2: a group above is smaller",
         {{"proc/self/cgroup", "0::/user/app.scope\n"},
          {"sys/fs/cgroup/user/app.scope/memory.max", number(8 * kGiB)},
          {"sys/fs/cgroup/user/app.scope/memory.swap.max", number(0)},
          {"sys/fs/cgroup/user/memory.max", number(5 * kGiB)}},
         4 * kGiB},
        {"version 2: no limit anywhere",
         {{"proc/self/cgroup", "0::/user/app.scope\n"},
          {"sys/fs/cgroup/user/app.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user/memory.max", "max\n"}},
         19 * kGiB},
        {"version 2 beside version 1 controllers (\"unified\")",
         {{"proc/self/cgroup", "1:name=systemd:/app\n0::/app\n"},
          {"sys/fs/cgroup/unified/app/memory.max", number(3 * kGiB)},
          {"sys/fs/cgroup/unified/app/memory.swap.max", number(0)}},
         2 * kGiB},
        {"version 1, swap not accounted",
         {{"proc/self/cgroup", "5:cpu,cpuacct:/app\n4:memory:/app\n0::/\n"},
          {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", number(3 * kGiB)}},
         6 * kGiB},
        {"version 1 with memory and swap together",
         {{"proc/self/cgroup", "4:memory:/app\n"},
          {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", number(3 * kGiB)},
          {"sys/fs/cgroup/memory/app/memory.memsw.limit_in_bytes", number(3 * kGiB + 512 * kMiB)}},
         2 * kGiB + 512 * kMiB},
        {"version 1 without a limit (its largest number)",
         {{"proc/self/cgroup", "4:memory:/app\n"},
          {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         19 * kGiB},
        {"a container whose own group is the mount's root",
         {{"proc/self/cgroup", "4:memory:/docker/0123abcd\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", number(2 * kGiB)},
          {"sys/fs/cgroup/memory/memory.memsw.limit_in_bytes", number(2 * kGiB)}},
         kGiB},
        {"a group limit the process already exceeds",
         {{"proc/self/cgroup", "0::/app\n"},
          {"sys/fs/cgroup/app/memory.max", number(512 * kMiB)},
          {"sys/fs/cgroup/app/memory.swap.max", number(0)}},
         0},
        {"version 2: the group is charged beyond the process (others, shared memory), less its file pages",
         {{"proc/self/cgroup", "0::/app\n"},
          {"sys/fs/cgroup/app/memory.max", number(8 * kGiB)},
          {"sys/fs/cgroup/app/memory.swap.max", number(0)},
          {"sys/fs/cgroup/app/memory.current", number(6 * kGiB)},
          {"sys/fs/cgroup/app/memory.stat", "anon " + number(3 * kGiB) + "file " + number(2 * kGiB) +
                                                "active_file " + number(kGiB) + "inactive_file " + number(kGiB)}},
         4 * kGiB},
        {"version 1: memory and swap charged beyond the process, less the file pages",
         {{"proc/self/cgroup", "4:memory:/app\n"},
          {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", number(8 * kGiB)},
          {"sys/fs/cgroup/memory/app/memory.memsw.limit_in_bytes", number(8 * kGiB)},
          {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", number(5 * kGiB)},
          {"sys/fs/cgroup/memory/app/memory.memsw.usage_in_bytes", number(5 * kGiB)},
          {"sys/fs/cgroup/memory/app/memory.stat", "cache " + number(kGiB) + "total_active_file " + number(kGiB) +
                                                       "total_inactive_file " + number(kGiB)}},
         5 * kGiB},
        {"a group charged below what the process holds: the process binds",
         {{"proc/self/cgroup", "0::/app\n"},
          {"sys/fs/cgroup/app/memory.max", number(3 * kGiB)},
          {"sys/fs/cgroup/app/memory.swap.max", number(0)},
          {"sys/fs/cgroup/app/memory.current", number(512 * kMiB)}},
         2 * kGiB},
        {"the machine unreadable, a limit still binds",
         {{"proc/meminfo", ""}, {"proc/self/limits", limitsWith("unlimited", "6442450944")}},
         3 * kGiB},
        {"what the files say is not a number: no limit",
         {{"proc/meminfo", "MemTotal: lots kB\nSwapTotal: 0 kB\n"},
          {"proc/self/limits", limitsWith("unlimited", "many")},
          {"proc/self/cgroup", "0::/app\n"},
          {"sys/fs/cgroup/app/memory.max", "plenty\n"}},
         kNoMemoryLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files files = ordinarySystem();
        for (const auto& [path, text] : c.changes)
            files[path] = text;
        const FakeSystem system(files);
        EXPECT_EQ(availableMemory(system.read(), 0) / kMiB, c.available / kMiB);
    }

    // Nothing readable at all: no limit, never a refusal.
    const FakeSystem empty(Files{});
    EXPECT_EQ(availableMemory(empty.read(), 0), kNoMemoryLimit);
    // Blocks the process keeps to hand out again count as free.
    const FakeSystem limited({{"proc/self/status", "VmSize:\t" + kilobytes(3 * kGiB) + "\n"},
                              {"proc/self/limits", limitsWith("unlimited", "6442450944")}});
    EXPECT_EQ(availableMemory(limited.read(), 512 * kMiB), 3 * kGiB + 512 * kMiB);
}

namespace {

// A claim made on another thread, as other work makes it.
MemoryClaim claimElsewhere(MemoryBudget& budget, uint64_t bytes)
{
    return std::async(std::launch::async, [&budget, bytes] { return budget.claim(bytes); }).get();
}

} // namespace

// Claims hold what their work still needs: a claim of other work counts
// them as taken, less what the process has taken since they were made; a
// thread's own claims are parts of its work and do not count twice.
TEST(MemoryBudget, ClaimsCountWhatTheirWorkHasNotTakenYet)
{
    MemoryReadings readings;
    readings.machine = 10 * kGiB;
    readings.resident = 2 * kGiB;
    uint64_t kept = 0;
    MemoryBudget budget([&readings] { return readings; }, [&kept] { return kept; });
    EXPECT_EQ(budget.available(), 8 * kGiB);
    EXPECT_THROW(budget.claim(8 * kGiB + 1), std::bad_alloc);
    {
        MemoryClaim merge = claimElsewhere(budget, 5 * kGiB);
        EXPECT_EQ(budget.available(), 3 * kGiB);
        EXPECT_THROW(budget.claim(4 * kGiB), std::bad_alloc);
        // The merge has taken 2 GB of its 5: 3 GB still to come.
        readings.resident = 4 * kGiB;
        EXPECT_EQ(budget.available(), 3 * kGiB);
        MemoryClaim load = claimElsewhere(budget, kGiB);
        EXPECT_EQ(budget.available(), 2 * kGiB);
        // Raised: only what exceeds the claim's own pending part is checked.
        budget.raise(load, 3 * kGiB);
        EXPECT_EQ(budget.available(), 0u);
        EXPECT_THROW(budget.raise(load, 3 * kGiB + 1), std::bad_alloc);
        budget.raise(load, 2 * kGiB);  // never lowered
        EXPECT_EQ(budget.available(), 0u);
        // Kept blocks are handed out again.
        kept = kGiB;
        EXPECT_EQ(budget.available(), kGiB);
        kept = 0;
        // Freed memory is not counted twice.
        readings.resident = kGiB;
        EXPECT_EQ(budget.available(), kGiB);
        MemoryClaim moved = std::move(load);
        EXPECT_EQ(budget.available(), kGiB);
    }
    EXPECT_EQ(budget.available(), 9 * kGiB);

    // This thread's claims are parts of one work: each is checked against
    // what others left, not against its own earlier ones.
    {
        const MemoryClaim series = budget.claim(6 * kGiB);
        const MemoryClaim step = budget.claim(6 * kGiB);
        EXPECT_EQ(budget.available(), 9 * kGiB);
        EXPECT_THROW(claimElsewhere(budget, 4 * kGiB), std::bad_alloc);
    }
    MemoryClaim empty;
    budget.raise(empty, 9 * kGiB);
    EXPECT_THROW(claimElsewhere(budget, 1), std::bad_alloc);

    // Where nothing limits the process nothing is refused.
    MemoryBudget unlimited([] { return MemoryReadings(); }, nullptr);
    const MemoryClaim huge = unlimited.claim(kNoMemoryLimit - 1);
    EXPECT_NO_THROW(claimElsewhere(unlimited, kNoMemoryLimit));
    EXPECT_EQ(pixelBytes(60000, 60000, 44), uint64_t(60000) * 60000 * 44);
    EXPECT_EQ(pixelBytes(-1, 5, 3), 0u);
    EXPECT_EQ(pixelBytes(INT64_MAX, INT64_MAX, 8), kNoMemoryLimit);
}

// This process's own limit, read where the kernel reports it.
// What the process holds but does not use (kept blocks, the allocator's free
// memory) is handed back when a claim does not fit without it, and only
// then: the readings after the release decide. Before, kept blocks were
// counted as free and stayed resident while a load allocated beside them.
TEST(MemoryBudget, AClaimThatNeedsWhatIsKeptHandsItBackFirst)
{
    MemoryReadings readings;
    readings.machine = 4 * kGiB;
    readings.resident = 3 * kGiB; // a picture of 1 GiB closed: its blocks kept
    uint64_t kept = kGiB;
    int releases = 0;
    MemoryBudget budget([&readings] { return readings; }, [&kept] { return kept; },
                        [&] {
                            ++releases;
                            readings.resident = *readings.resident - kept;
                            kept = 0;
                        });
    { const MemoryClaim fits = budget.claim(512 * kMiB); }
    EXPECT_EQ(releases, 0);
    { const MemoryClaim needsKept = budget.claim(kGiB + 512 * kMiB); }
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(*readings.resident, 2 * kGiB);
    // Nothing left to hand back: refused on the readings as they are.
    EXPECT_THROW(budget.claim(2 * kGiB + 1), std::bad_alloc);
    EXPECT_EQ(budget.available(), 2 * kGiB);
}

TEST(MemoryBudget, TheAddressSpaceLimitOfThisProcessBinds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer maps terabytes of shadow memory";
#else
    const MemoryReadings before = readMemoryReadings();
    ASSERT_TRUE(before.addressSpace) << "no /proc/self/status";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    const uint64_t limit = *before.addressSpace + 2 * kGiB;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limit)
        GTEST_SKIP() << "the hard limit leaves no room";
    const rlimit lowered{rlim_t(limit), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
    const uint64_t available = MemoryBudget::process().available();
    bool refused = false;
    try {
        const MemoryClaim claim = claimMemory(3 * kGiB);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_LE(available, 2 * kGiB + 512 * kMiB);
    EXPECT_GE(available, kGiB);
    EXPECT_TRUE(refused);
#endif
}
