// One interactive instance of the GUI program per user and name. The first
// start holds a lock file in the user's private runtime folder and listens on
// a local socket beside it; a later start sends its argument list there and
// ends. Everything lives in a folder only the user can reach, a message is
// taken only from a peer of the same user, and a crashed holder leaves
// nothing that keeps the next start from becoming the first.
//
// Message on the socket, one per connection: the payload length N (signed
// 32-bit, little-endian, 1..65532), then N bytes of a QDataStream (version
// Qt 5.6, big-endian): qint32 message version 1, qint32 count, the strings.
// The listener answers one byte once the callback has run.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLockFile;

class SingleInstanceGuard {
public:
    static constexpr int maximumPayload = 65532;
    // What the listener reads of one connection at most, length field included.
    static constexpr int maximumMessage = 65536;

    explicit SingleInstanceGuard(const QString& name);
    // Stops and joins the listener; no callback runs after it returns.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process is the first instance. Also true when the user
    // has no private runtime folder: the start then runs on its own, without
    // a channel (hasChannel() false). Listens from here on; messages wait
    // until startListener.
    bool tryToRun();
    bool isAnotherRunning();
    bool hasChannel() const { return serverSocket >= 0; }
    // Hands the list to the first instance; true once it has taken it. False
    // for a payload above the limit, no instance, or no answer within 5 s.
    bool sendMessage(const QStringList& arguments);
    // Starts the listener thread once; the callback runs on it.
    void startListener(std::function<void(const QStringList&)> callback);

    // Lower-case hexadecimal SHA-1 of the UTF-8 name followed by the suffix.
    static QString makeKey(const QString& name, const QString& suffix);
    // The folder of the lock and the socket; empty when the user has no
    // folder of their own (missing, not a folder, someone else's, or open to others).
    static QString privateFolder();

    // The payload of a list; empty when it would exceed maximumPayload.
    static QByteArray encodePayload(const QStringList& arguments);
    // Reads a payload; false for a version other than 1. A string that
    // cannot be read whole ends the list.
    static bool decodePayload(const QByteArray& payload, QStringList* arguments);

private:
    void listen(const std::function<void(const QStringList&)>& callback);
    void serve(int connection, const std::function<void(const QStringList&)>& callback);
    // Waits until fd is ready for events or the deadline passes; false on
    // timeout, error or stop.
    bool waitFor(int fd, short events, qint64 deadline);

    QString folder;
    QString lockPath;
    QString socketPath;
    std::unique_ptr<QLockFile> lock;
    int serverSocket = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread listener;
    std::atomic<bool> stopping{false};
};
