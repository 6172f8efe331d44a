// The main window's road: the room bracket opened and merged, edited, saved
// as JPEG and TIFF, saved again without a dialog, kept as a project and
// reopened; the save question, refusals, rotations and the external editor.
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetHistory.h"
#include "app/StatusBarPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/look/DockWidget.h"
#include "ui/look/ProgressDialog.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <deque>

namespace {

void initCatalogue()
{
    static const bool done = [] {
        initIccProfiles(0);
        return true;
    }();
    (void)done;
}

// Answers Qt's file dialogs, one chosen path (and filter) per dialog.
class FileDialogScript {
public:
    FileDialogScript()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    ~FileDialogScript() { EXPECT_TRUE(answers.empty()) << answers.size() << " file dialogs were not shown"; }
    FileDialogScript& choose(const QString& path, const QString& filter = QString())
    {
        answers.push_back({path, filter});
        return *this;
    }
    QStringList titles;

private:
    void poll()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        titles << dialog->windowTitle();
        if (answers.empty()) {
            dialog->reject();
            return;
        }
        const auto answer = answers.front();
        answers.pop_front();
        if (!answer.second.isEmpty())
            dialog->selectNameFilter(answer.second);
        if (answer.first.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(answer.first);
        QMetaObject::invokeMethod(dialog, "accept");
    }
    QTimer timer;
    std::deque<std::pair<QString, QString>> answers;
};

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
    for (ProgressDialog* dialog : window.findChildren<ProgressDialog*>())
        if (dialog->title() == QLatin1String("Create image"))
            return dialog;
    return nullptr;
}

QString dimensionsText(MainWindow& window)
{
    auto* label = window.statusPanel()->findChild<QLabel*>(QStringLiteral("labelDimensions"));
    return label ? label->text() : QString();
}

void edit(MainWindow& window, int steps = 5)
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

double meanDifference(const QImage& a, const QImage& b)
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
    EXPECT_TRUE(dimensionsText(window).startsWith(dimensions)) << dimensionsText(window).toStdString();
    EXPECT_TRUE(window.imageMenu()->actions().first()->text().startsWith(QStringLiteral("Embedded: ")));
    HistoryWidget* history = window.form()->historyPanel->list(0);
    ASSERT_TRUE(history && history->count() >= 1);
    EXPECT_EQ(history->item(0)->text(), QStringLiteral("Create image"));
    EXPECT_TRUE(window.form()->actionSave->isEnabled());
    EXPECT_TRUE(window.pictureName().contains(QStringLiteral("-HDR"))) << window.pictureName().toStdString();

    edit(window);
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
    edit(window, 10);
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
    EXPECT_GT(meanDifference(first, second), 0.5) << "the second save shows the later edit";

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
    if (!exifToolProgram().isEmpty())
        EXPECT_EQ(exifTag(tiff, "BitsPerSample"), QByteArray("16 16 16"));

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
    EXPECT_TRUE(dimensionsText(window).startsWith(dimensions));
    // The reopened picture renders the same JPEG.
    const QString again = out.filePath(QStringLiteral("again.jpg"));
    {
        FileDialogScript files;
        files.choose(again, QStringLiteral("JPEG (*.jpg)"));
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        window.form()->actionSaveAs->trigger();
    }
    EXPECT_LT(meanDifference(QImage(again), second), 1.5);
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
                edit(window);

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

TEST(MainWindowRoad, RotationsTurnThePictureAndKeepTheFlags)
{
    initCatalogue();
    MainWindow window;
    window.show();
    window.installMergedImage(smallPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
    const PointHDR corner = window.picture()->element(0, 0);
    const PointHDR far = window.picture()->element(95, 0);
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
        EXPECT_TRUE(dimensionsText(window).startsWith(QStringLiteral("%1x%2").arg(step.width).arg(step.height)));
        EXPECT_TRUE(window.isImageModified());
        EXPECT_TRUE(window.isProjectModified());
    }
    // A left turn puts the top-right corner at the top left.
    window.form()->actionFlipVertical->trigger();
    window.form()->actionFlipHorizontal->trigger();
    window.form()->actionRotateLeft->trigger();
    EXPECT_EQ(std::memcmp(&window.picture()->element(0, 0), &far, sizeof far), 0);
    EXPECT_EQ(std::memcmp(&window.picture()->element(0, 95), &corner, sizeof corner), 0);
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
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1'\n").arg(record).toUtf8());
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
        ASSERT_TRUE(waitFor([&] { return QFileInfo(record).size() > 0; }, 10000));
        spinFor(50);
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
