// The batch worker on real series: the semi-automatic queue driven by direct
// calls as the main window makes them, automatic runs with their counts,
// progress and file names, and the outputs checked against the console
// program's pixels for the same bracket and preset.
#include "BatchTestSupport.h"
#include "DamagedRawFixture.h"
#include "KilledExifTool.h"
#include "MemoryLimit.h"
#include "StandardErrorCapture.h"

#include "hdrimage/HDRImage.h"
#include "image/PixelBlocks.h"
#include "imagefiles/ExifTool.h"
#include "presets/PresetRegistry.h"

#include <QImage>
#include <QProcess>

#include <future>

namespace {

// The sample room at 160 x 106: the queue tests care for order, not pixels,
// and run under ThreadSanitizer too.
void smallRoom(const QString& target)
{
    ASSERT_TRUE(QImage(sampleRoomBracket()[1]).scaled(160, 106).save(target, "JPEG", 90));
}

// Five single-exposure series; the last one garbage when asked.
void fiveSeries(const QString& folder, bool failingLast)
{
    for (int i = 1; i <= 5; ++i) {
        const QString target = folder + QStringLiteral("/s%1.jpg").arg(i);
        if (i == 5 && failingLast)
            writeFile(target, "not a picture");
        else
            smallRoom(target);
    }
}

constexpr int kQueueWait = 180000; // ms; generous for the sanitizer runs

// Runs saveProcessedImage off the GUI thread, as the main window's
// background worker does, while the GUI thread keeps delivering posted steps.
bool saveOnWorker(BatchProcessDialog& dialog, const std::shared_ptr<HDRImage>& picture, const PresetPtr& preset)
{
    auto result = std::async(std::launch::async, [&] { return dialog.saveProcessedImage(picture, preset); });
    spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
    return result.get();
}

} // namespace

TEST(BatchQueue, FiveSeriesNoneTakenHandsOverThreeThenStopEndsWithoutCompletion)
{
    BatchRun run;
    fiveSeries(run.source(), false);
    run.configure(JpegSource, 1, Output::Jpeg, /*semiAutomatic*/ true);
    ASSERT_TRUE(run.pressStart());

    ASSERT_TRUE(spinUntil([&] { return run.pictureSignals >= 3; }, kQueueWait));
    spinFor(400); // time for a fourth hand-over, which must not come
    EXPECT_EQ(BatchProcessDialogAccess::handedOver(*run.dialog), 3);
    EXPECT_EQ(BatchProcessDialogAccess::pending(*run.dialog), 3u);
    EXPECT_EQ(run.pictureSignals, 3);
    EXPECT_GE(run.loadingSignals, 3);
    EXPECT_TRUE(run.dialog->isRunning());

    run.dialog->stop();
    EXPECT_FALSE(run.dialog->isRunning());
    EXPECT_EQ(run.canceled, 1);
    EXPECT_EQ(BatchProcessDialogAccess::pending(*run.dialog), 0u);
    EXPECT_EQ(run.dialog->takeProcessedImage(), nullptr);
    spinFor(200);
    EXPECT_EQ(run.completed, 0);
    EXPECT_EQ(run.lastProgress, std::make_pair(0, 100));
    // A save with no job left does nothing.
    EXPECT_FALSE(run.dialog->saveProcessedImage(nullptr, run.current));
    EXPECT_TRUE(outputFiles(run.source() + "/VUO-HDR_Result").isEmpty());
}

TEST(BatchQueue, FailingLastSeriesCompletesOnceAfterTheLastSave)
{
    BatchRun run;
    fiveSeries(run.source(), true);
    run.configure(JpegSource, 1, Output::Jpeg, true);
    ASSERT_TRUE(run.pressStart());

    int saves = 0;
    while (saves < 4) {
        ASSERT_TRUE(spinUntil([&] { return BatchProcessDialogAccess::pending(*run.dialog) > 0; }, kQueueWait))
            << "picture " << saves + 1 << " never came";
        std::shared_ptr<HDRImage> picture = run.dialog->takeProcessedImage();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), 160);
        EXPECT_EQ(run.dialog->processedImageName(), QStringLiteral("s%1-HDR").arg(saves + 1));
        // The series' profile came with the picture.
        EXPECT_TRUE(picture->colorProfile.isValid());
        EXPECT_EQ(run.completed, 0) << "completed before save " << saves + 1;
        const bool more = BatchProcessDialogAccess::pending(*run.dialog) > 0;
        const bool wait = saveOnWorker(*run.dialog, picture, run.current);
        ++saves;
        if (more) {
            EXPECT_FALSE(wait) << "a picture was waiting at save " << saves;
        }
    }
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, kQueueWait));
    spinFor(300);
    EXPECT_EQ(run.completed, 1);
    EXPECT_EQ(run.processed, 4);
    EXPECT_EQ(run.errors, 1);
    EXPECT_EQ(run.canceled, 0);
    EXPECT_FALSE(run.dialog->isRunning());
    EXPECT_GE(run.pictureSignals, 4);
    // Single exposures: no alignment; the failing fifth series stops at its load.
    EXPECT_TRUE(run.stages.startsWith("LMTP")) << run.stages.toStdString();
    EXPECT_EQ(run.stages.count('L'), 5);
    EXPECT_EQ(run.stages.count('T'), 4);
    EXPECT_FALSE(run.stages.contains('A'));
    EXPECT_EQ(outputFiles(run.source() + "/VUO-HDR_Result"),
              QStringList({"s1-HDR.jpg", "s2-HDR.jpg", "s3-HDR.jpg", "s4-HDR.jpg"}));
    // Stop after the end changes nothing.
    run.dialog->stop();
    EXPECT_EQ(run.canceled, 0);
}

TEST(BatchQueue, LastSeriesSavedCompletesOnceAndANewRunStartsClean)
{
    BatchRun run;
    for (int i = 1; i <= 2; ++i)
        smallRoom(run.source() + QStringLiteral("/s%1.jpg").arg(i));
    run.configure(JpegSource, 1, Output::Jpeg, true);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(run.pressStart());
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(spinUntil([&] { return BatchProcessDialogAccess::pending(*run.dialog) > 0; }, kQueueWait));
            auto picture = run.dialog->takeProcessedImage();
            const bool wait = saveOnWorker(*run.dialog, picture, run.current);
            // After the last series nothing is waited for; before it, "no wait"
            // means the next picture was already there.
            if (k == 1) {
                EXPECT_FALSE(wait);
            } else if (!wait) {
                EXPECT_GT(BatchProcessDialogAccess::pending(*run.dialog), 0u);
            }
        }
        ASSERT_TRUE(spinUntil([&] { return run.completed == round; }, kQueueWait));
        spinFor(200);
        EXPECT_EQ(run.completed, round);
        EXPECT_EQ(run.processed, 2);
        EXPECT_EQ(run.errors, 0);
        // The second round replaces the first's files, after the question.
        if (round == 1)
            run.script.then(ModalScript::press("okButton"));
    }
    ASSERT_EQ(run.script.seen.size(), 1u);
    EXPECT_EQ(run.script.seen[0].title, QStringLiteral("Batch process"));
}

TEST(BatchAutomatic, FourSeriesOneGarbageFrameCountsThreeAndOneWithTheBarAtSixteen)
{
    BatchRun run;
    const QStringList room = sampleRoomBracket();
    for (const char* series : {"a", "b", "c", "d"})
        for (int k = 0; k < 3; ++k) {
            const QString target = run.source() + QStringLiteral("/%1_%2.jpg").arg(QLatin1String(series)).arg(k + 1);
            if (QLatin1String(series) == QLatin1String("c") && k == 1)
                writeFile(target, QByteArray(4096, 'x'));
            else
                ASSERT_TRUE(QFile::copy(room[k], target));
        }
    run.configure(JpegSource, 3, Output::Jpeg, false);
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
    spinFor(200);
    EXPECT_EQ(run.completed, 1);
    EXPECT_EQ(run.processed, 3);
    EXPECT_EQ(run.errors, 1);
    // The bar ran to 16 of 16 (four steps per series with alignment), never back.
    EXPECT_EQ(run.maximumSeen, 16);
    EXPECT_EQ(run.highestValue, 16);
    EXPECT_TRUE(run.progressNeverFell);
    // The semi-automatic stage signals stay silent in automatic mode.
    EXPECT_EQ(run.stages, QString());
    EXPECT_EQ(outputFiles(run.source() + "/VUO-HDR_Result"),
              QStringList({"a_3-HDR(3).jpg", "b_3-HDR(3).jpg", "d_3-HDR(3).jpg"}));
    // Each series' picture went back to the system once saved: kept, it would
    // sit beside the next series' alignment and load ahead, raising the peak.
    EXPECT_EQ(keptPixelBlockBytes(), 0u);
}

// A series beyond the memory the program can have (200 megapixels of float,
// 4.8 GB, under a limit of 1 GB more than the test's process maps) fails with
// "Out of memory." in its error row; the series before it is saved.
TEST(BatchAutomatic, ASeriesBeyondTheMemoryLimitFailsWithOutOfMemory)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    BatchRun run;
    writeFile(run.source() + QStringLiteral("/a.hdr"), flatRadiance(64, 48));
    writeFile(run.source() + QStringLiteral("/b.hdr"), flatRadiance(20000, 10000));
    run.configure(HdrSource, 1, Output::Jpeg, false);
    const QByteArray said = standardErrorOf([&] {
        const AddressSpaceHeadroom limit(uint64_t(1) << 30);
        ASSERT_TRUE(limit.active());
        ASSERT_TRUE(run.pressStart());
        ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
    });
    EXPECT_EQ(run.processed, 1);
    EXPECT_EQ(run.errors, 1);
    EXPECT_EQ(outputFiles(run.source() + "/VUO-HDR_Result"), QStringList({"a-HDR.jpg"}));
    EXPECT_TRUE(said.contains(QFile::encodeName(QDir::toNativeSeparators(run.source() + QStringLiteral("/b.hdr"))) +
                              ": Out of memory.\n"))
        << said.constData();
}

// ExifTool killed as the kernel kills for memory, while it reads a series'
// metadata or writes its picture's: each series is an "Out of memory." row,
// and no picture is saved without its metadata.
TEST(BatchAutomatic, AKilledExifToolMakesAnOutOfMemoryRow)
{
    for (const char* killedRun : {"-q", "-overwrite_original"}) {
        SCOPED_TRACE(killedRun);
        BatchRun run;
        smallRoom(run.source() + QStringLiteral("/s1.jpg"));
        smallRoom(run.source() + QStringLiteral("/s2.jpg"));
        const QString tool = writeKilledExifTool(run.scratch.path(), QLatin1String(killedRun));
        ASSERT_FALSE(tool.isEmpty());
        overrideExifToolProgram(tool);
        run.configure(JpegSource, 1, Output::Jpeg, false);
        const QByteArray said = standardErrorOf([&] {
            ASSERT_TRUE(run.pressStart());
            ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
        });
        overrideExifToolProgram(QString());
        EXPECT_EQ(run.processed, 0);
        EXPECT_EQ(run.errors, 2);
        EXPECT_TRUE(outputFiles(run.source() + "/VUO-HDR_Result").isEmpty());
        for (const char* series : {"/s1.jpg", "/s2.jpg"})
            EXPECT_TRUE(said.contains(QFile::encodeName(QDir::toNativeSeparators(run.source() + QLatin1String(series))) +
                                      ": Out of memory.\n"))
                << said.constData();
    }
}

// The kinds of source, one series each, named by the source.
TEST(BatchAutomaticSlow, EachSourceKindGivesItsOutput)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.tif");
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    REQUIRE_TEST_DATA("hdr/sample.hdr");
    // A project saved by an earlier run.
    BatchRun projectRun;
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(QFile::copy(sampleRoomBracket()[k], projectRun.source() + QStringLiteral("/r%1.jpg").arg(k)));
    projectRun.configure(JpegSource, 3, Output::Project, false);
    ASSERT_TRUE(projectRun.pressStart());
    ASSERT_TRUE(spinUntil([&] { return projectRun.completed > 0; }, 120000));
    const QString project = projectRun.source() + "/VUO-HDR_Result/r2-HDR(3).vuox";
    ASSERT_TRUE(QFileInfo::exists(project));
    EXPECT_EQ(projectRun.errors, 0);

    const struct {
        const char* what;
        int kind;
        QStringList files;
        int exposures;
        QString expected;
    } cases[] = {
        {"TIFF bracket", TiffSource,
         {testDataPath("brackets/room/room_-2.tif"), testDataPath("brackets/room/room_+0.tif"),
          testDataPath("brackets/room/room_+2.tif")},
         3, "room_-2-HDR(3).jpg"},
        {"RAW", RawSource, {testDataPath("raw/canon-60d.dng")}, 1, "canon-60d-HDR.jpg"},
        {"HDR", HdrSource, {testDataPath("hdr/sample.hdr")}, 1, "sample-HDR.jpg"},
        {"project", ProjectSource, {project}, 1, "r2-HDR(3).jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRun run;
        for (const QString& file : c.files)
            ASSERT_TRUE(QFile::copy(file, run.source() + "/" + QFileInfo(file).fileName()));
        run.configure(c.kind, c.exposures, Output::Jpeg, false);
        ASSERT_TRUE(run.pressStart());
        ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
        EXPECT_EQ(run.processed, 1);
        EXPECT_EQ(run.errors, 0);
        EXPECT_EQ(outputFiles(run.source() + "/VUO-HDR_Result"), QStringList({c.expected}));
        const QImage image(run.source() + "/VUO-HDR_Result/" + c.expected);
        EXPECT_GT(image.width(), 0);
    }
}

TEST(BatchAutomaticSlow, OutputNames)
{
    const QString room = sampleRoomBracket()[1];
    const struct {
        const char* what;
        QStringList sources;
        int exposures;
        int output;
        bool numberNames;
        bool current;
        QStringList presets;
        QStringList expected;
    } cases[] = {
        {"one preset", {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}, 3, Output::Jpeg, false, true, {},
         {"IMG_0003-HDR(3).jpg"}},
        {"current and Night", {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}, 3, Output::Jpeg, false, true,
         {"Night"}, {"IMG_0003-HDR(3)_Night.jpg", "IMG_0003-HDR(3)_[current].jpg"}},
        {"VUO & TIFF-16 with two presets", {"a.jpg"}, 1, Output::ProjectTiff16, false, true, {"Night"},
         {"a-HDR.vuox", "a-HDR_Night.tif", "a-HDR_[current].tif"}},
        {"series numbers", {"x1.jpg", "x2.jpg", "x3.jpg"}, 1, Output::Tiff8, true, true, {},
         {"001.tif", "002.tif", "003.tif"}},
        {"natural order cuts brackets", {"IMG_8.jpg", "IMG_9.jpg", "IMG_10.jpg", "IMG_11.jpg"}, 2, Output::Jpeg,
         false, true, {}, {"IMG_11-HDR(2).jpg", "IMG_9-HDR(2).jpg"}},
        {"dotted names stop at the first dot",
         {"2023.05.01_001.jpg", "2023.05.01_002.jpg", "2023.06.01_001.jpg", "2023.06.01_002.jpg"}, 2, Output::Jpeg,
         false, true, {}, {"2023-HDR(2).jpg", "2023-HDR(2)_01.jpg"}},
        {"spaces, quotes, percent, dash, non-ASCII", {"-x \"%1\" ü.jpg"}, 1, Output::Jpeg, false, true, {},
         {"-x \"%1\" ü-HDR.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRun run;
        for (const QString& name : c.sources)
            ASSERT_TRUE(QFile::copy(room, run.source() + "/" + name));
        run.configure(JpegSource, c.exposures, c.output, false);
        run.setNumberNames(c.numberNames);
        run.choosePresets(c.current, c.presets);
        ASSERT_TRUE(run.pressStart());
        ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
        EXPECT_EQ(run.errors, 0);
        EXPECT_EQ(outputFiles(run.source() + "/VUO-HDR_Result"), c.expected);
    }
}

TEST(BatchAutomatic, NumberDigitsFollowTheSeriesCount)
{
    const struct {
        int count;
        QString first, last;
    } cases[] = {{250, "001", "250"}, {1500, "0001", "1500"}, {10000, "00001", "10000"}, {100000, "000001", "100000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        BatchRun run;
        // Empty files: only the names are planned here, nothing is read.
        for (int i = 0; i < c.count; ++i)
            writeFile(run.source() + QStringLiteral("/f%1.jpg").arg(i), QByteArray());
        run.configure(JpegSource, 1, Output::Jpeg, false);
        run.setNumberNames(true);
        ASSERT_TRUE(BatchProcessDialogAccess::validate(*run.dialog));
        const QStringList bases = BatchProcessDialogAccess::basePaths(*run.dialog);
        ASSERT_EQ(bases.size(), c.count);
        EXPECT_EQ(QFileInfo(bases.first()).fileName(), c.first);
        EXPECT_EQ(QFileInfo(bases.last()).fileName(), c.last);
    }
}

TEST(BatchAutomaticSlow, ProjectSourceRendersWithItsOwnPreset)
{
    // A project saved with Night; the run asks for Interior and current settings.
    BatchRun first;
    ASSERT_TRUE(QFile::copy(sampleRoomBracket()[1], first.source() + "/p.jpg"));
    first.configure(JpegSource, 1, Output::ProjectJpeg, false);
    first.choosePresets(false, {"Night"});
    ASSERT_TRUE(first.pressStart());
    ASSERT_TRUE(spinUntil([&] { return first.completed > 0; }, 60000));
    const QString nightJpeg = first.source() + "/VUO-HDR_Result/p-HDR.jpg";

    BatchRun second;
    ASSERT_TRUE(QFile::copy(first.source() + "/VUO-HDR_Result/p-HDR.vuox", second.source() + "/p-HDR.vuox"));
    writeFile(second.source() + "/unreadable.vuox", QByteArray(3000, '\x7f'));
    second.configure(ProjectSource, 1, Output::Jpeg, false);
    second.choosePresets(true, {"Interior"});
    ASSERT_TRUE(second.pressStart());
    ASSERT_TRUE(spinUntil([&] { return second.completed > 0; }, 60000));
    EXPECT_EQ(second.processed, 1);
    EXPECT_EQ(second.errors, 1) << "the unreadable project";
    // One output, no preset suffix, Night's pixels.
    EXPECT_EQ(outputFiles(second.source() + "/VUO-HDR_Result"), QStringList({"p-HDR.jpg"}));
    EXPECT_EQ(QImage(second.source() + "/VUO-HDR_Result/p-HDR.jpg").convertToFormat(QImage::Format_RGB888),
              QImage(nightJpeg).convertToFormat(QImage::Format_RGB888));
}

// The console program and an automatic run agree on the pixels of the same
// bracket, preset and options; the second bracket, loaded while the first is
// merged, gives the same bytes as the first.
TEST(BatchAutomaticSlow, JpegHasTheConsoleProgramsPixels)
{
    BatchRun run;
    QStringList copies;
    for (const char* bracket : {"a", "b"})
        for (int k = 0; k < 3; ++k) {
            copies << run.source() + QStringLiteral("/%1%2.jpg").arg(QLatin1String(bracket)).arg(k);
            ASSERT_TRUE(QFile::copy(sampleRoomBracket()[k], copies.last()));
        }
    run.configure(JpegSource, 3, Output::Jpeg, false);
    run.choosePresets(false, {"Interior"});
    run.setSaveOptions(90, true, true, false);
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 60000));
    const QString first = run.source() + "/VUO-HDR_Result/a2-HDR(3).jpg";
    const QString second = run.source() + "/VUO-HDR_Result/b2-HDR(3).jpg";
    ASSERT_TRUE(QFileInfo::exists(first));
    QFile a(first), b(second);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_TRUE(a.readAll() == b.readAll()) << "the two brackets' outputs differ";

    const QString consoleOutput = run.scratch.filePath("console.jpg");
    QProcess console;
    console.start(QStringLiteral(VUO_BINARY_DIR "/VUO-HDR"),
                  copies.mid(0, 3) + QStringList{"-interior", "-o", consoleOutput});
    ASSERT_TRUE(console.waitForFinished(120000));
    ASSERT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();
    const QImage batchPixels = QImage(first).convertToFormat(QImage::Format_RGB888);
    const QImage consolePixels = QImage(consoleOutput).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(batchPixels.size(), consolePixels.size());
    EXPECT_EQ(batchPixels, consolePixels);
}

// An unedited semi-automatic output equals the automatic one: pixels, profile, EXIF.
TEST(BatchSemiAutomaticSlow, UneditedOutputEqualsTheAutomaticOne)
{
    BatchRun automatic, semi;
    for (BatchRun* run : {&automatic, &semi}) {
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(QFile::copy(sampleRoomBracket()[k], run->source() + QStringLiteral("/room%1.jpg").arg(k)));
        run->configure(JpegSource, 3, Output::Jpeg, run == &semi);
        run->setSaveOptions(90, true, false, false);
    }
    ASSERT_TRUE(automatic.pressStart());
    ASSERT_TRUE(spinUntil([&] { return automatic.completed > 0; }, 60000));
    ASSERT_TRUE(semi.pressStart());
    ASSERT_TRUE(spinUntil([&] { return semi.pictureSignals > 0; }, 60000));
    auto picture = semi.dialog->takeProcessedImage();
    EXPECT_EQ(semi.stages, QStringLiteral("LAMTP"));
    EXPECT_FALSE(saveOnWorker(*semi.dialog, picture, semi.current));
    ASSERT_TRUE(spinUntil([&] { return semi.completed > 0; }, 30000));
    EXPECT_EQ(semi.processed, 1);

    const QString name = "/VUO-HDR_Result/room2-HDR(3).jpg";
    const QString a = automatic.source() + name, b = semi.source() + name;
    EXPECT_EQ(QImage(a).convertToFormat(QImage::Format_RGB888), QImage(b).convertToFormat(QImage::Format_RGB888));
    EXPECT_EQ(exifFacts(a), exifFacts(b));
    EXPECT_FALSE(exifFacts(a).isEmpty());
}

// A RAW file whose data LibRaw reports corrupt is counted as an error; the
// whole RAW file of the same run is saved.
TEST(BatchAutomaticSlow, ARawFileLibRawReportsCorruptCountsAsAnError)
{
    REQUIRE_TEST_DATA(kDamagedRawSource);
    BatchRun run;
    ASSERT_TRUE(QFile::copy(testDataPath(kDamagedRawSource), run.source() + "/a-whole.dng"));
    ASSERT_TRUE(writeDngWithCorruptData(run.source() + "/b-corrupt.dng"));
    ASSERT_GT(libRawReportOn(run.source() + "/b-corrupt.dng").dataErrors, 0) << "LibRaw sees no damage";
    run.configure(RawSource, 1, Output::Jpeg, false);
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
    EXPECT_EQ(run.processed, 1);
    EXPECT_EQ(run.errors, 1);
    EXPECT_EQ(outputFiles(run.source() + "/VUO-HDR_Result"), QStringList({"a-whole-HDR.jpg"}));
}

// Faults of single series are counted and skipped; the other series are
// saved and nothing half-written is left behind.
TEST(BatchAutomaticSlow, BadSeriesAreCountedAndTheRestSaved)
{
    REQUIRE_TEST_DATA("malformed/truncated.jpg");
    BatchRun run;
    const QStringList room = sampleRoomBracket();
    for (const char* series : {"a", "b", "c", "d", "e", "f"})
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(QFile::copy(room[k], run.source() + QStringLiteral("/%1_%2.jpg").arg(series).arg(k + 1)));
    // b: a truncated frame; c: a frame of another size; d: a frame deleted
    // after Start; e: a target that cannot be written (a folder in its place).
    QFile::remove(run.source() + "/b_2.jpg");
    ASSERT_TRUE(QFile::copy(testDataPath("malformed/truncated.jpg"), run.source() + "/b_2.jpg"));
    QFile::remove(run.source() + "/c_2.jpg");
    ASSERT_TRUE(QImage(room[1]).scaled(600, 400).save(run.source() + "/c_2.jpg"));
    ASSERT_TRUE(QDir(run.source()).mkpath("VUO-HDR_Result/e_3-HDR(3).jpg"));
    run.configure(JpegSource, 3, Output::Jpeg, false);
    run.script.then(ModalScript::ok()); // replace what exists
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(QFile::remove(run.source() + "/d_3.jpg"));
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
    EXPECT_EQ(run.processed, 2);
    EXPECT_EQ(run.errors, 4);
    EXPECT_EQ(run.highestValue, 24);
    const QString result = run.source() + "/VUO-HDR_Result";
    EXPECT_EQ(QDir(result).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"a_3-HDR(3).jpg", "e_3-HDR(3).jpg", "f_3-HDR(3).jpg"}));
    EXPECT_TRUE(QFileInfo(result + "/e_3-HDR(3).jpg").isDir());
    EXPECT_GT(QImage(result + "/f_3-HDR(3).jpg").width(), 600); // aligned: a few pixels cropped
}

// A destination that fills up: the series that do not fit are counted, and
// every file that is there is whole. Needs the right to mount a small tmpfs.
TEST(BatchAutomaticSlow, FullDiskLeavesNoPartialFile)
{
    QTemporaryDir mountPoint;
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=600k", "tmpfs", mountPoint.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute("umount", {path}); }
    } unmount{mountPoint.path()};

    BatchRun run;
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(QFile::copy(sampleRoomBracket()[1], run.source() + QStringLiteral("/s%1.jpg").arg(i)));
    run.configure(JpegSource, 1, Output::Jpeg, false);
    run.setSaveOptions(100, false, false, true);
    child<QRadioButton>(run.dialog.get(), "destinationAnotherLocation")->setChecked(true);
    child<QLineEdit>(run.dialog.get(), "destinationDirectory")->setText(mountPoint.path());
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, 120000));
    EXPECT_GE(run.errors, 1);
    EXPECT_GE(run.processed, 1);
    EXPECT_EQ(run.processed + run.errors, 4);
    const QStringList left = QDir(mountPoint.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(left.size(), run.processed) << left.join(", ").toStdString();
    // The outputs of one picture and one preset have one size: a short one was cut.
    for (const QString& name : left)
        EXPECT_EQ(QFileInfo(mountPoint.filePath(name)).size(), QFileInfo(mountPoint.filePath(left.first())).size())
            << name.toStdString();
}

// Stop during an automatic run, then start again at once: the stopped run's
// late steps neither complete nor disturb the new one.
TEST(BatchQueue, StoppedRunLeavesTheNextRunAlone)
{
    BatchRun run;
    for (int i = 1; i <= 8; ++i)
        smallRoom(run.source() + QStringLiteral("/s%1.jpg").arg(i));
    run.configure(JpegSource, 1, Output::Jpeg, false);
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.highestValue >= 1; }, kQueueWait));
    run.dialog->stop();
    EXPECT_EQ(run.canceled, 1);
    EXPECT_EQ(run.lastProgress, std::make_pair(0, 100));
    // Whatever was written is whole.
    for (const QString& name : outputFiles(run.source() + "/VUO-HDR_Result"))
        EXPECT_GT(QImage(run.source() + "/VUO-HDR_Result/" + name).width(), 0) << name.toStdString();

    QTemporaryDir second;
    child<QRadioButton>(run.dialog.get(), "destinationAnotherLocation")->setChecked(true);
    child<QLineEdit>(run.dialog.get(), "destinationDirectory")->setText(second.path());
    run.maximumSeen = run.highestValue = 0;
    run.progressNeverFell = true;
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.completed > 0; }, kQueueWait));
    spinFor(200);
    EXPECT_EQ(run.completed, 1);
    EXPECT_EQ(run.canceled, 1);
    EXPECT_EQ(run.processed, 8);
    EXPECT_EQ(run.errors, 0);
    EXPECT_EQ(run.highestValue, 24);
    EXPECT_TRUE(run.progressNeverFell);
    EXPECT_EQ(outputFiles(second.path()).size(), 8);
}

// The owner normally stops a run first; a dialog destroyed with its worker
// waiting for a permit still wakes and joins it.
TEST(BatchQueue, DestroyingTheDialogEndsAWaitingWorker)
{
    BatchRun run;
    fiveSeries(run.source(), false);
    run.configure(JpegSource, 1, Output::Jpeg, true);
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return BatchProcessDialogAccess::handedOver(*run.dialog) >= 3; }, kQueueWait));
    run.dialog.reset();
    spinFor(100); // steps the worker posted before it left find the dialog gone
    EXPECT_EQ(run.completed, 0);
}
