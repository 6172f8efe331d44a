#include "GuiTestSupport.h"
#include "ui/look/FrameTestSupport.h"

#include "ui/look/FrameLook.h"
#include "ui/look/MSWindow.h"
#include "ui/look/Settings.h"

#include <QDataStream>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest/QTest>

#include <cstdio>

using namespace FrameTest;

namespace {


QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

QImage frameIconImage(const QIcon& icon)
{
    return icon.pixmap(QSize(9, 13)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Drags the frame's left, right and bottom edges inward, one after the other,
// with input routed as the window system's is: to the widget under the
// pointer. Returns what went wrong, empty when each edge followed the pointer.
QString dragEdgesInward(FramedWindow& w)
{
    struct Edge {
        const char* name;
        int zone;
        QPoint delta;  // inward, past no minimum
    };
    const Edge edges[] = {{"left", MSWindow::Left, {40, 0}},
                          {"right", MSWindow::Right, {-40, 0}},
                          {"bottom", MSWindow::Bottom, {0, -30}}};
    QString wrong;
    QWindow* window = w.frame()->windowHandle();
    for (const Edge& edge : edges) {
        const QRect before = w.frame()->geometry();
        // Halfway along the edge, one pixel inside the frame.
        const QRect inside(QPoint(0, 0), before.size());
        const QPoint at = edge.zone == MSWindow::Left    ? QPoint(1, inside.center().y())
                          : edge.zone == MSWindow::Right ? QPoint(inside.right() - 1, inside.center().y())
                                                         : QPoint(inside.center().x(), inside.bottom() - 1);
        QTest::mouseMove(window, at - edge.delta / 4);
        QTest::mouseMove(window, at);
        const int zone = w.frame()->resizeZone();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
        const QPoint to = window->mapToGlobal(at + edge.delta);
        QTest::mouseMove(window, at + edge.delta);
        // Where the pointer is: a left edge has moved the window under it.
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(to));

        QRect want = before;
        if (edge.zone == MSWindow::Left)
            want.setLeft(before.left() + edge.delta.x());
        else if (edge.zone == MSWindow::Right)
            want.setRight(before.right() + edge.delta.x());
        else
            want.setBottom(before.bottom() + edge.delta.y());
        if (zone != edge.zone || !spinUntil([&] { return w.frame()->geometry() == want; }, 2000)) {
            const QRect g = w.frame()->geometry();
            wrong += QStringLiteral("%1 edge: zone %2, %3,%4 %5x%6; ")
                         .arg(QLatin1String(edge.name))
                         .arg(zone)
                         .arg(g.x())
                         .arg(g.y())
                         .arg(g.width())
                         .arg(g.height());
        }
    }
    return wrong;
}

}  // namespace

TEST(MSWindowZones, ZonesAndCursorsAroundEveryEdgeAndCorner)
{
    const QRect r(0, 0, 400, 300);
    struct Case {
        QPoint pos;
        int zone;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {{0, 0}, MSWindow::TopLeft, Qt::SizeFDiagCursor},
        {{7, 2}, MSWindow::TopLeft, Qt::SizeFDiagCursor},
        {{2, 7}, MSWindow::TopLeft, Qt::SizeFDiagCursor},
        {{8, 1}, MSWindow::Top, Qt::SizeVerCursor},
        {{200, 2}, MSWindow::Top, Qt::SizeVerCursor},
        {{392, 0}, MSWindow::TopRight, Qt::SizeBDiagCursor},
        {{399, 7}, MSWindow::TopRight, Qt::SizeBDiagCursor},
        {{399, 8}, MSWindow::Right, Qt::SizeHorCursor},
        {{397, 150}, MSWindow::Right, Qt::SizeHorCursor},
        {{399, 299}, MSWindow::BottomRight, Qt::SizeFDiagCursor},
        {{392, 297}, MSWindow::BottomRight, Qt::SizeFDiagCursor},
        {{200, 299}, MSWindow::Bottom, Qt::SizeVerCursor},
        {{0, 299}, MSWindow::BottomLeft, Qt::SizeBDiagCursor},
        {{7, 297}, MSWindow::BottomLeft, Qt::SizeBDiagCursor},
        {{1, 150}, MSWindow::Left, Qt::SizeHorCursor},
        {{1, 8}, MSWindow::Left, Qt::SizeHorCursor},
        // Inside the 3-pixel band: nothing, also right at a corner.
        {{3, 3}, MSWindow::NoZone, Qt::ArrowCursor},
        {{396, 296}, MSWindow::NoZone, Qt::ArrowCursor},
        {{200, 150}, MSWindow::NoZone, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        const int zone = MSWindow::zoneAt(r, c.pos);
        EXPECT_EQ(zone, c.zone) << c.pos.x() << "," << c.pos.y();
        EXPECT_EQ(MSWindow::cursorFor(zone), c.cursor) << c.pos.x() << "," << c.pos.y();
    }
}

TEST(MSWindowFrame, HoverSetsZoneAndCursorOnTheBorder)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.frame()->setGeometry(100, 80, 400, 300);
    w.showWindow();
    move(w.border(), QPoint(1, 1), false);
    EXPECT_EQ(w.frame()->resizeZone(), MSWindow::TopLeft);
    EXPECT_EQ(w.border()->cursor().shape(), Qt::SizeFDiagCursor);
    move(w.border(), QPoint(398, 150), false);
    EXPECT_EQ(w.frame()->resizeZone(), MSWindow::Right);
    EXPECT_EQ(w.border()->cursor().shape(), Qt::SizeHorCursor);
    // Entering the title band sets the arrow back.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w.title(), &enter);
    EXPECT_EQ(w.frame()->resizeZone(), MSWindow::NoZone);
    EXPECT_EQ(w.border()->cursor().shape(), Qt::ArrowCursor);
}

// A border drag from each zone: the dragged edges follow the cursor, the
// others stay; when the minimum size stops the drag the anchored edges still
// stay where they were.
TEST(MSWindowFrame, BorderDragResizesAndAnchorsTheOppositeEdges)
{
    struct Case {
        int zone;
        QPoint at;
    };
    const Case cases[] = {
        {MSWindow::TopLeft, {1, 1}},       {MSWindow::Top, {200, 1}},       {MSWindow::TopRight, {398, 1}},
        {MSWindow::Right, {398, 150}},     {MSWindow::BottomRight, {398, 298}}, {MSWindow::Bottom, {200, 298}},
        {MSWindow::BottomLeft, {1, 298}},  {MSWindow::Left, {1, 150}},
    };
    for (const Case& c : cases) {
        for (bool outward : {true, false}) {
            FramedWindow w(QStringLiteral("MainWindow"));
            const QRect start(150, 100, 400, 300);
            w.frame()->setGeometry(start);
            w.showWindow();
            const QSize minimum = w.frame()->minimumSize();
            ASSERT_GT(minimum.width(), 50);
            ASSERT_LT(minimum.width(), 400);

            const bool left = c.zone == MSWindow::TopLeft || c.zone == MSWindow::Left || c.zone == MSWindow::BottomLeft;
            const bool right = c.zone == MSWindow::TopRight || c.zone == MSWindow::Right || c.zone == MSWindow::BottomRight;
            const bool top = c.zone == MSWindow::TopLeft || c.zone == MSWindow::Top || c.zone == MSWindow::TopRight;
            const bool bottom = c.zone == MSWindow::BottomLeft || c.zone == MSWindow::Bottom || c.zone == MSWindow::BottomRight;
            // Outward by 30 × 20 in two steps, or inward far past the minimum.
            const int step = outward ? 1 : -1;
            const QPoint delta((left ? -15 : right ? 15 : 0) * step * (outward ? 1 : 20),
                               (top ? -10 : bottom ? 10 : 0) * step * (outward ? 1 : 30));

            const QPoint global = w.border()->mapToGlobal(c.at);
            move(w.border(), c.at, false);
            ASSERT_EQ(w.frame()->resizeZone(), c.zone);
            press(w.border(), c.at);
            sendMouseAt(w.border(), QEvent::MouseMove, global + delta, Qt::NoButton, Qt::LeftButton);
            sendMouseAt(w.border(), QEvent::MouseMove, global + 2 * delta, Qt::NoButton, Qt::LeftButton);
            sendMouseAt(w.border(), QEvent::MouseButtonRelease, global + 2 * delta, Qt::LeftButton, Qt::NoButton);

            QRect want = start;
            if (left)
                want.setLeft(std::min(start.left() + 2 * delta.x(), start.right() + 1 - minimum.width()));
            if (right)
                want.setRight(std::max(start.right() + 2 * delta.x(), start.left() - 1 + minimum.width()));
            if (top)
                want.setTop(std::min(start.top() + 2 * delta.y(), start.bottom() + 1 - minimum.height()));
            if (bottom)
                want.setBottom(std::max(start.bottom() + 2 * delta.y(), start.top() - 1 + minimum.height()));
            EXPECT_EQ(w.frame()->geometry(), want) << "zone " << c.zone << (outward ? " outward" : " inward");
            EXPECT_EQ(w.frame()->normalFrameGeometry(), want);
            // The mask follows the new size.
            EXPECT_EQ(w.frame()->mask().boundingRect(), QRect(QPoint(0, 0), want.size()));
        }
    }
}

TEST(MSWindowFrame, MaximiseAndRestoreChangeTheLooks)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    const QRect start(120, 90, 400, 300);
    w.frame()->setGeometry(start);
    w.showWindow();
    QHBoxLayout* band = qobject_cast<QHBoxLayout*>(w.title()->layout());
    ASSERT_TRUE(band);
    const QImage maximiseIcon = frameIconImage(QIcon(QStringLiteral(":/MainWindow/Resources/Maximize_9.png")));
    const QImage restoreIcon = frameIconImage(QIcon(QStringLiteral(":/MainWindow/Resources/Normal_9.png")));
    ASSERT_FALSE(maximiseIcon.isNull());
    ASSERT_NE(maximiseIcon, restoreIcon);

    auto expectNormalLook = [&] {
        EXPECT_TRUE(w.border()->property("border").toBool());
        EXPECT_EQ(w.border()->lineWidth(), 1);
        EXPECT_EQ(band->contentsMargins().bottom(), 1);
        EXPECT_EQ(frameIconImage(w.button("maximizeButton")->icon()), maximiseIcon);
        const QRegion mask = w.frame()->mask();
        EXPECT_FALSE(mask.contains(QPoint(0, 0)));
        EXPECT_FALSE(mask.contains(QPoint(w.frame()->width() - 1, w.frame()->height() - 1)));
        EXPECT_TRUE(mask.contains(QPoint(7, 0)));
        EXPECT_TRUE(mask.contains(QPoint(w.frame()->width() / 2, w.frame()->height() / 2)));
    };
    expectNormalLook();

    w.button("maximizeButton")->click();
    EXPECT_TRUE(w.frame()->isMaximized());
    // The platform applies the geometry through its event queue.
    EXPECT_TRUE(spinUntil([&] { return w.frame()->geometry() == available(); }, 2000));
    EXPECT_FALSE(w.border()->property("border").toBool());
    EXPECT_EQ(w.border()->lineWidth(), 0);
    EXPECT_EQ(band->contentsMargins().bottom(), 0);
    EXPECT_TRUE(w.frame()->mask().isEmpty());
    EXPECT_EQ(frameIconImage(w.button("maximizeButton")->icon()), restoreIcon);

    w.button("maximizeButton")->click();
    EXPECT_FALSE(w.frame()->isMaximized());
    EXPECT_TRUE(spinUntil([&] { return w.frame()->geometry() == start; }, 2000));
    expectNormalLook();

    // A double click on the title band does the same, once resizable.
    const QPoint onTitle(w.title()->width() - 200, 5);
    doubleClick(w.title(), onTitle);
    EXPECT_TRUE(w.frame()->isMaximized());
    EXPECT_TRUE(spinUntil([&] { return w.frame()->geometry() == available(); }, 2000));
    doubleClick(w.title(), onTitle);
    EXPECT_FALSE(w.frame()->isMaximized());
    EXPECT_TRUE(spinUntil([&] { return w.frame()->geometry() == start; }, 2000));
}

// The border drags begin in the band the border leaves around the content,
// where the pointer reaches the frame itself. A maximise and a restore give
// the band back as wide as the style draws it: the edges still resize.
TEST(MSWindowFrame, TheBorderResizesAfterAMaximiseAndARestore)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.frame()->setGeometry(120, 60, 560, 400);
    w.showWindow();
    ASSERT_LT(w.frame()->minimumWidth(), 400);
    EXPECT_EQ(dragEdgesInward(w), QString()) << "before a maximise";
    w.button("maximizeButton")->click();
    ASSERT_TRUE(spinUntil([&] { return w.frame()->geometry() == available(); }, 2000));
    w.button("maximizeButton")->click();
    ASSERT_TRUE(spinUntil([&] { return w.frame()->geometry() == w.frame()->normalFrameGeometry(); }, 2000));
    EXPECT_EQ(dragEdgesInward(w), QString()) << "after a maximise and a restore";
}

// Qt reports a maximised frame as normal while it grows the frame to a larger
// minimum: the program's maximised layout, landing before the window
// manager's maximised size on a loaded machine, did so at a start. The
// rounded mask of that moment stayed on the maximised frame, and clicks on
// the title band's buttons past it fell through to whatever lay below.
TEST(MSWindowFrame, AMinimumGrownWhileMaximisingLeavesNoMask)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.frame()->setGeometry(QRect(120, 90, 400, 300));
    w.showWindow();
    w.frame()->showMaximized();
    // Before the platform's maximised size arrives.
    w.frame()->setMinimumSize(400, 400);
    EXPECT_TRUE(spinUntil([&] { return w.frame()->geometry() == available(); }, 2000));
    EXPECT_TRUE(w.frame()->isMaximized());
    EXPECT_TRUE(w.frame()->mask().isEmpty());
}

// Pressing the title band of a maximised frame and dragging down restores it
// under the cursor: flush left at 10 % of the screen, centred at 50 %, flush
// right at 90 %; a drag that keeps the top above y 5 leaves it maximised.
TEST(MSWindowFrame, DraggingAMaximisedFrameRestoresItUnderTheCursor)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int w400 = 400;
    struct Case {
        int percent;
        int x;
    };
    const Case cases[] = {{10, 0}, {50, (screen.width() - w400) / 2}, {90, screen.width() - w400}};
    for (const Case& c : cases) {
        FramedWindow w(QStringLiteral("MainWindow"));
        w.frame()->setGeometry(100, 100, w400, 300);
        w.showWindow();
        w.frame()->toggleMaximized();
        ASSERT_TRUE(w.frame()->isMaximized());
        ASSERT_TRUE(spinUntil([&] { return w.frame()->geometry() == available(); }, 2000));

        const QPoint grab(screen.left() + screen.width() * c.percent / 100, available().top() + 6);
        sendMouseAt(w.title(), QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        sendMouseAt(w.title(), QEvent::MouseMove, grab + QPoint(0, 4), Qt::NoButton, Qt::LeftButton);
        EXPECT_TRUE(w.frame()->isMaximized()) << c.percent << " %: a 4-pixel drag restored it";
        sendMouseAt(w.title(), QEvent::MouseMove, grab + QPoint(0, 60), Qt::NoButton, Qt::LeftButton);
        sendMouseAt(w.title(), QEvent::MouseButtonRelease, grab + QPoint(0, 60), Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(w.frame()->isMaximized());
        spinFor(20);
        EXPECT_EQ(w.frame()->geometry(), QRect(screen.left() + c.x, available().top() + 60, w400, 300))
            << c.percent << " %";
    }
}

TEST(MSWindowFrame, TitleDragMovesTheFrame)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.frame()->setGeometry(100, 100, 400, 300);
    w.showWindow();
    const QPoint grab = w.title()->mapToGlobal(QPoint(300, 6));
    sendMouseAt(w.title(), QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    sendMouseAt(w.title(), QEvent::MouseMove, grab + QPoint(37, 21), Qt::NoButton, Qt::LeftButton);
    sendMouseAt(w.title(), QEvent::MouseButtonRelease, grab + QPoint(37, 21), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.frame()->geometry(), QRect(137, 121, 400, 300));
    // A press below the title band moves nothing.
    const QPoint below = w.frame()->mapToGlobal(QPoint(200, 200));
    sendMouseAt(w.frame(), QEvent::MouseButtonPress, below, Qt::LeftButton, Qt::LeftButton);
    sendMouseAt(w.frame(), QEvent::MouseMove, below + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.frame()->geometry(), QRect(137, 121, 400, 300));
}

TEST(MSWindowFrame, FirstStartSizes)
{
    ASSERT_EQ(Settings::previousVersion(), 0);
    const QRect area = available();
    FramedWindow main(QStringLiteral("MainWindow"));
    EXPECT_EQ(main.frame()->settingsGroup(), QStringLiteral("MSWindow"));
    // A screen smaller than that both ways (the offscreen one is 800 x 600)
    // gives the frame its whole available area instead.
    const bool holds = area.width() >= 1200 && area.height() >= 710;
    EXPECT_EQ(main.frame()->geometry(),
              holds ? QRect(area.left() + (area.width() - 1200) / 2, area.top(), 1200, 710) : area);
    FramedWindow console(QStringLiteral("ConsoleWindow"));
    EXPECT_EQ(console.frame()->settingsGroup(), QStringLiteral("ConsoleWindow"));
    QRect centred(0, 0, 640, 480);
    centred.moveCenter(area.center());
    EXPECT_EQ(console.frame()->geometry(), centred);
    // The wrapped window's menus moved into the title band.
    EXPECT_TRUE(main.title()->isAncestorOf(main.menus()));
    EXPECT_EQ(main.frame()->windowTitle(), QStringLiteral("MainWindow"));
}

TEST(MSWindowFrame, CloseWritesTheKeysAlsoWhenTheWindowRefuses)
{
    for (const char* name : {"MainWindow", "ConsoleWindow"}) {
        const QString group = QLatin1String(name) == QLatin1String("MainWindow") ? QStringLiteral("MSWindow")
                                                                                : QLatin1String(name);
        Settings::remove(group + QStringLiteral("/geometry"));
        Settings::remove(group + QStringLiteral("/state"));
        FramedWindow w(QLatin1String(name), true);
        w.frame()->setGeometry(60, 70, 420, 310);
        w.showWindow();
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(w.frame()->isVisible());
        EXPECT_EQ(w.closeRequests, 1);
        const QByteArray stored = Settings::value(group + QStringLiteral("/geometry"), QByteArray()).toByteArray();
        ASSERT_FALSE(stored.isEmpty()) << name;
        EXPECT_TRUE(Settings::contains(group + QStringLiteral("/state")));
        QWidget probe;
        ASSERT_TRUE(probe.restoreGeometry(stored));
        EXPECT_EQ(probe.geometry(), QRect(60, 70, 420, 310));

        w.refuse = false;
        EXPECT_TRUE(w.close());
        EXPECT_FALSE(w.frame()->isVisible());
    }
}

TEST(MSWindowFrame, NotInteractiveRefusesTheUserButNotTheProgram)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.frame()->setGeometry(100, 100, 400, 300);
    w.showWindow();
    w.setEnabled(false);
    EXPECT_FALSE(w.menus()->isEnabled());
    w.button("closeButton")->click();
    EXPECT_TRUE(w.frame()->isVisible());
    EXPECT_FALSE(spontaneousClose(w.frame()));
    EXPECT_TRUE(w.frame()->isVisible());
    EXPECT_EQ(w.closeRequests, 0);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.frame()->isVisible());

    w.setEnabled(true);
    w.showWindow();
    EXPECT_TRUE(w.menus()->isEnabled());
    w.button("closeButton")->click();
    EXPECT_FALSE(w.frame()->isVisible());
    EXPECT_EQ(w.closeRequests, 1);
}

TEST(MSWindowFrame, NotResizableHidesMaximiseAndIgnoresBorderAndDoubleClick)
{
    FramedWindow w(QStringLiteral("ConsoleWindow"));
    const QRect start(100, 100, 400, 300);
    w.frame()->setGeometry(start);
    w.setResizable(false);
    w.showWindow();
    EXPECT_FALSE(w.button("maximizeButton")->isVisible());
    move(w.border(), QPoint(398, 150), false);
    EXPECT_EQ(w.frame()->resizeZone(), MSWindow::NoZone);
    press(w.border(), QPoint(398, 150));
    move(w.border(), QPoint(450, 150));
    release(w.border(), QPoint(450, 150));
    EXPECT_EQ(w.frame()->geometry(), start);
    doubleClick(w.title(), QPoint(w.title()->width() - 150, 5));
    EXPECT_FALSE(w.frame()->isMaximized());
}

// A stored geometry that is garbage, truncated or from a larger screen opens
// the frame inside the available area; a sound one opens it where it was.
// previousVersion is read once per process, so each case runs in a child.
GUI_TEST_CHILD(FrameFromStoredGeometry)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.showWindow();
    const QRect g = w.frame()->geometry();
    const QRect a = available();
    std::printf("%d %d %d %d %d %d %d %d %d\n", Settings::previousVersion(), g.x(), g.y(), g.width(), g.height(),
                a.x(), a.y(), a.width(), a.height());
    return 0;
}

TEST(MSWindowFrame, StoredGeometryOpensInsideTheAvailableArea)
{
    QWidget sound;
    sound.setGeometry(90, 60, 500, 400);
    const QByteArray soundBytes = sound.saveGeometry();
    QWidget huge;
    huge.setGeometry(2600, 1700, 3000, 2000);
    const QByteArray hugeBytes = huge.saveGeometry();
    struct Case {
        const char* name;
        QByteArray bytes;
        bool exact;
    };
    const Case cases[] = {
        {"garbage", QByteArray("\x01\xd9\xd0\xcbnot a geometry at all", 25), false},
        {"truncated", soundBytes.left(soundBytes.size() / 2), false},
        {"larger screen", hugeBytes, false},
        {"sound", soundBytes, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        {
            QSettings ini(home.path() + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("version"), 2);
            ini.setValue(QStringLiteral("MSWindow/geometry"), c.bytes);
        }
        const GuiTest::ChildResult child = GuiTest::runChild(QStringLiteral("FrameFromStoredGeometry"), home.path());
        ASSERT_EQ(child.exitCode, 0) << c.name;
        const QStringList f = child.output.trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 9) << qPrintable(child.output);
        EXPECT_EQ(f[0].toInt(), 2);
        const QRect g(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        const QRect a(f[5].toInt(), f[6].toInt(), f[7].toInt(), f[8].toInt());
        if (c.exact)
            EXPECT_EQ(g, QRect(90, 60, 500, 400));
        else
            EXPECT_TRUE(a.contains(g)) << c.name << ": " << qPrintable(child.output);
    }
}

// A maximised frame's stored geometry, as Qt wrote it, with the rectangle the
// frame returns to replaced (Qt writes (0, 0, -1, -1) for a window it never
// saw leave the normal state).
QByteArray maximisedGeometry(const QRect& normal)
{
    QWidget widget;
    widget.setGeometry(200, 150, 500, 400);
    widget.setWindowState(Qt::WindowMaximized);
    QByteArray bytes = widget.saveGeometry();
    QDataStream out(&bytes, QIODevice::ReadWrite);
    out.setVersion(QDataStream::Qt_4_0);
    out.device()->seek(4 + 2 + 2 + 16);
    out << normal;
    return bytes;
}

GUI_TEST_CHILD(MaximisedFrameFromStoredGeometry)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.showWindow();
    const bool maximised = w.frame()->isMaximized();
    w.frame()->toggleMaximized();
    const QRect g = w.frame()->geometry();
    std::printf("%d %d %d %d %d\n", maximised, g.x(), g.y(), g.width(), g.height());
    return 0;
}

// A frame stored maximised opens maximised and leaves that state for its
// stored normal rectangle, moved into the available area; without one, for
// the first start's place.
TEST(MSWindowFrame, StoredMaximisedFrameReturnsInsideTheAvailableArea)
{
    const QRect area = available();
    const QRect firstStart(area.left() + (area.width() - 1200) / 2, area.top(), 1200, 710);
    const struct {
        const char* name;
        QRect normal;
        QRect expected;
    } cases[] = {
        {"no normal rectangle", QRect(0, 0, -1, -1), firstStart.intersected(area)},
        {"from a larger screen", QRect(2600, 1700, 400, 250),
         QRect(area.right() + 1 - 400, area.bottom() + 1 - 250, 400, 250)},
        {"sound", QRect(40, 30, 400, 250), QRect(40, 30, 400, 250)},
    };
    for (const auto& c : cases) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        {
            QSettings ini(home.path() + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("version"), 2);
            ini.setValue(QStringLiteral("MSWindow/geometry"), maximisedGeometry(c.normal));
        }
        const GuiTest::ChildResult child =
            GuiTest::runChild(QStringLiteral("MaximisedFrameFromStoredGeometry"), home.path());
        ASSERT_EQ(child.exitCode, 0) << c.name;
        const QStringList f = child.output.trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(f.size(), 5) << qPrintable(child.output);
        EXPECT_EQ(f[0].toInt(), 1) << c.name;
        EXPECT_EQ(QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()), c.expected) << c.name;
    }
}

GUI_TEST_CHILD(BorderOfAFrameFirstShownMaximised)
{
    FramedWindow w(QStringLiteral("MainWindow"));
    w.showWindow();
    if (!w.frame()->isMaximized())
        return 3;
    w.frame()->toggleMaximized();
    if (!spinUntil([&] { return w.frame()->geometry() == w.frame()->normalFrameGeometry(); }, 2000))
        return 4;
    const QString wrong = dragEdgesInward(w);
    std::printf("%s\n", wrong.isEmpty() ? "ok" : qPrintable(wrong));
    return 0;
}

// A frame first shown maximised (a start from a stored maximised frame; a
// first start too) never had its border: restored, it has it as wide as the
// style draws it, and the edges resize.
TEST(MSWindowFrame, AFrameFirstShownMaximisedResizesByItsBorderOnceRestored)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        QSettings ini(home.path() + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("version"), 2);
        ini.setValue(QStringLiteral("MSWindow/geometry"), maximisedGeometry(QRect(40, 30, 480, 360)));
    }
    const GuiTest::ChildResult child =
        GuiTest::runChild(QStringLiteral("BorderOfAFrameFirstShownMaximised"), home.path());
    ASSERT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.output.trimmed(), QStringLiteral("ok"));
}

// The mask region built from the corner rows is the painted bitmap's region.
TEST(MSWindowZones, MaskRegionEqualsThePaintedMask)
{
    for (const QSize size : {QSize(32, 32), QSize(33, 40), QSize(296, 145), QSize(1200, 710), QSize(2560, 1440),
                             QSize(20, 20), QSize(5, 3)}) {
        EXPECT_EQ(roundedRegion(size), QRegion(roundedMask(size))) << size.width() << " x " << size.height();
    }
}
