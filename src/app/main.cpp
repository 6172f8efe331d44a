// VUO-HDR Wenda: the HDR editor. "-q" and help run the console program's job
// or its help in a small window; every other start is the interactive editor,
// one per user: a later start hands its arguments to the running one.
#include "app/CommandLine.h"
#include "app/SingleInstanceGuard.h"
#include "app/Startup.h"
#include "image/Dispatcher.h"
#include "image/ThreadPool.h"
#include "imagefiles/RawDecoder.h"
#include "imagefiles/TemporaryFolder.h"
#include "ui/look/Settings.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace {

const char* const kInstanceName = "VUO-HDR Wenda 2";

int runGuiApplication(QApplication& application, const CommandLine& commandLine)
{
    (void)application;
    (void)commandLine;
    SingleInstanceGuard guard(QString::fromLatin1(kInstanceName));
    if (!guard.tryToRun()) {
        const QStringList arguments =
            absoluteInstanceArguments(QCoreApplication::arguments(), QDir::currentPath());
        if (!guard.sendMessage(arguments))
            std::fputs("VUO-HDR Wenda: the running instance did not take the arguments.\n", stderr);
        return 0;
    }
    // The main window comes with its own branch; until then an interactive
    // start has nothing to show.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: changing the environment is unsafe beside readers.
    setProcessTimeZoneUtc();
    // The window frames place and size themselves, which needs X11; on a
    // Wayland desktop that is XWayland. A platform the user chose stands.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    int status = 0;
    {
        QApplication application(argc, argv);
        setTemporaryRootFromSettings();
        cleanStaleTempFolders();

        QTranslator qtTranslator;
        QTranslator programTranslator;
        const QString language = Settings::value(QStringLiteral("language"), QLocale::system().name()).toString();
        loadTranslations(language, QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                         QCoreApplication::applicationDirPath() + QStringLiteral("/languages"), qtTranslator,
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
