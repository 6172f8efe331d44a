/*
 * Gives a dock a DockTitleBar and, while the dock floats, the look of a frameless window.
 * topLevelChanged alone switches between the two states. When the dock floats, it adds a
 * mouse-transparent bordered QFrame, raises both height limits by 5 and bolds the title. When the
 * dock is docked again, it removes the frame and restores the saved limits. updateFrame runs on
 * every resize and keeps the frame and the rounded mask matched to the dock's size. paintEvent
 * paints the title band only while the frame exists.
 */
#include "ui/look/DockWidget.h"

#include "ui/look/FrameLook.h"
#include "ui/look/StylePalette.h"

#include <QFrame>

#include <algorithm>

namespace {
const char* floatingFrameSheet = R"(QFrame {
    border: 1px solid <windowTitleBar>;
    border-top: 1px solid <lightWindowTitleBarBorder>;
    border-radius: 5px;
})";
}  // namespace

DockWidget::DockWidget(QWidget* parent)
    : QDockWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    QWidget* previous = titleBarWidget();
    auto* bar = new DockTitleBar(this);
    setTitleBarWidget(bar);
    // setTitleBarWidget leaves the replaced widget alive, so it is deleted here once the new bar
    // is in place.
    delete previous;
    connect(this, &QDockWidget::topLevelChanged, this, &DockWidget::topLevelChanged);
    connect(bar, &DockTitleBar::buttonClicked, this, &DockWidget::titleBarButtonClicked);
    setStyleSheet(QStringLiteral("QDockWidget{ margin: 2px; }"));
}

DockTitleBar* DockWidget::dockTitleBar() const
{
    // The cast holds because the constructor installs a DockTitleBar as the title bar.
    return static_cast<DockTitleBar*>(titleBarWidget());
}

void DockWidget::setTitle(const QString& title)
{
    setWindowTitle(title);
    dockTitleBar()->setTitle(title);
}

void DockWidget::titleBarButtonClicked()
{
    setFloating(!isFloating());
}

void DockWidget::topLevelChanged(bool floating)
{
    DockTitleBar* bar = dockTitleBar();
    bar->setFloatingLook(floating);
    if (floating) {
        bar->setBold(true);
        bar->setContentsMargins(0, 0, 0, 1);
        // The check keeps a repeated floating signal from stacking frames or adding 5 to the
        // limits twice.
        if (!frame) {
            frame = new QFrame(this);
            frame->setObjectName(QStringLiteral("floatingFrame"));
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            frame->setStyleSheet(fillStyleSheet(QLatin1String(floatingFrameSheet)));
            frame->show();
            // Kept to be given back exactly: an unlimited maximum cannot grow.
            dockedMinimumHeight = minimumHeight();
            dockedMaximumHeight = maximumHeight();
            setMaximumHeight(std::min(dockedMaximumHeight + 5, QWIDGETSIZE_MAX));
            setMinimumHeight(dockedMinimumHeight + 5);
        }
    } else {
        bar->setBold(false);
        bar->setContentsMargins(0, 0, 0, 0);
        if (frame) {
            delete frame;
            frame = nullptr;
            setMinimumHeight(dockedMinimumHeight);
            setMaximumHeight(dockedMaximumHeight);
        }
    }
    // This runs in both branches: it places the new frame and mask, or it clears the mask once the
    // dock is docked.
    updateFrame();
}

void DockWidget::updateFrame()
{
    if (!frame) {
        clearMask();
        return;
    }
    frame->setGeometry(rect());
    // The frame is raised so its border draws above the dock's content.
    frame->raise();
    setMask(roundedRegion(size()));
}

void DockWidget::resizeEvent(QResizeEvent* event)
{
    updateFrame();
    QDockWidget::resizeEvent(event);
}

void DockWidget::paintEvent(QPaintEvent* event)
{
    QDockWidget::paintEvent(event);
    if (!frame)
        return;
    paintTitleBand(this, titleBarWidget());
}
