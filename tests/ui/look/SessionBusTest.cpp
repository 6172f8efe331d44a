// The session bus probe against stand-ins that answer as far as they are
// told; a real bus answers it in test_app's "SessionBus" suite.
#include "FakeSessionBus.h"
#include "TestSupport.h"

#include "ui/look/SessionBus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

#include <unistd.h>

// Verdicts by name in a failure's message.
void PrintTo(SessionBusProbe verdict, std::ostream* out)
{
    static const char* const names[] = {"Answers", "Fails", "Silent", "NotAsked"};
    *out << names[int(verdict)];
}

namespace {

using Answers = FakeSessionBus::Answers;

// An answer or a failure, however slow a loaded machine makes it, comes well
// within this.
constexpr int kAnswerBoundMs = 30000;

// A bus that does not answer is waited for to the end of the bound.
int boundFor(SessionBusProbe expected)
{
    return expected == SessionBusProbe::Silent ? 300 : kAnswerBoundMs;
}

// The processes whose command line is exactly `words`.
int processesRunning(const QList<QByteArray>& words)
{
    QByteArray wanted;
    for (const QByteArray& word : words)
        wanted += word + '\0';
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll() == wanted)
            ++count;
    }
    return count;
}

} // namespace

// libdbus waits for the handshake and for the answer to Hello without a
// limit, and Qt then waits up to 25 s for each of its first calls: silence or
// garbage in any of them is what holds a program. The probe makes Qt's calls.
TEST(BusProbe, AnswersAsFarAsTheBusDoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QList<QByteArray> qtCalls{"Hello", "NameHasOwner"};
    const struct {
        Answers answers;
        SessionBusProbe expected;
        QList<QByteArray> calls;  // what the bus heard
    } cases[] = {
        {Answers::Nothing, SessionBusProbe::Silent, {}},
        {Answers::Garbage, SessionBusProbe::Silent, {}},
        {Answers::HandshakeOnly, SessionBusProbe::Silent, {"Hello"}},
        {Answers::HelloOnly, SessionBusProbe::Silent, qtCalls},
        {Answers::Everything, SessionBusProbe::Answers, qtCalls},
        {Answers::AccessibilityHangs, SessionBusProbe::Silent, qtCalls + QList<QByteArray>{"Get"}},
        {Answers::ClosesAtOnce, SessionBusProbe::Fails, {}},
    };
    // What a silent bus hears depends on how soon the machine let the
    // probe's child speak before the bound ended it: on a loaded one, not even
    // Hello within 300 ms. Hearing only the start of the calls, the case is
    // asked again, with a fresh bus and a longer bound, up to an answer's.
    for (const auto& c : cases) {
        for (int bound = boundFor(c.expected), attempt = 0;; bound = std::min(bound * 2, kAnswerBoundMs), ++attempt) {
            FakeSessionBus bus(folder.filePath(QStringLiteral("bus%1-%2").arg(int(c.answers)).arg(attempt)), c.answers);
            ASSERT_TRUE(bus.isListening());
            EXPECT_EQ(probeSessionBus(bus.address(), bound), c.expected) << bus.address().constData();
            const QList<QByteArray> heard = bus.calls();
            const bool cutShort = heard.size() < c.calls.size() && heard == c.calls.mid(0, heard.size());
            if (!cutShort || bound >= kAnswerBoundMs) {
                EXPECT_EQ(heard, c.calls) << bus.address().constData();
                break;
            }
        }
    }
}

// libdbus takes the first entry of the list that connects, over any
// transport, and stays with it; the probe asks through libdbus itself.
TEST(BusProbe, ReadsTheAddressListAsLibdbusDoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A value that needs escapes in an address.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("a b,c=d;e")));
    FakeSessionBus silent(folder.filePath(QStringLiteral("a b,c=d;e/silent")), Answers::Nothing);
    FakeSessionBus answering(folder.filePath(QStringLiteral("answering")), Answers::Everything);
    FakeSessionBus abstractSilent(folder.filePath(QStringLiteral("abstract")), Answers::Nothing, true);
    FakeSessionBus tcpSilent(Answers::Nothing);
    FakeSessionBus tcpGarbage(Answers::Garbage);
    ASSERT_TRUE(silent.isListening() && answering.isListening() && abstractSilent.isListening() &&
                tcpSilent.isListening() && tcpGarbage.isListening());
    const QByteArray missing = "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("missing")));
    // Nothing listens on the loopback address's port 1.
    const QByteArray refused = "tcp:host=127.0.0.1,port=1";

    const struct {
        QByteArray address;
        SessionBusProbe expected;
    } cases[] = {
        {silent.address(), SessionBusProbe::Silent},
        {silent.address() + ",guid=0123456789abcdef0123456789abcdef", SessionBusProbe::Silent},
        {abstractSilent.address(), SessionBusProbe::Silent},
        {tcpSilent.address(), SessionBusProbe::Silent},
        {tcpGarbage.address(), SessionBusProbe::Silent},
        {missing, SessionBusProbe::Fails},
        {missing + ";" + silent.address(), SessionBusProbe::Silent},
        {missing + ";" + answering.address() + ";" + silent.address(), SessionBusProbe::Answers},
        {refused + ";" + answering.address(), SessionBusProbe::Answers},
        {tcpSilent.address() + ";" + answering.address(), SessionBusProbe::Silent},
        {"unix:path=", SessionBusProbe::Fails},
        {"no-transport:", SessionBusProbe::Fails},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probeSessionBus(c.address, boundFor(c.expected)), c.expected) << c.address.constData();
}

// A bus reached through a program of its own: one that never answers is
// given up, and the program goes with the asking process. On a loaded
// machine the program may not have started within the bound (nor been seen
// in its short life): then it is asked again with the bound doubled.
TEST(BusProbe, EndsWhatItStartedForAUnixexecBus)
{
    // A duration no other process sleeps for.
    const QByteArray duration = QByteArray::number(3000 + ::getpid() % 1000) + ".25";
    const QList<QByteArray> program{"sleep", duration};
    bool started = false;
    for (int bound = 2000; !started && bound <= 16000; bound *= 2) {
        std::atomic<int> verdict{-1};
        std::thread asking([&] {
            verdict = int(probeSessionBus("unixexec:path=/bin/sleep,argv0=sleep,argv1=" + duration, bound));
        });
        spinUntil([&] { return (started = processesRunning(program) == 1) || verdict >= 0; }, bound + 30000);
        asking.join();
        EXPECT_EQ(verdict, int(SessionBusProbe::Silent)) << "bound " << bound;
        EXPECT_TRUE(spinUntil([&] { return processesRunning(program) == 0; }, 10000)) << "bound " << bound;
    }
    EXPECT_TRUE(started) << "libdbus did not start the bus's program";
}
