// Closing the main window: the question before work is lost, then the two
// dock layouts and the geometry stored for the next start.
#include "app/BatchProcessDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/DockWidget.h"
#include "ui/look/MSWindow.h"
#include "ui/look/MessageBox.h"
#include "ui/look/Settings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QTimer>

#include <algorithm>

void MainWindow::closeEvent(QCloseEvent* event)
{
    ui->imageArea->setFocus();
    if (batchProcessDialog->isRunning()) {
        if (MessageBox::question(parentWidget(), tr("Batch process"),
                                 tr("Batch processing is running. Are you sure you want to quit?"),
                                 MSDialog::YesNoSet) != MSDialog::Yes) {
            event->ignore();
            return;
        }
        batchProcessDialog->stop();
    }
    if (!askToSave(tr("Closing application"))) {
        event->ignore();
        return;
    }
    if (!resetLayoutOnExit) {
        Settings::setValue(QStringLiteral("MainWindow/geometry"), saveGeometry());
        // The docks hold the layout of the frame's state, or the normal one
        // while the maximised one waits for room.
        if (maximizedLayoutShown) {
            Settings::setValue(QStringLiteral("MainWindow/state"), saveState());
            Settings::setValue(QStringLiteral("MainWindow/normalState"), normalLayoutState);
        } else {
            if (!maximizedLayoutState.isEmpty())
                Settings::setValue(QStringLiteral("MainWindow/state"), maximizedLayoutState);
            Settings::setValue(QStringLiteral("MainWindow/normalState"), saveState());
        }
    } else {
        Settings::remove(QStringLiteral("MainWindow/geometry"));
        Settings::remove(QStringLiteral("MainWindow/state"));
        Settings::remove(QStringLiteral("MainWindow/normalState"));
    }
    event->accept();
    dropWhatWaits();
    for (DockWidget* dock : {ui->dockAdvanced, ui->dockBasic, ui->dockColor, ui->dockCurves, ui->dockHistogram,
                             ui->dockHistory, ui->dockMasks, ui->dockPresets})
        dock->close();
}

void MainWindow::dropWhatWaits()
{
    ending = true;
    // Lists of later starts that waited behind the question or the save.
    waitingCommandLines.clear();
    if (waitingCommandLinesTimer)
        waitingCommandLinesTimer->stop();
    // A key release waiting for its auto-repeat press would reach the tools.
    heldKeys.clear();
    pendingKeyReleases.clear();
    // A late answer of the update check would offer its dialog.
    if (updateManager)
        disconnect(updateManager, nullptr, this, nullptr);
}

void MainWindow::on_actionLayout_triggered()
{
    resetLayoutOnExit = true;
    MessageBox::information(this, tr("Set the default layout"), tr("You must restart the application to make changes."),
                            MSDialog::CloseSet);
}

namespace {

// X sends a held key's auto-repeat as release and press pairs of one time
// stamp; the toolkit marks a pair as repeated only when it finds the press
// already queued behind the release. A pair split in between arrives as a
// real release and press, the press within a few milliseconds.
constexpr int kRepeatPressWaitMs = 40;

// A squeezed editing dock keeps the height the masks and history docks keep.
constexpr int squeezedEditingDockHeight = 250;
// The least any dock gives way to on a small screen: the masks dock's tool
// rows and one row of its list.
constexpr int smallestDockHeight = 150;

QRect availableArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// Fonts and style decide how tall the parameter rows are, known only once the
// panels are polished: a docked editing dock is as tall as its title bar and
// rows need, and gives way to a shorter window down to a squeezed height, its
// rows then scrolling, so that the window's minimum stays that of its first
// size. Done before the first show: a dock that grows later shows its scroll
// bar meanwhile.
void MainWindow::fitEditingDocks()
{
    for (DockWidget* dock : {ui->dockBasic, ui->dockAdvanced, ui->dockColor}) {
        auto* scroll = qobject_cast<QScrollArea*>(dock->widget());
        QWidget* bar = dock->titleBarWidget();
        if (!scroll || !scroll->widget() || !bar || dock->isFloating())
            continue;
        scroll->widget()->ensurePolished();
        bar->ensurePolished();
        const int needed = bar->sizeHint().height() + scroll->widget()->minimumSizeHint().height();
        dock->setMaximumHeight(std::max(dock->maximumHeight(), needed));
        dock->setMinimumHeight(std::min({squeezedEditingDockHeight, dockHeightCap, dock->maximumHeight()}));
    }
}

// The window's minimum (1194 pixels wide, docks down to 250 high) needs a
// screen of about 1200 x 620 pixels. On a smaller one (a 1920 x 1200 screen
// at scale 2 is 960 x 600) the frame would reach past the screen, its title
// band and status bar out of reach: there the minimum width gives way to the
// screen's, and the docks, their content then scrolling, to no less than
// smallestDockHeight. A screen that holds it changes nothing.
bool MainWindow::fitMinimumToScreen()
{
    MSWindow* frame = StyledWindow::window();
    const QRect area = availableArea();
    if (!frame || area.isEmpty())
        return false;
    // Measured with the frame's border, which a maximised frame drops: the
    // frame must fit in either state. It is not shown yet: nothing flickers.
    const Qt::WindowStates state = frame->windowState();
    const Qt::WindowStates filling = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (filling)
        frame->setWindowState(state & ~filling);
    auto overflow = [&] {
        // Each layout between the docks and the frame, from the inside out:
        // a hidden frame's layouts pass a change on only as they activate.
        for (QWidget* w = this; w; w = w->parentWidget()) {
            if (QLayout* box = w->layout()) {
                box->invalidate();
                box->activate();
            }
        }
        return frame->minimumSizeHint() - area.size();
    };
    QSize over = overflow();
    if (over.width() <= 0 && over.height() <= 0) {
        frame->setWindowState(state);
        return false;
    }
    if (over.width() > 0)
        setMinimumWidth(std::max(minimumSizeHint().width(), minimumWidth() - over.width()));
    const QList<DockWidget*> docks = findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    while (over.height() > 0 && dockHeightCap > smallestDockHeight) {
        dockHeightCap = std::max(smallestDockHeight, dockHeightCap - over.height());
        for (DockWidget* dock : docks)
            dock->setMinimumHeight(std::min(dock->minimumHeight(), dockHeightCap));
        over = overflow();
    }
    if (over.height() > 0)
        setMinimumHeight(std::max(minimumSizeHint().height(), minimumHeight() - over.height()));
    frame->setWindowState(state);
    return true;
}

// A stored layout may need more room than this screen has (docks stacked for a
// taller one): the frame would grow past the available area to hold it. Such
// a layout gives way to the default one for the frame's height (Qt keeps
// floating docks on the screen itself). The frame takes `chrome` around the
// window.
void MainWindow::keepLayoutOnScreen(const QSize& chrome, int frameHeight)
{
    const QRect area = availableArea();
    if (area.isEmpty())
        return;
    const QSize room = area.size() - chrome;
    layout()->invalidate();
    const QSize needed = minimumSizeHint().expandedTo(minimumSize());
    if (needed.width() > room.width() || needed.height() > room.height())
        arrangeDefaultLayout(std::min(frameHeight, area.height()) - chrome.height());
}

void MainWindow::takeMaximizedLayout(const QSize& chrome)
{
    const MSWindow* frame = StyledWindow::window();
    maximizedLayoutWaiting = false;
    // Without one of its own the maximised frame keeps the docks as they are.
    maximizedLayoutShown = true;
    if (!frame || maximizedLayoutState.isEmpty())
        return;
    restoreState(maximizedLayoutState);
    keepLayoutOnScreen(chrome, availableArea().height());
    layout()->invalidate();
    // The frame gives the window its preferred height, not only its minimum
    // (its content expands but does not shrink): a layout asks that of it.
    const QSize least = minimumSizeHint().expandedTo(minimumSize());
    const QSize needed(least.width(), std::max(least.height(), sizeHint().height()));
    const QSize room = frame->size() - chrome;
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return;
    restoreState(normalLayoutState);
    maximizedLayoutShown = false;
    maximizedLayoutWaiting = true;
    waitingChrome = chrome;
}

void MainWindow::restoreLayout()
{
    QCoreApplication::processEvents();
    fitEditingDocks();
    // Only the first show takes the stored layouts: later shows (the frame
    // back from minimised) keep the docks as the session left them.
    if (!layoutRestored) {
        layoutRestored = true;
        if (Settings::previousVersion() >= 2 && Settings::contains(QStringLiteral("MainWindow/geometry"))) {
            const QSize chrome = frameChrome();
            const bool blocked = blockSignals(true);
            hide();
            restoreGeometry(Settings::value(QStringLiteral("MainWindow/geometry"), QByteArray()).toByteArray());
            if (Settings::contains(QStringLiteral("MainWindow/state")))
                maximizedLayoutState = Settings::value(QStringLiteral("MainWindow/state"), QByteArray()).toByteArray();
            if (Settings::contains(QStringLiteral("MainWindow/normalState")))
                normalLayoutState =
                    Settings::value(QStringLiteral("MainWindow/normalState"), QByteArray()).toByteArray();
            if (frameMaximized()) {
                if (!maximizedLayoutState.isEmpty())
                    restoreState(normalLayoutState);
                takeMaximizedLayout(chrome);
            } else {
                restoreState(normalLayoutState);
                maximizedLayoutShown = false;
                keepLayoutOnScreen(chrome, StyledWindow::window() ? StyledWindow::window()->height() : height());
            }
            show();
            blockSignals(blocked);
        } else {
            setDefaultLayout();
        }
    }
    if (!updateChecked) {
        updateChecked = true;
        checkForUpdate();
    }
    openCommandLineFiles();
}

QSize MainWindow::frameChrome() const
{
    const MSWindow* frame = StyledWindow::window();
    return frame ? frame->size() - size() : QSize(0, 0);
}

bool MainWindow::frameMaximized() const
{
    const MSWindow* frame = StyledWindow::window();
    return frame ? frame->isMaximized() : isMaximized();
}

void MainWindow::setDefaultLayout()
{
    arrangeDefaultLayout(height());
}

void MainWindow::arrangeDefaultLayout(int height)
{
    fitEditingDocks();
    const bool blocked = blockSignals(true);
    hide();
    // Taken out first: adding a dock that sits in a tab group keeps the group.
    for (DockWidget* dock : {ui->dockPresets, ui->dockHistory, ui->dockMasks, ui->dockHistogram, ui->dockBasic,
                             ui->dockAdvanced, ui->dockColor, ui->dockCurves}) {
        dock->setFloating(false);
        removeDockWidget(dock);
    }
    addDockWidget(Qt::LeftDockWidgetArea, ui->dockPresets);
    addDockWidget(Qt::LeftDockWidgetArea, ui->dockHistory);
    addDockWidget(Qt::LeftDockWidgetArea, ui->dockMasks);
    tabifyDockWidget(ui->dockPresets, ui->dockHistory);
    ui->dockPresets->raise();
    for (DockWidget* dock : {ui->dockHistogram, ui->dockBasic, ui->dockAdvanced, ui->dockColor, ui->dockCurves})
        addDockWidget(Qt::RightDockWidgetArea, dock, Qt::Vertical);
    for (DockWidget* dock : {ui->dockPresets, ui->dockHistory, ui->dockMasks, ui->dockHistogram, ui->dockBasic,
                             ui->dockAdvanced, ui->dockColor, ui->dockCurves})
        dock->show();
    const bool maximized = frameMaximized();
    if (!maximized && normalStateMissing) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
        tabifyDockWidget(ui->dockColor, ui->dockCurves);
        normalStateMissing = false;
        adjustSize();
    } else if (height < 925) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
        tabifyDockWidget(ui->dockColor, ui->dockCurves);
    } else if (height < 1145) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
    } else if (height < 1364) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
        tabifyDockWidget(ui->dockColor, ui->dockCurves);
        ui->dockColor->raise();
    } else if (height < 1853) {
        tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
    }
    ui->dockBasic->raise();
    show();
    blockSignals(blocked);
    if (maximized)
        maximizedLayoutState = saveState();
    else
        normalLayoutState = saveState();
    maximizedLayoutShown = maximized;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (signalsBlocked())
        return false;
    MSWindow* frame = StyledWindow::window();
    if (frame && watched == frame && event->type() == QEvent::WindowStateChange) {
        // The docks follow the state the frame is shown in: minimising and
        // coming back keeps them, also where a window manager ignored the
        // minimise and the frame goes from that state to another.
        const Qt::WindowStates now = frame->windowState();
        const bool toMaximized = now == Qt::WindowMaximized && !maximizedLayoutShown && !maximizedLayoutWaiting;
        const bool toNormal = now == Qt::WindowNoState && (maximizedLayoutShown || maximizedLayoutWaiting);
        if (toMaximized || toNormal) {
            const QSize chrome = frameChrome();
            const bool blocked = blockSignals(true);
            hide();
            QCoreApplication::processEvents();
            if (toMaximized) {
                normalLayoutState = saveState();
                takeMaximizedLayout(chrome);
            } else if (maximizedLayoutWaiting) {
                // The docks never left the normal layout.
                maximizedLayoutWaiting = false;
            } else {
                maximizedLayoutState = saveState();
                maximizedLayoutShown = false;
                if (!normalLayoutState.isEmpty()) {
                    restoreState(normalLayoutState);
                    keepLayoutOnScreen(chrome, frame->normalFrameGeometry().height());
                }
            }
            show();
            blockSignals(blocked);
        }
    } else if (frame && watched == frame && event->type() == QEvent::Resize) {
        if (maximizedLayoutWaiting && frame->windowState() == Qt::WindowMaximized) {
            const bool blocked = blockSignals(true);
            hide();
            takeMaximizedLayout(waitingChrome);
            show();
            blockSignals(blocked);
        }
    } else if (frame && watched == frame && event->type() == QEvent::WindowDeactivate) {
        // The releases of keys held now go to another window.
        releaseHeldKeys();
    } else if (watched == this && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat()) {
            if (event->type() == QEvent::KeyPress)
                forwardKeyPress(key->key());
            else
                forwardKeyRelease(key->key());
        }
    } else if (watched == showNeutralButton && (event->type() == QEvent::MouseButtonPress ||
                                                event->type() == QEvent::MouseButtonRelease)) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            ui->imageArea->applyNeutralPreset(event->type() == QEvent::MouseButtonPress);
    } else if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const bool editing = watched == ui->basicPanel || watched == ui->advancedPanel ||
                             watched == ui->colorPanel || watched == ui->curvesPanel || watched == ui->presetsPanel;
        const bool other = watched == ui->historyPanel || watched == ui->histogramPanel || watched == ui->masksPanel;
        if (editing) {
            maskOverlaySuppressed = event->type() == QEvent::Enter;
            ui->imageArea->renderAndRepaint();
        } else if (other && maskOverlaySuppressed) {
            maskOverlaySuppressed = false;
            ui->imageArea->renderAndRepaint();
        }
    }
    return false;
}

void MainWindow::forwardKeyPress(int key)
{
    if (pendingKeyReleases.remove(key))
        return;
    heldKeys.insert(key);
    ui->imageArea->keyPressed(key);
}

void MainWindow::forwardKeyRelease(int key)
{
    // A key pressed while another window had the keyboard is not the view's.
    if (!heldKeys.contains(key))
        return;
    const int number = ++keyReleaseCount;
    pendingKeyReleases.insert(key, number);
    QTimer::singleShot(kRepeatPressWaitMs, this, [this, key, number] {
        if (pendingKeyReleases.value(key) != number)
            return;
        pendingKeyReleases.remove(key);
        heldKeys.remove(key);
        ui->imageArea->keyReleased(key);
    });
}

void MainWindow::releaseHeldKeys()
{
    const QSet<int> keys = heldKeys;
    heldKeys.clear();
    pendingKeyReleases.clear();
    for (int key : keys)
        ui->imageArea->keyReleased(key);
}

void MainWindow::installLayoutFilters()
{
    installEventFilter(this);
    if (MSWindow* frame = StyledWindow::window())
        frame->installEventFilter(this);
    for (QObject* watched : std::initializer_list<QObject*>{
             ui->basicPanel, ui->advancedPanel, ui->colorPanel, ui->curvesPanel, ui->presetsPanel,
             ui->historyPanel, ui->histogramPanel, ui->masksPanel, showNeutralButton})
        if (watched)
            watched->installEventFilter(this);
}
