// A window manager's line to the X server that can be held: the manager
// connects to a display of its own that passes its requests on to the real
// one, and once it has taken a given window into its frame (ReparentWindow)
// and let the server go (UngrabServer), its further requests wait until the
// test releases them. So the moment between a manager's reparenting of a new
// window and its placing of the frame, which a program meets only now and
// then on a loaded machine, lasts as long as the test needs.
#pragma once

#include <QByteArray>
#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

class HeldWindowManagerLine {
public:
    // `display` names the real server (":7").
    explicit HeldWindowManagerLine(const QString& display)
    {
        bool ok = false;
        const int server = display.mid(1).section(QLatin1Char('.'), 0, 0).toInt(&ok);
        if (!ok || ::pipe(wake) != 0)
            return;
        serverNumber = server;
        // A free display number of our own, in the abstract namespace where
        // the X libraries look first: nothing is left behind on disk.
        for (int number = 600; number < 1000 && listener < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address = abstractAddress(number);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), addressLength(address)) == 0 &&
                ::listen(fd, 8) == 0) {
                listener = fd;
                ownNumber = number;
            } else {
                ::close(fd);
            }
        }
        if (listener >= 0)
            worker = std::thread([this] { run(); });
    }
    ~HeldWindowManagerLine()
    {
        stopping = true;
        poke();
        if (worker.joinable())
            worker.join();
        for (Link& link : links) {
            ::close(link.client);
            ::close(link.server);
        }
        if (listener >= 0)
            ::close(listener);
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }
    HeldWindowManagerLine(const HeldWindowManagerLine&) = delete;
    HeldWindowManagerLine& operator=(const HeldWindowManagerLine&) = delete;

    bool isValid() const { return worker.joinable(); }
    // The display the window manager is to use.
    QString display() const { return QStringLiteral(":%1").arg(ownNumber); }

    // Holds the manager's requests once it has taken `window` into its frame.
    void holdAfterTaking(quint32 window)
    {
        std::lock_guard<std::mutex> lock(mutex);
        target = window;
        reparented = false;
        held = false;
    }
    bool holding() const { return held; }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            target = 0;
            held = false;
        }
        poke();
    }

private:
    struct Link {
        int client;
        int server;
        bool setUp = false;
        bool bigEndian = false;
        std::vector<char> pending; // the client's bytes not yet passed on
    };

    static sockaddr_un abstractAddress(int number)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QByteArrayLiteral("/tmp/.X11-unix/X") + QByteArray::number(number);
        std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
        return address;
    }
    static socklen_t addressLength(const sockaddr_un& address)
    {
        return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(address.sun_path + 1));
    }

    int connectServer() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = abstractAddress(serverNumber);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), addressLength(address)) == 0)
            return fd;
        sockaddr_un file = {};
        file.sun_family = AF_UNIX;
        const QByteArray path = QByteArrayLiteral("/tmp/.X11-unix/X") + QByteArray::number(serverNumber);
        std::memcpy(file.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&file), sizeof file) == 0)
            return fd;
        ::close(fd);
        return -1;
    }

    void poke() const
    {
        if (wake[1] >= 0) {
            const char byte = 0;
            (void)!::write(wake[1], &byte, 1);
        }
    }

    static bool sendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= size_t(sent);
        }
        return true;
    }

    quint32 number(const Link& link, size_t at, int bytes) const
    {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const quint32 byte = quint8(link.pending[at + size_t(i)]);
            value |= link.bigEndian ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
        }
        return value;
    }

    // Passes on the client's whole requests until a hold begins; false when
    // the server is gone.
    bool passRequests(Link& link)
    {
        for (;;) {
            if (held)
                return true;
            size_t size = 0;
            if (!link.setUp) {
                if (link.pending.size() < 12)
                    return true;
                link.bigEndian = link.pending[0] == 'B';
                const auto padded = [](quint32 n) { return (n + 3) & ~3u; };
                size = 12 + padded(number(link, 6, 2)) + padded(number(link, 8, 2));
            } else {
                if (link.pending.size() < 4)
                    return true;
                size = size_t(number(link, 2, 2)) * 4;
                if (size == 0) { // BIG-REQUESTS: the length follows the header
                    if (link.pending.size() < 8)
                        return true;
                    size = size_t(number(link, 4, 4)) * 4;
                }
            }
            if (link.pending.size() < size)
                return true;
            if (!sendAll(link.server, link.pending.data(), size))
                return false;
            if (!link.setUp) {
                link.setUp = true;
            } else {
                std::lock_guard<std::mutex> lock(mutex);
                const quint8 opcode = quint8(link.pending[0]);
                if (opcode == 7 /* ReparentWindow */ && size >= 12 && target && number(link, 4, 4) == target)
                    reparented = true;
                else if (opcode == 37 /* UngrabServer */ && reparented) {
                    reparented = false;
                    held = true;
                    heldSince = std::chrono::steady_clock::now();
                }
            }
            link.pending.erase(link.pending.begin(), link.pending.begin() + std::ptrdiff_t(size));
        }
    }

    void run()
    {
        char buffer[65536];
        while (!stopping) {
            std::vector<pollfd> watched{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const Link& link : links) {
                watched.push_back({link.client, POLLIN, 0});
                watched.push_back({link.server, POLLIN, 0});
            }
            ::poll(watched.data(), nfds_t(watched.size()), 100);
            if (watched[0].revents & POLLIN)
                (void)!::read(wake[0], buffer, sizeof buffer);
            if (watched[1].revents & POLLIN) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connectServer() : -1;
                if (server >= 0)
                    links.push_back(Link{client, server, false, false, {}});
                else if (client >= 0)
                    ::close(client);
            }
            // Only a bound, should the test never release it.
            if (held && std::chrono::steady_clock::now() - heldSince > std::chrono::seconds(20))
                release();
            std::vector<size_t> gone;
            for (size_t i = 0; i < links.size(); ++i) {
                Link& link = links[i];
                const short fromClient = i * 2 + 2 < watched.size() ? watched[i * 2 + 2].revents : 0;
                const short fromServer = i * 2 + 3 < watched.size() ? watched[i * 2 + 3].revents : 0;
                bool alive = true;
                if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::recv(link.server, buffer, sizeof buffer, 0);
                    alive = got > 0 && sendAll(link.client, buffer, size_t(got));
                }
                if (alive && (fromClient & (POLLIN | POLLHUP | POLLERR))) {
                    const ssize_t got = ::recv(link.client, buffer, sizeof buffer, 0);
                    alive = got > 0;
                    if (alive)
                        link.pending.insert(link.pending.end(), buffer, buffer + got);
                }
                alive = alive && passRequests(link);
                if (!alive)
                    gone.push_back(i);
            }
            for (auto i = gone.rbegin(); i != gone.rend(); ++i) {
                ::close(links[*i].client);
                ::close(links[*i].server);
                links.erase(links.begin() + std::ptrdiff_t(*i));
            }
        }
    }

    int serverNumber = -1;
    int ownNumber = -1;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::vector<Link> links;
    std::thread worker;
    std::mutex mutex;
    quint32 target = 0;
    bool reparented = false;
    std::atomic<bool> held{false};
    std::atomic<bool> stopping{false};
    std::chrono::steady_clock::time_point heldSince;
};
