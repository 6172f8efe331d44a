// The built GUI program in private folders (home, configuration, runtime,
// temporary), as a user starts it.
#include "GuiTestSupport.h"
#include "PaintedRoomProject.h"

#include "app/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

struct ProgramResult {
    int status = -1; // -1: crashed or timed out
    QString err;
};

class WendaProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(program()).isExecutable())
            GTEST_SKIP() << "program not built";
        ASSERT_TRUE(folder.isValid());
        QDir(folder.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }

    static QString program() { return QStringLiteral(VUO_BINARY_DIR "/VUO-HDR-Wenda"); }
    QString runtime() const { return folder.filePath(QStringLiteral("runtime")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    ProgramResult run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(folder.path());
        process.start(program(), arguments);
        ProgramResult result;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "timed out: " << arguments.join(' ').toStdString();
            return result;
        }
        result.err = QString::fromUtf8(process.readAllStandardError());
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    // The elected instance listens. A probe of the lock would take it for a
    // moment and could make a starting instance step back. Its socket alone
    // is not enough: it is bound before the window is built and the listener
    // started, which on a loaded machine may take longer than a later start
    // waits for its answer. A connection that sends nothing is taken by the
    // listener and closed after its read time; the closing tells it runs.
    bool firstInstanceListens() const
    {
        const QString socket = runtime() + QLatin1Char('/') +
                               SingleInstanceGuard::makeKey(QStringLiteral("VUO-HDR Wenda 2"), QStringLiteral("_sharedMemKey"));
        if (!spinUntil([&] { return QFileInfo::exists(socket); }, 60000))
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        bool closed = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            closed = spinUntil(
                [fd] {
                    pollfd readable{fd, POLLIN, 0};
                    return ::poll(&readable, 1, 0) > 0;
                },
                120000);
        ::close(fd);
        return closed;
    }

    QTemporaryDir folder;
    QByteArray saved;
};

} // namespace

TEST_F(WendaProgramTest, QuietModeEndsWithTheJobsStatus)
{
    const QString output = folder.filePath(QStringLiteral("room.jpg"));
    ProgramResult done = run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket());
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_GT(QFileInfo(output).size(), 0);

    ProgramResult failed = run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"),
                                 folder.filePath(QStringLiteral("missing/room.jpg"))} +
                     sampleRoomBracket());
    EXPECT_EQ(failed.status, 1) << failed.err.toStdString();
}

// "-q" runs the console program's job: a project renders as the editor saves it.
TEST_F(WendaProgramTest, QuietModeRendersAProject)
{
    const PaintedRoomProject project = savePaintedRoomProject(folder.filePath(QStringLiteral("room.vuox")));
    ASSERT_TRUE(project.picture);
    const QString reference = folder.filePath(QStringLiteral("reference.tif"));
    ASSERT_TRUE(project.picture->saveTiffWith(reference, false, false, false, false,
                                              buildToneMapParams(*project.preset), false));
    const QString output = folder.filePath(QStringLiteral("out.tif"));
    const ProgramResult done = run({QStringLiteral("-q"), QStringLiteral("-tiff16"), QStringLiteral("-o"), output,
                                    folder.filePath(QStringLiteral("room.vuox"))});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(differingPixels(output, reference), 0);
}

TEST_F(WendaProgramTest, LaterStartHandsItsFilesToTheFirstAndQuietModeDoesNot)
{
    SingleInstanceGuard first(QStringLiteral("VUO-HDR Wenda 2"));
    ASSERT_TRUE(first.tryToRun());
    QMutex mutex;
    QList<QStringList> lists;
    first.startListener([&](const QStringList& list) {
        QMutexLocker locker(&mutex);
        lists.append(list);
    });

    ProgramResult later = run({QStringLiteral("a.jpg"), QStringLiteral("-o"), QStringLiteral("out/b.jpg")});
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    {
        QMutexLocker locker(&mutex);
        ASSERT_EQ(lists.size(), 1);
        EXPECT_EQ(lists[0], (QStringList{program(), folder.filePath(QStringLiteral("a.jpg")), QStringLiteral("-o"),
                                          folder.filePath(QStringLiteral("out/b.jpg"))}));
    }

    const QString output = folder.filePath(QStringLiteral("room.jpg"));
    ProgramResult quiet = run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket());
    EXPECT_EQ(quiet.status, 0) << quiet.err.toStdString();
    EXPECT_GT(QFileInfo(output).size(), 0);
    QMutexLocker locker(&mutex);
    EXPECT_EQ(lists.size(), 1);
}

TEST_F(WendaProgramTest, SecondPlainStartEndsAndLeavesTheFirstRunning)
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.setWorkingDirectory(folder.path());
    first.start(program(), QStringList());
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(firstInstanceListens());

    ProgramResult later = run({QStringLiteral("a.jpg")});
    EXPECT_EQ(later.status, 0);
    EXPECT_FALSE(later.err.contains(QLatin1String("did not take"))) << later.err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// The whole hand-over on a display of its own: a later start with "-x2" and
// an output path opens its bracket in the running window without the loader
// dialog; Save there (Ctrl+S) then writes exactly what "-q" writes for the
// same arguments.
TEST_F(WendaProgramTest, LaterStartsFilesOpenInTheRunningWindow)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool";
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return server.canReadLine() || server.waitForReadyRead(100); }, 10000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();

    QProcessEnvironment onDisplay = environment();
    onDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    onDisplay.insert(QStringLiteral("DISPLAY"), display);
    QProcess first;
    first.setProcessEnvironment(onDisplay);
    first.setWorkingDirectory(folder.path());
    first.start(program(), QStringList());
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(firstInstanceListens());

    ProgramResult later = run(QStringList{QStringLiteral("-x2"), QStringLiteral("-o"), QStringLiteral("later.jpg")} +
                              sampleRoomBracket());
    EXPECT_EQ(later.status, 0) << later.err.toStdString();

    // Save waits while the merge runs (the frame is disabled); keys until it writes.
    const QString written = folder.filePath(QStringLiteral("later.jpg"));
    QProcessEnvironment keys = QProcessEnvironment::systemEnvironment();
    keys.insert(QStringLiteral("DISPLAY"), display);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(written) && clock.elapsed() < 60000 && first.state() == QProcess::Running) {
        QProcess key;
        key.setProcessEnvironment(keys);
        key.start(xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+s")});
        key.waitForFinished();
        spinFor(300);
    }
    ASSERT_TRUE(QFileInfo::exists(written)) << QString::fromUtf8(first.readAllStandardError()).toStdString();
    spinFor(500); // the save task ends
    first.kill();
    first.waitForFinished();
    server.terminate();
    server.waitForFinished();

    const QString quiet = folder.filePath(QStringLiteral("quiet.jpg"));
    ProgramResult reference = run(QStringList{QStringLiteral("-q"), QStringLiteral("-x2"), QStringLiteral("-o"), quiet} +
                                  sampleRoomBracket());
    ASSERT_EQ(reference.status, 0) << reference.err.toStdString();
    QFile a(written), b(quiet);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray handedOver = a.readAll();
    EXPECT_GT(handedOver.size(), 0);
    EXPECT_TRUE(handedOver == b.readAll()) << "the window's save differs from the quiet job's";
}
