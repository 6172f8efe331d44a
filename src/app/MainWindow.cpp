/*
 * Sets up and runs the editor's main window: the constructor builds the tool bar look, dialogs,
 * engine and loader, then connects the image area, editing panels, presets, history and masks
 * panels to this window's slots. The window owns one working preset, a clone of whatever was
 * chosen, which the editing panels bind to directly or through one of its masks (`panelsMask`).
 * Hovering a preset or History row applies it for a moment and keeps the state before it in
 * `presetBeforePreview` until the pointer leaves, a click chooses it, or an edit makes it current.
 * Every edit rebuilds tone-map parameters from the preset for both the full picture and a preview
 * copy of at most 512 pixels, whose histogram feeds the histogram and curves panels. The image and
 * monitor colour profile menus feed the display transform and store the monitor choice in the
 * settings.
 */
#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/BatchProcessDialog.h"
#include "app/BusyDialog.h"
#include "app/LoaderDialog.h"
#include "app/MainWindowForm.h"
#include "app/ProgramOptionsDialog.h"
#include "app/SaveJpegDialog.h"
#include "app/SaveTiffDialog.h"
#include "app/StatusBarPanel.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "imagefiles/ImageLoader.h"
#include "imagefiles/TemporaryFolder.h"
#include "presets/CurrentPreset.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/look/DockWidget.h"
#include "ui/look/MessageBox.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

// Outside any namespace, as the resource macro needs.
static void initToolbarResources()
{
    // Registers the compiled-in "toolbar" resources so the ":/MainWindow/Resources/" icon paths
    // read in setupLook resolve; setupLook calls this before it loads any icon.
    Q_INIT_RESOURCE(toolbar);
}

namespace {

// Kept as a plain C string and wrapped in QLatin1String for the window title.
const char* const titleVersion = "2.7";

// Gives the folder stored under the key, or the desktop (or home) folder when nothing is stored;
// the stored path is returned as stored, with no check that it still exists.
QString settingsFolder(const char* key)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Without a desktop folder the home folder is the natural start.
    const QString fallback = QDir(desktop).exists() ? desktop : QDir::homePath();
    const QVariant stored = Settings::value(QLatin1String(key), fallback);
    // A stored value that cannot become a string falls back to the same default as a missing one.
    return stored.canConvert<QString>() ? stored.toString() : fallback;
}

QWidget* expandingSpacer()
{
    // Created without a parent; the tool bar takes ownership once insertWidget places it.
    auto* spacer = new QWidget();
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return spacer;
}

QWidget* fixedSpacer(int width)
{
    QWidget* spacer = expandingSpacer();
    // Equal minimum and maximum pin the width, so fixedSpacer(16) is exactly 16 pixels wide while
    // the height still follows the bar.
    spacer->setMinimumWidth(width);
    spacer->setMaximumWidth(width);
    return spacer;
}

// The three built-in profiles, then the installed ones whose names are not in
// the list yet.
QList<IccProfile> menuProfiles()
{
    // Built-in profiles always sit at indices 0 to 2 and installed ones from 3 on, which the menu
    // builders rely on when placing their separators.
    QList<IccProfile> profiles{srgbProfile(), adobeRgbProfile(), proPhotoProfile()};
    QStringList names;
    for (const IccProfile& p : profiles)
        names << p.name;
    // Names are the only duplicate test: an installed profile named like a built-in, or like an
    // earlier installed one, is dropped even when its file differs.
    for (const IccProfile& p : systemIccProfiles()) {
        if (names.contains(p.name))
            continue;
        names << p.name;
        profiles << p;
    }
    return profiles;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , temporaryDir(temporaryPath + QLatin1Char('/') + QLatin1String(workFolderPrefix))
    , ui(new Ui::MainWindow)
    , monitorProfile(systemMonitorProfile())
{
    // Every ui-> member used below is created here, so this must come first.
    ui->setupUi(this);

    auto* styleKey = new QShortcut(QKeySequence(Qt::Key_F9), this);
    styleKey->setObjectName(QStringLiteral("shortcutColorStyle"));
    connect(styleKey, &QShortcut::activated, this, &MainWindow::changeColorStyle);
    // A second key for opening images, acting only where New's own would:
    // not while a job holds the tool bar.
    auto* openKey = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_O), this);
    openKey->setObjectName(QStringLiteral("shortcutOpenImages"));
    connect(openKey, &QShortcut::activated, this, [this] {
        // Ctrl+O does nothing while New is disabled or the tool bar is locked, so it cannot start
        // a load in the middle of a job.
        if (ui->actionNew->isEnabled() && ui->mainToolBar->isEnabled())
            on_actionNew_triggered();
    });
    setWindowTitle(tr("VUO-HDR Wenda %1").arg(QLatin1String(titleVersion)));

    // Hidden at start; nothing in this file shows it again.
    ui->actionNextSeriesImage->setVisible(false);

    statusBarPanel = new StatusBarPanel(this);
    ui->statusBar->addWidget(statusBarPanel, 0);

    // Each folder is read once at construction; later changes are kept in the members.
    projectDirectory = settingsFolder("projectDirectory");
    imagesDirectory = settingsFolder("imagesDirectory");
    destinationDirectory = settingsFolder("destinationDirectory");

    setupLook();

    ui->historyPanel->setEnabled(false);

    // All dialogs are parented to the window but still deleted explicitly in the destructor, in an
    // order that respects which progress object each one uses.
    loaderDialog = new LoaderDialog(this, tr("Create image"));
    progressDialog = new ProgressDialog(this, tr("Create image"));
    batchProgressDialog = new ProgressDialog(this, tr("Create image"));
    programOptionsDialog = new ProgramOptionsDialog(this);
    busyDialog = new BusyDialog(this);
    saveJpegDialog = new SaveJpegDialog(this);
    saveTiffDialog = new SaveTiffDialog(this);
    aboutDialog = new AboutDialog(this);
    // The batch dialog reports through batchProgressDialog's progress object, so that dialog must
    // exist first and, in the destructor, be deleted after it.
    batchProcessDialog = new BatchProcessDialog(this, batchProgressDialog->progress());

    // Engine and loader share the progress object of the single-image progress dialog, separate
    // from the batch one.
    hdrEngine = new HDREngine(progressDialog->progress());
    imageLoader = new ImageLoader(progressDialog->progress());

    ui->menuBar->hide();

    connect(ui->actionViewAt100, &QAction::triggered, ui->imageArea, &ImageScrollArea::viewAt100);
    connect(ui->actionFitToScreen, &QAction::triggered, ui->imageArea, &ImageScrollArea::fitToScreen);
    connect(ui->actionZoomIn, &QAction::triggered, ui->imageArea, &ImageScrollArea::zoomIn);
    connect(ui->actionZoomOut, &QAction::triggered, ui->imageArea, &ImageScrollArea::zoomOut);
    connect(ui->imageArea, &ImageScrollArea::scaleFactorChanged, this, &MainWindow::scaleFactorChanged);
    // Queued: the refusal may come from inside a paint, where no box may open.
    connect(
        ui->imageArea, &ImageScrollArea::displayCopyRefused, this,
        [this] { MessageBox::error(this, tr("Zoom"), HDRImage::tr("Out of memory."), MSDialog::CloseSet); },
        Qt::QueuedConnection);
    connect(ui->imageArea, &ImageArea::currentColorChanged, this, &MainWindow::currentColorChanged);
    // The lambda's result answers the drag: true only when no background work is busy and New is
    // enabled.
    connect(ui->imageArea, &ImageArea::dragEnter, this,
            [this] { return !backgroundWorker.isBusy() && ui->actionNew->isEnabled(); });
    connect(ui->imageArea, &ImageArea::setNeutralPreset, this, &MainWindow::setNeutralPreset);
    connect(ui->imageArea, &ImageArea::parametersChanged, this, &MainWindow::parametersChangedEvent);
    connect(ui->imageArea, &ImageArea::thumbnailChanged, this, &MainWindow::thumbnailChangedEvent);
    // Mask edits only mark the image and project as modified; rendering follows from the image
    // area's own signals.
    connect(ui->imageArea, &ImageArea::maskChanged, this, [this] { imageModified = projectModified = true; });
    // A click on Show Neutral never leaves the action checked; its checked state is set only
    // through setNeutralPreset.
    connect(ui->actionShowNeutral, &QAction::triggered, this, [this] { ui->actionShowNeutral->setChecked(false); });
    for (QObject* panel : {static_cast<QObject*>(ui->basicPanel), static_cast<QObject*>(ui->advancedPanel),
                           static_cast<QObject*>(ui->colorPanel)}) {
        // String-based connections, because the three panels are handled as plain QObject here; a
        // signature mismatch shows only as a run-time warning, not a build error.
        connect(panel, SIGNAL(parameterChanged(int*)), this, SLOT(parameterChangedEvent(int*)));
        connect(panel, SIGNAL(pointsChanged(PointList*)), this, SLOT(pointsChangedEvent(PointList*)));
    }
    connect(ui->curvesPanel, &CurvesPanel::pointsChanged, this, &MainWindow::curvePointsChangedEvent);
    connect(ui->presetsPanel, &PresetsPanel::presetFocused, this, &MainWindow::presetFocused);
    connect(ui->presetsPanel, &PresetsPanel::presetSelected, this, &MainWindow::predefinedPresetSelected);
    connect(ui->presetsPanel, &PresetsPanel::presetModified, this, &MainWindow::presetModified);
    connect(ui->historyPanel, &HistoryPanel::presetFocused, this, &MainWindow::historyPresetFocused);
    connect(ui->historyPanel, &HistoryPanel::presetSelected, this, &MainWindow::historyPresetSelected);
    connect(ui->historyPanel, &HistoryPanel::itemsChanged, this, &MainWindow::historyItemsChanged);
    connect(ui->masksPanel, &MasksPanel::maskPresetSelected, this, &MainWindow::maskPresetSelected);
    connect(ui->masksPanel, &MasksPanel::parametersChanged, this, &MainWindow::parametersChangedEvent);

    // All five panels get their callbacks from the same History panel, so their edits are recorded
    // there.
    ui->basicPanel->setHistoryCallbacks(ui->historyPanel->historyCallbacks());
    ui->advancedPanel->setHistoryCallbacks(ui->historyPanel->historyCallbacks());
    ui->colorPanel->setHistoryCallbacks(ui->historyPanel->historyCallbacks());
    ui->curvesPanel->setHistoryCallbacks(ui->historyPanel->historyCallbacks());
    ui->masksPanel->setHistoryCallbacks(ui->historyPanel->historyCallbacks());

    setContextMenuPolicy(Qt::NoContextMenu);

    // The styled frame is created after the panels are wired and before layout and placement,
    // which work on the frame's window.
    mainWindowFrame = StyledWindow::create(this);
    // The frame shows a menu bar it finds in its title band; this one stays hidden.
    ui->menuBar->hide();

    ui->imageArea->setColorPickerCallbacks(ui->colorPanel->colorPickerCallbacks());
    ui->imageArea->setMaskToolCallbacks(ui->masksPanel->maskToolCallbacks());
    // The masks panel keeps these listeners; the guarded pointer lets them do nothing once the
    // History panel is gone.
    QPointer<HistoryPanel> history(ui->historyPanel);
    // Selecting a mask turns History to that mask's page; the second argument is ignored.
    ui->masksPanel->maskToolCallbacks().addCurrentMaskListener([history](int maskNumber, int) {
        if (history)
            history->setPage(maskNumber);
    });
    ui->masksPanel->maskToolCallbacks().addRemoveMaskListener([history](int maskNumber) {
        // A removed mask's History list is cleared when the page exists; a missing page or panel
        // is skipped.
        if (HistoryWidget* list = history ? history->list(maskNumber) : nullptr)
            list->clear();
    });

    // Image actions stay off until installMergedImage turns them on.
    disableImageActions();
    // Tabs are grouped before the docks are fitted, so the fitting sees the final tab layout.
    setupInitialTabs();
    fitEditingDocks();
    const bool minimumRelaxed = fitMinimumToScreen();
    // A first start, or one after a settings version below 2, gets the centred and maximised
    // placement; otherwise the stored geometry is kept and only pulled inside the screen when the
    // minimum size had to be relaxed.
    if (Settings::previousVersion() < 2 || !Settings::contains(QStringLiteral("MainWindow/geometry")))
        placeFirstStart();
    else if (minimumRelaxed)
        StyledWindow::window()->keepInsideAvailableArea();
    // Read before anything can store a normal state, so it reflects the settings as found at
    // start.
    normalStateMissing = !Settings::contains(QStringLiteral("MainWindow/normalState"));

    // The default preset is cloned and bound before the docks are shown, so no panel shows unbound
    // controls.
    setPreset(defaultPreset());

    ui->dockAdvanced->show();
    ui->dockMasks->show();
    connectOpeningRoad();
    connectBatchProcessing();
}

MainWindow::~MainWindow()
{
    // The frame outlives these members and still sends its last events.
    if (MSWindow* frame = StyledWindow::window())
        frame->removeEventFilter(this);
    StyledWindow::detach();
    // Engine and loader go before progressDialog, whose progress object they report into.
    delete hdrEngine;
    delete imageLoader;
    delete loaderDialog;
    delete progressDialog;
    // Its loader and engine report into the batch progress dialog's value.
    delete batchProcessDialog;
    delete batchProgressDialog;
    delete programOptionsDialog;
    delete busyDialog;
    delete saveJpegDialog;
    delete saveTiffDialog;
    delete aboutDialog;
    delete ui;
}

void MainWindow::setCommandLine(const CommandLine& record)
{
    // Stored for later use; nothing here acts on it yet.
    commandLine = record;
}

// ---------------------------------------------------------------- look

void MainWindow::setupLook()
{
    initToolbarResources();
    struct Icon {
        QAction* action;
        const char* file;
    };
    // Each tool bar action paired with its icon file name in the resource folder.
    const Icon icons[] = {
        {ui->actionNew, "New.png"},
        {ui->actionOpenProject, "OpenVUO.png"},
        {ui->actionSaveProject, "SaveVUO.png"},
        {ui->actionSave, "Save.png"},
        {ui->actionSaveAs, "SaveAs.png"},
        {ui->actionExternalEditor, "ExternalEditor.png"},
        {ui->actionNextSeriesImage, "NextImage.png"},
        {ui->actionBatchProcess, "Batch.png"},
        {ui->actionStopBatchProcess, "StopSeries.png"},
        {ui->actionImageColorProfile, "Camera.png"},
        {ui->actionUndo, "Undo.png"},
        {ui->actionRedo, "Redo.png"},
        {ui->actionViewAt100, "Native.png"},
        {ui->actionFitToScreen, "Fit.png"},
        {ui->actionZoomIn, "ZoomIn.png"},
        {ui->actionZoomOut, "ZoomOut.png"},
        {ui->actionShowNeutral, "ShowNeutral.png"},
        {ui->actionSplitView, "SplitView.png"},
        {ui->actionRotateRight, "RotateRight.png"},
        {ui->actionRotateLeft, "RotateLeft.png"},
        {ui->actionFlipHorizontal, "FlipHorizontal.png"},
        {ui->actionFlipVertical, "FlipVertical.png"},
        {ui->actionMonitorColorProfile, "Monitor.png"},
        {ui->actionBackground, "Background.png"},
        {ui->actionLayout, "Layout.png"},
        {ui->actionProgramOptions, "Settings.png"},
        {ui->actionInfo, "Info.png"},
    };
    // Every icon is recoloured with the same createColoredIcon arguments, so all buttons share one
    // look.
    for (const Icon& icon : icons)
        icon.action->setIcon(createColoredIcon(QStringLiteral(":/MainWindow/Resources/") + QLatin1String(icon.file),
                                               Qt::white, 170, 210, 50));

    QToolBar* bar = ui->mainToolBar;
    // Two expanding spacers split the bar into three groups (file actions, editing and view,
    // orientation and settings); the fixed spacers add gaps inside them.
    bar->insertWidget(ui->actionUndo, expandingSpacer());
    bar->insertWidget(ui->actionUndo, fixedSpacer(66));
    bar->insertWidget(ui->actionViewAt100, fixedSpacer(16));
    bar->insertWidget(ui->actionShowNeutral, fixedSpacer(16));
    bar->insertWidget(ui->actionRotateRight, expandingSpacer());
    bar->insertWidget(ui->actionMonitorColorProfile, fixedSpacer(20));

    // A menu on an action turns its tool button into a split button; its entries are the less
    // common variants of the same command.
    auto* editorMenu = new QMenu(this);
    editorMenu->addAction(ui->actionExternalEditorPath);
    ui->actionExternalEditor->setMenu(editorMenu);
    auto* projectMenu = new QMenu(this);
    projectMenu->addAction(ui->actionSaveProjectAs);
    ui->actionSaveProject->setMenu(projectMenu);

    // The monitor menu is built last; it ends by running the monitor toggle handler, which needs
    // the menu in place and finds no image yet.
    buildImageProfileMenu();
    buildBackgroundMenu();
    buildMonitorProfileMenu();

    for (QAction* action : {ui->actionImageColorProfile, ui->actionBackground})
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
            // A click anywhere on these buttons opens the menu at once, since their action does
            // nothing of its own.
            button->setPopupMode(QToolButton::InstantPopup);
            button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        }
    // The split buttons' arrow part, in the look of the other small arrows.
    const QString splitSheet = QStringLiteral(
        "QToolButton { padding-right: 11px; }"
        "QToolButton::menu-button { border: none; background: transparent; width: 11px; }"
        "QToolButton::menu-arrow { image: url(:/Style/QSpinBox/down.png); }"
        "QToolButton::menu-arrow:disabled { image: url(:/Style/QSpinBox/down-disabled.png); }");
    for (QAction* action : {ui->actionExternalEditor, ui->actionSaveProject, ui->actionMonitorColorProfile})
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action))) {
            // Here the main part runs the action and only the arrow opens the menu.
            button->setPopupMode(QToolButton::MenuButtonPopup);
            button->setStyleSheet(splitSheet);
        }
    // Kept so code outside this file section can reach the Show Neutral button itself.
    showNeutralButton = bar->widgetForAction(ui->actionShowNeutral);
}

void MainWindow::buildImageProfileMenu()
{
    // Entry 0 is the Embedded one; its name is empty until installMergedImage fills in the image's
    // own profile.
    imageProfileMenu = new QMenu(this);
    // The action group makes the entries exclusive, so checking one unchecks the rest.
    auto* group = new QActionGroup(imageProfileMenu);
    QAction* embedded = imageProfileMenu->addAction(tr("Embedded: %1").arg(QString()));
    embedded->setCheckable(true);
    embedded->setChecked(true);
    group->addAction(embedded);
    // The Embedded entry reads imageProfile at click time, so it always gives the profile of the
    // currently installed image.
    connect(embedded, &QAction::triggered, this,
            [this, embedded] { chooseImageProfile(embedded, imageProfile, true); });
    const QList<IccProfile> profiles = menuProfiles();
    for (int n = 0; n < profiles.size(); ++n) {
        // Separators go before the built-ins and before the first installed profile; with none
        // installed, n never reaches 3 and no trailing separator is added.
        if (n == 0 || n == 3)
            imageProfileMenu->addSeparator();
        const IccProfile profile = profiles[n];
        QAction* entry = imageProfileMenu->addAction(profile.name);
        entry->setData(profile.fileName);
        entry->setCheckable(true);
        group->addAction(entry);
        // Each entry captures its own copy of the profile, independent of the list it came from.
        connect(entry, &QAction::triggered, this, [this, entry, profile] { chooseImageProfile(entry, profile, false); });
    }
    ui->actionImageColorProfile->setMenu(imageProfileMenu);
}

void MainWindow::chooseImageProfile(QAction* entry, const IccProfile& profile, bool embedded)
{
    entry->setChecked(true);
    // Without an image only the display transform and tooltip change, so the choice still shapes
    // the display.
    if (hdrImage)
        hdrImage->setColorProfile(profile);
    updateDisplayTransform(profile);
    ui->imageArea->renderAndRepaint();
    ui->actionImageColorProfile->setToolTip(tr("Image color profile") + QLatin1Char('\n') +
                                            (embedded ? tr("Embedded: %1").arg(profile.name) : profile.name));
}

void MainWindow::buildBackgroundMenu()
{
    backgroundColorMenu = new QMenu(this);
    auto* group = new QActionGroup(backgroundColorMenu);
    // The index of each name is the background value the image area receives and the settings
    // store.
    const QString names[] = {tr("White"), tr("Gray"), tr("Dark gray"), tr("Black")};
    for (int i = 0; i < 4; ++i) {
        QAction* entry = backgroundColorMenu->addAction(names[i]);
        entry->setCheckable(true);
        entry->setData(i);
        group->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, i] { setBackgroundColor(i); });
    }
    bool ok = false;
    // Default 2, Dark gray.
    int stored = Settings::value(QStringLiteral("MainWindow/backgroundColor"), 2).toInt(&ok);
    // Out of range or not a number reads as the default; the stored value
    // stays until the user picks an entry.
    if (!ok || stored < 0 || stored > 3)
        stored = 2;
    // The menu holds only these four entries, so a stored value in 0 to 3 is also the index of its
    // action.
    backgroundColorMenu->actions().at(stored)->setChecked(true);
    ui->imageArea->setBackgroundColor(stored);
    ui->actionBackground->setMenu(backgroundColorMenu);
}

void MainWindow::setBackgroundColor(int index)
{
    // Expects 0 to 3, as only the menu entries call it; the choice is stored immediately.
    backgroundColorMenu->actions().at(index)->setChecked(true);
    ui->imageArea->setBackgroundColor(index);
    Settings::setValue(QStringLiteral("MainWindow/backgroundColor"), index);
}

void MainWindow::buildMonitorProfileMenu()
{
    defaultMonitorProfileEnabled = Settings::value(QStringLiteral("defaultMonitorProfileEnabled"), true).toBool();
    monitorProfilePath = Settings::value(QStringLiteral("monitorProfilePath"), QString()).toString();
    // A stored path whose file is gone reverts to the system profile before the menu is built.
    if (!monitorProfilePath.isEmpty() && !QFileInfo(monitorProfilePath).isFile()) {
        monitorProfilePath.clear();
        defaultMonitorProfileEnabled = true;
    }

    monitorProfileMenu = new QMenu(this);
    // Entry 0 is the system profile; there is no action group, so exclusivity is kept by
    // unchecking all entries before checking one.
    QAction* system = monitorProfileMenu->addAction(tr("From system: %1").arg(systemMonitorProfile().name));
    system->setCheckable(true);
    system->setChecked(true);
    connect(system, &QAction::triggered, this, [this, system] {
        uncheckMonitorProfileActions();
        system->setChecked(true);
        selectMonitorProfile(systemMonitorProfile());
    });
    const QList<IccProfile> profiles = menuProfiles();
    for (int n = 0; n < profiles.size(); ++n) {
        if (n == 0 || n == 3)
            monitorProfileMenu->addSeparator();
        const IccProfile profile = profiles[n];
        QAction* entry = monitorProfileMenu->addAction(profile.name);
        entry->setData(profile.fileName);
        entry->setCheckable(true);
        // The stored path selects the matching menu profile as the monitor profile to apply below.
        if (!defaultMonitorProfileEnabled && profile.fileName == monitorProfilePath)
            monitorProfile = profile;
        connect(entry, &QAction::triggered, this, [this, entry, profile] {
            uncheckMonitorProfileActions();
            entry->setChecked(true);
            selectMonitorProfile(profile);
        });
    }
    ui->actionMonitorColorProfile->setMenu(monitorProfileMenu);
    // A stored file that is no profile of the menu (not a profile at all, or
    // one that could not be read) counts as missing, like a deleted one.
    if (!defaultMonitorProfileEnabled && monitorProfile.fileName != monitorProfilePath) {
        monitorProfilePath.clear();
        defaultMonitorProfileEnabled = true;
    }

    // Applying the stored on/off state goes through the toggle handler, which checks the right
    // entry and stores the settings again.
    const bool enabled = Settings::value(QStringLiteral("monitorProfileEnabled"), true).toBool();
    ui->actionMonitorColorProfile->setChecked(enabled);
    on_actionMonitorColorProfile_triggered(enabled);
}

void MainWindow::selectMonitorProfile(const IccProfile& profile)
{
    // Picking an entry also switches profile handling on, even if it was off.
    ui->actionMonitorColorProfile->setChecked(true);
    monitorProfile = profile;
    setMonitorProfile(profile);
    if (hdrImage) {
        // The image's own profile stays the source; only the target of the display transform
        // changes.
        updateDisplayTransform(hdrImage->colorProfile);
        ui->imageArea->renderAndRepaint();
    }
    const QString title = tr("Monitor color profile") + QLatin1Char('\n');
    // An entry whose file is the system profile's counts as the system choice: with sRGB as the
    // system profile, picking sRGB from the list clears the stored path and sets the default flag.
    if (profile.fileName == systemMonitorProfile().fileName) {
        ui->actionMonitorColorProfile->setToolTip(title + tr("From system: %1").arg(profile.name));
        defaultMonitorProfileEnabled = true;
        monitorProfilePath.clear();
    } else {
        ui->actionMonitorColorProfile->setToolTip(title + profile.name);
        defaultMonitorProfileEnabled = false;
        monitorProfilePath = profile.fileName;
    }
    Settings::setValue(QStringLiteral("defaultMonitorProfileEnabled"), defaultMonitorProfileEnabled);
    Settings::setValue(QStringLiteral("monitorProfilePath"), monitorProfilePath);
}

void MainWindow::on_actionMonitorColorProfile_triggered(bool checked)
{
    if (checked) {
        // Falls back to the system profile when the default is chosen or the stored file is
        // missing.
        if (defaultMonitorProfileEnabled || monitorProfilePath.isEmpty() || !QFileInfo(monitorProfilePath).isFile()) {
            defaultMonitorProfileEnabled = true;
            monitorProfile = systemMonitorProfile();
            Settings::setValue(QStringLiteral("defaultMonitorProfileEnabled"), true);
        }
        checkMonitorProfileAction(monitorProfile.fileName);
        selectMonitorProfile(monitorProfile);
    } else {
        ui->actionMonitorColorProfile->setToolTip(tr("Monitor color profile") + QLatin1Char('\n') + tr("Disabled"));
        // Turned off, the display is shown as sRGB; the chosen profile and path are kept, so
        // turning it back on restores them.
        setMonitorProfile(srgbProfile());
        if (hdrImage) {
            updateDisplayTransform(hdrImage->colorProfile);
            ui->imageArea->renderAndRepaint();
        }
        uncheckMonitorProfileActions();
    }
    Settings::setValue(QStringLiteral("monitorProfileEnabled"), checked);
}

// With the default flag set, only the system entry is checked whatever file is given; otherwise
// the first entry whose data matches is checked, or none if nothing matches.
void MainWindow::checkMonitorProfileAction(const QString& fileName)
{
    uncheckMonitorProfileActions();
    const QList<QAction*> entries = monitorProfileMenu->actions();
    if (defaultMonitorProfileEnabled) {
        entries.first()->setChecked(true);
        return;
    }
    // Starts at 1 because entry 0 is the system profile.
    for (int n = 1; n < entries.size(); ++n)
        if (!entries[n]->isSeparator() && entries[n]->data().toString() == fileName) {
            entries[n]->setChecked(true);
            return;
        }
}

void MainWindow::uncheckMonitorProfileActions()
{
    for (QAction* entry : monitorProfileMenu->actions())
        entry->setChecked(false);
}

void MainWindow::changeColorStyle()
{
    // Flips the stored palette between 0 and 1; any other stored value, such as 5, becomes 0 ((5 +
    // 1) % 2). Only the setting is written here.
    const int stored = Settings::value(QStringLiteral("Style/palette"), 0).toInt();
    Settings::setValue(QStringLiteral("Style/palette"), (stored + 1) % 2);
}

void MainWindow::currentColorChanged(QColor color, bool valid)
{
    if (valid)
        statusBarPanel->setColor(color);
    else
        statusBarPanel->clearColor();
}

void MainWindow::scaleFactorChanged(float scale)
{
    // Zoom is shown only while an image is loaded.
    if (hdrImage)
        statusBarPanel->setZoom(scale);
}

void MainWindow::on_actionInfo_triggered()
{
    aboutDialog->execute();
}

void MainWindow::on_actionProgramOptions_triggered()
{
    programOptionsDialog->execute();
}

void MainWindow::on_actionSplitView_toggled(bool)
{
}

void MainWindow::disableImageActions()
{
    // Undo and Redo are switched off here, but enableImageActions leaves them out:
    // historyItemsChanged alone turns them on, from the History position.
    for (QAction* action : {ui->actionSaveProject, ui->actionSave, ui->actionSaveAs, ui->actionExternalEditor,
                            ui->actionUndo, ui->actionRedo, ui->actionImageColorProfile, ui->actionViewAt100,
                            ui->actionFitToScreen, ui->actionZoomIn, ui->actionZoomOut, ui->actionShowNeutral,
                            ui->actionSplitView, ui->actionRotateLeft, ui->actionRotateRight,
                            ui->actionFlipHorizontal, ui->actionFlipVertical})
        action->setEnabled(false);
}

void MainWindow::enableImageActions()
{
    for (QAction* action : {ui->actionSaveProject, ui->actionSave, ui->actionSaveAs, ui->actionExternalEditor,
                            ui->actionImageColorProfile, ui->actionViewAt100, ui->actionFitToScreen,
                            ui->actionZoomIn, ui->actionZoomOut, ui->actionShowNeutral, ui->actionSplitView,
                            ui->actionRotateLeft, ui->actionRotateRight, ui->actionFlipHorizontal,
                            ui->actionFlipVertical})
        action->setEnabled(true);
}

void MainWindow::endProcessing()
{
    // Undoes the lock a job puts on the tool bar and frame, and closes whichever progress dialog
    // is still shown.
    ui->mainToolBar->setEnabled(true);
    StyledWindow::setEnabled(true);
    if (progressDialog->isVisible())
        progressDialog->close();
    if (batchProgressDialog->isVisible())
        batchProgressDialog->close();
}

// ---------------------------------------------------------------- layout

void MainWindow::setupInitialTabs()
{
    // Two tab groups: Presets with History, and Basic, Advanced, Color and Curves.
    tabifyDockWidget(ui->dockPresets, ui->dockHistory);
    tabifyDockWidget(ui->dockBasic, ui->dockAdvanced);
    tabifyDockWidget(ui->dockAdvanced, ui->dockColor);
    tabifyDockWidget(ui->dockColor, ui->dockCurves);
    // raise makes Presets and Basic the visible tabs of their groups.
    ui->dockPresets->raise();
    ui->dockBasic->raise();
    // Four dock tabs share a 201-pixel column: narrower padding keeps their
    // names whole.
    setStyleSheet(QStringLiteral("QTabBar::tab { padding-left: 3px; padding-right: 3px; }"));
    // The layout right after tabbing is kept as the normal layout to return to.
    normalLayoutState = saveState();
}

void MainWindow::placeFirstStart()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the frame keeps its current geometry and state.
    if (!screen)
        return;
    // A 1200 x 710 frame centred on the available area: for a 1920 x 1040 area at 0,0 that is left
    // 960 - 600 = 360 and top 520 - 355 = 165.
    const QRect area = screen->availableGeometry();
    // A screen smaller than that gets the whole available area, where the
    // maximised state puts the frame also without a window manager.
    StyledWindow::window()->setGeometry(MSWindow::insideAvailableArea(
        QRect(area.left() + area.width() / 2 - 600, area.top() + area.height() / 2 - 355, 1200, 710)));
    // Then maximised, so the centred geometry is what un-maximising returns to.
    StyledWindow::setWindowState(Qt::WindowMaximized);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // With signals blocked no layout restore is posted.
    if (!signalsBlocked()) {
        QPointer<MainWindow> self(this);
        // Restored later through the dispatcher, once this show has finished; the guarded pointer
        // and isEnding skip it if the window has gone or is closing.
        Dispatcher::post([self] {
            if (self && !self->isEnding())
                self->restoreLayout();
        });
    }
    // The dock tab bars exist once the docks are laid out; the names fit
    // their tabs, which the style's own text margins would elide.
    for (QTabBar* tabs : findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        tabs->setElideMode(Qt::ElideNone);
        tabs->setUsesScrollButtons(false);
    }
}

// ---------------------------------------------------------------- pictures

void MainWindow::installMergedImage(const std::shared_ptr<HDRImage>& picture, const QString& name,
                                    const IccProfile& profile, const QByteArray& metadata)
{
    // The image takes its profile and metadata first; the preset's masks belong to the previous
    // image and are cleared before the tone-map parameters are built from it.
    hdrImage = picture;
    imageName = name;
    hdrImage->setColorProfile(profile);
    hdrImage->setMetadata(metadata);
    preset->masks.clear();
    hdrImage->setToneMapParams(buildToneMapParams(*preset));
    imageProfile = profile;
    // The first action is the Embedded entry made in buildImageProfileMenu; it now carries this
    // image's profile name and is checked.
    QAction* embedded = imageProfileMenu->actions().first();
    embedded->setText(tr("Embedded: %1").arg(profile.name));
    embedded->setChecked(true);
    ui->actionImageColorProfile->setToolTip(tr("Image color profile") + QLatin1Char('\n') +
                                            tr("Embedded: %1").arg(profile.name));
    // The display transform is set before the preview copy is made and shown, so the first paint
    // uses it.
    updateDisplayTransform(profile);
    updatePreviewImage();
    showImages();
    refreshPreview();
    ui->historyPanel->setEnabled(true);
    // The History list starts with one "Create image" row for the new image.
    ui->historyPanel->addItem(QCoreApplication::translate("HistoryWidget", "Create image"), nullptr, true, false);
    enableImageActions();
}

void MainWindow::updatePreviewImage()
{
    // Longest side at most 512 pixels, never enlarged: 4000 x 3000 gives 512 / 4000 = 0.128 and a
    // 512 x 384 preview; 400 x 300 gives 1.0.
    previewScale = std::min(1.0f, 512.0f / float(std::max(hdrImage->width(), hdrImage->height())));
    // The cast gives null if the copy is not an HDRImage or could not be made; later code checks
    // previewImage before use.
    previewImage = std::dynamic_pointer_cast<HDRImage>(hdrImage->scaledCopy(previewScale, false));
    if (previewImage)
        previewImage->resetOverlayMask();
}

void MainWindow::showImages()
{
    // The preview may be null here; the panels receive it as it is.
    ui->imageArea->setImages(hdrImage, previewImage);
    ui->presetsPanel->setPreviewImage(previewImage);
    ui->masksPanel->setImage(previewImage);
    if (hdrImage)
        statusBarPanel->setDimensions(hdrImage->width(), hdrImage->height());
}

void MainWindow::setPreviewNeutralPreset(bool state)
{
    if (!previewImage)
        return;
    previewImage->setNeutralPreset(state);
    // The histogram is recomputed so the histogram and curves panels show the neutral state too.
    previewImage->computeHistogram();
    ui->histogramPanel->setHistogram(*previewImage->histogram());
    ui->curvesPanel->setHistogram(*previewImage->histogram());
}

// ---------------------------------------------------------------- editing state

void MainWindow::renderToPicture(bool keepColorCache, bool updateNow)
{
    // The parameters are rebuilt from the working preset on each call; the preview is left as it
    // is.
    ui->imageArea->setParameters(buildToneMapParams(*preset), keepColorCache, updateNow);
}

void MainWindow::renderPictureAndPreview(bool keepColorCache, bool updateNow)
{
    // Built once and given to both the picture and the preview, so they show the same state.
    const ToneMapParams params = buildToneMapParams(*preset);
    ui->imageArea->setParameters(params, keepColorCache, updateNow);
    refreshPreview(params);
}

void MainWindow::refreshPreview()
{
    if (previewImage)
        refreshPreview(buildToneMapParams(*preset));
}

void MainWindow::refreshPreview(const ToneMapParams& params)
{
    // Without a preview copy there is no histogram to update.
    if (!previewImage)
        return;
    previewImage->setToneMapParams(params);
    previewImage->computeHistogram();
    ui->histogramPanel->setHistogram(*previewImage->histogram());
    ui->curvesPanel->setHistogram(*previewImage->histogram());
}

void MainWindow::bindPanels(const PresetPtr& bound, bool maskFollows)
{
    // maskFollows stops the fall-back to the preset below when the caller binds the panels to a
    // mask of this preset straight afterwards.
    ui->basicPanel->setPreset(bound);
    ui->advancedPanel->setPreset(bound);
    ui->colorPanel->setPreset(bound);
    ui->curvesPanel->setPreset(bound);
    // Panels that edit a mask keep it over a new preset: back to the preset,
    // unless the caller binds them to that preset's mask next.
    if (panelsMask > 0 && !maskFollows)
        bindPanelsToMask(nullptr);
}

void MainWindow::bindPanelsToMask(const MaskPresetPtr& mask)
{
    // 0 means the panels edit the preset itself; a mask number above 0 means they edit that mask.
    panelsMask = mask ? mask->maskNumber : 0;
    ui->basicPanel->setMaskPreset(mask);
    ui->advancedPanel->setMaskPreset(mask);
    ui->colorPanel->setMaskPreset(mask);
    ui->curvesPanel->setMaskPreset(mask);
}

void MainWindow::setPreset(const PresetPtr& source)
{
    // Settings loaded from outside the panels end any preview: what it kept
    // aside is no longer the user's.
    presetBeforePreview.reset();
    // A clone, so edits never touch the preset it came from.
    preset = source->clone();
    currentPreset = preset;
    bindPanels(preset);
    ui->masksPanel->setPreset(preset, false, false);
    ui->presetsPanel->setCurrentPreset(preset);
    ui->historyPanel->setPreset(preset);
    // Only the picture is updated, with the colour cache dropped; the preview follows from the
    // next refresh.
    renderToPicture(false, false);
}

void MainWindow::applyPreset(const PresetPtr& source, bool recordHistory, bool masksFlag, bool historyEntry, int maskPage)
{
    // recordHistory adds a History row and, when false, keeps the colour cache; masksFlag is
    // passed as the render's update-now flag. A hover preview (false, false) thus keeps the cache
    // and does not force an update.
    preset = source->clone();
    currentPreset = preset;
    // A preset applied to the picture keeps its masks: panels that edit the
    // chosen mask go on editing it, so what they change is what its History
    // page records. A row of a mask's page gives them that mask. Either is
    // bound once the masks panel has handed over the masks the preset keeps.
    const int editedMask = maskPage > 0 ? maskPage : panelsMask;
    // A History row's page wins over the mask the panels edited before; either way the panels are
    // bound to the mask of the new clone, not the old one.
    bindPanels(preset, editedMask > 0);
    ui->masksPanel->setPreset(preset, masksFlag || !recordHistory, historyEntry);
    if (editedMask > 0)
        bindPanelsToMask(preset->mask(editedMask));
    // Preset entries and main-page History rows become the Presets panel's current preset;
    // mask-page rows do not.
    if (historyEntry && maskPage == 0)
        ui->presetsPanel->setCurrentPreset(preset);
    if (recordHistory)
        ui->historyPanel->addPreset(preset);
    renderPictureAndPreview(!recordHistory, masksFlag);
}

void MainWindow::editEvent()
{
    // Keys typed while the pointer rests on a list edit the hovered state on
    // show: it becomes the current one, so no leave takes the edit back.
    if (presetBeforePreview)
        chooseEditedPreview();
    // Keeps no colour cache and does not force an update.
    renderPictureAndPreview(false, false);
    imageModified = projectModified = true;
    ui->presetsPanel->updateButtons();
}

void MainWindow::chooseEditedPreview()
{
    // History names what each row does: the entry's own row (or its row made
    // current) comes first, as a click on it gives, and the edit's own row
    // follows once the control records (controls record after they report).
    // The click makes a fresh state of the entry; the edited one, which the
    // control has written and still points into, then takes its place.
    const PresetPtr edited = preset;
    // previewOfHistory, set by the last hover, decides which list is asked to choose.
    if (previewOfHistory)
        ui->historyPanel->chooseHovered();
    else
        ui->presetsPanel->chooseFocused();
    // The selection handlers in this file reset presetBeforePreview, so it still being set means
    // none of them ran.
    if (presetBeforePreview) {
        // Nothing was clicked (the current History row hovered, or the entry
        // gone meanwhile): the shown state is the current one.
        presetBeforePreview.reset();
        ui->presetsPanel->setCurrentPreset(preset);
        ui->historyPanel->setPreset(preset);
        return;
    }
    preset = edited;
    currentPreset = preset;
    // The mask number is kept before bindPanels, which may reset panelsMask.
    const int boundMask = panelsMask;
    bindPanels(preset, boundMask > 0);
    if (boundMask > 0)
        bindPanelsToMask(preset->mask(boundMask));
    ui->masksPanel->setPreset(preset, false, true);
    ui->historyPanel->setPreset(preset);
}

// Every kind of panel edit ends in editEvent; the pointers passed with the signals are not used.
void MainWindow::parametersChangedEvent() { editEvent(); }
void MainWindow::parameterChangedEvent(int*) { editEvent(); }
void MainWindow::pointsChangedEvent(PointList*) { editEvent(); }
void MainWindow::curvePointsChangedEvent(CurvePoints*) { editEvent(); }

void MainWindow::thumbnailChangedEvent()
{
    // A new thumbnail only needs the preview and its histogram redone.
    refreshPreview();
}

void MainWindow::setNeutralPreset(bool state)
{
    ui->actionShowNeutral->setChecked(state);
    setPreviewNeutralPreset(state);
}

void MainWindow::previewHovered(const PresetPtr& focused, bool historyEntry, int maskPage)
{
    if (focused) {
        // Only the first hover saves the state, so moving from entry to entry still returns to
        // what was current before any of them.
        if (!presetBeforePreview) {
            presetBeforePreview = preset;
            maskBeforePreview = panelsMask;
        }
        previewOfHistory = historyEntry;
        // Not recorded in History and not forcing an update, so the preview stays cheap.
        applyPreset(focused, false, false, historyEntry, maskPage);
    } else if (presetBeforePreview) {
        // A null preset means the pointer left: the saved state is applied again and the saved
        // copy dropped.
        applyPreset(presetBeforePreview, false, false, historyEntry, maskPage);
        presetBeforePreview.reset();
        // A History row's preview gives the panels the mask of its page;
        // leaving gives them back what they edited before.
        if (panelsMask != maskBeforePreview)
            bindPanelsToMask(maskBeforePreview > 0 ? preset->mask(maskBeforePreview) : nullptr);
        ui->historyPanel->setPreset(preset);
    }
}

void MainWindow::presetFocused(const PresetPtr& focused)
{
    previewHovered(focused, false, 0);
}

void MainWindow::predefinedPresetSelected(const PresetPtr& selected)
{
    // Recorded in History and rendered with update forced.
    applyPreset(selected, true, true, false, 0);
    // A click makes the entry current: leaving the list afterwards keeps it.
    presetBeforePreview.reset();
    imageModified = projectModified = true;
    ui->presetsPanel->updateButtons();
}

void MainWindow::presetModified(const PresetPtr& modified)
{
    // Applied like a selection, but the image is not marked modified and the Presets buttons are
    // not updated.
    applyPreset(modified, true, true, false, 0);
    presetBeforePreview.reset();
}

void MainWindow::historyPresetFocused(PresetPtr focused, int index)
{
    // The index is the mask page of the hovered row, 0 for the preset's own page.
    previewHovered(focused, true, index);
}

void MainWindow::historyPresetSelected(PresetPtr selected, int index)
{
    // Rendered without forcing an update, and with historyEntry set the Presets panel keeps its
    // current entry.
    applyPreset(selected, true, false, true, index);
    presetBeforePreview.reset();
    imageModified = projectModified = true;
    ui->presetsPanel->updateButtons();
}

void MainWindow::historyItemsChanged(int size, int selected)
{
    // With 3 rows and row 2 selected, Undo is on and Redo off (2 is not below 3 - 1).
    ui->actionUndo->setEnabled(selected > 0);
    ui->actionRedo->setEnabled(selected < size - 1);
}

void MainWindow::maskPresetSelected(MaskPresetPtr mask)
{
    bindPanelsToMask(mask);
}

void MainWindow::on_actionUndo_triggered()
{
    // Undo and Redo act on the list of the page now shown, so each mask has its own steps.
    ui->historyPanel->list(ui->historyPanel->page())->undo();
}

void MainWindow::on_actionRedo_triggered()
{
    ui->historyPanel->list(ui->historyPanel->page())->redo();
}
