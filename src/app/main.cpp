// VUO-HDR Wenda: the HDR editor. "-q" and help run the console program's job
// or its help in a small window; every other start is the interactive editor,
// one per user: a later start hands its arguments to the running one.
#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/SingleInstanceGuard.h"
#include "app/Startup.h"
#include "image/Dispatcher.h"
#include "image/ThreadPool.h"
#include "imagefiles/RawDecoder.h"
#include "imagefiles/TemporaryFolder.h"
#include "ui/look/MessageBox.h"
#include "ui/look/SessionBus.h"
#include "ui/look/Settings.h"
#include "ui/look/WindowActivation.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QTranslator>

#include <cstdio>
#include <memory>

namespace {

const char* const kInstanceName = "VUO-HDR Wenda 2";

// The running window, read on the GUI thread only; empty once it is gone.
QPointer<MainWindow> runningWindow;

// GUI thread, in posting order: the later start's list, parsed here.
void applyInstanceArguments(MainWindow* window, const QStringList& arguments)
{
    window->acceptCommandLine(CommandLine(arguments, false));
}

// Listener thread: copies the list and posts it; touches nothing else. The
// window comes to the front at once, also while a dialog waits for an answer,
// and only then; the list itself waits until no dialog is open
// (MainWindow::acceptCommandLine).
void forwardInstanceArguments(MainWindow* window, const QStringList& arguments)
{
    QMetaObject::invokeMethod(
        qApp,
        [] {
            // A window closed for good stays closed.
            if (runningWindow && !runningWindow->isEnding())
                runningWindow->bringToFront();
        },
        Qt::QueuedConnection);
    const QStringList copy = arguments;
    Dispatcher::post([window, copy] { applyInstanceArguments(window, copy); });
}

// GUI thread, in posting order: a later start's list was too long to hand
// over, and nothing of it opens; the user hears it here, where the files
// were meant to open.
void refuseInstanceArguments(MainWindow* window, int count)
{
    if (window->isEnding())
        return;
    window->bringToFront();
    MessageBox::error(window, MainWindow::tr("Create image"),
                      MainWindow::tr("The files of a later start were not opened: its list of %1 arguments is too "
                                     "long to hand over.")
                          .arg(count),
                      MSDialog::CloseSet);
}

// A window without a channel says so once, or later starts that open
// windows of their own would look like a fault of theirs. A start that only
// found the lock held says nothing here: it has said that nobody answered.
void sayWhyThisWindowRunsAlone(const SingleInstanceGuard& guard)
{
    if (guard.hasChannel())
        return;
    if (SingleInstanceGuard::privateFolder().isEmpty()) {
        std::fputs("VUO-HDR Wenda: the runtime folder (XDG_RUNTIME_DIR) is missing or open to other users; later "
                   "starts open windows of their own.\n",
                   stderr);
    } else if (!guard.problem().isEmpty()) {
        const QByteArray line = "VUO-HDR Wenda: " + guard.problem().toLocal8Bit() + "; this window runs alone.\n";
        std::fputs(line.constData(), stderr);
    }
}

int runGuiApplication(QApplication& application, const CommandLine& commandLine)
{
    SingleInstanceGuard guard(QString::fromLatin1(kInstanceName));
    if (!guard.tryToRun()) {
        const QStringList arguments =
            absoluteInstanceArguments(QCoreApplication::arguments(), QDir::currentPath());
        switch (guard.sendMessage(arguments)) {
        case SingleInstanceGuard::Delivery::Taken:
            return 0;
        case SingleInstanceGuard::Delivery::TooLong:
            std::fputs("VUO-HDR Wenda: the argument list is too long to hand to the running instance.\n", stderr);
            return 1;
        case SingleInstanceGuard::Delivery::NotTaken:
            break;
        }
        // Nobody took the list, which is not lost for that: the holder has
        // ended meanwhile and this start is the first now, or a process holds
        // the lock without answering and this start runs on its own.
        if (!guard.tryToRun())
            std::fputs("VUO-HDR Wenda: the running instance did not take the arguments; this start opens its own "
                       "window.\n",
                       stderr);
    }
    sayWhyThisWindowRunsAlone(guard);
    judgeToolkitActivations();
    applyApplicationLook(application);
    Dispatcher::instance();
    auto window = std::make_unique<MainWindow>();
    window->showWindow();
    // Without a window manager nothing gives a new window the keyboard: the
    // user's first shortcut would go nowhere until a click.
    window->bringToFront();
    MainWindow* target = window.get();
    runningWindow = target;
    guard.startListener([target](const QStringList& arguments) { forwardInstanceArguments(target, arguments); },
                        [target](int count) {
                            Dispatcher::post([target, count] { refuseInstanceArguments(target, count); });
                        });
    window->setCommandLine(commandLine);
    window->setFocus(Qt::OtherFocusReason);
    window->setIdleLoopLevel(1);
    const int status = QApplication::exec();
    // Calls still queued, a late list among them, never run from here on.
    Dispatcher::stop();
    window.reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: changing the environment is unsafe beside readers.
    setProcessTimeZoneUtc();
    giveUpSessionBusUnlessItAnswers();
    // The window frames place and size themselves, which needs X11; on a
    // Wayland desktop that is XWayland. A platform the user chose stands, and
    // the programs this one starts (a Qt-based editor) get what the user had.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        replaceProcessVariable("QT_QPA_PLATFORM", "xcb");

    installToolkitMessageFilter();
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The frames show the menu bar in their title band; a desktop's global
    // menu would also be asked for over the session bus, on this thread.
    QApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    int status = 0;
    {
        QApplication application(argc, argv);
        if (!startToolkitThreads()) {
            std::fputs("VUO-HDR Wenda: the system refuses the threads its window needs (a limit on tasks); the "
                       "program cannot start.\n",
                       stderr);
            return 1;
        }
        applyDesktopIdentity();
        setTemporaryRootFromSettings();
        cleanStaleTempFolders();

        QTranslator qtTranslator;
        QTranslator programTranslator;
        const QString language = Settings::value(QStringLiteral("language"), QLocale::system().name()).toString();
        loadTranslations(language, QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                         Settings::languagesFolder(), qtTranslator,
                         programTranslator);

        // The file system's bytes, not QCoreApplication::arguments(): a name
        // that is not valid text must not turn into another file's name.
        const CommandLine commandLine(argc, argv, false);
        if (commandLine.quiet || commandLine.help)
            status = runCommandLineMode(application, commandLine);
        else
            status = runGuiApplication(application, commandLine);
    }
    shutdownThreadPools();
    return status;
}
