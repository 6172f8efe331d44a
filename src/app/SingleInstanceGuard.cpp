#include "app/SingleInstanceGuard.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

const int kReadTimeoutMs = 1000;      // a peer that sends nothing for this long is dropped
const int kMessageTimeoutMs = 10000;  // and one whose message takes longer than this...
const int kSlowestBytesPerMs = 1024;  // ...plus a millisecond per kilobyte
const int kAnswerTimeoutMs = 5000;    // a sender waits this long for the first instance
const char kTaken = 1;                // the listener's answer and the sender's confirmation

qint64 nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool fillAddress(const QString& path, sockaddr_un* address)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

bool peerIsUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
}

// Waits until fd is ready or the deadline passes.
bool waitReady(int fd, short events, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Writes everything to a non-blocking socket; a peer that takes nothing for
// idleMs ends it, a slow one that keeps taking does not.
bool sendAll(int fd, const char* data, qint64 size, int idleMs)
{
    qint64 deadline = nowMs() + idleMs;
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(std::min<qint64>(size, 1 << 20)), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= n;
            deadline = nowMs() + idleMs;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool receiveByte(int fd, qint64 deadline, char* byte)
{
    for (;;) {
        if (!waitReady(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, byte, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return n == 1;
    }
}

// What QLockFile writes (process id, program name, host name), so that an
// older build, which takes the lock through QLockFile, judges the file as
// it judges its own.
QByteArray lockContents()
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe));
    QByteArray program = n > 0 ? QByteArray(exe, int(n)) : QByteArray();
    program = program.mid(program.lastIndexOf('/') + 1);
    return QByteArray::number(qint64(::getpid())) + '\n' + program + '\n' + QSysInfo::machineHostName().toUtf8() +
           '\n';
}

enum class Holder { None, Some, Unknown };

// Whether a live process holds a lock on the file `path` names (inode
// `inode`), also when this user cannot open it: the kernel lists every lock
// in /proc/locks, "1: FLOCK  ADVISORY  WRITE 1234 fd:01:56789 0 EOF".
Holder holderOf(const QByteArray& path, ino_t inode)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        struct stat info{};
        Holder holder = Holder::Unknown;
        if (::fstat(fd, &info) == 0 && info.st_ino == inode)
            holder = ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? Holder::None
                     : errno == EWOULDBLOCK             ? Holder::Some
                                                        : Holder::Unknown;
        ::close(fd);
        return holder;
    }
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return Holder::Unknown;
    // Only the inode number is compared: on an overlay file system the
    // device listed may be another than the one stat reports. A lock on a
    // namesake elsewhere only keeps the file, never loses a holder. Locks of
    // processes outside this process's pid namespace are not listed.
    Holder holder = Holder::None;
    char line[512];
    while (holder == Holder::None && std::fgets(line, sizeof(line), locks)) {
        char* rest = nullptr;
        for (char* token = ::strtok_r(line, " \t\n", &rest); token; token = ::strtok_r(nullptr, " \t\n", &rest)) {
            unsigned major = 0;
            unsigned minor = 0;
            unsigned long long number = 0;
            char after = 0;
            if (std::sscanf(token, "%x:%x:%llu%c", &major, &minor, &number, &after) == 3 &&
                number == (unsigned long long)inode)
                holder = Holder::Some;
        }
    }
    std::fclose(locks);
    return holder;
}

// Puts right a regular file at the lock's name that this user cannot open
// (`found` as lstat saw it). Empty: try again; otherwise why it stays.
QString repairUnopenable(const QByteArray& folder, const QByteArray& path, const struct stat& found)
{
    // The user's own file has only lost its mode: given back, it keeps
    // whatever lock a live process holds on it.
    if (found.st_uid == ::getuid() && (found.st_mode & 0600) != 0600 &&
        ::fchmodat(AT_FDCWD, path.constData(), 0600, AT_SYMLINK_NOFOLLOW) == 0)
        return QString();
    const QString cannot = QStringLiteral("it cannot be replaced");
    const int directory = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (directory < 0)
        return cannot;
    // One replacement at a time, under a lock on the folder: a start that
    // found the same file finds it gone or replaced once its turn comes, and
    // never removes the new one. A replacement takes microseconds.
    const qint64 deadline = nowMs() + 2000;
    int locked = -1;
    while ((locked = ::flock(directory, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
           nowMs() < deadline)
        ::usleep(2000);
    if (locked != 0) {
        ::close(directory);
        return cannot;
    }
    QString reason;
    struct stat now{};
    if (::lstat(path.constData(), &now) == 0 && now.st_dev == found.st_dev && now.st_ino == found.st_ino) {
        // The number may already be a new lock's, which this user can open.
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == EACCES || errno == EPERM) {
            // A start that only looks holds a lock for a moment.
            Holder holder = holderOf(path, now.st_ino);
            for (int look = 1; holder == Holder::Some && look < 3; ++look) {
                ::usleep(5000);
                holder = holderOf(path, now.st_ino);
            }
            if (holder == Holder::Some)
                reason = QStringLiteral("another process holds it");
            else if (holder == Holder::Unknown)
                reason = QStringLiteral("whether another process holds it cannot be told");
            else if (::unlink(path.constData()) != 0 && errno != ENOENT)
                reason = cannot;
        }
    }
    ::close(directory);
    return reason;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name)
{
    const QString folder = privateFolder();
    if (!folder.isEmpty()) {
        lockPath = folder + QLatin1Char('/') + makeKey(name, QStringLiteral("_memLockKey")) + QLatin1String(".lock");
        socketPath = folder + QLatin1Char('/') + makeKey(name, QStringLiteral("_sharedMemKey"));
    }
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (listener.joinable()) {
        stopping.store(true);
        const char byte = 0;
        if (::write(wakeWrite, &byte, 1) < 0) {
            // Only a full pipe refuses, and a full pipe wakes the listener as well.
        }
        listener.join();
    }
    if (serverSocket >= 0) {
        ::close(serverSocket);
        ::unlink(QFile::encodeName(socketPath).constData());
    }
    if (wakeRead >= 0)
        ::close(wakeRead);
    if (wakeWrite >= 0)
        ::close(wakeWrite);
    releaseLock();
}

QString SingleInstanceGuard::makeKey(const QString& name, const QString& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(name.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

QString SingleInstanceGuard::privateFolder()
{
    // Qt offers a fallback under /tmp when XDG_RUNTIME_DIR is unset; it is
    // taken only if it passes the same checks.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (path.isEmpty())
        return QString();
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid() || (info.st_mode & 077) != 0)
        return QString();
    return path;
}

bool SingleInstanceGuard::isAnotherRunning()
{
    if (lockFile >= 0 || lockPath.isEmpty())
        return false;
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    // A shared lock conflicts only with a holder (and for a moment with a
    // start taking it, which tries again), never with other probes.
    struct stat info{};
    const bool held = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0 &&
                      errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SingleInstanceGuard::LockResult SingleInstanceGuard::takeLock()
{
    const QByteArray path = QFile::encodeName(lockPath);
    const QByteArray folder = QFile::encodeName(lockPath.left(lockPath.lastIndexOf(QLatin1Char('/'))));
    auto unusable = [this](const QString& reason) {
        trouble = QStringLiteral("the single-instance lock %1 cannot be used (%2)").arg(lockPath, reason);
        return LockResult::Unusable;
    };
    // Each round that fails for a reason other than a holder lost a race with
    // another start or an ending holder, or put a file right; a few are plenty.
    int busy = 0;
    for (int round = 0; round < 8; ++round) {
        struct stat found{};
        if (::lstat(path.constData(), &found) == 0 && !S_ISREG(found.st_mode)) {
            // A link, socket or pipe where the lock belongs is nobody's lock.
            if (S_ISDIR(found.st_mode))
                return unusable(QStringLiteral("a folder has its name"));
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                return unusable(QStringLiteral("what has its name cannot be removed"));
        }
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                              0600);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP || error == ENXIO || error == EINTR)
                continue;
            struct stat unopenable{};
            if (error == EACCES || error == EPERM) {
                if (::lstat(path.constData(), &unopenable) == 0) {
                    if (!S_ISREG(unopenable.st_mode))
                        continue;
                    const QString reason = repairUnopenable(folder, path, unopenable);
                    if (reason.isEmpty())
                        continue;
                    return unusable(reason);
                }
                // Another start has just replaced the file this one could not open.
                if (errno == ENOENT && ::access(folder.constData(), W_OK | X_OK) == 0)
                    continue;
            }
            return unusable(QStringLiteral("it cannot be created"));
        }
        struct stat opened{};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK)
                return unusable(QStringLiteral("it cannot be locked"));
            // A holder keeps the lock; another start's probe (isAnotherRunning)
            // lets it go within microseconds.
            if (++busy == 3)
                return LockResult::Held;
            ::usleep(5000);
            continue;
        }
        // A holder that ended removes its file: a lock on a name no longer in
        // the folder holds nothing.
        struct stat named{};
        if (::lstat(path.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        const QByteArray contents = lockContents();
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, contents.constData(), size_t(contents.size()), 0) < 0) {
            // The lock holds without the words; they only inform older builds.
        }
        lockFile = fd;
        trouble.clear();
        return LockResult::Taken;
    }
    return unusable(QStringLiteral("other starts keep changing it"));
}

void SingleInstanceGuard::releaseLock()
{
    if (lockFile < 0)
        return;
    // Removed while still held: a start that opened this file meanwhile
    // finds it gone from the folder once it gets the lock, and tries anew.
    ::unlink(QFile::encodeName(lockPath).constData());
    ::close(lockFile);
    lockFile = -1;
}

bool SingleInstanceGuard::tryToRun()
{
    if (lockFile >= 0 || lockPath.isEmpty())
        return true; // already the first, or no private folder: a window of its own, no channel
    switch (takeLock()) {
    case LockResult::Held:
        return false;
    case LockResult::Unusable:
        return true;
    case LockResult::Taken:
        break;
    }
    // A holder that later starts cannot reach would only keep them waiting:
    // each start then runs on its own at once.
    if (!openChannel())
        releaseLock();
    return true;
}

bool SingleInstanceGuard::openChannel()
{
    auto unusable = [this](const char* reason) {
        trouble = QStringLiteral("the single-instance socket %1 cannot be used (%2)").arg(socketPath, QLatin1String(reason));
        return false;
    };
    sockaddr_un address{};
    if (!fillAddress(socketPath, &address))
        return unusable("its name is too long");
    if (wakeRead < 0) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return unusable("the system refused it");
        wakeRead = pipeFds[0];
        wakeWrite = pipeFds[1];
    }

    // Whatever has the socket's name was left by an earlier holder (a stale
    // socket, also another user's) or put there by mistake (a file, a link):
    // the lock says nobody serves it, and later starts could not reach this
    // one past it. A folder there is not ours to remove.
    const QByteArray socketName = QFile::encodeName(socketPath);
    struct stat info{};
    if (::lstat(socketName.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return unusable("a folder has its name");
        if (::unlink(socketName.constData()) != 0 && errno != ENOENT)
            return unusable("what has its name cannot be removed");
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return unusable("the system refused it");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return unusable("the system refused it");
    }
    // Messages are taken from now on, before the window that applies them
    // exists: a later start's wait then never depends on how long that
    // window takes to build on a loaded machine.
    serverSocket = fd;
    try {
        listener = std::thread([this] { listen(); });
    } catch (const std::exception&) {
        // A limit on tasks: nobody would answer on the socket.
        serverSocket = -1;
        ::close(fd);
        ::unlink(socketName.constData());
        return unusable("no thread can be started to listen on it");
    }
    return true;
}

QByteArray SingleInstanceGuard::encodePayload(const QStringList& arguments)
{
    qint64 size = 8;
    for (const QString& argument : arguments)
        size += 4 + 2 * qint64(argument.size());
    if (size > maximumPayload)
        return QByteArray();
    QByteArray payload;
    payload.reserve(int(size));
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << qint32(2) << qint32(arguments.size());
    for (const QString& argument : arguments)
        stream << argument;
    return payload;
}

QByteArray SingleInstanceGuard::encodeTooLong(int count)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << qint32(2) << qint32(-std::max(count, 1));
    return payload;
}

bool SingleInstanceGuard::decodePayload(const QByteArray& payload, Message* message)
{
    *message = Message();
    QDataStream stream(payload);
    stream.setVersion(QDataStream::Qt_5_6);
    qint32 version = 0;
    qint32 count = 0;
    stream >> version >> count;
    if (stream.status() != QDataStream::Ok || (version != 1 && version != 2))
        return false;
    message->version = version;
    if (version == 2 && count < 0) {
        if (count == std::numeric_limits<qint32>::min())
            return false;
        message->tooLong = -count;
        return true;
    }
    // Every string takes 4 bytes at least: a count beyond that is not met.
    message->arguments.reserve(int(std::min<qint64>(std::max(count, 0), (payload.size() - 8) / 4)));
    for (qint32 i = 0; i < count; ++i) {
        QString text;
        stream >> text;
        if (stream.status() != QDataStream::Ok) {
            if (version == 1)
                break;
            // A list of this build short of its strings: never a part of it.
            *message = Message();
            return false;
        }
        message->arguments.append(text);
    }
    return true;
}

SingleInstanceGuard::Delivery SingleInstanceGuard::sendMessage(const QStringList& arguments)
{
    sockaddr_un address{};
    if (lockFile >= 0 || !fillAddress(socketPath, &address))
        return Delivery::NotTaken;
    QByteArray payload = encodePayload(arguments);
    const bool tooLong = payload.isEmpty();
    if (tooLong)
        payload = encodeTooLong(arguments.size());

    const qint64 deadline = nowMs() + kAnswerTimeoutMs;
    int fd = -1;
    // The first instance binds its socket just after taking the lock: a start
    // in between finds no socket yet (or an earlier holder's), so it tries
    // again while the lock is held. Non-blocking: a full backlog of an
    // instance that does not answer must not hold this start.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return Delivery::NotTaken;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            break;
        ::close(fd);
        fd = -1;
        if (nowMs() >= deadline || !isAnotherRunning())
            return Delivery::NotTaken;
        ::usleep(20000);
    }
    char length[4];
    qToLittleEndian<qint32>(qint32(payload.size()), length);
    char answer = 0;
    // Only a confirmed message is delivered: once this start stops waiting
    // without confirming, its list can never open in the first instance too.
    const bool taken = peerIsUser(fd) && sendAll(fd, length, 4, kAnswerTimeoutMs) &&
                       sendAll(fd, payload.constData(), payload.size(), kAnswerTimeoutMs) &&
                       receiveByte(fd, nowMs() + kAnswerTimeoutMs, &answer) && answer == kTaken &&
                       ::send(fd, &kTaken, 1, MSG_NOSIGNAL) == 1;
    ::close(fd);
    if (!taken)
        return Delivery::NotTaken;
    return tooLong ? Delivery::TooLong : Delivery::Taken;
}

void SingleInstanceGuard::startListener(std::function<void(const QStringList&)> onList,
                                        std::function<void(int count)> onTooLong)
{
    if (serverSocket < 0)
        return;
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (started)
            return;
        started = true;
        callback = std::move(onList);
        tooLongCallback = std::move(onTooLong);
    }
    // The listener delivers what waits.
    const char byte = 0;
    if (::write(wakeWrite, &byte, 1) < 0) {
        // Only a full pipe refuses, and a full pipe wakes the listener as well.
    }
}

void SingleInstanceGuard::drainWake()
{
    char bytes[64];
    while (::read(wakeRead, bytes, sizeof(bytes)) > 0) {
    }
}

bool SingleInstanceGuard::waitFor(int fd, short events, qint64 deadline)
{
    while (!stopping.load()) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
        const int r = ::poll(p, 2, int(left));
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && p[1].revents)
            drainWake(); // a stop, seen above, or startListener: what waits goes once this peer is served
        if (r > 0 && p[0].revents)
            return true;
    }
    return false;
}

void SingleInstanceGuard::listen()
{
    while (!stopping.load()) {
        deliverWaiting();
        pollfd p[2] = {{serverSocket, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno != EINTR)
                ::usleep(10000);
            continue;
        }
        if (p[1].revents)
            drainWake();
        if (p[0].revents & (POLLERR | POLLNVAL))
            ::usleep(10000);
        if (stopping.load() || !(p[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(serverSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            // Out of descriptors or memory: the peer waits in the backlog meanwhile.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                ::usleep(10000);
            continue;
        }
        if (peerIsUser(connection))
            serve(connection);
        ::close(connection);
    }
}

void SingleInstanceGuard::serve(int connection)
{
    const qint64 start = nowMs();
    qint64 idle = start + kReadTimeoutMs;
    qint64 end = idle;
    auto receive = [&](char* data, qint64 size) {
        while (size > 0) {
            if (!waitFor(connection, POLLIN, std::min(idle, end)))
                return false;
            const ssize_t n = ::recv(connection, data, size_t(size), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= n;
            idle = nowMs() + kReadTimeoutMs;
        }
        return true;
    };
    char lengthBytes[4];
    if (!receive(lengthBytes, 4))
        return;
    const qint32 length = qFromLittleEndian<qint32>(lengthBytes);
    if (length <= 0 || length > maximumPayload)
        return;
    // A large list may move slowly on a loaded machine; one that trickles is
    // dropped all the same, so that later starts get their turn.
    end = start + kMessageTimeoutMs + length / kSlowestBytesPerMs;
    // Grown as the bytes come: a length field alone takes no memory.
    QByteArray payload;
    while (payload.size() < length) {
        const int have = payload.size();
        payload.resize(std::min(length, have + (1 << 20)));
        if (!receive(payload.data() + have, payload.size() - have))
            return;
    }
    Message message;
    if (!decodePayload(payload, &message) || stopping.load())
        return;
    payload = QByteArray();
    const bool answered = ::send(connection, &kTaken, 1, MSG_NOSIGNAL) == 1;
    if (message.version >= 2) {
        idle = end = nowMs() + kAnswerTimeoutMs;
        char confirmation = 0;
        if (!answered || !receive(&confirmation, 1) || confirmation != kTaken)
            return;
    }
    // Version 1 knows no confirmation: its list goes whether or not its
    // sender still listens, as older builds did it.
    deliver(std::move(message));
}

void SingleInstanceGuard::deliver(Message message)
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        waiting.append(std::move(message));
    }
    deliverWaiting();
}

void SingleInstanceGuard::deliverWaiting()
{
    QList<Message> ready;
    std::function<void(const QStringList&)> onList;
    std::function<void(int)> onTooLong;
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (!started)
            return;
        ready.swap(waiting);
        onList = callback;
        onTooLong = tooLongCallback;
    }
    for (const Message& message : ready) {
        if (stopping.load())
            return;
        if (message.tooLong > 0) {
            if (onTooLong)
                onTooLong(message.tooLong);
        } else if (onList) {
            onList(message.arguments);
        }
    }
}
