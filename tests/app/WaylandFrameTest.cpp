// The editor on Qt's own Wayland platform, under a compositor of the test's
// own (weston, headless). A maximised or full-screen window must take exactly
// the size the compositor configures; the toolkit never lets a window below
// its minimum, and the compositor ends a client whose window does not match
// with a protocol error.
#include "GuiTestSupport.h"
#include "PrivateXServer.h"
#include "TestSupport.h"

#include "app/Startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

QString program()
{
    return QStringLiteral(VUO_BINARY_DIR "/VUO-HDR-Wenda");
}

// What the client's protocol log (WAYLAND_DEBUG) shows of its first
// maximised configure: acknowledged, drawn, and the drawing shown. A frame
// callback asked for after that configure is answered only once the
// compositor has taken the drawing's commit; a commit that did not match
// would have ended the client first.
bool maximisedFrameShown(const QString& log)
{
    static const QRegularExpression configure(QStringLiteral(R"(xdg_toplevel@\d+\.configure\((\d+), (\d+), array\[[1-9])"));
    const QRegularExpressionMatch sized = configure.match(log);
    if (!sized.hasMatch() || sized.captured(1).toInt() == 0 || sized.captured(2).toInt() == 0)
        return false;
    static const QRegularExpression frame(QStringLiteral(R"(-> wl_surface@\d+\.frame\(new id (wl_callback@\d+)\))"));
    const QRegularExpressionMatch asked = frame.match(log, sized.capturedEnd());
    return asked.hasMatch() && log.indexOf(asked.captured(1) + QStringLiteral(".done("), asked.capturedEnd()) >= 0;
}

// The lines of the standard error that are not the protocol log's.
QStringList programsOwnLines(const QString& err)
{
    QStringList lines;
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('[')))
            lines << line;
    return lines;
}

// A compositor of the test's own (weston, headless, drawing in memory) in a
// temporary home with a private runtime folder, and the environment that
// puts the program on it through Qt's Wayland platform.
class HeadlessWeston {
public:
    // Empty when it runs; otherwise why the test cannot run.
    QString start(int width, int height)
    {
        const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
        const QString plugin = QLibraryInfo::location(QLibraryInfo::PluginsPath) +
                               QStringLiteral("/platforms/libqwayland-generic.so");
        if (weston.isEmpty() || !QFileInfo::exists(plugin))
            return QStringLiteral("needs weston and Qt's Wayland platform");
        if (!QFileInfo(program()).isExecutable())
            return QStringLiteral("program not built");
        if (!folder.isValid())
            return QStringLiteral("no temporary folder");
        const QString runtime = folder.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), folder.path());
        environment.remove(QStringLiteral("DISPLAY"));

        compositor.setProcessEnvironment(environment);
        compositor.setProcessChannelMode(QProcess::MergedChannels);
        compositor.start(weston, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                                  QStringLiteral("--socket=vuo-test"), QStringLiteral("--width=%1").arg(width),
                                  QStringLiteral("--height=%1").arg(height), QStringLiteral("--idle-time=0")});
        if (!compositor.waitForStarted())
            return QStringLiteral("weston did not start");
        const QString socket = runtime + QStringLiteral("/vuo-test");
        if (!spinUntil([&] { return QFileInfo::exists(socket) || compositor.state() == QProcess::NotRunning; },
                       30000) ||
            !QFileInfo::exists(socket)) {
            endProcess(compositor);
            return QStringLiteral("weston did not start: ") + QString::fromLocal8Bit(compositor.readAll());
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("vuo-test"));
        return QString();
    }
    ~HeadlessWeston() { endProcess(compositor); }

    QTemporaryDir folder;
    QProcessEnvironment environment;

private:
    QProcess compositor;
};

} // namespace

// A first start opens the window maximised. On a screen whose panel leaves a
// work area lower than the main window's own minimum (1024 x 640, weston's
// panel taking 32), the window's minimum had the toolkit draw it taller than
// the compositor's size, and the compositor ended the program before its
// window was ever shown. It now takes the compositor's size and lives, and
// says nothing on the console (the toolkit's word that Wayland lets no
// program activate its windows included).
TEST(WaylandFrame, AFirstStartOnASmallScreenOpensMaximisedAndLives)
{
    HeadlessWeston weston;
    const QString missing = weston.start(1024, 640);
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QProcessEnvironment environment = weston.environment;
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    QProcess editor;
    editor.setProcessEnvironment(environment);
    editor.setWorkingDirectory(weston.folder.path());
    editor.start(program(), QStringList());
    ASSERT_TRUE(editor.waitForStarted());
    QString err;
    spinUntil(
        [&] {
            err += QString::fromLocal8Bit(editor.readAllStandardError());
            return maximisedFrameShown(err) || editor.state() == QProcess::NotRunning;
        },
        120000);
    err += QString::fromLocal8Bit(editor.readAllStandardError());
    const bool running = editor.state() == QProcess::Running;
    endProcess(editor);
    EXPECT_TRUE(running) << programsOwnLines(err).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(maximisedFrameShown(err)) << "no maximised frame shown";
    EXPECT_EQ(programsOwnLines(err).join(QLatin1Char('\n')).toStdString(), "");
}

// "-q" shows its window on the compositor, writes the picture and ends, and
// says nothing on the console. Its window used to vanish by a change of its
// opacity, which a Wayland client cannot make, and the toolkit said so.
TEST(WaylandFrame, QuietModeWritesThePictureAndSaysNothing)
{
    HeadlessWeston weston;
    const QString missing = weston.start(1280, 800);
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QString output = weston.folder.filePath(QStringLiteral("room.jpg"));
    QProcess quiet;
    quiet.setProcessEnvironment(weston.environment);
    quiet.setWorkingDirectory(weston.folder.path());
    quiet.start(program(), QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket());
    ASSERT_TRUE(quiet.waitForFinished(120000)) << "no end";
    EXPECT_EQ(quiet.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quiet.exitCode(), 0);
    EXPECT_GT(QFileInfo(output).size(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(quiet.readAllStandardError()).toStdString(), "");
}

namespace {

QStringList reachedTheConsole;

void recordLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    reachedTheConsole << message;
}

} // namespace

// The program's message filter over a recorder, on Qt's Wayland platform: a
// shown window's activation asked, then a warning of the program's own. What
// reached the recorder, a line each.
GUI_TEST_CHILD(ActivationAskedUnderWayland)
{
    qInstallMessageHandler(recordLine);
    installToolkitMessageFilter();
    QWidget window;
    window.resize(300, 200);
    window.show();
    if (!spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 30000))
        return 2;
    window.windowHandle()->requestActivate();
    spinFor(200);
    qWarning("the program's own");
    std::printf("%s\n", reachedTheConsole.join(QLatin1Char('\n')).toUtf8().constData());
    return 0;
}

// Under Wayland only the compositor activates windows. The program asks for
// no activation there, but the toolkit's widgets may, and the toolkit then
// said on the console that Wayland does not support it. That word stays off
// the console; the program's own warnings still reach it.
TEST(WaylandFrame, TheToolkitsWordOnAnActivationStaysOffTheConsole)
{
    HeadlessWeston weston;
    const QString missing = weston.start(1024, 640);
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    QStringList environment;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        environment << QLatin1String(name) + QLatin1Char('=') + weston.environment.value(QLatin1String(name));
    environment << QStringLiteral("DISPLAY");
    const GuiTest::ChildResult child =
        GuiTest::runChild(QStringLiteral("ActivationAskedUnderWayland"), weston.folder.path(), environment);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output.trimmed().toStdString(), "the program's own");
}
