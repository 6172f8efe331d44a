// The console program under a limit on its address space or its control
// group's memory: a picture it cannot hold is refused from its header, as
// promptly as a damaged file, and never ends in the kernel's kill.
#include "ConsoleRun.h"
#include "KilledExifTool.h"
#include "LimitedRun.h"
#include "MemoryControlGroup.h"
#include "MemoryLimit.h"
#include "TestSupport.h"
#include "WorkBeyondLimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <utility>

namespace {

constexpr uint64_t kAddressSpaceLimit = uint64_t(4) << 30;

class ConsoleMemoryLimitTest : public ConsoleProgramTest {
protected:
    LimitedRun runLimited(const QStringList& arguments)
    {
        return runWithAddressSpaceLimit(program(), arguments, environment().toStringList(), folder.path(),
                                        kAddressSpaceLimit);
    }
    bool write(const QString& name, const QByteArray& bytes)
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
};

} // namespace

// 200 megapixels of float (4.8 GB of rows and image, in 120 KB) under 4 GB:
// the loading stage ends with [ERROR] and status 1, nothing reaches the error
// stream, and the run holds no more memory than one failing on a cut file
// (the reader would have filled 2.4 GB of rows before its image failed).
TEST_F(ConsoleMemoryLimitTest, APictureBeyondTheLimitIsRefusedBeforeItIsRead)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    ASSERT_TRUE(write(QStringLiteral("flat.hdr"), flatRadiance(20000, 10000)));
    const QByteArray small = flatRadiance(64, 64);
    ASSERT_TRUE(write(QStringLiteral("cut.hdr"), small.left(small.size() / 2)));

    const LimitedRun cut = runLimited({QStringLiteral("-o"), QStringLiteral("cut.jpg"), QStringLiteral("cut.hdr")});
    const LimitedRun refused = runLimited({QStringLiteral("-o"), QStringLiteral("flat.jpg"), QStringLiteral("flat.hdr")});
    ASSERT_EQ(cut.status, 1) << cut.out.constData();
    EXPECT_EQ(refused.status, 1) << refused.out.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Loading images\\.*\\[ERROR\\]\n$"))
                    .match(QString::fromUtf8(refused.out))
                    .hasMatch())
        << refused.out.constData();
    EXPECT_TRUE(refused.err.isEmpty()) << refused.err.constData();
    EXPECT_LT(refused.maxRssKb, cut.maxRssKb + 64 * 1024) << "cut: " << cut.maxRssKb << " kB";
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("flat.jpg"))));
}

// In a memory control group (the limit the kernel enforces) a little below
// what the job takes with a JPEG, a 16-bit TIFF of the same 12 MP picture (a
// larger save buffer) cannot fit: the step that first cannot (the save, or
// the merge whose claim covers its whole peak) ends with [ERROR] and status
// 1, never in the kernel's kill, and leaves no file.
TEST_F(ConsoleMemoryLimitTest, AJobJustBeyondItsLimitEndsInAnErrorNotInAKill)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit a memory limit";
    QStringList bracket;
    for (int i = 0; i < 3; ++i) {
        const QImage frame = QImage(sampleRoomBracket()[i]).scaledToWidth(4243, Qt::SmoothTransformation);
        bracket << QStringLiteral("b%1.jpg").arg(i);
        ASSERT_TRUE(frame.save(folder.filePath(bracket.last()), "JPEG", 92));
    }
    auto runInGroup = [&](uint64_t limit, const QStringList& output) {
        const MemoryControlGroup group(limit);
        if (!group.active())
            return std::make_pair(LimitedRun(), uint64_t(0));
        const LimitedRun run = runLimitedChild(program(), output + bracket, environment().toStringList(),
                                               folder.path(), ChildLimits{0, group.procsFile()});
        return std::make_pair(run, group.peak());
    };
    // Its peak is the merge's, with the metadata writer and the files' pages.
    const auto [jpeg, jpegPeak] = runInGroup(uint64_t(3) << 30, {QStringLiteral("-o"), QStringLiteral("a.jpg")});
    if (jpegPeak == 0)
        GTEST_SKIP() << "no memory control group can be made here";
    ASSERT_EQ(jpeg.status, 0) << jpeg.out.constData();

    const auto [tiff, tiffPeak] = runInGroup(jpegPeak - (uint64_t(6) << 20),
                                             {QStringLiteral("-tiff16"), QStringLiteral("-o"), QStringLiteral("a.tif")});
    ASSERT_NE(tiff.signal, SIGKILL) << "killed at " << tiffPeak << " bytes: " << tiff.out.constData();
    EXPECT_EQ(tiff.status, 1) << tiff.out.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Loading images\\.*\\[OK\\]\n(.*\\[OK\\]\n)*.*\\.\\[ERROR\\]\n$"))
                    .match(QString::fromUtf8(tiff.out))
                    .hasMatch())
        << tiff.out.constData();
    EXPECT_TRUE(tiff.err.isEmpty()) << tiff.err.constData();
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("a.tif"))));
}

// Work whose peak lies beyond its control group's limit, where the limit
// leaves room for less: a sound 8.75-megapixel DNG (two decodes at once,
// some 45 bytes a pixel) and a 12-megapixel project (its points, 32 bytes a
// pixel). Each is refused in the loading stage with status 1, not killed,
// and nothing reaches the error stream.
TEST_F(ConsoleMemoryLimitTest, WorkBeyondTheControlGroupsLimitIsRefusedNotKilled)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory is resident too";
    const std::vector<WorkBeyondLimit> cases = writeWorkBeyondLimits(QDir(folder.path()));
    if (cases.empty())
        GTEST_SKIP() << "test data not available";
    for (const WorkBeyondLimit& c : cases) {
        SCOPED_TRACE(c.what);
        const MemoryControlGroup group(c.limit);
        if (!group.active())
            GTEST_SKIP() << "no memory control group can be made here";
        const LimitedRun run = runLimitedChild(program(), {QStringLiteral("-o"), QStringLiteral("out.jpg"), c.file},
                                               environment().toStringList(), folder.path(),
                                               ChildLimits{0, group.procsFile()});
        EXPECT_NE(run.signal, SIGKILL) << "killed at " << group.peak() / 1048576 << " MB";
        EXPECT_EQ(run.status, 1) << run.out.constData();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Loading images\\.*\\[ERROR\\]\n$"))
                        .match(QString::fromUtf8(run.out))
                        .hasMatch())
            << run.out.constData();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("out.jpg"))));
    }
}

// ExifTool killed as the kernel kills for memory, while it reads the sources'
// metadata and profile, or writes the picture's: the stage it works for ends
// with [ERROR] and status 1, without a word on the error stream, and no
// picture is left, where a killed read saved the picture without its
// metadata before.
TEST_F(ConsoleMemoryLimitTest, AKilledExifToolEndsItsStageInAnError)
{
    QStringList bracket;
    for (const QString& file : sampleRoomBracket()) {
        bracket << QFileInfo(file).fileName();
        ASSERT_TRUE(QFile::copy(file, folder.filePath(bracket.last())));
    }
    const QString bin = folder.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    environmentOverrides[QStringLiteral("PATH")] = bin + QLatin1Char(':') + qEnvironmentVariable("PATH");
    const struct {
        const char* run;
        const char* stages;
    } cases[] = {
        {"-q", "^Loading images\\.*\\[ERROR\\]\n$"},
        {"-overwrite_original", "^Loading images\\.*\\[OK\\]\n(.*\\[OK\\]\n)*Saving image\\.*\\[ERROR\\]\n$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        ASSERT_FALSE(writeKilledExifTool(bin, QLatin1String(c.run)).isEmpty());
        const ProgramRun result = run(QStringList{QStringLiteral("-o"), QStringLiteral("out.jpg")} + bracket);
        EXPECT_EQ(result.status, 1) << result.out.toStdString();
        EXPECT_TRUE(QRegularExpression(QLatin1String(c.stages)).match(result.out).hasMatch()) << result.out.toStdString();
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("out.jpg"))));
    }
}

// The room bracket under small limits of its control group, where ExifTool's
// processes beside the program pushed the group over its limit: the kernel
// killed the program, or killed ExifTool's read and the picture was saved
// without its metadata. Each run now ends on its own: refused with [ERROR]
// and status 1, or done with the sources' metadata.
TEST_F(ConsoleMemoryLimitTest, TheRoomBracketUnderSmallLimitsIsDoneWithItsMetadataOrRefused)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory does not fit a memory limit";
    const QString exifTool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exifTool.isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    QStringList bracket;
    for (const QString& file : sampleRoomBracket()) {
        bracket << QFileInfo(file).fileName();
        ASSERT_TRUE(QFile::copy(file, folder.filePath(bracket.last())));
    }
    const QString output = folder.filePath(QStringLiteral("out.jpg"));
    for (const int megabytes : {45, 65}) {
        SCOPED_TRACE(megabytes);
        QFile::remove(output);
        const MemoryControlGroup group(uint64_t(megabytes) << 20);
        if (!group.active())
            GTEST_SKIP() << "no memory control group can be made here";
        const LimitedRun run = runLimitedChild(program(), QStringList{QStringLiteral("-o"), output} + bracket,
                                               environment().toStringList(), folder.path(),
                                               ChildLimits{0, group.procsFile()});
        ASSERT_NE(run.signal, SIGKILL) << "killed: " << run.out.constData();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
        if (run.status == 0) {
            QProcess tool;
            tool.start(exifTool, {QStringLiteral("-s3"), QStringLiteral("-ExposureTime"), output});
            ASSERT_TRUE(tool.waitForFinished(30000));
            EXPECT_EQ(tool.readAllStandardOutput().trimmed(), QByteArray("1/30")) << "saved without its metadata";
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^(.*\\[OK\\]\n)*.*\\.\\[ERROR\\]\n$"))
                            .match(QString::fromUtf8(run.out))
                            .hasMatch())
                << run.out.constData();
            EXPECT_FALSE(QFile::exists(output));
        }
    }
}
