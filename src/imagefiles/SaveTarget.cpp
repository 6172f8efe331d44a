#include "imagefiles/SaveTarget.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

SaveTarget examineSaveTarget(const QString& path, SymbolicLinks links)
{
    SaveTarget target;
    if (path.isEmpty())
        return target;
    // Paths are joined, never cleaned: ".." after a linked folder means its
    // real parent, as the kernel resolves it.
    QString current = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    for (int hop = 0; hop < 40; ++hop) {  // the kernel's own limit on a chain of links
        const QByteArray name = QFile::encodeName(current);
        struct stat info;
        if (lstat(name.constData(), &info) != 0) {
            if (errno != ENOENT)
                return target;
            target.path = current;  // a new file (a dangling link creates the file it names)
            target.allowed = true;
            return target;
        }
        if (S_ISLNK(info.st_mode)) {
            if (links == SymbolicLinks::Refuse)
                return target;
            char buffer[PATH_MAX];
            const ssize_t length = readlink(name.constData(), buffer, sizeof buffer);
            if (length <= 0 || size_t(length) >= sizeof buffer)
                return target;
            const QByteArray bytes(buffer, int(length));
            const QString next = QFile::decodeName(bytes);
            if (QFile::encodeName(next) != bytes)
                return target;  // not valid text: it would name another file
            const QString folder = current.left(current.lastIndexOf(QLatin1Char('/')) + 1);
            current = next.startsWith(QLatin1Char('/')) ? next : folder + next;
            continue;
        }
        if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0 || access(name.constData(), W_OK) != 0)
            return target;
        target.path = current;
        target.allowed = true;
        target.exists = true;
        target.mode = info.st_mode & 0777;
        target.owner = info.st_uid;
        target.group = info.st_gid;
        return target;
    }
    return target;  // a loop of links
}

bool adoptTargetAttributes(int fd, const SaveTarget& target)
{
    if (!target.exists)
        return true;
    // Ownership first: a change of owner clears set-id bits. A user who is
    // not a member of the file's group cannot give it: the new file then
    // keeps the user's group, which is not worth failing the save for.
    bool owned = false;
    if (geteuid() == 0)
        owned = fchown(fd, target.owner, target.group) == 0;
    if (!owned && fchown(fd, uid_t(-1), target.group) != 0) {
        // See above.
    }
    // The permission bits are not optional: a private file must not come back readable by others.
    return fchmod(fd, target.mode) == 0;
}
