// The main window's form: the image area's place, the docks with their
// panels, the toolbar, the hidden menu bar, the status bar and the actions.
#pragma once

#include <QCoreApplication>

// Declares the pointers that make up the main window's form: its actions, the central widget with
// its layout and image area, the menu bar with its File menu, the toolbar, the status bar, and
// eight docks, each paired with the panel it holds. Forward declarations keep the widget headers
// out of this one. setupUi takes the window to build into, and retranslateUi takes it to set the
// texts. The main window's sources then reach every widget through these pointers, as
// ui->imageArea or ui->dockBasic.
class AdvancedPanel;
class BasicPanel;
class ColorPanel;
class CurvesPanel;
class DockWidget;
class HistogramPanel;
class HistoryPanel;
class ImageArea;
class MasksPanel;
class PresetsPanel;
class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QWidget;

namespace Ui {

// Not a QObject: the macro below gives it tr() under the MainWindow context, so its texts are
// translated as the window's own.
class MainWindow {
    Q_DECLARE_TR_FUNCTIONS(MainWindow)
public:
    QAction* actionNew;
    QAction* actionOpenProject;
    QAction* actionSaveProject;
    QAction* actionSaveProjectAs;
    QAction* actionSave;
    QAction* actionSaveAs;
    QAction* actionExternalEditor;
    QAction* actionExternalEditorPath;
    QAction* actionNextSeriesImage;
    QAction* actionBatchProcess;
    QAction* actionStopBatchProcess;
    QAction* actionImageColorProfile;
    QAction* actionUndo;
    QAction* actionRedo;
    QAction* actionViewAt100;
    QAction* actionFitToScreen;
    QAction* actionZoomIn;
    QAction* actionZoomOut;
    QAction* actionShowNeutral;
    QAction* actionSplitView;
    QAction* actionRotateRight;
    QAction* actionRotateLeft;
    QAction* actionFlipHorizontal;
    QAction* actionFlipVertical;
    QAction* actionMonitorColorProfile;
    QAction* actionBackground;
    QAction* actionLayout;
    QAction* actionProgramOptions;
    QAction* actionInfo;

    QWidget* centralWidget;
    QVBoxLayout* verticalLayout;
    ::ImageArea* imageArea;
    QMenuBar* menuBar;
    QMenu* menuFile;
    QToolBar* mainToolBar;
    QStatusBar* statusBar;

    // The layout code removes, re-adds, tabs, raises and closes all eight docks through these
    // pointers, and the event filter compares the panels with watched objects, so each pair must
    // point at the dock and the panel inside it.
    DockWidget* dockPresets;
    PresetsPanel* presetsPanel;
    DockWidget* dockHistogram;
    HistogramPanel* histogramPanel;
    DockWidget* dockBasic;
    BasicPanel* basicPanel;
    DockWidget* dockAdvanced;
    AdvancedPanel* advancedPanel;
    DockWidget* dockColor;
    ColorPanel* colorPanel;
    DockWidget* dockCurves;
    CurvesPanel* curvesPanel;
    DockWidget* dockMasks;
    MasksPanel* masksPanel;
    DockWidget* dockHistory;
    HistoryPanel* historyPanel;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};

} // namespace Ui
