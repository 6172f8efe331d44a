#include "ui/look/MSWindow.h"

#include "ui/look/FrameLook.h"

#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"
#include "ui/look/WindowActivation.h"
#include "ui/look/WindowPlace.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QDataStream>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

QWidget* mainWindowFrame = nullptr;

namespace Ui {
class MSWindow {
public:
    QWidget* centralwidget;
    QVBoxLayout* verticalLayout;
    QFrame* frame;
    QVBoxLayout* verticalLayout_2;
    QWidget* titleWidget;
    QHBoxLayout* horizontalLayout;
    QLabel* title;
    QWidget* widget;
    QVBoxLayout* menuBarLayout;
    QPushButton* minimizeButton;
    QPushButton* maximizeButton;
    QPushButton* closeButton;
    QWidget* widget_2;
    QVBoxLayout* windowLayout;

    void setupUi(QMainWindow* window)
    {
        window->setObjectName(QStringLiteral("MSWindow"));
        centralwidget = new QWidget(window);
        centralwidget->setObjectName(QStringLiteral("centralwidget"));
        verticalLayout = new QVBoxLayout(centralwidget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        frame = new QFrame(centralwidget);
        frame->setObjectName(QStringLiteral("frame"));
        frame->setFrameShape(QFrame::NoFrame);
        frame->setFrameShadow(QFrame::Plain);
        frame->setLineWidth(1);
        frame->setMouseTracking(true);
        verticalLayout_2 = new QVBoxLayout(frame);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);

        titleWidget = new QWidget(frame);
        titleWidget->setObjectName(QStringLiteral("titleWidget"));
        horizontalLayout = new QHBoxLayout(titleWidget);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(0);
        horizontalLayout->setContentsMargins(6, 0, 0, 1);

        title = new QLabel(titleWidget);
        title->setObjectName(QStringLiteral("title"));
        QSizePolicy minimumPreferred(QSizePolicy::Minimum, QSizePolicy::Preferred);
        title->setSizePolicy(minimumPreferred);
        QFont bold = title->font();
        bold.setBold(true);
        bold.setWeight(75);
        title->setFont(bold);
        title->setStyleSheet(QStringLiteral("margin: -1px 0px 0px 0px"));
        horizontalLayout->addWidget(title);

        widget = new QWidget(titleWidget);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setSizePolicy(minimumPreferred);
        menuBarLayout = new QVBoxLayout(widget);
        menuBarLayout->setObjectName(QStringLiteral("menuBarLayout"));
        int right = menuBarLayout->contentsMargins().right();
        menuBarLayout->setContentsMargins(16, 0, right, 0);
        horizontalLayout->addWidget(widget);

        horizontalLayout->addItem(new QSpacerItem(609, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

        auto titleButton = [this](const char* name, const char* icon) {
            auto* button = new QPushButton(titleWidget);
            button->setObjectName(QLatin1String(name));
            button->setMinimumWidth(31);
            button->setMaximumHeight(19);
            button->setFocusPolicy(Qt::NoFocus);
            button->setIcon(QIcon(QLatin1String(icon)));
            button->setIconSize(QSize(9, 13));
            horizontalLayout->addWidget(button);
            return button;
        };
        minimizeButton = titleButton("minimizeButton", ":/MainWindow/Resources/Minimize_9.png");
        maximizeButton = titleButton("maximizeButton", ":/MainWindow/Resources/Maximize_9.png");
        closeButton = titleButton("closeButton", ":/MainWindow/Resources/Close_9.png");
        verticalLayout_2->addWidget(titleWidget);

        widget_2 = new QWidget(frame);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        widget_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        windowLayout = new QVBoxLayout(widget_2);
        windowLayout->setObjectName(QStringLiteral("windowLayout"));
        windowLayout->setSpacing(0);
        windowLayout->setContentsMargins(0, 0, 0, 0);
        verticalLayout_2->addWidget(widget_2);

        verticalLayout->addWidget(frame);
        window->setCentralWidget(centralwidget);
        retranslateUi(window);
    }

    void retranslateUi(QMainWindow*)
    {
        title->setText(QCoreApplication::translate("MSWindow", "VUO-HDR %1 %2")
                           .arg(QStringLiteral("Wenda"), QStringLiteral("2.7")));
    }
};
}  // namespace Ui

namespace {

QRect availableArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

// QWidget::saveGeometry's bytes begin with this number.
constexpr quint32 geometryMagic = 0x1D9D0CB;

// The stored normal rectangle, invalid when the bytes hold none: Qt stores an
// invalid one for a window it never saw in the normal state and would restore
// that as its size hint at (0, 20), which for the main window is every dock
// stacked, far taller than a screen.
QRect storedNormalGeometry(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    in >> magic >> major >> minor >> frame >> normal;
    if (in.status() != QDataStream::Ok || magic != geometryMagic)
        return QRect();
    return normal;
}

// The bytes with `normal` as their normal rectangle.
QByteArray withNormalGeometry(QByteArray bytes, const QRect& normal)
{
    if (bytes.size() < 4 + 2 + 2 + 16 + 16)
        return bytes;
    QDataStream out(&bytes, QIODevice::ReadWrite);
    out.setVersion(QDataStream::Qt_4_0);
    out.device()->seek(4 + 2 + 2 + 16);
    out << normal;
    return bytes;
}

// Wayland leaves a window's place to the compositor, and its size too while
// the compositor changes the window's state.
bool compositorPlacesWindows()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Qt::Edges edgesOf(int zone)
{
    switch (zone) {
    case MSWindow::TopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case MSWindow::Top:
        return Qt::TopEdge;
    case MSWindow::TopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case MSWindow::Right:
        return Qt::RightEdge;
    case MSWindow::BottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case MSWindow::Bottom:
        return Qt::BottomEdge;
    case MSWindow::BottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case MSWindow::Left:
        return Qt::LeftEdge;
    default:
        return Qt::Edges();
    }
}

// The rectangle moved, and shrunk where it must, into the area.
QRect fittedInto(QRect r, const QRect& area)
{
    r.setSize(r.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() + 1 - r.height()));
    return r;
}

}  // namespace

MSWindow::MSWindow(QMainWindow* wrappedWindow)
    : form(std::make_unique<Ui::MSWindow>())
    , wrapped(wrappedWindow)
{
    initFrameResources();
    form->setupUi(this);
    state = windowState();
    lastShownState = state;
    group = wrapped->objectName() == QLatin1String("MainWindow") ? QStringLiteral("MSWindow") : wrapped->objectName();

    form->windowLayout->addWidget(wrapped);

    // Taken over by reparenting: QMainWindow::setMenuWidget would delete it.
    if ((menuBar = wrapped->menuWidget())) {
        const int height = std::max(menuBar->height(), menuBar->sizeHint().height());
        menuBar->setParent(form->widget);
        menuBar->setMinimumHeight(height);
        form->menuBarLayout->addWidget(menuBar);
        menuBar->setStyleSheet(titleMenuBarSheet());
        menuBar->show();
    }

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setStyleSheet(frameSheet());
    form->titleWidget->setStyleSheet(titleBarSheet());
    form->closeButton->setStyleSheet(closeButtonSheet());

    connect(form->closeButton, &QPushButton::clicked, this, [this] {
        if (interactive)
            close();
    });
    connect(form->minimizeButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(form->maximizeButton, &QPushButton::clicked, this, &MSWindow::toggleMaximized);

    setWindowTitle(wrapped->windowTitle());
    form->frame->setProperty("border", true);
    form->horizontalLayout->setContentsMargins(6, 0, 0, 1);

    // The frame's minimum is its own (keepMinimumWithinScreen): the layout's
    // would reach the window system before it could be bounded.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);

    form->frame->installEventFilter(this);
    form->titleWidget->installEventFilter(this);
    form->widget_2->installEventFilter(this);
    keepWindowPlacesTrue();

    loadGeometry();
}

MSWindow::~MSWindow()
{
    if (mainWindowFrame == this)
        mainWindowFrame = nullptr;
}

QRect MSWindow::firstStartGeometry() const
{
    const QRect area = availableArea();
    QRect placed;
    if (group == QLatin1String("MSWindow")) {
        placed = QRect(0, 0, 1200, 710);
        placed.moveTop(area.top());
        placed.moveLeft(area.left() + (area.width() - placed.width()) / 2);
    } else {
        placed = QRect(0, 0, 640, 480);
        placed.moveCenter(area.center());
    }
    return fittedInto(placed, area);
}

QRect MSWindow::insideAvailableArea(const QRect& wanted)
{
    return fittedInto(wanted, availableArea());
}

void MSWindow::loadGeometry()
{
    if (Settings::previousVersion() < 2) {
        setGeometry(firstStartGeometry());
    } else {
        const QByteArray stored = Settings::value(group + QLatin1String("/geometry"), QByteArray()).toByteArray();
        // Missing, garbage or truncated bytes: the first-start place rather
        // than wherever an unplaced window would land.
        if (!restoreGeometry(stored))
            setGeometry(firstStartGeometry());
        restoreState(Settings::value(group + QLatin1String("/state"), QByteArray()).toByteArray());
        // A geometry saved on a larger screen, or a maximised one without its
        // normal rectangle, still opens the frame inside this screen; the
        // frame returns to that rectangle when it leaves the maximised state.
        const Qt::WindowStates filling = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
        QRect normal = filling ? storedNormalGeometry(stored) : geometry();
        if (!normal.isValid())
            normal = firstStartGeometry();
        placeNormal(normal);
    }
    normalRect = geometry();
    preMaximizeRect = geometry();
}

void MSWindow::placeNormal(const QRect& wanted)
{
    const QRect normal = fittedInto(wanted, availableArea());
    const Qt::WindowStates filling = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (filling) {
        // Qt records the normal rectangle only on the way out of the
        // normal state; the frame is not shown yet, so nothing flickers.
        setWindowState(windowState() & ~filling);
        setGeometry(normal);
        setWindowState(windowState() | filling);
    } else {
        setGeometry(normal);
    }
}

void MSWindow::keepInsideAvailableArea()
{
    placeNormal(normalRect);
    normalRect = geometry();
    preMaximizeRect = geometry();
}

void MSWindow::setResizable(bool on)
{
    resizable = on;
    form->maximizeButton->setVisible(on);
}

void MSWindow::setInteractive(bool on)
{
    interactive = on;
    if (menuBar)
        menuBar->setEnabled(on);
}

void MSWindow::restoreWindow()
{
    // A window manager may report a maximised frame minimised in one step,
    // its maximised state along with it, before the frame saw it maximised.
    const Qt::WindowStates under = windowState() & ~Qt::WindowMinimized;
    // A minimised frame keeps its place; the normal rectangle is where the
    // maximise button returns to, and a title-band drag or a window manager's
    // move leaves it behind.
    if ((under ? under : lastShownState) & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
}

void MSWindow::toggleMaximized()
{
    if (isMaximized()) {
        // A wrapped window whose layout follows the state (the main window's
        // docks) brings its smaller minimum only once it has left the
        // maximised state; until then the frame's minimum stays within the
        // normal rectangle (keepMinimumWithinScreen). The new minimum is
        // passed on before the frame takes that rectangle.
        showNormal();
        for (QWidget* w = wrapped; w; w = w->parentWidget()) {
            if (QLayout* box = w->layout()) {
                box->invalidate();
                box->activate();
            }
        }
        keepMinimumWithinScreen();
        // The compositor gives the frame back its size from before the
        // maximise once it has taken it out of that state; a size asked
        // before then does not match the state, and the compositor ends the
        // program for it.
        if (!compositorPlacesWindows())
            setGeometry(normalRect);
    } else {
        preMaximizeRect = geometry();
        normalRect = geometry();
        showMaximized();
    }
}

MSWindow::Zone MSWindow::zoneAt(const QRect& r, const QPoint& p)
{
    if (r.adjusted(3, 3, -3, -3).contains(p))
        return NoZone;
    const bool nearLeft = std::abs(p.x() - r.left()) <= 7;
    const bool nearRight = std::abs(p.x() - r.right()) <= 7;
    const bool nearTop = std::abs(p.y() - r.top()) <= 7;
    const bool nearBottom = std::abs(p.y() - r.bottom()) <= 7;
    if (nearLeft)
        return nearTop ? TopLeft : nearBottom ? BottomLeft : Left;
    if (nearRight)
        return nearTop ? TopRight : nearBottom ? BottomRight : Right;
    if (nearTop)
        return Top;
    if (nearBottom)
        return Bottom;
    return NoZone;
}

Qt::CursorShape MSWindow::cursorFor(int zone)
{
    switch (zone) {
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    default:
        return Qt::ArrowCursor;
    }
}

void MSWindow::setZone(const QPoint& pos)
{
    zone = zoneAt(form->frame->rect(), pos);
    form->frame->setCursor(cursorFor(zone));
}

void MSWindow::resizeFromZone(const QPoint& global)
{
    // Measured from where the drag began, on the screen: a window manager
    // that keeps the frame where it is (weston's for X) would otherwise
    // have each step counted again from the edge that did not move.
    const QRect g = resizeStart;
    const int dx = global.x() - resizeOrigin.x();
    const int dy = global.y() - resizeOrigin.y();
    const bool left = zone == TopLeft || zone == BottomLeft || zone == Left;
    const bool right = zone == TopRight || zone == Right || zone == BottomRight;
    const bool top = zone == TopLeft || zone == Top || zone == TopRight;
    const bool bottom = zone == BottomRight || zone == Bottom || zone == BottomLeft;

    QSize size = g.size();
    if (left)
        size.setWidth(g.width() - dx);
    if (right)
        size.setWidth(g.width() + dx);
    if (top)
        size.setHeight(g.height() - dy);
    if (bottom)
        size.setHeight(g.height() + dy);
    // The anchored edges stay put by the size the limits allow, not the one
    // the cursor asked for.
    size = QLayout::closestAcceptableSize(this, size.expandedTo(minimumSize()).boundedTo(maximumSize()));

    QRect next(g.topLeft(), size);
    if (left)
        next.moveRight(g.right());
    if (top)
        next.moveBottom(g.bottom());
    if (next != geometry())
        setGeometry(next);
}

bool MSWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::LayoutRequest)
        keepMinimumWithinScreen();
    return handled;
}

void MSWindow::keepMinimumWithinScreen()
{
    // The toolkit never lets a window below its minimum, nor a window manager
    // that honours it. The wrapped window's content expands but does not
    // shrink, so the layout's minimum is the window's preferred height, which
    // on a small screen (960 x 540 at pixel ratio 2) is more than the screen
    // has: the frame's bottom, with the status bar and grip, lay past its
    // edge. Below the preferred height the content still gets its own
    // minimum, which the wrapped window keeps within the screen.
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    QSize within = on ? on->availableGeometry().size() : QSize(1024, 600);
    if (compositorPlacesWindows()) {
        // A maximised or full-screen window takes exactly the size the
        // compositor gives it: a minimum beyond the compositor's work area
        // ends the program with a protocol error, also where the compositor
        // maximises it by itself. Clients are not told the work area; three
        // quarters of the screen leave room for any desktop's panels.
        const QSize screenSize = on ? on->size() : within;
        within = QSize(screenSize.width() * 3 / 4, screenSize.height() * 3 / 4);
    }
    // A window manager restores a maximised window by the minimum it has
    // then, also when the user asks it (a taskbar, a keyboard shortcut): the
    // maximised layout's minimum would stretch the normal rectangle.
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) && normalRect.isValid())
        within = within.boundedTo(normalRect.size());
    setMinimumSize(layout()->totalMinimumSize().boundedTo(within));
}

bool MSWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (isMaximized())
        return false;
    if (event->type() == QEvent::Enter && (watched == form->titleWidget || watched == form->widget_2)) {
        zone = NoZone;
        form->frame->setCursor(Qt::ArrowCursor);
        return false;
    }
    if (watched != form->frame || !resizable || moving)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (resizing)
            resizeFromZone(mouse->globalPos());
        else
            setZone(mouse->pos());
        normalRect = geometry();
        break;
    }
    case QEvent::MouseButtonPress:
        if (zone == NoZone)
            break;
        // Where the program cannot place its window, the compositor resizes
        // it: the frame could not keep the right or bottom edge in place
        // while its left or top one follows the pointer.
        if (compositorPlacesWindows() && windowHandle() && windowHandle()->startSystemResize(edgesOf(zone)))
            break;
        resizeOrigin = static_cast<QMouseEvent*>(event)->globalPos();
        resizeStart = geometry();
        resizing = true;
        break;
    case QEvent::MouseButtonRelease:
        resizing = false;
        resizeOrigin = QPoint();
        setZone(static_cast<QMouseEvent*>(event)->pos());
        break;
    default:
        break;
    }
    return false;
}

void MSWindow::mousePressEvent(QMouseEvent* event)
{
    restorePending = false;
    if (event->button() != Qt::LeftButton || zone != NoZone || event->pos().y() >= form->titleWidget->height())
        return;
    QRect from = geometry();
    if (isMaximized()) {
        // The restored window lies under the cursor as the cursor lies on the
        // screen: flush left in the left fifth, flush right in the right one,
        // proportionally between.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const int W = screen.width();
        const int e = W / 5;
        const int c = event->globalPos().x() - screen.left();
        const int w = normalRect.width();
        int x;
        if (c < e)
            x = 0;
        else if (c > W - e)
            x = W - w;
        else
            x = (W - w) * (c - e) / (W - 2 * e);
        normalRect = QRect(QPoint(screen.left() + x, geometry().top()), normalRect.size());
        restorePending = true;
        from = normalRect;
    }
    moveOffset = event->globalPos() - from.topLeft();
    moving = true;
}

void MSWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!moving)
        return;
    if (restorePending) {
        if (event->globalPos().y() - moveOffset.y() < 5)
            return;
        toggleMaximized();
        restorePending = false;
    } else {
        normalRect = geometry();
    }
    move(event->globalPos() - moveOffset);
}

void MSWindow::mouseReleaseEvent(QMouseEvent*)
{
    moving = false;
    moveOffset = QPoint();
    resizing = false;
    resizeOrigin = QPoint();
}

void MSWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && resizable && event->pos().y() < form->titleWidget->height()
        && zone == NoZone) {
        normalRect = preMaximizeRect;
        toggleMaximized();
    }
}

void MSWindow::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    paintTitleBand(this, form->titleWidget);
}

void MSWindow::resizeEvent(QResizeEvent* event)
{
    // Qt reports a maximised frame as normal while it grows it to a larger
    // minimum, and no state change follows: the mask of that moment is
    // taken off once the frame is resized maximised, or clicks on the title
    // band's buttons past it would reach whatever lies below.
    const Qt::WindowStates now = windowState();
    if (!(now & (Qt::WindowMinimized | Qt::WindowMaximized)))
        setMask(roundedRegion(size()));
    else if (!(now & Qt::WindowMinimized))
        clearMask();
    QMainWindow::resizeEvent(event);
}

void MSWindow::closeEvent(QCloseEvent* event)
{
    QByteArray geometryBytes = saveGeometry();
    // Qt loses a maximised frame's normal rectangle when the frame is resized
    // while the state changes (a larger layout landing before the maximised
    // size on a slow machine). The frame's own record, the rectangle its
    // button returns to, then stands in.
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
        !storedNormalGeometry(geometryBytes).isValid() && normalRect.isValid())
        geometryBytes = withNormalGeometry(geometryBytes, normalRect);
    Settings::setValue(group + QLatin1String("/geometry"), geometryBytes);
    Settings::setValue(group + QLatin1String("/state"), saveState());
    if (interactive) {
        if (!wrapped->close()) {
            event->ignore();
            return;
        }
        event->accept();
    } else if (event->spontaneous()) {
        event->ignore();
    } else {
        event->accept();
    }
}

void MSWindow::showEvent(QShowEvent* event)
{
    // Before the window system sees the frame.
    keepMinimumWithinScreen();
    QMainWindow::showEvent(event);
}

void MSWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates previous = state;
        const Qt::WindowStates shownBefore = lastShownState;
        state = windowState();
        if (!(state & Qt::WindowMinimized))
            lastShownState = state;
        // Back from minimised as it was shown, the look stays. A window
        // manager that ignored the minimise leaves the frame on the screen,
        // and from there it may go to another state, which needs its look.
        if (previous != Qt::WindowMinimized || state != shownBefore)
            applyStateLook();
    }
    QMainWindow::changeEvent(event);
}

void MSWindow::applyStateLook()
{
    if (state == Qt::WindowMaximized) {
        form->maximizeButton->setIcon(QIcon(QStringLiteral(":/MainWindow/Resources/Normal_9.png")));
        form->frame->setProperty("border", false);
        form->frame->setLineWidth(0);
        form->horizontalLayout->setContentsMargins(6, 0, 0, 0);
        clearMask();
    } else if (state == Qt::WindowNoState) {
        form->maximizeButton->setIcon(QIcon(QStringLiteral(":/MainWindow/Resources/Maximize_9.png")));
        form->frame->setProperty("border", true);
        form->frame->setLineWidth(1);
        form->horizontalLayout->setContentsMargins(6, 0, 0, 1);
        // Where the window manager keeps the size (or there is none), no
        // resize event follows to bring the rounded corners back.
        setMask(roundedRegion(size()));
    } else {
        return;
    }
    // The sheet selects on the property: re-polish so it applies again. The
    // band the border leaves around the content, where the border drags
    // begin, is the frame's width, which it takes from the style only at a
    // style change: a re-polish alone kept the width of the state before.
    form->frame->style()->unpolish(form->frame);
    form->frame->style()->polish(form->frame);
    QEvent styleChange(QEvent::StyleChange);
    QCoreApplication::sendEvent(form->frame, &styleChange);
    form->frame->update();
}

StyledWindow::~StyledWindow()
{
    delete frame;
}

MSWindow* StyledWindow::create(QMainWindow* self)
{
    wrapped = self;
    frame = new MSWindow(self);
    return frame;
}

void StyledWindow::showWindow()
{
    frame->show();
}

bool StyledWindow::close()
{
    return frame->close();
}

void StyledWindow::setWindowState(Qt::WindowStates windowState)
{
    frame->setWindowState(windowState);
}

void StyledWindow::setEnabled(bool on)
{
    frame->setInteractive(on);
}

void StyledWindow::setResizable(bool on)
{
    frame->setResizable(on);
}

void StyledWindow::bringToFront()
{
    // A frame on the screen stays as it is. (Minimising it first and
    // restoring it, to get past focus rules, left it iconified where the
    // window manager handled the minimise after the restore.)
    if (frame->isMinimized())
        frame->restoreWindow();
    bringToFrontForUser(frame);
}

void StyledWindow::detach()
{
    if (wrapped)
        wrapped->setParent(nullptr);
}
