// The session bus probe against stand-ins that answer as far as they are
// told; a real bus answers it in test_app's "SessionBus" suite.
#include "FakeSessionBus.h"
#include "TestSupport.h"

#include "ui/look/SessionBus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using Answers = FakeSessionBus::Answers;

QByteArray unixPath(const QString& path)
{
    return "unix:path=" + QFile::encodeName(path).toPercentEncoding("/");
}

// Silence is waited for to the end of the bound; an answer, however slow a
// loaded machine lets the stand-in be, well within it.
int boundFor(SessionBusProbe expected)
{
    return expected == SessionBusProbe::Silent ? 300 : 30000;
}

} // namespace

// libdbus waits for the handshake and for the answer to Hello without a
// limit: silence in either is what holds a program.
TEST(BusProbe, AnswersAsFarAsTheBusDoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        Answers answers;
        SessionBusProbe expected;
    } cases[] = {
        {Answers::Nothing, SessionBusProbe::Silent},
        {Answers::HandshakeOnly, SessionBusProbe::Silent},
        {Answers::Everything, SessionBusProbe::Answers},
        {Answers::ClosesAtOnce, SessionBusProbe::NotReached},
    };
    for (const auto& c : cases) {
        const QString path = folder.filePath(QStringLiteral("bus%1").arg(int(c.answers)));
        FakeSessionBus bus(path, c.answers);
        ASSERT_TRUE(bus.isListening());
        EXPECT_EQ(probeSessionBus(unixPath(path), boundFor(c.expected)), c.expected) << "bus " << int(c.answers);
    }
}

// libdbus takes the first entry of the list that connects; a transport it
// would try that the probe does not know ends the probe without a verdict.
TEST(BusProbe, ReadsTheAddressListAsLibdbusDoes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A value that needs escapes in an address.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("a b,c=d;e")));
    const QString silentPath = folder.filePath(QStringLiteral("a b,c=d;e/silent"));
    FakeSessionBus silent(silentPath, Answers::Nothing);
    const QString answeringPath = folder.filePath(QStringLiteral("answering"));
    FakeSessionBus answering(answeringPath, Answers::Everything);
    const QString abstractName = folder.filePath(QStringLiteral("abstract"));
    FakeSessionBus abstractSilent(abstractName, Answers::Nothing, true);
    ASSERT_TRUE(silent.isListening() && answering.isListening() && abstractSilent.isListening());
    const QByteArray missing = unixPath(folder.filePath(QStringLiteral("missing")));

    const struct {
        QByteArray address;
        SessionBusProbe expected;
    } cases[] = {
        {unixPath(silentPath), SessionBusProbe::Silent},
        {unixPath(silentPath) + ",guid=0123456789abcdef0123456789abcdef", SessionBusProbe::Silent},
        {"unix:abstract=" + QFile::encodeName(abstractName).toPercentEncoding("/"), SessionBusProbe::Silent},
        {missing, SessionBusProbe::NotReached},
        {missing + ";" + unixPath(silentPath), SessionBusProbe::Silent},
        {missing + ";" + unixPath(answeringPath) + ";" + unixPath(silentPath), SessionBusProbe::Answers},
        {"tcp:host=localhost,port=1;" + unixPath(silentPath), SessionBusProbe::NotReached},
        {"autolaunch:", SessionBusProbe::NotReached},
        {"unix:path=", SessionBusProbe::NotReached},
        {"", SessionBusProbe::NotReached},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probeSessionBus(c.address, boundFor(c.expected)), c.expected) << c.address.constData();
}
