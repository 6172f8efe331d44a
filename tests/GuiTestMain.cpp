/*
 * Sets up and runs the GUI test programs: main builds one QApplication with the program's look,
 * then either runs the gtest cases or, given --child=<name>, runs one registered child function
 * and exits with its result. recordMessage collects Qt warnings into a shared list that
 * takeWarnings drains. runChild starts this same executable with --child and a prepared
 * environment, and reads its stdout and exit code. A fresh temporary home is created before
 * Settings is first reached, except in a child, which keeps the home its parent gave it.
 */
#include "GuiTestSupport.h"
#include "presets/TemporaryHome.h"

#include "imagefiles/IccProfile.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFont>
#include <QMap>
#include <QProcess>
#include <QScreen>

#include <cstdio>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Filled by recordMessage and emptied by takeWarnings.
QStringList recordedWarnings;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The offscreen platform remarks on what it cannot do with windows; that says nothing about us.
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) &&
        !message.startsWith(QLatin1String("This plugin does not support")))
        recordedWarnings.append(message);
    // Chaining to the handler that was installed before keeps every message on the error stream as
    // usual.
    if (previousHandler)
        previousHandler(type, context, message);
}

// A function-local static is built on first use, so GUI_TEST_CHILD registrations that run during
// static initialisation of other files find the map ready.
QMap<QString, GuiTest::ChildFunction>& children()
{
    static QMap<QString, GuiTest::ChildFunction> map;
    return map;
}

// What the program's start-up does to the application's look, with the font
// family fixed so that screenshots do not depend on the machine's defaults.
void applyTestLook()
{
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    setMonitorProfile(readMonitorIccProfile(QApplication::desktop()->winId()));
    setSrgbToMonitorTransform(true);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
    qApp->setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);
    QApplication::setDoubleClickInterval(500);
}

} // namespace

namespace GuiTest {

QStringList takeWarnings()
{
    QStringList list;
    // Swapping empties the stored list, so the next call returns only messages that arrived after
    // this one.
    list.swap(recordedWarnings);
    return list;
}

QString variant()
{
    return qEnvironmentVariable("VUO_TEST_VARIANT");
}

bool onScreen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool screenHolds(const QSize& logical)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QSize area = screen->availableGeometry().size();
    return area.width() >= logical.width() && area.height() >= logical.height();
}

QString saveScreenshot(const QImage& image, const QString& name)
{
    const QString folder = QStringLiteral(VUO_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString suffix = variant().isEmpty() ? QString() : QStringLiteral("-") + variant();
    const QString path = folder + QStringLiteral("/") + name + suffix + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
    return path;
}

QString saveScreenshot(const QPixmap& pixmap, const QString& name)
{
    return saveScreenshot(pixmap.toImage(), name);
}

ChildResult runChild(const QString& name, const QString& home, const QStringList& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    // The parent's look variables are dropped so that the child gets only what `environment` sets;
    // "QT_SCALE_FACTOR=2" inserts QT_SCALE_FACTOR with value 2, and a bare "QT_SCALE_FACTOR"
    // removes it.
    env.remove(QStringLiteral("VUO_TEST_PALETTE"));
    env.remove(QStringLiteral("VUO_TEST_VARIANT"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    for (const QString& entry : environment) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0)
            env.remove(entry);
        else
            env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    // The child's stderr goes straight to ours, while its stdout is kept for the result.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=") + name});
    ChildResult result;
    // After 60 seconds the child is killed, and the result keeps exitCode -1 and empty output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    // A crashed child reports -1 rather than an exit code that Qt leaves undefined.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

bool registerChild(const char* name, ChildFunction function)
{
    children().insert(QString::fromLatin1(name), function);
    // Returns a value only so that the macro can use the call to initialise a static.
    return true;
}

} // namespace GuiTest

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests needs no application, display or home.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Run by hand: no display needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QString child;
    for (int i = 1; i < argc; ++i)
        if (qstrncmp(argv[i], "--child=", 8) == 0)
            child = QString::fromLocal8Bit(argv[i] + 8);

    // A child runs in the home its parent prepared; everything else gets a
    // fresh one before anything can reach the settings file.
    std::unique_ptr<TemporaryHome> home;
    // A child keeps the HOME that runChild set.
    if (child.isEmpty())
        home = std::make_unique<TemporaryHome>();

    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qgetenv("DISPLAY").isEmpty()) {
        std::fprintf(stderr, "No X display: the screenshot tests run under xvfb-run.\n");
        return 77;
    }

    // The handler is installed before QApplication is built, so warnings from its construction are
    // recorded too.
    previousHandler = qInstallMessageHandler(recordMessage);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // Qt's offscreen platform never deletes its screen; what hangs on it
    // (connections, the desktop widget's) is no leak of ours.
    for (QScreen* screen : QGuiApplication::screens())
        __lsan_ignore_object(screen);
#endif

    // Only the parent writes the palette; a child sees the store its parent prepared.
    if (child.isEmpty() && qEnvironmentVariableIsSet("VUO_TEST_PALETTE"))
        Settings::setValue(QStringLiteral("Style/palette"), qEnvironmentVariableIntValue("VUO_TEST_PALETTE"));
    applyTestLook();

    if (!child.isEmpty()) {
        const GuiTest::ChildFunction function = children().value(child);
        if (!function) {
            std::fprintf(stderr, "No child function %s\n", qPrintable(child));
            return 2;
        }
        // Stdout is flushed so that the parent reads everything the child printed.
        const int status = function();
        std::fflush(stdout);
        return status;
    }
    return RUN_ALL_TESTS();
}
