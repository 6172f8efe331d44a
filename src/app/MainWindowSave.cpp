// Saving the picture and its project, turning it, handing it to an external
// editor and the question asked before work could be lost. Every task that
// writes or changes the picture runs on the background worker behind the
// busy dialog, so the window keeps repainting.
#include "app/BusyDialog.h"
#include "app/FileDialogFilters.h"
#include "app/FolderDialogs.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "app/SaveJpegDialog.h"
#include "app/SaveTiffDialog.h"
#include "app/StatusBarPanel.h"
#include "hdrimage/HDRImage.h"
#include "image/ThreadPool.h"
#include "imagefiles/RawDecoder.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/MessageBox.h"
#include "ui/look/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The suffix a file name gets from the chosen filter when it has none.
QString withFilterSuffix(const QString& file, const QString& filter)
{
    if (!QFileInfo(file).suffix().isEmpty())
        return file;
    const int star = filter.indexOf(QLatin1String("*."));
    if (star < 0)
        return file;
    const int end = filter.indexOf(QRegularExpression(QStringLiteral("[;) ]")), star);
    return file + filter.mid(star + 1, end < 0 ? -1 : end - star - 1);
}

// The file to save to. Qt's own question about an existing file is not in
// the program's look: the file dialog does not ask, and the program's own box
// asks with Qt's words about the name the filter's suffix completes (which Qt
// never saw). No brings the file dialog back as Qt's question leaves it: with
// the name as typed, under the filter its suffix belongs to.
QString askSaveFile(QWidget* parent, const QString& title, QString start, const QString& filters,
                    QString* chosenFilter = nullptr)
{
    QString filter = chosenFilter ? *chosenFilter : QString();
    bool again = false;
    for (;;) {
        // Built as Qt's static call builds it: the name, then the filter.
        makeRoomForFileDialog();
        QFileDialog dialog(parent, title, start, filters);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!filter.isEmpty())
            dialog.selectNameFilter(filter);
        // Choosing a filter gives the name that filter's suffix (".jpeg"
        // becomes ".jpg"): a name the user typed is put back as typed.
        if (again)
            dialog.selectFile(start);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        filter = dialog.selectedNameFilter();
        if (chosenFilter)
            *chosenFilter = filter;
        const QString typed = accepted ? dialog.selectedFiles().value(0) : QString();
        if (typed.isEmpty())
            return typed;
        const QString file = withFilterSuffix(typed, filter);
        const QFileInfo info(file);
        if (!info.exists())
            return file;
        const QString question = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?");
        if (MessageBox::question(parent, title, question.arg(info.fileName()), MSDialog::YesNoSet) == MSDialog::Yes)
            return file;
        start = typed;
        again = true;
        const QString own = FileDialogFilters::filterOfFile(filters, typed);
        if (!own.isEmpty())
            filter = own;
    }
}

} // namespace

bool MainWindow::askToSave(const QString& title)
{
    if (!hdrImage)
        return true;
    auto ask = [this, &title](const QString& text) {
        return MessageBox::question(this, title, text, MSDialog::YesNoCancelSet);
    };
    auto saveImageAnswer = [this, &ask]() {
        const int answer = ask(tr("Would you like to save image?"));
        if (answer == MSDialog::No)
            return true;
        if (answer != MSDialog::Yes)
            return false;
        on_actionSave_triggered();
        return !imageModified;
    };
    auto saveProjectAnswer = [this, &ask](const QString& text) {
        const int answer = ask(text);
        if (answer == MSDialog::No)
            return true;
        if (answer != MSDialog::Yes)
            return false;
        on_actionSaveProject_triggered();
        return !projectModified;
    };
    const bool project = hdrImage->hasProjectFile();
    if (commandLine.imageFromCommandLine && !commandLine.outputPath.isEmpty()) {
        // An edited command-line picture without a project loses its edits
        // unless asked, the same as an ordinary one.
        if (!hdrImage->isSaved() || (!project && imageModified))
            return saveImageAnswer();
        if (project && projectModified)
            return saveProjectAnswer(tr("Would you like to save changes in the project?"));
        return true;
    }
    if ((project && !projectModified) || (!project && !imageModified))
        return true;
    if (!project && hdrImage->isSaved())
        return saveImageAnswer();
    if (project)
        return saveProjectAnswer(tr("Would you like to save changes in the project?"));
    return saveProjectAnswer(tr("Would you like to save the current project?"));
}

void MainWindow::finishImageSave(bool ok, const QString& text)
{
    if (ok)
        imageModified = false;
    else
        MessageBox::error(this, tr("Saving image"), text, MSDialog::CloseSet);
}

void MainWindow::on_actionSave_triggered()
{
    if (!hdrImage)
        return;
    const bool commandLineOutput = commandLine.imageFromCommandLine && !commandLine.outputPath.isEmpty();
    if (!commandLineOutput && !hdrImage->isSaved()) {
        on_actionSaveAs_triggered();
        return;
    }
    busyDialog->showBusy(tr("Saving image"), false);
    const std::shared_ptr<HDRImage> picture = hdrImage;
    const ToneMapParams params = buildToneMapParams(*preset);
    if (!commandLineOutput) {
        const bool ok = backgroundWorker.run([picture, params] { return picture->resaveWith(params); });
        busyDialog->close();
        finishImageSave(ok, picture->errorText.isEmpty() ? backgroundWorker.errorText() : picture->errorText);
        return;
    }
    const CommandLine job = commandLine;
    const bool ok = backgroundWorker.run([picture, params, job] {
        if (!job.tiff)
            return picture->saveJpegWith(job.outputPath, 90, true, true, job.convertToSrgb, params);
        return picture->saveTiffWith(job.outputPath, !job.tiff16, true, true, job.convertToSrgb, params, false);
    });
    if (!ok || job.externalEditor.isEmpty()) {
        busyDialog->close();
        finishImageSave(ok, picture->errorText.isEmpty() ? backgroundWorker.errorText() : picture->errorText);
        return;
    }
    imageModified = false;
    const bool started = startEditor(job.externalEditor, job.outputPath);
    busyDialog->close();
    if (!started)
        MessageBox::error(this, tr("Running external editor"), tr("Failed to open the external editor."),
                          MSDialog::CloseSet);
}

void MainWindow::on_actionSaveAs_triggered()
{
    if (!hdrImage)
        return;
    static QString chosenFilter = Settings::value(QStringLiteral("imagesFilter"), QStringLiteral("TIFF (*.tif)")).toString();
    const QString suggested = startFolder(destinationDirectory) + QLatin1Char('/') + QFileInfo(imageName).completeBaseName();
    const QString file = askSaveFile(this, tr("Save image"), suggested, FileDialogFilters::saveImage(), &chosenFilter);
    Settings::setValue(QStringLiteral("imagesFilter"), chosenFilter);
    if (file.isEmpty())
        return;
    destinationDirectory = QFileInfo(file).absolutePath();
    Settings::setValue(QStringLiteral("destinationDirectory"), destinationDirectory);

    const QString suffix = QFileInfo(file).suffix().toLower();
    const bool jpeg = QStringList{"jpg", "jpeg", "jpe", "jfif"}.contains(suffix);
    const bool tiff = QStringList{"tif", "tiff"}.contains(suffix);
    if (!jpeg && !tiff) {
        MessageBox::error(this, tr("Saving image"), tr("Error saving image."), MSDialog::CloseSet);
        return;
    }
    if ((jpeg ? saveJpegDialog->execute() : saveTiffDialog->execute()) != MSDialog::OK)
        return;
    busyDialog->showBusy(tr("Saving image"), false);
    const std::shared_ptr<HDRImage> picture = hdrImage;
    const ToneMapParams params = buildToneMapParams(*preset);
    bool ok = false;
    if (jpeg) {
        const int quality = saveJpegDialog->quality();
        const bool exif = saveJpegDialog->storeExif(), gps = saveJpegDialog->storeGps(),
                   srgb = saveJpegDialog->convertToSrgb();
        ok = backgroundWorker.run([=] { return picture->saveJpegWith(file, quality, exif, gps, srgb, params); });
    } else {
        const bool eightBit = saveTiffDialog->depth8bit(), exif = saveTiffDialog->storeExif(),
                   gps = saveTiffDialog->storeGps(), srgb = saveTiffDialog->convertToSrgb();
        ok = backgroundWorker.run(
            [=] { return picture->saveTiffWith(file, eightBit, exif, gps, srgb, params, false); });
    }
    busyDialog->close();
    finishImageSave(ok, picture->errorText.isEmpty() ? backgroundWorker.errorText() : picture->errorText);
}

void MainWindow::on_actionSaveProject_triggered()
{
    if (!hdrImage)
        return;
    if (hdrImage->hasProjectFile())
        saveProjectTo(hdrImage->projectPath);
    else
        on_actionSaveProjectAs_triggered();
}

void MainWindow::on_actionSaveProjectAs_triggered()
{
    if (!hdrImage)
        return;
    QString source = imageName;
    if (hdrImage->hasProjectFile())
        source = hdrImage->projectPath;
    else if (commandLine.imageFromCommandLine && !commandLine.outputPath.isEmpty())
        source = commandLine.outputPath;
    const QString suggested = startFolder(projectDirectory) + QLatin1Char('/') +
                              QFileInfo(source).completeBaseName() + QStringLiteral(".vuox");
    const QString file = askSaveFile(this, tr("Save image"), suggested, FileDialogFilters::project());
    if (file.isEmpty())
        return;
    projectDirectory = QFileInfo(file).absolutePath();
    Settings::setValue(QStringLiteral("projectDirectory"), projectDirectory);
    saveProjectTo(file);
}

void MainWindow::saveProjectTo(const QString& path)
{
    if (!hdrImage)
        return;
    ui->imageArea->finishToolOperation(false);
    busyDialog->showBusy(tr("Saving project"), false);
    const std::shared_ptr<PresetHistory> history = ui->historyPanel->presetHistory();
    const std::shared_ptr<HDRImage> picture = hdrImage;
    const std::shared_ptr<HDRImage> thumbnailSource = previewImage;
    const PresetPtr saved = preset;
    const bool ok = backgroundWorker.run([=] {
        // The view renders from the preview too: keep it still while the
        // thumbnail is made from it.
        std::unique_lock<std::mutex> held;
        if (thumbnailSource)
            held = thumbnailSource->lock();
        return picture->saveProject(path, saved, history, thumbnailSource);
    });
    busyDialog->close();
    if (ok)
        projectModified = false;
    else
        MessageBox::error(this, tr("Saving project"),
                          picture->errorText.isEmpty() ? backgroundWorker.errorText() : picture->errorText,
                          MSDialog::CloseSet);
}

void MainWindow::transformPicture(const QString& title, void (HDRImage::*turn)())
{
    if (!hdrImage)
        return;
    ui->imageArea->finishToolOperation(false);
    busyDialog->showBusy(title, true);
    const std::shared_ptr<HDRImage> picture = hdrImage;
    // The picture changes size in place: the view skips its paints while the
    // task holds the lock, and the new preview is made here afterwards.
    const bool turned = backgroundWorker.run([picture, turn] {
        std::unique_lock<std::mutex> held = picture->lock();
        ((*picture).*turn)();
        return true;
    });
    updatePreviewImage();
    refreshPreview();
    busyDialog->close();
    showImages();
    // The turn is in the picture, not in its history: only a save keeps it.
    imageModified = projectModified = true;
    // (A run refused while another runs has said so itself.)
    if (!turned && !backgroundWorker.isBusy())
        MessageBox::error(this, title, backgroundWorker.errorText(), MSDialog::CloseSet);
}

void MainWindow::on_actionRotateLeft_triggered()
{
    transformPicture(tr("Rotating to left"), &HDRImage::rotateLeft);
}

void MainWindow::on_actionRotateRight_triggered()
{
    transformPicture(tr("Rotating to right"), &HDRImage::rotateRight);
}

void MainWindow::on_actionFlipHorizontal_triggered()
{
    transformPicture(tr("Flipping horizontal"), &HDRImage::flipHorizontal);
}

void MainWindow::on_actionFlipVertical_triggered()
{
    transformPicture(tr("Flipping vertical"), &HDRImage::flipVertical);
}

void MainWindow::on_actionExternalEditorPath_triggered()
{
    const QString stored = Settings::value(QStringLiteral("externalEditor"), QString()).toString();
    const QString folder = stored.isEmpty() ? QString() : QFileInfo(stored).absolutePath();
    const QString start = !folder.isEmpty() && QDir(folder).exists() ? stored : startFolder(QString());
    makeRoomForFileDialog();
    const QString file = QFileDialog::getOpenFileName(this, tr("External editor"), start,
                                                      FileDialogFilters::externalEditor());
    if (!file.isEmpty())
        Settings::setValue(QStringLiteral("externalEditor"), file);
}

bool MainWindow::startEditor(const QString& editor, const QString& file)
{
    // The editor gets the file as its one argument, never through a shell.
    // A process of its own: under a limit on tasks it needs what the idle
    // pools hold.
    releaseIdleThreadPools();
    return startDetachedProgram(editor, {QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath())});
}

void MainWindow::on_actionExternalEditor_triggered()
{
    if (!hdrImage)
        return;
    QString editor = Settings::value(QStringLiteral("externalEditor"), QString()).toString();
    if (editor.isEmpty()) {
        on_actionExternalEditorPath_triggered();
        editor = Settings::value(QStringLiteral("externalEditor"), QString()).toString();
        if (editor.isEmpty())
            return;
    }
    const QString title = tr("Running external editor");
    const QString folder = temporaryDir.isValid() ? temporaryDir.path() : QString();
    const QString base = QFileInfo(imageName).completeBaseName();
    const QString file = folder + QLatin1Char('/') + (base.isEmpty() ? QStringLiteral("image") : base) +
                         QStringLiteral(".tif");
    busyDialog->showBusy(title, false);
    const std::shared_ptr<HDRImage> picture = hdrImage;
    const ToneMapParams params = buildToneMapParams(*preset);
    // Without a work folder nothing is written: never a file at the root.
    const bool saved = !folder.isEmpty() && backgroundWorker.run([=] {
        return picture->saveTiffWith(file, false, true, true, false, params, true);
    });
    if (!saved) {
        busyDialog->close();
        // A copy that could not fit says so; any other failure of it is told
        // in the action's own words.
        const QString failure = folder.isEmpty() ? QString()
                                : picture->errorText.isEmpty() ? backgroundWorker.errorText()
                                                               : picture->errorText;
        const bool outOfMemory = failure == HDRImage::tr("Out of memory.") || failure == Image::tr("Out of memory.");
        MessageBox::error(this, title, outOfMemory ? failure : tr("Failed to save the image."), MSDialog::CloseSet);
        return;
    }
    const bool started = startEditor(editor, file);
    busyDialog->close();
    if (!started)
        MessageBox::error(this, title, tr("Failed to open the external editor."), MSDialog::CloseSet);
}
