// The editor's only top-level window: the toolbar, the docked panels around
// the picture, the status bar, and the owner of the engine, the loader, the
// background worker and the dialogs. It keeps the preset being edited, the
// picture, its small preview and every panel consistent with each other.
#pragma once

#include "app/BackgroundWorker.h"
#include "app/CommandLine.h"
#include "imagefiles/IccProfile.h"
#include "presets/Preset.h"
#include "ui/look/MSWindow.h"
#include "ui/look/TaskbarProgress.h"

#include <QColor>
#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QTemporaryDir>

#include <deque>
#include <memory>

class AboutDialog;
class BatchProcessDialog;
class BusyDialog;
class HDREngine;
class HDRImage;
class ImageLoader;
class LoaderDialog;
class ProgramOptionsDialog;
class ProgressDialog;
class QActionGroup;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QMenu;
class SaveJpegDialog;
class SaveTiffDialog;
class StatusBarPanel;

struct ToneMapParams;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow, public StyledWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void setCommandLine(const CommandLine& record);
    // Hands the picture and its preview to the panels that show them.
    void showImages();
    void setPreviewNeutralPreset(bool state);

    // What a finished merge does with its picture: name, profile and metadata
    // from the loader, the preset's masks dropped, the preview made, the panels
    // and the history given the new picture, the image actions enabled.
    void installMergedImage(const std::shared_ptr<HDRImage>& picture, const QString& name,
                            const IccProfile& profile, const QByteArray& metadata);
    void updatePreviewImage();

    void setPreset(const PresetPtr& source);
    void applyPreset(const PresetPtr& source, bool recordHistory, bool masksFlag, bool historyEntry, int maskPage);

    void selectMonitorProfile(const IccProfile& profile);
    void checkMonitorProfileAction(const QString& fileName);
    void uncheckMonitorProfileActions();
    void disableImageActions();
    void enableImageActions();
    void endProcessing();

    // Read access for the program's tests and the next steps of the shell.
    Ui::MainWindow* form() const { return ui; }
    const PresetPtr& editedPreset() const { return preset; }
    const PresetPtr& keptPreset() const { return presetBeforePreview; }
    const std::shared_ptr<HDRImage>& picture() const { return hdrImage; }
    const std::shared_ptr<HDRImage>& preview() const { return previewImage; }
    float previewScaleFactor() const { return previewScale; }
    bool isImageModified() const { return imageModified; }
    bool isProjectModified() const { return projectModified; }
    QString temporaryFolder() const { return temporaryDir.path(); }
    QMenu* monitorMenu() const { return monitorProfileMenu; }
    QMenu* imageMenu() const { return imageProfileMenu; }
    QMenu* backgroundMenu() const { return backgroundColorMenu; }
    const IccProfile& currentMonitorProfile() const { return monitorProfile; }
    StatusBarPanel* statusPanel() const { return statusBarPanel; }
    HDREngine* engine() const { return hdrEngine; }
    // Both titled "Create image": the merge's and the batch run's.
    ProgressDialog* mergeProgress() const { return progressDialog; }
    ProgressDialog* batchProgress() const { return batchProgressDialog; }
    BatchProcessDialog* batchDialog() const { return batchProcessDialog; }

public slots:
    void changeColorStyle();
    void scaleFactorChanged(float scale);
    void currentColorChanged(QColor color, bool valid);
    void on_actionMonitorColorProfile_triggered(bool checked);
    void on_actionInfo_triggered();
    void on_actionProgramOptions_triggered();
    void on_actionSplitView_toggled(bool checked);

    void parametersChangedEvent();
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(PointList* points);
    void curvePointsChangedEvent(CurvePoints* points);
    void thumbnailChangedEvent();
    void setNeutralPreset(bool state);
    void presetFocused(const PresetPtr& focused);
    void predefinedPresetSelected(const PresetPtr& selected);
    void presetModified(const PresetPtr& modified);
    void historyPresetFocused(PresetPtr focused, int index);
    void historyPresetSelected(PresetPtr selected, int index);
    void historyItemsChanged(int size, int selected);
    void maskPresetSelected(MaskPresetPtr mask);
    void on_actionUndo_triggered();
    void on_actionRedo_triggered();

    // Opening and merging (MainWindowOpen.cpp).
    void on_actionNew_triggered();
    void on_actionOpenProject_triggered();
    void dropFiles(QStringList files);
    void loaderProcessCompleted(bool success);
    void hdrEngineAlignSourceImagesCompleted(bool success);
    void hdrEngineMergeSourceImagesCompleted();
    void hdrEngineCreateHDRImageCompleted(bool success);
    bool progressDialogCancel();
    // Saving, projects, transforms and the editor (MainWindowSave.cpp).
    void on_actionSave_triggered();
    void on_actionSaveAs_triggered();
    void on_actionSaveProject_triggered();
    void on_actionSaveProjectAs_triggered();
    void on_actionRotateLeft_triggered();
    void on_actionRotateRight_triggered();
    void on_actionFlipHorizontal_triggered();
    void on_actionFlipVertical_triggered();
    void on_actionExternalEditor_triggered();
    void on_actionExternalEditorPath_triggered();
    // Layout and closing (MainWindowLayout.cpp).
    void on_actionLayout_triggered();
    // The update check (MainWindowUpdate.cpp).
    void downloadVersionFileFinished(QNetworkReply* reply);
    // Batch processing (MainWindowBatch.cpp).
    void on_actionBatchProcess_triggered();
    void on_actionNextSeriesImage_triggered();
    void on_actionStopBatchProcess_triggered();
    bool initializeSemiAutomaticMode();
    void batchProcessStarted();
    void batchProcessCanceled();
    void batchProcessCompleted(int processed, int errors);
    void batchLoadingImages();
    void batchAlignImages();
    void batchMergingImages();
    void batchToneMapping();
    void batchProcessedImage();
    bool batchProgressDialogCancel();
    void batchProcessProgressChanged(int value, int maximum);

public:
    void loadImages(QStringList files);
    void loadProject(const QString& file);
    void closeImage();
    void createImageLoader();
    void acceptCommandLine(const CommandLine& record);
    // The event-loop depth at which the window idles: 1 under
    // QApplication::exec, 0 (the default) for a window driven without one.
    // A list handed over is applied only there, never from a deeper loop.
    void setIdleLoopLevel(int level) { idleLoopLevel = level; }
    // True once a close was accepted: the program ends with this window, and
    // nothing handed over from here on opens in it.
    bool isEnding() const { return ending; }
    bool openCommandLineFiles();
    bool askToSave(const QString& title);
    void saveProjectTo(const QString& path);
    void finishImageSave(bool ok, const QString& text);
    const CommandLine& commandLineRecord() const { return commandLine; }
    const QString& pictureName() const { return imageName; }
    ImageLoader* loader() const { return imageLoader; }
    bool isResetLayoutOnExit() const { return resetLayoutOnExit; }
    void restoreLayout();
    void checkForUpdate();
    static QString updateCacheFile();
    void setDefaultLayout();
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupLook();
    void buildImageProfileMenu();
    void buildMonitorProfileMenu();
    void buildBackgroundMenu();
    void chooseImageProfile(QAction* entry, const IccProfile& profile, bool embedded);
    void setBackgroundColor(int index);
    // maskFollows: the caller binds the panels that edit a mask to the new
    // preset's mask next (else they go back to the preset).
    void bindPanels(const PresetPtr& bound, bool maskFollows = false);
    void bindPanelsToMask(const MaskPresetPtr& mask);
    // The preset's parameters on the picture and the preview, with the
    // preview's histogram to the histogram and curves panels.
    void renderToPicture(bool keepColorCache, bool updateNow);
    void refreshPreview();
    void refreshPreview(const ToneMapParams& params);
    // Both at once from one parameter block: building it costs as much as the
    // preview's rendering.
    void renderPictureAndPreview(bool keepColorCache, bool updateNow);
    void editEvent();
    // An edit made on a hovered entry's preview: the entry is taken as clicked
    // and the edit then made on the state the click gave.
    void chooseEditedPreview();
    void previewHovered(const PresetPtr& focused, bool historyEntry, int maskPage);
    // Applies the lists later starts handed over, oldest first, once no dialog
    // is open.
    void applyWaitingCommandLines();
    void setupInitialTabs();
    void placeFirstStart();

    CommandLine commandLine;
    // Lists handed over by later starts wait here while a dialog is open: the
    // road that opened it (a save, a turn, the files of "New image") counts
    // on the picture it began with, which a list applied in between closes.
    std::deque<CommandLine> waitingCommandLines;
    QTimer* waitingCommandLinesTimer = nullptr;
    bool applyingCommandLine = false;
    // Where the program decides to end (MainWindowLayout.cpp): the loop still
    // runs a pass or two after the docks have gone, and nothing that waits
    // for it may then reach them.
    void dropWhatWaits();
    bool ending = false;
    int idleLoopLevel = 0;
    BackgroundWorker backgroundWorker;
    QTemporaryDir temporaryDir;
    Ui::MainWindow* ui = nullptr;
    StatusBarPanel* statusBarPanel = nullptr;
    HDREngine* hdrEngine = nullptr;
    std::shared_ptr<HDRImage> hdrImage;
    std::shared_ptr<HDRImage> previewImage;
    ImageLoader* imageLoader = nullptr;
    float previewScale = 1;
    LoaderDialog* loaderDialog = nullptr;
    SaveJpegDialog* saveJpegDialog = nullptr;
    SaveTiffDialog* saveTiffDialog = nullptr;
    ProgressDialog* progressDialog = nullptr;
    ProgressDialog* batchProgressDialog = nullptr;
    BatchProcessDialog* batchProcessDialog = nullptr;
    ProgramOptionsDialog* programOptionsDialog = nullptr;
    BusyDialog* busyDialog = nullptr;
    AboutDialog* aboutDialog = nullptr;
    // A batch run's progress on the taskbar entry while it runs: the batch
    // dialog, which shows it too, is closed once the run starts.
    std::unique_ptr<TaskbarButton> batchTaskbar;
    PresetPtr preset;
    // The settings a hovered entry's preview replaced; null except while one
    // is shown, so that only the end of a preview ever brings them back.
    PresetPtr presetBeforePreview;
    // The mask the panels edited when the preview began (0: the preset).
    int maskBeforePreview = 0;
    // The preview shown is a History row's (else a Presets entry's).
    bool previewOfHistory = false;
    QString imagesDirectory;
    QString destinationDirectory;
    QString projectDirectory;
    bool imageModified = true;
    bool projectModified = true;
    QString monitorProfilePath;
    bool defaultMonitorProfileEnabled = true;
    IccProfile monitorProfile;
    IccProfile imageProfile;
    QMenu* monitorProfileMenu = nullptr;
    QMenu* imageProfileMenu = nullptr;
    QMenu* backgroundColorMenu = nullptr;
    QByteArray maximizedLayoutState;
    QByteArray normalLayoutState;
    QWidget* showNeutralButton = nullptr;
    bool resetLayoutOnExit = false;
    bool normalStateMissing = false;
    int panelsMask = 0; // the number (1..12) of the mask the panels edit, 0 for the preset
    // Opening, saving and the editor.
    void connectOpeningRoad();
    void installLayoutFilters();
    void connectBatchProcessing();
    // Semi-automatic runs: the step's text on the batch progress dialog, shown
    // (the tool bar and the frame disabled) while no picture is open.
    void batchStep(const QString& text);
    void waitForBatchPicture();
    bool frameMaximized() const;
    // What the frame takes around the window (title band, border).
    QSize frameChrome() const;
    void fitEditingDocks();
    // Gives way where the screen cannot hold the frame at the window's own
    // minimum; true when it did.
    bool fitMinimumToScreen();
    // No dock is kept taller than this (lowered only on a small screen).
    int dockHeightCap = 250;
    void keepLayoutOnScreen(const QSize& chrome, int frameHeight);
    // With the window hidden: the maximised layout once the frame, less
    // `chrome`, holds it at the size it has now, else the docks keep the
    // normal layout and it waits.
    void takeMaximizedLayout(const QSize& chrome);
    // A layout larger than the frame grows the frame to hold it. While the
    // window manager maximises the frame, that asks it for a size of the
    // program's own, which a window manager may take as the end of the
    // maximised state or keep beside it: the maximised layout waits for the
    // frame's maximised size.
    bool maximizedLayoutWaiting = false;
    QSize waitingChrome;
    // The docks hold the maximised layout (else the normal one).
    bool maximizedLayoutShown = false;
    // The default layout for a window of the given height.
    void arrangeDefaultLayout(int height);
    void installLoadedProject(const std::shared_ptr<HDRImage>& picture);
    void setEmbeddedProfile(const IccProfile& profile);
    void transformPicture(const QString& title, void (HDRImage::*turn)());
    bool startEditor(const QString& editor, const QString& file);
    // The image view's keys (MainWindowLayout.cpp): a release waits a moment
    // for the press of an auto-repeat pair that X reported as real; keys
    // still held when the window loses the keyboard count as released.
    void forwardKeyPress(int key);
    void forwardKeyRelease(int key);
    void releaseHeldKeys();
    QSet<int> heldKeys;
    QHash<int, int> pendingKeyReleases; // key -> the release's number
    int keyReleaseCount = 0;
    QString imageName;
    IccProfile loadedProfile;
    QByteArray loadedMetadata;
    bool mergeAlign = true;
    bool mergeGhosts = true;
    bool mergePanorama = false;
    bool mergeLuminance = true;
    bool openingConnected = false;
    bool layoutRestored = false;
    bool updateChecked = false;
    QNetworkAccessManager* updateManager = nullptr;
};
