// The main window's frame over several starts in one home, on a real X
// server: the first start's size, later starts from a stored maximised and
// normal frame, and leaving the maximised state, each frame inside the
// screen's available area as the X server has it. Without a window manager
// (the screenshot run's Xvfb) and with one (openbox on a server of its own).
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"
#include "PrivateXServer.h"
#include "ui/look/XInput.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "ui/look/DockWidget.h"
#include "ui/look/MSWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>
#include <ostream>
#include <memory>

// Readable rectangles in gtest's messages.
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

static void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << 'x' << s.height();
}

namespace {

QRect deviceRect(const QRect& r, qreal ratio)
{
    return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio),
                 qRound(r.height() * ratio));
}

void printRect(const char* what, const QRect& r)
{
    std::printf("%s %d %d %d %d\n", what, r.x(), r.y(), r.width(), r.height());
}

// What one start printed: its lines by their first word.
struct Start {
    QMap<QString, QRect> rects;
    QRect area;
    int exitCode = -1;
};

bool inside(const QRect& area, const QRect& frame)
{
    return frame.isValid() && area.contains(frame);
}

Start parseStart(const GuiTest::ChildResult& child)
{
    Start start;
    start.exitCode = child.exitCode;
    for (const QString& line : child.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 5)
            start.rects.insert(f[0], QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()));
    }
    start.area = start.rects.value(QStringLiteral("area"));
    return start;
}

// Until the frame has kept its place for a moment on the X server. Each
// look first takes in what the server sent and applies what the program
// asked (the window system's sync), so a loaded machine that delivers the
// input late cannot pass for a frame at rest.
void settle(XInput& x, unsigned long window)
{
    QRect last;
    QElapsedTimer clock;
    clock.start();
    do {
        QGuiApplication::sync();
        last = x.geometry(window);
        spinFor(200);
        QGuiApplication::sync();
    } while (x.geometry(window) != last && clock.elapsed() < 30000);
}

} // namespace

// One start of the program's window in the home its parent prepared. Prints,
// in device pixels: the screen's available area and the frame as the X server
// has it once the layout is restored. VUO_TEST_ACTIONS then names what the
// real pointer does, printing the frame after each, as the action and as the
// action numbered by its place ("toggle2"): "toggle" clicks the maximise
// button, "move" drags the title band 200 pixels left and 100 up, "restore"
// and "maximise" ask the window manager for that state, as a desktop's
// taskbar or keyboard shortcut does.
// Last a close request as a window manager sends it; the geometry and layouts
// are stored as the program stores them. VUO_TEST_SHOT names a screenshot of
// the screen after the start.
GUI_TEST_CHILD(MainWindowStart)
{
    initCatalogue();
    XInput x;
    if (!x.isValid())
        return 3;
    auto window = std::make_unique<MainWindow>();
    MSWindow* frame = window->StyledWindow::window();
    window->showWindow();
    if (!QTest::qWaitForWindowExposed(frame))
        return 4;
    // The deferred layout step, and a window manager's maximising.
    settle(x, frame->winId());
    const qreal ratio = frame->devicePixelRatioF();
    auto device = [ratio](const QPoint& p) { return QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio)); };
    printRect("area", deviceRect(QGuiApplication::primaryScreen()->availableGeometry(), ratio));
    printRect("logical", frame->geometry());
    printRect("start", x.geometry(frame->winId()));
    // Where the frame's title band, close button and status bar are on the
    // screen.
    for (const char* name : {"titleWidget", "closeButton", "statusBar"}) {
        const QWidget* part = frame->findChild<QWidget*>(QLatin1String(name));
        if (!part || !part->isVisible())
            return 7;
        printRect(name, deviceRect(QRect(part->mapToGlobal(QPoint(0, 0)), part->size()), ratio));
    }
    const QString shot = qEnvironmentVariable("VUO_TEST_SHOT");
    if (!shot.isEmpty())
        GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0), shot);
    const bool managed = x.windowManagerRuns();
    int number = 0;
    for (const QString& action : qEnvironmentVariable("VUO_TEST_ACTIONS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        ++number;
        const QRect before = x.geometry(frame->winId());
        const Qt::WindowStates stateBefore = frame->windowState();
        if (action == QLatin1String("toggle")) {
            auto* button = frame->findChild<QPushButton*>(QStringLiteral("maximizeButton"));
            if (!button)
                return 5;
            x.moveTo(device(button->mapToGlobal(button->rect().center())));
            QGuiApplication::sync();
            spinFor(60);
            x.button(true);
            x.button(false);
        } else if (action == QLatin1String("move")) {
            // On the title band, left of the window buttons.
            const QPoint from = frame->geometry().topLeft() + QPoint(frame->width() - 200, 8);
            x.moveTo(device(from));
            QGuiApplication::sync();
            spinFor(60);
            x.button(true);
            for (int step = 1; step <= 4; ++step) {
                QGuiApplication::sync();
                spinFor(60);
                x.moveTo(device(from + QPoint(-50, -25) * step));
            }
            QGuiApplication::sync();
            spinFor(60);
            x.button(false);
        } else if (action == QLatin1String("restore") || action == QLatin1String("maximise")) {
            x.requestMaximized(frame->winId(), action == QLatin1String("maximise"));
        }
        // Rest is judged only once the action has shown, however late a
        // loaded machine lets the program take the click and the window
        // manager answer (past the settling look's quiet moment, before): the
        // program's state flips at the click, a window manager then gives the
        // frame a new size, a drag moves it. A frame that never changes is
        // printed after the bound, for the parent to judge; two such actions
        // still end within the parent's minute.
        const bool changesState = action != QLatin1String("move");
        spinUntil(
            [&] {
                QGuiApplication::sync();
                const bool moved = x.geometry(frame->winId()) != before;
                return changesState ? frame->windowState() != stateBefore && (moved || !managed) : moved;
            },
            15000);
        settle(x, frame->winId());
        const QRect after = x.geometry(frame->winId());
        printRect(qPrintable(action), after);
        printRect(qPrintable(action + QString::number(number)), after);
    }
    x.requestClose(frame->winId());
    return spinUntil([&] { return !frame->isVisible(); }, 5000) ? 0 : 6;
}

namespace {

// Starts in one home, each with the environment it adds.
class Starts {
public:
    explicit Starts(const QStringList& environment)
        : environment(environment)
    {
    }
    Start run(const QStringList& more = QStringList())
    {
        return parseStart(GuiTest::runChild(QStringLiteral("MainWindowStart"), home.path(), environment + more));
    }
    QTemporaryDir home;
    QStringList environment;
};

// Why the frame's geometry is not checked in this run; empty when it is.
QString geometryRunMissing()
{
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty() || GuiTest::variant() != QLatin1String("blue"))
        return missing;
    return QStringLiteral("the accent colour changes no geometry");
}

// The look of this run for a child, which otherwise starts at scale 1.
QStringList lookOfThisRun()
{
    QStringList environment;
    for (const char* name : {"QT_SCALE_FACTOR", "VUO_TEST_VARIANT"})
        if (qEnvironmentVariableIsSet(name))
            environment << QLatin1String(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    return environment;
}

} // namespace

// Without a window manager a maximised frame stays where it was put: the
// first start's frame is 1200 x 710 in the middle of the screen, and every
// later start, from a stored maximised frame whose normal rectangle Qt did
// not keep and from a stored normal one, opens it inside the screen, also
// after leaving the maximised state.
TEST(MainWindowGeometryScreenshot, StartsCloseAndUnmaximiseKeepTheFrameOnScreen)
{
    const QString missing = geometryRunMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    Starts starts(lookOfThisRun());
    ASSERT_TRUE(starts.home.isValid());

    const Start first = starts.run();
    ASSERT_EQ(first.exitCode, 0);
    const QRect logicalArea = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first.rects.value(QStringLiteral("logical")),
              QRect(logicalArea.left() + logicalArea.width() / 2 - 600, logicalArea.top() + logicalArea.height() / 2 - 355,
                    1200, 710));
    EXPECT_PRED2(inside, first.area, first.rects.value(QStringLiteral("start")));

    const Start second = starts.run({QStringLiteral("VUO_TEST_SHOT=mainwindow-second-start")});
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_PRED2(inside, second.area, second.rects.value(QStringLiteral("start")));
    // Closed maximised where nothing maximises it: back where it was.
    EXPECT_EQ(second.rects.value(QStringLiteral("logical")), first.rects.value(QStringLiteral("logical")));

    const Start third = starts.run({QStringLiteral("VUO_TEST_ACTIONS=toggle")});
    ASSERT_EQ(third.exitCode, 0);
    EXPECT_PRED2(inside, third.area, third.rects.value(QStringLiteral("start")));
    EXPECT_PRED2(inside, third.area, third.rects.value(QStringLiteral("toggle")));

    // The frame was closed in the normal state.
    const Start fourth = starts.run();
    ASSERT_EQ(fourth.exitCode, 0);
    EXPECT_PRED2(inside, fourth.area, fourth.rects.value(QStringLiteral("start")));
}

// A first start on any screen, also one smaller than the frame's first size
// (a 1920 x 1200 screen at scale 2 is 960 x 600): the frame lies inside the
// available area, title band and close button with it. Where the screen
// cannot hold the first size, the maximised frame fills the available area
// even though nothing here maximises windows.
TEST(MainWindowGeometryScreenshot, FirstStartLiesInsideTheAvailableArea)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    if (GuiTest::variant() == QLatin1String("blue"))
        GTEST_SKIP() << "the accent colour changes no geometry";
    const bool small = !GuiTest::screenHolds(QSize(1200, 710));
    Starts starts(lookOfThisRun());
    ASSERT_TRUE(starts.home.isValid());
    const Start first = starts.run(small ? QStringList{QStringLiteral("VUO_TEST_SHOT=mainwindow-first-start-small-screen")}
                                         : QStringList());
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_PRED2(inside, first.area, first.rects.value(QStringLiteral("start")));
    EXPECT_PRED2(inside, first.area, first.rects.value(QStringLiteral("titleWidget")));
    EXPECT_PRED2(inside, first.area, first.rects.value(QStringLiteral("closeButton")));
    if (small) {
        EXPECT_EQ(first.rects.value(QStringLiteral("start")), first.area);
    }
}

// A start from a layout stored on a taller screen, every dock but one above
// the other in one column, needs more height than this screen has: the frame
// would grow past the screen to hold it. The layout gives way to the default
// one for the frame's height instead, and the frame keeps its stored place.
TEST(MainWindowGeometryScreenshot, ALayoutFromATallerScreenKeepsTheFrameOnScreen)
{
    const QString missing = geometryRunMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    initCatalogue();
    QByteArray stacked;
    {
        MainWindow window;
        Ui::MainWindow* f = window.form();
        const std::vector<DockWidget*> docks = {f->dockHistogram, f->dockBasic,   f->dockAdvanced, f->dockColor,
                                                f->dockCurves,    f->dockPresets, f->dockMasks};
        for (DockWidget* dock : docks)
            window.removeDockWidget(dock);
        for (DockWidget* dock : docks) {
            window.addDockWidget(Qt::RightDockWidgetArea, dock, Qt::Vertical);
            dock->show();
        }
        stacked = window.saveState();
    }
    Starts starts(lookOfThisRun());
    ASSERT_TRUE(starts.home.isValid());
    const QRect stored(100, 100, 1200, 710);
    {
        QWidget normal;
        normal.setGeometry(stored);
        QSettings ini(starts.home.path() + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("version"), 2);
        ini.setValue(QStringLiteral("MSWindow/geometry"), normal.saveGeometry());
        ini.setValue(QStringLiteral("MainWindow/geometry"), normal.saveGeometry());
        ini.setValue(QStringLiteral("MainWindow/state"), stacked);
        ini.setValue(QStringLiteral("MainWindow/normalState"), stacked);
    }
    const Start start = starts.run({QStringLiteral("VUO_TEST_SHOT=mainwindow-layout-from-taller-screen")});
    ASSERT_EQ(start.exitCode, 0);
    EXPECT_EQ(start.rects.value(QStringLiteral("logical")), stored);
    EXPECT_PRED2(inside, start.area, start.rects.value(QStringLiteral("start")));
}

// A maximised layout that needs more height than the normal frame has: the
// editing docks two by two, as a 1920 x 1200 screen's maximised frame
// arranges them.
static QByteArray tallMaximisedLayout()
{
    MainWindow window;
    Ui::MainWindow* f = window.form();
    const std::vector<DockWidget*> right = {f->dockHistogram, f->dockBasic, f->dockAdvanced, f->dockColor,
                                            f->dockCurves};
    for (DockWidget* dock : right)
        window.removeDockWidget(dock);
    for (DockWidget* dock : right) {
        window.addDockWidget(Qt::RightDockWidgetArea, dock, Qt::Vertical);
        dock->show();
    }
    window.tabifyDockWidget(f->dockBasic, f->dockAdvanced);
    window.tabifyDockWidget(f->dockColor, f->dockCurves);
    return window.saveState();
}

// Settings of a frame closed normal at `stored`, whose maximised layout needs
// more height than that.
static void storeNormalFrameWithTallMaximisedLayout(const QString& home, const QRect& stored)
{
    const QByteArray tall = tallMaximisedLayout();
    QWidget normal;
    normal.setGeometry(stored);
    QSettings ini(home + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("version"), 2);
    ini.setValue(QStringLiteral("MSWindow/geometry"), normal.saveGeometry());
    ini.setValue(QStringLiteral("MainWindow/geometry"), normal.saveGeometry());
    ini.setValue(QStringLiteral("MainWindow/state"), tall);
}

// A maximise asks the window system for no size of the program's own: the
// maximised layout, taller than the normal frame, waits for the maximised
// size. Where a window manager maximises, a size asked meanwhile was taken
// for the end of the maximised state or kept beside it (a 1200 x 938 window
// flagged maximised); here, where none does, the frame keeps its size, and
// it keeps it once restored.
TEST(MainWindowGeometryScreenshot, AMaximiseAndARestoreAskNoSizeOfTheirOwn)
{
    const QString missing = geometryRunMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    initCatalogue();
    Starts starts(lookOfThisRun());
    ASSERT_TRUE(starts.home.isValid());
    const QRect stored(100, 100, 1200, 710);
    storeNormalFrameWithTallMaximisedLayout(starts.home.path(), stored);
    const Start start = starts.run({QStringLiteral("VUO_TEST_ACTIONS=toggle,toggle,toggle,toggle")});
    ASSERT_EQ(start.exitCode, 0);
    const QRect at = start.rects.value(QStringLiteral("start"));
    EXPECT_EQ(start.rects.value(QStringLiteral("logical")), stored);
    for (int step = 1; step <= 4; ++step)
        EXPECT_EQ(start.rects.value(QStringLiteral("toggle%1").arg(step)), at)
            << (step % 2 ? "maximised" : "restored") << " by click " << step;
}

namespace {

// An X server of its own with openbox managing it.
class ManagedDisplay {
public:
    ManagedDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        if (xvfb.isEmpty() || openbox.isEmpty() || xprop.isEmpty()) {
            missing = QStringLiteral("needs Xvfb, openbox and xprop");
            return;
        }
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        if (!server.waitForStarted() ||
            !spinUntil([&] { return server.canReadLine() || server.waitForReadyRead(100); }, 30000)) {
            missing = QStringLiteral("Xvfb did not start");
            return;
        }
        display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        manager.setProcessEnvironment(environment);
        manager.start(openbox, {QStringLiteral("--sm-disable")});
        // The manager announces itself on the root window once it manages: on
        // two loaded cores that took over 10 s, and the test was skipped.
        auto announced = [&] {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            probe.waitForFinished();
            return probe.readAllStandardOutput().contains("window id");
        };
        const bool managing = manager.waitForStarted() && spinUntil(announced, 30000);
        if (!managing)
            missing = QStringLiteral("openbox did not start");
    }
    ~ManagedDisplay()
    {
        for (QProcess* process : {&manager, &server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }
    QString missing;
    QString display;

private:
    QProcess server;
    QProcess manager;
};

} // namespace

// A maximising window manager shows every start maximised. Leaving the
// maximised state after a start from a stored maximised frame gives the first
// start's 1200 x 710 inside the screen, and the start after that keeps it. A
// frame moved, then maximised and closed, returns to where it was moved.
TEST(MainWindowWindowManagerSlow, UnmaximisingARestoredMaximisedStartStaysOnScreen)
{
    ManagedDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    Starts starts({QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + x.display});
    ASSERT_TRUE(starts.home.isValid());

    const Start first = starts.run();
    ASSERT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.rects.value(QStringLiteral("start")), first.area) << "maximised by the window manager";

    const Start second = starts.run({QStringLiteral("VUO_TEST_ACTIONS=toggle")});
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.rects.value(QStringLiteral("start")), second.area);
    const QRect normal = second.rects.value(QStringLiteral("toggle"));
    EXPECT_PRED2(inside, second.area, normal);
    EXPECT_EQ(normal.size(), QSize(1200, 710));

    const Start third = starts.run({QStringLiteral("VUO_TEST_ACTIONS=move,toggle")});
    ASSERT_EQ(third.exitCode, 0);
    EXPECT_EQ(third.rects.value(QStringLiteral("start")), normal);
    const QRect moved = third.rects.value(QStringLiteral("move"));
    EXPECT_EQ(moved, normal.translated(-200, -100));
    EXPECT_EQ(third.rects.value(QStringLiteral("toggle")), third.area);

    const Start fourth = starts.run({QStringLiteral("VUO_TEST_ACTIONS=toggle")});
    ASSERT_EQ(fourth.exitCode, 0);
    EXPECT_EQ(fourth.rects.value(QStringLiteral("start")), fourth.area);
    EXPECT_EQ(fourth.rects.value(QStringLiteral("toggle")), moved);
}

// Two starts at scale 2 on `display`, whose screen is `screen` device pixels,
// the second from the frame the first stored: each fills the available area,
// close button and status bar inside it.
static void expectRatioTwoStartsFillTheScreen(const QString& display, const QSize& screen)
{
    Starts starts({QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + display,
                   QStringLiteral("QT_SCALE_FACTOR=2")});
    ASSERT_TRUE(starts.home.isValid());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const Start run = starts.run();
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.area, QRect(QPoint(0, 0), screen));
        EXPECT_EQ(run.rects.value(QStringLiteral("start")), run.area);
        EXPECT_PRED2(inside, run.area, run.rects.value(QStringLiteral("closeButton")));
        EXPECT_PRED2(inside, run.area, run.rects.value(QStringLiteral("statusBar")));
    }
}

// At scale 2 the 1920 x 1200 screen is 960 x 600: a frame whose minimum
// reached past that stayed past the screen's edges however the window
// manager maximised it. The first start fills the available area, and so
// does the next start, from the stored frame.
TEST(MainWindowWindowManagerSlow, ARatioTwoStartOnASmallScreenFillsTheAvailableArea)
{
    ManagedDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    expectRatioTwoStartsFillTheScreen(x.display, QSize(1920, 1200));
}

// A restore the window manager is asked for (a taskbar, a window menu, a
// keyboard shortcut) gives back the remembered rectangle, as the program's
// own button does: the first start's 1200 x 710 in the middle of the screen,
// whoever asked for the maximise before. The maximised layout's minimum had
// governed it: the frame came back as tall as that layout (933 pixels here),
// its status bar below the screen's edge.
TEST(MainWindowWindowManagerSlow, ARestoreAskedOfTheWindowManagerGivesTheRememberedRectangle)
{
    ManagedDisplay x;
    if (!x.missing.isEmpty())
        GTEST_SKIP() << x.missing.toStdString();
    Starts starts({QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + x.display});
    ASSERT_TRUE(starts.home.isValid());
    const Start first = starts.run({QStringLiteral("VUO_TEST_ACTIONS=restore,toggle,restore,maximise,toggle,maximise,restore")});
    ASSERT_EQ(first.exitCode, 0);
    const QRect remembered(first.area.left() + first.area.width() / 2 - 600,
                           first.area.top() + first.area.height() / 2 - 355, 1200, 710);
    EXPECT_EQ(first.rects.value(QStringLiteral("start")), first.area);
    EXPECT_EQ(first.rects.value(QStringLiteral("restore1")), remembered);
    EXPECT_EQ(first.rects.value(QStringLiteral("toggle2")), first.area);
    EXPECT_EQ(first.rects.value(QStringLiteral("restore3")), remembered);
    EXPECT_EQ(first.rects.value(QStringLiteral("maximise4")), first.area);
    EXPECT_EQ(first.rects.value(QStringLiteral("toggle5")), remembered);
    EXPECT_EQ(first.rects.value(QStringLiteral("maximise6")), first.area);
    EXPECT_EQ(first.rects.value(QStringLiteral("restore7")), remembered);
}

// At pixel ratio 2 a 1920 x 1080 screen is 960 x 540 pixels, a 1920 x 1200
// one 960 x 600: less than the maximised layout needs. Where nothing
// maximises the window, its minimum had grown the frame past the screen's
// bottom edge, status bar and grip with it (960 x 587 on the smaller one).
// The first start and the next one, from the stored frame, fill the
// available area.
TEST(MainWindowSmallScreenSlow, ARatioTwoStartWithoutAWindowManagerFitsTheAvailableArea)
{
    for (const QSize& screen : {QSize(1920, 1080), QSize(1920, 1200)}) {
        SCOPED_TRACE(screen.height());
        PrivateXServer server(QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()));
        if (!server.missing.isEmpty())
            GTEST_SKIP() << server.missing.toStdString();
        expectRatioTwoStartsFillTheScreen(server.name, screen);
    }
}
