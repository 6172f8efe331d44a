/*
 * Builds the main window's widgets in code: the actions, the image view in the centre, a File
 * menu, the tool bar, eight docks and the status bar. setupUi first creates every object and then
 * calls retranslateUi, which sets all texts, shortcuts and tool tips. Last, connectSlotsByName
 * links each child's signals to the window's slots named on_<objectName>_<signal>. That order is
 * required: retranslateUi reaches every action, the menu and every dock, and the slot connection
 * finds only children that already exist with the right object names.
 */
#include "app/MainWindowForm.h"

#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/look/DockWidget.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace Ui {

namespace {

// The action is parented to the window, so the window owns and deletes it. The object name is what
// connectSlotsByName matches; for example, "actionUndo" reaches on_actionUndo_triggered.
QAction* makeAction(QMainWindow* window, const char* name)
{
    auto* action = new QAction(window);
    action->setObjectName(QLatin1String(name));
    return action;
}

// Whether a dock holds its panel directly or inside a scroll area.
enum class Content { Fixed, Scrolls };

// Creates the panel and writes it through the reference, so the caller's Ui member is set as a
// side effect. The dock's size is pinned between minimum and maximum; where both are equal, the
// dock has a fixed size.
template <class Panel>
DockWidget* makeDock(QMainWindow* window, const char* dockName, Panel*& panel, const char* panelName,
                     Qt::DockWidgetArea area, QSize minimum, QSize maximum, Content content = Content::Fixed)
{
    auto* dock = new DockWidget(window);
    dock->setObjectName(QLatin1String(dockName));
    // DockWidgetClosable is left out, so the user can move or float a dock but not close it.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // The panel is created without a parent and is reparented when it is set into the dock or the
    // scroll area.
    panel = new Panel();
    panel->setObjectName(QLatin1String(panelName));
    dock->setMinimumSize(minimum);
    dock->setMaximumSize(maximum);
    if (content == Content::Scrolls) {
        // A window shorter than the dock column squeezes the dock; its rows then
        // scroll at their full height rather than being drawn over each other
        // (MainWindow::fitEditingDocks gives the dock the height they need).
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("dockScrollArea"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setWidget(panel);
        dock->setWidget(scroll);
    } else {
        dock->setWidget(panel);
    }
    // Docks added to the same area stack in the order of these calls, which makes the call order
    // in setupUi the initial top-to-bottom order.
    window->addDockWidget(area, dock);
    return dock;
}

} // namespace

void MainWindow::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(1234, 1874);
    // The frame's first size, 1200 pixels wide, holds it with the frame's border.
    window->setMinimumSize(1194, 560);
    window->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);

    // Checked contains the Checkable bit, so a Checked entry is made checkable before it is
    // checked. Disabled is a separate bit.
    enum ActionFlags { Plain = 0, Checkable = 1, Checked = 2 | Checkable, Disabled = 4 };
    // Each row holds a reference to a Ui member pointer, so the loop below fills the members
    // themselves.
    const struct {
        QAction*& action;
        const char* name;
        int flags;
    } actions[] = {
        {actionNew, "actionNew", Plain},
        {actionOpenProject, "actionOpenProject", Plain},
        {actionSaveProject, "actionSaveProject", Plain},
        {actionSaveProjectAs, "actionSaveProjectAs", Plain},
        {actionSave, "actionSave", Plain},
        {actionSaveAs, "actionSaveAs", Plain},
        {actionExternalEditor, "actionExternalEditor", Plain},
        {actionExternalEditorPath, "actionExternalEditorPath", Plain},
        {actionNextSeriesImage, "actionNextSeriesImage", Checked},
        {actionBatchProcess, "actionBatchProcess", Checkable},
        {actionStopBatchProcess, "actionStopBatchProcess", Disabled},
        {actionImageColorProfile, "actionImageColorProfile", Plain},
        {actionUndo, "actionUndo", Plain},
        {actionRedo, "actionRedo", Plain},
        {actionViewAt100, "actionViewAt100", Plain},
        {actionFitToScreen, "actionFitToScreen", Plain},
        {actionZoomIn, "actionZoomIn", Plain},
        {actionZoomOut, "actionZoomOut", Plain},
        {actionShowNeutral, "actionShowNeutral", Checkable},
        {actionSplitView, "actionSplitView", Checkable},
        {actionRotateRight, "actionRotateRight", Plain},
        {actionRotateLeft, "actionRotateLeft", Plain},
        {actionFlipHorizontal, "actionFlipHorizontal", Plain},
        {actionFlipVertical, "actionFlipVertical", Plain},
        {actionMonitorColorProfile, "actionMonitorColorProfile", Checked},
        {actionBackground, "actionBackground", Plain},
        {actionLayout, "actionLayout", Plain},
        {actionProgramOptions, "actionProgramOptions", Plain},
        {actionInfo, "actionInfo", Plain},
    };
    for (const auto& a : actions) {
        a.action = makeAction(window, a.name);
        if (a.flags & Checkable)
            a.action->setCheckable(true);
        // Both bits must be set. Checkable (1) gives 1 & 3 = 1, which is not 3, so the action
        // stays unchecked. Checked (3) gives 3, so the action is checked.
        if ((a.flags & Checked) == Checked)
            a.action->setChecked(true);
        if (a.flags & Disabled)
            a.action->setEnabled(false);
    }

    // The central widget's zero-margin layout holds only the image view, so the view fills the
    // space between the docks.
    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    verticalLayout = new QVBoxLayout(centralWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    imageArea = new ::ImageArea(centralWidget);
    imageArea->setObjectName(QStringLiteral("imageArea"));
    // With ClickFocus the view takes the keyboard only when clicked, not through Tab. With
    // accepted drops, files dropped on the view reach it.
    imageArea->setFocusPolicy(Qt::ClickFocus);
    imageArea->setAcceptDrops(true);
    verticalLayout->addWidget(imageArea);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // The File menu holds only New and Save; every other action is reached from the tool bar.
    menuFile = new QMenu(menuBar);
    menuFile->setObjectName(QStringLiteral("menuFile"));
    window->setMenuBar(menuBar);
    menuBar->addAction(menuFile->menuAction());
    menuFile->addAction(actionNew);
    menuFile->addAction(actionSave);

    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    mainToolBar->setMovable(false);
    mainToolBar->setIconSize(QSize(22, 22));
    mainToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    mainToolBar->setToolTipDuration(-1);
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    // A null entry in the list below stands for a separator, which the loop turns into
    // addSeparator.
    QAction* const separator = nullptr;
    // actionSaveProjectAs, actionExternalEditorPath and actionSplitView are created and named but
    // not placed on the tool bar here.
    for (QAction* action : {actionNew, separator, actionOpenProject, actionSaveProject, separator, actionSave,
                            actionSaveAs, actionExternalEditor, separator, actionNextSeriesImage, actionBatchProcess,
                            actionStopBatchProcess, actionImageColorProfile, actionUndo, actionRedo, actionViewAt100,
                            actionFitToScreen, actionZoomIn, actionZoomOut, actionShowNeutral, actionRotateRight,
                            actionRotateLeft, actionFlipHorizontal, actionFlipVertical, actionMonitorColorProfile,
                            separator, actionBackground, actionLayout, actionProgramOptions, separator, actionInfo}) {
        if (action)
            mainToolBar->addAction(action);
        else
            mainToolBar->addSeparator();
    }

    // The left docks share this maximum: about one column wide, while their height may grow with
    // the window.
    const QSize wide(202, 524287);
    dockPresets = makeDock(window, "dockPresets", presetsPanel, "presetsPanel", Qt::LeftDockWidgetArea,
                           QSize(201, 200), wide);
    // Minimum equals maximum, so the histogram dock keeps a fixed size of 201 by 105.
    dockHistogram = makeDock(window, "dockHistogram", histogramPanel, "histogramPanel", Qt::RightDockWidgetArea,
                             QSize(201, 105), QSize(201, 105));
    dockHistogram->setFloating(false);
    // Basic, Advanced and Color are the three docks whose rows scroll when the window is too short
    // to show them in full.
    dockBasic = makeDock(window, "dockBasic", basicPanel, "basicPanel", Qt::RightDockWidgetArea, QSize(201, 509),
                         QSize(201, 509), Content::Scrolls);
    dockAdvanced = makeDock(window, "dockAdvanced", advancedPanel, "advancedPanel", Qt::RightDockWidgetArea,
                            QSize(201, 508), QSize(201, 508), Content::Scrolls);
    dockColor = makeDock(window, "dockColor", colorPanel, "colorPanel", Qt::RightDockWidgetArea, QSize(201, 438),
                         QSize(201, 438), Content::Scrolls);
    dockCurves = makeDock(window, "dockCurves", curvesPanel, "curvesPanel", Qt::RightDockWidgetArea,
                          QSize(201, 238), QSize(201, 238));
    // The curves panel asks for vertical room, but its dock still pins it to 238 pixels high.
    curvesPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    dockMasks = makeDock(window, "dockMasks", masksPanel, "masksPanel", Qt::LeftDockWidgetArea, QSize(201, 250),
                         wide);
    dockHistory = makeDock(window, "dockHistory", historyPanel, "historyPanel", Qt::LeftDockWidgetArea,
                           QSize(201, 250), wide);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(true);
    window->setStatusBar(statusBar);

    // Texts come only after every action, the menu and every dock exist, because retranslateUi
    // uses them all. Slots are connected last, once all named children are in place.
    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

// Sets every user-visible string. Each call overwrites the texts, shortcuts and tool tips set by
// an earlier call.
void MainWindow::retranslateUi(QMainWindow*)
{
    struct Text {
        QAction* action;
        QString text;
        QString shortcut;
        QString toolTip;
    };
    // A tool tip given here is used as written; an empty one is built in the loop below from the
    // text and the shortcut.
    const Text texts[] = {
        {actionNew, tr("New image"), QStringLiteral("Ctrl+N"), QString()},
        {actionOpenProject, tr("Open project"), QString(), QString()},
        {actionSaveProject, tr("Save project"), QStringLiteral("Ctrl+A"), QString()},
        {actionSaveProjectAs, tr("Save project As..."), QStringLiteral("Ctrl+Shift+A"), tr("Save project As...")},
        {actionSave, tr("Save image"), QStringLiteral("Ctrl+S"), QString()},
        {actionSaveAs, tr("Save image As..."), QStringLiteral("Ctrl+Shift+S"), QString()},
        {actionExternalEditor, tr("Open image in external editor"), QStringLiteral("Ctrl+E"), QString()},
        {actionExternalEditorPath, tr("External editor path..."), QString(), QString()},
        {actionNextSeriesImage, tr("Processing next image"), QString(), tr("Processing next image")},
        {actionBatchProcess, tr("Batch process"), QStringLiteral("Ctrl+B"), QString()},
        {actionStopBatchProcess, tr("Stop batch process"), QString(), tr("Stop batch process")},
        {actionImageColorProfile, tr("Image color profile"), QString(), QString()},
        {actionUndo, tr("Undo"), QStringLiteral("Ctrl+Z"), QString()},
        {actionRedo, tr("Redo"), QStringLiteral("Ctrl+Shift+Z"), QString()},
        {actionViewAt100, tr("View at 100%"), QStringLiteral("Ctrl+Alt+0"), QString()},
        {actionFitToScreen, tr("Fit to screen"), QStringLiteral("Ctrl+0"), QString()},
        {actionZoomIn, tr("Zoom in"), QStringLiteral("Ctrl++"), QString()},
        {actionZoomOut, tr("Zoom out"), QStringLiteral("Ctrl+-"), QString()},
        // The key N acts through the image view, so the action carries no shortcut.
        {actionShowNeutral, tr("Show with the neutral preset"), QString(), tr("Show with the neutral preset") + QStringLiteral(" [N]")},
        {actionSplitView, tr("Before/after split view"), QString(), QString()},
        {actionRotateRight, tr("Rotate right"), QString(), QString()},
        {actionRotateLeft, tr("Rotate left"), QString(), QString()},
        {actionFlipHorizontal, tr("Flip horizontal"), QString(), QString()},
        {actionFlipVertical, tr("Flip vertical"), QString(), QString()},
        {actionMonitorColorProfile, tr("Monitor color profile"), QString(), QString()},
        {actionBackground, tr("Background color"), QString(), QString()},
        {actionLayout, tr("Set the default layout"), QString(), QString()},
        {actionProgramOptions, tr("Program options"), QString(), tr("Program options")},
        {actionInfo, tr("About"), QString(), QString()},
    };
    for (const Text& t : texts) {
        t.action->setText(t.text);
        t.action->setIconText(t.text);
        // An empty string gives an empty key sequence, so actions listed without a shortcut have
        // none, and a repeated call clears any earlier shortcut.
        t.action->setShortcut(QKeySequence(t.shortcut));
        // For actionSave, with no tool tip and Ctrl+S, the tip becomes "Save image [Ctrl+S]". For
        // actionOpenProject, with neither, it is "Open project". For actionSaveProjectAs, its own
        // tip is kept, so Ctrl+Shift+A is not shown in it.
        if (!t.toolTip.isEmpty())
            t.action->setToolTip(t.toolTip);
        else if (!t.shortcut.isEmpty())
            t.action->setToolTip(t.text + QStringLiteral(" [") + t.shortcut + QLatin1Char(']'));
        else
            t.action->setToolTip(t.text);
    }
    // The menu and the docks take their titles here rather than in setupUi, so they follow the
    // same translation pass as the actions.
    menuFile->setTitle(tr("File"));
    dockPresets->setTitle(tr("Presets"));
    dockHistogram->setTitle(tr("Histogram"));
    dockBasic->setTitle(tr("Basic"));
    dockAdvanced->setTitle(tr("Advanced"));
    dockColor->setTitle(tr("Color"));
    dockCurves->setTitle(tr("Curves"));
    dockMasks->setTitle(tr("Masks"));
    dockHistory->setTitle(tr("History"));
}

} // namespace Ui
