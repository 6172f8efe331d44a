// Pictures far larger than their files, and a limit on the address space of
// the test's own process, for the tests of work refused because it cannot fit.
#pragma once

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <string>

#include <sys/resource.h>

// Address-space limits cannot be set under the sanitizers (their shadow
// memory takes terabytes of address space).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// A flat grey Radiance picture of width x height in about 12 bytes a row: each
// row is one pixel and old-style repeat groups, each group counting 256 times
// the one before. Width from 2 to 2^24.
inline QByteArray flatRadiance(int width, int height)
{
    QByteArray row("\x64\x64\x64\x80", 4);
    for (uint32_t repeats = uint32_t(width - 1); repeats > 0; repeats >>= 8) {
        row += QByteArray("\x01\x01\x01", 3);
        row += char(repeats & 0xFF);
    }
    QByteArray file = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + QByteArray::number(height) + " +X " +
                      QByteArray::number(width) + "\n";
    file.reserve(file.size() + row.size() * height);
    for (int y = 0; y < height; ++y)
        file += row;
    return file;
}

// This process's mapped bytes (VmSize); 0 when unknown.
inline uint64_t mappedBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toULongLong() * 1024;
    return 0;
}

// Lowers this process's address-space limit to what it maps now plus
// `headroom` bytes while it exists; active() false where it could not.
class AddressSpaceHeadroom {
public:
    explicit AddressSpaceHeadroom(uint64_t headroom)
    {
        const uint64_t mapped = mappedBytes();
        if (kSanitizedBuild || mapped == 0 || getrlimit(RLIMIT_AS, &saved) != 0)
            return;
        const rlimit lowered{rlim_t(mapped + headroom), saved.rlim_max};
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < lowered.rlim_cur)
            return;
        lowered_ = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceHeadroom()
    {
        if (lowered_)
            setrlimit(RLIMIT_AS, &saved);
    }
    AddressSpaceHeadroom(const AddressSpaceHeadroom&) = delete;
    AddressSpaceHeadroom& operator=(const AddressSpaceHeadroom&) = delete;
    bool active() const { return lowered_; }

private:
    rlimit saved{};
    bool lowered_ = false;
};
