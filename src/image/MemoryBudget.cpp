#include "image/MemoryBudget.h"

#include "image/ControlGroups.h"
#include "image/PixelBlocks.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <new>

#include <malloc.h>

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > kNoMemoryLimit - b ? kNoMemoryLimit : a + b;
}

void lower(std::optional<uint64_t>& limit, std::optional<uint64_t> value)
{
    if (value)
        limit = limit ? std::min(*limit, *value) : *value;
}

// "Key:   123 kB" lines of /proc/meminfo and /proc/self/status, in bytes.
std::optional<uint64_t> kilobytesField(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        QByteArray value = line.mid(key.size() + 1).trimmed();
        if (!value.endsWith("kB"))
            return std::nullopt;
        value.chop(2);
        const std::optional<uint64_t> kilobytes = parseCount(value);
        if (!kilobytes || *kilobytes > kNoMemoryLimit / 1024)
            return std::nullopt;
        return *kilobytes * 1024;
    }
    return std::nullopt;
}

// The soft limit of a /proc/self/limits row ("Max address space   unlimited
// unlimited   bytes"); empty when unlimited or absent.
std::optional<uint64_t> softLimit(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(name))
            continue;
        const QList<QByteArray> fields = line.mid(name.size()).simplified().split(' ');
        return fields.isEmpty() ? std::nullopt : parseCount(fields.first());
    }
    return std::nullopt;
}

// The smallest limits of the process's groups and the groups above them.
struct GroupLimits {
    std::optional<uint64_t> memory;
    std::optional<uint64_t> swap;            // version 2: swap beside the memory
    std::optional<uint64_t> memoryAndSwap;   // version 1: both together
    // Each limit less what its group is charged beyond the file pages it can
    // drop: other processes, the kernel's own memory, shared memory (a
    // window's buffers), which this process's own size does not show.
    std::optional<uint64_t> memoryRoom;
    std::optional<uint64_t> memoryAndSwapRoom;
};

// The sum of `keys` in a memory.stat file; empty when it cannot be read.
std::optional<uint64_t> statSum(const QString& path, std::initializer_list<QByteArray> keys)
{
    const QByteArray text = readSmallFile(path);
    if (text.isEmpty())
        return std::nullopt;
    uint64_t sum = 0;
    for (const QByteArray& line : text.split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0 && std::find(keys.begin(), keys.end(), line.left(space)) != keys.end())
            sum = saturatingAdd(sum, parseCount(line.mid(space + 1)).value_or(0));
    }
    return sum;
}

// `limit` less `usage` less the group's file pages `files`.
std::optional<uint64_t> groupRoom(std::optional<uint64_t> limit, std::optional<uint64_t> usage,
                                  std::optional<uint64_t> files)
{
    if (!limit || !usage)
        return std::nullopt;
    const uint64_t kept = *usage - std::min(*usage, files.value_or(0));
    return *limit > kept ? *limit - kept : 0;
}

void lowerByGroup(const ControlGroupFolder& group, GroupLimits& limits)
{
    const QString& folder = group.path;
    if (group.version2) {
        const std::optional<uint64_t> memory = groupValue(folder + QStringLiteral("/memory.max"));
        lower(limits.memory, memory);
        lower(limits.swap, groupValue(folder + QStringLiteral("/memory.swap.max")));
        if (memory) {
            const auto files = statSum(folder + QStringLiteral("/memory.stat"), {"active_file", "inactive_file"});
            lower(limits.memoryRoom,
                  groupRoom(memory, groupValue(folder + QStringLiteral("/memory.current")), files));
        }
    } else {
        const std::optional<uint64_t> memory = groupValue(folder + QStringLiteral("/memory.limit_in_bytes"));
        const std::optional<uint64_t> memoryAndSwap =
            groupValue(folder + QStringLiteral("/memory.memsw.limit_in_bytes"));
        lower(limits.memory, memory);
        lower(limits.memoryAndSwap, memoryAndSwap);
        if (memory || memoryAndSwap) {
            const auto files = statSum(folder + QStringLiteral("/memory.stat"),
                                       {"total_active_file", "total_inactive_file"});
            lower(limits.memoryRoom,
                  groupRoom(memory, groupValue(folder + QStringLiteral("/memory.usage_in_bytes")), files));
            lower(limits.memoryAndSwapRoom,
                  groupRoom(memoryAndSwap, groupValue(folder + QStringLiteral("/memory.memsw.usage_in_bytes")),
                            files));
        }
    }
}

// What the process's control groups let it have, memory and swap together,
// into `readings`.
void readGroupLimits(const QString& root, std::optional<uint64_t> swapTotal, MemoryReadings& readings)
{
    GroupLimits limits;
    for (const ControlGroupFolder& group : controlGroupChain(root, "memory"))
        lowerByGroup(group, limits);
    if (!limits.memory && !limits.memoryAndSwap)
        return;
    // Swap the machine does not have cannot be taken; swap of an unknown
    // machine is not counted against the group.
    const uint64_t swap = std::min(limits.swap.value_or(kNoMemoryLimit), swapTotal.value_or(kNoMemoryLimit));
    if (limits.memory)
        readings.groupLimit = saturatingAdd(*limits.memory, swap);
    lower(readings.groupLimit, limits.memoryAndSwap);
    if (limits.memoryRoom)
        readings.groupRoom = saturatingAdd(*limits.memoryRoom, swap);
    lower(readings.groupRoom, limits.memoryAndSwapRoom);
}

} // namespace

MemoryReadings readMemoryReadings(const QString& root)
{
    MemoryReadings readings;
    const QByteArray meminfo = readSmallFile(root + QStringLiteral("/proc/meminfo"));
    const std::optional<uint64_t> memTotal = kilobytesField(meminfo, "MemTotal");
    const std::optional<uint64_t> swapTotal = kilobytesField(meminfo, "SwapTotal");
    if (memTotal && swapTotal)
        readings.machine = saturatingAdd(*memTotal, *swapTotal);

    const QByteArray status = readSmallFile(root + QStringLiteral("/proc/self/status"));
    // File-backed pages (the program and its libraries) are dropped and read
    // again when memory is short; anonymous ones stay. Kernels before 4.5
    // tell only the whole resident size.
    std::optional<uint64_t> anonymous = kilobytesField(status, "RssAnon");
    if (!anonymous)
        anonymous = kilobytesField(status, "VmRSS");
    if (anonymous)
        readings.resident = saturatingAdd(*anonymous, kilobytesField(status, "VmSwap").value_or(0));
    readings.addressSpace = kilobytesField(status, "VmSize");
    readings.data = kilobytesField(status, "VmData");

    const QByteArray limits = readSmallFile(root + QStringLiteral("/proc/self/limits"));
    readings.addressSpaceLimit = softLimit(limits, "Max address space");
    readings.dataLimit = softLimit(limits, "Max data size");

    readGroupLimits(root, swapTotal, readings);
    return readings;
}

uint64_t availableMemory(const MemoryReadings& readings, uint64_t reusable)
{
    uint64_t available = kNoMemoryLimit;
    auto limitBy = [&](std::optional<uint64_t> limit, std::optional<uint64_t> used) {
        if (!limit)
            return;
        const uint64_t taken = used.value_or(0);
        const uint64_t left = *limit > taken ? *limit - taken : 0;
        available = std::min(available, saturatingAdd(left, reusable));
    };
    limitBy(readings.machine, readings.resident);
    limitBy(readings.groupLimit, readings.resident);
    limitBy(readings.groupRoom, uint64_t(0));
    limitBy(readings.addressSpaceLimit, readings.addressSpace);
    limitBy(readings.dataLimit, readings.data);
    return available;
}

MemoryClaim::MemoryClaim(MemoryClaim&& other) noexcept : budget(other.budget), entry(other.entry)
{
    other.budget = nullptr;
}

MemoryClaim& MemoryClaim::operator=(MemoryClaim&& other) noexcept
{
    if (this != &other) {
        release();
        budget = other.budget;
        entry = other.entry;
        other.budget = nullptr;
    }
    return *this;
}

MemoryClaim::~MemoryClaim()
{
    release();
}

void MemoryClaim::release()
{
    if (!budget)
        return;
    std::lock_guard<std::mutex> lock(budget->mutex);
    budget->claims.erase(entry);
    budget = nullptr;
}

MemoryBudget::MemoryBudget(Reader reader, Reusable reusable, Release release)
    : reader(std::move(reader)), reusable(std::move(reusable)), release(std::move(release))
{
}

MemoryBudget& MemoryBudget::process()
{
    // Never destroyed: claims of threads still running at exit release into it.
    static MemoryBudget* const budget = new MemoryBudget([] { return readMemoryReadings(); },
                                                         [] { return uint64_t(keptPixelBlockBytes()); },
                                                         [] {
                                                             trimPixelBlocks();
                                                             malloc_trim(0);
                                                         });
    return *budget;
}

MemoryReadings MemoryBudget::readingsFor(uint64_t bytes)
{
    MemoryReadings readings = reader();
    if (!release)
        return readings;
    // Kept blocks are free only for blocks to come, and memory the allocator
    // keeps after a free only for its own: the reads, the writers and the
    // toolkit allocate beside the one or the other. A claim that does not
    // fit without them hands both back first, and the readings then tell
    // what is really left.
    uint64_t left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left = leftBeside(readings, nullptr, 0);
    }
    if (bytes <= left)
        return readings;
    release();
    return reader();
}

// What a claim has not taken yet: its bytes less what the process took since
// (by that work, as far as anyone can tell).
uint64_t MemoryBudget::pending(const MemoryClaim::Entry& entry, const MemoryReadings& readings)
{
    if (!readings.resident || !entry.residentAtClaim || *readings.resident <= *entry.residentAtClaim)
        return entry.bytes;
    return entry.bytes - std::min(entry.bytes, *readings.resident - *entry.residentAtClaim);
}

uint64_t MemoryBudget::leftBeside(const MemoryReadings& readings, const MemoryClaim::Entry* self,
                                  std::optional<uint64_t> kept)
{
    uint64_t left = availableMemory(readings, kept ? *kept : reusable ? reusable() : 0);
    if (left == kNoMemoryLimit)
        return left;
    const std::thread::id thread = std::this_thread::get_id();
    for (const MemoryClaim::Entry& other : claims) {
        if (&other == self || other.owner == thread)
            continue;
        const uint64_t taken = pending(other, readings);
        left = left > taken ? left - taken : 0;
    }
    return left;
}

MemoryClaim MemoryBudget::claim(uint64_t bytes)
{
    const MemoryReadings readings = readingsFor(bytes);
    std::lock_guard<std::mutex> lock(mutex);
    if (bytes > leftBeside(readings, nullptr))
        throw std::bad_alloc();
    claims.push_back({bytes, readings.resident, std::this_thread::get_id()});
    return MemoryClaim(this, std::prev(claims.end()));
}

void MemoryBudget::raise(MemoryClaim& claim, uint64_t bytes)
{
    if (!claim.budget) {
        claim = this->claim(bytes);
        return;
    }
    if (bytes <= claim.entry->bytes)
        return;
    const MemoryReadings readings = readingsFor(bytes - claim.entry->bytes);
    std::lock_guard<std::mutex> lock(mutex);
    MemoryClaim::Entry& entry = *claim.entry;
    if (bytes <= entry.bytes)
        return;
    MemoryClaim::Entry raised{bytes, entry.residentAtClaim, entry.owner};
    if (pending(raised, readings) > leftBeside(readings, &entry))
        throw std::bad_alloc();
    entry.bytes = bytes;
}

uint64_t MemoryBudget::available()
{
    const MemoryReadings readings = reader();
    std::lock_guard<std::mutex> lock(mutex);
    return leftBeside(readings, nullptr);
}

MemoryClaim claimMemory(uint64_t bytes)
{
    return MemoryBudget::process().claim(bytes);
}

uint64_t pixelBytes(int64_t width, int64_t height, double bytesPerPixel)
{
    if (width <= 0 || height <= 0 || !(bytesPerPixel > 0.0))
        return 0;
    const double bytes = double(width) * double(height) * bytesPerPixel;
    return bytes >= 1.8e19 ? kNoMemoryLimit : uint64_t(bytes);
}
