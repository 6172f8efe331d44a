/*
 * Finds the control groups this process is in for one controller and reads their limit files.
 * controlGroupChain splits each line of /proc/self/cgroup into its controllers and its path.
 * appendChain turns that path into folders, from the group itself up to the mount root. groupValue
 * then reads a count from a file in such a folder through readSmallFile and parseCount.
 */
#include "image/ControlGroups.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <unistd.h>

QByteArray readSmallFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Stops at end of file or on a read error and keeps what was already read; once more than
        // 1 MiB is held, the next chunk is dropped and reading ends.
        if (n <= 0 || bytes.size() > (1 << 20))
            break;
        bytes.append(buffer, int(n));
    }
    ::close(fd);
    return bytes;
}

std::optional<uint64_t> parseCount(const QByteArray& text)
{
    bool ok = false;
    const qulonglong value = text.trimmed().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return uint64_t(value);
}

std::optional<uint64_t> groupValue(const QString& path)
{
    const QByteArray text = readSmallFile(path).trimmed();
    if (text.isEmpty() || text == "max")
        return std::nullopt;
    return parseCount(text);
}

namespace {

void appendChain(std::vector<ControlGroupFolder>& chain, const QString& mount, QByteArray path, bool version2)
{
    // Example: path "/a/b" under mount M pushes M/a/b, then M/a, then M itself once the path has
    // shrunk to "".
    for (;;) {
        while (path.endsWith('/'))
            path.chop(1);
        chain.push_back({mount + QString::fromLocal8Bit(path), version2});
        if (path.isEmpty())
            return;
        path.truncate(path.lastIndexOf('/') + 1);
    }
}

} // namespace

std::vector<ControlGroupFolder> controlGroupChain(const QString& root, const QByteArray& controller)
{
    std::vector<ControlGroupFolder> chain;
    const QByteArray groups = readSmallFile(root + QStringLiteral("/proc/self/cgroup"));
    for (const QByteArray& line : groups.split('\n')) {
        // "id:controllers:path"; the path may itself hold colons.
        const int first = line.indexOf(':');
        const int second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray path = line.mid(second + 1);
        if (!path.startsWith('/'))
            continue;
        // Only the version 2 line ("0::path") has an empty controller list, and its group is
        // looked up under both places version 2 may be mounted.
        if (controllers.isEmpty() && line.startsWith("0:")) {
            appendChain(chain, root + QStringLiteral("/sys/fs/cgroup"), path, true);
            appendChain(chain, root + QStringLiteral("/sys/fs/cgroup/unified"), path, true);
        } else if (controllers.split(',').contains(controller)) {
            appendChain(chain, root + QStringLiteral("/sys/fs/cgroup/") + QString::fromLatin1(controller), path,
                         false);
        }
    }
    return chain;
}
