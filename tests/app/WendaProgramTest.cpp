// The built GUI program in private folders (home, configuration, runtime,
// temporary), as a user starts it.
#include "GuiTestSupport.h"
#include "KilledExifTool.h"
#include "LimitedRun.h"
#include "MemoryControlGroup.h"
#include "MemoryLimit.h"
#include "PidsControlGroup.h"
#include "WorkBeyondLimits.h"
#include "PaintedRoomProject.h"
#include "PrivateXServer.h"
#include "StoppedProcess.h"
#include "ui/look/XProbe.h"

#include "app/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <ostream>

// Readable places in gtest's messages.
static void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << p.x() << ',' << p.y();
}

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// How long the program, the window manager and the X server may take to come
// to what a step waits for. A load of a hundred on two cores stretches the
// editor's 3 s from its start to its loaded files' dialog past 30. A wait
// ends as soon as what it waits for comes: only a failure waits the bound out.
constexpr int kPatienceMs = 120000;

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

    ProgramResult run(const QStringList& arguments) { return run(arguments, environment()); }
    ProgramResult run(const QStringList& arguments, const QProcessEnvironment& env)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        process.start(program(), arguments);
        ProgramResult result;
        if (!process.waitForFinished(kPatienceMs)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "timed out: " << arguments.join(' ').toStdString();
            return result;
        }
        result.err = QString::fromUtf8(process.readAllStandardError());
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }

    // The elected instance listens. The test stays off the lock: it is no
    // part of what a user sees. The socket's name alone is not enough (it
    // exists a moment before the socket listens, and a leftover has it too).
    // A connection that sends nothing is taken by the listener and closed
    // after its read time; the closing tells it runs. With the process
    // given, false as soon as it has ended.
    bool firstInstanceListens(const QProcess* process = nullptr) const
    {
        const QString socket = runtime() + QLatin1Char('/') +
                               SingleInstanceGuard::makeKey(QStringLiteral("VUO-HDR Wenda 2"), QStringLiteral("_sharedMemKey"));
        auto ended = [process] { return process && process->state() == QProcess::NotRunning; };
        if (!spinUntil([&] { return ended() || QFileInfo::exists(socket); }, kPatienceMs) || ended())
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // The file is there from the bind, a moment before the socket listens.
        int fd = -1;
        spinUntil(
            [&] {
                fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                    return true;
                if (fd >= 0)
                    ::close(fd);
                fd = -1;
                return ended();
            },
            kPatienceMs);
        if (fd < 0)
            return false;
        const bool closed = spinUntil(
            [&] {
                pollfd readable{fd, POLLIN, 0};
                return ::poll(&readable, 1, 0) > 0 || ended();
            },
            120000);
        ::close(fd);
        return closed && !ended();
    }

    // The first instance on the display, listening for later starts.
    void startFirst(QProcess& first, const QProcessEnvironment& onDisplay, const QStringList& arguments)
    {
        first.setProcessEnvironment(onDisplay);
        first.setWorkingDirectory(folder.path());
        first.start(program(), arguments);
        ASSERT_TRUE(first.waitForStarted());
        ASSERT_TRUE(firstInstanceListens(&first)) << QString::fromLocal8Bit(first.readAllStandardError()).toStdString();
    }

    QString instancePath(const char* suffix) const
    {
        return runtime() + QLatin1Char('/') +
               SingleInstanceGuard::makeKey(QStringLiteral("VUO-HDR Wenda 2"), QLatin1String(suffix));
    }
    QString lockPath() const { return instancePath("_memLockKey") + QLatin1String(".lock"); }
    QString socketPath() const { return instancePath("_sharedMemKey"); }

    enum class Manager { None, StartedFirst, StartedLater };
    void laterStartBringsTheWindowToTheFront(Manager manager);
    void laterStartBringsTheWaitingDialogToTheFront(Manager manager);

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

// "-q" under a limit on its address space: 200 megapixels of float (4.8 GB,
// in 120 KB) under 4 GB end the job with status 1 as promptly as a cut file
// does, holding no more memory; on the error stream nothing but the
// offscreen platform's notes.
TEST_F(WendaProgramTest, QuietModeRefusesAPictureBeyondTheMemoryLimit)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    auto write = [this](const QString& name, const QByteArray& bytes) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(QStringLiteral("flat.hdr"), flatRadiance(20000, 10000)));
    const QByteArray small = flatRadiance(64, 64);
    ASSERT_TRUE(write(QStringLiteral("cut.hdr"), small.left(small.size() / 2)));
    auto runLimited = [this](const QString& source) {
        return runWithAddressSpaceLimit(program(), {QStringLiteral("-q"), QStringLiteral("-o"), source + ".jpg", source},
                                        environment().toStringList(), folder.path(), uint64_t(4) << 30);
    };
    const LimitedRun cut = runLimited(QStringLiteral("cut.hdr"));
    const LimitedRun refused = runLimited(QStringLiteral("flat.hdr"));
    ASSERT_EQ(cut.status, 1) << cut.err.constData();
    EXPECT_EQ(refused.status, 1) << refused.err.constData();
    QStringList said;
    for (const QString& line : QString::fromUtf8(refused.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1String("This plugin does not support")))
            said << line;
    EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    EXPECT_LT(refused.maxRssKb, cut.maxRssKb + 64 * 1024) << "cut: " << cut.maxRssKb << " kB";
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("flat.hdr.jpg"))));
}

// "-q" under a control group's limit that leaves room for less than the work
// takes: a sound 8.75-megapixel DNG (two decodes at once) and a 12-megapixel
// project end with status 1, not in the kernel's kill, and without a word on
// the error stream.
TEST_F(WendaProgramTest, QuietModeRefusesWorkBeyondTheControlGroupsLimitNotKilled)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory is resident too";
    const std::vector<WorkBeyondLimit> cases = writeWorkBeyondLimits(QDir(folder.path()));
    if (cases.empty())
        GTEST_SKIP() << "test data not available";
    for (const WorkBeyondLimit& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryControlGroup group(c.limit);
        if (!group.active())
            GTEST_SKIP() << "no memory control group can be made here";
        const LimitedRun run =
            runLimitedChild(program(), {QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("out.jpg"), c.file},
                            environment().toStringList(), folder.path(), ChildLimits{0, group.procsFile()});
        EXPECT_NE(run.signal, SIGKILL) << "killed at " << group.peak() / 1048576 << " MB";
        EXPECT_EQ(run.status, 1);
        QStringList said;
        for (const QString& line : QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("This plugin does not support")))
                said << line;
        EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("out.jpg"))));
    }
}

// "-q" with ExifTool killed as the kernel kills for memory, while it reads
// the sources' data or writes the picture's: status 1, without a word on the
// error stream and without a picture, where a killed read saved the picture
// without its metadata before.
TEST_F(WendaProgramTest, QuietModeEndsInAFailureWhenExifToolIsKilled)
{
    const QString bin = folder.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const QString output = folder.filePath(QStringLiteral("out.jpg"));
    for (const char* killedRun : {"-q", "-overwrite_original"}) {
        SCOPED_TRACE(killedRun);
        ASSERT_FALSE(writeKilledExifTool(bin, QLatin1String(killedRun)).isEmpty());
        const ProgramResult done =
            run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket(), env);
        EXPECT_EQ(done.status, 1);
        QStringList said;
        for (const QString& line : done.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("This plugin does not support")))
                said << line;
        EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(output));
    }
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

// "-q" under a limit on its tasks (a pids control group): with the tasks it
// needs it saves the unlimited run's picture; with fewer it ends with status
// 1, and the start that cannot have the toolkit's threads says so in the
// program's words. Never a signal, a hang (the toolkit would wait for good
// on a thread the system refused), a process left behind, or the toolkit's
// words on the error stream.
TEST_F(WendaProgramTest, QuietModeUnderALimitOnTasksEndsWithThePictureOrStatusOne)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers start threads of their own";
    const ProgramResult free =
        run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("free.jpg")} + sampleRoomBracket());
    ASSERT_EQ(free.status, 0) << free.err.toStdString();
    const QImage unlimited(folder.filePath(QStringLiteral("free.jpg")));
    ASSERT_FALSE(unlimited.isNull());
    // 2: the program and the toolkit's pool thread only. 8: the toolkit's
    // threads, the job's, ExifTool and a few pool workers.
    const struct {
        int tasks;
        bool suffices;
    } cases[] = {{2, false}, {4, false}, {8, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tasks);
        const PidsControlGroup group(c.tasks);
        if (!group.active())
            GTEST_SKIP() << "no pids control group can be made here";
        const QString output = QStringLiteral("limited-%1.jpg").arg(c.tasks);
        const LimitedRun limited = runLimitedChild(
            program(), QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket(),
            environment().toStringList(), folder.path(), ChildLimits{0, group.procsFile(), 300000});
        ASSERT_FALSE(limited.timedOut) << limited.err.constData();
        ASSERT_EQ(limited.signal, 0) << limited.err.constData();
        EXPECT_TRUE(group.processes().isEmpty());
        QStringList said;
        for (const QString& line : QString::fromUtf8(limited.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("This plugin does not support")) &&
                !line.startsWith(QLatin1String("VUO-HDR Wenda: ")))
                said << line;
        EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
        if (limited.status == 0) {
            EXPECT_TRUE(QImage(folder.filePath(output)) == unlimited) << "not the unlimited run's picture";
        } else {
            EXPECT_FALSE(c.suffices) << limited.err.constData();
            EXPECT_EQ(limited.status, 1);
            EXPECT_FALSE(QFile::exists(folder.filePath(output)));
        }
        if (c.tasks == 2) {
            EXPECT_TRUE(limited.err.contains("VUO-HDR Wenda: the system refuses the threads its window needs"))
                << limited.err.constData();
        }
    }
}

// The program picks X11 for itself where the user named no platform; the
// programs it starts (ExifTool, read and written through a stand-in first
// on PATH, and the external editor) get the platform as the user had it, a
// Qt-based editor on Wayland included.
TEST_F(WendaProgramTest, ProgramsItStartsGetTheUsersQtPlatform)
{
    const PrivateXServer display;
    if (!display.missing.isEmpty())
        GTEST_SKIP() << display.missing.toStdString();
    const QString realExifTool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (realExifTool.isEmpty())
        GTEST_SKIP() << "needs exiftool";
    const QString tools = folder.filePath(QStringLiteral("tools"));
    ASSERT_TRUE(QDir().mkpath(tools));
    // Each tells what it got, once per start, then does its work.
    const auto writeTool = [](const QString& path, const QByteArray& work) {
        QFile script(path);
        const bool written =
            script.open(QIODevice::WriteOnly) &&
            script.write("#!/bin/sh\n"
                         "if [ -n \"${QT_QPA_PLATFORM+set}\" ]; then v=\"set:$QT_QPA_PLATFORM\"; else v=unset; fi\n"
                         "printf '%s\\n' \"$v\" >> \"$0.seen\"\n" +
                         work) > 0;
        script.close();
        return written && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QString exifTool = tools + QStringLiteral("/exiftool"), editor = tools + QStringLiteral("/editor.sh");
    ASSERT_TRUE(writeTool(exifTool, "exec '" + QFile::encodeName(realExifTool) + "' \"$@\"\n"));
    ASSERT_TRUE(writeTool(editor, "touch \"$0.done\"\n"));
    const auto seen = [](const QString& tool) {
        QFile record(tool + QStringLiteral(".seen"));
        return record.open(QIODevice::ReadOnly)
                   ? QString::fromLocal8Bit(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                   : QStringList();
    };

    for (const char* platform : {"", "xcb", "offscreen"}) {
        SCOPED_TRACE(*platform ? platform : "unset");
        for (const QString& tool : {exifTool, editor})
            for (const char* suffix : {".seen", ".done"})
                QFile::remove(tool + QLatin1String(suffix));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("DISPLAY"), display.name);
        env.remove(QStringLiteral("XAUTHORITY"));
        if (*platform)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(platform));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const QString output = folder.filePath(QStringLiteral("room.jpg"));
        const ProgramResult done =
            run(QStringList{QStringLiteral("-q"), QStringLiteral("-ee"), editor, QStringLiteral("-o"), output} +
                    sampleRoomBracket(),
                env);
        ASSERT_EQ(done.status, 0) << done.err.toStdString();
        ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(editor + QStringLiteral(".done")); }, kPatienceMs))
            << "the editor did not start";
        const QString expected = *platform ? QStringLiteral("set:") + QLatin1String(platform) : QStringLiteral("unset");
        EXPECT_EQ(seen(editor), QStringList{expected});
        const QStringList exifToolSaw = seen(exifTool);
        EXPECT_GE(exifToolSaw.size(), 2) << "ExifTool reads the sources' data and writes the result's";
        for (const QString& got : exifToolSaw)
            EXPECT_EQ(got, expected);
    }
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
    ASSERT_NO_FATAL_FAILURE(startFirst(first, environment(), QStringList()));

    ProgramResult later = run({QStringLiteral("a.jpg")});
    EXPECT_EQ(later.status, 0);
    EXPECT_FALSE(later.err.contains(QLatin1String("did not take"))) << later.err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished();
}

// What a crash at the wrong moment, or a hand, leaves in the runtime folder
// (a lock file empty, of random bytes, or naming a live process of the
// program's name that serves nothing; a file where the socket belongs): the
// editor still starts as the first instance, and later starts reach it. It
// used to wait 5 s, say that the running instance did not take the
// arguments, and end without a window, at every start.
TEST_F(WendaProgramTest, LeftoversNobodyServesDoNotKeepTheEditorFromStarting)
{
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty())
        GTEST_SKIP() << "needs sleep";
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("bin")));
    const QString namesake = folder.filePath(QStringLiteral("bin/VUO-HDR-Wenda"));
    ASSERT_TRUE(QFile::copy(sleep, namesake));
    QProcess live;
    live.start(namesake, {QStringLiteral("600")});
    ASSERT_TRUE(live.waitForStarted());
    const QByteArray liveNamesake = QByteArray::number(live.processId()) + "\nVUO-HDR-Wenda\n" +
                                    QSysInfo::machineHostName().toUtf8() + '\n';
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);

    struct Case {
        const char* what;
        QString path;
        QByteArray bytes;
    } cases[] = {
        {"an empty lock file", lockPath(), QByteArray()},
        {"a lock file of random bytes", lockPath(), noise},
        {"a lock file naming a live namesake", lockPath(), liveNamesake},
        {"a file at the socket's name", socketPath(), QByteArrayLiteral("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A killed first instance of the case before leaves its own.
        QFile::remove(lockPath());
        QFile::remove(socketPath());
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.bytes) == c.bytes.size());
        file.close();

        QProcess first;
        first.setProcessEnvironment(environment());
        first.setWorkingDirectory(folder.path());
        first.start(program(), QStringList());
        ASSERT_TRUE(first.waitForStarted());
        if (firstInstanceListens(&first)) {
            const ProgramResult later = run({QStringLiteral("a.jpg")});
            EXPECT_EQ(later.status, 0);
            EXPECT_TRUE(later.err.isEmpty()) << later.err.toStdString();
            EXPECT_EQ(first.state(), QProcess::Running);
        } else {
            ADD_FAILURE() << "the start is not the first instance: "
                          << QString::fromLocal8Bit(first.readAllStandardError()).toStdString();
        }
        first.kill();
        first.waitForFinished();
    }
    live.kill();
    live.waitForFinished();
}

// A runtime folder others can read, or none named: Qt says so on the console
// while it starts, and then takes a folder of its own under the temporary
// one. Those words are not the program's to print: later starts reach the
// editor through that folder all the same. Only where no private folder is to
// be had at all (Qt's own is taken by a file) does the editor say, in its own
// words, what follows for later starts.
TEST_F(WendaProgramTest, TheRuntimeFolderIsJudgedInTheProgramsOwnWords)
{
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user);
    const QString qtsOwn = QStringLiteral("runtime-") + QString::fromLocal8Bit(user->pw_name);
    const QString open = folder.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("open")));
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::ExeOther));
    const QString socketName =
        SingleInstanceGuard::makeKey(QStringLiteral("VUO-HDR Wenda 2"), QStringLiteral("_sharedMemKey"));
    const struct {
        const char* what;
        QString runtime; // null: XDG_RUNTIME_DIR unset
        bool qtsFolderTaken;
    } cases[] = {
        {"open to others", open, false},
        {"unset", QString(), false},
        {"unset, and Qt's own folder a file", QString(), true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString temporary = folder.filePath(QStringLiteral("tmp%1").arg(++number));
        ASSERT_TRUE(QDir().mkpath(temporary));
        if (c.qtsFolderTaken) {
            QFile taken(temporary + QLatin1Char('/') + qtsOwn);
            ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        }
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("TMPDIR"), temporary);
        if (c.runtime.isNull())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.runtime);

        if (number == 1) {
            // "-q" too (one case is enough: the words come from Qt's start, the same on both roads).
            const ProgramResult quiet = run(QStringList{QStringLiteral("-q"), QStringLiteral("-x8"), QStringLiteral("-o"),
                                                        folder.filePath(QStringLiteral("nowhere/room.jpg"))} +
                                                sampleRoomBracket(),
                                            env);
            EXPECT_EQ(quiet.status, 1) << quiet.err.toStdString();
            EXPECT_FALSE(quiet.err.contains(QLatin1String("QStandardPaths"))) << quiet.err.toStdString();
        }

        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.setWorkingDirectory(folder.path());
        editor.start(program(), QStringList());
        ASSERT_TRUE(editor.waitForStarted());
        QByteArray said;
        if (!c.qtsFolderTaken) {
            const QString socket = temporary + QLatin1Char('/') + qtsOwn + QLatin1Char('/') + socketName;
            const bool listening = spinUntil(
                [&] { return QFileInfo::exists(socket) || editor.state() == QProcess::NotRunning; }, kPatienceMs);
            EXPECT_TRUE(listening && editor.state() == QProcess::Running) << "no socket in Qt's own folder";
            const ProgramResult later = run({QStringLiteral("a.jpg")}, env);
            EXPECT_EQ(later.status, 0);
            EXPECT_TRUE(later.err.isEmpty()) << later.err.toStdString();
        } else {
            spinUntil(
                [&] {
                    said += editor.readAllStandardError();
                    return said.contains("later starts") || editor.state() == QProcess::NotRunning;
                },
                kPatienceMs);
        }
        EXPECT_EQ(editor.state(), QProcess::Running);
        editor.kill();
        editor.waitForFinished();
        said += editor.readAllStandardError();
        EXPECT_FALSE(said.contains("QStandardPaths")) << said.toStdString();
        EXPECT_EQ(said.contains("VUO-HDR Wenda: the runtime folder (XDG_RUNTIME_DIR) is missing or open to other "
                                "users; later starts open windows of their own."),
                  c.qtsFolderTaken)
            << said.toStdString();
    }
}

// A lock or socket in the user's runtime folder that the user cannot open
// (left by a start as root with the user's environment) is replaced: the
// editor becomes the first instance and a later start hands over to it.
// Where the lock cannot be made right (a live process of another user holds
// it, a folder has the lock's or the socket's name), each start says so in
// one line and runs alone at once. These starts used to run alone in silence,
// or (the socket) made every later start wait 5 s to say that the running
// one did not take its files.
TEST_F(WendaProgramTest, ALockTheUserCannotOpenIsReplacedOrTheWindowSaysItRunsAlone)
{
    // What the user cannot open needs a user: as root, the starts run as nobody.
    QStringList asUser;
    const bool root = ::getuid() == 0;
    if (root) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        asUser = QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups")};
        if (setpriv.isEmpty() || QProcess::execute(setpriv, asUser.mid(1) + QStringList{QStringLiteral("test"),
                                                                                        QStringLiteral("-x"), program()}) != 0)
            asUser.clear(); // the program is out of nobody's reach: only the rows any user can make
        for (const QString& path : {folder.path(), runtime()})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    auto start = [&](QProcess& editor, const QStringList& arguments) {
        editor.setProcessEnvironment(environment());
        editor.setWorkingDirectory(folder.path());
        if (!asUser.isEmpty())
            editor.start(asUser.value(0), asUser.mid(1) + QStringList{program()} + arguments);
        else
            editor.start(program(), arguments);
        return editor.waitForStarted();
    };
    auto makeFile = [](const QString& path, mode_t mode) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool made = fd >= 0 && ::fchmod(fd, mode) == 0;
        if (fd >= 0)
            ::close(fd);
        return made;
    };
    int held = -1;
    const QString alone = QStringLiteral("VUO-HDR Wenda: the single-instance %1 %2 cannot be used (%3); this window runs alone.");
    const struct {
        const char* what;
        bool needsAnotherUser;
        std::function<bool()> make;
        QString line; // empty: replaced, and the start is the first instance
    } cases[] = {
        {"another user's lock file", true, [&] { return makeFile(lockPath(), 0600); }, QString()},
        {"another user's lock file of mode 000 and socket", true,
         [&] { return makeFile(lockPath(), 0) && makeFile(socketPath(), 0); }, QString()},
        {"another user's lock that a live process holds", true,
         [&] {
             held = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             return held >= 0 && ::flock(held, LOCK_EX) == 0;
         },
         alone.arg(QStringLiteral("lock"), lockPath(), QStringLiteral("another process holds it"))},
        {"a folder at the lock's name", false, [&] { return QDir().mkpath(lockPath() + QStringLiteral("/x")); },
         alone.arg(QStringLiteral("lock"), lockPath(), QStringLiteral("a folder has its name"))},
        {"a folder at the socket's name", false, [&] { return QDir().mkpath(socketPath() + QStringLiteral("/x")); },
         alone.arg(QStringLiteral("socket"), socketPath(), QStringLiteral("a folder has its name"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsAnotherUser && asUser.isEmpty())
            continue;
        ASSERT_TRUE(c.make());
        QProcess first;
        ASSERT_TRUE(start(first, {}));
        if (c.line.isEmpty()) {
            EXPECT_TRUE(firstInstanceListens(&first)) << "the start is not the first instance";
            QProcess later;
            ASSERT_TRUE(start(later, {QStringLiteral("a.jpg")}));
            EXPECT_TRUE(later.waitForFinished(60000));
            EXPECT_EQ(later.exitCode(), 0);
            EXPECT_EQ(later.readAllStandardError(), QByteArray());
            EXPECT_EQ(first.state(), QProcess::Running);
        } else {
            // Both run alone, each saying so once, and the second does not wait for the first.
            QProcess second;
            QByteArray saidFirst;
            QByteArray saidSecond;
            spinUntil([&] {
                saidFirst += first.readAllStandardError();
                return saidFirst.contains("runs alone") || first.state() == QProcess::NotRunning;
            });
            ASSERT_TRUE(start(second, {QStringLiteral("a.jpg")}));
            spinUntil([&] {
                saidSecond += second.readAllStandardError();
                return saidSecond.contains("runs alone") || second.state() == QProcess::NotRunning;
            });
            EXPECT_EQ(first.state(), QProcess::Running);
            EXPECT_EQ(second.state(), QProcess::Running);
            for (QProcess* editor : {&first, &second}) {
                editor->kill();
                editor->waitForFinished();
            }
            saidFirst += first.readAllStandardError();
            saidSecond += second.readAllStandardError();
            for (const QByteArray& said : {saidFirst, saidSecond}) {
                EXPECT_EQ(said.count("VUO-HDR Wenda:"), 1) << said.toStdString();
                EXPECT_EQ(said.count(c.line.toLocal8Bit() + '\n'), 1) << said.toStdString();
            }
        }
        first.kill();
        first.waitForFinished();
        if (held >= 0)
            ::close(held);
        held = -1;
        QDir(lockPath()).removeRecursively();
        QDir(socketPath()).removeRecursively();
        QFile::remove(lockPath());
        QFile::remove(socketPath());
    }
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
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, QStringList()));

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

namespace {

// An X server of the test's own, managed by openbox once asked to.
class FrontTestDisplay {
public:
    FrontTestDisplay()
    {
        if (!server.missing.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            missing = QStringLiteral("needs Xvfb and xdotool");
            return;
        }
        name = server.name;
        probe = std::make_unique<XProbe>(name);
        if (!probe->isValid())
            missing = QStringLiteral("no connection to the test's Xvfb");
    }
    ~FrontTestDisplay()
    {
        other.kill();
        other.waitForFinished();
        endProcess(manager);
    }

    // Another program's window for the user to work in, over the editor's:
    // the user clicks into it and works there. Its window, or 0 with a
    // test failure.
    quint32 userWorksInAnotherProgram()
    {
        other.setProcessEnvironment(on(QProcessEnvironment::systemEnvironment()));
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=AnotherProgramsWindow")});
        const quint32 window = other.waitForStarted() ? windowOf(other.processId()) : 0;
        if (window == 0) {
            ADD_FAILURE() << "the other program's window was not mapped";
            return 0;
        }
        if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                      QStringLiteral("450"), QStringLiteral("300"), QStringLiteral("click"), QStringLiteral("1")}) ||
            !spinUntil([&] { return whyNotInFront(window).isEmpty(); }, kPatienceMs)) {
            ADD_FAILURE() << "the other program's window: " << whyNotInFront(window).toStdString();
            return 0;
        }
        return window;
    }

    // Until openbox manages the display; false without openbox.
    bool startWindowManager()
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return false;
        manager.setProcessEnvironment(on(QProcessEnvironment::systemEnvironment()));
        manager.start(openbox, {QStringLiteral("--sm-disable")});
        // One that went before left its check window's name on the root window.
        return manager.waitForStarted() && spinUntil(
                                               [&] {
                                                   const QVector<quint32> named =
                                                       probe->property(probe->root(), "_NET_SUPPORTING_WM_CHECK");
                                                   return !named.isEmpty() &&
                                                          probe->property(named[0], "_NET_SUPPORTING_WM_CHECK") == named;
                                               },
                                               kPatienceMs);
    }
    // Until openbox has gone, leaving the windows as it leaves them.
    void stopWindowManager() { endProcess(manager); }
    // Holds openbox still, as a busy one that has not come to the display's
    // requests yet, and lets it go on.
    bool pauseWindowManager() { return stopProcess(manager.processId()); }
    void resumeWindowManager() { ::kill(pid_t(manager.processId()), SIGCONT); }
    bool managed() const { return manager.state() == QProcess::Running; }

    // The environment with this display for a program of the toolkit.
    QProcessEnvironment on(QProcessEnvironment environment) const
    {
        environment.insert(QStringLiteral("DISPLAY"), name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* variable : {"XAUTHORITY", "QT_SCALE_FACTOR", "VUO_TEST_VARIANT", "VUO_TEST_PALETTE"})
            environment.remove(QLatin1String(variable));
        return environment;
    }

    bool xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(on(QProcessEnvironment::systemEnvironment()));
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(kPatienceMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // The one mapped window of the process, once it is there.
    quint32 windowOf(qint64 pid) const
    {
        QVector<quint32> windows;
        spinUntil([&] { return (windows = probe->windowsOf(pid)).size() == 1; }, kPatienceMs);
        return windows.size() == 1 ? windows[0] : 0;
    }

    // The mapped dialog of the process waiting over its frame, once it is there.
    quint32 dialogOf(qint64 pid) const
    {
        quint32 dialog = 0;
        spinUntil(
            [&] {
                for (quint32 window : probe->windowsOf(pid))
                    if (!probe->property(window, "WM_TRANSIENT_FOR").isEmpty())
                        dialog = window;
                return dialog != 0;
            },
            kPatienceMs);
        return dialog;
    }

    // A mapped modal window of the process other than `other`, once it is
    // there (the non-modal progress dialog is none); 0 after the bound.
    quint32 modalOf(qint64 pid, quint32 other = 0, int bound = kPatienceMs) const
    {
        const quint32 modal = probe->atom("_NET_WM_STATE_MODAL");
        quint32 found = 0;
        spinUntil(
            [&] {
                for (quint32 window : probe->windowsOf(pid))
                    if (window != other && probe->property(window, "_NET_WM_STATE").contains(modal))
                        found = window;
                return found != 0;
            },
            bound);
        return found;
    }

    bool onTop(quint32 window) const
    {
        // A window manager stacks its frames, and names its clients in their
        // order; without one the clients are the root window's children.
        const QVector<quint32> stack = managed() ? probe->property(probe->root(), "_NET_CLIENT_LIST_STACKING")
                                                 : probe->mappedTopLevels();
        return !stack.isEmpty() && stack.last() == window;
    }

    bool iconic(quint32 window) const
    {
        const QVector<quint32> state = probe->property(window, "WM_STATE");
        return !state.isEmpty() && state[0] == 3;  // IconicState
    }

    // What keeps the window from being in front of the user with the keys;
    // empty when it is.
    QString whyNotInFront(quint32 window) const
    {
        QStringList faults;
        if (!probe->isViewable(window))
            faults << QStringLiteral("not mapped");
        if (iconic(window))
            faults << QStringLiteral("iconic");
        if (probe->property(window, "_NET_WM_STATE").contains(probe->atom("_NET_WM_STATE_HIDDEN")))
            faults << QStringLiteral("hidden");
        if (!onTop(window))
            faults << QStringLiteral("not on top");
        if (probe->focus() != window)
            faults << QStringLiteral("without the focus");
        return faults.join(QStringLiteral(", "));
    }

    QString missing;
    QString name;
    std::unique_ptr<XProbe> probe;

private:
    PrivateXServer server;
    QProcess manager;
    QProcess other;
};

// Another program's window for the user to work in, over the editor's frame.
GUI_TEST_CHILD(AnotherProgramsWindow)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Another program"));
    window.setGeometry(300, 200, 900, 600);
    window.show();
    return QApplication::exec();
}

} // namespace

// A later plain start, with the user working in another program's window
// over the editor's, raises and activates the running window where the user
// left it: mapped, on top of the stacking order, with the keyboard focus.
// Under a window manager a minimised window comes back the same way, in the
// state it left. Without a window manager and with openbox started before
// and after the program.
void WendaProgramTest::laterStartBringsTheWindowToTheFront(Manager manager)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    if (manager == Manager::StartedFirst && !x.startWindowManager())
        GTEST_SKIP() << "needs openbox";
    const QProcessEnvironment onDisplay = x.on(environment());
    XProbe& probe = *x.probe;

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, QStringList()));
    const quint32 frame = x.windowOf(first.processId());
    ASSERT_NE(frame, 0u) << "the first start's window was not mapped";
    if (manager == Manager::StartedLater) {
        if (!x.startWindowManager()) {
            first.kill();
            first.waitForFinished();
            GTEST_SKIP() << "needs openbox";
        }
        ASSERT_TRUE(spinUntil([&] { return probe.property(probe.root(), "_NET_CLIENT_LIST").contains(frame); }, kPatienceMs))
            << "openbox did not take the running window";
    }
    const quint32 maximisedAtoms[] = {probe.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                      probe.atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
    auto maximised = [&] {
        const QVector<quint32> state = probe.property(frame, "_NET_WM_STATE");
        return state.contains(maximisedAtoms[0]) && state.contains(maximisedAtoms[1]);
    };
    if (x.managed()) {
        // openbox shows it maximised; the user takes it down to move it.
        ASSERT_TRUE(spinUntil(maximised, kPatienceMs));
        probe.askWindowManager(frame, "_NET_WM_STATE", 0, maximisedAtoms[0], maximisedAtoms[1]);
        ASSERT_TRUE(spinUntil([&] { return !maximised() && probe.geometry(frame).width() < 1920; }, kPatienceMs));
    }
    // Moved where the program did not move it: by the window manager, or
    // without one as a stand-in for a title-band drag the program records a
    // step behind.
    const QPoint place(100, 60);
    ASSERT_TRUE(x.xdotool({QStringLiteral("windowmove"), QString::number(frame), QString::number(place.x()),
                           QString::number(place.y())}));
    ASSERT_TRUE(spinUntil([&] { return probe.geometry(frame).topLeft() == place; }, kPatienceMs));

    ASSERT_NE(x.userWorksInAnotherProgram(), 0u);
    ASSERT_FALSE(x.onTop(frame));

    const ProgramResult later = run({}, onDisplay);
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    EXPECT_TRUE(spinUntil([&] { return x.whyNotInFront(frame).isEmpty(); }, kPatienceMs))
        << "after a later start the window is " << x.whyNotInFront(frame).toStdString();
    EXPECT_EQ(probe.geometry(frame).topLeft(), place) << "the window left the place the user gave it";

    if (x.managed()) {
        // Maximised and minimised by the user; a later start brings it back
        // maximised.
        probe.askWindowManager(frame, "_NET_WM_STATE", 1, maximisedAtoms[0], maximisedAtoms[1]);
        ASSERT_TRUE(spinUntil(maximised, kPatienceMs));
        probe.askWindowManager(frame, "WM_CHANGE_STATE", 3);  // IconicState
        ASSERT_TRUE(spinUntil([&] { return x.iconic(frame) && !probe.isViewable(frame); }, kPatienceMs))
            << "the window was not minimised";
        const ProgramResult again = run({}, onDisplay);
        EXPECT_EQ(again.status, 0) << again.err.toStdString();
        EXPECT_TRUE(spinUntil([&] { return x.whyNotInFront(frame).isEmpty(); }, kPatienceMs))
            << "after a later start the minimised window is " << x.whyNotInFront(frame).toStdString();
        EXPECT_TRUE(maximised()) << "the window came back from minimised unmaximised";
    }

    first.kill();
    first.waitForFinished();
}

// The running program waits for an answer in a dialog it opened when its
// files had loaded (the images' "Create image" box), with the user in another
// program's window: a later plain start brings that dialog to the front with
// the focus. It used to wait behind the dialog and do nothing until the user
// found the program and answered.
void WendaProgramTest::laterStartBringsTheWaitingDialogToTheFront(Manager manager)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    const QProcessEnvironment onDisplay = x.on(environment());
    XProbe& probe = *x.probe;

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, sampleRoomBracket()));
    const quint32 dialog = x.dialogOf(first.processId());
    ASSERT_NE(dialog, 0u) << "the loaded files' dialog was not mapped";
    if (manager == Manager::StartedLater) {
        if (!x.startWindowManager()) {
            first.kill();
            first.waitForFinished();
            GTEST_SKIP() << "needs openbox";
        }
        ASSERT_TRUE(spinUntil([&] { return probe.property(probe.root(), "_NET_CLIENT_LIST").contains(dialog); }, kPatienceMs))
            << "openbox did not take the dialog";
    }

    ASSERT_NE(x.userWorksInAnotherProgram(), 0u);

    const ProgramResult later = run({}, onDisplay);
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    EXPECT_TRUE(spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs))
        << "after a later start the waiting dialog is " << x.whyNotInFront(dialog).toStdString();

    first.kill();
    first.waitForFinished();
}

TEST_F(WendaProgramTest, LaterStartBringsTheWindowToTheFrontWithoutAWindowManager)
{
    laterStartBringsTheWindowToTheFront(Manager::None);
}

TEST_F(WendaProgramTest, LaterStartBringsTheWindowToTheFrontUnderAWindowManagerStartedFirst)
{
    laterStartBringsTheWindowToTheFront(Manager::StartedFirst);
}

TEST_F(WendaProgramTest, LaterStartBringsTheWindowToTheFrontUnderAWindowManagerStartedAfterIt)
{
    laterStartBringsTheWindowToTheFront(Manager::StartedLater);
}

// A plain start takes the keyboard: without a window manager nothing else
// gives the new window the focus, and a shortcut typed before any click went
// nowhere.
TEST_F(WendaProgramTest, FirstStartTakesTheKeyboardWithoutAWindowManager)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    QProcess first;
    first.setProcessEnvironment(x.on(environment()));
    first.setWorkingDirectory(folder.path());
    first.start(program(), QStringList());
    ASSERT_TRUE(first.waitForStarted());
    const quint32 frame = x.windowOf(first.processId());
    ASSERT_NE(frame, 0u) << "the window was not mapped";
    EXPECT_TRUE(spinUntil([&] { return x.whyNotInFront(frame).isEmpty(); }, kPatienceMs))
        << "after the start the window is " << x.whyNotInFront(frame).toStdString();
    first.kill();
    first.waitForFinished();
}

// A window manager that goes away leaves the windows it iconified mapped but
// marked iconic, and one started later iconifies them again from those
// marks; the toolkit's record of the window's state and of the focus follows
// neither. Every later start brings the window back, with the dialog waiting
// over it in front and given the keys, whatever the window manager did in
// between: iconified, then gone, then back (a later start at each step, one
// with a file); and iconified, gone and back before the next start.
TEST_F(WendaProgramTest, LaterStartBringsTheIconifiedWindowBackWhateverTheWindowManagerDid)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    if (!x.startWindowManager())
        GTEST_SKIP() << "needs openbox";
    const QProcessEnvironment onDisplay = x.on(environment());
    XProbe& probe = *x.probe;
    const QStringList bracket = sampleRoomBracket();

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, bracket));
    const quint32 dialog = x.dialogOf(first.processId());
    ASSERT_NE(dialog, 0u) << "the loaded files' dialog was not mapped";
    quint32 frame = 0;
    for (quint32 window : probe.windowsOf(first.processId()))
        if (window != dialog)
            frame = window;
    ASSERT_NE(frame, 0u);

    auto takenOver = [&] {
        return spinUntil([&] { return probe.property(probe.root(), "_NET_CLIENT_LIST").contains(frame); }, kPatienceMs);
    };
    // Asked again each second until it holds: under load the window manager
    // may take the request before it has taken the window, and drop it.
    auto iconify = [&] {
        QElapsedTimer asked;
        return spinUntil(
            [&] {
                if (!asked.isValid() || asked.elapsed() > 1000) {
                    probe.askWindowManager(frame, "WM_CHANGE_STATE", 3); // IconicState
                    asked.start();
                }
                return x.iconic(frame) && !probe.isViewable(frame) && !probe.isViewable(dialog);
            },
            kPatienceMs);
    };
    auto whyNotBack = [&] {
        QString why = x.whyNotInFront(dialog);
        if (!probe.isViewable(frame) || x.iconic(frame))
            why += QStringLiteral(" (the window behind it is not back)");
        return why;
    };
    auto laterStart = [&](const QStringList& arguments, const char* when) {
        const ProgramResult later = run(arguments, onDisplay);
        EXPECT_EQ(later.status, 0) << when << ": " << later.err.toStdString();
        EXPECT_TRUE(spinUntil([&] { return whyNotBack().isEmpty(); }, kPatienceMs))
            << when << ", the waiting dialog is " << whyNotBack().toStdString();
    };

    ASSERT_TRUE(takenOver()) << "openbox did not take the window";
    ASSERT_TRUE(iconify()) << "the window was not iconified";
    x.stopWindowManager();
    laterStart({}, "without the window manager that iconified it");
    ASSERT_TRUE(x.startWindowManager());
    ASSERT_TRUE(takenOver()) << "openbox did not take the window again";
    laterStart({}, "under the window manager started again");
    laterStart({bracket[2]}, "with a file, under the window manager started again");

    ASSERT_TRUE(iconify()) << "the window was not iconified again";
    x.stopWindowManager();
    ASSERT_TRUE(x.startWindowManager());
    ASSERT_TRUE(takenOver()) << "openbox did not take the window again";
    laterStart({}, "iconified by a window manager that went and came back");

    first.kill();
    first.waitForFinished();
}

// A later start brings the window to the front once, when it comes. Its list
// is handled after the dialog waiting in the window has its answer, and the
// window came to the front a second time from there: a window the user had
// minimised meanwhile came back (under load also a moment after the later
// start, the user's minimise in between). Here the user minimises the window
// the later start brought up, with the dialog waiting in it, and closes that
// dialog from the taskbar: the window stays minimised.
TEST_F(WendaProgramTest, AWindowMinimisedAfterALaterStartBroughtItUpStaysMinimised)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    if (!x.startWindowManager())
        GTEST_SKIP() << "needs openbox";
    const QProcessEnvironment onDisplay = x.on(environment());
    XProbe& probe = *x.probe;

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, sampleRoomBracket()));
    const quint32 dialog = x.dialogOf(first.processId());
    ASSERT_NE(dialog, 0u) << "the loaded files' dialog was not mapped";
    quint32 frame = 0;
    for (quint32 window : probe.windowsOf(first.processId()))
        if (window != dialog)
            frame = window;
    ASSERT_NE(frame, 0u);
    auto listed = [&](quint32 window) { return probe.property(probe.root(), "_NET_CLIENT_LIST").contains(window); };
    ASSERT_TRUE(spinUntil([&] { return listed(frame) && listed(dialog); }, kPatienceMs)) << "openbox did not take the windows";
    ASSERT_NE(x.userWorksInAnotherProgram(), 0u);

    const ProgramResult later = run({}, onDisplay);
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    ASSERT_TRUE(spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs))
        << "after a later start the waiting dialog is " << x.whyNotInFront(dialog).toStdString();

    auto minimised = [&] { return x.iconic(frame) && !probe.isViewable(frame) && !probe.isViewable(dialog); };
    probe.askWindowManager(frame, "WM_CHANGE_STATE", 3); // IconicState
    ASSERT_TRUE(spinUntil(minimised, kPatienceMs)) << "the window was not minimised";
    probe.askWindowManager(dialog, "_NET_CLOSE_WINDOW", 0, 2); // as a taskbar asks
    ASSERT_TRUE(spinUntil([&] { return !listed(dialog); }, kPatienceMs)) << "the dialog was not closed";
    // Given time to go wrong: the later start's list is handled at once now.
    spinFor(1500);
    EXPECT_TRUE(minimised()) << "the minimised window came back: " << (x.iconic(frame) ? "iconic" : "not iconic")
                             << (probe.isViewable(frame) ? ", mapped" : ", unmapped");

    first.kill();
    first.waitForFinished();
}

// The user goes to another program while the editor starts. Held up (here
// stopped) with what the X server told it unread, the editor had asked the
// window manager to activate its window and the loaded files' dialog once
// they were mapped, and asks again as the window the dialog blocks loses the
// focus; read late, after the user's click into the other program's window,
// those requests gave the editor the keys back and raised it over the user's
// window (openbox honours a program's request whatever its time). The user's
// window keeps the keys; a later start still brings the dialog to the front.
TEST_F(WendaProgramTest, AProgramTheUserWentToWhileTheEditorStartedKeepsTheKeys)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    if (!x.startWindowManager())
        GTEST_SKIP() << "needs openbox";
    const QProcessEnvironment onDisplay = x.on(environment());
    XProbe& probe = *x.probe;

    // openbox maps nothing of the editor's until it goes on.
    ASSERT_TRUE(x.pauseWindowManager());
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, sampleRoomBracket()));
    const qint64 pid = first.processId();
    quint32 dialog = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (quint32 window : probe.windowsOf(pid, false))
                if (!probe.property(window, "WM_TRANSIENT_FOR").isEmpty())
                    dialog = window;
            return dialog != 0;
        },
        kPatienceMs))
        << "the loaded files' dialog was not shown";
    // The editor stops with the dialog's map asked for, and openbox maps it.
    // The editor sends the map request a moment after the dialog's
    // properties: stopped before it, it goes on a moment and stops again.
    bool mapped = false;
    for (int attempt = 0; attempt < 3 && !mapped; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(x.pauseWindowManager());
            ::kill(pid_t(pid), SIGCONT);
        }
        spinFor(1000);
        ASSERT_TRUE(stopProcess(pid));
        x.resumeWindowManager();
        QElapsedTimer nudged;
        mapped = spinUntil(
            [&] {
                // openbox may have read the map requests just as it stopped,
                // and then waits on the display for news: it gets some.
                if (!nudged.isValid() || nudged.elapsed() > 500) {
                    probe.askWindowManager(probe.root(), "_NET_CURRENT_DESKTOP", 0);
                    nudged.start();
                }
                return probe.isViewable(dialog) && x.whyNotInFront(dialog).isEmpty();
            },
            kPatienceMs);
    }
    ASSERT_TRUE(mapped) << "openbox did not show the dialog in front: " << x.whyNotInFront(dialog).toStdString();

    const quint32 other = x.userWorksInAnotherProgram();
    ::kill(pid_t(pid), SIGCONT);
    ASSERT_NE(other, 0u);
    // Given time to go wrong: the editor reads what it missed.
    spinFor(3000);
    EXPECT_TRUE(x.whyNotInFront(other).isEmpty())
        << "the editor took the user's window's place: it is " << x.whyNotInFront(other).toStdString();

    const ProgramResult later = run({}, onDisplay);
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    EXPECT_TRUE(spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs))
        << "after a later start the waiting dialog is " << x.whyNotInFront(dialog).toStdString();

    first.kill();
    first.waitForFinished();
}

// A later start's files wait until the dialog in front has its answer: the
// dialog is not opened a second time over itself (the toolkit refuses that
// with a word on the console and the files were lost), and once the user has
// cancelled it the files ask their own.
TEST_F(WendaProgramTest, LaterStartsFilesWaitUntilTheWaitingDialogIsAnswered)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    const QProcessEnvironment onDisplay = x.on(environment());
    const QStringList bracket = sampleRoomBracket();

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, bracket.mid(0, 2)));
    const quint32 dialog = x.dialogOf(first.processId());
    ASSERT_NE(dialog, 0u) << "the loaded files' dialog was not mapped";

    const ProgramResult later = run({bracket[2]}, onDisplay);
    EXPECT_EQ(later.status, 0) << later.err.toStdString();
    ASSERT_TRUE(spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs))
        << "after a later start the waiting dialog is " << x.whyNotInFront(dialog).toStdString();
    // Given time to go wrong.
    spinFor(500);
    EXPECT_EQ(x.probe->windowsOf(first.processId()).size(), 2) << "a second dialog opened over the first";

    // The same dialog asks again for the later start's file (the toolkit keeps
    // its window): given time to be taken down first, it is back in front.
    ASSERT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    spinFor(1500);
    EXPECT_TRUE(spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs))
        << "after the first answer the dialog is " << x.whyNotInFront(dialog).toStdString()
        << ": the later start's file asked nothing";
    ASSERT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(spinUntil([&] { return !x.probe->isViewable(dialog); }, kPatienceMs));

    first.kill();
    first.waitForFinished();
    const QString said = QString::fromLocal8Bit(first.readAllStandardError());
    EXPECT_FALSE(said.contains(QLatin1String("exec"))) << said.toStdString();
}

TEST_F(WendaProgramTest, LaterStartBringsTheWaitingDialogToTheFrontWithoutAWindowManager)
{
    laterStartBringsTheWaitingDialogToTheFront(Manager::None);
}

TEST_F(WendaProgramTest, LaterStartBringsTheWaitingDialogToTheFrontUnderAWindowManagerStartedAfterIt)
{
    laterStartBringsTheWaitingDialogToTheFront(Manager::StartedLater);
}

// The running instance does not answer (stopped in a debugger): a later start
// waits its bound and then opens its own window with its files, and the
// running one, once it goes on, never opens them too. The later start used to
// end without a window and the files were lost.
TEST_F(WendaProgramTest, LaterStartOpensItsOwnWindowWhenTheRunningOneDoesNotAnswer)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    const QProcessEnvironment onDisplay = x.on(environment());
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, QStringList()));
    ASSERT_NE(x.windowOf(first.processId()), 0u) << "the first start's window was not mapped";
    ASSERT_TRUE(stopProcess(first.processId()));

    // The later start keeps its settings apart: the first one, stopped right
    // after its window appeared, may hold the settings file's lock, which
    // keeps a start waiting until the lock grows stale.
    QProcessEnvironment laterEnvironment = onDisplay;
    laterEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config-later")));
    QProcess later;
    later.setProcessEnvironment(laterEnvironment);
    later.setWorkingDirectory(folder.path());
    later.start(program(), sampleRoomBracket().mid(0, 2));
    ASSERT_TRUE(later.waitForStarted());
    EXPECT_NE(x.dialogOf(later.processId()), 0u) << "the later start's files asked nothing in a window of its own: "
                                                << later.readAllStandardError().toStdString();
    EXPECT_EQ(later.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGCONT);
    // Given time to go wrong.
    spinFor(2000);
    EXPECT_EQ(x.probe->windowsOf(first.processId()).size(), 1) << "the running window opened the files too";
    endProcess(later);
    first.kill();
    first.waitForFinished();
    EXPECT_TRUE(QString::fromLocal8Bit(later.readAllStandardError()).contains(QLatin1String("opens its own window")));
}

namespace {

// What a dialog of another program says as a user reads it: the title in its
// band (the window's name) and whether it shows the error sign. Its size
// would depend on the desktop's font.
struct DialogSays {
    QString title;
    bool error = false;
    bool operator==(const DialogSays& other) const { return title == other.title && error == other.error; }
    bool operator!=(const DialogSays& other) const { return !(*this == other); }
};

void PrintTo(const DialogSays& says, std::ostream* os)
{
    *os << '"' << says.title.toStdString() << '"' << (says.error ? " with" : " without") << " the error sign";
}

// Whether the picture holds the sign as drawn at scale 1: each of its opaque
// pixels, at one place.
bool showsSign(const QImage& picture, const QImage& sign)
{
    const QImage shown = picture.convertToFormat(QImage::Format_RGB32);
    const QImage drawn = sign.convertToFormat(QImage::Format_ARGB32);
    QVector<QPoint> opaque;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (qAlpha(drawn.pixel(x, y)) == 255)
                opaque << QPoint(x, y);
    if (opaque.isEmpty())
        return false;
    for (int top = 0; top + drawn.height() <= shown.height(); ++top)
        for (int left = 0; left + drawn.width() <= shown.width(); ++left)
            if (std::all_of(opaque.begin(), opaque.end(), [&](const QPoint& p) {
                    return (shown.pixel(left + p.x(), top + p.y()) & 0xffffff) == (drawn.pixel(p) & 0xffffff);
                }))
                return true;
    return false;
}

} // namespace

// A file manager's "Open with" on 300 files of long names, given to the
// running window: the whole list reaches it, and it answers as it answers any
// list. The last file in natural order has another suffix, so the error box
// "Different image formats." (titled "Load images", where the loader dialog a
// cut list would bring is titled "Create image" and shows no error sign) shows
// that the last name came. A list too long to hand over at all (names made
// absolute in a folder 4000 characters deep) is said in an error box of the
// running window. Such a list used to end the later start with a line on the
// console and nothing shown.
TEST_F(WendaProgramTest, LaterStartsLongListReachesTheRunningWindowWhole)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    const QImage errorSign(QStringLiteral(VUO_SOURCE_DIR "/resources/MainWindow/Resources/Error_32.png"));
    ASSERT_FALSE(errorSign.isNull());
    const QProcessEnvironment onDisplay = x.on(environment());
    const QDir pictures(
        folder.filePath(QStringLiteral("Pictures/2024-06-01 Bracketed series of the old town at dusk")));
    ASSERT_TRUE(pictures.mkpath(QStringLiteral(".")));
    QStringList files;
    for (int i = 1; i <= 300; ++i) {
        const QString suffix = i < 300 ? QStringLiteral("jpg") : QStringLiteral("png");
        files << pictures.filePath(
            QStringLiteral("IMG_%1 exposure bracket, tripod, mirror up, f-8.%2").arg(i).arg(suffix));
        QFile file(files.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_GE(files[0].toUtf8().size(), 128);

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, QStringList()));
    ASSERT_NE(x.windowOf(first.processId()), 0u) << "the first start's window was not mapped";
    // The dialog the list brings up, once it is in front; what it says, and
    // gone after Escape.
    auto answer = [&](const QStringList& arguments, const QString& workingFolder = QString()) {
        QProcess later;
        later.setProcessEnvironment(onDisplay);
        later.setWorkingDirectory(workingFolder.isEmpty() ? folder.path() : workingFolder);
        later.start(program(), arguments);
        const bool ended = later.waitForFinished(60000);
        EXPECT_TRUE(ended && later.exitStatus() == QProcess::NormalExit);
        const quint32 dialog = x.dialogOf(first.processId());
        if (dialog == 0 || !spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs)) {
            ADD_FAILURE() << "no dialog in front of the running window";
            return std::make_pair(later.exitCode(), DialogSays());
        }
        // Its first paint may come a moment after the map.
        DialogSays says;
        says.title = x.probe->text(dialog, "_NET_WM_NAME");
        spinUntil([&] { return (says.error = showsSign(x.probe->image(dialog), errorSign)); }, 3000);
        EXPECT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        EXPECT_TRUE(spinUntil([&] { return !x.probe->isViewable(dialog); }, kPatienceMs));
        return std::make_pair(later.exitCode(), says);
    };

    const DialogSays formats{QStringLiteral("Load images"), true};
    const auto whole = answer(files);
    EXPECT_EQ(whole.first, 0);
    EXPECT_EQ(whole.second, formats) << "the running window did not get the last of the 300 names";
    EXPECT_EQ(answer({files.first(), files.last()}).second, formats);
    EXPECT_EQ(answer(files.mid(0, 2)).second, (DialogSays{QStringLiteral("Create image"), false}))
        << "the loader dialog";

    QString deep = folder.filePath(QStringLiteral("deep"));
    while (deep.size() < 3900)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    ASSERT_TRUE(QDir().mkpath(deep));
    const int count = SingleInstanceGuard::maximumPayload / (2 * (deep.size() + 2) + 4) + 100;
    QStringList relative;
    for (int i = 0; i < count; ++i)
        relative << QStringLiteral("a");
    const auto tooLong = answer(relative, deep);
    EXPECT_EQ(tooLong.first, 1);
    EXPECT_EQ(tooLong.second, (DialogSays{QStringLiteral("Create image"), true}))
        << "no error box for the list too long to hand over";

    first.kill();
    first.waitForFinished();
}

// Closing with Yes while lists of later starts wait behind the save question:
// the project is written, the lists never open, and the program ends with
// status 0, leaving neither its lock and socket nor its work folder. The
// lists' next look, a timer, used to come once the docks had gone and open a
// list into them: the program died of a segmentation fault and left all
// three behind. It did so about every other time on an idle machine, where
// the close is often over before that look; from the name's Return on, the
// program here runs only a moment in every 30 ms, as on a busy machine, and
// the close always outlasts it.
TEST_F(WendaProgramTest, ClosingWithYesWhileListsOfLaterStartsWaitEndsTheProgramCleanly)
{
    FrontTestDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    XProbe& probe = *x.probe;
    const QStringList bracket = sampleRoomBracket();
    for (int lists : {1, 2}) {
        SCOPED_TRACE(testing::Message() << lists << " lists waiting");
        // A work folder of this case's own: one left behind is its fault.
        const QString temporary = folder.filePath(QStringLiteral("tmp%1").arg(lists));
        ASSERT_TRUE(QDir().mkpath(temporary));
        QProcessEnvironment onDisplay = x.on(environment());
        onDisplay.insert(QStringLiteral("TMPDIR"), temporary);

        QProcess first;
        ASSERT_NO_FATAL_FAILURE(startFirst(first, onDisplay, bracket));
        const qint64 pid = first.processId();
        const quint32 loader = x.modalOf(pid);
        ASSERT_NE(loader, 0u) << "the loader dialog was not mapped";
        quint32 frame = 0;
        for (quint32 window : probe.windowsOf(pid))
            if (probe.property(window, "WM_TRANSIENT_FOR").isEmpty())
                frame = window;
        ASSERT_NE(frame, 0u);
        // Keys go to a dialog once it has them.
        auto inFront = [&](quint32 dialog) {
            return spinUntil([&] { return x.whyNotInFront(dialog).isEmpty(); }, kPatienceMs);
        };
        ASSERT_TRUE(inFront(loader)) << "the loader dialog is " << x.whyNotInFront(loader).toStdString();
        ASSERT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        ASSERT_TRUE(spinUntil([&] { return !probe.isViewable(loader); }, kPatienceMs));

        // The frame's close button, clicked until the merge is done and it
        // asks (the frame takes no clicks while merging).
        const QRect place = probe.geometry(frame);
        const QStringList closeButton{QStringLiteral("mousemove"), QString::number(place.x() + place.width() - 10),
                                      QString::number(place.y() + 10), QStringLiteral("click"), QStringLiteral("1")};
        quint32 question = 0;
        QElapsedTimer clock;
        clock.start();
        while (question == 0 && first.state() == QProcess::Running && clock.elapsed() < 60000) {
            x.xdotool(closeButton);
            question = x.modalOf(pid, loader, 1000);
        }
        ASSERT_NE(question, 0u) << "closing asked nothing";

        for (int i = 0; i < lists; ++i) {
            const ProgramResult later = run({bracket[1]}, onDisplay);
            EXPECT_EQ(later.status, 0) << later.err.toStdString();
        }
        // Yes; the project's name.
        ASSERT_TRUE(inFront(question)) << "the question is " << x.whyNotInFront(question).toStdString();
        ASSERT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        ASSERT_TRUE(spinUntil([&] { return !probe.isViewable(question); }, kPatienceMs));
        const quint32 files = x.modalOf(pid, question);
        ASSERT_NE(files, 0u) << "Yes asked for no name";
        ASSERT_TRUE(inFront(files)) << "the file dialog is " << x.whyNotInFront(files).toStdString();
        const QString project = folder.filePath(QStringLiteral("closed-%1.vuox").arg(lists));
        ASSERT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(x.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), project}));
        ASSERT_TRUE(x.xdotool({QStringLiteral("key"), QStringLiteral("Return")}));

        // The save, the close and the end, starved.
        clock.restart();
        while (first.state() == QProcess::Running && clock.elapsed() < 120000) {
            ::kill(pid_t(pid), SIGSTOP);
            QThread::msleep(30);
            ::kill(pid_t(pid), SIGCONT);
            first.waitForFinished(1);
        }
        ASSERT_TRUE(first.state() == QProcess::NotRunning || first.waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << "the program died";
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_GT(QFileInfo(project).size(), 0) << "the project was not written";
        EXPECT_FALSE(QFileInfo::exists(lockPath())) << "the lock file was left behind";
        EXPECT_FALSE(QFileInfo::exists(socketPath())) << "the socket was left behind";
        EXPECT_EQ(QDir(temporary).entryList({QStringLiteral("vuohdrw2-*")}, QDir::AllEntries | QDir::Hidden),
                  QStringList())
            << "the work folder was left behind";
    }
}
