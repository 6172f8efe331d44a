// Screenshots of the frames taken from the screen (Xvfb, no window manager),
// so the corner pixels show what lies beneath the rounded mask: a light
// backdrop window behind every shot.
#include "GuiTestSupport.h"
#include "ui/look/FrameTestSupport.h"
#include "ui/look/XInput.h"

#include "image/Progress.h"
#include "ui/look/DockWidget.h"
#include "ui/look/MSDialog.h"
#include "ui/look/MSWindow.h"
#include "ui/look/MessageBox.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/PushButton.h"
#include "ui/look/TextDialog.h"

#include <QGuiApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>

using namespace FrameTest;

namespace {

// The main window's stand-in with two more menus.
class FramedWithMenus : public FramedWindow {
public:
    explicit FramedWithMenus(const QString& name)
        : FramedWindow(name)
    {
        // The menus live in the title band now: QMainWindow::menuBar would
        // make a new bar.
        menus()->addMenu(QStringLiteral("&View"));
        menus()->addMenu(QStringLiteral("&Help"));
    }
};

// A light surface behind the shot, so the mask's corners show.
class Backdrop : public QWidget {
public:
    explicit Backdrop(const QRect& area)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(214, 214, 214));
        setPalette(p);
        setGeometry(area);
        show();
    }
};

// What the screen shows around the widget's window, a few pixels beyond it.
QImage fromScreen(QWidget* widget, int margin = 6)
{
    QWidget* top = widget->window();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(top));
    spinFor(150);
    const QRect g = top->frameGeometry().adjusted(-margin, -margin, margin, margin);
    return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
}

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

void shoot(QWidget* widget, const char* name)
{
    Backdrop backdrop(widget->window()->frameGeometry().adjusted(-12, -12, 12, 12));
    widget->window()->raise();
    GuiTest::saveScreenshot(fromScreen(widget), QLatin1String(name));
}

// Runs shot on the modal dialog of the next execute, then closes it.
void whenShown(std::function<void(QWidget*)> shot)
{
    QTimer::singleShot(0, [shot] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_TRUE(modal);
        shot(modal);
        modal->close();
    });
}

void fillMain(FramedWithMenus& w)
{
    auto* view = new QLabel(QStringLiteral("image view"), &w);
    view->setAlignment(Qt::AlignCenter);
    view->setStyleSheet(QStringLiteral("background: #202020; color: #808080;"));
    w.setCentralWidget(view);
    for (const char* title : {"Basic", "Color"}) {
        auto* dock = new DockWidget(&w);
        dock->setObjectName(QLatin1String(title));
        dock->setTitle(QLatin1String(title));
        auto* list = new QListWidget(dock);
        list->addItems({QStringLiteral("Brightness"), QStringLiteral("Contrast"), QStringLiteral("Saturation")});
        dock->setWidget(list);
        w.addDockWidget(Qt::RightDockWidgetArea, dock);
    }
}

}  // namespace

TEST(FramesScreenshot, FramedWindowNormalMaximisedAndCommandLineFrame)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    const QRect area = screenArea();
    {
        FramedWithMenus w(QStringLiteral("MainWindow"));
        fillMain(w);
        w.window()->setGeometry(area.left() + 40, area.top() + 40, std::min(760, area.width() - 80),
                                std::min(480, area.height() - 80));
        w.showWindow();
        // Two docks docked.
        shoot(w.window(), "frame-normal");

        auto* floating = w.findChild<DockWidget*>(QStringLiteral("Color"));
        floating->dockTitleBar()->button()->click();
        floating->setGeometry(area.left() + 120, area.top() + 160, 220, 200);
        spinFor(100);
        shoot(floating, "dock-floating");

        w.window()->toggleMaximized();
        spinFor(100);
        // No window manager: the state changes, the geometry stays; the
        // looks follow the state all the same.
        auto* border = w.window()->findChild<QFrame*>(QStringLiteral("frame"));
        auto* band = w.window()->findChild<QWidget*>(QStringLiteral("titleWidget"))->layout();
        EXPECT_TRUE(w.window()->isMaximized());
        EXPECT_TRUE(w.window()->mask().isEmpty());
        EXPECT_FALSE(border->property("border").toBool());
        EXPECT_EQ(border->lineWidth(), 0);
        EXPECT_EQ(band->contentsMargins().bottom(), 0);
        shoot(w.window(), "frame-maximised");
        w.window()->toggleMaximized();
        spinFor(100);
        EXPECT_FALSE(w.window()->isMaximized());
        EXPECT_FALSE(w.window()->mask().contains(QPoint(0, 0)));
        EXPECT_TRUE(border->property("border").toBool());
        EXPECT_EQ(border->lineWidth(), 1);
        EXPECT_EQ(band->contentsMargins().bottom(), 1);
    }
    {
        FramedWithMenus console(QStringLiteral("ConsoleWindow"));
        auto* text = new QTextEdit(&console);
        text->setReadOnly(true);
        text->setPlainText(QStringLiteral("Loading images.......................................[OK]\n"
                                          "Aligning images......................................[OK]\n"
                                          "Merging images......................"));
        console.setCentralWidget(text);
        console.window()->setGeometry(area.left() + 60, area.top() + 60, 560, 300);
        console.setResizable(false);
        console.showWindow();
        shoot(console.window(), "frame-command-line");
    }
}

TEST(FramesScreenshot, FiveButtonSetsThreeBoxesAndTextDialog)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    const char* sets[] = {"set0-close", "set1-ok-cancel", "set2-yes-no", "set3-yes-no-cancel", "set4-download"};
    for (int set = 0; set < 5; ++set) {
        MessageBox box(nullptr, QStringLiteral("Button set %1").arg(set),
                       QStringLiteral("A message box with button set %1.").arg(set),
                       QStringLiteral(":/MainWindow/Resources/Information_32.png"), set);
        box.show();
        shoot(&box, (QByteArray("dialog-") + sets[set]).constData());
        box.hide();
    }
    whenShown([](QWidget* box) { shoot(box, "box-error"); });
    MessageBox::error(nullptr, QStringLiteral("Saving image"), QStringLiteral("Error saving image."), 0);
    whenShown([](QWidget* box) { shoot(box, "box-information"); });
    MessageBox::information(nullptr, QStringLiteral("User interface language"),
                            QStringLiteral("You must restart the application to change the language of the user interface."), 0);
    whenShown([](QWidget* box) { shoot(box, "box-question"); });
    MessageBox::question(nullptr, QStringLiteral("Close"), QStringLiteral("Would you like to save image?"), 3);
    whenShown([](QWidget* box) { shoot(box, "box-long-path-error"); });
    MessageBox::error(nullptr, QStringLiteral("Load images"),
                      QStringLiteral("Cannot open /home/photographer/Pictures/2026-12-13_harbour_at_dusk/"
                                     "bracketed_series_0042_exposure_plus_two_ev_final_version.tif"),
                      0);

    TextDialog text(nullptr, QStringLiteral("Save preset"), QStringLiteral("Harbour at dusk"));
    whenShown([](QWidget* dialog) { shoot(dialog, "dialog-text"); });
    text.execute();
}

TEST(FramesScreenshot, ProgressAtAQuarter)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    ProgressDialog progress(nullptr, QStringLiteral("Create image"));
    progress.setText(QStringLiteral("Merging images..."));
    addProgress(progress.progress(), 0.25f);
    progress.showProgress();
    ASSERT_TRUE(spinUntil([&] { return progress.progressBar()->value() == 250; }, 2000));
    shoot(&progress, "dialog-progress-25");
}

// Real input through the X server: a title drag moves the frame and a border
// drag resizes it, as the server reports afterwards.
TEST(FramesScreenshot, RealTitleDragMovesAndBorderDragResizes)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "runs on X";
    XInput x;
    if (!x.isValid())
        GTEST_SKIP() << "no XTEST";
    FramedWindow w(QStringLiteral("MainWindow"));
    w.window()->setGeometry(100, 100, 520, 300);
    const QRect start = w.window()->geometry();
    w.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window()));
    spinFor(100);
    const qreal ratio = w.window()->devicePixelRatioF();
    auto device = [ratio](const QPoint& p) { return QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio)); };
    auto deviceRect = [ratio](const QRect& r) {
        return QRect(qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio), qRound(r.height() * ratio));
    };
    // Each step is handled before the next: the window system's sync takes in
    // what the server sent so far and lets it apply what the frame asked,
    // however slowly a loaded machine runs.
    auto handled = [](int milliseconds) {
        QGuiApplication::sync();
        spinFor(milliseconds);
        QGuiApplication::sync();
    };
    auto drag = [&](const QPoint& from, const QPoint& by) {
        x.moveTo(device(from));
        handled(60);
        x.button(true);
        handled(60);
        for (int step = 1; step <= 4; ++step) {
            x.moveTo(device(from + by * step / 4));
            handled(60);
        }
        x.button(false);
        handled(150);
    };
    EXPECT_EQ(x.geometry(w.window()->winId()), deviceRect(start));

    // On the title band between the menus and the window buttons.
    drag(start.topLeft() + QPoint(start.width() - 120, 8), QPoint(60, 40));
    const QRect moved = start.translated(60, 40);
    EXPECT_EQ(w.window()->geometry(), moved);
    EXPECT_EQ(x.geometry(w.window()->winId()), deviceRect(moved));

    drag(QPoint(moved.right() - 1, moved.top() + 150), QPoint(48, 0));
    const QRect wider = moved.adjusted(0, 0, 48, 0);
    EXPECT_EQ(w.window()->geometry(), wider);
    EXPECT_EQ(x.geometry(w.window()->winId()), deviceRect(wider));

    // The corner zone along the left edge, above the rounded-off corner
    // that lets the pointer through to what lies beneath.
    drag(QPoint(wider.left() + 1, wider.bottom() - 7), QPoint(-20, 32));
    const QRect corner = wider.adjusted(-20, 0, 0, 32);
    EXPECT_EQ(w.window()->geometry(), corner);
    EXPECT_EQ(x.geometry(w.window()->winId()), deviceRect(corner));
}

// A close request from the window manager (WM_DELETE_WINDOW): the progress
// dialog and a frame that is not interactive stay; an interactive frame asks
// its window and closes.
TEST(FramesScreenshot, WindowManagerCloseRequests)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "runs on X";
    XInput x;
    if (!x.isValid())
        GTEST_SKIP() << "no X access";
    ProgressDialog progress(nullptr, QStringLiteral("Create image"));
    progress.showProgress();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
    x.requestClose(progress.winId());
    spinFor(200);
    EXPECT_TRUE(progress.isVisible());
    progress.hide();

    FramedWindow w(QStringLiteral("MainWindow"));
    w.window()->setGeometry(80, 80, 520, 300);
    w.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window()));
    w.setEnabled(false);
    x.requestClose(w.window()->winId());
    spinFor(200);
    EXPECT_TRUE(w.window()->isVisible());
    EXPECT_EQ(w.closeRequests, 0);
    w.setEnabled(true);
    x.requestClose(w.window()->winId());
    EXPECT_TRUE(spinUntil([&] { return !w.window()->isVisible(); }, 30000));
    EXPECT_EQ(w.closeRequests, 1);
}

// A dialog taller than the screen, over a parent that reaches past the
// screen's corner: inside the available area, its title band and buttons on
// screen, the content scrolling between them down to its last row. A dialog
// that fits keeps its plain content.
TEST(FramesScreenshot, ADialogTallerThanTheScreenScrollsBetweenTitleAndButtons)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget parent;
    parent.setGeometry(area.right() - 100, area.bottom() - 100, 600, 400);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    auto inScreen = [&](const QWidget* w) {
        return area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    };
    for (const int height : {120, area.height() + 200}) {
        SCOPED_TRACE(height);
        MSDialog dialog(&parent, MSDialog::OkCancelSet);
        auto* last = new QLabel(QStringLiteral("last row"), dialog.contentWidget());
        dialog.contentWidget()->resize(300, height);
        last->move(10, height - 30);
        dialog.fixContentSize();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_TRUE(area.contains(dialog.frameGeometry()))
            << dialog.frameGeometry().x() << ',' << dialog.frameGeometry().y() << ' ' << dialog.width() << 'x'
            << dialog.height() << " parent " << parent.x() << ',' << parent.y();
        EXPECT_TRUE(inScreen(dialog.findChild<QWidget*>(QStringLiteral("titleWidget"))));
        EXPECT_TRUE(inScreen(dialog.okButton()));
        EXPECT_TRUE(inScreen(dialog.cancelButton()));
        auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("contentScrollArea"));
        EXPECT_EQ(scroll != nullptr, height > area.height());
        if (scroll) {
            scroll->ensureWidgetVisible(last, 0, 0);
            const QRect view(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
            EXPECT_TRUE(view.contains(QRect(last->mapToGlobal(QPoint(0, 0)), last->size())));
        }
        dialog.close();
    }
}
