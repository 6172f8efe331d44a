/*
 * Checks that the title-bar button of a DockWidget floats it and docks it again. While floating,
 * the title turns bold, the button icon changes, the margins and height limits grow, and a frame
 * and window mask appear. Docking again must restore every docked value. The check runs once with
 * a finite maximum height and once with none, since floating adds 5 to each limit. Title changes
 * are checked after the round trip.
 */
#include "GuiTestSupport.h"

#include "ui/look/DockWidget.h"
#include "ui/look/PushButton.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>

namespace {

// Renders at 9×9 and converts to ARGB32, so two icons compare pixel by pixel whatever format
// pixmap returns.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(9, 9)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A snapshot of every property that floating is expected to change.
struct Look {
    bool bold;
    QImage icon;
    QMargins margins;
    int minimumHeight;
    int maximumHeight;
    bool frame;
    bool masked;
};

Look lookOf(DockWidget* dock)
{
    DockTitleBar* bar = dock->dockTitleBar();
    // Weight 75 is QFont::Bold in Qt 5.
    return {bar->titleLabel()->font().weight() == 75, iconImage(bar->button()->icon()), bar->contentsMargins(),
            dock->minimumHeight(), dock->maximumHeight(), dock->floatingFrame() != nullptr, !dock->mask().isEmpty()};
}

}  // namespace

TEST(DockWidget, FloatingAndDockingAgainRestoreTheLook)
{
    const QImage floatingImage = iconImage(QIcon(QStringLiteral(":/Style/QDockWidget/Floating.png")));
    const QImage pinImage = iconImage(QIcon(QStringLiteral(":/Style/QDockWidget/Pin.png")));
    ASSERT_FALSE(floatingImage.isNull());
    // The two icons must differ, or the icon comparisons would prove nothing.
    ASSERT_NE(floatingImage, pinImage);

    // With 400 the floating maximum becomes 405. QWIDGETSIZE_MAX cannot grow, so only the finite
    // case checks the maximum.
    for (int maximum : {400, QWIDGETSIZE_MAX}) {
        QMainWindow window;
        auto* dock = new DockWidget(&window);
        dock->setTitle(QStringLiteral("Basic"));
        dock->setWidget(new QLabel(QStringLiteral("panel"), dock));
        dock->setMinimumHeight(100);
        dock->setMaximumHeight(maximum);
        window.addDockWidget(Qt::RightDockWidgetArea, dock);
        window.resize(600, 500);
        window.show();
        EXPECT_EQ(dock->windowTitle(), QStringLiteral("Basic"));
        EXPECT_EQ(dock->dockTitleBar()->titleLabel()->text(), QStringLiteral("Basic"));
        EXPECT_TRUE(dock->testAttribute(Qt::WA_DeleteOnClose));

        const Look docked = lookOf(dock);
        EXPECT_FALSE(docked.bold);
        EXPECT_EQ(docked.icon, floatingImage);
        EXPECT_EQ(docked.margins, QMargins());
        EXPECT_FALSE(docked.frame);
        EXPECT_FALSE(docked.masked);

        // The same button toggles both ways: this click floats the dock, and the later one docks
        // it.
        dock->dockTitleBar()->button()->click();
        ASSERT_TRUE(dock->isFloating());
        const Look floating = lookOf(dock);
        EXPECT_TRUE(floating.bold);
        EXPECT_EQ(floating.icon, pinImage);
        EXPECT_EQ(floating.margins, QMargins(0, 0, 0, 1));
        // The docked minimum of 100 plus 5.
        EXPECT_EQ(floating.minimumHeight, 105);
        if (maximum != QWIDGETSIZE_MAX) {
            EXPECT_EQ(floating.maximumHeight, maximum + 5);
        }
        EXPECT_TRUE(floating.frame);
        EXPECT_EQ(dock->floatingFrame()->geometry(), dock->rect());
        EXPECT_TRUE(dock->floatingFrame()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The mask leaves out the corner (0, 0) but keeps the centre.
        EXPECT_FALSE(dock->mask().contains(QPoint(0, 0)));
        EXPECT_TRUE(dock->mask().contains(QPoint(dock->width() / 2, dock->height() / 2)));
        // The frame and mask follow a resize.
        dock->resize(dock->width() + 40, dock->height() + 30);
        EXPECT_EQ(dock->floatingFrame()->geometry(), dock->rect());
        EXPECT_EQ(dock->mask().boundingRect(), dock->rect());

        // Docking again must bring each value back to what the first snapshot held.
        dock->dockTitleBar()->button()->click();
        ASSERT_FALSE(dock->isFloating());
        const Look again = lookOf(dock);
        EXPECT_EQ(again.bold, docked.bold);
        EXPECT_EQ(again.icon, docked.icon);
        EXPECT_EQ(again.margins, docked.margins);
        EXPECT_EQ(again.minimumHeight, docked.minimumHeight);
        EXPECT_EQ(again.maximumHeight, docked.maximumHeight);
        EXPECT_FALSE(again.frame);
        EXPECT_FALSE(again.masked);

        // After the round trip, setTitle still updates both the window title and the label.
        dock->setTitle(QStringLiteral("Color"));
        EXPECT_EQ(dock->windowTitle(), QStringLiteral("Color"));
        EXPECT_EQ(dock->dockTitleBar()->titleLabel()->text(), QStringLiteral("Color"));
    }
}
