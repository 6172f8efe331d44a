#include "GuiTestSupport.h"
#include "ui/look/FrameTestSupport.h"

// Clicks go through the window system's path, where modality blocks them.
#define QTEST_QPA_MOUSE_HANDLING
#include <QtTest/QTest>

#include "app/BusyDialog.h"
#include "ui/look/MSWindow.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>

using namespace FrameTest;

namespace {

// A main window in its frame, with one button to click.
class FramedMain : public FramedMainWindow {
public:
    FramedMain()
    {
        button = new QPushButton(QStringLiteral("Press"), centralWidget());
        button->setGeometry(10, 10, 100, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window()->setGeometry(100, 100, 500, 400);
    }
    QPushButton* button;
    int clicks = 0;
};

}  // namespace

TEST(BusyDialog, DelayedShowHiddenWithinTheDelayStaysTransparent)
{
    FramedMain main;
    main.showWindow();
    TaskbarRecorder taskbar;
    BusyDialog busy(&main);
    EXPECT_FALSE(busy.isVisible());
    EXPECT_EQ(busy.progressBar()->maximum(), 0);

    busy.showBusy(QStringLiteral("Saving image"), true);
    EXPECT_TRUE(busy.isVisible());
    EXPECT_EQ(busy.title(), QStringLiteral("Saving image"));
    EXPECT_EQ(busy.windowOpacity(), 0.0);
    EXPECT_TRUE(taskbar.showing());
    EXPECT_EQ(taskbar.last.maximum, 0);
    busy.hide();
    EXPECT_FALSE(taskbar.showing());
    spinFor(450);
    EXPECT_EQ(busy.windowOpacity(), 0.0);

    // Kept up past the delay, it fades in, not before the delay: counted
    // from before the show, less the 5 % a coarse timer may fire early and
    // the milliseconds the timer's and this clock's rounding may take off.
    QElapsedTimer sinceShow;
    sinceShow.start();
    busy.showBusy(QStringLiteral("Saving project"), true);
    EXPECT_EQ(busy.windowOpacity(), 0.0);
    EXPECT_TRUE(spinUntil([&] { return busy.windowOpacity() == 1.0; }, 60000));
    EXPECT_GE(sinceShow.elapsed(), 280);
    busy.hide();

    // A show without delay is opaque at once, whatever came before.
    busy.showBusy(QStringLiteral("Rotate"), true);
    busy.hide();
    busy.showBusy(QStringLiteral("Rotate"), false);
    EXPECT_EQ(busy.windowOpacity(), 1.0);
    spinFor(400);
    EXPECT_EQ(busy.windowOpacity(), 1.0);
    EXPECT_EQ(taskbar.created, 4);
    busy.hide();
    EXPECT_EQ(taskbar.alive, 0);
}

TEST(BusyDialog, EscapeAndSystemCloseLeaveItUpAndTheWindowTakesNoInput)
{
    FramedMain main;
    main.showWindow();
    QTest::mouseClick(main.button, Qt::LeftButton);
    ASSERT_EQ(main.clicks, 1);

    BusyDialog busy(&main);
    busy.showBusy(QStringLiteral("Saving image"), false);
    EXPECT_TRUE(busy.isModal());
    key(&busy, Qt::Key_Escape);
    EXPECT_TRUE(busy.isVisible());
    EXPECT_FALSE(spontaneousClose(&busy));
    EXPECT_TRUE(busy.isVisible());

    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_EQ(main.clicks, 1) << "the framed window took a click under the busy dialog";

    busy.hide();
    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_EQ(main.clicks, 2);
}
