#include "GuiTestSupport.h"

#include "app/SingleInstanceGuard.h"
#include "image/Dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QStandardPaths>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("VUO-HDR Wenda test");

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
    std::printf(guard.sendMessage(arguments) ? "delivered\n" : "undelivered\n");
    return 0;
}

// A first instance that waits to be killed.
GUI_TEST_CHILD(holdInstance)
{
    SingleInstanceGuard guard(kName);
    if (!guard.tryToRun())
        return 3;
    guard.startListener([](const QStringList&) {});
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
    QStringList list;
    const QStringList sent{QStringLiteral("/usr/bin/x"), QString(), QStringLiteral("ä b.jpg")};
    ASSERT_TRUE(SingleInstanceGuard::decodePayload(SingleInstanceGuard::encodePayload(sent), &list));
    EXPECT_EQ(list, sent);
    EXPECT_TRUE(list[1].isNull());

    const QStringList two{QStringLiteral("a"), QStringLiteral("bc")};
    struct Case {
        const char* what;
        QByteArray payload;
        bool accepted;
        QStringList expected;
    } cases[] = {
        {"version 2", rawPayload(2, 2, two), false, {}},
        {"version 0", rawPayload(0, 2, two), false, {}},
        {"no count", rawPayload(1, 0, {}).left(4), false, {}},
        {"count above the strings", rawPayload(1, 0x7fffffff, two), true, two},
        {"negative count", rawPayload(1, -5, two), true, {}},
        {"cut string", rawPayload(1, 2, two, 1), true, {QStringLiteral("a")}},
        {"odd string length", QByteArray::fromHex("00000001 00000001 00000003 006100"), true, {}},
        {"huge string length", QByteArray::fromHex("00000001 00000001 7ffffffe 0061"), true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SingleInstanceGuard::decodePayload(c.payload, &list), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(list, c.expected) << c.what;
        }
    }
    EXPECT_EQ(SingleInstanceGuard::encodePayload(listOfPayloadSize(65532)).size(), 65532);
    EXPECT_TRUE(SingleInstanceGuard::encodePayload(listOfPayloadSize(65534)).isEmpty());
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
        EXPECT_TRUE(later.sendMessage({QString::number(i)}));
    ASSERT_TRUE(inbox.waitFor(7));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(inbox.taken()[2 + i], QStringList{QString::number(i)});
}

TEST_F(SingleInstanceGuardTest, MessageBeforeTheListenerWaitsForIt)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    bool delivered = false;
    std::thread sender([&] { delivered = SingleInstanceGuard(kName).sendMessage({QStringLiteral("early")}); });
    QThread::msleep(300);
    Inbox inbox;
    first.startListener(inbox.callback());
    sender.join();
    EXPECT_TRUE(delivered);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.taken()[0], QStringList{QStringLiteral("early")});
}

TEST_F(SingleInstanceGuardTest, SizeLimitAndMalformedMessagesLeaveTheListenerWorking)
{
    SingleInstanceGuard first(kName);
    ASSERT_TRUE(first.tryToRun());
    Inbox inbox;
    first.startListener(inbox.callback());
    SingleInstanceGuard later(kName);

    EXPECT_TRUE(later.sendMessage(listOfPayloadSize(65532)));
    EXPECT_FALSE(later.sendMessage(listOfPayloadSize(65534)));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.taken()[0][0].size(), 32760);

    const QStringList two{QStringLiteral("a"), QStringLiteral("bc")};
    const QByteArray big(65533, 'x');
    sendRaw(lengthField(0));
    sendRaw(lengthField(65533) + big);
    sendRaw(lengthField(-1));
    sendRaw(lengthField(100) + QByteArray(10, 'x')); // beyond the bytes, then closed
    sendRaw(framed(rawPayload(2, 2, two)));
    sendRaw(QByteArray(70000, '\x01'));
    const int silent = sendRaw(QByteArray(), false); // says nothing and stays
    sendRaw(framed(rawPayload(1, 0x7fffffff, two)));
    sendRaw(framed(rawPayload(1, 2, two, 1)));
    EXPECT_TRUE(later.sendMessage({QStringLiteral("after")}));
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
    EXPECT_TRUE(SingleInstanceGuard(kName).sendMessage({QStringLiteral("again")}));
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
    EXPECT_FALSE(again.sendMessage({QStringLiteral("to itself")}));
    EXPECT_FALSE(SingleInstanceGuard(kName + QStringLiteral(" none")).sendMessage({QStringLiteral("to nobody")}));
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
    EXPECT_TRUE(SingleInstanceGuard(kName).sendMessage({QStringLiteral("after")}));
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.taken()[0], QStringList{QStringLiteral("after")});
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
    const bool delivered = SingleInstanceGuard(kName).sendMessage({QStringLiteral("late")});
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
