// The memory this process can still take, and the check that refuses work
// which cannot fit it before the work starts.
//
// Linux lets a large allocation succeed whatever memory is left and kills the
// process once its pages run out (the kernel's out-of-memory killer, or the
// limit of its control group): a failed allocation cannot be counted on to
// report "Out of memory.". Work whose memory grows with the picture (a load, a
// merge, a project read) therefore claims its measured peak first; a claim
// larger than what is left throws std::bad_alloc, which every job already
// turns into "Out of memory.".
//
// What is left is the smallest of: the machine's memory and swap, the
// address-space and data limits of the process (less what it maps), and the
// limit of its control group and the groups above it (memory and swap), each
// less what this process holds, and less what the group is charged beyond
// the file pages it can drop (other processes, shared memory, the kernel's
// own). Every claim reads them afresh; a source that cannot be read limits
// nothing, so an unusual system never refuses work.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

// What the system tells of one process's memory, in bytes; empty where the
// source could not be read.
struct MemoryReadings {
    std::optional<uint64_t> machine;             // MemTotal + SwapTotal
    std::optional<uint64_t> resident;            // RssAnon + VmSwap: what the process holds of it
    std::optional<uint64_t> addressSpaceLimit;   // RLIMIT_AS
    std::optional<uint64_t> addressSpace;        // VmSize
    std::optional<uint64_t> dataLimit;           // RLIMIT_DATA
    std::optional<uint64_t> data;                // VmData
    std::optional<uint64_t> groupLimit;          // memory and swap of the control groups
    std::optional<uint64_t> groupRoom;           // what their charges leave of it
};

// The readings of this process from the files under `root` ("" for the real
// /proc and /sys; tests give a folder built like them): /proc/meminfo,
// /proc/self/status, /proc/self/limits, /proc/self/cgroup, and the memory
// limits of that group and its ancestors under /sys/fs/cgroup (version 2,
// also below "unified", and version 1 below "memory").
MemoryReadings readMemoryReadings(const QString& root = QString());

// Bytes the process can still take by `readings`, counting `reusable` bytes it
// holds but would hand out again (kept pixel blocks) as free; kNoMemoryLimit
// when no source limits it.
uint64_t availableMemory(const MemoryReadings& readings, uint64_t reusable);

class MemoryBudget;

// A passed check's hold on what its work still needs, until it is destroyed:
// work checked meanwhile counts it as taken, less what the process has taken
// since the claim (the claimed work's own allocations, as far as they go).
// Claims a thread holds are for the work it is doing: its own later claims,
// for parts of that work, do not count them again (the batch holds a series'
// merge while the next series loads on another thread, and the merge then
// claims its steps itself).
class MemoryClaim {
public:
    MemoryClaim() = default;
    MemoryClaim(MemoryClaim&& other) noexcept;
    MemoryClaim& operator=(MemoryClaim&& other) noexcept;
    MemoryClaim(const MemoryClaim&) = delete;
    MemoryClaim& operator=(const MemoryClaim&) = delete;
    ~MemoryClaim();

private:
    friend class MemoryBudget;
    struct Entry {
        uint64_t bytes = 0;
        std::optional<uint64_t> residentAtClaim;
        std::thread::id owner;
    };
    MemoryClaim(MemoryBudget* budget, std::list<Entry>::iterator entry) : budget(budget), entry(entry) {}
    void release();

    MemoryBudget* budget = nullptr;
    std::list<Entry>::iterator entry;
};

// Claims over one source of readings; thread-safe.
class MemoryBudget {
public:
    using Reader = std::function<MemoryReadings()>;
    using Reusable = std::function<uint64_t()>;
    using Release = std::function<void()>;

    // `reusable` tells the bytes held but handed out again (kept pixel
    // blocks), counted as free; `release` gives back to the system what the
    // process holds but does not use (those blocks, the allocator's free
    // memory), as a claim that does not fit without it does first.
    MemoryBudget(Reader reader, Reusable reusable, Release release = nullptr);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // This process's budget (its own readings and kept pixel blocks).
    static MemoryBudget& process();

    // Holds `bytes` for the caller's work; throws std::bad_alloc when they
    // exceed what is left beside the other claims.
    MemoryClaim claim(uint64_t bytes);
    // Raises a claim of this budget (or makes an empty one) to `bytes` in all,
    // as claim does; on failure the claim stays as it was.
    void raise(MemoryClaim& claim, uint64_t bytes);
    // What a new claim could take now.
    uint64_t available();

private:
    friend class MemoryClaim;
    using Entry = std::list<MemoryClaim::Entry>::iterator;
    // What is left beside the claims of other threads but `self`, counting
    // `kept` reusable bytes (by default, what `reusable` tells).
    uint64_t leftBeside(const MemoryReadings& readings, const MemoryClaim::Entry* self,
                        std::optional<uint64_t> kept = std::nullopt);
    // Readings for a claim of `bytes` more, after giving back the reusable
    // bytes when the claim needs them.
    MemoryReadings readingsFor(uint64_t bytes);
    static uint64_t pending(const MemoryClaim::Entry& entry, const MemoryReadings& readings);

    Reader reader;
    Reusable reusable;
    Release release;
    std::mutex mutex;
    std::list<MemoryClaim::Entry> claims;
};

// MemoryBudget::process().claim(bytes).
MemoryClaim claimMemory(uint64_t bytes);

// `bytesPerPixel` for each of `width` x `height` pixels (bytes per pixel may
// be fractional); saturates instead of overflowing.
uint64_t pixelBytes(int64_t width, int64_t height, double bytesPerPixel);
