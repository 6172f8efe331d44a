// The built GUI program in private folders (home, configuration, runtime,
// temporary), as a user starts it.
#include "GuiTestSupport.h"

#include "app/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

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
    SingleInstanceGuard probe(QStringLiteral("VUO-HDR Wenda 2"));
    QElapsedTimer timer;
    timer.start();
    while (!probe.isAnotherRunning() && timer.elapsed() < 20000)
        QThread::msleep(20);
    ASSERT_TRUE(probe.isAnotherRunning());

    ProgramResult later = run({QStringLiteral("a.jpg")});
    EXPECT_EQ(later.status, 0);
    EXPECT_FALSE(later.err.contains(QLatin1String("did not take"))) << later.err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}
