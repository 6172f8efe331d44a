// The main window's side of semi-automatic batches, driven as a user drives
// it: the batch dialog opened from the tool bar and started, each merged
// picture taken into the editor, "Processing next image" saving it and
// bringing the next, Stop and Cancel, the end-of-run box and closing.
#include "MainWindowTestSupport.h"
#include "MainWindowBatchSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "app/StatusBarPanel.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/IccProfile.h"
#include "hdrimage/PictureFixtures.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/look/ProgressDialog.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>

#include <cstring>

namespace {

// How long a run's merges may take on a loaded machine: only a bound for a
// run that never ends.
constexpr int kRunWaitMs = 300000;

// Until the window holds a picture other than `previous` (held, so that a new
// picture cannot take its address), or `limit` passes.
bool waitForPicture(MainWindow& window, const std::shared_ptr<HDRImage>& previous, int limit = kRunWaitMs)
{
    return spinUntil([&] { return window.picture() && window.picture() != previous; }, limit);
}

void edit(MainWindow& window, int steps)
{
    QWidget* row = window.form()->basicPanel->findChild<QWidget*>(QStringLiteral("brightness"));
    auto* slider = row ? row->findChild<QSlider*>(QStringLiteral("slider")) : nullptr;
    ASSERT_TRUE(slider);
    for (int i = 0; i < steps; ++i)
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

QString dimensionsText(MainWindow& window)
{
    auto* label = window.statusPanel()->findChild<QLabel*>(QStringLiteral("labelDimensions"));
    return label ? label->text() : QString();
}

double meanDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < 3 * x.width(); ++i)
            sum += std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i]));
    return sum / (3.0 * x.width() * x.height());
}

// The window's preview is its picture's: the pixels of a fresh copy at the
// window's preview scale.
bool previewIsThePictures(MainWindow& window)
{
    if (!window.picture() || !window.preview())
        return false;
    const auto fresh =
        std::dynamic_pointer_cast<HDRImage>(window.picture()->scaledCopy(window.previewScaleFactor(), false));
    const HDRImage& preview = *window.preview();
    if (!fresh || fresh->width() != preview.width() || fresh->height() != preview.height())
        return false;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x)
            if (std::memcmp(&preview.element(x, y), &fresh->element(x, y), sizeof(PointHDR)) != 0)
                return false;
    return true;
}

// The tool bar's batch states: idle, or during a semi-automatic run.
void expectToolBar(MainWindow& window, bool semiAutomaticRun)
{
    Ui::MainWindow* f = window.form();
    EXPECT_EQ(f->actionStopBatchProcess->isEnabled(), semiAutomaticRun);
    EXPECT_EQ(f->actionBatchProcess->isChecked(), semiAutomaticRun);
    EXPECT_EQ(f->actionBatchProcess->isVisible(), !semiAutomaticRun);
    EXPECT_EQ(f->actionNextSeriesImage->isVisible(), semiAutomaticRun);
    EXPECT_EQ(f->actionNew->isEnabled(), !semiAutomaticRun);
    EXPECT_EQ(f->actionOpenProject->isEnabled(), !semiAutomaticRun);
}

} // namespace

// Three series moved on one after the other: each picture comes into the
// editor, the edited one is saved as edited, and the run ends in the box.
TEST(MainWindowBatch, ThreeSeriesMovedOnGiveThreeFilesAndTheExactBox)
{
    initCatalogue();
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 3);
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    startSemiAutomatic(window, source);
    expectToolBar(window, true);

    std::shared_ptr<HDRImage> previous;
    ModalScript boxes;
    for (int series = 1; series <= 3; ++series) {
        SCOPED_TRACE(series);
        ASSERT_TRUE(waitForPicture(window, previous));
        previous = window.picture();
        EXPECT_FALSE(window.batchProgress()->isVisible());
        EXPECT_TRUE(window.form()->mainToolBar->isEnabled());
        EXPECT_EQ(window.pictureName(), QStringLiteral("s%1-HDR").arg(series));
        EXPECT_TRUE(dimensionsText(window).startsWith(QStringLiteral("676x449")));
        EXPECT_EQ(window.form()->historyPanel->list(0)->item(0)->text(), QStringLiteral("Create image"));
        EXPECT_TRUE(window.imageMenu()->actions().first()->text().startsWith(QStringLiteral("Embedded: ")));
        EXPECT_TRUE(window.form()->actionSave->isEnabled());
        if (series == 2)
            edit(window, 20); // the editor's settings stay for the pictures after it
        if (series == 3)
            boxes.then(ModalScript::cancel()); // "Close"
        // The next picture is offered while this one is open, and left waiting.
        if (series < 3) {
            ASSERT_TRUE(
                spinUntil([&] { return BatchProcessDialogAccess::pending(*window.batchDialog()) > 0; }, kRunWaitMs));
        }
        window.form()->actionNextSeriesImage->trigger();
        if (series < 3) {
            // No event processed since: the waiting picture is open already.
            EXPECT_TRUE(window.picture() && window.picture() != previous) << "the waiting picture was not taken";
            EXPECT_TRUE(previewIsThePictures(window));
        }
    }
    ASSERT_TRUE(spinUntil([&] { return !boxes.seen.empty(); }, kRunWaitMs));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Batch process"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Batch processing completed.\nGenerated images 3, errors 0."));
    EXPECT_FALSE(window.batchDialog()->isRunning());
    EXPECT_FALSE(window.picture());
    EXPECT_FALSE(window.batchProgress()->isVisible());
    EXPECT_TRUE(window.form()->mainToolBar->isEnabled());
    expectToolBar(window, false);

    const QString result = source + QStringLiteral("/VUO-HDR_Result");
    ASSERT_EQ(outputFiles(result), QStringList({"s1-HDR.jpg", "s2-HDR.jpg", "s3-HDR.jpg"}));
    // One source file thrice: s1 before the edit, s2 edited, s3 with the edited settings.
    const QImage first(result + QStringLiteral("/s1-HDR.jpg"));
    const QImage second(result + QStringLiteral("/s2-HDR.jpg"));
    const QImage third(result + QStringLiteral("/s3-HDR.jpg"));
    EXPECT_EQ(second.size(), QSize(676, 449));
    EXPECT_EQ(meanDifference(second, third), 0.0);
    EXPECT_GT(meanDifference(first, second), 1.0);
}

// Stop while a batch picture is edited: the run ends, the picture stays as
// an ordinary one; the tool bar and a later close behave as without a run.
TEST(MainWindowBatch, StopLeavesAnOrdinaryPicture)
{
    initCatalogue();
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 3);
    MainWindow window;
    window.show();
    startSemiAutomatic(window, source);
    ASSERT_TRUE(waitForPicture(window, nullptr));
    const std::shared_ptr<HDRImage> picture = window.picture();
    {
        ModalScript boxes;
        boxes.then(ModalScript::press("noButton")).then(ModalScript::press("okButton"));
        window.form()->actionStopBatchProcess->trigger();
        EXPECT_TRUE(window.batchDialog()->isRunning()) << "No keeps the run";
        window.form()->actionStopBatchProcess->trigger();
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Batch process"));
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Do you want to stop the batch processing?"));
    }
    EXPECT_FALSE(window.batchDialog()->isRunning());
    EXPECT_EQ(window.picture(), picture);
    EXPECT_TRUE(window.form()->actionSave->isEnabled());
    EXPECT_TRUE(window.form()->mainToolBar->isEnabled());
    expectToolBar(window, false);
    spinFor(300);
    EXPECT_EQ(window.picture(), picture) << "nothing more comes from the stopped run";
    EXPECT_TRUE(outputFiles(source + QStringLiteral("/VUO-HDR_Result")).isEmpty());

    // An ordinary unsaved picture: closing asks the usual question, and only that.
    ModalScript boxes;
    boxes.then(ModalScript::cancel());
    EXPECT_FALSE(window.QWidget::close());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Closing application"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Would you like to save the current project?"));
}

// An unsaved picture is offered for saving before a semi-automatic run;
// Cancel there keeps the batch dialog open and starts nothing.
TEST(MainWindowBatch, CancelAtTheSaveQuestionStartsNothing)
{
    initCatalogue();
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 2);
    MainWindow window;
    window.show();
    auto small = fixtures::syntheticPicture(96, 64);
    window.installMergedImage(small, QStringLiteral("small"), srgbProfile(), QByteArray());
    bool stayedOpen = false;
    std::vector<ModalScript::Seen> questions;
    ModalScript boxes;
    boxes.then([&](MSDialog* d) {
        configureRun(d, source, true);
        {
            // The question opens inside Start's click: a script of its own answers it.
            ModalScript question;
            question.then(ModalScript::cancel());
            d->okButton()->click();
            questions = question.seen;
        }
        stayedOpen = d->isVisible();
        d->cancelButton()->click(); // "Close"
    });
    window.form()->actionBatchProcess->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Batch process"));
    EXPECT_EQ(questions[0].text, QStringLiteral("Would you like to save the current project?"));
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(window.batchDialog()->isRunning());
    EXPECT_EQ(window.picture(), small);
    spinFor(200);
    expectToolBar(window, false);
    EXPECT_FALSE(window.batchProgress()->isVisible());
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/VUO-HDR_Result/s1-HDR.jpg")));
}

// Cancel in the batch progress dialog asks first: No keeps the run and the
// dialog, Yes stops the run and leaves an empty, usable window.
TEST(MainWindowBatch, CancelWhileWaitingAsksAndYesStops)
{
    initCatalogue();
    for (const char* answer : {"noButton", "okButton"}) {
        SCOPED_TRACE(answer);
        QTemporaryDir scratch;
        const QString source = roomSeries(scratch, 2);
        MainWindow window;
        window.show();
        std::vector<ModalScript::Seen> questions;
        bool stillWaiting = false, stillRunning = false;
        // At the first step of the first series the dialog is up and no picture is open.
        QMetaObject::Connection once;
        once = QObject::connect(window.batchDialog(), &BatchProcessDialog::loadingImages, &window, [&] {
            QObject::disconnect(once);
            ASSERT_TRUE(window.batchProgress()->isVisible());
            EXPECT_FALSE(window.form()->mainToolBar->isEnabled());
            ModalScript question;
            question.then(ModalScript::press(answer));
            window.batchProgress()->cancelButton()->click();
            questions = question.seen;
            stillWaiting = window.batchProgress()->isVisible();
            stillRunning = window.batchDialog()->isRunning();
        });
        startSemiAutomatic(window, source);
        ASSERT_TRUE(spinUntil([&] { return !questions.empty(); }, kRunWaitMs));
        EXPECT_EQ(questions[0].title, QStringLiteral("Batch process"));
        EXPECT_EQ(questions[0].text, QStringLiteral("Do you want to stop the batch processing?"));
        const bool no = QLatin1String(answer) == QLatin1String("noButton");
        EXPECT_EQ(stillWaiting, no);
        EXPECT_EQ(stillRunning, no);
        if (no) {
            ASSERT_TRUE(waitForPicture(window, nullptr)) << "the run went on";
            window.batchDialog()->stop();
        } else {
            spinFor(300);
            EXPECT_FALSE(window.picture());
            EXPECT_TRUE(window.form()->mainToolBar->isEnabled());
            expectToolBar(window, false);
        }
    }
}

// The next series is prepared while the user's picture is saved, and handed
// over as the save ends, with the saved picture still open: the window takes
// it once the saved one is closed, and never leaves the progress dialog over
// it. ExifTool's calls order the threads: the second series is read only once
// the save has begun, and the save's metadata write waits until the second
// series is being tone-mapped.
TEST(MainWindowBatch, APictureHandedOverMidSaveIsTaken)
{
    initCatalogue();
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 2);
    const QString saving = scratch.filePath(QStringLiteral("saving"));
    const QString go = scratch.filePath(QStringLiteral("go"));
    const QString script = scratch.filePath(QStringLiteral("exiftool.sh"));
    writeFile(script, QStringLiteral("#!/bin/sh\n"
                                     "case \"$1\" in\n"
                                     "-overwrite_original)\n"
                                     "  touch '%1'\n"
                                     "  while [ ! -e '%2' ]; do sleep 0.01; done ;;\n"
                                     "*)\n"
                                     "  case \"$*\" in *'/source/s2.jpg'*)\n"
                                     "    while [ ! -e '%1' ]; do sleep 0.01; done ;;\n"
                                     "  esac ;;\n"
                                     "esac\n"
                                     "exec '%3' \"$@\"\n")
                          .arg(saving, go, exiftool)
                          .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    overrideExifToolProgram(script);
    struct Release {
        QString saving, go;
        ~Release()
        {
            for (const QString& flag : {saving, go})
                writeFile(flag, "1");
            overrideExifToolProgram(QString());
        }
    } release{saving, go};

    MainWindow window;
    window.show();
    startSemiAutomatic(window, source);
    ASSERT_TRUE(waitForPicture(window, nullptr));
    const std::shared_ptr<HDRImage> first = window.picture();
    EXPECT_FALSE(QFileInfo::exists(saving)) << "the second series was read before the save";
    // The hand-over waits for the save to end; the tone mapping comes just before it.
    bool preparedMidSave = false;
    QObject::connect(window.batchDialog(), &BatchProcessDialog::toneMapping, &window, [&] {
        preparedMidSave = window.picture() == first;
        QTimer::singleShot(300, [go] { writeFile(go, "1"); });
    });
    QTimer deadline; // a stuck run ends the test instead of hanging it
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { writeFile(go, "1"); });
    deadline.start(kRunWaitMs);
    bool coveredWhileOpen = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (window.picture() && window.batchProgress()->isVisible())
            coveredWhileOpen = true;
    });
    watcher.start(1);
    window.form()->actionNextSeriesImage->trigger();
    EXPECT_TRUE(preparedMidSave);
    ASSERT_TRUE(waitForPicture(window, first)) << "the handed-over picture was not taken";
    spinFor(200);
    EXPECT_EQ(window.pictureName(), QStringLiteral("s2-HDR"));
    EXPECT_FALSE(window.batchProgress()->isVisible());
    EXPECT_FALSE(coveredWhileOpen);
    EXPECT_TRUE(window.form()->mainToolBar->isEnabled());
    EXPECT_GT(QFileInfo(source + QStringLiteral("/VUO-HDR_Result/s1-HDR.jpg")).size(), 0);
    window.batchDialog()->stop();
}

// Closing during a run asks about the run first; No keeps both the window and
// the run, Yes stops the run before the usual save question.
TEST(MainWindowBatch, ClosingDuringARunAsksFirst)
{
    initCatalogue();
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 3);
    MainWindow window;
    window.show();
    startSemiAutomatic(window, source);
    ASSERT_TRUE(waitForPicture(window, nullptr));
    {
        ModalScript boxes;
        boxes.then(ModalScript::press("noButton"));
        EXPECT_FALSE(window.QWidget::close());
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Batch process"));
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Batch processing is running. Are you sure you want to quit?"));
        EXPECT_TRUE(window.batchDialog()->isRunning());
    }
    ModalScript boxes;
    bool runningAtSaveQuestion = true;
    boxes.then(ModalScript::press("okButton")).then([&](MSDialog* d) {
        runningAtSaveQuestion = window.batchDialog()->isRunning();
        d->findChild<QPushButton*>(QStringLiteral("noButton"))->click();
    });
    EXPECT_TRUE(window.QWidget::close());
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Closing application"));
    EXPECT_FALSE(runningAtSaveQuestion);
    EXPECT_FALSE(window.batchDialog()->isRunning());
}

// An automatic run leaves the window to the user: the tool bar shows the run
// (checked batch action, Stop enabled) and New stays; its end is the box,
// with a series that cannot be read counted as an error.
TEST(MainWindowBatch, AutomaticRunShowsItsStateAndEndsInTheBox)
{
    initCatalogue();
    QTemporaryDir scratch;
    const QString source = roomSeries(scratch, 3);
    writeFile(source + QStringLiteral("/s4.jpg"), "not a picture");
    MainWindow window;
    window.show();
    startRun(window, source, false, 1);
    ModalScript boxes;
    Ui::MainWindow* f = window.form();
    EXPECT_TRUE(f->actionBatchProcess->isChecked());
    EXPECT_TRUE(f->actionBatchProcess->isVisible());
    EXPECT_TRUE(f->actionStopBatchProcess->isEnabled());
    EXPECT_FALSE(f->actionNextSeriesImage->isVisible());
    EXPECT_TRUE(f->actionNew->isEnabled());
    EXPECT_FALSE(window.batchProgress()->isVisible());
    boxes.then(ModalScript::cancel());
    ASSERT_TRUE(spinUntil([&] { return !boxes.seen.empty(); }, kRunWaitMs));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Batch processing completed.\nGenerated images 3, errors 1."));
    expectToolBar(window, false);
    EXPECT_EQ(outputFiles(source + QStringLiteral("/VUO-HDR_Result")),
              QStringList({"s1-HDR.jpg", "s2-HDR.jpg", "s3-HDR.jpg"}));
}
