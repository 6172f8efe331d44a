// The main window's road from files to a picture: New, Open project, drops and
// the command line end in loadImages or loadProject; the loader and the engine
// report back through the completion slots.
#include "app/BusyDialog.h"
#include "app/FileDialogFilters.h"
#include "app/FolderDialogs.h"
#include "app/LoaderDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "app/StatusBarPanel.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/PixelBlocks.h"
#include "imagefiles/ImageLoader.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/look/MessageBox.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/Settings.h"
#include "ui/look/WindowActivation.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace {

// Lowercase suffixes only: loadImages lowercases the first file's suffix before looking it up, so
// "IMG.CR2" gives "cr2" and the loader dialog is told the set is raw.
const QStringList rawSuffixes = {"3fr", "arw", "cf2", "cr2", "cr3", "crw", "dng", "erf", "fff", "mef", "mos",
                                 "mrw", "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "sr2", "srw", "x3f"};

// Case is ignored, so "scene.EXR" counts as HDR as well; any other suffix does not.
bool isHdrFile(const QString& file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == QLatin1String("hdr") || suffix == QLatin1String("exr");
}

// Built as Qt's static call builds it, whose filter is only given back after
// an Open: a filter chosen and then cancelled is kept as well.
QStringList askOpenFiles(QWidget* parent, const QString& title, const QString& folder, const QString& filters,
                         QString* chosenFilter)
{
    makeRoomForFileDialog();
    QFileDialog dialog(parent, title, folder, filters);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Only file URLs are offered, so selectedFiles gives local paths the loader can read.
    dialog.setSupportedSchemes({QStringLiteral("file")});
    // With no stored choice, the dialog keeps its own first filter.
    if (!chosenFilter->isEmpty())
        dialog.selectNameFilter(*chosenFilter);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    *chosenFilter = dialog.selectedNameFilter();
    // A cancelled dialog yields an empty list, which every caller takes as nothing to open.
    return accepted ? dialog.selectedFiles() : QStringList();
}

} // namespace

// Guarded by openingConnected, so a second call does not connect each completion slot twice, which
// would run it twice per signal. Loaders made later by createImageLoader connect their own
// completion signal.
void MainWindow::connectOpeningRoad()
{
    if (openingConnected)
        return;
    openingConnected = true;
    connect(hdrEngine, &HDREngine::alignSourceImagesCompleted, this,
            &MainWindow::hdrEngineAlignSourceImagesCompleted);
    connect(hdrEngine, &HDREngine::mergeSourceImagesCompleted, this,
            &MainWindow::hdrEngineMergeSourceImagesCompleted);
    connect(hdrEngine, &HDREngine::createHDRImageCompleted, this, &MainWindow::hdrEngineCreateHDRImageCompleted);
    connect(progressDialog, &MSDialog::cancel, this, &MainWindow::progressDialogCancel);
    connect(ui->imageArea, &ImageArea::dropFiles, this, &MainWindow::dropFiles);
    connect(imageLoader, &ImageLoader::processCompleted, this, &MainWindow::loaderProcessCompleted);
    installLayoutFilters();
}

void MainWindow::on_actionNew_triggered()
{
    if (!askToSave(tr("Create image")))
        return;
    // Static: read from the settings once per run, then kept across calls, so the last filter
    // chosen, even in a cancelled dialog, is offered next time.
    static QString chosenFilter = FileDialogFilters::storedImagesChoice(
        Settings::value(QStringLiteral("loadImagesFilter"), FileDialogFilters::openImagesDefault()).toString());
    const QStringList files = askOpenFiles(this, tr("Open images"), startFolder(imagesDirectory),
                                           FileDialogFilters::openImages(), &chosenFilter);
    Settings::setValue(QStringLiteral("loadImagesFilter"), chosenFilter);
    if (!files.isEmpty())
        loadImages(files);
}

void MainWindow::on_actionOpenProject_triggered()
{
    if (!askToSave(tr("Open project")))
        return;
    makeRoomForFileDialog();
    const QString file = QFileDialog::getOpenFileName(this, tr("Open project"), startFolder(projectDirectory),
                                                      FileDialogFilters::project());
    if (!file.isEmpty())
        loadProject(file);
}

// Reached from a drop on the view and from openCommandLineFiles, which hands over the command
// line's source files.
void MainWindow::dropFiles(QStringList files)
{
    // A drop on the view whose call was queued before the close.
    if (ending)
        return;
    activateIfAllowed(this);
    // Refused without asking while the worker writes or loads in the background, or while New is
    // disabled; the current picture stays.
    if (files.isEmpty() || backgroundWorker.isBusy() || !ui->actionNew->isEnabled())
        return;
    if (!askToSave(tr("Create image")))
        return;
    // Only the first file decides: [a.vuox, b.jpg] opens just the project a.vuox and ignores the
    // rest.
    if (QFileInfo(files.first()).suffix().toLower() == QLatin1String("vuox"))
        loadProject(files.first());
    else
        loadImages(files);
}

void MainWindow::loadImages(QStringList files)
{
    if (files.isEmpty())
        return;
    // The first file's folder becomes the images, destination and project folder at once; the
    // settings are written only when it differs from the current images folder.
    const QString folder = QFileInfo(files.first()).absolutePath();
    if (folder != imagesDirectory) {
        imagesDirectory = destinationDirectory = projectDirectory = folder;
        Settings::setValue(QStringLiteral("imagesDirectory"), folder);
        Settings::setValue(QStringLiteral("destinationDirectory"), folder);
        Settings::setValue(QStringLiteral("projectDirectory"), folder);
    }
    const bool hdrSource = isHdrFile(files.first());
    // An HDR source is loaded alone: [x.hdr, y.exr] becomes [x.hdr].
    if (hdrSource)
        files = QStringList{files.first()};
    const QString suffix = QFileInfo(files.first()).suffix().toLower();
    // Every file must share the first one's lowercased suffix: "a.JPG" and "b.jpg" pass, while
    // "a.jpg" and "b.tif" stop here, before the current image is closed.
    for (const QString& file : files)
        if (QFileInfo(file).suffix().toLower() != suffix) {
            MessageBox::error(this, tr("Load images"), tr("Different image formats."), MSDialog::CloseSet);
            return;
        }

    // Drops stay off from here on; each failure path below and each end of the loader and engine
    // steps turns them back on.
    ui->imageArea->setDropEnabled(false);
    closeImage();
    // filesOpened is set by openCommandLineFiles, so this load is marked as coming from the
    // command line, and its preset is applied before the images load.
    if (commandLine.filesOpened) {
        commandLine.imageFromCommandLine = true;
        if (commandLine.preset)
            setPreset(commandLine.preset);
    }
    // Command-line files still go through the loader dialog unless processing options were given
    // with them.
    const bool fromCommandLine = commandLine.imageFromCommandLine && commandLine.processingOptionsGiven;
    // A cancelled dialog leaves the window without an image, because closeImage has already run.
    if (!fromCommandLine &&
        loaderDialog->exec(files.size() == 1, hdrSource, rawSuffixes.contains(suffix)) != MSDialog::OK) {
        ui->imageArea->setDropEnabled(true);
        return;
    }
    progressDialog->setText(tr("Loading images") + QStringLiteral("..."));
    progressDialog->showProgress();
    // Only the scale comes from the command line; the color profile is always the loader dialog's.
    const float scale = fromCommandLine ? commandLine.scale : loaderDialog->scale();
    imageLoader->start(files, loaderDialog->colorProfile(), scale);
    // The toolbar and the frame stay disabled through the loader and engine steps; every path that
    // ends them calls endProcessing.
    ui->mainToolBar->setEnabled(false);
    StyledWindow::setEnabled(false);
}

// There are three outcomes: a load error, images of different sizes, or success, which hands the
// images to the engine. The loader is cleared after each of them.
void MainWindow::loaderProcessCompleted(bool success)
{
    if (!success) {
        endProcessing();
        ui->imageArea->setDropEnabled(true);
        MessageBox::error(this, tr("Create image"), imageLoader->errorText, MSDialog::CloseSet);
    } else if (!imageLoader->haveSameSize()) {
        endProcessing();
        ui->imageArea->setDropEnabled(true);
        MessageBox::error(this, tr("Create image"), tr("Different size of images."), MSDialog::CloseSet);
    } else {
        imageName = imageLoader->outputName;
        loadedProfile = imageLoader->colorProfile;
        loadedMetadata = imageLoader->metadata;
        hdrEngine->setSourceImages(imageLoader->images);
        // The merge choices are kept in members because the align completion slot needs them later
        // for createHDRImage.
        const bool fromCommandLine = commandLine.imageFromCommandLine && commandLine.processingOptionsGiven;
        mergeAlign = fromCommandLine ? commandLine.alignImages : loaderDialog->alignImages();
        mergeGhosts = fromCommandLine ? commandLine.removeGhosts : loaderDialog->removeGhosts();
        mergePanorama = fromCommandLine ? commandLine.panoramaMode : loaderDialog->panoramaMode();
        mergeLuminance = fromCommandLine ? commandLine.autoLuminance : loaderDialog->autoLuminance();
        // With alignment, hdrEngineAlignSourceImagesCompleted continues with the merge; without
        // it, the merge starts here.
        if (mergeAlign) {
            progressDialog->setText(tr("Aligning images") + QStringLiteral("..."));
            hdrEngine->alignSourceImages();
        } else {
            progressDialog->setText(tr("Merging images") + QStringLiteral("..."));
            hdrEngine->createHDRImage(mergeGhosts, mergePanorama, mergeLuminance);
        }
        // The display transform follows the loaded profile while the engine is still working.
        updateDisplayTransform(loadedProfile);
    }
    imageLoader->clear();
}

void MainWindow::hdrEngineAlignSourceImagesCompleted(bool success)
{
    if (success) {
        progressDialog->setText(tr("Merging images") + QStringLiteral("..."));
        hdrEngine->createHDRImage(mergeGhosts, mergePanorama, mergeLuminance);
        return;
    }
    endProcessing();
    ui->imageArea->setDropEnabled(true);
    // The error text is copied before the sources are cleared and the modal box opens.
    const QString text = hdrEngine->lastError;
    hdrEngine->clearSourceImages();
    MessageBox::error(this, tr("Create image"), text, MSDialog::CloseSet);
}

// Only the progress text changes; the result arrives in hdrEngineCreateHDRImageCompleted.
void MainWindow::hdrEngineMergeSourceImagesCompleted()
{
    progressDialog->setText(tr("Tone mapping") + QStringLiteral("..."));
}

void MainWindow::hdrEngineCreateHDRImageCompleted(bool success)
{
    endProcessing();
    activateIfAllowed(this);
    ui->imageArea->setDropEnabled(true);
    // The picture and the error are taken before clearSourceImages. A success that yields no
    // picture is reported as a failure.
    std::shared_ptr<HDRImage> picture = hdrEngine->hdrImage;
    const QString text = hdrEngine->lastError;
    hdrEngine->clearSourceImages();
    if (!success || !picture) {
        MessageBox::error(this, tr("Create image"), text, MSDialog::CloseSet);
        return;
    }
    installMergedImage(picture, imageName, loadedProfile, loadedMetadata);
    // A freshly merged picture counts as modified both as an image and as a project.
    imageModified = projectModified = true;
}

bool MainWindow::progressDialogCancel()
{
    // A loader that is still running is disconnected, so its late completion cannot reach
    // loaderProcessCompleted, and it is disposed of in the background; an idle one is deleted
    // here.
    if (imageLoader->isRunning()) {
        disconnect(imageLoader, nullptr, this, nullptr);
        imageLoader->disposeInBackground();
    } else {
        delete imageLoader;
    }
    imageLoader = nullptr;
    hdrEngine->clearSourceImages();
    // A fresh loader is made and connected in every case. The method returns true on every path,
    // including when nothing was running.
    createImageLoader();
    endProcessing();
    ui->imageArea->setDropEnabled(true);
    return true;
}

void MainWindow::createImageLoader()
{
    imageLoader = new ImageLoader(progressDialog->progress());
    connect(imageLoader, &ImageLoader::processCompleted, this, &MainWindow::loaderProcessCompleted);
}

void MainWindow::setEmbeddedProfile(const IccProfile& profile)
{
    imageProfile = profile;
    // The profile menu's first action is the embedded entry; it is renamed, checked, and repeated
    // in the toolbar action's tooltip.
    QAction* embedded = imageProfileMenu->actions().first();
    embedded->setText(tr("Embedded: %1").arg(profile.name));
    embedded->setChecked(true);
    ui->actionImageColorProfile->setToolTip(tr("Image color profile") + QLatin1Char('\n') +
                                            tr("Embedded: %1").arg(profile.name));
}

void MainWindow::loadProject(const QString& file)
{
    projectDirectory = QFileInfo(file).absolutePath();
    Settings::setValue(QStringLiteral("projectDirectory"), projectDirectory);
    ui->imageArea->setDropEnabled(false);
    ui->mainToolBar->setEnabled(false);
    StyledWindow::setEnabled(false);
    closeImage();
    if (commandLine.filesOpened)
        commandLine.imageFromCommandLine = true;

    busyDialog->showBusy(tr("Loading project"), false);
    std::shared_ptr<HDRImage> picture;
    // The lambda writes into the local picture, which is read once run returns; the busy dialog
    // covers that span.
    backgroundWorker.run([&picture, file] {
        picture = HDRImage::loadProject(file);
        return true;
    });
    busyDialog->close();
    endProcessing();
    // A null picture or one of width zero is a failure. The text is the picture's own error, then
    // the worker's, then "Undefined error." when both are missing.
    if (!picture || picture->width() == 0) {
        ui->imageArea->setDropEnabled(true);
        const QString text = picture                                  ? picture->errorText
                             : !backgroundWorker.errorText().isEmpty() ? backgroundWorker.errorText()
                                                                       : tr("Undefined error.");
        MessageBox::error(this, tr("Loading project"), text, MSDialog::CloseSet);
        return;
    }
    installLoadedProject(picture);
    ui->imageArea->setDropEnabled(true);
}

void MainWindow::installLoadedProject(const std::shared_ptr<HDRImage>& picture)
{
    activateIfAllowed(this);
    hdrImage = picture;
    imageName = QFileInfo(picture->projectPath).completeBaseName();
    // A project without its own preset keeps the current one. The preset must be set before
    // buildToneMapParams reads *preset.
    setPreset(picture->projectPreset ? picture->projectPreset : preset);
    hdrImage->setToneMapParams(buildToneMapParams(*preset));
    updateDisplayTransform(hdrImage->colorProfile);
    updatePreviewImage();
    refreshPreview();
    showImages();
    ui->masksPanel->updateThumbnails(true);
    ui->historyPanel->setEnabled(true);
    if (picture->projectHistory)
        ui->historyPanel->setPresetHistory(picture->projectHistory);
    ui->presetsPanel->updateButtons();
    enableImageActions();
    // A loaded project is marked as a modified image but an unmodified project.
    imageModified = true;
    projectModified = false;
    setEmbeddedProfile(hdrImage->colorProfile);
}

// Clears every view and the engine's sources and picture, then marks both the image and the
// project as modified.
void MainWindow::closeImage()
{
    ui->imageArea->clearImage();
    ui->histogramPanel->clearHistogram();
    ui->curvesPanel->clearHistogram();
    ui->presetsPanel->clearPreviewImage();
    ui->masksPanel->clearImage();
    previewImage.reset();
    imageLoader->clear();
    hdrEngine->clearSourceImages();
    hdrImage.reset();
    // The picture's blocks would be kept for reuse, resident, while the next
    // job's reads and the programs they start allocate elsewhere.
    trimPixelBlocks();
    imageModified = projectModified = true;
    ui->historyPanel->clear();
    ui->historyPanel->setEnabled(false);
    // The command-line record is reset only when the closed image came from it. loadImages and
    // loadProject mark a new command-line image after calling closeImage, so the record of the
    // load in progress survives.
    if (commandLine.imageFromCommandLine)
        commandLine.reset();
    disableImageActions();
    statusBarPanel->clear();
}

void MainWindow::acceptCommandLine(const CommandLine& record)
{
    // The program ends: the window stays closed and the list is dropped.
    if (ending)
        return;
    // The later start brought the window to the front when it came; the list
    // may come long after (a dialog's answer first), and what the user did
    // with the window since holds: one minimised meanwhile stays so.
    if (record.noArguments)
        return;
    // Records are queued and applied in arrival order.
    waitingCommandLines.push_back(record);
    applyWaitingCommandLines();
}

void MainWindow::applyWaitingCommandLines()
{
    // A record waits while any dialog is open, while the worker is busy, while a nested event loop
    // runs, or while another record is being applied. applyingCommandLine stops the timer from
    // re-entering during the question box or the loader dialog.
    while (!waitingCommandLines.empty()) {
        // An open dialog belongs to a road that goes on once it closes (also
        // the question or the loader of a list being applied): look again
        // later. So does a dialog's own loop after the dialog has hidden (the
        // answer's click and this timer can come in one pass) and a picture
        // being written in the background: its road still needs the picture.
        if (applyingCommandLine || QApplication::activeModalWidget() || backgroundWorker.isBusy() ||
            QThread::currentThread()->loopLevel() > idleLoopLevel) {
            // The timer is created once, is single-shot at 50 ms, and is restarted on each retry
            // until the way is clear.
            if (!waitingCommandLinesTimer) {
                waitingCommandLinesTimer = new QTimer(this);
                waitingCommandLinesTimer->setSingleShot(true);
                waitingCommandLinesTimer->setInterval(50);
                connect(waitingCommandLinesTimer, &QTimer::timeout, this, &MainWindow::applyWaitingCommandLines);
            }
            waitingCommandLinesTimer->start();
            return;
        }
        const CommandLine record = waitingCommandLines.front();
        waitingCommandLines.pop_front();
        applyingCommandLine = true;
        // While a process shows its progress, the user is asked; answering No drops this record
        // and moves on to the next one.
        const bool go = !progressDialog->isVisible() ||
                        MessageBox::question(this, tr("Create image"), tr("Do you want to cancel the current process?"),
                                             MSDialog::YesNoSet) == MSDialog::Yes;
        if (go) {
            // The cancel runs even when nothing is loading: it replaces the loader and clears the
            // engine's sources before the new files come in.
            progressDialogCancel();
            commandLine = record;
            openCommandLineFiles();
        }
        applyingCommandLine = false;
    }
}

bool MainWindow::openCommandLineFiles()
{
    // The error is shown once: the record is reset first, so a later call does not report it
    // again.
    if (!commandLine.valid) {
        // Reported once: the next show must not ask again about the same record.
        const QString text = commandLine.errorMessage;
        commandLine.reset();
        MessageBox::error(this, tr("Create image"), text, MSDialog::CloseSet);
        return false;
    }
    // restoreLayout calls this on every show; filesOpened keeps the same record from being opened
    // twice.
    if (commandLine.noArguments || commandLine.filesOpened || commandLine.sourceFiles.isEmpty())
        return false;
    commandLine.filesOpened = true;
    // Returns true once the files are handed over, even if dropFiles then refuses them.
    dropFiles(commandLine.sourceFiles);
    return true;
}
