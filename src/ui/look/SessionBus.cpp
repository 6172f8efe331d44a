#include "ui/look/SessionBus.h"

#include "imagefiles/RawDecoder.h"

#include <QList>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const char* const kNoSessionBus = "unix:path=/dev/null";

namespace {

// A bus that works answers in milliseconds; the rest leaves room for a
// loaded machine. Only a silent bus costs the whole bound, once per start.
constexpr int kProbeBoundMs = 2000;

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// False at the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd ready{fd, events, 0};
        const int n = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// A value of an address entry with its %XX escapes undone.
QByteArray unescaped(const QByteArray& value)
{
    QByteArray out;
    for (int i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            bool ok = false;
            const int byte = value.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(byte));
                i += 2;
                continue;
            }
        }
        out.append(value[i]);
    }
    return out;
}

// The socket of a "unix:" entry (path, abstract name, or the user's runtime
// bus); false for another transport or an entry without a socket.
bool unixSocketOf(const QByteArray& entry, sockaddr_un& address, socklen_t& length)
{
    const int colon = entry.indexOf(':');
    if (colon < 0 || entry.left(colon) != "unix")
        return false;
    QByteArray name;
    bool abstract = false;
    for (const QByteArray& pair : entry.mid(colon + 1).split(',')) {
        const int equals = pair.indexOf('=');
        const QByteArray key = pair.left(equals);
        const QByteArray value = unescaped(pair.mid(equals + 1));
        if (key == "path") {
            name = value;
        } else if (key == "abstract") {
            name = value;
            abstract = true;
        } else if (key == "runtime" && value == "yes") {
            name = qgetenv("XDG_RUNTIME_DIR") + "/bus";
        }
    }
    if (name.isEmpty() || size_t(name.size()) + 1 > sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.constData(), size_t(name.size()));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + size_t(name.size()));
    return true;
}

// A connected socket, -1 when nobody takes the connection. A listener whose
// queue is full does not refuse: libdbus's blocking connect would wait there,
// so this waits too, up to the deadline (-2).
int connectedSocket(const sockaddr_un& address, socklen_t length, Clock::time_point deadline)
{
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (error != EAGAIN && error != EINTR)
            return -1;
        if (millisecondsLeft(deadline) == 0)
            return -2;
        ::poll(nullptr, 0, 10);
    }
}

bool sendAll(int fd, const QByteArray& data, Clock::time_point deadline)
{
    int sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0)
            sent += int(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (!waitFor(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

enum class Reply { Received, Closed, Timeout };

// Reads until `received` holds `until` (or any byte when `until` is empty).
Reply receive(int fd, QByteArray& received, const QByteArray& until, Clock::time_point deadline)
{
    for (;;) {
        if (!received.isEmpty() && (until.isEmpty() || received.contains(until)))
            return Reply::Received;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
            received.append(buffer, int(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return Reply::Closed;
        } else if (!waitFor(fd, POLLIN, deadline)) {
            return Reply::Timeout;
        }
    }
}

// The bus's Hello call, marshalled little-endian: the first message of every
// connection, and the one whose answer libdbus waits for.
QByteArray helloMessage()
{
    QByteArray m;
    auto align = [&m](int to) {
        while (m.size() % to != 0)
            m.append('\0');
    };
    auto uint32 = [&](quint32 v) {
        align(4);
        for (int shift = 0; shift < 32; shift += 8)
            m.append(char((v >> shift) & 0xff));
    };
    auto field = [&](char code, char type, const char* text) {
        align(8);
        m.append(code).append('\1').append(type).append('\0');
        uint32(quint32(std::strlen(text)));
        m.append(text).append('\0');
    };
    m.append("l\1\0\1", 4);  // little-endian, method call, no flags, protocol 1
    uint32(0);               // body length
    uint32(1);               // serial
    uint32(0);               // length of the header fields, set below
    const int fieldsStart = m.size();
    field(1, 'o', "/org/freedesktop/DBus");
    field(6, 's', "org.freedesktop.DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    const quint32 fieldsLength = quint32(m.size() - fieldsStart);
    for (int i = 0; i < 4; ++i)
        m[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
    align(8);
    return m;
}

// A bus that keeps the connection and says nothing is silent; one that hangs
// up was not reached.
SessionBusProbe verdictWithout(Reply reply)
{
    return reply == Reply::Timeout ? SessionBusProbe::Silent : SessionBusProbe::NotReached;
}

// The handshake of libdbus's connect on a connected socket.
SessionBusProbe handshake(int fd, Clock::time_point deadline)
{
    const QByteArray uid = QByteArray::number(qulonglong(::getuid())).toHex();
    QByteArray received;
    if (!sendAll(fd, QByteArray(1, '\0') + "AUTH EXTERNAL " + uid + "\r\n", deadline))
        return SessionBusProbe::NotReached;
    if (const Reply reply = receive(fd, received, "\r\n", deadline); reply != Reply::Received)
        return verdictWithout(reply);
    // Another mechanism would be next; the bus is alive either way.
    if (!received.startsWith("OK "))
        return SessionBusProbe::Answers;
    received.clear();
    if (!sendAll(fd, QByteArray("BEGIN\r\n") + helloMessage(), deadline))
        return SessionBusProbe::NotReached;
    if (const Reply reply = receive(fd, received, QByteArray(), deadline); reply != Reply::Received)
        return verdictWithout(reply);
    return SessionBusProbe::Answers;
}

} // namespace

QByteArray sessionBusAddress()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    // libdbus takes the user's bus socket only when it is the user's own socket.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return QByteArray();
    const QByteArray socket = runtime + "/bus";
    struct stat status {};
    if (::stat(socket.constData(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
        return QByteArray();
    return "unix:path=" + socket.toPercentEncoding("/");
}

SessionBusProbe probeSessionBus(const QByteArray& address, int boundMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    // libdbus takes the first entry that connects.
    for (const QByteArray& entry : address.split(';')) {
        if (entry.isEmpty())
            continue;
        sockaddr_un socketAddress;
        socklen_t length = 0;
        if (!unixSocketOf(entry, socketAddress, length))
            return SessionBusProbe::NotReached;
        const int fd = connectedSocket(socketAddress, length, deadline);
        if (fd == -2)
            return SessionBusProbe::Silent;
        if (fd < 0)
            continue;
        const SessionBusProbe result = handshake(fd, deadline);
        ::close(fd);
        return result;
    }
    return SessionBusProbe::NotReached;
}

bool giveUpSilentSessionBus()
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty() || probeSessionBus(address, kProbeBoundMs) != SessionBusProbe::Silent)
        return false;
    replaceProcessVariable("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
    return true;
}
