// The busy dialog over a framed main window, taken from the screen (Xvfb).
#include "GuiTestSupport.h"
#include "ui/look/FrameTestSupport.h"
#include "ui/look/XInput.h"

#include "app/BusyDialog.h"
#include "ui/look/MSWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest/QTest>

using namespace FrameTest;

namespace {

// A framed main window whose central widget is a dark grey label, giving the screenshot a plain
// background behind the dialog.
class BusyShotFrame : public FramedMainWindow {
public:
    BusyShotFrame()
    {
        auto* view = new QLabel(QStringLiteral("image view"), this);
        view->setAlignment(Qt::AlignCenter);
        view->setStyleSheet(QStringLiteral("background: #202020; color: #808080;"));
        setCentralWidget(view);
    }
};

}  // namespace

TEST(BusyScreenshot, BusyDialogOverTheMainWindow)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    BusyShotFrame main;
    // The window is placed 30 px inside the available area and shrunk to fit, at most 600 x 380.
    // On a 640 x 480 area it becomes min(600, 580) x min(380, 420), that is 580 x 380.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    main.window()->setGeometry(area.left() + 30, area.top() + 30, std::min(600, area.width() - 60),
                               std::min(380, area.height() - 60));
    main.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window()));
    BusyDialog busy(&main);
    // Each show has a new native window: the second must look as the first.
    busy.showBusy(QStringLiteral("Rotating to left"), true);
    busy.hide();
    // Shown without delay, the dialog is opaque at once, so the grab below finds it fully drawn.
    busy.showBusy(QStringLiteral("Saving image"), false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&busy));
    spinFor(300);
    // The grab covers the window's frame plus 6 px on each side; a 600 x 380 frame gives a 612 x
    // 392 picture. Window 0 is the whole screen, so the dialog above the main window is in it.
    const QRect g = main.window()->frameGeometry().adjusted(-6, -6, 6, 6);
    GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()),
                            QStringLiteral("dialog-busy"));
    busy.hide();
}

// A close request from the window manager leaves the busy dialog up.
TEST(BusyScreenshot, WindowManagerCloseLeavesItUp)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "runs on X";
    XInput x;
    // Without a connection to the X server no close request can be sent.
    if (!x.isValid())
        GTEST_SKIP() << "no X access";
    BusyShotFrame main;
    main.window()->setGeometry(60, 60, 500, 300);
    main.showWindow();
    BusyDialog busy(&main);
    busy.showBusy(QStringLiteral("Saving project"), false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&busy));
    x.requestClose(busy.winId());
    // The wait gives the close request time to reach the dialog before its visibility is checked.
    spinFor(200);
    EXPECT_TRUE(busy.isVisible());
    busy.hide();
}
