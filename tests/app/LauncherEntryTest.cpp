// The taskbar progress as desktops see it: the LauncherEntry signals on the
// session bus. The "SessionBus" suite runs under a private bus of its own
// (dbus-run-session, tests/CMakeLists.txt) and records the signals through a
// second connection; the others start the program with no bus at all, or
// with one that never answers.
#include "FakeSessionBus.h"
#include "MainWindowBatchSupport.h"
#include "MainWindowTestSupport.h"
#include "PrivateXServer.h"

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "imagefiles/ExifTool.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/SessionBus.h"
#include "ui/look/TaskbarProgress.h"
#include "ui/look/XProbe.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <algorithm>
#include <vector>

namespace {

struct LauncherUpdate {
    QString sender;
    QString path;
    QString uri;
    double progress = -1;
    bool visible = false;
    bool urgent = false;
};

// Every Update signal on the bus, in order of arrival.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    LauncherListener()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher-listener")))
    {
        connected = bus.isConnected() &&
                    bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                QStringLiteral("Update"), this,
                                SLOT(update(QString, QVariantMap, QDBusMessage)));
    }
    ~LauncherListener() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
    }

    // Until the last signal hides the progress.
    bool waitUntilHidden(int limit = 20000)
    {
        return spinUntil([&] { return !updates.empty() && !updates.back().visible; }, limit);
    }

    QDBusConnection bus;
    bool connected = false;
    std::vector<LauncherUpdate> updates;

public slots:
    void update(const QString& uri, const QVariantMap& properties, const QDBusMessage& message)
    {
        LauncherUpdate u;
        u.sender = message.service();
        u.path = message.path();
        u.uri = uri;
        u.progress = properties.value(QStringLiteral("progress"), -1.0).toDouble();
        u.visible = properties.value(QStringLiteral("progress-visible")).toBool();
        u.urgent = properties.value(QStringLiteral("urgent")).toBool();
        updates.push_back(u);
    }
};

QString launcherEntryUri()
{
    return QStringLiteral("application://%1.desktop").arg(QLatin1String(kDesktopEntryId));
}

// What every recorded signal must hold: the program's entry and object, a
// value in 0 ... 1, and never the same state twice in a row.
void expectWellFormedUpdates(const std::vector<LauncherUpdate>& updates)
{
    // The entry the signals name is the one the install places.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(VUO_SOURCE_DIR "/resources/") +
                                  QLatin1String(kDesktopEntryId) + QStringLiteral(".desktop")));
    for (size_t i = 0; i < updates.size(); ++i) {
        const LauncherUpdate& u = updates[i];
        EXPECT_EQ(u.uri, launcherEntryUri()) << i;
        EXPECT_EQ(u.path, QLatin1String(kLauncherEntryPath)) << i;
        EXPECT_GE(u.progress, 0.0) << i;
        EXPECT_LE(u.progress, 1.0) << i;
        if (i > 0) {
            const LauncherUpdate& p = updates[i - 1];
            EXPECT_FALSE(p.visible == u.visible && p.urgent == u.urgent && p.progress == u.progress)
                << "repeated at " << i;
        }
    }
}

// The program's start asks the bus before the toolkit connects: a bus that
// works is kept (stand-ins answer in the probe's own tests; this is the real
// daemon, found as the program finds it). First in the process, before any
// connection of the test's own has a thread: the probe forks.
TEST(BusProbeSessionBus, TheProbeFindsAWorkingBusAnswering)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "runs under dbus-run-session";
    EXPECT_EQ(probeSessionBus(30000), SessionBusProbe::Answers);
}

class LauncherEntrySessionBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "runs under dbus-run-session";
        ASSERT_TRUE(listener.connected);
        ASSERT_TRUE(folder.isValid());
        QDir(folder.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The built GUI program in private folders with "-q"; its exit status.
    int runQuiet(const QString& output)
    {
        const QString program = QStringLiteral(VUO_BINARY_DIR "/VUO-HDR-Wenda");
        if (!QFileInfo(program).isExecutable()) {
            ADD_FAILURE() << "program not built";
            return -1;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket());
        // The signals arrive while it runs.
        if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "timed out";
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    LauncherListener listener;
    QTemporaryDir folder;
};

// The environment of the real program on `display`: home, settings, runtime
// folder (made private) and temporary files inside `home`, the bus left as
// the caller sets it.
QProcessEnvironment programEnvironment(const QString& home, const QString& runtime, const QString& display)
{
    QDir(home).mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("TMPDIR"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("XAUTHORITY"));
    return environment;
}

} // namespace

TEST_F(LauncherEntrySessionBus, QuietRunRisesToOneThenHides)
{
    ASSERT_EQ(runQuiet(folder.filePath(QStringLiteral("room.jpg"))), 0);
    ASSERT_TRUE(listener.waitUntilHidden());
    const std::vector<LauncherUpdate>& u = listener.updates;
    expectWellFormedUpdates(u);
    ASSERT_GE(u.size(), 3u);
    EXPECT_TRUE(u.front().visible);
    // Each of the four stages (loading, aligning, merging, saving) rises from
    // 0; the poll may miss a stage's end, never its whole run.
    bool between = false;
    int falls = 0;
    for (size_t i = 0; i + 1 < u.size(); ++i) {
        EXPECT_TRUE(u[i].visible) << i;
        EXPECT_FALSE(u[i].urgent) << i;
        between = between || (u[i].progress > 0 && u[i].progress < 1);
        if (i > 0 && u[i].progress < u[i - 1].progress)
            ++falls;
    }
    EXPECT_TRUE(between);
    EXPECT_LE(falls, 3);
    EXPECT_EQ(u[u.size() - 2].progress, 1.0);
    EXPECT_FALSE(u.back().visible);
    EXPECT_FALSE(u.back().urgent);
    // One sender for the whole run: the program.
    for (const LauncherUpdate& x : u)
        EXPECT_EQ(x.sender, u.front().sender);
    // Sent when the value moved by 1 % or reached an end: at most about a
    // hundred signals per stage, however often the 10 ms poll ran.
    EXPECT_LE(u.size(), 4u * 102u + 1u);
}

TEST_F(LauncherEntrySessionBus, FailedQuietSaveShowsTheStoppedStateWithItsValue)
{
    ASSERT_EQ(runQuiet(folder.filePath(QStringLiteral("missing/room.jpg"))), 1);
    ASSERT_TRUE(listener.waitUntilHidden());
    const std::vector<LauncherUpdate>& u = listener.updates;
    expectWellFormedUpdates(u);
    size_t stopped = u.size();
    for (size_t i = 0; i < u.size(); ++i)
        if (u[i].urgent) {
            stopped = i;
            break;
        }
    ASSERT_LT(stopped, u.size()) << "no stopped state";
    ASSERT_GT(stopped, 0u);
    EXPECT_TRUE(u[stopped].visible);
    // The value the failed stage had reached stays.
    EXPECT_EQ(u[stopped].progress, u[stopped - 1].progress);
    // Stopped until the window goes, and then nothing shows.
    for (size_t i = stopped; i + 1 < u.size(); ++i)
        EXPECT_TRUE(u[i].urgent && u[i].visible) << i;
    EXPECT_FALSE(u.back().visible);
    EXPECT_FALSE(u.back().urgent);
}

TEST_F(LauncherEntrySessionBus, MergeInTheMainWindowShowsItsStagesThenHides)
{
    initCatalogue();
    applyDesktopIdentity();
    MainWindow window;
    window.show();
    QStringList arguments{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("-x2")};
    arguments << sampleRoomBracket();
    window.acceptCommandLine(CommandLine(arguments, false));
    ASSERT_TRUE(spinUntil([&] { return window.picture() && !window.mergeProgress()->isVisible(); }, 120000));
    ASSERT_TRUE(listener.waitUntilHidden());
    const std::vector<LauncherUpdate>& u = listener.updates;
    expectWellFormedUpdates(u);
    ASSERT_GE(u.size(), 3u);
    EXPECT_EQ(u.front().sender, QDBusConnection::sessionBus().baseService());
    double highest = 0;
    for (size_t i = 0; i + 1 < u.size(); ++i) {
        EXPECT_TRUE(u[i].visible) << i;
        EXPECT_FALSE(u[i].urgent) << i;
        highest = std::max(highest, u[i].progress);
    }
    EXPECT_GT(highest, 0.5);
    EXPECT_FALSE(u.back().visible);
}

TEST_F(LauncherEntrySessionBus, BatchRunRisesToOneThenHides)
{
    initCatalogue();
    applyDesktopIdentity();
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 2);
    MainWindow window;
    window.show();
    startRun(window, source, false, 1);
    ModalScript boxes;
    boxes.then(ModalScript::cancel());
    ASSERT_TRUE(spinUntil([&] { return !boxes.seen.empty(); }, 120000));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Batch processing completed.\nGenerated images 2, errors 0."));
    ASSERT_TRUE(listener.waitUntilHidden());
    const std::vector<LauncherUpdate>& u = listener.updates;
    expectWellFormedUpdates(u);
    ASSERT_GE(u.size(), 3u);
    // The run's count of steps: rising only, to the whole run.
    for (size_t i = 0; i + 1 < u.size(); ++i) {
        EXPECT_TRUE(u[i].visible) << i;
        EXPECT_FALSE(u[i].urgent) << i;
        if (i > 0) {
            EXPECT_GE(u[i].progress, u[i - 1].progress) << i;
        }
    }
    EXPECT_EQ(u[u.size() - 2].progress, 1.0);
    EXPECT_FALSE(u.back().visible);
}

// No session bus: the address names a socket nobody listens at, and libdbus
// may not start one of its own. The program says nothing, also while "-q"
// shows its progress. On X, as users start it (the offscreen platform prints
// notes of its own), on a server of the test's own.
TEST(LauncherEntryWithoutBus, TheProgramStartsAndRunsWithoutAWord)
{
    const QString program = QStringLiteral(VUO_BINARY_DIR "/VUO-HDR-Wenda");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "program not built";
    const PrivateXServer display;
    if (!display.missing.isEmpty())
        GTEST_SKIP() << display.missing.toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    QProcessEnvironment environment = programEnvironment(folder.path(), runtime, display.name);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")));

    // "-q": the job's progress goes for the bus and finds none.
    QProcess quiet;
    quiet.setProcessEnvironment(environment);
    quiet.start(program, QStringList{QStringLiteral("-q"), QStringLiteral("-o"),
                                     folder.filePath(QStringLiteral("room.jpg"))} +
                             sampleRoomBracket());
    ASSERT_TRUE(quiet.waitForFinished(120000));
    EXPECT_EQ(quiet.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(quiet.readAllStandardError()), QString());

    // The editor up to its window: the single-instance socket is there once
    // the window has been shown.
    QProcess editor;
    editor.setProcessEnvironment(environment);
    editor.start(program, QStringList());
    ASSERT_TRUE(editor.waitForStarted());
    const bool listens = spinUntil(
        [&] {
            return !QDir(runtime).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty() ||
                   editor.state() == QProcess::NotRunning;
        },
        60000);
    const bool running = editor.state() == QProcess::Running;
    editor.terminate();
    editor.waitForFinished(10000);
    EXPECT_TRUE(listens && running);
    EXPECT_EQ(QString::fromLocal8Bit(editor.readAllStandardError()), QString());
}

// A session bus that takes connections and never answers (stopped, or
// deadlocked) held both roads before their first window, for good: the
// toolkit connects to it on the GUI thread without a time limit, as the
// taskbar progress would later. Named by the variable, and without it as
// the user's bus socket. Both start as they do without a bus, and the
// external editor "-q" starts still gets the user's own address.
TEST(LauncherEntrySilentBus, HoldsUpNeitherTheJobNorTheWindow)
{
    const QString program = QStringLiteral(VUO_BINARY_DIR "/VUO-HDR-Wenda");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "program not built";
    const PrivateXServer display;
    if (!display.missing.isEmpty())
        GTEST_SKIP() << display.missing.toStdString();
    XProbe probe(display.name);
    ASSERT_TRUE(probe.isValid());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The editor tells which bus address it got, or that it got none.
    const QString editor = folder.filePath(QStringLiteral("editor.sh"));
    {
        QFile script(editor);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "if [ -n \"${DBUS_SESSION_BUS_ADDRESS+set}\" ]; then v=\"set:$DBUS_SESSION_BUS_ADDRESS\"; "
                     "else v=unset; fi\n"
                     "printf '%s' \"$v\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.bus\"\n");
    }
    QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "DBUS_SESSION_BUS_ADDRESS" : "XDG_RUNTIME_DIR/bus");
        const QString runtime = folder.filePath(named ? QStringLiteral("runtime-named") : QStringLiteral("runtime-user"));
        QProcessEnvironment environment = programEnvironment(folder.path(), runtime, display.name);
        const QString socket = named ? folder.filePath(QStringLiteral("silent-bus")) : runtime + QStringLiteral("/bus");
        FakeSessionBus bus(socket, FakeSessionBus::Answers::Nothing);
        ASSERT_TRUE(bus.isListening());
        const QString address = QStringLiteral("unix:path=") + socket;
        if (named)
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        else
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        const QString output = folder.filePath(QStringLiteral("room.jpg"));
        QFile::remove(output);
        QFile::remove(editor + QStringLiteral(".bus"));
        QProcess quiet;
        quiet.setProcessEnvironment(environment);
        quiet.start(program, QStringList{QStringLiteral("-q"), QStringLiteral("-ee"), editor, QStringLiteral("-o"),
                                         output} +
                                 sampleRoomBracket());
        // A silent bus held the start for good; a loaded machine stretches a start past a minute.
        if (!quiet.waitForFinished(240000)) {
            quiet.kill();
            quiet.waitForFinished();
            ADD_FAILURE() << "\"-q\" still runs after 240 s";
        } else {
            EXPECT_EQ(quiet.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(quiet.exitCode(), 0);
            EXPECT_EQ(QString::fromLocal8Bit(quiet.readAllStandardError()), QString());
            EXPECT_GT(QFileInfo(output).size(), 0);
            QFile told(editor + QStringLiteral(".bus"));
            EXPECT_TRUE(spinUntil([&] { return told.exists(); }, 30000)) << "the editor did not start";
            ASSERT_TRUE(told.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromLocal8Bit(told.readAll()),
                      named ? QStringLiteral("set:") + address : QStringLiteral("unset"));
        }

        QProcess editorWindow;
        editorWindow.setProcessEnvironment(environment);
        editorWindow.start(program, QStringList());
        ASSERT_TRUE(editorWindow.waitForStarted());
        EXPECT_TRUE(spinUntil(
            [&] {
                return !probe.windowsOf(editorWindow.processId()).isEmpty() ||
                       editorWindow.state() == QProcess::NotRunning;
            },
            240000) &&
                    editorWindow.state() == QProcess::Running)
            << "no window after 240 s";
        endProcess(editorWindow);
        EXPECT_GE(bus.connections(), 1) << "the program did not try the bus";
    }
}

// A session bus that answers wrongly: garbage at once, Hello and then no
// call, a hung accessibility service behind it, a transport Qt's libdbus
// takes but nobody answers on (TCP, a program of its own), a list whose first
// entry that connects is silent, or the user's bus socket so when the
// variable is unset. Qt's connection waited for good, or its first calls
// 25 s each, on the GUI thread, before the window or "-q"'s job. The cases
// run side by side, beside the same roads without a bus, started first and
// last. Nothing waits on a wrong bus longer than the bound the start gives
// it, whatever the load: that wait is measured where it happens. Where the
// starts without a bus are quick, each road also comes to its window or its
// job's end as they do, give or take that bound; on a loaded machine the
// starts of a burst come to their windows seconds apart, three or four times
// as long as the first, and the times tell nothing.
TEST(LauncherEntryWrongBus, HoldsUpNeitherTheWindowNorTheJob)
{
    const QString program = QStringLiteral(VUO_BINARY_DIR "/VUO-HDR-Wenda");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "program not built";
    const PrivateXServer display;
    if (!display.missing.isEmpty())
        GTEST_SKIP() << display.missing.toStdString();
    XProbe probe(display.name);
    ASSERT_TRUE(probe.isValid());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    using Answers = FakeSessionBus::Answers;
    FakeSessionBus garbage(folder.filePath(QStringLiteral("garbage")), Answers::Garbage);
    FakeSessionBus helloOnly(folder.filePath(QStringLiteral("hello-only")), Answers::HelloOnly);
    FakeSessionBus tcpSilent(Answers::Nothing);
    FakeSessionBus answering(folder.filePath(QStringLiteral("answering")), Answers::Everything);
    FakeSessionBus accessibilityHangs(folder.filePath(QStringLiteral("a11y-hangs")), Answers::AccessibilityHangs);
    // At the user's bus socket, in the runtime folders of the unset cases.
    const QString userGarbageRuntime = folder.filePath(QStringLiteral("user-garbage/runtime"));
    const QString userHelloOnlyRuntime = folder.filePath(QStringLiteral("user-hello-only/runtime"));
    ASSERT_TRUE(QDir().mkpath(userGarbageRuntime) && QDir().mkpath(userHelloOnlyRuntime));
    FakeSessionBus userGarbage(userGarbageRuntime + QStringLiteral("/bus"), Answers::Garbage);
    FakeSessionBus userHelloOnly(userHelloOnlyRuntime + QStringLiteral("/bus"), Answers::HelloOnly);
    for (const FakeSessionBus* bus :
         {&garbage, &helloOnly, &tcpSilent, &answering, &accessibilityHangs, &userGarbage, &userHelloOnly})
        ASSERT_TRUE(bus->isListening());

    struct Case {
        const char* name;  // also the case's home folder
        QByteArray address;  // empty: unset
        bool quiet;
    };
    // The unixexec bus is a program that never answers, known by its argument.
    const QByteArray unixexecArgument = "600." + QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray noBus = "unix:path=" + QFile::encodeName(folder.filePath(QStringLiteral("no-bus")));
    const Case cases[] = {
        {"no-bus", noBus, false},
        {"no-bus-q", noBus, true},
        {"garbage", garbage.address(), false},
        {"garbage-q", garbage.address(), true},
        {"hello-only", helloOnly.address(), false},
        {"hello-only-q", helloOnly.address(), true},
        {"tcp-list", tcpSilent.address() + ";" + answering.address(), false},
        {"tcp-q", tcpSilent.address(), true},
        {"unixexec", "unixexec:path=/bin/sleep,argv0=sleep,argv1=" + unixexecArgument, false},
        {"a11y-hangs", accessibilityHangs.address(), false},
        {"user-garbage", QByteArray(), false},
        {"user-hello-only", QByteArray(), true},
        {"no-bus-last", noBus, false},
        {"no-bus-q-last", noBus, true},
    };
    constexpr int count = int(sizeof(cases) / sizeof(cases[0]));
    // The start's 2 s for the bus with room for a loaded machine, far below
    // Qt's 25 s wait for a call.
    constexpr qint64 heldMs = 10000;
    // Starts without a bus quicker than this leave the times something to tell.
    constexpr qint64 quickMs = 5000;
    // Only a bound for a start that never comes to its window or end.
    constexpr qint64 capMs = 300000;

    QProcess runs[count];
    QString outputs[count];
    qint64 decidedAt[count];
    std::fill(decidedAt, decidedAt + count, qint64(-1));
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const QString home = folder.filePath(QString::fromLatin1(c.name));
        QProcessEnvironment environment = programEnvironment(home, home + QStringLiteral("/runtime"), display.name);
        if (c.address.isEmpty())
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(c.address));
        runs[i].setProcessEnvironment(environment);
        outputs[i] = home + QStringLiteral("/q.jpg");
        runs[i].start(program, c.quiet ? QStringList{QStringLiteral("-q"), QStringLiteral("-o"), outputs[i]} +
                                             sampleRoomBracket()
                                       : QStringList());
    }
    // The unixexec bus's processes: when each was first and last seen.
    QHash<QString, QPair<qint64, qint64>> unixexecSeen;
    auto lookForUnixexecBus = [&](qint64 now) {
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile commandLine(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (!commandLine.open(QIODevice::ReadOnly) || !commandLine.readAll().split('\0').contains(unixexecArgument))
                continue;
            auto seen = unixexecSeen.find(pid);
            if (seen == unixexecSeen.end())
                unixexecSeen.insert(pid, qMakePair(now, now));
            else
                seen->second = now;
        }
    };
    QElapsedTimer clock;
    clock.start();
    for (bool waiting = true; waiting && clock.elapsed() < capMs;) {
        QTest::qWait(50);
        lookForUnixexecBus(clock.elapsed());
        waiting = false;
        for (int i = 0; i < count; ++i) {
            if (decidedAt[i] < 0 && (runs[i].state() == QProcess::NotRunning ||
                                     (!cases[i].quiet && !probe.windowsOf(runs[i].processId()).isEmpty())))
                decidedAt[i] = clock.elapsed();
            waiting = waiting || decidedAt[i] < 0;
        }
    }
    // A road's measure: the slower of its two starts without a bus.
    auto measureOf = [&](bool quiet) {
        return std::max(decidedAt[quiet ? 1 : 0], decidedAt[quiet ? count - 1 : count - 2]);
    };
    for (int i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const bool decided = decidedAt[i] >= 0;
        const qint64 measure = measureOf(c.quiet);
        if (decided && measure >= 0 && measure < quickMs) {
            EXPECT_LE(decidedAt[i], measure + heldMs) << "ms; one without a bus: " << measure << " ms";
        }
        if (c.quiet) {
            EXPECT_TRUE(decided) << "\"-q\" still runs after " << capMs << " ms";
            if (decided) {
                EXPECT_EQ(runs[i].exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(runs[i].exitCode(), 0);
                EXPECT_EQ(QString::fromLocal8Bit(runs[i].readAllStandardError()), QString());
                EXPECT_GT(QFileInfo(outputs[i]).size(), 0);
            }
        } else {
            EXPECT_TRUE(decided && runs[i].state() == QProcess::Running) << "no window within " << capMs << " ms";
        }
        endProcess(runs[i]);
    }
    const struct {
        const char* name;
        const FakeSessionBus& bus;
    } wrongBuses[] = {{"garbage", garbage},           {"hello-only", helloOnly},   {"tcp", tcpSilent},
                      {"a11y-hangs", accessibilityHangs}, {"user-garbage", userGarbage},
                      {"user-hello-only", userHelloOnly}};
    for (const auto& wrong : wrongBuses)
        EXPECT_LT(wrong.bus.longestConnectionMs(), heldMs) << "a start waited on the " << wrong.name << " bus";
    for (const auto& seen : unixexecSeen)
        EXPECT_LT(seen.second - seen.first, heldMs) << "a start waited on the unixexec bus";
}

#include "LauncherEntryTest.moc"
