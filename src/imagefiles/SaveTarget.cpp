#include "imagefiles/SaveTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kPartialSuffix[] = ".vuohdr-part";

struct FileDescriptor {
    int fd;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

bool copyContents(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

// The copy complete, with its attributes, on the disk: ready for a name.
bool fillCopy(int source, int copy, mode_t newFileMode, const SaveTarget& target)
{
    return copyContents(source, copy) && adoptTargetAttributes(copy, target) &&
           (target.exists || fchmod(copy, newFileMode) == 0) && fsync(copy) == 0;
}

// Gives the unnamed file open as `fd` the name `path`: through /proc, or,
// without it, through the descriptor itself (which needs a privilege).
bool linkUnnamed(int fd, const QByteArray& path)
{
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, procPath, AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    return errno != EEXIST && linkat(fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0;
}

enum class Copied {
    Done,
    Failed,
    NoUnnamedFile,  // the file system refuses them; nothing was read
    CannotName,     // the copy was made but cannot be linked (no /proc, no privilege)
};

// The copy as an unnamed file in the target's folder, named only when
// complete: by a link straight to a new target, else by a link to the
// partial name and a rename of that over the old target (the one moment a
// kill would leave a complete copy under the partial name).
Copied copyUnnamed(int source, mode_t newFileMode, const SaveTarget& target, const QByteArray& folder,
                   const QByteArray& partial, const QByteArray& final)
{
    const FileDescriptor copy(open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (copy.fd < 0)
        return Copied::NoUnnamedFile;
    flock(copy.fd, LOCK_EX | LOCK_NB);  // held while it has the partial name
    if (!fillCopy(source, copy.fd, newFileMode, target))
        return Copied::Failed;
    if (!target.exists && linkUnnamed(copy.fd, final))
        return Copied::Done;
    if (unlink(partial.constData()) != 0 && errno != ENOENT)
        return Copied::Failed;
    if (!linkUnnamed(copy.fd, partial))
        return errno == EEXIST ? Copied::Failed : Copied::CannotName;
    if (std::rename(partial.constData(), final.constData()) != 0) {
        unlink(partial.constData());
        return Copied::Failed;
    }
    return Copied::Done;
}

// The copy under the partial name, renamed when complete. The name is the
// same for every save of this target: one left by a killed save is taken over.
bool copyNamed(int source, mode_t newFileMode, const SaveTarget& target, const QByteArray& partial,
               const QByteArray& final)
{
    if (unlink(partial.constData()) != 0 && errno != ENOENT)
        return false;
    const FileDescriptor copy(open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.fd < 0)
        return false;
    flock(copy.fd, LOCK_EX | LOCK_NB);  // tells removeStalePartialCopies it is in use, up to the rename
    if (!fillCopy(source, copy.fd, newFileMode, target) || std::rename(partial.constData(), final.constData()) != 0) {
        unlink(partial.constData());
        return false;
    }
    return true;
}

bool isPartialCopyName(const char* name)
{
    const size_t length = std::strlen(name);
    const size_t suffix = sizeof kPartialSuffix - 1;
    return name[0] == '.' && length > 1 + suffix && std::strcmp(name + length - suffix, kPartialSuffix) == 0;
}

}  // namespace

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

QString partialCopyPath(const QString& targetPath)
{
    const QFileInfo file(targetPath);
    return file.absolutePath() + QStringLiteral("/.") + file.fileName() + QLatin1String(kPartialSuffix);
}

void removeStalePartialCopies(const QString& folder)
{
    const FileDescriptor directory(open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0)
        return;
    const int listingFd = dup(directory.fd);
    DIR* listing = listingFd >= 0 ? fdopendir(listingFd) : nullptr;
    if (!listing) {
        if (listingFd >= 0)
            close(listingFd);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (!isPartialCopyName(name))
            continue;
        // Examined without following links or opening anything else first.
        struct stat named;
        if (fstatat(directory.fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != geteuid())
            continue;
        const FileDescriptor file(openat(directory.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened;
        if (file.fd < 0 || fstat(file.fd, &opened) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino)
            continue;
        // A save still writing it holds the lock; where locks do not work, nothing is removed.
        if (flock(file.fd, LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat now;
        if (fstatat(directory.fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            unlinkat(directory.fd, name, 0);
    }
    closedir(listing);
}

bool replaceFileAtomically(const QString& from, const QString& to, UnnamedCopy unnamed)
{
    const SaveTarget target = examineSaveTarget(to);
    if (!target.allowed)
        return false;
    const QByteArray fromName = QFile::encodeName(from);
    const QByteArray toName = QFile::encodeName(target.path);
    const FileDescriptor source(open(fromName.constData(), O_RDONLY | O_CLOEXEC));
    struct stat sourceInfo;
    if (source.fd < 0 || fstat(source.fd, &sourceInfo) != 0 || !adoptTargetAttributes(source.fd, target))
        return false;
    const QString folder = QFileInfo(target.path).absolutePath();
    removeStalePartialCopies(folder);
    if (std::rename(fromName.constData(), toName.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;

    // Another file system: a copy beside the target first, so that the final
    // step is again a link or a rename that fully happens or not at all.
    const QByteArray partial = QFile::encodeName(partialCopyPath(target.path));
    const mode_t newFileMode = sourceInfo.st_mode & 0777;
    Copied copied = Copied::NoUnnamedFile;
    if (unnamed == UnnamedCopy::Allowed)
        copied = copyUnnamed(source.fd, newFileMode, target, QFile::encodeName(folder), partial, toName);
    if (copied == Copied::Failed)
        return false;
    if (copied != Copied::Done) {
        // An unnamed copy that could not be named is gone with its descriptor: again from the start.
        if (copied == Copied::CannotName && lseek(source.fd, 0, SEEK_SET) != 0)
            return false;
        if (!copyNamed(source.fd, newFileMode, target, partial, toName))
            return false;
    }
    unlink(fromName.constData());
    return true;
}
