// The editor under a memory control group of the test's own, the limit the
// kernel enforces: work that cannot fit beside what the window holds ends in
// "Out of memory.", and the window lives on with what it had. Each case runs
// a disabled part of this program in a child that joins the group; the child
// lowers its group's limit itself once the first picture is made, as a
// desktop does when other programs take their share.
#include "BatchTestSupport.h"
#include "FileDialogScript.h"
#include "GuiTestSupport.h"
#include "LimitedRun.h"
#include "MainWindowTestSupport.h"
#include "MemoryControlGroup.h"
#include "MemoryLimit.h"
#include "ModalScript.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/ExifTool.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/ProgressDialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

namespace {

constexpr uint64_t kMiB = uint64_t(1) << 20;
const char* const kGroupVariable = "VUO_TEST_MEMORY_GROUP";
// The room a child's save is left beside what its window holds, in MB, and
// the room the test gives it (see its use).
const char* const kSaveRoomVariable = "VUO_TEST_SAVE_ROOM_MB";
constexpr int kSaveRoomMb = 70;

// The room bracket enlarged to `width` pixels across, as JPEG files b0.jpg,
// b1.jpg and b2.jpg in `folder`.
bool writeEnlargedBracket(const QString& folder, int width)
{
    const QStringList sources = sampleRoomBracket();
    for (int i = 0; i < sources.size(); ++i) {
        const QImage frame = QImage(sources[i]).scaledToWidth(width, Qt::SmoothTransformation);
        if (frame.isNull() || !frame.save(QDir(folder).filePath(QStringLiteral("b%1.jpg").arg(i)), "JPEG", 92))
            return false;
    }
    return true;
}

// The room bracket's EXIF data copied into the enlarged frames, as a camera
// would have written it.
bool copyRoomExif(const QString& folder)
{
    const QStringList sources = sampleRoomBracket();
    for (int i = 0; i < sources.size(); ++i) {
        QProcess tool;
        tool.start(exifToolProgram(), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                       QStringLiteral("-tagsfromfile"), sources[i], QStringLiteral("-exif:all"),
                                       QDir(folder).filePath(QStringLiteral("b%1.jpg").arg(i))});
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return false;
    }
    return true;
}

// A tag of a file as ExifTool prints it; empty when the file has none.
QString savedTag(const QString& file, const QString& tag)
{
    QProcess tool;
    tool.start(exifToolProgram(), {QStringLiteral("-s3"), QLatin1Char('-') + tag, file});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QStringList bracketIn(const QString& folder)
{
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << QDir(folder).filePath(QStringLiteral("b%1.jpg").arg(i));
    return files;
}

// The child's own group, by the folder its parent named.
struct OwnGroup {
    QString folder = QString::fromLocal8Bit(qgetenv(kGroupVariable));
    bool version2() const { return !QFile::exists(folder + QStringLiteral("/memory.limit_in_bytes")); }
    uint64_t usage() const
    {
        QFile file(folder + (version2() ? QStringLiteral("/memory.current") : QStringLiteral("/memory.usage_in_bytes")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toULongLong() : 0;
    }
    // Version 1 keeps memory and swap at least as high as memory alone: a
    // limit is lowered memory first, and raised memory and swap first.
    bool setLimit(uint64_t bytes) const
    {
        auto write = [this](const char* name, uint64_t value) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            const QByteArray text = QByteArray::number(qulonglong(value));
            return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
        };
        if (version2())
            return write("memory.max", bytes);
        const bool memsw = QFile::exists(folder + QStringLiteral("/memory.memsw.limit_in_bytes"));
        if (write("memory.limit_in_bytes", bytes))
            return !memsw || write("memory.memsw.limit_in_bytes", bytes);
        return memsw && write("memory.memsw.limit_in_bytes", bytes) && write("memory.limit_in_bytes", bytes);
    }
};

// Runs the disabled test `name` of this program's suite `suite` in `group`,
// in `folder`, with `variables` added to its environment.
LimitedRun runChildInGroup(const char* name, const QString& folder, const MemoryControlGroup& group,
                           const char* suite = "EditorMemoryChild", const QStringList& variables = {})
{
    QStringList environment = QProcessEnvironment::systemEnvironment().toStringList() + variables;
    QString groupFolder = QFile::decodeName(group.procsFile());
    groupFolder.chop(int(qstrlen("/cgroup.procs")));
    environment << QStringLiteral("%1=%2").arg(QLatin1String(kGroupVariable), groupFolder)
                << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    return runLimitedChild(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_also_run_disabled_tests"),
                            QStringLiteral("--gtest_filter=%1.DISABLED_%2").arg(QLatin1String(suite), QLatin1String(name))},
                           environment, folder, ChildLimits{0, group.procsFile()});
}

// Opens the bracket through the loader dialog and waits for the picture or
// an error box; what the boxes said is in `boxes`.
void openBracket(MainWindow& window, const QStringList& files, ModalScript& boxes)
{
    ProgressDialog* progress = window.findChild<ProgressDialog*>();
    window.loadImages(files);
    spinUntil([&] { return (window.picture() && progress && !progress->isVisible()) || boxes.seen.size() >= 2; },
              120000);
}

// A child: the bracket in its folder merged in a window; then its group's
// limit is lowered to a little above what the window holds.
class EditorMemoryChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        initCatalogue();
        ASSERT_FALSE(group.folder.isEmpty());
        window.resize(1200, 800);
        window.show();
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        openBracket(window, bracketIn(QDir::currentPath()), boxes);
        ASSERT_TRUE(window.picture());
        spinFor(200);
        ASSERT_TRUE(group.setLimit(group.usage() + 32 * kMiB));
    }

    const OwnGroup group;
    MainWindow window;
};

// Runs the child `name` over a 6 MP bracket in a group of its own; it passes
// only if its own checks do, and the kernel must not have ended it.
void expectTheChildPasses(const char* name)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit a memory limit";
    QTemporaryDir folder;
    ASSERT_TRUE(writeEnlargedBracket(folder.path(), 3000));
    const MemoryControlGroup group(uint64_t(3) << 30);
    if (!group.active())
        GTEST_SKIP() << "no memory control group can be made here";
    const LimitedRun run = runChildInGroup(name, folder.path(), group);
    ASSERT_NE(run.signal, SIGKILL) << "killed: " << run.out.constData() << run.err.constData();
    EXPECT_EQ(run.status, 0) << run.out.constData();
    EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test.")) << run.out.constData();
}

} // namespace

// Child: a 16-bit TIFF of the picture cannot fit under the lowered limit.
TEST_F(EditorMemoryChild, DISABLED_ASaveUnderALoweredLimit)
{
    std::shared_ptr<HDRImage> first = window.picture();

    // Refused: the picture and its unsaved state stay.
    const QString tiff = QDir::current().filePath(QStringLiteral("saved.tif"));
    {
        FileDialogScript dialogs;
        dialogs.choose(tiff, QStringLiteral("TIFF (*.tif)"));
        ModalScript boxes;
        boxes.then(ModalScript::ok()).then(ModalScript::ok());
        window.form()->actionSaveAs->trigger();
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Saving image"));
        EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Out of memory."));
    }
    EXPECT_EQ(window.picture(), first);
    EXPECT_TRUE(window.isImageModified());
    EXPECT_FALSE(QFile::exists(tiff));

    // The window goes on: a small picture opens in place of the first.
    ASSERT_TRUE(window.form()->actionNew->isEnabled());
    first.reset();
    ModalScript boxes;
    boxes.then(ModalScript::ok());
    openBracket(window, sampleRoomBracket(), boxes);
    EXPECT_TRUE(window.picture());
}

// A save that cannot fit beside the picture the window holds ends in an "Out
// of memory." box, where the kernel ended the program before: the picture and
// its unsaved state stay, and the window goes on.
TEST(EditorMemory, ASaveThatCannotFitIsRefusedAndThePictureStays)
{
    expectTheChildPasses("ASaveUnderALoweredLimit");
}

// Child: the same bracket merged again under the lowered limit.
TEST_F(EditorMemoryChild, DISABLED_TwoMergesUnderALoweredLimit)
{
    ModalScript boxes;
    boxes.then(ModalScript::ok()).then(ModalScript::ok());
    openBracket(window, bracketIn(QDir::currentPath()), boxes);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Create image"));
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Out of memory."));
    EXPECT_TRUE(window.form()->actionNew->isEnabled());
}

// The second merge of a bracket in one window, under a limit lowered between
// the two as far as the first picture allows: "Out of memory." in the error
// box, where the kernel ended the program before (the first picture's blocks,
// kept for reuse when it closed, were counted as free while the loads
// allocated beside them).
TEST(EditorMemory, ASecondMergeUnderALoweredLimitIsRefused)
{
    expectTheChildPasses("TwoMergesUnderALoweredLimit");
}

namespace {

// Child: two series of the bracket in its folder, run by the batch on its own
// into JPEG; tells what the run counted.
TEST(EditorMemoryBatchChild, DISABLED_TwoSeries)
{
    initCatalogue();
    BatchRun run;
    const QStringList bracket = bracketIn(QDir::currentPath());
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(QFile::copy(bracket[i % 3], run.source() + QStringLiteral("/s%1.jpg").arg(i)));
    run.configure(JpegSource, 3, Output::Jpeg, false);
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 600000));
    const int written = outputFiles(run.source() + QStringLiteral("/VUO-HDR_Result")).size();
    std::printf("batch: processed %d errors %d written %d\n", run.processed, run.errors, written);
}

} // namespace

// A batch of two series under a limit that one series' merge, or the next
// series loading beside it, cannot fit: each series ends as a picture or as an
// "Out of memory." row, and the run completes, where the kernel ended the
// program before. The limits are shares of what the run takes unlimited.
TEST(EditorMemory, ABatchBeyondItsLimitEndsInRowsNotInAKill)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit a memory limit";
    QTemporaryDir folder;
    ASSERT_TRUE(writeEnlargedBracket(folder.path(), 3000));
    auto runBatch = [&](uint64_t limit, uint64_t* peak) {
        const MemoryControlGroup group(limit);
        if (!group.active())
            return LimitedRun();
        LimitedRun run = runChildInGroup("TwoSeries", folder.path(), group, "EditorMemoryBatchChild");
        *peak = group.peak();
        return run;
    };
    uint64_t unlimitedPeak = 0;
    const LimitedRun unlimited = runBatch(uint64_t(3) << 30, &unlimitedPeak);
    if (unlimitedPeak == 0)
        GTEST_SKIP() << "no memory control group can be made here";
    ASSERT_TRUE(unlimited.out.contains("batch: processed 2 errors 0 written 2")) << unlimited.out.constData();

    for (const double share : {0.8, 0.6}) {
        SCOPED_TRACE(share);
        uint64_t peak = 0;
        const LimitedRun run = runBatch(uint64_t(double(unlimitedPeak) * share), &peak);
        ASSERT_NE(run.signal, SIGKILL) << "killed at " << peak / kMiB << " MB: " << run.out.constData();
        EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test.")) << run.out.constData();
        const QRegularExpressionMatch counts =
            QRegularExpression(QStringLiteral("batch: processed (\\d) errors (\\d) written (\\d)"))
                .match(QString::fromUtf8(run.out));
        ASSERT_TRUE(counts.hasMatch()) << run.out.constData();
        const int processed = counts.captured(1).toInt();
        const int errors = counts.captured(2).toInt();
        EXPECT_EQ(processed + errors, 2);
        EXPECT_EQ(counts.captured(3).toInt(), processed);
        // Each failed series has its row, and nothing else reaches the console.
        int rows = 0;
        for (const QByteArray& line : run.err.split('\n')) {
            if (line.startsWith("Batch process: ")) {
                ++rows;
                EXPECT_TRUE(line.endsWith(": Out of memory.")) << run.err.constData();
            }
        }
        EXPECT_EQ(rows, errors) << run.err.constData();
        std::printf("%.1f of %llu MB: processed %d, errors %d, peak %llu MB\n", share,
                    (unsigned long long)(unlimitedPeak / kMiB), processed, errors, (unsigned long long)(peak / kMiB));
    }
}

// Child: zoomed in step by step to 2/3 under the lowered limit, where a
// scaled view of the picture would not fit once scrolled over, and then
// scrolled over all of it.
TEST_F(EditorMemoryChild, DISABLED_ZoomAndScrollUnderALoweredLimit)
{
    window.showWindow();
    spinFor(200);
    ImageArea* area = window.form()->imageArea;
    const std::shared_ptr<HDRImage> first = window.picture();
    const bool modified = window.isImageModified();
    ModalScript boxes;
    boxes.then(ModalScript::ok());
    ASSERT_GT(area->viewportWidget()->width(), 300) << "the view is too small to scroll";
    for (int i = 0; i < 20 && area->currentScale() < 0.6f; ++i) {
        area->zoomIn();
        spinFor(50);
    }
    ASSERT_GT(area->currentScale(), 0.6f);
    ASSERT_LT(area->currentScale(), 0.9f);
    // Told once, however many zoom steps were refused.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Zoom"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Out of memory."));
    EXPECT_EQ(area->displayedImage(), area->shownImage());

    QScrollBar* bars[2] = {};
    for (QScrollBar* bar : area->findChildren<QScrollBar*>())
        bars[bar->orientation() == Qt::Vertical ? 1 : 0] = bar;
    ASSERT_TRUE(bars[0] && bars[1]);
    ASSERT_GT(bars[0]->maximum(), 0);
    for (int v = 0;; v = std::min(v + bars[1]->pageStep(), bars[1]->maximum())) {
        bars[1]->setValue(v);
        for (int h = 0;; h = std::min(h + bars[0]->pageStep(), bars[0]->maximum())) {
            bars[0]->setValue(h);
            area->repaint();
            if (h == bars[0]->maximum())
                break;
        }
        if (v == bars[1]->maximum())
            break;
    }
    // The picture itself shows at the zoom, unchanged and with its state.
    const QImage shown = area->backBufferImage();
    ASSERT_FALSE(shown.isNull());
    bool varied = false;
    for (int y = 0; y < shown.height() && !varied; y += 7)
        for (int x = 0; x < shown.width() && !varied; x += 7)
            varied = shown.pixel(x, y) != shown.pixel(0, 0);
    EXPECT_TRUE(varied) << "the view shows no picture";
    EXPECT_EQ(window.picture(), first);
    EXPECT_EQ(window.isImageModified(), modified);

    // A zoom that fits makes its copy again, without a second box.
    area->fitToScreen();
    spinFor(50);
    EXPECT_NE(area->displayedImage(), area->shownImage());
    EXPECT_EQ(boxes.seen.size(), 1u);
}

// A zoom whose scaled view could not fit beside the picture, scrolled over,
// ends the program no more: the picture itself shows at that zoom, one box
// tells why, and the user's work stays.
TEST(EditorMemory, AZoomThatCannotFitShowsThePictureItself)
{
    expectTheChildPasses("ZoomAndScrollUnderALoweredLimit");
}

namespace {

// Child: the bracket in its folder merged in a window; its group's limit is
// then lowered to what the window holds and the room its parent names, and
// the picture is saved as JPEG with its EXIF data, as Ctrl+S does for a new
// picture. ExifTool writes the data in a process of its own, which the
// kernel counts with the window: the save is done with the data, or refused
// with the picture and its state kept, and the window goes on.
TEST(EditorMemorySaveChild, DISABLED_AJpegSaveBesideExifTool)
{
    initCatalogue();
    const OwnGroup group;
    ASSERT_FALSE(group.folder.isEmpty());
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    {
        ModalScript boxes;
        boxes.then(ModalScript::ok());
        openBracket(window, bracketIn(QDir::currentPath()), boxes);
    }
    const std::shared_ptr<HDRImage> picture = window.picture();
    ASSERT_TRUE(picture);
    spinFor(200);
    const uint64_t room = uint64_t(qEnvironmentVariableIntValue(kSaveRoomVariable)) * kMiB;
    ASSERT_GT(room, 0u);
    const uint64_t usage = group.usage();
    ASSERT_TRUE(group.setLimit(usage + room));

    const QString jpeg = QDir::current().filePath(QStringLiteral("saved.jpg"));
    ModalScript boxes;
    {
        FileDialogScript dialogs;
        dialogs.choose(jpeg, QStringLiteral("JPEG (*.jpg)"));
        boxes.then([](MSDialog* dialog) {
                 dialog->findChild<QCheckBox*>(QStringLiteral("storeExif"))->setChecked(true);
                 dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
             })
            .thenIfShown(ModalScript::ok());
        window.form()->actionSave->trigger();
    }
    // What was saved is looked at with room to spare.
    ASSERT_TRUE(group.setLimit(uint64_t(3) << 30));
    const bool saved = QFile::exists(jpeg);
    std::printf("save at %llu MB beside %llu MB: %s\n", (unsigned long long)(room / kMiB),
                (unsigned long long)(usage / kMiB), saved ? "saved" : "refused");
    if (saved) {
        EXPECT_EQ(boxes.seen.size(), 1u);
        EXPECT_FALSE(window.isImageModified());
        EXPECT_EQ(savedTag(jpeg, QStringLiteral("ExposureTime")), QStringLiteral("1/30"));
        EXPECT_EQ(savedTag(jpeg, QStringLiteral("Software")), QStringLiteral("VUO-HDR Wenda 2.7"));
    } else {
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Saving image"));
        EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Out of memory."));
        EXPECT_EQ(window.picture(), picture);
        EXPECT_TRUE(window.isImageModified());
    }
    EXPECT_TRUE(window.form()->actionSave->isEnabled());
}

} // namespace

// A JPEG save of a 6 MP picture with room for the save's own buffers but not
// for ExifTool's process beside them, where the kernel ended the editor and
// its unsaved work: the picture is saved with its EXIF data, or the save is
// refused in an "Out of memory." box and the window goes on.
TEST(EditorMemory, ASaveWithRoomForItselfButNotForExifToolIsNotKilled)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit a memory limit";
    if (exifToolProgram().isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    QTemporaryDir folder;
    ASSERT_TRUE(writeEnlargedBracket(folder.path(), 3000));
    ASSERT_TRUE(copyRoomExif(folder.path()));
    const MemoryControlGroup group(uint64_t(3) << 30);
    if (!group.active())
        GTEST_SKIP() << "no memory control group can be made here";
    const LimitedRun run = runChildInGroup("AJpegSaveBesideExifTool", folder.path(), group, "EditorMemorySaveChild",
                                           {QStringLiteral("%1=%2").arg(QLatin1String(kSaveRoomVariable)).arg(kSaveRoomMb)});
    ASSERT_NE(run.signal, SIGKILL) << "killed: " << run.out.constData() << run.err.constData();
    EXPECT_EQ(run.status, 0) << run.out.constData();
    EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test.")) << run.out.constData();
}
