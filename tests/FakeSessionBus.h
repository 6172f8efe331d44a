// A stand-in for a session bus on a socket of its own (a Unix path or
// abstract name, or TCP on the loopback address), answering as far as it is
// told: not at all (it takes connections and never says a word, as a stopped
// or deadlocked bus), with garbage, the handshake only, the handshake and
// Hello only, or every call as a bus would (nobody owns any name, or only
// a hung accessibility service). It serves
// on a thread of its own, so a test may wait in a blocking call meanwhile,
// and it records the calls it received and how long each client stayed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class FakeSessionBus {
public:
    enum class Answers {
        Nothing,        // never a word
        HandshakeOnly,  // the handshake, then Hello unanswered
        HelloOnly,      // the handshake and Hello, then no call answered
        Everything,     // every call
        ClosesAtOnce,   // hangs up each connection at once
        Garbage,        // lines that are no handshake, at once, then nothing
        // Every call, with the accessibility service owned, which never
        // answers (nor does anyone the bus would hand the call to)
        AccessibilityHangs,
    };

    // Listens at path, or at the abstract name `path` when abstract.
    FakeSessionBus(const QString& path, Answers answers, bool abstract = false)
        : answers(answers)
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (listener < 0 || size_t(name.size()) + 2 > sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.constData(), size_t(name.size()));
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + size_t(name.size()));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return;
        busAddress = (abstract ? "unix:abstract=" : "unix:path=") + escaped(name);
        start();
    }

    // Listens on TCP at the loopback address, on a free port.
    explicit FakeSessionBus(Answers answers)
        : answers(answers)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        busAddress = "tcp:host=127.0.0.1,port=" + QByteArray::number(ntohs(address.sin_port));
        start();
    }

    ~FakeSessionBus()
    {
        if (server.joinable()) {
            const char byte = 0;
            (void)::write(wake[1], &byte, 1);
            server.join();
        }
        for (const Client& client : clients)
            ::close(client.fd);
        for (int fd : {listener, wake[0], wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    FakeSessionBus(const FakeSessionBus&) = delete;
    FakeSessionBus& operator=(const FakeSessionBus&) = delete;

    bool isListening() const { return listening; }
    // The bus's D-Bus address, its value escaped as libdbus wants it.
    QByteArray address() const { return busAddress; }
    // Connections taken so far.
    int connections() const { return accepted.load(); }
    // The longest time a client stayed connected so far, in milliseconds,
    // clients still connected counted until now.
    qint64 longestConnectionMs() const
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        qint64 longest = longestClosedMs;
        const Clock::time_point now = Clock::now();
        for (const auto& open : openSince)
            longest = std::max(longest, qint64(std::chrono::duration_cast<std::chrono::milliseconds>(now - open.second).count()));
        return longest;
    }
    // The members of the method calls received so far, of all connections.
    QList<QByteArray> calls() const
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return received;
    }

private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        int fd = -1;
        QByteArray buffer;
        bool first = true;      // the credentials byte comes first
        bool messages = false;  // after BEGIN
        int uniqueName = 0;
    };

    struct Message {
        char type = 0;
        char flags = 0;
        quint32 serial = 0;
        QByteArray member;
    };

    // D-Bus address values keep these bytes; others are written %XX.
    static QByteArray escaped(const QByteArray& value)
    {
        QByteArray out;
        for (char c : value) {
            const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               std::strchr("-_/.\\*", c) != nullptr;
            out += plain ? QByteArray(1, c) : "%" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        }
        return out;
    }

    void start()
    {
        if (::listen(listener, 64) != 0 || ::pipe2(wake, O_CLOEXEC) != 0)
            return;
        listening = true;
        server = std::thread([this] { serve(); });
    }

    void serve()
    {
        for (;;) {
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            // A silent bus reads nothing: it only sees a client leave.
            for (const Client& client : clients)
                fds.push_back({client.fd, short(answers == Answers::Nothing ? POLLRDHUP : POLLIN), 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            for (size_t i = fds.size(); i-- > 2;) {
                Client& client = clients[i - 2];
                if (fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t n =
                    answers == Answers::Nothing ? 0 : ::recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    drop(i - 2);
                    continue;
                }
                if (n > 0 && answers != Answers::Garbage) {
                    client.buffer.append(buffer, int(n));
                    if (!take(client))
                        drop(i - 2);
                }
            }
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    const int number = ++accepted;
                    if (answers == Answers::ClosesAtOnce) {
                        ::close(fd);
                    } else {
                        if (answers == Answers::Garbage)
                            reply(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
                        Client client;
                        client.fd = fd;
                        client.uniqueName = number;
                        clients.push_back(client);
                        std::lock_guard<std::mutex> lock(callsMutex);
                        openSince.emplace_back(fd, Clock::now());
                    }
                }
            }
        }
    }

    void drop(size_t index)
    {
        const int fd = clients[index].fd;
        {
            std::lock_guard<std::mutex> lock(callsMutex);
            const auto open = std::find_if(openSince.begin(), openSince.end(),
                                           [fd](const auto& entry) { return entry.first == fd; });
            if (open != openSince.end()) {
                longestClosedMs = std::max(
                    longestClosedMs,
                    qint64(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - open->second).count()));
                openSince.erase(open);
            }
        }
        ::close(fd);
        clients.erase(clients.begin() + std::ptrdiff_t(index));
    }

    // Handles what the client sent so far; false when it broke the protocol.
    bool take(Client& client)
    {
        if (client.first && !client.buffer.isEmpty()) {
            if (client.buffer[0] != '\0')
                return false;
            client.buffer.remove(0, 1);
            client.first = false;
        }
        while (!client.messages) {
            const int end = client.buffer.indexOf("\r\n");
            if (end < 0)
                return true;
            const QByteArray line = client.buffer.left(end);
            client.buffer.remove(0, end + 2);
            if (line.startsWith("AUTH "))
                reply(client.fd, "OK 0123456789abcdef0123456789abcdef\r\n");
            else if (line == "BEGIN")
                client.messages = true;
            else  // NEGOTIATE_UNIX_FD among them: no descriptors here
                reply(client.fd, "ERROR\r\n");
        }
        for (;;) {
            Message message;
            const int size = parse(client.buffer, message);
            if (size < 0)
                return false;
            if (size == 0)
                return true;
            client.buffer.remove(0, size);
            if (message.type != 1)
                continue;
            {
                std::lock_guard<std::mutex> lock(callsMutex);
                received.append(message.member);
            }
            const bool hello = message.member == "Hello";
            const bool answered = answers == Answers::Everything ||
                                  (answers == Answers::AccessibilityHangs && message.member != "Get") ||
                                  (answers == Answers::HelloOnly && hello);
            if (!answered || (message.flags & 1))
                continue;
            QByteArray body;
            char signature = 0;
            if (hello) {
                signature = 's';
                const QByteArray name = ":1." + QByteArray::number(client.uniqueName);
                appendUint32(body, quint32(name.size()));
                body.append(name).append('\0');
            } else if (message.member == "NameHasOwner") {
                signature = 'b';
                appendUint32(body, answers == Answers::AccessibilityHangs ? 1 : 0);
            }
            reply(client.fd, methodReturn(message.serial, ++serial, signature, body));
        }
    }

    // The size of the message at the start of bytes, 0 while it is not whole,
    // -1 when it is no message.
    static int parse(const QByteArray& bytes, Message& message)
    {
        if (bytes.size() < 16)
            return 0;
        const bool little = bytes[0] == 'l';
        if (!little && bytes[0] != 'B')
            return -1;
        auto uint32At = [&](int at) {
            quint32 v = 0;
            for (int i = 0; i < 4; ++i)
                v |= quint32(uchar(bytes[at + (little ? i : 3 - i)])) << (8 * i);
            return v;
        };
        message.type = bytes[1];
        message.flags = bytes[2];
        message.serial = uint32At(8);
        const quint32 bodyLength = uint32At(4);
        const quint32 fieldsLength = uint32At(12);
        if (bodyLength > (1u << 26) || fieldsLength > (1u << 26))
            return -1;
        const int fieldsEnd = 16 + int(fieldsLength);
        const int total = ((fieldsEnd + 7) & ~7) + int(bodyLength);
        if (bytes.size() < total)
            return 0;
        int at = 16;
        while (at < fieldsEnd) {
            at = (at + 7) & ~7;
            if (at + 3 > fieldsEnd)
                return -1;
            const char code = bytes[at];
            const int signatureLength = uchar(bytes[at + 1]);
            const char type = bytes[at + 2];
            at += 2 + signatureLength + 1;
            if (type == 's' || type == 'o') {
                at = (at + 3) & ~3;
                if (at + 4 > fieldsEnd)
                    return -1;
                const int length = int(uint32At(at));
                if (length < 0 || at + 4 + length >= fieldsEnd + 1)
                    return -1;
                if (code == 3)
                    message.member = bytes.mid(at + 4, length);
                at += 4 + length + 1;
            } else if (type == 'g' && at < fieldsEnd) {
                at += uchar(bytes[at]) + 2;
            } else if (type == 'u') {
                at = ((at + 3) & ~3) + 4;
            } else {
                return -1;
            }
        }
        return total;
    }

    static void appendUint32(QByteArray& m, quint32 v)
    {
        while (m.size() % 4 != 0)
            m.append('\0');
        for (int shift = 0; shift < 32; shift += 8)
            m.append(char((v >> shift) & 0xff));
    }

    // A method return from the bus, little-endian.
    static QByteArray methodReturn(quint32 replySerial, quint32 serial, char signature, const QByteArray& body)
    {
        QByteArray m("l\2\0\1", 4);
        appendUint32(m, quint32(body.size()));
        appendUint32(m, serial);
        appendUint32(m, 0);  // the length of the header fields, set below
        auto align8 = [&m] {
            while (m.size() % 8 != 0)
                m.append('\0');
        };
        align8();
        m.append("\5\1u\0", 4);
        appendUint32(m, replySerial);
        align8();
        const QByteArray sender("org.freedesktop.DBus");
        m.append("\7\1s\0", 4);
        appendUint32(m, quint32(sender.size()));
        m.append(sender).append('\0');
        if (signature) {
            align8();
            m.append("\10\1g\0", 4);
            m.append('\1').append(signature).append('\0');
        }
        const quint32 fieldsLength = quint32(m.size() - 16);
        for (int i = 0; i < 4; ++i)
            m[12 + i] = char((fieldsLength >> (8 * i)) & 0xff);
        align8();
        return m + body;
    }

    static void reply(int fd, const QByteArray& bytes)
    {
        (void)::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }

    Answers answers;
    QByteArray busAddress;
    int listener = -1;
    int wake[2] = {-1, -1};
    bool listening = false;
    std::atomic<int> accepted{0};
    quint32 serial = 0;
    std::vector<Client> clients;
    mutable std::mutex callsMutex;
    QList<QByteArray> received;
    // Under callsMutex: when each client still connected came, by socket.
    std::vector<std::pair<int, Clock::time_point>> openSince;
    qint64 longestClosedMs = 0;
    std::thread server;
};
