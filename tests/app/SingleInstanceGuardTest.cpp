#include "GuiTestSupport.h"
#include "StoppedProcess.h"

#include "app/SingleInstanceGuard.h"
#include "image/Dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QStandardPaths>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <vector>
#include <poll.h>
#include <limits>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("VUO-HDR Wenda test");
const SingleInstanceGuard::Delivery Taken = SingleInstanceGuard::Delivery::Taken;
const SingleInstanceGuard::Delivery TooLong = SingleInstanceGuard::Delivery::TooLong;
const SingleInstanceGuard::Delivery NotTaken = SingleInstanceGuard::Delivery::NotTaken;

// Lists the listener delivered, in order.
class Inbox {
public:
    std::function<void(const QStringList&)> callback()
    {
        return [this](const QStringList& list) {
            QMutexLocker locker(&mutex);
            lists.append(list);
            arrived.wakeAll();
        };
    }
    // Waits until `count` lists arrived; false after 20 s without one (a
    // loaded machine under the sanitizers is slow, and a wait costs nothing
    // when the lists come).
    bool waitFor(int count)
    {
        QMutexLocker locker(&mutex);
        while (lists.size() < count)
            if (!arrived.wait(&mutex, 20000))
                return false;
        return true;
    }
    QList<QStringList> taken()
    {
        QMutexLocker locker(&mutex);
        return lists;
    }

private:
    QMutex mutex;
    QWaitCondition arrived;
    QList<QStringList> lists;
};

// Every test gets its own private runtime folder.
class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }

    QString socketPath(const QString& name = kName) const
    {
        return runtime.path() + QLatin1Char('/') + SingleInstanceGuard::makeKey(name, QStringLiteral("_sharedMemKey"));
    }
    QString lockPath() const
    {
        return runtime.path() + QLatin1Char('/') + SingleInstanceGuard::makeKey(kName, QStringLiteral("_memLockKey")) +
               QLatin1String(".lock");
    }

    // Connects to the guard's socket and writes raw bytes; the socket stays
    // open (a silent peer) when `close` is false.
    int sendRaw(const QByteArray& bytes, bool close = true)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // The listener may drop a connection as soon as its length field is
        // out of range, so a long send can end early: that is not a fault.
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        if (close) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    QTemporaryDir runtime;
    QByteArray saved;
};

QByteArray lengthField(qint32 length)
{
    char bytes[4];
    qToLittleEndian<qint32>(length, bytes);
    return QByteArray(bytes, 4);
}

QByteArray framed(const QByteArray& payload)
{
    return lengthField(payload.size()) + payload;
}

QByteArray rawPayload(qint32 version, qint32 count, const QStringList& strings, int cut = 0)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_6);
    stream << version << count;
    for (const QString& s : strings)
        stream << s;
    payload.chop(cut);
    return payload;
}

// A list whose payload is `bytes` long (even, at least 12).
QStringList listOfPayloadSize(int bytes)
{
    return {QString((bytes - 12) / 2, QLatin1Char('x'))};
}

QProcess* startChild(const QString& name, const QString& runtimePath, const QStringList& extra = {})
{
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimePath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child=") + name} + extra);
    return process;
}

} // namespace

// A later start: sends the list given after "--" and prints whether it was taken.
GUI_TEST_CHILD(sendInstanceMessage)
{
    QStringList arguments = QCoreApplication::arguments();
    const int separator = arguments.indexOf(QStringLiteral("--"));
    arguments = arguments.mid(separator + 1);
    SingleInstanceGuard guard(kName);
    if (guard.tryToRun()) {
        std::printf("first\n");
        return 3;
    }
    std::printf(guard.sendMessage(arguments) == SingleInstanceGuard::Delivery::Taken ? "delivered\n" : "undelivered\n");
    return 0;
}

// A first instance that waits to be killed; prints each list it gets.
GUI_TEST_CHILD(holdInstance)
{
    SingleInstanceGuard guard(kName);
    if (!guard.tryToRun())
        return 3;
    guard.startListener([](const QStringList& list) {
        std::printf("got %s\n", qPrintable(list.join(QLatin1Char(' '))));
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

TEST(SingleInstanceKeys, AreTheSha1OfNameAndSuffix)
{
    EXPECT_EQ(SingleInstanceGuard::makeKey(QStringLiteral("VUO-HDR Wenda 2"), QStringLiteral("_sharedMemKey")),
              QStringLiteral("dcaccd36bbcdaf697cd9f6f97b31d4679794fb37"));
}

TEST(SingleInstancePayload, RoundTripsAndReadsMalformedPayloadsSafely)
{
    SingleInstanceGuard::Message message;
    const QStringList sent{QStringLiteral("/usr/bin/x"), QString(), QStringLiteral("ä b.jpg")};
    ASSERT_TRUE(SingleInstanceGuard::decodePayload(SingleInstanceGuard::encodePayload(sent), &message));
    EXPECT_EQ(message.version, 2);
    EXPECT_EQ(message.arguments, sent);
    EXPECT_TRUE(message.arguments[1].isNull());
    EXPECT_EQ(message.tooLong, 0);
    ASSERT_TRUE(SingleInstanceGuard::decodePayload(SingleInstanceGuard::encodeTooLong(600000), &message));
    EXPECT_EQ(message.tooLong, 600000);
    EXPECT_TRUE(message.arguments.isEmpty());

    const QStringList two{QStringLiteral("a"), QStringLiteral("bc")};
    struct Case {
        const char* what;
        QByteArray payload;
        bool accepted;
        QStringList expected;
    } cases[] = {
        {"version 3", rawPayload(3, 2, two), false, {}},
        {"version 0", rawPayload(0, 2, two), false, {}},
        {"no count", rawPayload(1, 0, {}).left(4), false, {}},
        {"count above the strings", rawPayload(1, 0x7fffffff, two), true, two},
        {"negative count", rawPayload(1, -5, two), true, {}},
        {"cut string", rawPayload(1, 2, two, 1), true, {QStringLiteral("a")}},
        {"odd string length", QByteArray::fromHex("00000001 00000001 00000003 006100"), true, {}},
        {"huge string length", QByteArray::fromHex("00000001 00000001 7ffffffe 0061"), true, {}},
        // A list of this build arrives whole or not at all.
        {"version 2, count above the strings", rawPayload(2, 3, two), false, {}},
        {"version 2, cut string", rawPayload(2, 2, two, 1), false, {}},
        {"version 2, huge string length", QByteArray::fromHex("00000002 00000001 7ffffffe 0061"), false, {}},
        {"version 2, lowest count", rawPayload(2, std::numeric_limits<qint32>::min(), {}), false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SingleInstanceGuard::decodePayload(c.payload, &message), c.accepted) << c.what;
        EXPECT_EQ(message.arguments, c.expected) << c.what;
        EXPECT_EQ(message.tooLong, 0) << c.what;
    }
    const int limit = SingleInstanceGuard::maximumPayload;
    EXPECT_EQ(SingleInstanceGuard::encodePayload(listOfPayloadSize(limit)).size(), limit);
    EXPECT_TRUE(SingleInstanceGuard::encodePayload(listOfPayloadSize(limit + 2)).isEmpty());
}

TEST_F(SingleInstanceGuardTest, FirstInstanceReceivesLaterStartsInOrder)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    ASSERT_TRUE(first.hasChannel());
    EXPECT_FALSE(first.isAnotherRunning());
    Inbox inbox;
    first.startListener(inbox.callback());

    // Two senders started together: each list arrives whole, in some order.
    std::unique_ptr<QProcess> a(startChild(QStringLiteral("sendInstanceMessage"), runtime.path(),
                                           {QStringLiteral("--"), QStringLiteral("/bin/prog")}));
    std::unique_ptr<QProcess> b(startChild(QStringLiteral("sendInstanceMessage"), runtime.path(),
                                           {QStringLiteral("--"), QStringLiteral("/bin/prog"),
                                            QStringLiteral("/x/a.jpg"), QStringLiteral("/x/b.jpg")}));
    ASSERT_TRUE(a->waitForFinished(10000));
    ASSERT_TRUE(b->waitForFinished(10000));
    EXPECT_EQ(a->readAllStandardOutput(), "delivered\n");
    EXPECT_EQ(b->readAllStandardOutput(), "delivered\n");
    ASSERT_TRUE(inbox.waitFor(2));
    QList<QStringList> lists = inbox.taken();
    std::sort(lists.begin(), lists.end(), [](const QStringList& x, const QStringList& y) { return x.size() < y.size(); });
    EXPECT_EQ(lists[0], QStringList{QStringLiteral("/bin/prog")});
    EXPECT_EQ(lists[1], (QStringList{QStringLiteral("/bin/prog"), QStringLiteral("/x/a.jpg"), QStringLiteral("/x/b.jpg")}));

    // Quick senders of one thread are delivered in order.
    SingleInstanceGuard later(kName);
    EXPECT_TRUE(later.isAnotherRunning());
    EXPECT_FALSE(later.tryToRun());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(later.sendMessage({QString::number(i)}), Taken);
    ASSERT_TRUE(inbox.waitFor(7));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(inbox.taken()[2 + i], QStringList{QString::number(i)});
}

TEST_F(SingleInstanceGuardTest, MessageBeforeTheListenerWaitsForIt)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    bool delivered = false;
    std::thread sender([&] { delivered = SingleInstanceGuard(kName).sendMessage({QStringLiteral("early")}) == Taken; });
    QThread::msleep(300);
    Inbox inbox;
    first.startListener(inbox.callback());
    sender.join();
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.taken()[0], QStringList{QStringLiteral("early")});
}

TEST_F(SingleInstanceGuardTest, MalformedMessagesLeaveTheListenerWorking)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    Inbox inbox;
    first.startListener(inbox.callback());
    SingleInstanceGuard later(kName);

    // Once the limit of older builds.
    EXPECT_EQ(later.sendMessage(listOfPayloadSize(65532)), Taken);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.taken()[0][0].size(), 32760);

    const QStringList two{QStringLiteral("a"), QStringLiteral("bc")};
    sendRaw(lengthField(0));
    sendRaw(lengthField(65533) + QByteArray(65533, 'x'));
    sendRaw(lengthField(-1));
    sendRaw(lengthField(SingleInstanceGuard::maximumPayload + 1) + QByteArray(1000, 'x'));
    sendRaw(lengthField(100) + QByteArray(10, 'x')); // beyond the bytes, then closed
    sendRaw(framed(rawPayload(3, 2, two)));
    sendRaw(framed(rawPayload(2, 2, two)));          // never confirmed by its sender
    sendRaw(framed(rawPayload(2, 2, two, 1)));
    sendRaw(QByteArray(70000, '\x01'));
    const int silent = sendRaw(QByteArray(), false); // says nothing and stays
    sendRaw(framed(rawPayload(1, 0x7fffffff, two)));
    sendRaw(framed(rawPayload(1, 2, two, 1)));
    EXPECT_EQ(later.sendMessage({QStringLiteral("after")}), Taken);
    ::close(silent);

    ASSERT_TRUE(inbox.waitFor(4));
    const QList<QStringList> lists = inbox.taken();
    ASSERT_EQ(lists.size(), 4);
    EXPECT_EQ(lists[1], two);
    EXPECT_EQ(lists[2], QStringList{QStringLiteral("a")});
    EXPECT_EQ(lists[3], QStringList{QStringLiteral("after")});
}

TEST_F(SingleInstanceGuardTest, KilledFirstInstanceLeavesNothingBehind)
{
    std::unique_ptr<QProcess> holder(startChild(QStringLiteral("holdInstance"), runtime.path()));
    ASSERT_TRUE(holder->waitForReadyRead(10000));
    EXPECT_EQ(holder->readLine(), "ready\n");
    EXPECT_TRUE(SingleInstanceGuard(kName).isAnotherRunning());
    ::kill(pid_t(holder->processId()), SIGKILL);
    holder->waitForFinished(5000);

    SingleInstanceGuard next(kName);
    ASSERT_TRUE(next.tryToRun());
    Inbox inbox;
    next.startListener(inbox.callback());
    EXPECT_EQ(SingleInstanceGuard(kName).sendMessage({QStringLiteral("again")}), Taken);
    ASSERT_TRUE(inbox.waitFor(1));
}

TEST_F(SingleInstanceGuardTest, NamesAreApartAndDestructionNeverHangs)
{
    auto first = std::make_unique<SingleInstanceGuard>(kName);
    ASSERT_TRUE(first->tryToRun());
    Inbox inbox;
    first->startListener(inbox.callback());
    SingleInstanceGuard other(kName + QStringLiteral(" other"));
    EXPECT_FALSE(other.isAnotherRunning());
    EXPECT_TRUE(other.tryToRun());

    const auto start = std::chrono::steady_clock::now();
    first.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(QFile::exists(socketPath()));
    SingleInstanceGuard again(kName);
    EXPECT_TRUE(again.tryToRun());
    EXPECT_EQ(again.sendMessage({QStringLiteral("to itself")}), NotTaken);
    EXPECT_EQ(SingleInstanceGuard(kName + QStringLiteral(" none")).sendMessage({QStringLiteral("to nobody")}),
              NotTaken);
}

// As root: a peer of another user is refused even when it can reach the socket.
TEST_F(SingleInstanceGuardTest, AnotherUserIsRefused)
{
    if (getuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv";
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    Inbox inbox;
    first.startListener(inbox.callback());
    // Opened up only after the socket exists, so that the other user reaches it.
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
    ::chmod(QFile::encodeName(socketPath()).constData(), 0777);
    QProcess raw;
    raw.start(QStringLiteral("setpriv"),
              {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
               QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
               QStringLiteral("import socket,struct,sys\n"
                              "s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1])\n"
                              "p=struct.pack('>ii',1,1)+struct.pack('>I',2)+'x'.encode('utf-16-be')\n"
                              "try:\n"
                              "  s.sendall(struct.pack('<i',len(p))+p);s.settimeout(3)\n"
                              "  print('answered' if s.recv(1) else 'refused')\n"
                              "except (BrokenPipeError, ConnectionResetError):\n"
                              "  print('refused')"),
               socketPath()});
    ASSERT_TRUE(raw.waitForFinished(10000));
    EXPECT_EQ(raw.readAllStandardOutput().trimmed(), "refused") << raw.readAllStandardError().constData();
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    EXPECT_EQ(SingleInstanceGuard(kName).sendMessage({QStringLiteral("after")}), Taken);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.taken()[0], QStringList{QStringLiteral("after")});
}

namespace {

bool writeLeftover(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool occupied(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Up to the line that starts with `prefix`; all lines read, that one last.
QStringList readLinesUntil(QProcess& process, const QByteArray& prefix)
{
    QStringList lines;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            lines << QString::fromUtf8(line);
            if (line.startsWith(prefix))
                return lines;
        }
        process.waitForReadyRead(100);
    }
    return lines;
}

} // namespace

// What a crash at the wrong moment, or a hand, leaves in the runtime folder
// is served by no running instance: none of it keeps a start from becoming
// the first with a channel that later starts reach, and nothing is followed
// out of the folder.
TEST_F(SingleInstanceGuardTest, LeftoversNobodyServesNeverKeepAStartOut)
{
    const QString lock = lockPath();
    const QString socket = socketPath();
    const QString outside = runtime.path() + QStringLiteral("/outside");
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    // QLockFile's own words for a live process of this program.
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe));
    ASSERT_GT(n, 0);
    const QByteArray liveProgram = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                                   QFileInfo(QFile::decodeName(QByteArray(exe, int(n)))).fileName().toUtf8() + '\n' +
                                   QSysInfo::machineHostName().toUtf8() + '\n';
    auto link = [&](const QString& at) {
        return writeLeftover(outside, "kept") &&
               ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(at).constData()) == 0;
    };
    auto staleSocket = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return bound;
    };
    struct Case {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"an empty lock file", [&] { return writeLeftover(lock, QByteArray()); }},
        {"a lock file of random bytes", [&] { return writeLeftover(lock, noise); }},
        {"a lock file naming a live process of the program", [&] { return writeLeftover(lock, liveProgram); }},
        {"a file at the socket's name", [&] { return writeLeftover(socket, "x"); }},
        {"a link at the socket's name", [&] { return link(socket); }},
        {"a socket nobody listens on", staleSocket},
        {"a link at the lock's name", [&] { return link(lock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        {
            SingleInstanceGuard first(kName);
            const bool isFirst = first.tryToRun();
            EXPECT_TRUE(isFirst);
            EXPECT_TRUE(first.hasChannel());
            Inbox inbox;
            first.startListener(inbox.callback());
            SingleInstanceGuard later(kName);
            EXPECT_TRUE(later.isAnotherRunning());
            EXPECT_FALSE(later.tryToRun());
            if (isFirst && first.hasChannel()) {
                EXPECT_EQ(later.sendMessage({QLatin1String(c.what)}), Taken);
                EXPECT_TRUE(inbox.waitFor(1) && inbox.taken()[0] == QStringList{QLatin1String(c.what)});
            }
        }
        EXPECT_FALSE(occupied(lock));
        EXPECT_FALSE(occupied(socket));
        if (occupied(outside)) {
            QFile kept(outside);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "kept");
            kept.close();
            QFile::remove(outside);
        }
    }
}

// An older build took the lock through QLockFile, which holds the kernel's
// lock on its file as well: each sees the other run.
TEST_F(SingleInstanceGuardTest, AnOlderBuildsLockAndThisOneSeeEachOther)
{
    {
        QLockFile older(lockPath());
        older.setStaleLockTime(0);
        ASSERT_TRUE(older.tryLock(0));
        SingleInstanceGuard later(kName);
        EXPECT_TRUE(later.isAnotherRunning());
        EXPECT_FALSE(later.tryToRun());
    }
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    QLockFile older(lockPath());
    older.setStaleLockTime(0);
    EXPECT_FALSE(older.tryLock(0));
    EXPECT_EQ(older.error(), QLockFile::LockFailedError);
    qint64 pid = 0;
    QString host, program;
    ASSERT_TRUE(older.getLockInfo(&pid, &host, &program));
    EXPECT_EQ(pid, QCoreApplication::applicationPid());
}

// The first instance answers before its window exists (which takes long on a
// loaded machine): the later start's wait does not depend on it, and the
// list waits for the window.
TEST_F(SingleInstanceGuardTest, LaterStartIsAnsweredBeforeTheListenerStarts)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    SingleInstanceGuard later(kName);
    EXPECT_EQ(later.sendMessage({QStringLiteral("one")}), Taken);
    EXPECT_EQ(later.sendMessage({QStringLiteral("two")}), Taken);
    Inbox inbox;
    first.startListener(inbox.callback());
    EXPECT_EQ(later.sendMessage({QStringLiteral("three")}), Taken);
    ASSERT_TRUE(inbox.waitFor(3));
    EXPECT_EQ(inbox.taken(), (QList<QStringList>{{QStringLiteral("one")}, {QStringLiteral("two")},
                                                 {QStringLiteral("three")}}));
}

// A holder that does not answer (a process holding the lock without a
// socket; a first instance stopped in a debugger): the later start hears
// within its bound that nobody took its list, and the list it gave up on is
// never delivered afterwards, so that it may open the files itself.
TEST_F(SingleInstanceGuardTest, AListNobodyAnsweredIsNeverDeliveredLater)
{
    std::unique_ptr<QProcess> holder(startChild(QStringLiteral("holdInstance"), runtime.path()));
    ASSERT_TRUE(holder->waitForReadyRead(10000));
    EXPECT_EQ(holder->readLine(), "ready\n");
    ASSERT_TRUE(stopProcess(holder->processId()));
    EXPECT_EQ(SingleInstanceGuard(kName).sendMessage({QStringLiteral("while"), QStringLiteral("stopped")}), NotTaken);
    ::kill(pid_t(holder->processId()), SIGCONT);
    EXPECT_EQ(SingleInstanceGuard(kName).sendMessage({QStringLiteral("after")}), Taken);
    EXPECT_EQ(readLinesUntil(*holder, "got after"), QStringList{QStringLiteral("got after")});
    ::kill(pid_t(holder->processId()), SIGKILL);
    holder->waitForFinished(5000);

    {
        const int fd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        SingleInstanceGuard later(kName);
        EXPECT_FALSE(later.tryToRun());
        EXPECT_EQ(later.sendMessage({QStringLiteral("nobody")}), NotTaken);
        ::close(fd);
        // The holder has gone meanwhile: this start is the first now.
        EXPECT_TRUE(later.tryToRun());
        EXPECT_TRUE(later.hasChannel());
    }
}

// An "Open with" on 300 files of long names, and as much as the kernel
// passes to a program at all (6 MiB of names), arrive whole; a list up to
// the limit does too, and one above it arrives as a notice.
TEST_F(SingleInstanceGuardTest, LongListsArriveWholeAndOneAboveTheLimitAsANotice)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    Inbox inbox;
    auto onList = inbox.callback();
    first.startListener(onList, [onList](int count) { onList({QStringLiteral("too long"), QString::number(count)}); });
    SingleInstanceGuard later(kName);

    auto names = [](int count) {
        QStringList list{QStringLiteral("/usr/bin/VUO-HDR-Wenda")};
        const QString folder =
            QStringLiteral("/home/someone/Pictures/2024-06-01 Bracketed series of the old town at dusk/");
        for (int i = 1; i <= count; ++i)
            list << folder + QStringLiteral("IMG_%1 exposure bracket, tripod, mirror up, f-8.jpg")
                                 .arg(i, 5, 10, QLatin1Char('0'));
        return list;
    };
    const QStringList openWith = names(300);
    ASSERT_GE(openWith[1].toUtf8().size(), 128);
    const QStringList kernelLimit = names(6 * 1024 * 1024 / 140);
    EXPECT_EQ(later.sendMessage(openWith), Taken);
    EXPECT_EQ(later.sendMessage(kernelLimit), Taken);
    const int limit = SingleInstanceGuard::maximumPayload;
    EXPECT_EQ(later.sendMessage(listOfPayloadSize(limit)), Taken);
    EXPECT_EQ(later.sendMessage(listOfPayloadSize(limit + 2)), TooLong);

    ASSERT_TRUE(inbox.waitFor(4));
    const QList<QStringList> lists = inbox.taken();
    EXPECT_TRUE(lists[0] == openWith);
    EXPECT_TRUE(lists[1] == kernelLimit);
    EXPECT_EQ(lists[2].size(), 1);
    EXPECT_EQ(lists[2].value(0).size(), (limit - 12) / 2);
    EXPECT_EQ(lists[3], (QStringList{QStringLiteral("too long"), QStringLiteral("1")}));
}

// A large message from a sender that is slow but keeps sending (a loaded
// machine) is taken; one that stops is dropped without holding up the next.
TEST_F(SingleInstanceGuardTest, SlowButSteadyMessageArrives)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    Inbox inbox;
    first.startListener(inbox.callback());

    const QStringList list = listOfPayloadSize(200000);
    const QByteArray message = framed(SingleInstanceGuard::encodePayload(list));
    const int fd = sendRaw(QByteArray(), false);
    const int parts = 25;
    for (int i = 0; i < parts; ++i) {
        const int from = message.size() * i / parts;
        const int to = message.size() * (i + 1) / parts;
        ASSERT_EQ(::send(fd, message.constData() + from, size_t(to - from), MSG_NOSIGNAL), to - from);
        QThread::msleep(60);
    }
    pollfd answer{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&answer, 1, 20000), 1);
    char byte = 0;
    ASSERT_EQ(::recv(fd, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 1);
    ASSERT_EQ(::send(fd, &byte, 1, MSG_NOSIGNAL), 1);
    ::close(fd);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_TRUE(inbox.taken()[0] == list);
}

// Shutdown order of the interactive road: once the dispatcher has stopped, a
// list that still arrives is taken by the listener but never applied.
GUI_TEST_CHILD(lateListAfterDispatcherStop)
{
    SingleInstanceGuard guard(kName);
    if (!guard.tryToRun())
        return 3;
    Dispatcher::instance();
    std::atomic<int> applied{0};
    guard.startListener([&applied](const QStringList& list) {
        const QStringList copy = list;
        Dispatcher::post([&applied, copy] { applied += copy.size(); });
    });
    Dispatcher::post([&applied] { applied += 100; });
    QElapsedTimer timer;
    timer.start();
    while (applied.load() == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    Dispatcher::stop();
    const bool delivered = SingleInstanceGuard(kName).sendMessage({QStringLiteral("late")}) == Taken;
    timer.restart();
    while (timer.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("%s %d\n", delivered ? "delivered" : "undelivered", applied.load());
    return 0;
}

TEST_F(SingleInstanceGuardTest, LateListAfterTheDispatcherStopsIsNeverApplied)
{
    QTemporaryDir home;
    const GuiTest::ChildResult result = GuiTest::runChild(QStringLiteral("lateListAfterDispatcherStop"), home.path(),
                                                          {QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.trimmed(), QStringLiteral("delivered 100"));
}

namespace {

const uid_t kNobody = 65534;

// Starts `body` in a forked child whose verdict comes back on *verdict
// (read it with readVerdict). As root the child becomes an unprivileged user
// first: root opens any file, and what a user cannot open needs a user to
// show. The child touches no gtest state; after its verdict it waits until
// `end` (when given) reads its end of file, so that a first instance stays
// while others start.
pid_t forkAsUser(const std::function<QString()>& body, int* verdict, int end = -1)
{
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(2);
        const QByteArray said = body().toUtf8() + '\n';
        if (::write(result[1], said.constData(), size_t(said.size())) != ssize_t(said.size()))
            ::_exit(3);
        char byte = 0;
        while (end >= 0 && ::read(end, &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(result[1]);
    *verdict = result[0];
    if (pid < 0)
        ::close(result[0]);
    return pid;
}

// Up to the child's line; "no verdict" after 30 s (a child that hangs).
QString readVerdict(int fd)
{
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.endsWith('\n') && clock.elapsed() < 30000) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        said.append(buffer, int(n));
    }
    ::close(fd);
    return said.endsWith('\n') ? QString::fromUtf8(said.chopped(1)) : QStringLiteral("no verdict: ") + QString::fromUtf8(said);
}

QString inChild(const std::function<QString()>& body)
{
    int fd = -1;
    const pid_t pid = forkAsUser(body, &fd);
    if (pid < 0)
        return QStringLiteral("no child");
    const QString said = readVerdict(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return said;
}

// One start as it goes on: "first channel" with the later start's view and
// the hand-over, or "first alone" and why.
QString startAndHandOver()
{
    SingleInstanceGuard first(kName);
    const bool isFirst = first.tryToRun();
    QString said = QLatin1String(isFirst ? "first " : "later ") + QLatin1String(first.hasChannel() ? "channel" : "alone");
    if (!first.hasChannel())
        return said + QLatin1String(": ") + first.problem();
    Inbox inbox;
    first.startListener(inbox.callback());
    SingleInstanceGuard later(kName);
    said += QLatin1String(later.tryToRun() ? ", a second start is first too" : ", a second start is later");
    const bool handedOver = later.sendMessage({QStringLiteral("handed")}) == Taken && inbox.waitFor(1) &&
                            inbox.taken()[0] == QStringList{QStringLiteral("handed")};
    return said + QLatin1String(handedOver ? " and hands over" : " and does not hand over");
}

// A file of root's (or, unprivileged, of the user's) at `path` with `mode`.
bool makeFile(const QString& path, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool made = ::write(fd, "12345\nVUO-HDR-Wenda\nhost\n", 25) == 25 && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return made;
}

struct stat statOf(const QString& path)
{
    struct stat info{};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return set;
}

} // namespace

// A lock or socket file in the user's own private folder that the user cannot
// open (left by a start as root with the user's environment, or of mode 000)
// is put right: the start becomes the first with a channel, and a second start
// hands over to it. Where it cannot be put right (a live process holds it, it
// cannot be removed, a folder has its name), the start runs alone and says
// why; nothing another process holds is ever removed. These starts used to
// run alone, in silence.
TEST_F(SingleInstanceGuardTest, FilesTheUserCannotOpenArePutRightOrTheStartSaysWhyItRunsAlone)
{
    const bool root = ::getuid() == 0;
    const QString folder = runtime.path();
    if (inChild([] { return QStringLiteral("user"); }) != QLatin1String("user"))
        GTEST_SKIP() << "cannot become an unprivileged user";
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
    }
    const QString lock = lockPath();
    const QString socket = socketPath();
    const QString handsOver = QStringLiteral("first channel, a second start is later and hands over");
    auto alone = [](const QString& what, const QString& path, const char* reason) {
        return QStringLiteral("first alone: the single-instance %1 %2 cannot be used (%3)")
            .arg(what, path, QLatin1String(reason));
    };
    int held = -1; // root's live process holding the lock
    auto holdLock = [&](mode_t mode) {
        if (!makeFile(lock, mode))
            return false;
        held = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
        return held >= 0 && ::flock(held, LOCK_EX) == 0;
    };
    auto staleSocket = [&](mode_t mode) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                           ::chmod(path.constData(), mode) == 0;
        ::close(fd);
        return bound;
    };
    bool immutable = false;
    struct Case {
        const char* what;
        bool needsRoot; // a file of another user
        std::function<bool()> make;
        QString expected;
        bool kept; // the lock file stays as it was
    } cases[] = {
        {"a lock file of mode 000", false, [&] { return makeFile(lock, 0); }, handsOver, false},
        {"another user's lock file of mode 0600", true, [&] { return makeFile(lock, 0600); }, handsOver, false},
        {"another user's lock file of mode 000", true, [&] { return makeFile(lock, 0); }, handsOver, false},
        {"another user's lock file of mode 0644", true, [&] { return makeFile(lock, 0644); }, handsOver, false},
        {"a file of mode 000 at the socket's name", false, [&] { return makeFile(socket, 0); }, handsOver, false},
        {"another user's file of mode 0600 at the socket's name", true, [&] { return makeFile(socket, 0600); },
         handsOver, false},
        {"another user's stale socket", true, [&] { return staleSocket(0700); }, handsOver, false},
        {"another user's lock that a live process holds", true, [&] { return holdLock(0600); },
         alone(QStringLiteral("lock"), lock, "another process holds it"), true},
        {"another user's readable lock that a live process holds", true, [&] { return holdLock(0644); },
         alone(QStringLiteral("lock"), lock, "another process holds it"), true},
        {"another user's lock file that cannot be removed", true,
         [&] { return makeFile(lock, 0600) && (immutable = setImmutable(lock, true)); },
         alone(QStringLiteral("lock"), lock, "it cannot be replaced"), true},
        {"a folder at the lock's name", false,
         [&] { return QDir(folder).mkdir(QFileInfo(lock).fileName()) && makeFile(lock + QStringLiteral("/x"), 0600); },
         alone(QStringLiteral("lock"), lock, "a folder has its name"), true},
        {"a folder at the socket's name", false,
         [&] { return QDir(folder).mkdir(QFileInfo(socket).fileName()) && makeFile(socket + QStringLiteral("/x"), 0600); },
         alone(QStringLiteral("socket"), socket, "a folder has its name"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        if (!c.make()) {
            // Only the immutable flag may be out of reach (a file system or
            // a container without it).
            EXPECT_EQ(std::string(c.what), "another user's lock file that cannot be removed");
            QFile::remove(lock);
            continue;
        }
        const struct stat before = statOf(lock);
        EXPECT_EQ(inChild(startAndHandOver), c.expected);
        const struct stat after = statOf(lock);
        if (c.kept) {
            EXPECT_TRUE(after.st_ino == before.st_ino && after.st_uid == before.st_uid) << "the lock was touched";
        } else {
            // Each start that held the lock removed it, also when it could
            // not listen; nothing of another start is left.
            EXPECT_FALSE(occupied(lock));
            EXPECT_TRUE(!occupied(socket) || QFileInfo(socket).isDir());
        }
        if (immutable)
            setImmutable(lock, immutable = false);
        if (held >= 0)
            ::close(held);
        held = -1;
        QDir(lock).removeRecursively();
        QDir(socket).removeRecursively();
        QFile::remove(lock);
        QFile::remove(socket);
    }
}

// Starts that find the same file unopenable at once: exactly one becomes the
// first; the others hand their lists over to it.
TEST_F(SingleInstanceGuardTest, StartsThatReplaceTheSameLockAtOnceElectOneFirst)
{
    const bool root = ::getuid() == 0;
    if (inChild([] { return QStringLiteral("user"); }) != QLatin1String("user"))
        GTEST_SKIP() << "cannot become an unprivileged user";
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), kNobody, kNobody), 0);
    }
    const int starts = 4;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Unprivileged, the user's own file of mode 000 stands in for another user's.
        ASSERT_TRUE(makeFile(lockPath(), root ? 0600 : 0));
        int go[2];
        int end[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(end, O_CLOEXEC), 0);
        std::vector<pid_t> children;
        std::vector<int> verdicts;
        for (int i = 0; i < starts; ++i) {
            int verdict = -1;
            const pid_t pid = forkAsUser(
                [&] {
                    ::close(go[1]);
                    ::close(end[1]);
                    // Every start waits here until all exist and the test lets them go.
                    char byte = 0;
                    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
                    }
                    // Left alive to the end: only the first instance's own end lets its lock go.
                    auto* guard = new SingleInstanceGuard(kName);
                    if (guard->tryToRun())
                        return QString::fromLatin1(guard->hasChannel() ? "first channel" : "first alone: ") +
                               guard->problem();
                    return QString::fromLatin1(guard->sendMessage({QStringLiteral("x")}) == Taken
                                                   ? "later, handed over"
                                                   : "later, not handed over");
                },
                &verdict, end[0]);
            ASSERT_GT(pid, 0);
            children.push_back(pid);
            verdicts.push_back(verdict);
        }
        ::close(go[0]);
        ::close(go[1]);
        QStringList said;
        for (int fd : verdicts)
            said << readVerdict(fd);
        ::close(end[1]);
        ::close(end[0]);
        for (pid_t pid : children)
            ::waitpid(pid, nullptr, 0);
        said.sort();
        QStringList expected{QStringLiteral("first channel")};
        for (int i = 1; i < starts; ++i)
            expected << QStringLiteral("later, handed over");
        EXPECT_EQ(said, expected);
        // The first instance ended without its destructor: what it left is nobody's.
        QFile::remove(lockPath());
        QFile::remove(socketPath());
    }
}
