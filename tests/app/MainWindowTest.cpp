// The main window: construction, actions and menus, colour management and
// the editing state with undo, driven offscreen through its real widgets.
#include "FileDialogAnswer.h"
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"

#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/Image.h"
#include "hdrimage/PictureFixtures.h"
#include "imagefiles/IccProfile.h"
#include "presets/CurrentPreset.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/LCHControl.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/ParameterControl.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/editing/RowDriver.h"
#include "ui/look/DockWidget.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QFileDialog>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QtTest/QTest>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>

namespace {

// The catalogue as the program builds it at start: built-in profiles beside
// the program, the monitor's profile (none here: the built-in sRGB record)
// and the installed profiles.
std::shared_ptr<HDRImage> smallMainWindowPicture()
{
    // A 96 x 64 synthetic picture tagged with sRGB, the same profile install() hands over by
    // default. At this size the preview keeps scale 1.
    auto picture = fixtures::syntheticPicture(96, 64);
    picture->setColorProfile(srgbProfile());
    return picture;
}

// Installs the small picture as a merge would, with the name "small-HDR" and no metadata. After
// this, the actions that need a picture turn on.
void install(MainWindow& window, const IccProfile& profile = srgbProfile())
{
    window.installMergedImage(smallMainWindowPicture(), QStringLiteral("small-HDR"), profile, QByteArray());
}

// The actions that must be disabled while no picture is loaded. Undo and Redo are included; they
// stay off until there is history.
const std::vector<QAction*> imageActions(Ui::MainWindow* f)
{
    return {f->actionSaveProject, f->actionSave,          f->actionSaveAs,       f->actionExternalEditor,
            f->actionUndo,        f->actionRedo,          f->actionImageColorProfile, f->actionViewAt100,
            f->actionFitToScreen, f->actionZoomIn,        f->actionZoomOut,      f->actionShowNeutral,
            f->actionSplitView,   f->actionRotateLeft,    f->actionRotateRight,  f->actionFlipHorizontal,
            f->actionFlipVertical};
}

// Finds the basic panel's "brightness" row and the slider inside it. Returns nullptr when either
// one is missing.
QSlider* brightnessSlider(MainWindow& window)
{
    QWidget* row = window.form()->basicPanel->findChild<QWidget*>(QStringLiteral("brightness"));
    return row ? row->findChild<QSlider*>(QStringLiteral("slider")) : nullptr;
}

// The slider clamps at its maximum, so steps past it leave the value unchanged.
void dragSlider(QSlider* slider, int steps)
{
    // Keyboard steps go through the same valueChanged road as a drag.
    for (int i = 0; i < steps; ++i)
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

} // namespace

// Checks the frame, its size limits, the eight docks and their tab groups, the disabled actions
// and the starting preset. It also checks that the temporary folder lives exactly as long as the
// window.
TEST(MainWindow, ConstructionGivesTheDocksTabsAndAnEmptyState)
{
    initCatalogue();
    // Declared outside the window's scope so the folder can still be checked after the window is
    // destroyed.
    QString folder;
    {
        MainWindow window;
        Ui::MainWindow* f = window.form();
        EXPECT_EQ(window.windowTitle(), QStringLiteral("VUO-HDR Wenda 2.7"));
        // mainWindowFrame is the outer frame while the window lives, and it is nullptr again once
        // the window is gone (checked at the end).
        EXPECT_EQ(mainWindowFrame, window.StyledWindow::window());
        EXPECT_EQ(mainWindowFrame->windowTitle(), QStringLiteral("VUO-HDR Wenda 2.7"));
        EXPECT_TRUE(f->menuBar->isHidden());
        // On a screen that cannot hold the frame at these minimums (the
        // offscreen one is 800 x 600) they give way, so that it fits there:
        // the width to the screen's, the docks down to 150 pixels.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The exact minimums are expected only when the screen can hold 1200 x 710. Otherwise they
        // only have to stay at or below the designed values and fit the available area.
        const bool designed = GuiTest::screenHolds(QSize(1200, 710));
        if (designed) {
            EXPECT_EQ(window.minimumSize(), QSize(1194, 560));
        } else {
            EXPECT_LE(window.minimumWidth(), 1194);
            EXPECT_LE(window.minimumHeight(), 560);
            EXPECT_LE(mainWindowFrame->minimumSizeHint().width(), area.width());
            EXPECT_LE(mainWindowFrame->minimumSizeHint().height(), area.height());
        }
        // On a small screen, expected minimum heights are capped at 150. For example, Basic's 509
        // becomes 150, and the 250 of the scrolling docks also becomes 150.
        auto minimumHeight = [designed](int height) { return designed ? height : std::min(height, 150); };
        EXPECT_EQ(window.contextMenuPolicy(), Qt::NoContextMenu);
        // On a first start, with no stored layout, the frame opens maximised.
        EXPECT_TRUE(mainWindowFrame->windowState() & Qt::WindowMaximized) << "first start";

        // One row per dock: its object and panel names, title, dock area, and minimum and maximum
        // sizes.
        const struct {
            DockWidget* dock;
            QWidget* panel;
            const char* name;
            const char* panelName;
            const char* title;
            Qt::DockWidgetArea area;
            QSize minimum, maximum;
        } docks[] = {
            {f->dockPresets, (QWidget*)f->presetsPanel, "dockPresets", "presetsPanel", "Presets", Qt::LeftDockWidgetArea, {201, 200}, {202, 524287}},
            {f->dockHistogram, (QWidget*)f->histogramPanel, "dockHistogram", "histogramPanel", "Histogram", Qt::RightDockWidgetArea, {201, 105}, {201, 105}},
            {f->dockBasic, (QWidget*)f->basicPanel, "dockBasic", "basicPanel", "Basic", Qt::RightDockWidgetArea, {201, 509}, {201, 509}},
            {f->dockAdvanced, (QWidget*)f->advancedPanel, "dockAdvanced", "advancedPanel", "Advanced", Qt::RightDockWidgetArea, {201, 508}, {201, 508}},
            {f->dockColor, (QWidget*)f->colorPanel, "dockColor", "colorPanel", "Color", Qt::RightDockWidgetArea, {201, 438}, {201, 438}},
            {f->dockCurves, (QWidget*)f->curvesPanel, "dockCurves", "curvesPanel", "Curves", Qt::RightDockWidgetArea, {201, 238}, {201, 238}},
            {f->dockMasks, (QWidget*)f->masksPanel, "dockMasks", "masksPanel", "Masks", Qt::LeftDockWidgetArea, {201, 250}, {202, 524287}},
            {f->dockHistory, (QWidget*)f->historyPanel, "dockHistory", "historyPanel", "History", Qt::LeftDockWidgetArea, {201, 250}, {202, 524287}},
        };
        for (const auto& d : docks) {
            SCOPED_TRACE(d.name);
            EXPECT_EQ(d.dock->objectName(), QLatin1String(d.name));
            EXPECT_EQ(d.panel->objectName(), QLatin1String(d.panelName));
            QWidget* holder = d.dock->widget();
            // When the dock holds a scroll area, the panel is its inner widget. Only the widths
            // are exact then, and the height limits are bounds.
            if (auto* scroll = qobject_cast<QScrollArea*>(holder)) {
                // The editing docks are as tall as their rows need, at least the
                // given height, and give way to a shorter window down to 250
                // pixels, their rows then scrolling.
                holder = scroll->widget();
                EXPECT_EQ(d.dock->minimumWidth(), d.minimum.width());
                EXPECT_EQ(d.dock->maximumWidth(), d.maximum.width());
                EXPECT_LE(d.dock->minimumHeight(), 250);
                EXPECT_GE(d.dock->minimumHeight(), minimumHeight(250));
                EXPECT_GE(d.dock->maximumHeight(), d.maximum.height());
            } else {
                EXPECT_EQ(d.dock->minimumWidth(), d.minimum.width());
                EXPECT_LE(d.dock->minimumHeight(), d.minimum.height());
                EXPECT_GE(d.dock->minimumHeight(), minimumHeight(d.minimum.height()));
                EXPECT_EQ(d.dock->maximumSize(), d.maximum);
            }
            EXPECT_EQ(holder, d.panel);
            EXPECT_EQ(d.dock->windowTitle(), QLatin1String(d.title));
            EXPECT_EQ(window.dockWidgetArea(d.dock), d.area);
            // No dock can be closed; all can be moved between the left and right areas only.
            EXPECT_FALSE(d.dock->features() & QDockWidget::DockWidgetClosable);
            EXPECT_TRUE(d.dock->features() & QDockWidget::DockWidgetMovable);
            EXPECT_EQ(d.dock->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
            EXPECT_FALSE(d.dock->isFloating());
        }
        // Tab groups: Presets with History, and Basic with Advanced, Color and Curves. Both lists
        // are sorted by pointer so that tab order does not matter. Histogram and Masks stand
        // alone.
        EXPECT_EQ(window.tabifiedDockWidgets(f->dockPresets), QList<QDockWidget*>{f->dockHistory});
        QList<QDockWidget*> editing = window.tabifiedDockWidgets(f->dockBasic);
        std::sort(editing.begin(), editing.end());
        QList<QDockWidget*> expected{f->dockAdvanced, f->dockColor, f->dockCurves};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(editing, expected);
        EXPECT_TRUE(window.tabifiedDockWidgets(f->dockHistogram).isEmpty());
        EXPECT_TRUE(window.tabifiedDockWidgets(f->dockMasks).isEmpty());
        EXPECT_FALSE(f->dockMasks->isHidden());

        // With no picture, the history panel and every image action are disabled, and there is no
        // picture.
        EXPECT_FALSE(f->historyPanel->isEnabled());
        for (QAction* action : imageActions(f))
            EXPECT_FALSE(action->isEnabled()) << qPrintable(action->objectName());
        EXPECT_FALSE(window.picture());

        // The global currentPreset is the window's edited preset. It is a separate copy of Default
        // that compares equal to the built-in one, masks aside. Both modified flags start true.
        ASSERT_TRUE(currentPreset);
        EXPECT_EQ(currentPreset, window.editedPreset());
        EXPECT_EQ(currentPreset->name, QStringLiteral("Default"));
        EXPECT_NE(currentPreset, defaultPreset()) << "a copy, never the built-in object";
        EXPECT_NE(currentPreset, findPresetByName(QStringLiteral("Default")));
        EXPECT_TRUE(currentPreset->equalsWithoutMasks(*defaultPreset()));
        EXPECT_TRUE(window.isImageModified());
        EXPECT_TRUE(window.isProjectModified());

        // The temporary folder's name starts with "vuohdrw2-". It exists while the window lives.
        folder = window.temporaryFolder();
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QLatin1String("vuohdrw2-")));
        EXPECT_TRUE(QDir(folder).exists());
    }
    EXPECT_FALSE(QDir(folder).exists()) << "removed with the window";
    EXPECT_EQ(mainWindowFrame, nullptr);
}

// Checks every tool-bar action's name, texts, shortcut, tool tip, icon and checkable, checked,
// visible and enabled state, with and without a picture. Then it checks the tool-bar order, the
// button popup modes and the neutral action.
TEST(MainWindow, ActionsCarryTheirTextsShortcutsIconsAndEnabledStates)
{
    initCatalogue();
    MainWindow window;
    Ui::MainWindow* f = window.form();
    // Bit flags, OR-ed together in the table's last column.
    enum Flags { None = 0, Checkable = 1, Checked = 2, Hidden = 4, NeedsPicture = 8, NeverEnabled = 16, NoIcon = 32 };
    const struct {
        QAction* action;
        const char* name;
        const char* text;
        const char* shortcut;
        const char* toolTip;
        // An empty shortcut string stands for no shortcut. A null tool tip means the test skips
        // that check: the two profile actions carry their current choice in the tool tip, as the
        // monitor tests show.
        int flags;
    } rows[] = {
        {f->actionNew, "actionNew", "New image", "Ctrl+N", "New image [Ctrl+N]", None},
        {f->actionOpenProject, "actionOpenProject", "Open project", "", "Open project", None},
        {f->actionSaveProject, "actionSaveProject", "Save project", "Ctrl+A", "Save project [Ctrl+A]", NeedsPicture},
        {f->actionSaveProjectAs, "actionSaveProjectAs", "Save project As...", "Ctrl+Shift+A", "Save project As...", NoIcon},
        {f->actionSave, "actionSave", "Save image", "Ctrl+S", "Save image [Ctrl+S]", NeedsPicture},
        {f->actionSaveAs, "actionSaveAs", "Save image As...", "Ctrl+Shift+S", "Save image As... [Ctrl+Shift+S]", NeedsPicture},
        {f->actionExternalEditor, "actionExternalEditor", "Open image in external editor", "Ctrl+E", "Open image in external editor [Ctrl+E]", NeedsPicture},
        {f->actionExternalEditorPath, "actionExternalEditorPath", "External editor path...", "", "External editor path...", NoIcon},
        {f->actionNextSeriesImage, "actionNextSeriesImage", "Processing next image", "", "Processing next image", Checkable | Checked | Hidden},
        {f->actionBatchProcess, "actionBatchProcess", "Batch process", "Ctrl+B", "Batch process [Ctrl+B]", Checkable},
        {f->actionStopBatchProcess, "actionStopBatchProcess", "Stop batch process", "", "Stop batch process", NeverEnabled},
        {f->actionImageColorProfile, "actionImageColorProfile", "Image color profile", "", nullptr, NeedsPicture},
        {f->actionUndo, "actionUndo", "Undo", "Ctrl+Z", "Undo [Ctrl+Z]", NeverEnabled},
        {f->actionRedo, "actionRedo", "Redo", "Ctrl+Shift+Z", "Redo [Ctrl+Shift+Z]", NeverEnabled},
        {f->actionViewAt100, "actionViewAt100", "View at 100%", "Ctrl+Alt+0", "View at 100% [Ctrl+Alt+0]", NeedsPicture},
        {f->actionFitToScreen, "actionFitToScreen", "Fit to screen", "Ctrl+0", "Fit to screen [Ctrl+0]", NeedsPicture},
        {f->actionZoomIn, "actionZoomIn", "Zoom in", "Ctrl++", "Zoom in [Ctrl++]", NeedsPicture},
        {f->actionZoomOut, "actionZoomOut", "Zoom out", "Ctrl+-", "Zoom out [Ctrl+-]", NeedsPicture},
        {f->actionShowNeutral, "actionShowNeutral", "Show with the neutral preset", "", "Show with the neutral preset [N]", Checkable | NeedsPicture},
        {f->actionSplitView, "actionSplitView", "Before/after split view", "", "Before/after split view", Checkable | NeedsPicture},
        {f->actionRotateRight, "actionRotateRight", "Rotate right", "", "Rotate right", NeedsPicture},
        {f->actionRotateLeft, "actionRotateLeft", "Rotate left", "", "Rotate left", NeedsPicture},
        {f->actionFlipHorizontal, "actionFlipHorizontal", "Flip horizontal", "", "Flip horizontal", NeedsPicture},
        {f->actionFlipVertical, "actionFlipVertical", "Flip vertical", "", "Flip vertical", NeedsPicture},
        {f->actionMonitorColorProfile, "actionMonitorColorProfile", "Monitor color profile", "", nullptr, Checkable | Checked},
        {f->actionBackground, "actionBackground", "Background color", "", "Background color", None},
        {f->actionLayout, "actionLayout", "Set the default layout", "", "Set the default layout", None},
        {f->actionProgramOptions, "actionProgramOptions", "Program options", "", "Program options", None},
        {f->actionInfo, "actionInfo", "About", "", "About", None},
    };
    // Guards against a row being added to or dropped from the table by mistake.
    EXPECT_EQ(std::size(rows), 29u);
    auto check = [&](bool withPicture) {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.action->objectName(), QLatin1String(r.name));
            EXPECT_EQ(r.action->text(), QLatin1String(r.text));
            EXPECT_EQ(r.action->iconText(), QLatin1String(r.text));
            EXPECT_EQ(r.action->shortcut(), QKeySequence(QLatin1String(r.shortcut)));
            if (r.toolTip) {
                EXPECT_EQ(r.action->toolTip(), QLatin1String(r.toolTip));
            }
            // Only NoIcon actions lack an icon. Every other one must render a 22 x 22 pixmap, the
            // tool bar's icon size.
            EXPECT_EQ(r.action->icon().isNull(), bool(r.flags & NoIcon));
            if (!(r.flags & NoIcon)) {
                EXPECT_FALSE(r.action->icon().pixmap(22, 22).isNull());
            }
            EXPECT_EQ(r.action->isCheckable(), bool(r.flags & Checkable));
            EXPECT_EQ(r.action->isChecked(), bool(r.flags & Checked));
            EXPECT_EQ(r.action->isVisible(), !(r.flags & Hidden));
            // A hidden action counts as disabled.
            const bool enabled = !(r.flags & (NeverEnabled | Hidden)) && (withPicture || !(r.flags & NeedsPicture));
            EXPECT_EQ(r.action->isEnabled(), enabled) << (withPicture ? "with" : "without") << " a picture";
        }
    };
    // The same table is checked before and after a picture is installed; only NeedsPicture rows
    // differ.
    check(false);
    install(window);
    check(true);

    // Toolbar order: actions, separators (|), spacers (~ expanding, a number: fixed width).
    QStringList order;
    // Widget actions on this tool bar are spacers. Both their size policies must be Expanding. A
    // spacer with no maximum width is written "~", a fixed one as its width, and a "?" marks a
    // spacer whose minimum and maximum differ.
    for (QAction* action : f->mainToolBar->actions()) {
        if (action->isSeparator()) {
            order << QStringLiteral("|");
        } else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
            QWidget* spacer = f->mainToolBar->widgetForAction(widgetAction);
            ASSERT_TRUE(spacer);
            EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
            order << (spacer->maximumWidth() == QWIDGETSIZE_MAX ? QStringLiteral("~")
                                                                 : QString::number(spacer->minimumWidth()) +
                                                                       (spacer->minimumWidth() == spacer->maximumWidth() ? QString() : QStringLiteral("?")));
        } else {
            // Strips the "action" prefix, so "actionZoomIn" is written as "ZoomIn".
            order << action->objectName().mid(6);
        }
    }
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("New | OpenProject SaveProject | Save SaveAs ExternalEditor | NextSeriesImage BatchProcess "
                             "StopBatchProcess ImageColorProfile ~ 66 Undo Redo 16 ViewAt100 FitToScreen ZoomIn ZoomOut "
                             "16 ShowNeutral ~ RotateRight RotateLeft FlipHorizontal FlipVertical 20 "
                             "MonitorColorProfile | Background Layout ProgramOptions | Info"));
    EXPECT_EQ(f->mainToolBar->iconSize(), QSize(22, 22));
    EXPECT_EQ(f->mainToolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(f->mainToolBar->isMovable());
    EXPECT_EQ(f->mainToolBar->toolTipDuration(), -1);
    // The hidden menu bar's File menu holds only New and Save.
    EXPECT_EQ(f->menuFile->actions(), (QList<QAction*>{f->actionNew, f->actionSave}));

    const struct {
        QAction* action;
        QToolButton::ToolButtonPopupMode mode;
    } buttons[] = {
        {f->actionImageColorProfile, QToolButton::InstantPopup}, {f->actionBackground, QToolButton::InstantPopup},
        {f->actionExternalEditor, QToolButton::MenuButtonPopup}, {f->actionSaveProject, QToolButton::MenuButtonPopup},
        {f->actionMonitorColorProfile, QToolButton::MenuButtonPopup},
    };
    // InstantPopup opens the menu on any click. MenuButtonPopup keeps a click for the action and
    // puts the menu on the button's arrow.
    for (const auto& b : buttons) {
        auto* button = qobject_cast<QToolButton*>(f->mainToolBar->widgetForAction(b.action));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->popupMode(), b.mode) << qPrintable(b.action->objectName());
    }
    EXPECT_EQ(f->actionExternalEditor->menu()->actions(), QList<QAction*>{f->actionExternalEditorPath});
    EXPECT_EQ(f->actionSaveProject->menu()->actions(), QList<QAction*>{f->actionSaveProjectAs});

    // The neutral action only follows the view's press-and-hold state.
    f->actionShowNeutral->trigger();
    EXPECT_FALSE(f->actionShowNeutral->isChecked());
    window.setNeutralPreset(true);
    EXPECT_TRUE(f->actionShowNeutral->isChecked());
    window.setNeutralPreset(false);
    EXPECT_FALSE(f->actionShowNeutral->isChecked());
}

// The F9 shortcut is found by its object name, and its activated signal is emitted directly. The
// stored palette then alternates between 0 and 1: from 0 to 1 and back to 0.
TEST(MainWindow, F9FlipsTheStoredColourStyleOnly)
{
    initCatalogue();
    MainWindow window;
    QShortcut* key = window.findChild<QShortcut*>(QStringLiteral("shortcutColorStyle"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key(), QKeySequence(Qt::Key_F9));
    const int first = Settings::value(QStringLiteral("Style/palette"), 0).toInt();
    emit key->activated();
    EXPECT_EQ(Settings::value(QStringLiteral("Style/palette"), 0).toInt(), (first + 1) % 2);
    emit key->activated();
    EXPECT_EQ(Settings::value(QStringLiteral("Style/palette"), 0).toInt(), first);
}

// Ctrl+O is a separate shortcut from New's Ctrl+N, but it opens the same "Open images" dialog, and
// it is blocked in the same way.
TEST(MainWindow, CtrlOOpensImagesAsNewDoes)
{
    initCatalogue();
    MainWindow window;
    // The shortcuts act only in an active window, so the frame is activated and the test waits for
    // that first.
    window.showWindow();
    QWidget* frame = window.StyledWindow::window();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    QShortcut* key = window.findChild<QShortcut*>(QStringLiteral("shortcutOpenImages"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key(), QKeySequence(QStringLiteral("Ctrl+O")));

    // The key as typed, through the window's shortcuts; the dialog is cancelled.
    auto pressCtrlO = [&] {
        // answerFileDialog runs the first lambda and hands each dialog that appears to the second.
        // The titles collected show how many dialogs opened and which ones; each is cancelled.
        QStringList titles;
        answerFileDialog(
            [&] {
                QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
                spinFor(50);
            },
            [&](QFileDialog* dialog) {
                titles << dialog->windowTitle();
                dialog->reject();
            });
        return titles;
    };
    EXPECT_EQ(pressCtrlO(), QStringList{QStringLiteral("Open images")});
    // While a job holds the tool bar, New does not act and neither does the key.
    window.form()->mainToolBar->setEnabled(false);
    EXPECT_EQ(pressCtrlO(), QStringList());
}

// ------------------------------------------------------------------ colour management

namespace {

// Returns the first non-separator entry whose text starts with the prefix, or nullptr. For
// example, "Embedded" matches "Embedded: " followed by the profile name.
QAction* findEntry(QMenu* menu, const QString& prefix)
{
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text().startsWith(prefix))
            return a;
    return nullptr;
}

} // namespace

// Steps in VUO_STEPS, separated by ';': "menu:<entry prefix>" chooses a
// monitor menu entry, "toggle" clicks the monitor button, "image:<prefix>"
// an image menu entry. Prints the checked monitor entry, the tool tip, the
// three keys and the lut entry of a probe colour, one per line.
GUI_TEST_CHILD(MonitorState)
{
    // Runs in a child process whose home folder the parent chooses, so the settings read and
    // written belong to that folder alone. An entry that is not found ends the run with code 3
    // (monitor) or 4 (image). A step of any other form is ignored.
    initCatalogue();
    MainWindow window;
    if (qEnvironmentVariableIsSet("VUO_PICTURE"))
        install(window);
    Ui::MainWindow* f = window.form();
    const QStringList steps = qEnvironmentVariable("VUO_STEPS").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& step : steps) {
        if (step == QLatin1String("toggle")) {
            f->actionMonitorColorProfile->trigger();
        } else if (step.startsWith(QLatin1String("menu:"))) {
            QAction* entry = findEntry(window.monitorMenu(), step.mid(5));
            if (!entry)
                return 3;
            entry->trigger();
        } else if (step.startsWith(QLatin1String("image:"))) {
            QAction* entry = findEntry(window.imageMenu(), step.mid(6));
            if (!entry)
                return 4;
            entry->trigger();
        }
    }
    // Twelve lines follow, in the order of MonitorResult's fields. A line with no checked monitor
    // entry reads "-".
    QStringList checked;
    for (QAction* a : window.monitorMenu()->actions())
        if (a->isChecked())
            checked << a->text();
    QStringList lines;
    lines << (checked.isEmpty() ? QStringLiteral("-") : checked.join(QLatin1Char(',')));
    lines << f->actionMonitorColorProfile->toolTip().replace(QLatin1Char('\n'), QLatin1Char('|'));
    lines << Settings::value(QStringLiteral("monitorProfileEnabled"), QStringLiteral("unset")).toString();
    lines << Settings::value(QStringLiteral("defaultMonitorProfileEnabled"), QStringLiteral("unset")).toString();
    lines << Settings::value(QStringLiteral("monitorProfilePath"), QStringLiteral("unset")).toString();
    // The probe colour 200, 120, 40 is packed as red << 16 | green << 8 | blue to index the
    // display lookup table, and the result is printed in hex.
    lines << QString::number(displayLut()[(200 << 16) | (120 << 8) | 40], 16);
    lines << (f->actionMonitorColorProfile->isChecked() ? QStringLiteral("on") : QStringLiteral("off"));
    lines << f->actionImageColorProfile->toolTip().replace(QLatin1Char('\n'), QLatin1Char('|'));
    QStringList imageChecked;
    for (QAction* a : window.imageMenu()->actions())
        if (a->isChecked())
            imageChecked << a->text();
    lines << imageChecked.join(QLatin1Char(','));
    lines << (window.picture() ? window.picture()->colorProfile.name : QStringLiteral("-"));
    // Two digits, image flag then project flag, such as "11" when both are set.
    lines << QString::number(int(window.isImageModified())) + QString::number(int(window.isProjectModified()));
    QStringList menu;
    // The whole monitor menu, with separators written as "|".
    for (QAction* a : window.monitorMenu()->actions())
        menu << (a->isSeparator() ? QStringLiteral("|") : a->text());
    lines << menu.join(QLatin1Char(','));
    std::printf("%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
    return 0;
}

namespace {

struct MonitorResult {
    QString checked, toolTip, enabled, defaultEnabled, path, lut, action, imageToolTip, imageChecked, pictureProfile,
        flags, menu;
};

// Runs MonitorState in the given home, with the steps and, if asked, a picture. Each run is a new
// process, so state carries from one run to the next only through the settings and files in that
// home.
MonitorResult runMonitorState(const QTemporaryDir& home, const QString& steps, bool picture)
{
    QStringList env{QStringLiteral("VUO_STEPS=") + steps};
    if (picture)
        env << QStringLiteral("VUO_PICTURE=1");
    const GuiTest::ChildResult child = GuiTest::runChild(QStringLiteral("MonitorState"), home.path(), env);
    EXPECT_EQ(child.exitCode, 0) << qPrintable(child.output);
    // printf's final newline leaves an empty last element, which the first loop drops. The second
    // loop pads a short report, so indexing the twelve fields never goes out of range.
    QStringList l = child.output.split(QLatin1Char('\n'));
    // Anything the child printed before its report (warnings go to stderr).
    while (l.size() > 12)
        l.removeLast();
    while (l.size() < 12)
        l << QString();
    return {l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11]};
}

// Writes keys into the settings file the program reads under the given home. A key with "/"
// becomes a group, as in MainWindow/backgroundColor. QSettings writes the file at the latest when
// it is destroyed at the end of the function.
void writeSettings(const QTemporaryDir& home, const QVariantMap& keys)
{
    QSettings ini(home.path() + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"), QSettings::IniFormat);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        ini.setValue(it.key(), it.value());
}

// Puts a file in the home's .local/share/icc folder, where the program looks for installed
// profiles. The folder is created when missing.
void installProfile(const QTemporaryDir& home, const QString& name, const QByteArray& bytes)
{
    const QString folder = home.path() + QStringLiteral("/.local/share/icc");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The table's output for the probe colour when nothing changes it: the same 200, 120, 40 with full
// alpha.
QString identityLut()
{
    return QString::number(0xFF000000u | (200u << 16) | (120u << 8) | 40u, 16);
}

} // namespace

// Each block uses a fresh home, and with it fresh settings, unless it reuses its home on purpose
// for the runs that follow.
TEST(MainWindow, MonitorProfileStatesThroughMenuAndButton)
{
    initCatalogue();
    // The system entry is written as "From system: " followed by the name of the monitor profile
    // the system reports.
    const QString system = systemMonitorProfile().name;
    const QString fromSystem = QStringLiteral("From system: ") + system;
    const QString proPhoto = proPhotoProfile().name;
    const QString adobe = adobeRgbProfile().name;
    ASSERT_FALSE(system.isEmpty());
    ASSERT_NE(proPhoto, system);

    // First start: on, the system entry, its tool tip; the toggle writes the keys.
    {
        QTemporaryDir home;
        const MonitorResult r = runMonitorState(home, QString(), true);
        EXPECT_EQ(r.checked, fromSystem);
        EXPECT_EQ(r.toolTip, QStringLiteral("Monitor color profile|") + fromSystem);
        EXPECT_EQ(r.enabled, QStringLiteral("true"));
        EXPECT_EQ(r.defaultEnabled, QStringLiteral("true"));
        EXPECT_EQ(r.path, QString());
        EXPECT_EQ(r.lut, identityLut()) << "sRGB picture on an sRGB monitor";
    }
    // ProPhoto chosen while management is off: the action turns on, the
    // profile applies, but the enabling key stays false.
    QString proPhotoLut;
    {
        QTemporaryDir home;
        const MonitorResult r = runMonitorState(home, QStringLiteral("toggle;menu:") + proPhoto, true);
        EXPECT_EQ(r.checked, proPhoto);
        EXPECT_EQ(r.toolTip, QStringLiteral("Monitor color profile|") + proPhoto);
        EXPECT_EQ(r.enabled, QStringLiteral("false"));
        EXPECT_EQ(r.defaultEnabled, QStringLiteral("false"));
        EXPECT_EQ(r.path, proPhotoProfile().fileName);
        EXPECT_NE(r.lut, identityLut());
        proPhotoLut = r.lut;
    }
    // Off: nothing checked, "Disabled", the display treated as sRGB; on again
    // restores the choice.
    {
        QTemporaryDir home;
        MonitorResult r = runMonitorState(home, QStringLiteral("menu:") + proPhoto + QStringLiteral(";toggle"), true);
        EXPECT_EQ(r.checked, QStringLiteral("-"));
        EXPECT_EQ(r.toolTip, QStringLiteral("Monitor color profile|Disabled"));
        EXPECT_EQ(r.enabled, QStringLiteral("false"));
        EXPECT_EQ(r.path, proPhotoProfile().fileName);
        EXPECT_EQ(r.lut, identityLut());
        // Same home again: this run starts from the keys the previous run stored.
        r = runMonitorState(home, QStringLiteral("toggle"), true);
        EXPECT_EQ(r.checked, proPhoto);
        EXPECT_EQ(r.toolTip, QStringLiteral("Monitor color profile|") + proPhoto);
        EXPECT_EQ(r.enabled, QStringLiteral("true"));
        EXPECT_EQ(r.lut, proPhotoLut);
        // And it survives a restart as it is.
        r = runMonitorState(home, QString(), true);
        EXPECT_EQ(r.checked, proPhoto);
        EXPECT_EQ(r.lut, proPhotoLut);
    }
    // A chosen file deleted before the start, a folder or a non-ICC file as
    // the stored path, and keys of the wrong type: the system profile, keys rewritten.
    {
        const QByteArray garbage("not a colour profile at all");
        // Variant 0: the chosen file is deleted before start. Variant 1: the stored path is a
        // folder, and the keys have wrong types. Variant 2: the stored path is a non-ICC file, and
        // the background index is out of range. Each must fall back to the system profile and
        // rewrite the keys.
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(variant);
            QTemporaryDir home;
            QString path = home.path() + QStringLiteral("/chosen.icc");
            if (variant == 0) {
                QFile(proPhotoProfile().fileName).copy(path);
                installProfile(home, QStringLiteral("x.txt"), QByteArray()); // keeps the folder
                // This run without a picture stores the ProPhoto choice first, so the keys exist
                // before the path is redirected to the copy that gets deleted.
                runMonitorState(home, QStringLiteral("menu:") + proPhoto, false);
                writeSettings(home, {{QStringLiteral("monitorProfilePath"), path},
                                     {QStringLiteral("defaultMonitorProfileEnabled"), false}});
                QFile::remove(path);
            } else if (variant == 1) {
                path = home.path();
                writeSettings(home, {{QStringLiteral("monitorProfilePath"), path},
                                     {QStringLiteral("defaultMonitorProfileEnabled"), QStringLiteral("banana")},
                                     {QStringLiteral("monitorProfileEnabled"), 17}});
            } else {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(garbage);
                file.close();
                writeSettings(home, {{QStringLiteral("monitorProfilePath"), path},
                                     {QStringLiteral("defaultMonitorProfileEnabled"), false},
                                     {QStringLiteral("MainWindow/backgroundColor"), 9}});
            }
            const MonitorResult r = runMonitorState(home, QString(), true);
            EXPECT_EQ(r.checked, fromSystem);
            EXPECT_EQ(r.toolTip, QStringLiteral("Monitor color profile|") + fromSystem);
            EXPECT_EQ(r.defaultEnabled, QStringLiteral("true"));
            EXPECT_EQ(r.path, QString());
            EXPECT_EQ(r.lut, identityLut());
        }
    }
    // Installed profiles: one named like a built-in is listed once, a damaged
    // file is skipped, another one is listed after the built-ins.
    {
        QTemporaryDir home;
        QFile adobeFile(adobeRgbProfile().fileName);
        ASSERT_TRUE(adobeFile.open(QIODevice::ReadOnly));
        const QByteArray adobeBytes = adobeFile.readAll();
        // AdobeCopy has the built-in's bytes, and Damaged keeps only the first 200 bytes. Other
        // replaces the first five bytes where the Adobe name occurs with "Xdobe", so its name
        // differs from every built-in.
        installProfile(home, QStringLiteral("AdobeCopy.icc"), adobeBytes);
        installProfile(home, QStringLiteral("Damaged.icc"), adobeBytes.left(200));
        QByteArray renamed = adobeBytes;
        const int at = renamed.indexOf(adobe.toLatin1());
        // If the name is not found in the bytes, Other is identical to Adobe, and the size checks
        // below are skipped.
        if (at >= 0)
            renamed.replace(at, 5, "Xdobe");
        installProfile(home, QStringLiteral("Other.icc"), renamed);
        const MonitorResult r = runMonitorState(home, QString(), false);
        const QStringList menu = r.menu.split(QLatin1Char(','));
        EXPECT_EQ(menu.count(adobe), 1) << qPrintable(r.menu);
        // The first five entries are the system entry, a separator, then sRGB, Adobe and ProPhoto.
        // With Other listed there are eight entries, and a separator at index 6 comes before the
        // installed one.
        EXPECT_EQ(menu.mid(0, 5), (QStringList{fromSystem, QStringLiteral("|"), srgbProfile().name, adobe, proPhoto}));
        if (at >= 0) {
            EXPECT_EQ(menu.size(), 8) << qPrintable(r.menu);
            EXPECT_EQ(menu.value(6), QStringLiteral("|"));
        }
    }
}

// The image profile menu starts at "Embedded: " plus the picture's sRGB name. Choosing Adobe RGB
// changes the picture's profile and the display table, but leaves both modified flags as the merge
// left them. Choosing the embedded entry again restores the identity result.
TEST(MainWindow, ImageProfileMenuRepaintsWithoutModifiedFlags)
{
    initCatalogue();
    QTemporaryDir home;
    const QString adobe = adobeRgbProfile().name;
    MonitorResult r = runMonitorState(home, QString(), true);
    EXPECT_EQ(r.imageToolTip, QStringLiteral("Image color profile|Embedded: ") + srgbProfile().name);
    EXPECT_EQ(r.imageChecked, QStringLiteral("Embedded: ") + srgbProfile().name);
    // Each run installs the picture anew, so this run also starts at the embedded entry before
    // choosing Adobe.
    r = runMonitorState(home, QStringLiteral("image:") + adobe, true);
    EXPECT_EQ(r.imageToolTip, QStringLiteral("Image color profile|") + adobe);
    EXPECT_EQ(r.imageChecked, adobe);
    EXPECT_EQ(r.pictureProfile, adobe);
    EXPECT_NE(r.lut, identityLut()) << "an Adobe RGB picture on an sRGB monitor";
    EXPECT_EQ(r.flags, QStringLiteral("11")) << "unchanged from the merge";
    r = runMonitorState(home, QStringLiteral("image:") + adobe + QStringLiteral(";image:Embedded"), true);
    EXPECT_EQ(r.imageToolTip, QStringLiteral("Image color profile|Embedded: ") + srgbProfile().name);
    EXPECT_EQ(r.lut, identityLut());
}

// The background menu has four entries in a fixed order. The checked entry follows the stored
// index, which defaults to 2. Triggering an entry paints the image area, moves the exclusive check
// mark and stores its index.
TEST(MainWindow, BackgroundMenuPersistsItsChoice)
{
    initCatalogue();
    MainWindow window;
    const QList<QAction*> entries = window.backgroundMenu()->actions();
    ASSERT_EQ(entries.size(), 4);
    QStringList texts;
    for (QAction* a : entries)
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"White", "Gray", "Dark gray", "Black"}));
    // The stored index is used directly as an entry index, with 2 ("Dark gray") when nothing is
    // stored.
    EXPECT_TRUE(entries[Settings::value(QStringLiteral("MainWindow/backgroundColor"), 2).toInt()]->isChecked());
    entries[3]->trigger();
    EXPECT_EQ(window.form()->imageArea->currentBackgroundColor(), QColor(0, 0, 0));
    EXPECT_TRUE(entries[3]->isChecked());
    EXPECT_FALSE(entries[2]->isChecked());
    EXPECT_EQ(Settings::value(QStringLiteral("MainWindow/backgroundColor"), -1).toInt(), 3);
    entries[0]->trigger();
    EXPECT_EQ(Settings::value(QStringLiteral("MainWindow/backgroundColor"), -1).toInt(), 0);
}

// ------------------------------------------------------------------ editing state

namespace {

// Keys typed as a user types them: each goes to the widget that has the focus
// then, through the window's shortcuts first, and the program runs its
// pending work between two keys.
void typeKeys(const QList<Qt::Key>& keys)
{
    for (Qt::Key key : keys) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, key);
        spinFor(30);
    }
}

// Returns the row's plain "label" or its "labelLights" label, or nullptr if the row or the label
// is missing.
QLabel* rowLabel(QWidget* panel, const char* row, bool lights)
{
    QWidget* control = panel->findChild<QWidget*>(QLatin1String(row));
    return control ? control->findChild<QLabel*>(QLatin1String(lights ? "labelLights" : "label")) : nullptr;
}

// A window on screen, active (the panels' shortcuts act only then), with a picture.
struct ActiveWindow {
    MainWindow window;
    QWidget* frame = nullptr;
    // restoreLayout runs before the picture arrives, so later dock resizes do not re-render it.
    // The shown frame is activated and waited for, since the panels' shortcuts act only in an
    // active window.
    ActiveWindow()
    {
        initCatalogue();
        window.showWindow();
        window.restoreLayout();
        frame = window.StyledWindow::window();
        install(window);
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    Ui::MainWindow* form() { return window.form(); }
    // The masks panel's opacity button text, such as "100%". It shows whether typed digits went to
    // the tools opacity.
    QString toolsOpacity() { return form()->masksPanel->findChild<QPushButton*>(QStringLiteral("opacityButton"))->text(); }
    HistoryWidget* history() { return form()->historyPanel->list(0); }
    // The text of the selected entry on history page 0, or an empty string when there are no
    // entries.
    QString lastEntry() { return history()->count() ? history()->currentItem()->text() : QString(); }
};

} // namespace

TEST(MainWindow, ANumberTypedAfterAClickOnARowNameGoesToTheRow)
{
    ActiveWindow w;
    Ui::MainWindow* f = w.form();
    const struct {
        DockWidget* dock;
        QWidget* panel;
        const char* row;
        bool lights;
        int value; // index in the preset's values
        const char* entry;
    } cases[] = {
        {f->dockBasic, f->basicPanel, "brightness", false, PresetValue::Brightness, "Brightness: 25"},
        {f->dockBasic, f->basicPanel, "brightness", true, PresetValue::BrightnessLights, "Lights Brightness: 25"},
        {f->dockBasic, f->basicPanel, "whitePoint", false, PresetValue::WhitePoint, "White Point: 25"},
        {f->dockColor, f->colorPanel, "temperature", false, PresetValue::Temperature, "Temperature: 25"},
    };
    // Each case: raise the row's dock, set its lights button to the case, click the label, then
    // type 2, 5 and Return. The value must become 25 and one entry named after the row must be
    // added.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Raising the dock makes its tab the one on screen, so the label can be exposed and
        // clicked.
        c.dock->raise();
        if (QWidget* control = c.panel->findChild<QWidget*>(QLatin1String(c.row)))
            if (auto* lightsButton = control->findChild<QPushButton*>(QStringLiteral("pushButton")))
                if (lightsButton->isChecked() != c.lights)
                    lightsButton->click();
        QLabel* label = rowLabel(c.panel, c.row, c.lights);
        ASSERT_TRUE(label);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(label->window()));
        const int entries = w.history()->count();
        // The click lands 3 pixels in from the label's left edge, halfway down.
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(3, label->height() / 2));
        typeKeys({Qt::Key_2, Qt::Key_5, Qt::Key_Return});
        EXPECT_EQ(w.window.editedPreset()->values[c.value], 25);
        EXPECT_EQ(w.history()->count(), entries + 1);
        EXPECT_EQ(w.lastEntry(), QLatin1String(c.entry));
        EXPECT_EQ(w.toolsOpacity(), QString("100%")) << "the masks panel's digits stay out of it";
    }

    // With the focus on the picture the digits set the tools opacity.
    f->imageArea->setFocus(Qt::OtherFocusReason);
    const QString before = w.lastEntry();
    typeKeys({Qt::Key_7});
    EXPECT_EQ(w.toolsOpacity(), QString("70%"));
    EXPECT_EQ(w.lastEntry(), before);
}

// A reset or a clear of a row with its curve is one entry ending in
// " (curve)" that holds the state after it, whether the curve changed or not,
// from the row's name and from its slider alike; undo and redo step over it.
TEST(MainWindow, ClearAndResetOfARowAreOneCurveEntryThatUndoAndRedoStepOver)
{
    // Eight runs: curve or no curve, slider or label, right click or double click. Each run starts
    // from a fresh preset with brightness 20, a reset value of 5 and no reset curve.
    initCatalogue();
    MainWindow window;
    install(window);
    Ui::MainWindow* f = window.form();
    QWidget* row = f->basicPanel->findChild<QWidget*>(QStringLiteral("brightness"));
    ASSERT_TRUE(row);
    auto* label = row->findChild<QLabel*>(QStringLiteral("label"));
    auto* slider = row->findChild<QSlider*>(QStringLiteral("slider"));
    ASSERT_TRUE(label && slider);
    HistoryWidget* history = f->historyPanel->list(0);
    // The index of brightness's point curve in the preset's point lists.
    const int list = pointListIndex(PointParameter::Brightness, PointsKind);
    const PointList curve{PointLCH{0.3, 0.4, 0.2f}, PointLCH{0.7, -0.2, 0.1f}};
    const int kValue = 20, kReset = 5;

    for (bool withCurve : {true, false})
        for (bool onSlider : {false, true})
            for (bool rightClick : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3")
                                 .arg(withCurve ? "curve" : "no curve", onSlider ? "slider" : "label",
                                      rightClick ? "right click" : "double click")
                                 .toStdString());
                PresetPtr start = window.editedPreset()->clone();
                start->values[PresetValue::Brightness] = kValue;
                start->resetValues[resetIndexOf(PresetValue::Brightness)] = kReset;
                start->points[list] = withCurve ? curve : PointList();
                start->resetPoints[list] = PointList();
                // Installing the start preset adds an entry, so the count is taken afterwards.
                window.predefinedPresetSelected(start);
                const int entries = history->count();

                QWidget* target = onSlider ? static_cast<QWidget*>(slider) : label;
                // On the slider the click lands three quarters of the way along the track. On the
                // label it lands at (3, 5).
                const QPoint at = onSlider ? QPoint(slider->width() * 3 / 4, slider->height() / 2) : QPoint(3, 5);
                if (rightClick)
                    RowDriver::click(target, at, Qt::RightButton);
                else
                    RowDriver::doubleClick(target, at);

                // A right click resets to the reset value and a double click clears to 0. For
                // example, a right click on the slider with a curve gives "Brightness: 5 (curve)".
                const int after = rightClick ? kReset : 0;
                ASSERT_EQ(history->count(), entries + 1);
                EXPECT_EQ(history->currentItem()->text(), QStringLiteral("Brightness: %1 (curve)").arg(after));
                // The history holds the state after the change: the new value and an empty curve.
                auto held = std::static_pointer_cast<Preset>(history->snapshotAt(history->currentRow()));
                EXPECT_EQ(held->values[PresetValue::Brightness], after);
                EXPECT_TRUE(held->points[list].isEmpty());

                // Undo must bring back both the value 20 and the exact starting curve, and move
                // the slider with them. Redo returns to the changed state.
                f->actionUndo->trigger();
                EXPECT_EQ(window.editedPreset()->values[PresetValue::Brightness], kValue);
                EXPECT_EQ(window.editedPreset()->points[list], start->points[list]);
                EXPECT_EQ(slider->value(), kValue);
                f->actionRedo->trigger();
                EXPECT_EQ(window.editedPreset()->values[PresetValue::Brightness], after);
                EXPECT_TRUE(window.editedPreset()->points[list].isEmpty());
                EXPECT_EQ(slider->value(), after);
            }
}

TEST(MainWindow, AnEditRendersTheHistogramSetsTheFlagsAndUndoRestoresIt)
{
    initCatalogue();
    MainWindow window;
    window.showWindow();
    // The start-up layout step at once: a dock that grows later resizes the
    // view and leaves its buffer to be rendered again.
    window.restoreLayout();
    install(window);
    Ui::MainWindow* f = window.form();
    // The first render happens later, so the test waits up to 2000 ms for the view's back buffer
    // to hold an image.
    spinUntil([&] { return !f->imageArea->backBufferImage().isNull(); }, 2000);
    // The rendered picture in the view's back buffer.
    auto shown = [&] {
        spinFor(20);
        return f->imageArea->backBufferImage().copy(f->imageArea->currentRenderRect());
    };
    const QImage viewBefore = shown();
    ASSERT_FALSE(viewBefore.isNull());
    ASSERT_TRUE(window.preview());
    // The 96-pixel-wide picture is under the 512-pixel limit, so its preview is not scaled down.
    EXPECT_EQ(window.previewScaleFactor(), 1.0f);
    EXPECT_TRUE(f->historyPanel->isEnabled());
    HistoryWidget* history = f->historyPanel->list(0);
    const int entries = history->count();
    EXPECT_FALSE(f->actionUndo->isEnabled());
    const Histogram before = f->histogramPanel->currentHistogram();
    EXPECT_TRUE(before.valid);

    QSlider* slider = brightnessSlider(window);
    ASSERT_TRUE(slider);
    const int startValue = slider->value();
    // Thirty single steps count as one drag and must make one history entry, however many values
    // it passes through.
    dragSlider(slider, 30);
    ASSERT_NE(window.editedPreset()->values[0], startValue);
    EXPECT_TRUE(window.isImageModified());
    EXPECT_TRUE(window.isProjectModified());
    const Histogram after = f->histogramPanel->currentHistogram();
    // Histograms are compared as raw bytes, first expected to differ after the edit, then expected
    // to match again after the undo.
    EXPECT_NE(std::memcmp(&before, &after, sizeof before), 0) << "the histogram follows the edit";
    EXPECT_NE(shown(), viewBefore) << "the view follows the edit";
    EXPECT_EQ(history->count(), entries + 1) << "one entry for one drag";
    EXPECT_TRUE(f->actionUndo->isEnabled());
    EXPECT_FALSE(f->actionRedo->isEnabled());

    f->actionUndo->trigger();
    EXPECT_EQ(window.editedPreset()->values[0], startValue);
    // After the undo the panel shows the restored preset, and the global currentPreset is again
    // the window's edited preset.
    EXPECT_EQ(slider->value(), startValue) << "the panel is bound to the restored preset";
    EXPECT_EQ(currentPreset, window.editedPreset());
    const Histogram undone = f->histogramPanel->currentHistogram();
    EXPECT_EQ(std::memcmp(&before, &undone, sizeof before), 0);
    EXPECT_EQ(shown(), viewBefore);
    EXPECT_TRUE(f->actionRedo->isEnabled());
    f->actionRedo->trigger();
    EXPECT_NE(window.editedPreset()->values[0], startValue);
}

// Undo is enabled when the selected row is above 0, and Redo when it is below size - 1. For
// example, size 5 with row 2 enables both, and size 1 with row 0 enables neither.
TEST(MainWindow, UndoAndRedoFollowTheHistoryPosition)
{
    initCatalogue();
    MainWindow window;
    Ui::MainWindow* f = window.form();
    const struct {
        int size, selected;
        bool undo, redo;
    } rows[] = {{0, -1, false, false}, {1, 0, false, false}, {2, 1, true, false}, {2, 0, false, true},
                {5, 2, true, true},   {5, 4, true, false},  {5, 0, false, true}};
    for (const auto& r : rows) {
        window.historyItemsChanged(r.size, r.selected);
        EXPECT_EQ(f->actionUndo->isEnabled(), r.undo) << r.size << " " << r.selected;
        EXPECT_EQ(f->actionRedo->isEnabled(), r.redo) << r.size << " " << r.selected;
    }
}

// The preset is edited in place, with brightness 11 and a mask that is looked up as mask(3). This
// shows that ending a hover restores values and masks alike, and only those.
TEST(MainWindow, HoveredPresetsPreviewAndAClickKeepsIt)
{
    initCatalogue();
    MainWindow window;
    install(window);
    Ui::MainWindow* f = window.form();
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Sky"), 1, 3);
    mask->values[0] = 40;
    window.editedPreset()->masks.append(mask);
    window.editedPreset()->values[0] = 11;
    const PresetPtr original = window.editedPreset();
    const int entries = f->historyPanel->list(0)->count();
    const bool imageFlag = window.isImageModified();

    // Each hover replaces the edited preset with a fresh copy of the hovered one. The pre-hover
    // preset is held as the kept preset for the whole hover.
    for (const char* name : {"Night", "Landscape", "Interior"}) {
        const PresetPtr hovered = findPresetByName(QLatin1String(name));
        ASSERT_TRUE(hovered);
        emit f->presetsPanel->presetFocused(hovered);
        EXPECT_EQ(window.editedPreset()->name, QLatin1String(name));
        EXPECT_NE(window.editedPreset(), hovered) << "a private copy";
        EXPECT_EQ(currentPreset, window.editedPreset());
        EXPECT_EQ(window.keptPreset(), original);
    }
    EXPECT_EQ(f->historyPanel->list(0)->count(), entries) << "hovering adds no history";
    // Ending the hover clears the kept preset and brings back the original values and mask. The
    // image flag stays as it was before.
    emit f->presetsPanel->presetFocused(nullptr);
    EXPECT_FALSE(window.keptPreset());
    EXPECT_EQ(window.editedPreset()->name, original->name);
    EXPECT_EQ(window.editedPreset()->values[0], 11);
    ASSERT_TRUE(window.editedPreset()->mask(3));
    EXPECT_EQ(window.editedPreset()->mask(3)->values[0], 40) << "the masks come back too";
    EXPECT_EQ(window.isImageModified(), imageFlag);

    // A click while hovering keeps the clicked preset after the pointer leaves.
    const PresetPtr night = findPresetByName(QStringLiteral("Night"));
    // Selecting while hovering keeps a copy of Night and adds one "Preset: Night" entry. Ending
    // the hover afterwards does not undo it.
    emit f->presetsPanel->presetFocused(night);
    emit f->presetsPanel->presetSelected(night);
    emit f->presetsPanel->presetFocused(nullptr);
    EXPECT_EQ(window.editedPreset()->name, QStringLiteral("Night"));
    EXPECT_NE(window.editedPreset(), night);
    HistoryWidget* history = f->historyPanel->list(0);
    EXPECT_EQ(history->count(), entries + 1);
    EXPECT_EQ(history->item(history->currentRow())->text(), QStringLiteral("Preset: Night"));

    // Later edits change the window's copy, never the list's preset.
    const int nightBrightness = night->values[0];
    dragSlider(brightnessSlider(window), 10);
    EXPECT_NE(window.editedPreset()->values[0], nightBrightness);
    EXPECT_EQ(night->values[0], nightBrightness);
}

// Hovering an entry on history page 2 shows that snapshot's mask 2 in the panels: brightness 55
// instead of the preset's 5. Ending the hover, or selecting a null mask, shows the preset itself
// again.
TEST(MainWindow, AHoveredMaskHistoryEntryBindsThePanelsToThatMask)
{
    initCatalogue();
    MainWindow window;
    install(window);
    Ui::MainWindow* f = window.form();
    auto base = window.editedPreset()->clone();
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Sky"), 1, 2);
    mask->values[0] = 55;
    base->masks.append(mask);
    window.editedPreset()->values[0] = 5;

    // The hovered snapshot is base, a clone made before the preset's brightness was set to 5, with
    // mask 2 appended to it.
    emit f->historyPanel->presetFocused(base, 2);
    QSlider* slider = brightnessSlider(window);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->value(), 55) << "the panel shows the mask's brightness";
    emit f->historyPanel->presetFocused(nullptr, 2);
    EXPECT_EQ(slider->value(), 5);
    EXPECT_FALSE(window.keptPreset());

    window.maskPresetSelected(mask);
    EXPECT_EQ(slider->value(), 55);
    window.maskPresetSelected(nullptr);
    EXPECT_EQ(slider->value(), 5);
}

// Without a picture an edit still sets the modified flag, but it builds no preview and no
// histogram.
TEST(MainWindow, AnEditWithoutPictureOnlySetsTheFlags)
{
    initCatalogue();
    MainWindow window;
    Ui::MainWindow* f = window.form();
    dragSlider(brightnessSlider(window), 5);
    EXPECT_TRUE(window.isImageModified());
    EXPECT_FALSE(f->histogramPanel->currentHistogram().valid);
    EXPECT_FALSE(window.preview());
}

// The longest side is scaled to 512 pixels: 512 / 1200 is about 0.427, and 300 times that gives a
// height of 128.
TEST(MainWindow, PreviewOfALargePictureIsAtMost512PixelsLong)
{
    initCatalogue();
    MainWindow window;
    window.installMergedImage(fixtures::syntheticPicture(1200, 300), QStringLiteral("wide"), srgbProfile(),
                              QByteArray());
    ASSERT_TRUE(window.preview());
    EXPECT_FLOAT_EQ(window.previewScaleFactor(), 512.0f / 1200.0f);
    EXPECT_EQ(window.preview()->width(), 512);
    EXPECT_EQ(window.preview()->height(), 128);
}


// ------------------------------------------------------------------ lifetime and bad input

namespace {

// Builds an 8-bit grey frame of a scene. Its radiance rises from left to right and is shaped by a
// sine down the rows. It is multiplied by the gain, clamped to 1 and encoded with gamma 1 / 2.2.
// For example, at (0, 0) the radiance is 0.02, which gives the value 43 at gain 1. The mean is
// computed after the pixels are filled.
std::shared_ptr<Image> exposure(int w, int h, float gain)
{
    auto image = ImageRgb8::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float radiance = 0.02f + 0.9f * float(x) / float(w) * (0.5f + 0.5f * std::sin(float(y) * 0.2f));
            const auto v = static_cast<unsigned char>(std::pow(std::min(1.0f, radiance * gain), 1.0f / 2.2f) * 255.0f);
            image->pixel(x, y) = {v, v, v};
        }
    image->filePath = QStringLiteral("frame.jpg");
    image->computeMean();
    return image;
}

} // namespace

// Three 1600 x 1200 frames are merged asynchronously. The window is destroyed 30 ms in, while the
// merge runs, and the completion signal must not arrive afterwards.
TEST(MainWindow, DestroyedMidMergeReturnsAndReportsNothing)
{
    initCatalogue();
    auto window = std::make_unique<MainWindow>();
    HDREngine* engine = window->engine();
    bool reported = false;
    QObject::connect(engine, &HDREngine::createHDRImageCompleted, [&reported](bool) { reported = true; });
    engine->setSourceImages({exposure(1600, 1200, 0.5f), exposure(1600, 1200, 1.0f), exposure(1600, 1200, 2.0f)});
    engine->createHDRImage(true, false, true);
    spinFor(30);
    window.reset(); // joins the engine's worker
    spinFor(50);
    EXPECT_FALSE(reported) << "a cancelled merge posts no completion";
}

// Settings of the wrong type or range, and settings and presets folders that
// cannot be written: the window starts with defaults.
GUI_TEST_CHILD(StartWithBadSettings)
{
    // Prints four fields: the checked background index, the monitor action's state as 0 or 1, 1 if
    // the edited preset is Default, and "folder" if the temporary folder exists. With defaults
    // this reads "2 1 1 folder".
    initCatalogue();
    MainWindow window;
    Ui::MainWindow* f = window.form();
    int checkedBackground = -1;
    const QList<QAction*> entries = window.backgroundMenu()->actions();
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i]->isChecked())
            checkedBackground = i;
    std::printf("%d %d %d %s\n", checkedBackground, int(f->actionMonitorColorProfile->isChecked()),
                int(window.editedPreset() && window.editedPreset()->name == QLatin1String("Default")),
                qPrintable(QDir(window.temporaryFolder()).exists() ? QStringLiteral("folder") : QStringLiteral("none")));
    return 0;
}

// Each case writes bad keys into a fresh home and starts a child there. The case with locked
// folders makes the settings file read-only, and its folder and the home unwritable.
TEST(MainWindow, BadSettingsAndUnwritableFoldersStartWithDefaults)
{
    initCatalogue();
    const struct {
        const char* name;
        QVariantMap keys;
        bool lockFolders;
        const char* expected;
    } cases[] = {
        {"background out of range", {{"MainWindow/backgroundColor", 9}}, false, "2 1 1 folder"},
        {"background negative", {{"MainWindow/backgroundColor", -1}}, false, "2 1 1 folder"},
        {"background not a number", {{"MainWindow/backgroundColor", "teal"}}, false, "2 1 1 folder"},
        {"background black", {{"MainWindow/backgroundColor", 3}}, false, "3 1 1 folder"},
        {"monitor off", {{"monitorProfileEnabled", false}}, false, "2 0 1 folder"},
        {"folders of the wrong type", {{"imagesDirectory", QStringList{"a", "b"}}, {"projectDirectory", 7}}, false,
         "2 1 1 folder"},
        {"unwritable settings and presets", {}, true, "2 1 1 folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        writeSettings(home, c.keys);
        if (c.lockFolders) {
            // Nothing below the home can be created or written.
            QFile::setPermissions(home.path() + QStringLiteral("/.config/VUO-HDR/SettingsWenda.ini"),
                                  QFileDevice::ReadOwner);
            QFile::setPermissions(home.path() + QStringLiteral("/.config/VUO-HDR"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        const GuiTest::ChildResult child = GuiTest::runChild(QStringLiteral("StartWithBadSettings"), home.path());
        // The permissions are restored after the child finishes, so the temporary home can be
        // removed.
        QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(home.path() + QStringLiteral("/.config/VUO-HDR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.output.trimmed(), QLatin1String(c.expected));
    }
}

// Adding a mask selects it, turns the history to its page and binds the panels to it, starting
// from brightness 0. Removing it empties that page, goes back to page 0 and binds the panels to
// the preset again.
TEST(MainWindow, ANewMaskTurnsTheHistoryPageAndBindsThePanels)
{
    initCatalogue();
    MainWindow window;
    install(window);
    Ui::MainWindow* f = window.form();
    QSlider* slider = brightnessSlider(window);
    ASSERT_TRUE(slider);
    window.editedPreset()->values[0] = 7;
    // Binds the panels to the preset itself first, so that the slider reads the 7 set just above.
    window.maskPresetSelected(nullptr);
    EXPECT_EQ(slider->value(), 7);

    f->masksPanel->on_newButton_clicked();
    ASSERT_EQ(window.editedPreset()->masks.size(), 1);
    const int number = window.editedPreset()->masks[0]->maskNumber;
    EXPECT_EQ(f->masksPanel->currentMask(), number);
    EXPECT_EQ(f->historyPanel->page(), number) << "the history follows the selected mask";
    EXPECT_EQ(slider->value(), 0) << "the panels edit the new mask";
    dragSlider(slider, 5);
    EXPECT_NE(window.editedPreset()->masks[0]->values[0], 0);
    EXPECT_EQ(window.editedPreset()->values[0], 7) << "the preset itself is untouched";
    EXPECT_GT(f->historyPanel->list(number)->count(), 0);

    f->masksPanel->on_removeButton_clicked();
    EXPECT_EQ(f->historyPanel->list(number)->count(), 0) << "a removed mask's history goes with it";
    EXPECT_EQ(f->historyPanel->page(), 0);
    EXPECT_EQ(slider->value(), 7);
}

// Checks a parameter panel's rows, top to bottom: each keeps its height, the
// chart, labels, numbers and buttons in it lie wholly inside it (none cut off
// or drawn over the next row), and rows do not overlap. Returns the top of
// the last row, the filler under the controls.
int expectRowsWhole(QWidget* panel)
{
    std::vector<QWidget*> rows;
    const std::function<void(QLayout*)> collect = [&](QLayout* layout) {
        // Walks nested layouts and collects every visible widget as a row, in layout order.
        for (int i = 0; layout && i < layout->count(); ++i) {
            if (QLayout* inner = layout->itemAt(i)->layout())
                collect(inner);
            else if (QWidget* row = layout->itemAt(i)->widget(); row && !row->isHidden())
                rows.push_back(row);
        }
    };
    collect(panel->layout());
    EXPECT_GE(rows.size(), 5u);
    int bottom = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        QWidget* row = rows[i];
        SCOPED_TRACE(qPrintable(row->objectName()));
        EXPECT_GE(row->height(), row->minimumHeight());
        // A geometry's bottom is y + height - 1, so the next row must start strictly below it. The
        // first row may start at 0.
        EXPECT_GT(row->y(), bottom - (i == 0 ? 1 : 0)) << "overlaps the row above";
        for (QWidget* child : row->findChildren<QWidget*>()) {
            // Only charts, labels, spin boxes and buttons visible within the panel are checked.
            // Each is mapped into panel coordinates and must lie inside its row's geometry.
            const bool shown = qobject_cast<LCHControl*>(child) || qobject_cast<QLabel*>(child) ||
                               qobject_cast<QAbstractSpinBox*>(child) || qobject_cast<QAbstractButton*>(child);
            if (!shown || !child->isVisibleTo(panel))
                continue;
            const QRect rect(child->mapTo(panel, QPoint(0, 0)), child->size());
            EXPECT_TRUE(row->geometry().contains(rect))
                << qPrintable(child->objectName()) << " " << rect.top() << ".." << rect.bottom() << " in "
                << row->y() << ".." << row->geometry().bottom();
        }
        bottom = row->geometry().bottom();
    }
    return rows.empty() ? 0 : rows.back()->y();
}

// The editing docks hold their rows from the first show on, before the
// deferred layout step: a dock made taller later shows its scroll bar
// meanwhile. With the bundled font the rows keep the heights their forms give
// them, and so the docks theirs.
TEST(MainWindow, EditingDocksHoldTheirRowsBeforeTheFirstShow)
{
    // No window is shown here. The docks' maximum heights must already cover the title bar plus
    // the panel's minimum size hint, and they must equal 509, 508 and 438.
    initCatalogue();
    MainWindow window;
    Ui::MainWindow* f = window.form();
    const struct {
        DockWidget* dock;
        QWidget* panel;
        int height;
    } docks[] = {{f->dockBasic, (QWidget*)f->basicPanel, 509},
                 {f->dockAdvanced, (QWidget*)f->advancedPanel, 508},
                 {f->dockColor, (QWidget*)f->colorPanel, 438}};
    for (const auto& d : docks) {
        SCOPED_TRACE(qPrintable(d.panel->objectName()));
        const int needed = d.dock->titleBarWidget()->sizeHint().height() + d.panel->minimumSizeHint().height();
        EXPECT_GE(d.dock->maximumHeight(), needed);
        EXPECT_EQ(d.dock->maximumHeight(), d.height);
    }
    // Every parameter row directly in the basic panel has a minimum height of 24.
    for (ParameterControl* row : f->basicPanel->findChildren<ParameterControl*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_EQ(row->minimumSizeHint().height(), 24) << qPrintable(row->objectName());
}

TEST(MainWindow, EditingDocksShowEveryRowWhole)
{
    initCatalogue();
    MainWindow window;
    window.showWindow();
    QWidget* frame = window.StyledWindow::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    Ui::MainWindow* f = window.form();
    const struct {
        DockWidget* dock;
        QWidget* panel;
    } docks[] = {{f->dockBasic, (QWidget*)f->basicPanel}, {f->dockAdvanced, (QWidget*)f->advancedPanel},
                 {f->dockColor, (QWidget*)f->colorPanel}};

    // At the docks' own heights every row is whole and nothing scrolls.
    frame->setGeometry(0, 0, 1400, 1950);
    QApplication::processEvents();
    window.setDefaultLayout();
    QApplication::processEvents();
    for (const auto& d : docks) {
        // Events are processed after raising so that the tab switch and its layout take effect
        // before measuring.
        d.dock->raise();
        QApplication::processEvents();
        SCOPED_TRACE(qPrintable(d.panel->objectName()));
        auto* scroll = qobject_cast<QScrollArea*>(d.dock->widget());
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->widget(), d.panel);
        EXPECT_EQ(d.dock->height(), d.dock->maximumHeight()) << "the dock has its own height";
        expectRowsWhole(d.panel);
        EXPECT_GE(d.panel->height(), d.panel->minimumSizeHint().height());
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        // The panel is as wide as the scroll area, which fits since no vertical scroll bar takes
        // space.
        EXPECT_EQ(d.panel->width(), d.dock->widget()->width());
    }

    // A window too short for the dock column squeezes the docks (Xvfb without
    // a window manager does; offscreen the window grows instead, so the docks
    // are squeezed here directly): the rows keep their heights and the panel
    // scrolls to its last row.
    for (const auto& d : docks) {
        d.dock->raise();
        // At 300 pixels the dock is shorter than the panel needs, so the scroll bar must appear.
        // Scrolled to its maximum, it must bring the last row's top into the viewport.
        d.dock->setFixedHeight(300);
        QApplication::processEvents();
        SCOPED_TRACE(qPrintable(d.panel->objectName()));
        auto* scroll = qobject_cast<QScrollArea*>(d.dock->widget());
        ASSERT_TRUE(scroll);
        EXPECT_LT(scroll->viewport()->height(), d.panel->minimumSizeHint().height()) << "squeezed";
        const int lastTop = expectRowsWhole(d.panel);
        QScrollBar* bar = scroll->verticalScrollBar();
        EXPECT_TRUE(bar->isVisible());
        bar->setValue(bar->maximum());
        QApplication::processEvents();
        EXPECT_LE(d.panel->mapTo(scroll->viewport(), QPoint(0, lastTop)).y(), scroll->viewport()->height())
            << "the last row can be scrolled into view";
    }
}
