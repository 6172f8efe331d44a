// The command-line mode window taken from the screen (Xvfb): the help, a
// job in the middle of merging, and a failed save.
#include "GuiTestSupport.h"

#include "app/CommandLine.h"
#include "app/ConsoleWindow.h"
#include "image/Dispatcher.h"
#include "ui/look/MSWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// A whole merge by the console window can take long on a loaded machine.
constexpr int kShotProgramTimeoutMs = 60000;

void shoot(ConsoleWindow& window, const QString& name)
{
    QTest::qWait(50);
    const QRect g = window.window()->frameGeometry().adjusted(-6, -6, 6, 6);
    GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()), name);
}

void run(const QStringList& arguments, const QString& name, const QString& shownWhen)
{
    Dispatcher::instance();
    ConsoleWindow window;
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    window.start(CommandLine(QStringList{QStringLiteral("VUO-HDR-Wenda")} + arguments, false));
    ASSERT_TRUE(spinUntil([&] { return window.text().contains(shownWhen); }, kShotProgramTimeoutMs));
    shoot(window, name);
    window.close();
}

} // namespace

TEST(CommandLineModeScreenshot, HelpMergingAndFailedSave)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    QTemporaryDir folder;
    run({QStringLiteral("-h")}, QStringLiteral("commandline-help"), QStringLiteral("Example:"));
    run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), folder.filePath(QStringLiteral("a.jpg"))} + sampleRoomBracket(),
        QStringLiteral("commandline-merging"), QStringLiteral("Merging images...."));
    run(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("/nonexistent-folder/a.jpg")} +
            sampleRoomBracket(),
        QStringLiteral("commandline-failed"), QStringLiteral("[ERROR]"));
}
