// A stand-in for a session bus on a Unix socket of its own, answering as far
// as it is told: not at all (it takes connections and never says a word, as
// a stopped or deadlocked bus), the handshake only, or the handshake and the
// first call. It serves on a thread of its own, so a test may wait in a
// blocking call meanwhile.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class FakeSessionBus {
public:
    enum class Answers { Nothing, HandshakeOnly, Everything, ClosesAtOnce };

    // Listens at path, or at the abstract name `path` when abstract.
    FakeSessionBus(const QString& path, Answers answers, bool abstract = false)
        : answers(answers)
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (listener < 0 || size_t(name.size()) + 2 > sizeof(address.sun_path) || ::pipe2(wake, O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.constData(), size_t(name.size()));
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + size_t(name.size()));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 64) != 0)
            return;
        listening = true;
        server = std::thread([this] { serve(); });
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
    // Connections taken so far.
    int connections() const { return accepted.load(); }

private:
    struct Client {
        int fd = -1;
        QByteArray received;
        bool authenticated = false;
        bool called = false;
    };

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
                char buffer[512];
                const ssize_t n =
                    answers == Answers::Nothing ? 0 : ::recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(client.fd);
                    clients.erase(clients.begin() + std::ptrdiff_t(i - 2));
                    continue;
                }
                if (n < 0)
                    continue;
                client.received.append(buffer, int(n));
                if (!client.authenticated && client.received.endsWith("\r\n")) {
                    reply(client.fd, "OK 0123456789abcdef0123456789abcdef\r\n");
                    client.authenticated = true;
                }
                // Any bytes after BEGIN stand for the answer to Hello.
                if (answers == Answers::Everything && !client.called && client.received.contains("BEGIN\r\n")) {
                    reply(client.fd, QByteArray(16, 'x'));
                    client.called = true;
                }
            }
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++accepted;
                    if (answers == Answers::ClosesAtOnce)
                        ::close(fd);
                    else
                        clients.push_back({fd, QByteArray(), false, false});
                }
            }
        }
    }

    static void reply(int fd, const QByteArray& bytes)
    {
        (void)::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }

    Answers answers;
    int listener = -1;
    int wake[2] = {-1, -1};
    bool listening = false;
    std::atomic<int> accepted{0};
    std::vector<Client> clients;
    std::thread server;
};
