// The command-line mode window in this process, and the start-up pieces.
#include "GuiTestSupport.h"

#include "app/CommandLine.h"
#include "app/ConsoleWindow.h"
#include "app/Startup.h"
#include "image/Dispatcher.h"
#include "imagefiles/TemporaryFolder.h"
#include "ui/look/MSWindow.h"
#include "ui/look/Settings.h"
#include "ui/look/TaskbarProgress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTranslator>

#include <unistd.h>

#include <vector>

namespace {

// A whole merge by the console window can take long on a loaded machine.
constexpr int kProgramTimeoutMs = 60000;


// Puts a program path in front as the first argument, so each caller passes only the options and
// sources.
CommandLine record(const QStringList& arguments)
{
    return CommandLine(QStringList{QStringLiteral("/usr/bin/VUO-HDR-Wenda")} + arguments, false);
}

// Each stage line without its dots and "[OK]", and the length of each completed line.
void splitStages(const QString& text, QStringList* stems, QList<int>* completedLengths)
{
    // Strips the trailing dots and an optional "[OK]". For example, "Loading images.....[OK]"
    // becomes "Loading images", and the "..." added below makes it "Loading images...". Lines that
    // differ only in their dot padding then compare equal.
    static const QRegularExpression tail(QStringLiteral("\\.*(\\[OK\\])?$"));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString stem = line;
        stem.remove(tail);
        stems->append(stem + QStringLiteral("..."));
        // Only finished stages are measured, since the dots pad them to a fixed width before the
        // "[OK]".
        if (line.endsWith(QLatin1String("[OK]")))
            completedLengths->append(line.size());
    }
}

} // namespace

// Creates the dispatcher's single instance before each test, ahead of any console window.
class CommandLineModeTest : public ::testing::Test {
protected:
    void SetUp() override { Dispatcher::instance(); }
};

TEST_F(CommandLineModeTest, HelpInvalidLineAndNoSourcesStayOpenWithTheirCode)
{
    // Each case gives the arguments, the first line the window must show, and the exit code the
    // window keeps after it is closed.
    struct Case {
        QStringList arguments;
        QString firstLine;
        int status;
    } cases[] = {
        {{QStringLiteral("-h")}, QStringLiteral("The command line syntax:"), 0},
        {{QStringLiteral("/help"), sampleRoomBracket()[0]}, QStringLiteral("The command line syntax:"), 0},
        {{QStringLiteral("-q")}, QStringLiteral("The source images are not specified."), 1},
        {{QStringLiteral("-q"), QStringLiteral("-bogus")}, QStringLiteral("Invalid \"-bogus\" command line parameter."), 1},
    };
    for (const Case& c : cases) {
        TaskbarRecorder taskbar;
        ConsoleWindow window;
        window.showWindow();
        window.start(record(c.arguments));
        // First output must come within 5 s. The extra event pass lets pending updates land before
        // the first line is compared.
        ASSERT_TRUE(spinUntil([&] { return !window.text().isEmpty(); }, 5000));
        QApplication::processEvents();
        EXPECT_EQ(window.text().section(QLatin1Char('\n'), 0, 0), c.firstLine);
        EXPECT_TRUE(window.window()->isVisible()) << "stays for the user";
        // None of these lines starts a job, so no taskbar progress may be created.
        EXPECT_EQ(taskbar.created, 0);
        window.close();
        EXPECT_FALSE(window.window()->isVisible());
        EXPECT_EQ(window.exitCode(), c.status) << c.firstLine.toStdString();
    }
    // 29 line breaks in the joined text mean 30 help lines.
    EXPECT_EQ(ConsoleWindow::helpLines().join(QLatin1Char('\n')).count(QLatin1Char('\n')), 29);
    EXPECT_EQ(ConsoleWindow::helpLines()[7], QStringLiteral("-pm            360° Panorama mode"));
}

// The window shows what the console program prints for the same job, with
// lines 80 columns wide instead of 72 and no "[OK]" after the last stage.
TEST_F(CommandLineModeTest, JobShowsTheConsoleProgramsLinesAndClosesItself)
{
    // The console program's path is fixed at build time. Without it there is no reference output
    // to compare with.
    const QString console = QStringLiteral(VUO_BINARY_DIR "/VUO-HDR");
    if (!QFileInfo(console).isExecutable())
        GTEST_SKIP() << "console program not built";
    QTemporaryDir folder;
    QProcess process;
    process.start(console, QStringList{QStringLiteral("-o"), folder.filePath(QStringLiteral("console.jpg"))} +
                               sampleRoomBracket());
    // The console run must succeed, since its standard output is the reference for the window's
    // lines.
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0);
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());

    TaskbarRecorder taskbar;
    ConsoleWindow window;
    window.showWindow();
    window.start(record(QStringList{QStringLiteral("-q"), QStringLiteral("-o"),
                                    folder.filePath(QStringLiteral("window.jpg"))} +
                        sampleRoomBracket()));
    // A successful job hides the window by itself, so its hiding marks the end of the job.
    ASSERT_TRUE(spinUntil([&] { return window.window()->isHidden(); }, kProgramTimeoutMs));
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("window.jpg"))).size() > 0);
    EXPECT_EQ(taskbar.created, 1);
    // One taskbar progress, with a range of 1000, ends without being marked stopped.
    EXPECT_EQ(taskbar.last.maximum, 1000);
    EXPECT_FALSE(taskbar.last.stopped);

    QStringList consoleStems, windowStems;
    QList<int> consoleLengths, windowLengths;
    splitStages(printed, &consoleStems, &consoleLengths);
    splitStages(window.text(), &windowStems, &windowLengths);
    EXPECT_EQ(windowStems, consoleStems) << window.text().toStdString();
    // Five stages in all. Only four carry "[OK]", because the window shows none after the last
    // stage.
    EXPECT_EQ(windowStems.size(), 5);
    EXPECT_FALSE(window.text().endsWith(QLatin1String("[OK]")));
    EXPECT_EQ(windowLengths.size(), 4);
    EXPECT_EQ(windowLengths.size(), consoleLengths.size());
    // 84 is 80 columns plus the 4 characters of "[OK]". The console's 76 below is 72 plus 4.
    for (int length : windowLengths)
        EXPECT_EQ(length, 84);
    for (int length : consoleLengths)
        EXPECT_EQ(length, 76);
}

TEST_F(CommandLineModeTest, FailedSaveShowsErrorAndClosesAfterFiveSeconds)
{
    // The five seconds count from the moment "[ERROR]" is shown: the window's
    // timer starts after that, the checks below may take long on a loaded
    // machine.
    QElapsedTimer shown;
    TaskbarRecorder taskbar;
    ConsoleWindow window;
    window.showWindow();
    auto* field = window.findChild<QTextEdit*>(QStringLiteral("text"));
    ASSERT_TRUE(field);
    // With the window as context, the connection goes away with the window. The isValid check
    // keeps only the first moment the text ends in "[ERROR]".
    QObject::connect(field, &QTextEdit::textChanged, &window, [&shown, field] {
        if (!shown.isValid() && field->toPlainText().endsWith(QLatin1String("[ERROR]")))
            shown.start();
    });
    window.start(record(QStringList{QStringLiteral("-q"), QStringLiteral("-o"),
                                    QStringLiteral("/nonexistent-folder/out.jpg")} +
                        sampleRoomBracket()));
    ASSERT_TRUE(spinUntil([&] { return shown.isValid(); }, kProgramTimeoutMs));
    // The failure shows on the last line, the save stage, because the output folder does not
    // exist.
    EXPECT_TRUE(window.text().section(QLatin1Char('\n'), -1).startsWith(QLatin1String("Saving image....")));
    // A failed job marks its taskbar progress as stopped.
    EXPECT_TRUE(taskbar.last.stopped);
    // The longest line, 80 columns and "[ERROR]", fits the first 640 x 480 frame unscrolled.
    QApplication::processEvents();
    EXPECT_EQ(window.window()->size(), QSize(640, 480));
    // A scroll range of 0 means the whole line fits. If the check fails, the message prints the
    // line's width and the field's width in pixels.
    EXPECT_EQ(field->horizontalScrollBar()->maximum(), 0)
        << "line " << QFontMetricsF(field->font()).horizontalAdvance(window.text().section(QLatin1Char('\n'), -1))
        << " px in a field of " << field->viewport()->width();
    // The bound below is 5000 ms less 5 % (250 ms), with about 50 ms more for rounding, giving
    // 4700.
    ASSERT_TRUE(spinUntil([&] { return window.window()->isHidden(); }, kProgramTimeoutMs));
    // A coarse timer may fire up to 5 % early, and the clocks' rounding may
    // take a millisecond or two more off.
    EXPECT_GE(shown.elapsed(), 4700);
    EXPECT_EQ(window.exitCode(), 1);
}

TEST_F(CommandLineModeTest, ClosingDuringTheJobStopsIt)
{
    ConsoleWindow window;
    window.showWindow();
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("out.jpg"));
    window.start(record(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + sampleRoomBracket()));
    // Waits until loading has begun, so the close falls inside the running job.
    ASSERT_TRUE(spinUntil([&] { return window.text().contains(QLatin1String("Loading")); }, kProgramTimeoutMs));
    window.close();
    EXPECT_FALSE(window.window()->isVisible());
    // The stopped job's last reports never reach the window.
    const QString shown = window.text();
    // Events run for 300 ms so that any late reports from the job would have time to reach the
    // window.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(window.text(), shown);
    EXPECT_FALSE(shown.contains(QLatin1String("[ERROR]")));
    // A job stopped by closing the window ends with exit code 1, the same as a failure.
    EXPECT_EQ(window.exitCode(), 1);
}

TEST(InstanceArguments, RelativePathsBecomeAbsoluteInTheSendersFolder)
{
    // Resolved against "/w/d": sources and the values of -o and -EE are joined to it, and absolute
    // paths are kept. Options such as -x2 and /h and the -preset name are kept as they are.
    // "../c.jpg" is joined without being normalised.
    const QStringList given{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("a.jpg"),    QStringLiteral("-o"),
                            QStringLiteral("out/x.jpg"),     QStringLiteral("-preset"), QStringLiteral("My look"),
                            QStringLiteral("-EE"),           QStringLiteral("bin/gimp"), QStringLiteral("/abs/b.jpg"),
                            QStringLiteral("-x2"),           QStringLiteral("/h"),       QStringLiteral("../c.jpg")};
    const QStringList expected{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("/w/d/a.jpg"),  QStringLiteral("-o"),
                               QStringLiteral("/w/d/out/x.jpg"), QStringLiteral("-preset"),    QStringLiteral("My look"),
                               QStringLiteral("-EE"),            QStringLiteral("/w/d/bin/gimp"), QStringLiteral("/abs/b.jpg"),
                               QStringLiteral("-x2"),            QStringLiteral("/h"),          QStringLiteral("/w/d/../c.jpg")};
    EXPECT_EQ(absoluteInstanceArguments(given, QStringLiteral("/w/d")), expected);
}

TEST(Translations, LanguageFindsItsFilesAndMissingOnesStayEmpty)
{
    // The fixture folder comes from the build. Its .qm files exist only when lrelease ran.
    const QString fixtures = QStringLiteral(VUO_LANGUAGE_FIXTURES);
    if (!QFileInfo::exists(fixtures + QStringLiteral("/de.qm")))
        GTEST_SKIP() << "no lrelease";
    QTemporaryDir qtFolder;
    // The program's German file is copied under the Qt name, so the Qt translator also finds a
    // file.
    ASSERT_TRUE(QFile::copy(fixtures + QStringLiteral("/de.qm"), qtFolder.filePath(QStringLiteral("qt_de.qm"))));
    {
        QTranslator qt, program;
        loadTranslations(QStringLiteral("de_DE"), qtFolder.path(), fixtures, qt, program);
        EXPECT_FALSE(qt.isEmpty());
        EXPECT_FALSE(program.isEmpty());
        // The translation is seen through QCoreApplication, so loading also installed the
        // translators in the application.
        EXPECT_EQ(QCoreApplication::translate("MainWindow", "English"), QStringLiteral("Deutsch"));
        // "PL.qm" for "pl_PL": the file name's case does not matter.
        QTranslator qt2, program2;
        loadTranslations(QStringLiteral("pl_PL"), qtFolder.path(), fixtures, qt2, program2);
        EXPECT_FALSE(program2.isEmpty());
    }
    // The translators above were destroyed at the end of the block, which removes them from the
    // application. "English" below is therefore left untranslated.
    QTranslator qt, program;
    loadTranslations(QStringLiteral("fr_FR"), qtFolder.path(), fixtures, qt, program);
    // No French files exist, so both translators stay empty.
    EXPECT_TRUE(qt.isEmpty());
    EXPECT_TRUE(program.isEmpty());
    EXPECT_EQ(QCoreApplication::translate("MainWindow", "English"), QStringLiteral("English"));
}

// Sets the two keys from the environment, fixes the root and prints it with the keys.
GUI_TEST_CHILD(temporaryRoot)
{
    // "true" sets the key to true, and any other non-empty value sets it to false. An unset or
    // empty variable leaves the key alone.
    const QString system = qEnvironmentVariable("VUO_TEST_SYSTEM");
    if (!system.isEmpty())
        Settings::setValue(QStringLiteral("systemTempDirectory"), system == QLatin1String("true"));
    if (qEnvironmentVariableIsSet("VUO_TEST_FOLDER"))
        Settings::setValue(QStringLiteral("tempDirectory"), qEnvironmentVariable("VUO_TEST_FOLDER"));
    setTemporaryRootFromSettings();
    // A key that was never set prints as an empty field, because an empty QVariant converts to an
    // empty string.
    std::printf("%s|%s|%s\n", qPrintable(temporaryPath),
                qPrintable(Settings::value(QStringLiteral("systemTempDirectory"), QVariant()).toString()),
                qPrintable(Settings::value(QStringLiteral("tempDirectory"), QVariant()).toString()));
    return 0;
}

TEST(TemporaryRoot, FollowsTheSettingsAndFallsBackFromAMissingOrUnwritableFolder)
{
    QTemporaryDir home;
    QTemporaryDir configured;
    const QString file = home.filePath(QStringLiteral("a-file"));
    // A plain file, used below as a folder setting that is not a folder.
    QFile(file).open(QIODevice::WriteOnly);
    const QString system = QDir::tempPath();
    struct Case {
        QString systemKey;
        QString folder;
        QString expected;
    };
    // Each expected line reads root|system key|folder key. A folder that cannot be used falls back
    // to the system folder, sets the key to true and clears the folder key. With the key already
    // true, the configured folder is kept but not used.
    std::vector<Case> cases{
        {QString(), QString(), system + QStringLiteral("|") + QStringLiteral("|")},
        {QStringLiteral("false"), configured.path(), configured.path() + QStringLiteral("|false|") + configured.path()},
        {QStringLiteral("false"), home.filePath(QStringLiteral("gone")), system + QStringLiteral("|true|")},
        {QStringLiteral("false"), file, system + QStringLiteral("|true|")},
        {QStringLiteral("false"), file + QStringLiteral("/below"), system + QStringLiteral("|true|")},
        {QStringLiteral("false"), QStringLiteral("relative"), system + QStringLiteral("|true|")},
        {QStringLiteral("true"), configured.path(), system + QStringLiteral("|true|") + configured.path()},
    };
    // Folders that exist but take no work folder: the read-only /proc (also
    // for root, as in CI) and, when not root, one without write permission.
    if (QFileInfo(QStringLiteral("/proc")).isDir())
        cases.push_back({QStringLiteral("false"), QStringLiteral("/proc"), system + QStringLiteral("|true|")});
    // Root ignores the missing write permission, so the locked folder is tested only for other
    // users.
    if (geteuid() != 0) {
        const QString locked = home.filePath(QStringLiteral("locked"));
        QDir().mkpath(locked);
        // Read and enter only: the folder exists but nothing can be created in it.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        cases.push_back({QStringLiteral("false"), locked, system + QStringLiteral("|true|")});
    }
    int n = 0;
    for (const Case& c : cases) {
        // Each child gets a home folder of its own: home0, home1, and so on.
        const QString caseHome = home.filePath(QStringLiteral("home%1").arg(n++));
        QDir().mkpath(caseHome);
        QStringList environment;
        if (!c.systemKey.isEmpty())
            environment << QStringLiteral("VUO_TEST_SYSTEM=") + c.systemKey;
        if (!c.folder.isEmpty())
            environment << QStringLiteral("VUO_TEST_FOLDER=") + c.folder;
        const GuiTest::ChildResult result = GuiTest::runChild(QStringLiteral("temporaryRoot"), caseHome, environment);
        EXPECT_EQ(result.exitCode, 0);
        // Trimming drops the newline the child prints after its line.
        EXPECT_EQ(result.output.trimmed(), c.expected) << c.folder.toStdString();
    }
}
