// The main window's road: the room bracket opened and merged, edited, saved
// as JPEG and TIFF, saved again without a dialog, kept as a project and
// reopened; the save question, refusals, rotations and the external editor.
#include "MainWindowTestSupport.h"
#include "FileDialogScript.h"
#include "DamagedRawFixture.h"
#include "GuiTestSupport.h"
#include "KilledExifTool.h"
#include "MemoryLimit.h"
#include "ModalScript.h"
#include "StandardErrorCapture.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "hdrimage/ProjectFile.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/RawDecoder.h"
#include "presets/PresetFile.h"
#include "presets/PresetHistory.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "app/StatusBarPanel.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/editing/RowDriver.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/look/DockWidget.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QToolBar>
#include <QUrl>
#include <QtEndian>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// Metadata writes are not what these cases check; each real run costs time.
struct QuickExif {
    QuickExif() { overrideExifToolProgram(QStringLiteral("/bin/true")); }
    ~QuickExif() { overrideExifToolProgram(QString()); }
};

bool waitFor(const std::function<bool()>& done, int milliseconds = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

ProgressDialog* progressOf(MainWindow& window)
{
    return window.mergeProgress();
}

QString roadDimensionsText(MainWindow& window)
{
    auto* label = window.statusPanel()->findChild<QLabel*>(QStringLiteral("labelDimensions"));
    return label ? label->text() : QString();
}

void roadEdit(MainWindow& window, int steps = 5)
{
    QWidget* row = window.form()->basicPanel->findChild<QWidget*>(QStringLiteral("brightness"));
    auto* slider = row ? row->findChild<QSlider*>(QStringLiteral("slider")) : nullptr;
    ASSERT_TRUE(slider);
    for (int i = 0; i < steps; ++i)
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

std::shared_ptr<HDRImage> smallPicture(int width = 96, int height = 64)
{
    auto picture = fixtures::syntheticPicture(width, height);
    picture->setColorProfile(srgbProfile());
    return picture;
}

double roadMeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < 3 * x.width(); ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (3.0 * x.width() * x.height());
}

QByteArray exifTag(const QString& file, const char* tag)
{
    QProcess p;
    p.start(exifToolProgram(), {QStringLiteral("-s3"), QLatin1String("-") + QLatin1String(tag), file});
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed();
}

// Merges the room bracket as a later start with "-x2" would hand it over.
void openRoomFromCommandLine(MainWindow& window, QStringList* texts = nullptr)
{
    QStringList arguments{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("-x2")};
    arguments << sampleRoomBracket();
    ProgressDialog* progress = progressOf(window);
    QTimer sampler;
    QStringList seen;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (progress && progress->isVisible() && (seen.isEmpty() || seen.last() != progress->label()->text()))
            seen << progress->label()->text();
    });
    sampler.start(1);
    window.acceptCommandLine(CommandLine(arguments, false));
    ASSERT_TRUE(waitFor([&] { return window.picture() && !progress->isVisible(); }));
    if (texts)
        *texts = seen;
}

} // namespace

TEST(MainWindowRoad, RoomBracketMergedEditedSavedAndReopenedAsProject)
{
    initCatalogue();
    QTemporaryDir out;
    MainWindow window;
    window.resize(1200, 800);

    QStringList texts;
    openRoomFromCommandLine(window, &texts);
    ASSERT_TRUE(window.picture());
    // Loading always shows; the later stages may pass between two samples.
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QStringLiteral("Loading images..."));
    for (const QString& text : texts)
        EXPECT_TRUE(QStringList({"Loading images...", "Aligning images...", "Merging images...", "Tone mapping..."})
                        .contains(text))
            << text.toStdString();
    // Half of 676 x 449, less the alignment's crop.
    const QSize size(window.picture()->width(), window.picture()->height());
    EXPECT_GT(size.width(), 320);
    EXPECT_LE(size.width(), 338);
    EXPECT_GT(size.height(), 210);
    EXPECT_LE(size.height(), 225);
    const QString dimensions = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    EXPECT_TRUE(roadDimensionsText(window).startsWith(dimensions)) << roadDimensionsText(window).toStdString();
    EXPECT_TRUE(window.imageMenu()->actions().first()->text().startsWith(QStringLiteral("Embedded: ")));
    HistoryWidget* history = window.form()->historyPanel->list(0);
    ASSERT_TRUE(history && history->count() >= 1);
    EXPECT_EQ(history->item(0)->text(), QStringLiteral("Create image"));
    EXPECT_TRUE(window.form()->actionSave->isEnabled());
    EXPECT_TRUE(window.pictureName().contains(QStringLiteral("-HDR"))) << window.pictureName().toStdString();

    roadEdit(window);
    EXPECT_TRUE(window.isImageModified());

    // Save As JPEG with the sources' metadata.
    const QString jpeg = out.filePath(QStringLiteral("room.jpg"));
    {
        FileDialogScript files;
        files.choose(jpeg, QStringLiteral("JPEG (*.jpg)"));
        ModalScript boxes;
        boxes.then([](MSDialog* d) {
            d->findChild<QCheckBox*>(QStringLiteral("storeExif"))->setChecked(true);
            d->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
    }
    const QImage first(jpeg);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), size);
    EXPECT_FALSE(window.isImageModified());
    if (!exifToolProgram().isEmpty()) {
        EXPECT_EQ(exifTag(jpeg, "Make"), QByteArray("Sample"));
        EXPECT_EQ(exifTag(jpeg, "Model"), QByteArray("Bracket"));
    }

    // Save writes there again, without any dialog.
    roadEdit(window, 10);
    EXPECT_TRUE(window.isImageModified());
    {
        FileDialogScript files;
        ModalScript boxes;
        window.form()->actionSave->trigger();
        EXPECT_TRUE(files.titles.isEmpty());
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_FALSE(window.isImageModified());
    const QImage second(jpeg);
    EXPECT_EQ(second.size(), first.size());
    EXPECT_GT(roadMeanDifference(first, second), 0.5) << "the second save shows the later edit";

    // Save As 16-bit TIFF.
    const QString tiff = out.filePath(QStringLiteral("room.tif"));
    {
        FileDialogScript files;
        files.choose(tiff, QStringLiteral("TIFF (*.tif)"));
        ModalScript boxes;
        boxes.then([](MSDialog* d) {
            d->findChild<QRadioButton*>(QStringLiteral("depth16bit"))->setChecked(true);
            d->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        window.form()->actionSaveAs->trigger();
    }
    ASSERT_TRUE(QFileInfo(tiff).isFile());
    if (!exifToolProgram().isEmpty()) {
        EXPECT_EQ(exifTag(tiff, "BitsPerSample"), QByteArray("16 16 16"));
    }

    // The project and its reopening.
    const QString project = out.filePath(QStringLiteral("room.vuox"));
    const int historyCount = history->count();
    const auto values = window.editedPreset()->values;
    {
        FileDialogScript files;
        files.choose(project);
        window.form()->actionSaveProjectAs->trigger();
    }
    ASSERT_TRUE(QFileInfo(project).isFile());
    EXPECT_FALSE(window.isProjectModified());
    window.closeImage();
    EXPECT_FALSE(window.picture());
    window.loadProject(project);
    ASSERT_TRUE(window.picture());
    EXPECT_FALSE(window.isProjectModified());
    EXPECT_EQ(window.editedPreset()->values, values);
    EXPECT_EQ(window.form()->historyPanel->list(0)->count(), historyCount);
    EXPECT_TRUE(roadDimensionsText(window).startsWith(dimensions));
    // The reopened picture renders the same JPEG.
    const QString again = out.filePath(QStringLiteral("again.jpg"));
    {
        FileDialogScript files;
        files.choose(again, QStringLiteral("JPEG (*.jpg)"));
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        window.form()->actionSaveAs->trigger();
    }
    EXPECT_LT(roadMeanDifference(QImage(again), second), 1.5);
}

// A RAW file whose data LibRaw reports corrupt, or one it decodes to black
// without a word (cut after its header), is refused by the loader with its
// read error under "Create image": no picture of stripes, no black picture.
TEST(MainWindowRoad, RawFilesWithoutAPictureAreRefusedUnderCreateImage)
{
    REQUIRE_TEST_DATA(kDamagedRawSource);
    initCatalogue();
    QTemporaryDir out;
    const QString corrupt = out.filePath(QStringLiteral("corrupt-data.dng"));
    ASSERT_TRUE(writeDngWithCorruptData(corrupt));
    ASSERT_GT(libRawReportOn(corrupt).dataErrors, 0) << "LibRaw sees no damage";
    const QString cut = out.filePath(QStringLiteral("cut-after-header.dng"));
    ASSERT_TRUE(dng::saveDngFile(cut, dngsWithoutPicture().at(0).bytes));
    MainWindow window;
    for (const QString& damaged : {corrupt, cut}) {
        SCOPED_TRACE(damaged.toStdString());
        ModalScript boxes;
        boxes.then(ModalScript::ok()).then(ModalScript::press("okButton"));
        window.loadImages({damaged});
        waitFor([&] { return boxes.seen.size() >= 2; }, 60000);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Create image"));
        EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Error reading image."));
        EXPECT_FALSE(window.picture());
    }
}

// A picture beyond the memory the program can have (200 megapixels of float,
// 4.8 GB, under a limit of 1 GB more than the test's process maps) is
// refused in the error box with "Out of memory.", before it is read.
TEST(MainWindowRoad, APictureBeyondTheMemoryLimitIsRefusedInTheErrorBox)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    initCatalogue();
    QTemporaryDir out;
    const QString flat = out.filePath(QStringLiteral("flat.hdr"));
    {
        QFile file(flat);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(flatRadiance(20000, 10000));
    }
    MainWindow window;
    ModalScript boxes;
    boxes.then(ModalScript::ok()).then(ModalScript::press("okButton"));
    {
        const AddressSpaceHeadroom limit(uint64_t(1) << 30);
        ASSERT_TRUE(limit.active());
        window.loadImages({flat});
        waitFor([&] { return boxes.seen.size() >= 2; }, 60000);
    }
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Create image"));
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Out of memory."));
    EXPECT_FALSE(window.picture());
}

TEST(MainWindowRoad, RefusalsLeaveTheWindowUsable)
{
    initCatalogue();
    QTemporaryDir out;
    MainWindow window;
    const QString tiff = out.filePath(QStringLiteral("a.tif"));
    ASSERT_TRUE(QImage(QSize(8, 8), QImage::Format_RGB888).save(tiff));

    // Mixed formats: refused before anything else, the old picture stays.
    window.installMergedImage(smallPicture(), QStringLiteral("old"), srgbProfile(), QByteArray());
    {
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton"));
        window.loadImages({sampleRoomBracket().first(), tiff});
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Load images"));
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Different image formats."));
    }
    EXPECT_TRUE(window.picture());

    // Cancel in the loader dialog: no picture.
    {
        ModalScript boxes;
        boxes.then(ModalScript::cancel());
        window.loadImages(sampleRoomBracket());
    }
    EXPECT_FALSE(window.picture());
    EXPECT_FALSE(window.form()->actionSave->isEnabled());

    // A truncated JPEG: the loader's error under "Create image".
    QFile source(sampleRoomBracket().first());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    for (const char* name : {"t1.jpg", "t2.jpg"}) {
        QFile cut(out.filePath(QLatin1String(name)));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 3));
    }
    {
        ModalScript boxes;
        boxes.then(ModalScript::ok()).then(ModalScript::press("okButton"));
        window.loadImages({out.filePath(QStringLiteral("t1.jpg")), out.filePath(QStringLiteral("t2.jpg"))});
        waitFor([&] { return boxes.seen.size() >= 2; }, 30000);
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Create image"));
        EXPECT_FALSE(boxes.seen[1].text.isEmpty());
    }
    EXPECT_FALSE(window.picture());

    // Cancel mid-merge: nothing shown, and the next open works.
    {
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        window.loadImages(sampleRoomBracket());
        ProgressDialog* progress = progressOf(window);
        ASSERT_TRUE(waitFor([&] { return progress->isVisible(); }, 10000));
        progress->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        EXPECT_FALSE(progress->isVisible());
        spinFor(300);
    }
    EXPECT_FALSE(window.picture());
    openRoomFromCommandLine(window);
    EXPECT_TRUE(window.picture());

    // Damaged project: its error under "Loading project".
    const QString damaged = out.filePath(QStringLiteral("bad.vuox"));
    QFile bad(damaged);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a project at all");
    bad.close();
    {
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton"));
        window.loadProject(damaged);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Loading project"));
    }
    EXPECT_FALSE(window.picture());

    // Save As with an unknown suffix writes nothing but says so.
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    {
        FileDialogScript files;
        files.choose(out.filePath(QStringLiteral("x.png")));
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton"));
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Saving image"));
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Error saving image."));
    }
    EXPECT_FALSE(QFileInfo::exists(out.filePath(QStringLiteral("x.png"))));

    // An unwritable target: the writer's text, the modified flag kept.
    const QString locked = out.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    if (!QFileInfo(locked).isWritable()) {
        FileDialogScript files;
        files.choose(locked + QStringLiteral("/y.jpg"), QStringLiteral("JPEG (*.jpg)"));
        ModalScript boxes;
        boxes.then(ModalScript::ok()).then(ModalScript::press("okButton"));
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Saving image"));
        EXPECT_FALSE(boxes.seen[1].text.isEmpty());
        EXPECT_TRUE(window.isImageModified());
    }
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(MainWindowRoad, AskToSaveAsksWhatTheStateNeeds)
{
    initCatalogue();
    QTemporaryDir out;
    const QString image = QStringLiteral("Would you like to save image?");
    const QString changes = QStringLiteral("Would you like to save changes in the project?");
    const QString current = QStringLiteral("Would you like to save the current project?");
    enum State { New, Saved, SavedEdited, ProjectOpened, ProjectEdited, LineUnsaved, LineSaved, LineSavedEdited };
    const struct {
        State state;
        QString question;
    } rows[] = {{New, current},           {Saved, QString()},        {SavedEdited, image},
                {ProjectOpened, QString()}, {ProjectEdited, changes}, {LineUnsaved, image},
                {LineSaved, QString()},     {LineSavedEdited, image}};
    QuickExif quick;
    for (const auto& row : rows)
        for (const char* answer : {"noButton", "cancelButton"}) {
            SCOPED_TRACE(int(row.state));
            SCOPED_TRACE(answer);
            MainWindow window;
            const bool fromLine = row.state >= LineUnsaved;
            const QString output =
                out.filePath(QStringLiteral("line-%1%2.jpg").arg(int(row.state)).arg(QLatin1String(answer)));
            if (fromLine) {
                CommandLine record;
                record.imageFromCommandLine = record.filesOpened = true;
                record.outputPath = output;
                window.setCommandLine(record);
            }
            window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
            const QString project =
                out.filePath(QStringLiteral("p%1%2.vuox").arg(int(row.state)).arg(QLatin1String(answer)));
            if (row.state == ProjectOpened || row.state == ProjectEdited) {
                window.saveProjectTo(project);
                window.closeImage();
                window.loadProject(project);
                ASSERT_TRUE(window.picture());
            }
            if (row.state == Saved || row.state == SavedEdited) {
                FileDialogScript files;
                files.choose(out.filePath(QStringLiteral("s%1%2.jpg").arg(int(row.state)).arg(QLatin1String(answer))),
                             QStringLiteral("JPEG (*.jpg)"));
                ModalScript boxes;
                boxes.then(ModalScript::ok());
                window.form()->actionSaveAs->trigger();
            }
            if (row.state == LineSaved || row.state == LineSavedEdited)
                window.form()->actionSave->trigger();
            if (row.state == SavedEdited || row.state == ProjectEdited || row.state == LineSavedEdited)
                roadEdit(window);

            ModalScript boxes;
            if (!row.question.isEmpty())
                boxes.then(ModalScript::press(answer));
            const bool goOn = window.askToSave(QStringLiteral("Closing application"));
            if (row.question.isEmpty()) {
                EXPECT_TRUE(goOn);
                EXPECT_TRUE(boxes.seen.empty());
                continue;
            }
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Closing application"));
            EXPECT_EQ(boxes.seen[0].text, row.question);
            EXPECT_EQ(goOn, QLatin1String(answer) == QLatin1String("noButton"));
        }

    // Yes saves first: the project question on a new picture, then nothing is left to ask.
    MainWindow window;
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    FileDialogScript files;
    files.choose(out.filePath(QStringLiteral("yes.vuox")));
    ModalScript boxes;
    boxes.then(ModalScript::ok());
    EXPECT_TRUE(window.askToSave(QStringLiteral("Create image")));
    EXPECT_TRUE(QFileInfo(out.filePath(QStringLiteral("yes.vuox"))).isFile());
    EXPECT_FALSE(window.isProjectModified());
}

TEST(MainWindowRoad, RotationsTurnThePictureAndMarkItChanged)
{
    initCatalogue();
    MainWindow window;
    window.show();
    window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
    // Mask bytes move exactly; the pixels' words are re-coded by every move.
    window.picture()->element(0, 0).mask[11] = 33;
    window.picture()->element(95, 0).mask[11] = 77;
    const struct {
        QAction* action;
        int width, height;
    } steps[] = {{window.form()->actionRotateLeft, 64, 96},
                 {window.form()->actionRotateRight, 96, 64},
                 {window.form()->actionRotateRight, 64, 96},
                 {window.form()->actionRotateLeft, 96, 64},
                 {window.form()->actionFlipHorizontal, 96, 64},
                 {window.form()->actionFlipVertical, 96, 64}};
    // Repaints forced meanwhile must find the picture whole.
    QTimer painter;
    QObject::connect(&painter, &QTimer::timeout, [&] { window.form()->imageArea->repaint(); });
    painter.start(1);
    for (const auto& step : steps) {
        step.action->trigger();
        EXPECT_EQ(window.picture()->width(), step.width);
        EXPECT_EQ(window.picture()->height(), step.height);
        EXPECT_EQ(window.preview()->width(), step.width);
        EXPECT_TRUE(roadDimensionsText(window).startsWith(QStringLiteral("%1x%2").arg(step.width).arg(step.height)));
        EXPECT_TRUE(window.isImageModified());
        EXPECT_TRUE(window.isProjectModified());
    }
    // A left turn puts the top-right corner at the top left.
    window.form()->actionFlipVertical->trigger();
    window.form()->actionFlipHorizontal->trigger();
    window.form()->actionRotateLeft->trigger();
    EXPECT_EQ(window.picture()->element(0, 0).mask[11], 77);
    EXPECT_EQ(window.picture()->element(0, 95).mask[11], 33);
}

// A turn or mirror is a change to save like an edit, though the history
// does not hold it: closing asks, and Yes writes the turned picture, to the
// saved image and to the project.
TEST(MainWindowRoad, ATurnAfterASaveIsAskedForOnClosingAndYesKeepsIt)
{
    initCatalogue();
    QTemporaryDir out;
    QuickExif quick;
    const QString image = out.filePath(QStringLiteral("turned.jpg"));
    {
        MainWindow window;
        window.show();
        window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
        {
            FileDialogScript files;
            files.choose(image, QStringLiteral("JPEG (*.jpg)"));
            ModalScript boxes;
            boxes.then(ModalScript::ok());
            window.form()->actionSaveAs->trigger();
        }
        ASSERT_EQ(QImage(image).size(), QSize(96, 64));
        ASSERT_FALSE(window.isImageModified());
        const int entries = window.form()->historyPanel->list(0)->count();
        // Turned back and forth: a turn back does not make it unchanged.
        window.form()->actionRotateLeft->trigger();
        window.form()->actionRotateRight->trigger();
        window.form()->actionRotateLeft->trigger();
        EXPECT_TRUE(window.isImageModified());
        EXPECT_EQ(window.form()->historyPanel->list(0)->count(), entries);
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        EXPECT_TRUE(window.QWidget::close());
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Closing application"));
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Would you like to save image?"));
        EXPECT_EQ(QImage(image).size(), QSize(64, 96));
    }
    const QString project = out.filePath(QStringLiteral("turned.vuox"));
    {
        MainWindow window;
        window.show();
        window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
        window.saveProjectTo(project);
        ASSERT_FALSE(window.isProjectModified());
        window.form()->actionFlipVertical->trigger();
        EXPECT_TRUE(window.isProjectModified());
        window.form()->actionRotateRight->trigger();
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        EXPECT_TRUE(window.QWidget::close());
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Would you like to save changes in the project?"));
    }
    MainWindow reopened;
    reopened.loadProject(project);
    ASSERT_TRUE(reopened.picture());
    EXPECT_EQ(QSize(reopened.picture()->width(), reopened.picture()->height()), QSize(64, 96));
}

TEST(MainWindowRoad, TheEditorGetsOneAbsolutePathToASixteenBitTiff)
{
    initCatalogue();
    QTemporaryDir out;
    const QString record = out.filePath(QStringLiteral("args.txt"));
    const QString script = out.filePath(QStringLiteral("editor.sh"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Written whole, then named: the test reads it as soon as it exists.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                    .arg(record)
                    .toUtf8());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Settings::setValue(QStringLiteral("externalEditor"), script);
    QuickExif quick;
    for (const QString& name : {QStringLiteral("-dash"), QStringLiteral("with space"), QStringLiteral("it's \"q\""),
                                QStringLiteral("Zürich ✓")}) {
        SCOPED_TRACE(name.toStdString());
        QFile::remove(record);
        MainWindow window;
        window.installMergedImage(smallPicture(), name, srgbProfile(), QByteArray());
        window.form()->actionExternalEditor->trigger();
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(record); }));
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("1"));
        EXPECT_EQ(lines[1], window.temporaryFolder() + QLatin1Char('/') + name + QStringLiteral(".tif"));
        EXPECT_TRUE(QFileInfo(lines[1]).isAbsolute());
        const QImage written(lines[1]);
        EXPECT_EQ(written.size(), QSize(96, 64));
        EXPECT_FALSE(window.picture()->isSaved()) << "the export does not become Save's target";
    }

    // A missing program: the message, nothing else.
    Settings::setValue(QStringLiteral("externalEditor"), out.filePath(QStringLiteral("no-such-editor")));
    MainWindow window;
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    ModalScript boxes;
    boxes.then(ModalScript::press("okButton"));
    window.form()->actionExternalEditor->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Running external editor"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Failed to open the external editor."));
    Settings::remove(QStringLiteral("externalEditor"));
}

// ExifTool killed as the kernel kills for memory while it writes the
// picture's metadata, in a save and in the external editor's copy: the
// action's box says "Out of memory.", the picture and its unsaved state stay,
// and nothing is saved or handed to the editor (before, the save said "Error
// saving image." and the copy "Failed to save the image.").
TEST(MainWindowRoad, AKilledMetadataWriteIsOutOfMemoryAndKeepsThePicture)
{
    initCatalogue();
    QTemporaryDir out;
    const QString editorRecord = out.filePath(QStringLiteral("editor-started"));
    const QString editor = out.filePath(QStringLiteral("editor.sh"));
    {
        QFile f(editor);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(editorRecord).toUtf8());
    }
    QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Settings::setValue(QStringLiteral("externalEditor"), editor);
    const QString tool = writeKilledExifTool(out.path(), QStringLiteral("-overwrite_original"));
    ASSERT_FALSE(tool.isEmpty());
    overrideExifToolProgram(tool);
    const QString jpeg = out.filePath(QStringLiteral("saved.jpg"));
    const struct {
        const char* title;
        QAction* (*action)(MainWindow&);
    } cases[] = {
        {"Saving image", [](MainWindow& w) { return w.form()->actionSaveAs; }},
        {"Running external editor", [](MainWindow& w) { return w.form()->actionExternalEditor; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        MainWindow window;
        window.show();
        window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray("metadata"));
        const std::shared_ptr<HDRImage> picture = window.picture();
        const bool modified = window.isImageModified();
        FileDialogScript files;
        ModalScript boxes;
        if (c.action(window) == window.form()->actionSaveAs) {
            files.choose(jpeg, QStringLiteral("JPEG (*.jpg)"));
            boxes.then(ModalScript::ok());
        }
        boxes.then(ModalScript::ok());
        c.action(window)->trigger();
        ASSERT_FALSE(boxes.seen.empty());
        EXPECT_EQ(boxes.seen.back().title, QLatin1String(c.title));
        EXPECT_EQ(boxes.seen.back().text, QStringLiteral("Out of memory."));
        EXPECT_EQ(window.picture(), picture);
        EXPECT_EQ(window.isImageModified(), modified);
        EXPECT_FALSE(picture->isSaved());
        EXPECT_TRUE(window.form()->actionSave->isEnabled());
    }
    overrideExifToolProgram(QString());
    Settings::remove(QStringLiteral("externalEditor"));
    EXPECT_FALSE(QFile::exists(jpeg));
    spinFor(200);
    EXPECT_FALSE(QFile::exists(editorRecord)) << "the editor was started without the picture";
}

// The program as main sets it up, RAW decoding in UTC: the external editor
// prints the time zone it was given into the file VUO_TEST_RECORD.
GUI_TEST_CHILD(EditorTimeZone)
{
    setProcessTimeZoneUtc();
    initCatalogue();
    const QString record = qEnvironmentVariable("VUO_TEST_RECORD");
    const QString script = record + QStringLiteral(".sh");
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"${TZ-unset}\" > '%1.part' && mv '%1.part' '%1'\n")
                    .arg(record)
                    .toUtf8());
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Settings::setValue(QStringLiteral("externalEditor"), script);
    QuickExif quick;
    MainWindow window;
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    window.form()->actionExternalEditor->trigger();
    return waitFor([&] { return QFileInfo::exists(record); }, 10000) ? 0 : 3;
}

// The external editor gets the user's own time zone, not the one RAW decoding
// sets for the program, and none when the user had none.
TEST(MainWindowRoad, TheEditorGetsTheUsersTimeZone)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString record = home.filePath(QStringLiteral("zone.txt"));
    const struct {
        QString variable;
        QString expected;
    } cases[] = {{QStringLiteral("TZ=Europe/Berlin"), QStringLiteral("Europe/Berlin")},
                 {QStringLiteral("TZ"), QStringLiteral("unset")}};
    for (const auto& c : cases) {
        QFile::remove(record);
        const GuiTest::ChildResult child = GuiTest::runChild(
            QStringLiteral("EditorTimeZone"), home.path(), {c.variable, QStringLiteral("VUO_TEST_RECORD=") + record});
        ASSERT_EQ(child.exitCode, 0) << qPrintable(c.variable);
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()), c.expected);
    }
}

TEST(MainWindowRoad, CloseStoresTheLayoutOrRemovesItAfterTheDefaultLayoutChoice)
{
    initCatalogue();
    for (const char* key : {"MainWindow/geometry", "MainWindow/state", "MainWindow/normalState"})
        Settings::remove(QLatin1String(key));
    {
        MainWindow window;
        window.show();
        window.QWidget::close();
        EXPECT_TRUE(Settings::contains(QStringLiteral("MainWindow/geometry")));
        EXPECT_TRUE(Settings::contains(QStringLiteral("MainWindow/normalState")));
    }
    {
        MainWindow window;
        window.show();
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton"));
        window.form()->actionLayout->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Set the default layout"));
        window.QWidget::close();
        for (const char* key : {"MainWindow/geometry", "MainWindow/state", "MainWindow/normalState"})
            EXPECT_FALSE(Settings::contains(QLatin1String(key))) << key;
    }
    {
        // Cancel in the save question keeps the window and stores nothing.
        MainWindow window;
        window.show();
        window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
        ModalScript boxes;
        boxes.then(ModalScript::cancel());
        EXPECT_FALSE(window.QWidget::close());
        EXPECT_FALSE(Settings::contains(QStringLiteral("MainWindow/geometry")));
        window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    }
}

TEST(MainWindowRoad, DefaultLayoutTabsTheRightDocksByHeight)
{
    initCatalogue();
    MainWindow window;
    window.show();
    // The start-up step at once; the posted one then finds it done.
    window.restoreLayout();
    Ui::MainWindow* f = window.form();
    auto group = [&](DockWidget* dock) {
        QStringList names{dock->objectName()};
        for (QDockWidget* other : window.tabifiedDockWidgets(dock))
            names << other->objectName();
        names.sort();
        return names.join(QLatin1Char('+'));
    };
    QSet<int> bands;
    for (int height : {800, 1000, 1200, 1500, 1900}) {
        // The frame's layout would take the size back later; the layout reads it at once.
        window.resize(1400, height);
        const int h = window.height();
        window.setDefaultLayout();
        SCOPED_TRACE(h);
        SCOPED_TRACE(height);
        const int band = h >= 1853 ? 0 : h >= 1364 ? 1 : h >= 1145 ? 2 : h >= 925 ? 3 : 4;
        bands << band;
        const QString basic = group(f->dockBasic);
        const QString color = group(f->dockColor);
        switch (band) {
        case 0:
            EXPECT_EQ(basic, QStringLiteral("dockBasic"));
            EXPECT_EQ(color, QStringLiteral("dockColor"));
            break;
        case 1:
            EXPECT_EQ(basic, QStringLiteral("dockAdvanced+dockBasic"));
            EXPECT_EQ(color, QStringLiteral("dockColor"));
            break;
        case 2:
            EXPECT_EQ(basic, QStringLiteral("dockAdvanced+dockBasic"));
            EXPECT_EQ(color, QStringLiteral("dockColor+dockCurves"));
            break;
        case 3:
            EXPECT_EQ(basic, QStringLiteral("dockAdvanced+dockBasic+dockColor"));
            EXPECT_EQ(group(f->dockCurves), QStringLiteral("dockCurves"));
            break;
        default:
            EXPECT_EQ(basic, QStringLiteral("dockAdvanced+dockBasic+dockColor+dockCurves"));
        }
        EXPECT_EQ(group(f->dockPresets), QStringLiteral("dockHistory+dockPresets"));
        EXPECT_EQ(window.dockWidgetArea(f->dockMasks), Qt::LeftDockWidgetArea);
        EXPECT_EQ(window.dockWidgetArea(f->dockHistogram), Qt::RightDockWidgetArea);
    }
    EXPECT_GE(bands.size(), 3) << "the screen limits the heights tried";

    // A later show (back from minimised) keeps the session's layout.
    f->dockMasks->setFloating(true);
    window.hide();
    window.show();
    spinFor(50);
    EXPECT_TRUE(f->dockMasks->isFloating());
}

namespace {

// Drags the files over the view and drops them, as a file manager would.
void dropOn(ImageArea* view, const QStringList& files)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    const QPoint centre = view->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the view refused the drag";
    QDropEvent drop(centre, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    ASSERT_TRUE(drop.isAccepted());
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Mask n of the picture as one byte per pixel.
std::vector<uint8_t> maskBytes(HDRImage& picture, int n)
{
    std::vector<uint32_t> rows(size_t(picture.width()) * size_t(picture.height()));
    picture.writeMaskToAlpha(n, [&](int row) { return rows.data() + size_t(row) * size_t(picture.width()); });
    std::vector<uint8_t> bytes(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        bytes[i] = uint8_t(rows[i] >> 24);
    return bytes;
}

} // namespace

// The ordinary road: the bracket dropped on the view, the loader dialog's
// half size taken, the stages shown, and the picture with its size, profile
// and first history entry. A project dropped first opens alone.
TEST(MainWindowRoad, ADropGoesThroughTheLoaderDialog)
{
    initCatalogue();
    QTemporaryDir out;
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    ProgressDialog* progress = progressOf(window);
    ASSERT_TRUE(progress);
    QStringList texts;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (progress->isVisible() && (texts.isEmpty() || texts.last() != progress->label()->text()))
            texts << progress->label()->text();
    });
    sampler.start(1);
    {
        ModalScript boxes;
        boxes.then([](MSDialog* d) {
            auto* reduction = d->findChild<QComboBox*>(QStringLiteral("sizeReduction"));
            ASSERT_TRUE(reduction);
            reduction->setCurrentIndex(1);
            d->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        dropOn(window.form()->imageArea, sampleRoomBracket());
        ASSERT_TRUE(waitFor([&] { return window.picture() && !progress->isVisible(); }));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Create image"));
    }
    sampler.stop();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), QStringLiteral("Loading images..."));
    const QStringList stages{"Loading images...", "Aligning images...", "Merging images...", "Tone mapping..."};
    int last = -1;
    for (const QString& text : texts) {
        const int at = stages.indexOf(text);
        EXPECT_GT(at, last) << text.toStdString() << " out of order";
        last = std::max(last, at);
    }
    // Half of 676 x 449, less the alignment's crop.
    const QSize size(window.picture()->width(), window.picture()->height());
    EXPECT_GT(size.width(), 320);
    EXPECT_LE(size.width(), 338);
    EXPECT_GT(size.height(), 210);
    EXPECT_LE(size.height(), 225);
    EXPECT_TRUE(roadDimensionsText(window).startsWith(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    const QString embedded = window.imageMenu()->actions().first()->text();
    EXPECT_TRUE(embedded.startsWith(QStringLiteral("Embedded: "))) << embedded.toStdString();
    EXPECT_TRUE(window.imageMenu()->actions().first()->isChecked());
    EXPECT_EQ(window.form()->historyPanel->list(0)->item(0)->text(), QStringLiteral("Create image"));
    EXPECT_TRUE(window.form()->mainToolBar->isEnabled());

    // A project dropped with images before them: the project alone, no loader dialog.
    MainWindow source;
    source.installMergedImage(smallPicture(40, 30), QStringLiteral("small"), srgbProfile(), QByteArray());
    const QString project = out.filePath(QStringLiteral("small.vuox"));
    source.saveProjectTo(project);
    ASSERT_TRUE(QFileInfo(project).isFile());
    {
        ModalScript boxes;
        boxes.then(ModalScript::press("noButton")); // the unsaved room picture
        dropOn(window.form()->imageArea, QStringList{project} + sampleRoomBracket());
        ASSERT_TRUE(waitFor([&] { return window.picture() && window.picture()->width() == 40; }, 20000));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Create image"));
    }
    EXPECT_TRUE(roadDimensionsText(window).startsWith(QStringLiteral("40x30")));
    EXPECT_FALSE(progress->isVisible());
}

// Saving over an existing file asks in the program's own box, with Qt's
// words, about the name the filter's suffix completes; No brings the file
// dialog back and keeps the file, Yes saves over it. Qt's own box never shows.
TEST(MainWindowRoad, SavingOverAnExistingFileAsksInTheProgramsOwnBox)
{
    initCatalogue();
    QTemporaryDir out;
    MainWindow window;
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    const QString tiff = out.filePath(QStringLiteral("small.tif"));
    const QString project = out.filePath(QStringLiteral("small.vuox"));
    for (const QString& file : {tiff, project}) {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    auto contents = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Qt's own question would wait for an answer: refused and noted.
    QStringList qtQuestions;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            qtQuestions << box->text();
            box->reject();
        }
    });
    guard.start(5);
    const QString question = QStringLiteral("%1 already exists.\nDo you want to replace it?");
    {
        FileDialogScript files;
        files.choose(out.filePath(QStringLiteral("small")), QStringLiteral("TIFF (*.tif)")).choose(QString());
        ModalScript boxes;
        boxes.then(ModalScript::press("noButton"));
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Save image"));
        EXPECT_EQ(boxes.seen[0].text, question.arg(QStringLiteral("small.tif")));
        EXPECT_EQ(files.titles.size(), 2) << "No brings the file dialog back";
    }
    EXPECT_EQ(contents(tiff), QByteArray("old"));
    {
        FileDialogScript files;
        files.choose(tiff, QStringLiteral("TIFF (*.tif)"));
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton")).then(ModalScript::ok()); // Yes, then the TIFF options
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[0].text, question.arg(QStringLiteral("small.tif")));
    }
    EXPECT_EQ(QImage(tiff).size(), QSize(window.picture()->width(), window.picture()->height()));
    {
        FileDialogScript files;
        files.choose(project);
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton"));
        window.form()->actionSaveProjectAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, question.arg(QStringLiteral("small.vuox")));
    }
    EXPECT_NE(contents(project), QByteArray("old"));
    EXPECT_FALSE(window.isProjectModified());
    EXPECT_EQ(qtQuestions, QStringList());
}

// A name typed over an existing file of the other kind (or with no suffix):
// No to replacing it brings the dialog back with the name as typed under the
// filter its suffix belongs to, and Save then writes that kind to that name.
TEST(MainWindowRoad, NoToReplacingBringsBackTheTypedNameUnderItsFilter)
{
    initCatalogue();
    QTemporaryDir out;
    MainWindow window;
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    const QString tiffFilter = QStringLiteral("TIFF (*.tif)"), jpegFilter = QStringLiteral("JPEG (*.jpg)");
    const struct {
        const char* typed;
        const char* existing; // the file the question is about
        QString startFilter, filter;
        const char* optionsTitle;
        QByteArray magic;
    } cases[] = {
        {"a.jpg", "a.jpg", tiffFilter, jpegFilter, "Save as JPEG", QByteArray("\xff\xd8")},
        {"b.jpeg", "b.jpeg", tiffFilter, jpegFilter, "Save as JPEG", QByteArray("\xff\xd8")},
        {"c.JFIF", "c.JFIF", tiffFilter, jpegFilter, "Save as JPEG", QByteArray("\xff\xd8")},
        {"d.tif", "d.tif", jpegFilter, tiffFilter, "Save as TIFF", QByteArray("II*")},
        {"e.TIFF", "e.TIFF", jpegFilter, tiffFilter, "Save as TIFF", QByteArray("II*")},
        {"f", "f.tif", tiffFilter, tiffFilter, "Save as TIFF", QByteArray("II*")},
        {"g", "g.jpg", jpegFilter, jpegFilter, "Save as JPEG", QByteArray("\xff\xd8")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString typed = out.filePath(QLatin1String(c.typed));
        const QString existing = out.filePath(QLatin1String(c.existing));
        {
            QFile old(existing);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        const QStringList before = QDir(out.path()).entryList(QDir::Files);
        FileDialogScript files;
        files.choose(typed, c.startFilter).acceptAsShown();
        ModalScript boxes;
        boxes.then(ModalScript::press("noButton")).then(ModalScript::press("okButton")).then(ModalScript::ok());
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(files.shown.size(), 2u);
        EXPECT_EQ(files.shown[1].file, typed) << "the name as typed";
        EXPECT_EQ(files.shown[1].filter, c.filter);
        ASSERT_EQ(boxes.seen.size(), 3u);
        const QString question = QStringLiteral("%1 already exists.\nDo you want to replace it?");
        EXPECT_EQ(boxes.seen[0].text, question.arg(QLatin1String(c.existing)));
        EXPECT_EQ(boxes.seen[1].text, question.arg(QLatin1String(c.existing)));
        EXPECT_EQ(boxes.seen[2].title, QLatin1String(c.optionsTitle));
        QFile written(existing);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.read(3).startsWith(c.magic)) << "the kind of the suffix";
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), before) << "no file under another name";
    }
}

// Projects the reader refuses leave an empty, usable window behind; one of
// another size replaces the open picture whole.
TEST(MainWindowRoad, ProjectsOfOtherSizesOpenAndDamagedOrNewerOnesAreRefused)
{
    initCatalogue();
    QTemporaryDir out;
    const QString good = out.filePath(QStringLiteral("good.vuox"));
    {
        MainWindow source;
        source.installMergedImage(smallPicture(40, 120), QStringLiteral("tall"), srgbProfile(), QByteArray());
        source.saveProjectTo(good);
    }
    const QByteArray bytes = fileBytes(good);
    ASSERT_GT(bytes.size(), 100);
    QByteArray newer = bytes;
    qToBigEndian<qint32>(4, newer.data()); // the stream's leading version
    // A linear source factor no picture has: the picture showed black.
    ProjectFile reader(good);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    reader.skipThumbnail();
    QByteArray notANumber = bytes;
    qToBigEndian<quint64>(0x7FF8000000000000ull, notANumber.data() + reader.stream()->device()->pos() + 12);

    const struct {
        const char* name;
        QByteArray bytes;
        QString text; // empty: any reader's text
    } rows[] = {
        {"empty", QByteArray(), QString()},
        {"text", QByteArray("not a project at all"), QString()},
        {"cut", bytes.left(bytes.size() / 2), QString()},
        {"header only", bytes.left(4), QString()},
        {"newer", newer, QStringLiteral("File version is not supported.")},
        {"factor not a number", notANumber, QStringLiteral("Error reading image.")},
    };
    MainWindow window;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
        window.saveProjectTo(out.filePath(QStringLiteral("kept.vuox"))); // nothing to ask before the load
        const QString path = out.filePath(QLatin1String(row.name) + QStringLiteral(".vuox"));
        writeBytes(path, row.bytes);
        ModalScript boxes;
        boxes.then(ModalScript::press("okButton"));
        window.loadProject(path);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Loading project"));
        EXPECT_FALSE(boxes.seen[0].text.isEmpty());
        if (!row.text.isEmpty()) {
            EXPECT_EQ(boxes.seen[0].text, row.text);
        }
        EXPECT_FALSE(window.picture());
        EXPECT_TRUE(roadDimensionsText(window).isEmpty());
        EXPECT_TRUE(window.form()->actionNew->isEnabled());
        EXPECT_TRUE(window.form()->mainToolBar->isEnabled());
        EXPECT_FALSE(window.form()->actionSave->isEnabled());
    }

    window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
    window.loadProject(good);
    ASSERT_TRUE(window.picture());
    EXPECT_EQ(window.picture()->width(), 40);
    EXPECT_EQ(window.picture()->height(), 120);
    EXPECT_EQ(window.preview()->height(), 120);
    EXPECT_TRUE(roadDimensionsText(window).startsWith(QStringLiteral("40x120")));
    EXPECT_FALSE(window.isProjectModified());
}

// A painted mask turns and mirrors with the picture, in the picture and in
// the preview the panels draw from.
TEST(MainWindowRoad, MasksFollowTheTurns)
{
    initCatalogue();
    MainWindow window;
    window.show();
    window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
    window.form()->masksPanel->on_newButton_clicked();
    ASSERT_EQ(window.editedPreset()->masks.size(), 1);
    const int mask = window.editedPreset()->masks[0]->maskNumber;
    HDRImage& picture = *window.picture();
    ASSERT_EQ(picture.currentMask, mask);
    picture.paintStrength = 1.0f;
    picture.paintBrush(12.0f, 6.0f, 5.0f, 1.0f); // a dot near the top-left corner
    picture.commitPaintBuffer();
    const std::vector<uint8_t> painted = maskBytes(picture, mask);
    ASSERT_EQ(painted[6 * 96 + 12], 255);
    ASSERT_EQ(painted[6 * 96 + 24], 0);
    ASSERT_EQ(painted[30 * 96 + 12], 0);

    // Where the corner goes: (x, y) of the 96 x 64 picture after each step.
    const struct {
        QAction* action;
        int width;
        std::function<QPoint(int x, int y)> place;
    } steps[] = {
        {window.form()->actionRotateLeft, 64, [](int x, int y) { return QPoint(y, 95 - x); }},
        {window.form()->actionRotateRight, 96, [](int x, int y) { return QPoint(x, y); }},
        {window.form()->actionRotateRight, 64, [](int x, int y) { return QPoint(63 - y, x); }},
        {window.form()->actionRotateLeft, 96, [](int x, int y) { return QPoint(x, y); }},
        {window.form()->actionFlipHorizontal, 96, [](int x, int y) { return QPoint(95 - x, y); }},
        {window.form()->actionFlipVertical, 96, [](int x, int y) { return QPoint(95 - x, 63 - y); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action->objectName().toStdString());
        step.action->trigger();
        for (HDRImage* turned : {window.picture().get(), window.preview().get()}) {
            ASSERT_EQ(turned->width(), step.width);
            const std::vector<uint8_t> now = maskBytes(*turned, mask);
            int wrong = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 96; ++x) {
                    const QPoint p = step.place(x, y);
                    wrong += now[size_t(p.y()) * size_t(step.width) + size_t(p.x())] != painted[size_t(y) * 96 + x];
                }
            EXPECT_EQ(wrong, 0);
        }
        EXPECT_TRUE(window.picture()->isMaskEnabled(mask));
    }
}

// Held with the left button, the neutral-preset button shows the neutral
// rendering and gives the edited one back on release; the editing panels hide
// the mask overlay while the pointer is over them, the others bring it back.
TEST(MainWindowRoad, NeutralButtonHeldAndPanelHover)
{
    initCatalogue();
    MainWindow window;
    // Shown in its frame: a window shown alone is laid out afresh by the
    // first grab of its view.
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.StyledWindow::window()));
    window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
    roadEdit(window, 20);
    Ui::MainWindow* f = window.form();
    auto* button = f->mainToolBar->widgetForAction(f->actionShowNeutral);
    ASSERT_TRUE(button);
    ImageArea* view = f->imageArea;
    spinFor(50);
    const QImage edited = view->grab().toImage();

    QTest::mousePress(button, Qt::LeftButton);
    spinFor(50);
    EXPECT_TRUE(window.picture()->neutralPresetOn);
    EXPECT_TRUE(f->actionShowNeutral->isChecked());
    EXPECT_GT(roadMeanDifference(view->grab().toImage(), edited), 0.5);
    QTest::mouseRelease(button, Qt::LeftButton);
    spinFor(50);
    EXPECT_FALSE(window.picture()->neutralPresetOn);
    EXPECT_FALSE(f->actionShowNeutral->isChecked());
    EXPECT_EQ(roadMeanDifference(view->grab().toImage(), edited), 0.0);

    QTest::mousePress(button, Qt::RightButton);
    EXPECT_FALSE(window.picture()->neutralPresetOn) << "only the left button holds it";
    QTest::mouseRelease(button, Qt::RightButton);

    const struct {
        QWidget* panel;
        QEvent::Type type;
        bool suppressedBefore, suppressedAfter;
    } hovers[] = {
        {f->basicPanel, QEvent::Enter, false, true},     {f->basicPanel, QEvent::Leave, true, false},
        {f->curvesPanel, QEvent::Enter, false, true},    {f->historyPanel, QEvent::Enter, true, false},
        {f->masksPanel, QEvent::Leave, false, false},    {f->presetsPanel, QEvent::Enter, false, true},
        {f->histogramPanel, QEvent::Leave, true, false},
    };
    for (const auto& hover : hovers) {
        SCOPED_TRACE(hover.panel->objectName().toStdString());
        maskOverlaySuppressed = hover.suppressedBefore;
        QEvent event(hover.type);
        QCoreApplication::sendEvent(hover.panel, &event);
        EXPECT_EQ(bool(maskOverlaySuppressed), hover.suppressedAfter);
    }
    maskOverlaySuppressed = false;
}

// ------------------------------------------------------------------ hover previews after an undo

namespace {

QSpinBox* midtoneContrastBox(MainWindow& window)
{
    QWidget* row = window.form()->advancedPanel->findChild<QWidget*>(QStringLiteral("midtoneContrast"));
    return row ? row->findChild<QSpinBox*>(QStringLiteral("spinBox")) : nullptr;
}

// The window shown with the small picture, the Presets list in front in its
// dock, as the roads over the lists start.
void showSmallPictureWithPresets(MainWindow& window)
{
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.StyledWindow::window()));
    window.form()->dockPresets->raise();
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
}

// As a user types into the row: the number selected, the digits, Return.
void typeMidtoneContrast(MainWindow& window, int value)
{
    QSpinBox* box = midtoneContrastBox(window);
    ASSERT_TRUE(box);
    box->selectAll();
    for (QChar c : QString::number(value))
        RowDriver::key(box, Qt::Key(Qt::Key_0 + c.digitValue()), Qt::NoModifier, QString(c));
    RowDriver::key(box, Qt::Key_Return);
    RowDriver::focusOut(box);
}

void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// The pointer over every entry of the presets list in view, then out of the
// list and the panel, as a pointer on its way elsewhere passes.
void crossPresetsList(MainWindow& window)
{
    PresetsPanel* panel = window.form()->presetsPanel;
    QWidget* drawArea = panel->findChild<QWidget*>(QStringLiteral("drawArea"));
    const int count = int(panel->visibleEntries().size());
    for (int n = 0; n < count; ++n) {
        const QPoint at = panel->entryRect(n).center();
        if (!drawArea->geometry().contains(at))
            break;
        RowDriver::mouse(panel, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    }
    sendLeave(drawArea);
    sendLeave(panel);
}

// The same over the rows of the History list.
void crossHistoryList(MainWindow& window)
{
    HistoryWidget* list = window.form()->historyPanel->list(0);
    for (int row = 0; row < list->count(); ++row)
        RowDriver::mouse(list->viewport(), QEvent::MouseMove, list->visualItemRect(list->item(row)).center(),
                         Qt::NoButton, Qt::NoButton);
    sendLeave(list->viewport());
    sendLeave(list);
    sendLeave(window.form()->historyPanel);
}

// The picture as the view renders it, or under the parameters of `preset`.
QImage shownPicture(HDRImage& picture, const Preset* preset = nullptr)
{
    const ToneMapParams shown = picture.toneMapParams;
    if (preset)
        picture.setToneMapParams(buildToneMapParams(*preset));
    QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
    picture.renderArgb32LutAll([&](int row) { return image.scanLine(row); }, displayLut());
    if (preset)
        picture.setToneMapParams(shown);
    return image;
}

int storedMidtoneContrast(const QString& presetName)
{
    const PresetReadResult read = readPresetXml(presetFilePath(presetName));
    return read.hasError() ? -1 : read.preset().values[PresetValue::MidtoneContrast];
}

// The settings are those typed last, everywhere: panels, picture and preview,
// and the History's current row, which holds exactly them.
void expectTyped(MainWindow& window, const Preset& typed, const QString& row)
{
    const int value = typed.values[PresetValue::MidtoneContrast];
    EXPECT_FALSE(window.keptPreset());
    EXPECT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], value);
    EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(typed));
    EXPECT_EQ(midtoneContrastBox(window)->value(), value);
    EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), &typed)) << "the picture";
    EXPECT_TRUE(shownPicture(*window.preview()) == shownPicture(*window.preview(), &typed)) << "the preview";
    HistoryWidget* history = window.form()->historyPanel->list(0);
    ASSERT_TRUE(history->currentItem());
    EXPECT_EQ(history->currentItem()->text(), row);
    EXPECT_EQ(history->currentRow(), history->count() - 1);
    EXPECT_TRUE(history->snapshotAt(history->currentRow())->equalsWithoutMasks(*window.editedPreset()))
        << "the settings are those of the History's current row";
}

enum class Reload { HandOver, OpenProject };
enum class Ending { PointerAcrossTheLists, NewPreset, UpdatePreset };

} // namespace

// An undo (or a click in the History or Presets list) keeps no preset aside:
// settings loaded afterwards from outside the panels (a later start's bracket,
// a project) and edited stay what the user typed when "+" or "Update preset"
// writes them and when the pointer crosses the lists, with a History row for
// every change. A hovered entry still shows and leaving gives back exactly
// the state before it.
TEST(MainWindowRoad, AnUndoLeavesNoPresetAsideToReplaceLaterSettings)
{
    initCatalogue();
    const struct {
        Reload reload;
        Ending ending;
        const char* name;
    } roads[] = {
        {Reload::HandOver, Ending::PointerAcrossTheLists, "hand-over, pointer across the lists"},
        {Reload::HandOver, Ending::NewPreset, "hand-over, +"},
        {Reload::HandOver, Ending::UpdatePreset, "hand-over, Update preset"},
        {Reload::OpenProject, Ending::PointerAcrossTheLists, "project, pointer across the lists"},
        {Reload::OpenProject, Ending::NewPreset, "project, +"},
        {Reload::OpenProject, Ending::UpdatePreset, "project, Update preset"},
    };
    int roadNumber = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const QString own = QStringLiteral("Undo road %1").arg(++roadNumber);
        const QString created = own + QStringLiteral(" new");
        QTemporaryDir out;
        MainWindow window;
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.StyledWindow::window()));
        Ui::MainWindow* f = window.form();
        f->dockPresets->raise();
        f->dockHistory->raise();
        window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
        {
            // A user preset of the current settings, the one the reloaded
            // settings are named after.
            ModalScript boxes;
            boxes.then(ModalScript::type(own));
            f->presetsPanel->findChild<QToolButton*>(QStringLiteral("newButton"))->click();
        }
        ASSERT_TRUE(findPresetByName(own));
        const int start = window.editedPreset()->values[PresetValue::MidtoneContrast];
        ASSERT_NE(start, 60);
        ASSERT_NE(start, 70);

        // The project: the same preset with Midtone Contrast 20.
        const QString project = out.filePath(QStringLiteral("other.vuox"));
        {
            PresetPtr stored = findPresetByName(own)->clone();
            stored->values[PresetValue::MidtoneContrast] = 20;
            auto history = std::make_shared<PresetHistory>();
            history->appendPreset(stored);
            history->setCurrentIndex(0);
            ASSERT_TRUE(smallPicture(80, 60)->saveProject(project, stored, history, nullptr));
        }

        typeMidtoneContrast(window, 60);
        ASSERT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], 60);
        RowDriver::key(midtoneContrastBox(window), Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], start);

        if (road.reload == Reload::HandOver) {
            QStringList arguments{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("-preset"), own};
            arguments << sampleRoomBracket();
            ModalScript boxes;
            boxes.then(ModalScript::press("noButton")).then(ModalScript::ok()); // not saved; the loader
            window.acceptCommandLine(CommandLine(arguments, false));
            ASSERT_TRUE(waitFor([&] { return window.picture() && !progressOf(window)->isVisible(); }));
            ASSERT_EQ(boxes.seen.size(), 2u);
            ASSERT_GT(window.picture()->width(), 96) << "the bracket replaced the picture";
        } else {
            FileDialogScript files;
            files.choose(project);
            ModalScript boxes;
            boxes.then(ModalScript::press("noButton"));
            f->actionOpenProject->trigger();
            ASSERT_TRUE(window.picture());
            ASSERT_EQ(window.picture()->width(), 80);
            EXPECT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], 20);
        }
        EXPECT_FALSE(window.keptPreset());

        typeMidtoneContrast(window, 70);
        const PresetPtr typed = window.editedPreset()->clone();
        ASSERT_EQ(typed->values[PresetValue::MidtoneContrast], 70);
        const QString row = QStringLiteral("Midtone Contrast: 70");
        ASSERT_EQ(f->historyPanel->list(0)->currentItem()->text(), row);

        switch (road.ending) {
        case Ending::PointerAcrossTheLists:
            crossPresetsList(window);
            expectTyped(window, *typed, row);
            crossHistoryList(window);
            expectTyped(window, *typed, row);
            break;
        case Ending::NewPreset: {
            ModalScript boxes;
            // The dialog comes up under the pointer: the panel sees it leave.
            boxes.then([&](MSDialog* dialog) {
                sendLeave(f->presetsPanel);
                ModalScript::type(created)(dialog);
            });
            f->presetsPanel->findChild<QToolButton*>(QStringLiteral("newButton"))->click();
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(storedMidtoneContrast(created), 70);
            ASSERT_TRUE(findPresetByName(created));
            EXPECT_EQ(findPresetByName(created)->values[PresetValue::MidtoneContrast], 70);
            crossPresetsList(window);
            expectTyped(window, *typed, row);
            break;
        }
        case Ending::UpdatePreset: {
            ASSERT_TRUE(f->presetsPanel->selectedPreset());
            ASSERT_EQ(f->presetsPanel->selectedPreset()->name, own);
            auto* update = f->presetsPanel->findChild<QToolButton*>(QStringLiteral("saveButton"));
            ASSERT_TRUE(update->isEnabled());
            update->click();
            EXPECT_EQ(storedMidtoneContrast(own), 70);
            sendLeave(f->presetsPanel);
            expectTyped(window, *typed, row);
            crossPresetsList(window);
            expectTyped(window, *typed, row);
            break;
        }
        }

        // A real hover still previews, and leaving gives back exactly what was shown.
        const QImage before = shownPicture(*window.picture());
        const PresetPtr current = window.editedPreset()->clone();
        const int historyRows = f->historyPanel->list(0)->count();
        PresetsPanel* panel = f->presetsPanel;
        const std::vector<PresetPtr> entries = panel->visibleEntries();
        const auto night = std::find_if(entries.begin(), entries.end(),
                                        [](const PresetPtr& p) { return p->name == QLatin1String("Night"); });
        ASSERT_NE(night, entries.end());
        RowDriver::mouse(panel, QEvent::MouseMove, panel->entryRect(int(night - entries.begin())).center(),
                         Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(window.editedPreset()->name, QStringLiteral("Night"));
        EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), night->get()));
        EXPECT_TRUE(window.keptPreset());
        sendLeave(panel->findChild<QWidget*>(QStringLiteral("drawArea")));
        sendLeave(panel);
        EXPECT_FALSE(window.keptPreset());
        EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(*current));
        EXPECT_TRUE(shownPicture(*window.picture()) == before);
        HistoryWidget* history = f->historyPanel->list(0);
        ASSERT_GE(history->count(), 2);
        const PresetPtr firstRow = std::dynamic_pointer_cast<Preset>(history->snapshotAt(0));
        RowDriver::mouse(history->viewport(), QEvent::MouseMove, history->visualItemRect(history->item(0)).center(),
                         Qt::NoButton, Qt::NoButton);
        EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(*firstRow));
        EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), firstRow.get()));
        sendLeave(f->historyPanel);
        EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(*current));
        EXPECT_TRUE(shownPicture(*window.picture()) == before);
        EXPECT_EQ(history->count(), historyRows) << "hovering adds no row";

        removePreset(findPresetByName(own));
        if (PresetPtr extra = findPresetByName(created))
            removePreset(extra);
    }
}

// Keys typed while the pointer rests on a presets entry edit the preview on
// show: the entry is taken as clicked, with its own History row, and the
// edit's row follows; the pointer leaving afterwards takes nothing back.
// Undo steps back through both rows to the settings before the hover.
TEST(MainWindowRoad, KeysTypedDuringAHoverPreviewEditTheShownState)
{
    initCatalogue();
    MainWindow window;
    ASSERT_NO_FATAL_FAILURE(showSmallPictureWithPresets(window));
    Ui::MainWindow* f = window.form();
    typeMidtoneContrast(window, 60);
    const PresetPtr before = window.editedPreset()->clone();
    HistoryWidget* history = f->historyPanel->list(0);
    const int rows = history->count();

    PresetsPanel* panel = f->presetsPanel;
    const std::vector<PresetPtr> entries = panel->visibleEntries();
    const auto night = std::find_if(entries.begin(), entries.end(),
                                    [](const PresetPtr& p) { return p->name == QLatin1String("Night"); });
    ASSERT_NE(night, entries.end());
    ASSERT_NE((*night)->values[PresetValue::MidtoneContrast], 35);
    RowDriver::mouse(panel, QEvent::MouseMove, panel->entryRect(int(night - entries.begin())).center(),
                     Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(window.editedPreset()->name, QStringLiteral("Night"));
    typeMidtoneContrast(window, 35);
    PresetPtr expected = (*night)->clone();
    expected->values[PresetValue::MidtoneContrast] = 35;
    sendLeave(panel->findChild<QWidget*>(QStringLiteral("drawArea")));
    sendLeave(panel);

    EXPECT_EQ(window.editedPreset()->name, QStringLiteral("Night"));
    expectTyped(window, *expected, QStringLiteral("Midtone Contrast: 35"));
    ASSERT_EQ(history->count(), rows + 2);
    EXPECT_EQ(history->item(rows)->text(), QStringLiteral("Preset: Night"));
    EXPECT_EQ(panel->selectedPreset(), *night) << "the entry shown is the one edited";

    f->actionUndo->trigger();
    EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(**night));
    f->actionUndo->trigger();
    EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(*before));
    EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), before.get()));
}

namespace {

QSpinBox* rowSpinBox(QWidget* panel, const char* row)
{
    QWidget* parameter = panel->findChild<QWidget*>(QLatin1String(row));
    return parameter ? parameter->findChild<QSpinBox*>(QStringLiteral("spinBox")) : nullptr;
}

// As a user types into a row: the number selected, the digits, Return.
void typeInto(QSpinBox* box, int value)
{
    box->selectAll();
    for (QChar c : QString::number(value))
        RowDriver::key(box, Qt::Key(Qt::Key_0 + c.digitValue()), Qt::NoModifier, QString(c));
    RowDriver::key(box, Qt::Key_Return);
    RowDriver::focusOut(box);
}

// Every History list that has rows, "page:text", the current row marked.
QStringList historyTexts(HistoryPanel* panel)
{
    QStringList texts;
    for (int page = 0; page < HistoryPanel::kPageCount; ++page) {
        HistoryWidget* list = panel->list(page);
        for (int row = 0; row < list->count(); ++row)
            texts << QStringLiteral("%1:%2%3")
                         .arg(page)
                         .arg(list->item(row)->text(), row == list->currentRow() ? QStringLiteral(" *") : QString());
    }
    return texts;
}

// What the window shows and History holds at one moment of a road.
struct EditorState {
    QStringList history;
    PresetPtr settings;
    QImage picture, preview;
    int temperature = 0;
};

EditorState editorState(MainWindow& window)
{
    return {historyTexts(window.form()->historyPanel), window.editedPreset()->clone(), shownPicture(*window.picture()),
            shownPicture(*window.preview()), rowSpinBox(window.form()->colorPanel, "temperature")->value()};
}

void expectSameState(const EditorState& hovered, const EditorState& clicked)
{
    EXPECT_EQ(hovered.history, clicked.history);
    EXPECT_TRUE(hovered.settings->equals(*clicked.settings)) << "the settings";
    EXPECT_TRUE(hovered.picture == clicked.picture) << "the picture";
    EXPECT_TRUE(hovered.preview == clicked.preview) << "the preview";
    EXPECT_EQ(hovered.temperature, clicked.temperature);
}

enum class Entry { NightPreset, HistoryRow, CurrentHistoryRow, MaskHistoryRow };
enum class Edit { Typed, StepKey };

} // namespace

// An edit made while the pointer rests on an entry of the Presets or the
// History list gives exactly what a click on that entry and then the edit
// give: History names the preset applied ("Preset: Night") before the edit's
// own row, or moves its current row to the hovered one, whose state the
// edit's row then builds on; undo and redo step through both. Each road is
// walked twice, hovering and clicking, from the same start: Brightness 25,
// then 50, on the picture or on a mask.
TEST(MainWindowRoad, AnEditDuringAHoverPreviewRecordsWhatAClickAndTheEditWould)
{
    initCatalogue();
    const struct {
        const char* name;
        Entry entry;
        Edit edit;
        int typed;
        QStringList rows; // of the edited page, the last one current
    } roads[] = {
        {"Night hovered, a number typed", Entry::NightPreset, Edit::Typed, 27,
         {"Create image", "Brightness: 25", "Brightness: 50", "Preset: Night", "Temperature: %1"}},
        {"Night hovered, the slider's Up key", Entry::NightPreset, Edit::StepKey, 0,
         {"Create image", "Brightness: 25", "Brightness: 50", "Preset: Night", "Temperature: %1"}},
        {"an earlier History row hovered", Entry::HistoryRow, Edit::Typed, 33,
         {"Create image", "Brightness: 25", "Temperature: %1"}},
        {"the current History row hovered", Entry::CurrentHistoryRow, Edit::Typed, 33,
         {"Create image", "Brightness: 25", "Brightness: 50", "Temperature: %1"}},
        {"a mask's earlier History row hovered", Entry::MaskHistoryRow, Edit::Typed, 33,
         {"Create mask", "Brightness: 25", "Temperature: %1"}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::vector<EditorState> walked[2];
        PresetPtr shownOnHover;
        for (const bool click : {true, false}) {
            SCOPED_TRACE(click ? "clicked" : "hovered");
            MainWindow window;
            ASSERT_NO_FATAL_FAILURE(showSmallPictureWithPresets(window));
            Ui::MainWindow* f = window.form();
            f->dockHistory->raise();
            const bool onMask = road.entry == Entry::MaskHistoryRow;
            if (onMask)
                f->masksPanel->on_newButton_clicked();
            const int page = f->historyPanel->page();
            ASSERT_EQ(page != 0, onMask);
            QSpinBox* brightness = rowSpinBox(f->basicPanel, "brightness");
            QSpinBox* temperature = rowSpinBox(f->colorPanel, "temperature");
            ASSERT_TRUE(brightness && temperature);
            typeInto(brightness, 25);
            typeInto(brightness, 50);
            const PresetPtr before = window.editedPreset()->clone();
            HistoryWidget* rows = f->historyPanel->list(page);
            ASSERT_EQ(rows->count(), 3);

            // The pointer onto the entry, and a click on it on the clicking walk.
            QWidget* hoveredList = nullptr;
            if (road.entry == Entry::NightPreset) {
                PresetsPanel* panel = f->presetsPanel;
                const std::vector<PresetPtr> entries = panel->visibleEntries();
                const auto night = std::find_if(entries.begin(), entries.end(),
                                                [](const PresetPtr& p) { return p->name == QLatin1String("Night"); });
                ASSERT_NE(night, entries.end());
                if (road.edit == Edit::Typed) {
                    ASSERT_NE((*night)->values[PresetValue::Temperature], road.typed);
                }
                const QPoint at = panel->entryRect(int(night - entries.begin())).center();
                RowDriver::mouse(panel, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
                ASSERT_EQ(window.editedPreset()->name, QStringLiteral("Night"));
                if (click)
                    RowDriver::click(panel, at);
                hoveredList = panel;
            } else {
                const int row = road.entry == Entry::CurrentHistoryRow ? 2 : 1;
                const QPoint at = rows->visualItemRect(rows->item(row)).center();
                RowDriver::mouse(rows->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
                ASSERT_EQ(window.editedPreset()->mask(page) ? window.editedPreset()->mask(page)->values[0]
                                                              : window.editedPreset()->values[0],
                          row == 1 ? 25 : 50)
                    << "the row's Brightness shown";
                if (click)
                    RowDriver::click(rows->viewport(), at);
                hoveredList = f->historyPanel;
            }
            // A click on the current row changes nothing: its preview stays.
            EXPECT_EQ(bool(window.keptPreset()), !click || road.entry == Entry::CurrentHistoryRow);
            if (!click)
                shownOnHover = window.editedPreset()->clone();

            int typed = road.typed;
            if (road.edit == Edit::Typed) {
                typeInto(temperature, typed);
            } else {
                auto* slider = f->colorPanel->findChild<QWidget*>(QStringLiteral("temperature"))
                                   ->findChild<QSlider*>(QStringLiteral("slider"));
                ASSERT_TRUE(slider);
                typed = slider->value() + 1;
                RowDriver::key(slider, Qt::Key_Up);
                RowDriver::focusOut(temperature);
            }
            ASSERT_EQ(temperature->value(), typed);
            if (QWidget* drawArea = hoveredList->findChild<QWidget*>(QStringLiteral("drawArea")))
                sendLeave(drawArea);
            sendLeave(hoveredList);
            EXPECT_FALSE(window.keptPreset());

            walked[click].push_back(editorState(window));
            if (!click) {
                // What the edit built on, and the rows named as the road says.
                ASSERT_TRUE(shownOnHover);
                const PresetPtr expected = shownOnHover->clone();
                MaskPreset& edited = onMask ? *expected->mask(page) : *expected;
                edited.values[PresetValue::Temperature] = typed;
                QStringList texts;
                for (int row = 0; row < rows->count(); ++row)
                    texts << rows->item(row)->text();
                QStringList expectedRows = road.rows;
                expectedRows.last() = expectedRows.last().arg(typed);
                EXPECT_EQ(texts, expectedRows);
                EXPECT_EQ(rows->currentRow(), rows->count() - 1);
                EXPECT_TRUE(window.editedPreset()->equals(*expected)) << "the hovered state with the edit";
                EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), expected.get()))
                    << "the picture against a fresh render";
                EXPECT_TRUE(shownPicture(*window.preview()) == shownPicture(*window.preview(), expected.get()))
                    << "the preview against a fresh render";
            }

            // Back through both rows and forward again.
            for (QAction* step : {f->actionUndo, f->actionUndo, f->actionRedo, f->actionRedo}) {
                step->trigger();
                walked[click].push_back(editorState(window));
            }
            if (!click) {
                EXPECT_TRUE(walked[0][1].settings->equals(*shownOnHover)) << "one undo: the entry's state";
                EXPECT_TRUE(walked[0][4].settings->equals(*walked[0][0].settings)) << "two redos: the edit";
                if (road.entry == Entry::NightPreset) {
                    EXPECT_TRUE(walked[0][2].settings->equals(*before)) << "two undos: before the hover";
                }
            }
        }
        ASSERT_EQ(walked[0].size(), walked[1].size());
        for (size_t n = 0; n < walked[0].size(); ++n) {
            SCOPED_TRACE(n == 0 ? "after the edit" : n <= 2 ? "after an undo" : "after a redo");
            expectSameState(walked[0][n], walked[1][n]);
        }
    }
}

// While a mask is chosen the panels edit it, and a preset clicked meanwhile
// only changes the picture's own settings ("Preset: Night" on the picture's
// page, the masks kept): the panels stay on the mask and the History on its
// page. A number typed then is the mask's, with its own row there, exactly as
// without the click; undo and redo step through it. The mask covers the
// whole picture, so its settings show in every pixel. The hover road (the
// entry taken as clicked by the edit) ends in the same state.
TEST(MainWindowRoad, AValueTypedOnAMaskAfterAPresetClickHasItsRowOnTheMasksPage)
{
    initCatalogue();
    const int typed = 20;
    const QStringList pictureRows{QStringLiteral("0:Create image"), QStringLiteral("0:Preset: Night *")};
    std::vector<EditorState> walked[2];
    for (const bool click : {true, false}) {
        SCOPED_TRACE(click ? "Night clicked" : "Night hovered");
        MainWindow window;
        ASSERT_NO_FATAL_FAILURE(showSmallPictureWithPresets(window));
        Ui::MainWindow* f = window.form();
        f->masksPanel->on_newButton_clicked();
        f->masksPanel->on_invertButton_clicked();
        const int mask = f->masksPanel->currentMask();
        ASSERT_GT(mask, 0);
        ASSERT_EQ(f->historyPanel->page(), mask);
        const MaskPresetPtr created = window.editedPreset()->mask(mask)->clone();
        QSpinBox* brightness = rowSpinBox(f->basicPanel, "brightness");
        QSpinBox* temperature = rowSpinBox(f->colorPanel, "temperature");
        ASSERT_TRUE(brightness && temperature);
        typeInto(brightness, 25);
        ASSERT_EQ(window.editedPreset()->mask(mask)->values[PresetValue::Brightness], 25);
        const PresetPtr before = window.editedPreset()->clone();
        const int maskTemperature = before->mask(mask)->values[PresetValue::Temperature];
        ASSERT_EQ(temperature->value(), maskTemperature);

        PresetsPanel* panel = f->presetsPanel;
        const std::vector<PresetPtr> entries = panel->visibleEntries();
        const auto night = std::find_if(entries.begin(), entries.end(),
                                        [](const PresetPtr& p) { return p->name == QLatin1String("Night"); });
        ASSERT_NE(night, entries.end());
        ASSERT_NE((*night)->values[PresetValue::Temperature], typed);
        ASSERT_NE(maskTemperature, typed);
        const QPoint at = panel->entryRect(int(night - entries.begin())).center();
        RowDriver::mouse(panel, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        if (click)
            RowDriver::click(panel, at);
        EXPECT_TRUE(window.editedPreset()->equalsWithoutMasks(**night)) << "the picture's settings are Night's";
        EXPECT_EQ(f->masksPanel->currentMask(), mask);
        EXPECT_EQ(f->historyPanel->page(), mask);
        EXPECT_EQ(brightness->value(), 25) << "the panels still edit the mask";
        EXPECT_EQ(temperature->value(), maskTemperature);

        typeInto(temperature, typed);
        sendLeave(panel->findChild<QWidget*>(QStringLiteral("drawArea")));
        sendLeave(panel);
        EXPECT_FALSE(window.keptPreset());

        // Night's settings on the picture, the mask as before with the value.
        PresetPtr expected = (*night)->clone();
        expected->masks = {before->mask(mask)->clone()};
        expected->masks[0]->values[PresetValue::Temperature] = typed;
        PresetPtr maskUntouched = expected->clone();
        maskUntouched->masks[0]->values[PresetValue::Temperature] = maskTemperature;
        EXPECT_TRUE(window.editedPreset()->equals(*expected)) << "the value went to the mask";
        EXPECT_EQ(temperature->value(), typed);
        const QStringList rows = pictureRows + QStringList{QStringLiteral("%1:Create mask").arg(mask),
                                                           QStringLiteral("%1:Brightness: 25").arg(mask),
                                                           QStringLiteral("%1:Temperature: %2 *").arg(mask).arg(typed)};
        EXPECT_EQ(historyTexts(f->historyPanel), rows);
        EXPECT_EQ(f->historyPanel->page(), mask);
        EXPECT_TRUE(f->actionUndo->isEnabled());
        EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), expected.get()))
            << "the picture against a fresh render";
        EXPECT_TRUE(shownPicture(*window.preview()) == shownPicture(*window.preview(), expected.get()))
            << "the preview against a fresh render";
        ASSERT_FALSE(shownPicture(*window.picture(), expected.get()) ==
                     shownPicture(*window.picture(), maskUntouched.get()))
            << "the mask's value does not show";
        walked[click].push_back(editorState(window));

        // Back through the mask's rows and forward again; the picture's
        // settings stay Night's throughout.
        PresetPtr maskCreated = expected->clone();
        maskCreated->masks[0] = created->clone();
        const struct {
            QAction* step;
            const PresetPtr& settings;
            int current;
        } steps[] = {{f->actionUndo, maskUntouched, 1},
                     {f->actionUndo, maskCreated, 0},
                     {f->actionRedo, maskUntouched, 1},
                     {f->actionRedo, expected, 2}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.current);
            step.step->trigger();
            EXPECT_TRUE(window.editedPreset()->equals(*step.settings));
            EXPECT_EQ(f->historyPanel->list(mask)->currentRow(), step.current);
            EXPECT_EQ(f->historyPanel->list(0)->currentRow(), 1);
            EXPECT_EQ(temperature->value(), step.settings->masks[0]->values[PresetValue::Temperature]);
            EXPECT_TRUE(shownPicture(*window.picture()) == shownPicture(*window.picture(), step.settings.get()));
            EXPECT_TRUE(shownPicture(*window.preview()) == shownPicture(*window.preview(), step.settings.get()));
            walked[click].push_back(editorState(window));
        }
    }
    ASSERT_EQ(walked[0].size(), walked[1].size());
    for (size_t n = 0; n < walked[0].size(); ++n) {
        SCOPED_TRACE(n);
        expectSameState(walked[0][n], walked[1][n]);
    }
}

// A later start's list that arrives while a dialog of the user's is open
// waits until the dialog's road is done. Applied in between, its question and
// loader came up over the Save As dialog, "No" closed the picture under it,
// and the save then wrote from no picture at all: the program ended on the
// spot. The same in the moment after the JPEG options' OK, while their loop
// still runs events (the click and the list's next look can come in one
// pass), and while the picture is written in the background.
TEST(MainWindowRoad, AListHandedOverDuringSaveAsWaitsUntilTheSaveIsDone)
{
    initCatalogue();
    QuickExif quickExif;
    QTemporaryDir out;
    MainWindow window;
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.StyledWindow::window()));
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    const std::shared_ptr<HDRImage> picture = window.picture();
    const QString jpeg = out.filePath(QStringLiteral("kept.jpg"));
    QStringList arguments{QStringLiteral("VUO-HDR-Wenda")};
    arguments << sampleRoomBracket();

    // A box over the save's road is the fault: closed with Cancel, which
    // keeps the picture, and counted.
    int boxesInsideTheSave = 0;
    bool insideTheSave = true;
    QTimer intruders;
    intruders.setInterval(5);
    QObject::connect(&intruders, &QTimer::timeout, [&] {
        auto* box = qobject_cast<MessageBox*>(QApplication::activeModalWidget());
        if (!insideTheSave || !box || !box->isVisible())
            return;
        ++boxesInsideTheSave;
        box->cancelButton()->click();
    });
    intruders.start();

    // The save's options: OK, then their loop runs on for a while before it
    // returns. The list's loader afterwards: cancelled.
    ModalScript boxes;
    boxes
        .then([&](MSDialog* dialog) {
            ModalScript::ok()(dialog);
            spinFor(200);
            EXPECT_TRUE(window.picture() == picture) << "the list was applied before the save";
        })
        .then(ModalScript::cancel());

    bool handedOver = false, pictureKept = false;
    QTimer saveDialog;
    saveDialog.setInterval(5);
    QObject::connect(&saveDialog, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (handedOver || !dialog || !dialog->isVisible())
            return;
        handedOver = true;
        window.acceptCommandLine(CommandLine(arguments, false));
        spinFor(100);
        pictureKept = window.picture() == picture;
        if (!pictureKept) {
            dialog->reject(); // saving now would write from the picture closed under the dialog
            return;
        }
        typeFileName(dialog, jpeg);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    saveDialog.start();
    window.form()->actionSaveAs->trigger();
    saveDialog.stop();
    insideTheSave = false;

    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(pictureKept) << "the list was applied inside the Save As dialog";
    EXPECT_EQ(boxesInsideTheSave, 0);
    const QImage saved(jpeg);
    EXPECT_EQ(saved.size(), QSize(picture->width(), picture->height()));
    // Then the list, with the picture saved: straight to its loader.
    EXPECT_TRUE(waitFor([&] { return boxes.seen.size() == 2; }));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Save as JPEG"));
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Create image"));
    EXPECT_TRUE(boxes.seen[1].text.isEmpty()) << "a loader, not a question";
}

// Once the close is accepted the program ends with the window: a list of a
// later start that waited behind the save question, and one that arrives
// after the close, open nothing, and the closed window stays closed. The
// waiting list's next look, a timer, used to open it into the docks already
// gone (in the program, before its loop ended: a segmentation fault).
TEST(MainWindowRoad, ListsWaitingAtTheCloseOrComingAfterItOpenNothing)
{
    initCatalogue();
    MainWindow window;
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.StyledWindow::window()));
    window.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
    const std::shared_ptr<HDRImage> picture = window.picture();
    QStringList arguments{QStringLiteral("VUO-HDR-Wenda")};
    arguments << sampleRoomBracket();

    ModalScript boxes;
    boxes.then([&](MSDialog* question) {
        window.acceptCommandLine(CommandLine(arguments, false));
        window.acceptCommandLine(CommandLine(arguments, false));
        spinFor(150); // their looks come and go behind the question
        ModalScript::press("noButton")(question);
    });
    EXPECT_TRUE(window.StyledWindow::close());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Closing application"));
    window.acceptCommandLine(CommandLine(arguments, false));
    spinFor(300);
    EXPECT_EQ(boxes.seen.size(), 1u) << "a list opened after the close";
    EXPECT_TRUE(window.picture() == picture) << "a list closed the picture after the close";
    EXPECT_FALSE(window.StyledWindow::window()->isVisible()) << "the closed window came back";
}

// While a mask is chosen the panels edit its settings. The pointer crossing
// the Presets list previews each preset on the picture and, leaving, gives
// the panels back the mask: a number typed afterwards goes to the mask still
// highlighted in the Masks panel, not to the picture's preset. The same holds
// for the mask's History rows after a preset click.
TEST(MainWindowRoad, ThePointerCrossingTheListsGivesThePanelsBackWhatTheyEdited)
{
    initCatalogue();
    MainWindow window;
    ASSERT_NO_FATAL_FAILURE(showSmallPictureWithPresets(window));
    Ui::MainWindow* f = window.form();
    f->masksPanel->on_newButton_clicked();
    ASSERT_EQ(window.editedPreset()->masks.size(), 1u);
    const int mask = window.editedPreset()->masks[0]->maskNumber;
    ASSERT_EQ(f->masksPanel->currentMask(), mask);
    const int base = window.editedPreset()->values[PresetValue::MidtoneContrast];
    const int ofMask = window.editedPreset()->mask(mask)->values[PresetValue::MidtoneContrast];
    ASSERT_NE(base, ofMask);
    ASSERT_EQ(midtoneContrastBox(window)->value(), ofMask) << "the panels edit the mask";

    crossPresetsList(window);
    EXPECT_FALSE(window.keptPreset());
    EXPECT_EQ(f->masksPanel->currentMask(), mask);
    EXPECT_EQ(midtoneContrastBox(window)->value(), ofMask);
    typeMidtoneContrast(window, 25);
    EXPECT_EQ(window.editedPreset()->mask(mask)->values[PresetValue::MidtoneContrast], 25);
    EXPECT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], base);

    // A click on a preset gives the picture that preset's settings; the mask
    // stays chosen and edited, the History on its page. The pointer crossing
    // that page's rows shows each row's mask there; leaving gives back the
    // mask the panels edited before.
    PresetsPanel* presets = f->presetsPanel;
    const std::vector<PresetPtr> entries = presets->visibleEntries();
    const auto night = std::find_if(entries.begin(), entries.end(),
                                    [](const PresetPtr& p) { return p->name == QLatin1String("Night"); });
    ASSERT_NE(night, entries.end());
    RowDriver::click(presets, presets->entryRect(int(night - entries.begin())).center());
    sendLeave(presets);
    const int ofNight = (*night)->values[PresetValue::MidtoneContrast];
    ASSERT_NE(ofNight, 25);
    ASSERT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], ofNight);
    ASSERT_EQ(midtoneContrastBox(window)->value(), 25);
    HistoryPanel* historyPanel = f->historyPanel;
    ASSERT_EQ(historyPanel->page(), mask);
    HistoryWidget* maskRows = historyPanel->list(mask);
    ASSERT_EQ(maskRows->count(), 2);
    const int shownOnRows[] = {ofMask, 25};
    for (int row = 0; row < maskRows->count(); ++row) {
        RowDriver::mouse(maskRows->viewport(), QEvent::MouseMove, maskRows->visualItemRect(maskRows->item(row)).center(),
                         Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(midtoneContrastBox(window)->value(), shownOnRows[row]);
    }
    sendLeave(maskRows->viewport());
    sendLeave(historyPanel);
    EXPECT_FALSE(window.keptPreset());
    EXPECT_EQ(midtoneContrastBox(window)->value(), 25);
    typeMidtoneContrast(window, 35);
    EXPECT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], ofNight);
    EXPECT_EQ(window.editedPreset()->mask(mask)->values[PresetValue::MidtoneContrast], 35);
    EXPECT_EQ(maskRows->currentItem()->text(), QStringLiteral("Midtone Contrast: 35"));
}

// Return moves on to the next row's number, selected, so that the next key
// replaces it. The pointer crossing the Presets or the History list on its
// way (every hovered entry shows its own number there, and leaving gives the
// number back) leaves that field as it was: the digits typed afterwards are
// the new value, not digits added to the old one.
TEST(MainWindowRoad, ThePointerCrossingTheListsKeepsTheNumberBeingTypedSelected)
{
    initCatalogue();
    MainWindow window;
    ASSERT_NO_FATAL_FAILURE(showSmallPictureWithPresets(window));
    Ui::MainWindow* f = window.form();
    typeMidtoneContrast(window, 60);
    ASSERT_NE(nightPreset()->values[PresetValue::MidtoneContrast], 60);

    const struct {
        const char* list;
        void (*cross)(MainWindow&);
        int typed;
    } roads[] = {{"Presets", crossPresetsList, 7}, {"History", crossHistoryList, 8}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.list);
        QSpinBox* box = midtoneContrastBox(window);
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
        const QString shown = box->text();
        road.cross(window);
        EXPECT_EQ(box->text(), shown);
        EXPECT_EQ(box->findChild<QLineEdit*>()->selectedText(), shown) << "the whole number stays selected";
        RowDriver::key(box, Qt::Key(Qt::Key_0 + road.typed), Qt::NoModifier, QString::number(road.typed));
        EXPECT_EQ(box->value(), road.typed);
        EXPECT_EQ(window.editedPreset()->values[PresetValue::MidtoneContrast], road.typed);
        RowDriver::key(box, Qt::Key_Return);
        RowDriver::focusOut(box);
        EXPECT_EQ(f->historyPanel->list(0)->currentItem()->text(),
                  QStringLiteral("Midtone Contrast: %1").arg(road.typed));
    }
}

// Opens the project VUO_PROJECT as the first picture of a fresh editor (its
// display table not yet built), writes the view to VUO_VIEW and prints how
// often "Error reading icc profile." reached the standard error stream.
GUI_TEST_CHILD(FirstProjectView)
{
    initCatalogue();
    MainWindow window;
    window.showWindow();
    if (!QTest::qWaitForWindowExposed(window.StyledWindow::window()))
        return 2;
    const QByteArray errors = standardErrorOf([&] {
        window.loadProject(qEnvironmentVariable("VUO_PROJECT"));
        spinFor(50);
    });
    if (!window.picture())
        return 3;
    if (!window.form()->imageArea->grab().toImage().save(qEnvironmentVariable("VUO_VIEW"), "PNG"))
        return 4;
    std::printf("%d\n", int(errors.count("Error reading icc profile.")));
    return 0;
}

// A project whose colour profile cannot be read (its header overwritten)
// opens as the same project stored in sRGB: one message for the load, and
// the very view of that project, where the display transform that could not
// be built left it black.
TEST(MainWindowRoad, AProjectWithAnUnreadableProfileShowsAsInSrgb)
{
    initCatalogue();
    QTemporaryDir out;
    const QString damaged = out.filePath(QStringLiteral("damaged.vuox"));
    const QString inSrgb = out.filePath(QStringLiteral("srgb.vuox"));
    {
        MainWindow source;
        source.installMergedImage(smallPicture(), QStringLiteral("small"), adobeRgbProfile(), QByteArray());
        source.saveProjectTo(damaged);
        source.installMergedImage(smallPicture(), QStringLiteral("small"), srgbProfile(), QByteArray());
        source.saveProjectTo(inSrgb);
    }
    QByteArray bytes = fileBytes(damaged);
    const int signature = bytes.indexOf("acsp");
    ASSERT_GT(signature, 36) << "no colour profile in the project";
    bytes.replace(signature - 36, 128, QByteArray(128, '\xA5'));
    writeBytes(damaged, bytes);

    QImage views[2];
    const QString projects[2] = {damaged, inSrgb};
    const char* messages[2] = {"1", "0"};
    for (int i = 0; i < 2; ++i) {
        QTemporaryDir home;
        const QString view = out.filePath(QStringLiteral("view%1.png").arg(i));
        const GuiTest::ChildResult child =
            GuiTest::runChild(QStringLiteral("FirstProjectView"), home.path(),
                              {QStringLiteral("VUO_PROJECT=") + projects[i], QStringLiteral("VUO_VIEW=") + view});
        ASSERT_EQ(child.exitCode, 0) << qPrintable(child.output);
        EXPECT_EQ(child.output.trimmed(), QLatin1String(messages[i])) << qPrintable(projects[i]);
        views[i] = QImage(view).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(views[i].isNull());
    }
    EXPECT_EQ(roadMeanDifference(views[0], views[1]), 0.0);
    QSet<QRgb> colours;
    for (int y = 0; y < views[1].height(); y += 2)
        for (int x = 0; x < views[1].width(); x += 2)
            colours.insert(views[1].pixel(x, y));
    EXPECT_GT(colours.size(), 50) << "the view of the sRGB project shows no picture";
}
