#include "app/SingleInstanceGuard.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

const int kReadTimeoutMs = 1000;   // a peer that sends less in this time is dropped
const int kAnswerTimeoutMs = 5000; // a sender waits this long for the first instance
const int kStopPollMs = 50;        // the listener looks at the stop flag this often at least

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

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool waitReadable(int fd, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& name)
    : folder(privateFolder())
{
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
            // The listener also checks the flag on its own every few milliseconds.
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
    if (lock)
        lock->unlock();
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
    if (lock || lockPath.isEmpty())
        return false;
    QLockFile probe(lockPath);
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

bool SingleInstanceGuard::tryToRun()
{
    if (lock)
        return true;
    if (lockPath.isEmpty())
        return true; // no private folder: a window of its own, no channel
    auto candidate = std::make_unique<QLockFile>(lockPath);
    // Only a lock whose process is gone is stale, whatever its age.
    candidate->setStaleLockTime(0);
    if (!candidate->tryLock(0))
        return candidate->error() != QLockFile::LockFailedError; // unwritable folder: run alone
    lock = std::move(candidate);

    // A socket left by a crashed holder goes; the lock says nobody serves it.
    const QByteArray socketName = QFile::encodeName(socketPath);
    struct stat info{};
    if (::lstat(socketName.constData(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(socketName.constData());

    sockaddr_un address{};
    int pipeFds[2];
    if (!fillAddress(socketPath, &address) || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return true;
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return true;
    }
    serverSocket = fd;
    return true;
}

QByteArray SingleInstanceGuard::encodePayload(const QStringList& arguments)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << qint32(1) << qint32(arguments.size());
    for (const QString& argument : arguments) {
        stream << argument;
        if (payload.size() > maximumPayload)
            return QByteArray();
    }
    return payload;
}

bool SingleInstanceGuard::decodePayload(const QByteArray& payload, QStringList* arguments)
{
    arguments->clear();
    QDataStream stream(payload);
    stream.setVersion(QDataStream::Qt_5_6);
    qint32 version = 0;
    qint32 count = 0;
    stream >> version >> count;
    if (stream.status() != QDataStream::Ok || version != 1)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        QString text;
        stream >> text;
        if (stream.status() != QDataStream::Ok)
            break;
        arguments->append(text);
    }
    return true;
}

bool SingleInstanceGuard::sendMessage(const QStringList& arguments)
{
    const QByteArray payload = encodePayload(arguments);
    sockaddr_un address{};
    if (lock || payload.isEmpty() || !fillAddress(socketPath, &address))
        return false;
    const qint64 deadline = nowMs() + kAnswerTimeoutMs;
    int fd = -1;
    // The first instance binds its socket just after taking the lock: a start
    // in between finds no socket yet, so it tries again while the lock is held.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            break;
        ::close(fd);
        fd = -1;
        if (nowMs() >= deadline || !isAnotherRunning())
            return false;
        ::usleep(20000);
    }
    bool delivered = false;
    if (peerIsUser(fd)) {
        char length[4];
        qToLittleEndian<qint32>(qint32(payload.size()), length);
        char answer = 0;
        delivered = writeAll(fd, length, 4) && writeAll(fd, payload.constData(), size_t(payload.size())) &&
                    waitReadable(fd, deadline) && ::recv(fd, &answer, 1, 0) == 1;
    }
    ::close(fd);
    return delivered;
}

void SingleInstanceGuard::startListener(std::function<void(const QStringList&)> callback)
{
    if (listener.joinable() || serverSocket < 0)
        return;
    listener = std::thread([this, callback] { listen(callback); });
}

bool SingleInstanceGuard::waitFor(int fd, short events, qint64 deadline)
{
    while (!stopping.load()) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
        const int r = ::poll(p, 2, int(std::min<qint64>(left, kStopPollMs)));
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && p[1].revents)
            return false;
        if (r > 0 && p[0].revents)
            return true;
    }
    return false;
}

void SingleInstanceGuard::listen(const std::function<void(const QStringList&)>& callback)
{
    while (!stopping.load()) {
        if (!waitFor(serverSocket, POLLIN, nowMs() + 3600 * 1000))
            continue;
        const int connection = ::accept4(serverSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            continue;
        if (peerIsUser(connection))
            serve(connection, callback);
        ::close(connection);
    }
}

void SingleInstanceGuard::serve(int connection, const std::function<void(const QStringList&)>& callback)
{
    const qint64 deadline = nowMs() + kReadTimeoutMs;
    auto readExactly = [&](char* data, int size) {
        while (size > 0) {
            if (!waitFor(connection, POLLIN, deadline))
                return false;
            const ssize_t n = ::recv(connection, data, size_t(size), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= int(n);
        }
        return true;
    };
    char lengthBytes[4];
    if (!readExactly(lengthBytes, 4))
        return;
    const qint32 length = qFromLittleEndian<qint32>(lengthBytes);
    if (length <= 0 || length > maximumPayload)
        return;
    QByteArray payload(length, Qt::Uninitialized);
    if (!readExactly(payload.data(), length))
        return;
    QStringList arguments;
    if (!decodePayload(payload, &arguments) || stopping.load())
        return;
    callback(arguments);
    const char answer = 1;
    writeAll(connection, &answer, 1);
}
