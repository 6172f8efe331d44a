// A memory control group of a test's own, the limit the kernel enforces (as
// systemd, containers and desktop slices set it): a child run in it that
// outgrows the limit is killed, as users would meet it. Where no group can be
// written (not root, a container without its groups), active() is false and
// the test skips.
#pragma once

#include "ControlGroupFolder.h"

#include <cstdint>

class MemoryControlGroup {
public:
    explicit MemoryControlGroup(uint64_t limit)
    {
        const QString path = ControlGroupFolder::newPath(QStringLiteral("memory"), "vuo-test");
        const QByteArray bytes = QByteArray::number(qulonglong(limit));
        version2 = !path.startsWith(QLatin1String("/sys/fs/cgroup/memory/"));
        group.make(path, [this, &bytes](const QString& folder) {
            auto write = [&folder](const char* file, const QByteArray& text) {
                return ControlGroupFolder::writeFile(folder + '/' + QLatin1String(file), text);
            };
            auto exists = [&folder](const char* file) { return QFile::exists(folder + '/' + QLatin1String(file)); };
            // Swap would let the child run past the limit instead of being killed.
            if (version2)
                return write("memory.max", bytes) && (!exists("memory.swap.max") || write("memory.swap.max", "0"));
            return write("memory.limit_in_bytes", bytes) &&
                   (!exists("memory.memsw.limit_in_bytes") || write("memory.memsw.limit_in_bytes", bytes));
        });
    }

    bool active() const { return group.active(); }
    // The file a child writes its process id to, to join the group.
    QByteArray procsFile() const { return group.procsFile(); }
    // The most the group's processes held at once, in bytes; 0 when unknown.
    uint64_t peak() const
    {
        const QString file = version2 ? QStringLiteral("/memory.peak") : QStringLiteral("/memory.max_usage_in_bytes");
        return ControlGroupFolder::readFile(group.path() + file).toULongLong();
    }

private:
    bool version2 = false;
    ControlGroupFolder group;
};
