// A number typed into a row through the X server, as a user types it: a click
// on the name "Brightness", then 2, 5 and Return; the history shows the entry
// and the masks panel's digits have not taken the keys.
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/MasksPanel.h"
#include "ui/look/DockWidget.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest/QTest>

namespace {

// xdotool sends its input through the X server, to whatever window has it
// there; the program handles it here afterwards: first everything the
// server sent so far (however late a loaded machine delivers it), then its
// pending work while it spins.
bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ok = tool.waitForFinished(60000) && tool.exitCode() == 0;
    QGuiApplication::sync();
    spinFor(150);
    return ok;
}

} // namespace

TEST(MainWindowTypingScreenshot, ANumberTypedAfterAClickOnBrightnessReachesTheHistory)
{
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool";
    initCatalogue();

    MainWindow window;
    window.showWindow();
    QWidget* frame = window.StyledWindow::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    auto picture = fixtures::syntheticPicture(600, 400);
    picture->setColorProfile(srgbProfile());
    window.installMergedImage(picture, QStringLiteral("scene"), srgbProfile(), QByteArray());
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));

    Ui::MainWindow* f = window.form();
    f->dockBasic->raise();
    f->dockHistory->raise();
    QGuiApplication::sync();
    spinFor(300);
    QLabel* label = f->basicPanel->findChild<QWidget*>(QStringLiteral("brightness"))->findChild<QLabel*>(
        QStringLiteral("label"));
    ASSERT_TRUE(label && label->isVisible());
    // The X server counts device pixels.
    const QPoint at = label->mapToGlobal(QPoint(6, label->height() / 2)) * frame->devicePixelRatioF();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
    // One key at a time, as a typist's pace lets the program run its pending
    // work between two keys.
    for (const char* key : {"2", "5", "Return"})
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QLatin1String(key)}));
    HistoryWidget* history = f->historyPanel->list(0);
    spinUntil([&] {
        return window.editedPreset()->values[PresetValue::Brightness] == 25 && history->currentItem() &&
               history->currentItem()->text() == QLatin1String("Brightness: 25");
    });

    EXPECT_EQ(window.editedPreset()->values[PresetValue::Brightness], 25);
    ASSERT_TRUE(history->currentItem());
    EXPECT_EQ(history->currentItem()->text(), QStringLiteral("Brightness: 25"));
    EXPECT_EQ(f->masksPanel->findChild<QPushButton*>(QStringLiteral("opacityButton"))->text(), QString("100%"));
    GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                            QStringLiteral("mainwindow-typed-brightness"));
}
