#include "app/Startup.h"

#include "app/CommandLine.h"
#include "app/ConsoleWindow.h"
#include "image/Dispatcher.h"
#include "image/ThreadPool.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/TemporaryFolder.h"
#include "ui/look/SessionBus.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QIcon>
#include <QTranslator>

#include <atomic>

const char* const kDesktopEntryId = "vuo-hdr-wenda";

namespace {

QtMessageHandler handlerBeforeFilter = nullptr;

// Threads of the toolkit that the system refused (its words are dropped).
std::atomic<int> toolkitThreadRefusals{0};

// Qt asks the X server about a window it has just destroyed (a closed file
// dialog, whose last events from the window manager arrive after it) and
// prints the server's refusal. Qt also judges the runtime folder
// (XDG_RUNTIME_DIR) while it starts; the single-instance channel judges it
// itself and says in its own words what follows for it. Under Wayland only
// the compositor activates windows: the program asks for no activation there,
// but the toolkit's widgets may, and each request would only be answered on
// the console that it is not supported. A thread of the toolkit that the
// system refuses (a limit on tasks) is counted here, and the start says in
// its own words what follows.
void dropToolkitNoise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    auto from = [&context](const char* category) {
        return context.category && qstrcmp(context.category, category) == 0;
    };
    // Said through qErrnoWarning, as a critical message.
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        message.startsWith(QLatin1String("QThread::start: Thread creation error"))) {
        ++toolkitThreadRefusals;
        return;
    }
    if (type == QtWarningMsg && from("qt.qpa.xcb") && message.contains(QLatin1String("XCB error: 3 (BadWindow)")))
        return;
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")) &&
        message.contains(QLatin1String("runtime"), Qt::CaseInsensitive))
        return;
    if (type == QtWarningMsg && from("qt.qpa.wayland") &&
        message == QLatin1String("Wayland does not support QWindow::requestActivate()"))
        return;
    if (handlerBeforeFilter)
        handlerBeforeFilter(type, context, message);
}

}  // namespace

bool startToolkitThreads()
{
    // The display's event reader started with the application.
    if (toolkitThreadRefusals.load() != 0 || !startToolkitPoolThread() || !threadCanStart())
        return false;
    startToolkitBusThread();
    return toolkitThreadRefusals.load() == 0;
}

void installToolkitMessageFilter()
{
    handlerBeforeFilter = qInstallMessageHandler(dropToolkitNoise);
}

void applyDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryId));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(QLatin1String(kDesktopEntryId)));
    QApplication::setWindowIcon(icon);
}

void applyApplicationLook(QApplication& application)
{
    initIccProfiles(QApplication::desktop()->winId());
    setMonitorProfile(systemMonitorProfile());
    setSrgbToMonitorTransform(true);
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);
    application.setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);
    QApplication::setDoubleClickInterval(500);
}

void setTemporaryRootFromSettings()
{
    const QString systemKey = QStringLiteral("systemTempDirectory");
    const QString folderKey = QStringLiteral("tempDirectory");
    if (!Settings::value(systemKey, true).toBool()) {
        const QString folder = Settings::value(folderKey, QVariant()).toString();
        // A folder that cannot be written would make every save fail later.
        if (!isUsableTemporaryRoot(folder)) {
            Settings::setValue(systemKey, true);
            Settings::setValue(folderKey, QString());
        }
    }
    temporaryPath = Settings::value(systemKey, true).toBool() ? QDir::tempPath()
                                                               : Settings::value(folderKey, QVariant()).toString();
}

void loadTranslations(const QString& language, const QString& qtFolder, const QString& programFolder,
                      QTranslator& qtTranslator, QTranslator& programTranslator)
{
    // load(name, folder) also tries the name without its "_DE" part.
    qtTranslator.load(QStringLiteral("qt_") + language, qtFolder);
    QCoreApplication::installTranslator(&qtTranslator);
    QString file = Settings::languageFile(programFolder, language);
    if (file.isEmpty() && language.contains(QLatin1Char('_')))
        file = Settings::languageFile(programFolder, language.section(QLatin1Char('_'), 0, 0));
    if (!file.isEmpty())
        programTranslator.load(file);
    QCoreApplication::installTranslator(&programTranslator);
}

QStringList absoluteInstanceArguments(const QStringList& arguments, const QString& workingFolder)
{
    const QDir folder(workingFolder);
    auto absolute = [&](const QString& element) {
        return element.isEmpty() || !QDir::isRelativePath(element) ? element : folder.absoluteFilePath(element);
    };
    QStringList result;
    enum { None, Path, Name } pending = None;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& element = arguments[i];
        const QString lower = element.toLower();
        if (i == 0 || pending == Name) {
            result.append(element);
            pending = None;
        } else if (pending == Path) {
            result.append(absolute(element));
            pending = None;
        } else if (lower.startsWith(QLatin1Char('-')) || lower == QLatin1String("/h") ||
                   lower == QLatin1String("/help")) {
            result.append(element);
            if (lower == QLatin1String("-o") || lower == QLatin1String("-ee"))
                pending = Path;
            else if (lower == QLatin1String("-preset"))
                pending = Name;
        } else {
            result.append(absolute(element));
        }
    }
    return result;
}

int runCommandLineMode(QApplication& application, const CommandLine& commandLine)
{
    applyApplicationLook(application);
    Dispatcher::instance();
    auto window = std::make_unique<ConsoleWindow>();
    window->showWindow();
    window->start(commandLine);
    window->setFocus(Qt::OtherFocusReason);
    QApplication::exec();
    Dispatcher::stop();
    const int status = window->exitCode();
    window.reset();
    return status;
}
