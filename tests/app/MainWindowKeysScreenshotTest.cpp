// The main window's keys after a turn or a mirror, typed through a real X
// server: the shortcuts (F9, Ctrl+Alt+0, Ctrl+-) and the held N reach the
// window after quick turns, after one that outlasts the busy dialog's delay,
// with the pointer only over the picture or after a click on it; on the
// test's own display (no window manager under xvfb-run) and on a display of
// its own under openbox.
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"
#include "ui/look/XInput.h"

#include "app/BusyDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// X11/keysymdef.h
constexpr unsigned long kControl = 0xffe3, kAlt = 0xffe9, kF9 = 0xffc6, kMinus = 0x2d, kZero = 0x30, kN = 0x6e;
// How long input through the X server may take to show its effect: only a
// bound for what never comes, as a loaded machine may be slow.
constexpr int kInputWaitMs = 30000;

struct Turn {
    const char* name;
    QAction* Ui::MainWindow::*action;
    int holdMs;         // the picture kept locked this long: the task outlasts the dialog's delay
    bool clickPicture;  // as the report did; otherwise the pointer only rests on it
};

const Turn kTurns[] = {
    {"rotate left", &Ui::MainWindow::actionRotateLeft, 0, false},
    {"flip horizontal", &Ui::MainWindow::actionFlipHorizontal, 0, true},
    {"rotate right outlasting the delay", &Ui::MainWindow::actionRotateRight, 600, false},
};

// Turns and mirrors the picture with clicks on the tool bar, then types; one
// line per key that had no effect.
QStringList keysAfterTurns()
{
    QStringList failures;
    XInput x;
    if (!x.isValid())
        return {QStringLiteral("no XTEST")};
    initCatalogue();
    MainWindow window;
    MSWindow* frame = window.StyledWindow::window();
    window.showWindow();
    if (!QTest::qWaitForWindowExposed(frame))
        return {QStringLiteral("the window was not shown")};
    if (!x.windowManagerRuns())
        frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.installMergedImage(fixtures::syntheticPicture(96, 64), QStringLiteral("small"), srgbProfile(),
                              QByteArray());
    frame->activateWindow();
    if (!spinUntil([&] { return QApplication::activeWindow() == frame; }, kInputWaitMs))
        return {QStringLiteral("the window never became active")};
    spinFor(100);

    Ui::MainWindow* f = window.form();
    auto* busy = window.findChild<BusyDialog*>();
    const qreal ratio = frame->devicePixelRatioF();
    auto pointAt = [&](QWidget* widget) {
        const QPoint p = widget->mapToGlobal(widget->rect().center());
        x.moveTo(QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio)));
    };
    auto click = [&] {
        x.button(true);
        x.button(false);
    };
    auto chord = [&](std::initializer_list<unsigned long> keys) {
        for (unsigned long k : keys)
            x.key(k, true);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
            x.key(*k, false);
    };
    int at100 = 0, zoomOut = 0;
    QObject::connect(f->actionViewAt100, &QAction::triggered, [&] { ++at100; });
    QObject::connect(f->actionZoomOut, &QAction::triggered, [&] { ++zoomOut; });
    QList<bool> neutral;
    QObject::connect(f->imageArea, &ImageArea::setNeutralPreset, [&](bool on) { neutral << on; });
    const int palette = Settings::value(QStringLiteral("Style/palette"), 0).toInt();

    for (const Turn& turn : kTurns) {
        const QString name = QLatin1String(turn.name);
        const PointHDR corner = window.picture()->element(0, 0);
        const QSize size(window.picture()->width(), window.picture()->height());
        std::unique_lock<std::mutex> held;
        if (turn.holdMs) {
            held = window.picture()->lock();
            QTimer::singleShot(turn.holdMs, [&held] { held.unlock(); });
        }
        pointAt(f->mainToolBar->widgetForAction(f->*turn.action));
        spinFor(50);
        click();
        const bool turned = spinUntil(
            [&] {
                return !held.owns_lock() && !busy->isVisible() &&
                       (QSize(window.picture()->width(), window.picture()->height()) != size ||
                        std::memcmp(&window.picture()->element(0, 0), &corner, sizeof corner) != 0);
            },
            kInputWaitMs);
        if (!turned) {
            failures << name + QStringLiteral(": the picture did not turn");
            continue;
        }
        pointAt(f->imageArea);
        spinFor(50);
        if (turn.clickPicture)
            click();
        spinFor(100);

        const int colour = Settings::value(QStringLiteral("Style/palette"), 0).toInt();
        chord({kF9});
        if (!spinUntil([&] { return Settings::value(QStringLiteral("Style/palette"), 0).toInt() != colour; },
                       kInputWaitMs))
            failures << name + QStringLiteral(": F9");
        const int wasAt100 = at100, wasZoomOut = zoomOut;
        chord({kControl, kAlt, kZero});
        if (!spinUntil([&] { return at100 > wasAt100; }, kInputWaitMs))
            failures << name + QStringLiteral(": Ctrl+Alt+0");
        chord({kControl, kMinus});
        if (!spinUntil([&] { return zoomOut > wasZoomOut; }, kInputWaitMs))
            failures << name + QStringLiteral(": Ctrl+-");
        neutral.clear();
        x.key(kN, true);
        if (!spinUntil([&] { return neutral == QList<bool>{true}; }, kInputWaitMs))
            failures << name + QStringLiteral(": N pressed");
        x.key(kN, false);
        if (!spinUntil([&] { return neutral == QList<bool>{true, false}; }, kInputWaitMs))
            failures << name + QStringLiteral(": N released");
    }
    Settings::setValue(QStringLiteral("Style/palette"), palette);
    return failures;
}

// Waits for the window manager of the display: the toolkit learns what the
// manager supports when the program starts, so the program must come after it.
GUI_TEST_CHILD(windowManagerUp)
{
    XInput x;
    return x.isValid() && spinUntil([&] { return x.windowManagerRuns(); }, kInputWaitMs) ? 0 : 1;
}

GUI_TEST_CHILD(keysAfterTurns)
{
    const QStringList failures = keysAfterTurns();
    for (const QString& line : failures)
        std::printf("%s\n", qPrintable(line));
    return failures.isEmpty() ? 0 : 1;
}

} // namespace

TEST(MainWindowKeysScreenshot, ShortcutsReachTheWindowAfterTurnsAndMirrors)
{
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QStringList failures = keysAfterTurns();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("; ")).toStdString();
}

TEST(MainWindowKeysScreenshot, ShortcutsReachTheWindowAfterTurnsUnderAWindowManager)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "runs on X";
    // The child has a display of its own: one look variant is enough.
    if (!GuiTest::variant().isEmpty() && GuiTest::variant() != QLatin1String("brown"))
        GTEST_SKIP() << "runs in the brown variant";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        GTEST_SKIP() << "needs xvfb-run and openbox";
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const char* name : {"VUO_TEST_PALETTE", "VUO_TEST_VARIANT", "QT_SCALE_FACTOR", "DISPLAY", "XAUTHORITY"})
        env.remove(QLatin1String(name));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // openbox ends with the server when the child is done.
    child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1400x900x24"),
                       QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("openbox >/dev/null 2>&1 & \"$0\" --child=windowManagerUp && "
                                      "exec \"$0\" --child=keysAfterTurns"),
                       QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();
}
