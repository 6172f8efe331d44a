// The main window's side of batch processing: the batch dialog opened with the
// editor's settings, the tool bar's run states, and in semi-automatic runs the
// wait behind the batch progress dialog, each merged picture put into the
// editor, and "Processing next image" saving it and bringing the next.
#include "app/BatchProcessDialog.h"
#include "app/BusyDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/MessageBox.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/WindowActivation.h"

#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

namespace {

// A save running behind the busy dialog delays the end-of-run box until the
// saved picture has been closed; this often the window looks again.
constexpr int kCompletionRetryMs = 20;

bool askToStopBatch(QWidget* parent)
{
    return MessageBox::question(parent, QCoreApplication::translate("BatchProcessDialog", "Batch process"),
                                QCoreApplication::translate("BatchProcessDialog",
                                                            "Do you want to stop the batch processing?"),
                                MSDialog::YesNoSet) == MSDialog::Yes;
}

} // namespace

void MainWindow::connectBatchProcessing()
{
    BatchProcessDialog* dialog = batchProcessDialog;
    connect(dialog, &BatchProcessDialog::initializeSemiAutomaticMode, this, &MainWindow::initializeSemiAutomaticMode);
    connect(dialog, &BatchProcessDialog::processStarted, this, &MainWindow::batchProcessStarted);
    connect(dialog, &BatchProcessDialog::processCanceled, this, &MainWindow::batchProcessCanceled);
    connect(dialog, &BatchProcessDialog::processCompleted, this, &MainWindow::batchProcessCompleted);
    connect(dialog, &BatchProcessDialog::loadingImages, this, &MainWindow::batchLoadingImages);
    connect(dialog, &BatchProcessDialog::alignImages, this, &MainWindow::batchAlignImages);
    connect(dialog, &BatchProcessDialog::mergingImages, this, &MainWindow::batchMergingImages);
    connect(dialog, &BatchProcessDialog::toneMapping, this, &MainWindow::batchToneMapping);
    connect(dialog, &BatchProcessDialog::processedImage, this, &MainWindow::batchProcessedImage);
    connect(dialog, &BatchProcessDialog::progressChanged, this, &MainWindow::batchProcessProgressChanged);
    connect(batchProgressDialog, &MSDialog::cancel, this, &MainWindow::batchProgressDialogCancel);
}

void MainWindow::on_actionBatchProcess_triggered()
{
    ui->actionBatchProcess->setChecked(batchProcessDialog->isRunning());
    batchProcessDialog->execute(std::static_pointer_cast<Preset>(preset->cloneWithoutMasks()));
}

bool MainWindow::initializeSemiAutomaticMode()
{
    if (!askToSave(tr("Batch process")))
        return false;
    closeImage();
    return true;
}

void MainWindow::batchProcessStarted()
{
    endProcessing();
    batchTaskbar = showTaskbarProgress(0);
    ui->actionStopBatchProcess->setEnabled(true);
    ui->actionBatchProcess->setChecked(true);
    if (batchProcessDialog->isSemiAutomatic()) {
        ui->actionBatchProcess->setVisible(false);
        ui->actionNextSeriesImage->setVisible(true);
        ui->actionNew->setEnabled(false);
        ui->actionOpenProject->setEnabled(false);
    }
}

void MainWindow::batchProcessCanceled()
{
    endProcessing();
    hideTaskbarProgress(batchTaskbar);
    ui->actionStopBatchProcess->setEnabled(false);
    ui->actionBatchProcess->setChecked(false);
    ui->actionBatchProcess->setVisible(true);
    ui->actionNextSeriesImage->setVisible(false);
    ui->actionNew->setEnabled(true);
    ui->actionOpenProject->setEnabled(true);
}

void MainWindow::batchProcessCompleted(int processed, int errors)
{
    if (backgroundWorker.isBusy()) {
        QPointer<MainWindow> self(this);
        QTimer::singleShot(kCompletionRetryMs, this, [self, processed, errors] {
            if (self)
                self->batchProcessCompleted(processed, errors);
        });
        return;
    }
    batchProcessCanceled();
    MessageBox::information(this, tr("Batch process"),
                            tr("Batch processing completed.") + QLatin1Char('\n') +
                                tr("Generated images %1, errors %2.").arg(processed).arg(errors),
                            MSDialog::CloseSet);
}

void MainWindow::batchStep(const QString& text)
{
    batchProgressDialog->setText(text + QStringLiteral("..."));
    // The user edits an earlier picture: the next one is prepared unseen.
    if (!hdrImage)
        waitForBatchPicture();
}

void MainWindow::waitForBatchPicture()
{
    ui->mainToolBar->setEnabled(false);
    StyledWindow::setEnabled(false);
    batchProgressDialog->showProgress();
}

void MainWindow::batchLoadingImages() { batchStep(tr("Loading images")); }
void MainWindow::batchAlignImages() { batchStep(tr("Aligning images")); }
void MainWindow::batchMergingImages() { batchStep(tr("Merging images")); }
void MainWindow::batchToneMapping() { batchStep(tr("Tone mapping")); }

void MainWindow::batchProcessedImage()
{
    if (!batchProcessDialog->isRunning() || hdrImage)
        return;
    const std::shared_ptr<HDRImage> picture = batchProcessDialog->takeProcessedImage();
    if (!picture)
        return;
    if (batchProgressDialog->isVisible())
        batchProgressDialog->close();
    endProcessing();
    installMergedImage(picture, batchProcessDialog->processedImageName(), picture->colorProfile, picture->metadata);
    imageModified = projectModified = true;
    activateIfAllowed(this);
}

void MainWindow::on_actionNextSeriesImage_triggered()
{
    ui->actionNextSeriesImage->setChecked(true);
    if (!hdrImage || !batchProcessDialog->isRunning())
        return;
    // A stroke still being drawn belongs to the picture that is saved now.
    ui->imageArea->finishToolOperation(false);
    busyDialog->showBusy(tr("Saving image"), false);
    const std::shared_ptr<HDRImage> picture = hdrImage;
    const PresetPtr edited = preset->clone();
    BatchProcessDialog* dialog = batchProcessDialog;
    bool waitForNext = false;
    const bool ran = backgroundWorker.run([&waitForNext, dialog, picture, edited] {
        waitForNext = dialog->saveProcessedImage(picture, edited);
        return true;
    });
    busyDialog->close();
    if (!ran && !backgroundWorker.isBusy()) {
        // Nothing was saved (no thread for the save): the picture stays, and
        // the next press tries again.
        MessageBox::error(this, tr("Saving image"), backgroundWorker.errorText(), MSDialog::CloseSet);
        return;
    }
    closeImage();
    // A picture handed over while the save ran was offered to the window
    // while the saved one was still open: take it now.
    batchProcessedImage();
    if (!hdrImage && waitForNext && batchProcessDialog->isRunning())
        waitForBatchPicture();
}

void MainWindow::on_actionStopBatchProcess_triggered()
{
    if (askToStopBatch(parentWidget()))
        batchProcessDialog->stop();
}

bool MainWindow::batchProgressDialogCancel()
{
    if (!askToStopBatch(parentWidget()))
        return false;
    batchProcessDialog->stop();
    closeImage();
    return true;
}

void MainWindow::batchProcessProgressChanged(int value, int maximum)
{
    // The dialog's bar going back to empty at the end is no progress of the run.
    if (!batchTaskbar || !batchProcessDialog->isRunning())
        return;
    batchTaskbar->progress()->setRange(0, maximum);
    batchTaskbar->progress()->setValue(value);
}
