// One interactive instance of the GUI program per user and name. The first
// start holds the kernel's lock (flock) on a file in the user's private
// runtime folder and listens on a local socket beside it; a later start sends
// its argument list there and ends. "Another instance runs" means exactly "a
// live process holds the lock", whatever the file holds: the kernel drops the
// lock with its holder, so nothing a crash leaves behind (an empty or garbled
// lock file, a stale socket) keeps the next start from becoming the first.
// Everything lives in a folder only the user can reach, and a message is
// taken only from a peer of the same user.
//
// Message on the socket, one per connection: the payload length N (signed
// 32-bit, little-endian, 1..maximumPayload), then N bytes of a QDataStream
// (version Qt 5.6, big-endian): qint32 message version, qint32 count, the
// strings.
// - Version 2: the listener answers one byte (1) once it holds the message,
//   the sender confirms with one byte (1), and only a confirmed message is
//   delivered: a sender that gave up waiting may open its files itself
//   without them opening twice. A negative count -n says that the sender's
//   list of n strings was too long to send; no strings follow.
// - Version 1, from older builds: at most 65532 bytes, answered and delivered
//   without a confirmation. An older listener refuses version 2 by closing
//   without an answer, which the sender sees.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class SingleInstanceGuard {
public:
    // Above what an argument list can carry: the kernel passes at most 6 MiB
    // of strings to a program (at most twice that as UTF-16), and a later
    // start's relative names grow by its working folder. Memory taken for one
    // message never exceeds what its peer has sent, and never this.
    static constexpr int maximumPayload = 64 * 1024 * 1024;

    enum class Delivery {
        Taken,    // the first instance holds the list
        TooLong,  // above maximumPayload: the first instance holds a notice instead
        NotTaken, // nobody answered in time, or the first instance refused the message
    };

    struct Message {
        int version = 0;
        QStringList arguments;
        int tooLong = 0; // > 0: a notice that a list of this many strings was too long
    };

    explicit SingleInstanceGuard(const QString& name);
    // Stops and joins the listener; no callback runs after it returns.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // True when this process is the first instance. Also true when the
    // lock cannot be used at all (no private runtime folder, a folder where
    // the lock belongs, a lock this user cannot open that a live process
    // holds): the start then runs on its own, without a channel
    // (hasChannel() false; problem() says why). May be called again after a
    // false, as the holder may have ended meanwhile. From here on the
    // listener takes messages; they wait for their delivery until
    // startListener.
    //
    // A lock file in the private folder that this user cannot open (left by
    // a start as root with the user's environment, or of mode 000) is put
    // right: the user's own file gets mode 0600 back, another's is replaced,
    // unless a live process holds it; whatever has the socket's name is
    // replaced too. A holder that cannot listen lets the lock go. Replacements
    // are made one at a time under a lock on the folder, so that of two
    // starts that found the same file only one becomes the first.
    bool tryToRun();
    // Whether a live process holds the lock; never takes it.
    bool isAnotherRunning();
    bool hasChannel() const { return serverSocket >= 0; }
    // Why a start with a private folder runs without a channel, in words
    // for the user ("the single-instance lock <path> cannot be used
    // (<reason>)"); empty when it has one or has no private folder at all.
    QString problem() const { return trouble; }
    // Hands the list to the first instance. Waits at most 5 s for a socket
    // and for each answer, longer only while a large list is still moving.
    Delivery sendMessage(const QStringList& arguments);
    // Once: delivers the messages taken so far and every later one, in the
    // order they came, on the listener thread. tooLong gets the notices.
    void startListener(std::function<void(const QStringList&)> callback,
                       std::function<void(int count)> tooLong = {});

    // Lower-case hexadecimal SHA-1 of the UTF-8 name followed by the suffix.
    static QString makeKey(const QString& name, const QString& suffix);
    // The folder of the lock and the socket; empty when the user has no
    // folder of their own (missing, not a folder, someone else's, or open to others).
    static QString privateFolder();

    // The version 2 payload of a list; empty when it would exceed maximumPayload.
    static QByteArray encodePayload(const QStringList& arguments);
    // The version 2 notice that a list of `count` strings was too long.
    static QByteArray encodeTooLong(int count);
    // Reads a payload of version 1 or 2; false for another version, a
    // missing header, or a version 2 list short of its strings. In version 1
    // a string that cannot be read whole ends the list.
    static bool decodePayload(const QByteArray& payload, Message* message);

private:
    enum class LockResult { Taken, Held, Unusable };
    LockResult takeLock();
    bool openChannel();
    void releaseLock();
    void listen();
    void serve(int connection);
    void deliver(Message message);
    void deliverWaiting();
    void drainWake();
    // Waits until fd is ready for events or the deadline passes; false on
    // timeout, error or stop.
    bool waitFor(int fd, short events, qint64 deadline);

    QString lockPath;
    QString socketPath;
    QString trouble;
    int lockFile = -1;
    int serverSocket = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread listener;
    std::atomic<bool> stopping{false};

    // Guards the callbacks and the messages that wait for them.
    std::mutex mutex;
    bool started = false;
    std::function<void(const QStringList&)> callback;
    std::function<void(int)> tooLongCallback;
    QList<Message> waiting;
};
