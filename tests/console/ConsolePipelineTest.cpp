// The console program's whole job on the room bracket: stage lines, exit
// status, the saved file and what a failing stage leaves behind.
#include "ConsoleRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* const kStages[] = {"Loading images...", "Aligning images...", "Merging images...", "Tone mapping...",
                               "Saving image..."};

struct FileFacts {
    int width = 0;
    int height = 0;
    QString bitsPerSample;
    QString exposureTime;
    QString fileType;
};

// Asks ExifTool, which the program itself relies on for metadata.
FileFacts readFacts(const QString& path)
{
    QProcess exiftool;
    exiftool.start("exiftool", {"-s3", "-n", "-FileType", "-ImageWidth", "-ImageHeight", "-BitsPerSample",
                                "-ExposureTime", path});
    exiftool.waitForFinished(30000);
    const QStringList lines = QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n');
    FileFacts facts;
    // -s3 prints only the values present, in the order asked; every file has type and size.
    if (lines.size() < 3)
        return facts;
    facts.fileType = lines[0];
    facts.width = lines[1].toInt();
    facts.height = lines[2].toInt();
    int next = 3;
    if (facts.fileType == "TIFF" && lines.size() > next)
        facts.bitsPerSample = lines[next++];
    if (lines.size() > next)
        facts.exposureTime = lines[next];
    return facts;
}

class ConsolePipelineTest : public ConsoleProgramTest {
protected:
    void SetUp() override
    {
        ConsoleProgramTest::SetUp();
        if (IsSkipped())
            return;
        REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
        for (const char* name : {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"})
            ASSERT_TRUE(QFile::copy(testDataPath(QStringLiteral("brackets/room/") + name), folder.filePath(name)));
    }

    static QStringList bracket() { return {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"}; }

    QString lastStageLineOf(const ProgramRun& result) const
    {
        QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    }

    QStringList workFolders() const
    {
        return QDir(folder.path()).entryList({"vuohdrw2-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(ConsolePipelineTest, RoomBracketWithDefaults)
{
    const ProgramRun result = run(bracket());
    ASSERT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();

    // Every line has its dots to column 72; the last line's "[OK]" is on the error stream.
    const QStringList lines = result.out.split('\n');
    ASSERT_EQ(lines.size(), 5) << result.out.toStdString();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i], fullStage(kStages[i]) + "[OK]");
    EXPECT_EQ(lines[4], fullStage(kStages[4]));
    EXPECT_EQ(result.err, "[OK]\n");

    // Named after the last source in natural order, beside the sources.
    const QStringList written = QDir(folder.path()).entryList({"*-HDR(3)_Default.jpg"}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    const FileFacts facts = readFacts(folder.filePath(written[0]));
    EXPECT_EQ(facts.fileType, "JPEG");
    // The sources' size, less the alignment crop of their few pixels of shift.
    EXPECT_LE(facts.width, 676);
    EXPECT_GE(facts.width, 666);
    EXPECT_LE(facts.height, 449);
    EXPECT_GE(facts.height, 441);
    EXPECT_FALSE(facts.exposureTime.isEmpty()) << "EXIF not carried into the output";
    EXPECT_TRUE(workFolders().isEmpty()) << "work folders left behind";
}

// Output and processing switches: the stages shown, the file's format, depth
// and size. Each case is a run of its own, so they run side by side.
struct SwitchCase {
    const char* options;
    bool aligned;
    const char* fileType;
    const char* bits; // TIFF only
    int width;        // 0: the quarter-size sources less the alignment crop
    int height;
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.options;
}

class ConsoleSwitchTest : public ConsolePipelineTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ConsoleSwitchTest, SavesWhatTheSwitchesAsk)
{
    const SwitchCase& c = GetParam();
    const QString output = folder.filePath(c.fileType == QString("TIFF") ? "out.tif" : "out.jpg");
    const QStringList options = QString(c.options).split(' ');
    const ProgramRun result = run(options + QStringList{"-o", output} + bracket());
    ASSERT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_EQ(result.out.contains("Aligning images..."), c.aligned);
    EXPECT_EQ(result.err, "[OK]\n");
    const FileFacts facts = readFacts(output);
    EXPECT_EQ(facts.fileType, c.fileType);
    EXPECT_EQ(facts.bitsPerSample, c.bits);
    if (c.width > 0) {
        EXPECT_EQ(facts.width, c.width);
        EXPECT_NEAR(facts.height, c.height, 1); // 449 / n rounds either way
    } else {
        EXPECT_GE(facts.width, 169 - 2);
        EXPECT_LE(facts.width, 169);
        EXPECT_GE(facts.height, 112 - 2);
        EXPECT_LE(facts.height, 112);
    }
    EXPECT_FALSE(facts.exposureTime.isEmpty()) << "EXIF not carried into the output";
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ConsoleSwitchTest,
    ::testing::Values(SwitchCase{"-x4 -da", false, "JPEG", "", 169, 112},
                      SwitchCase{"-x2 -da", false, "JPEG", "", 338, 225},
                      SwitchCase{"-x4 -dd", true, "JPEG", "", 0, 0},
                      SwitchCase{"-x4 -dal -pm", true, "JPEG", "", 0, 0},
                      SwitchCase{"-x4 -tiff16", true, "TIFF", "16 16 16", 0, 0},
                      SwitchCase{"-x4 -tiff8 -srgb", true, "TIFF", "8 8 8", 0, 0},
                      SwitchCase{"-x4 -srgb", true, "JPEG", "", 0, 0}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
        std::string name;
        for (const char* c = info.param.options; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
            else if (*c == ' ')
                name += '_';
        }
        return name;
    });

// Every built-in preset switch renders and names the result. With
// VUO_KEEP_PRESET_RENDERS naming a folder, full-size renders are kept there
// for a look.
class ConsolePresetTest : public ConsolePipelineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsolePresetTest, RendersAndNamesTheResult)
{
    const QString keep = qEnvironmentVariable("VUO_KEEP_PRESET_RENDERS");
    QStringList options{"-da", QString("-") + GetParam()};
    if (keep.isEmpty())
        options << "-x4";
    const ProgramRun result = run(options + bracket());
    ASSERT_EQ(result.status, 0) << result.out.toStdString();
    const QStringList written = QDir(folder.path()).entryList({"*-HDR(3)_*.jpg"}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].endsWith(QString("_%1.jpg").arg(GetParam()), Qt::CaseInsensitive))
        << written[0].toStdString();
    if (!keep.isEmpty()) {
        QFile::remove(QDir(keep).filePath(written[0]));
        QFile::copy(folder.filePath(written[0]), QDir(keep).filePath(written[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, ConsolePresetTest,
                         ::testing::Values("default", "interior", "landscape", "ldr", "natural", "neutral", "night"));

TEST_F(ConsolePipelineTest, FailingSaveLeavesNothing)
{
    const QString output = folder.filePath("missing-folder/out.jpg");
    const ProgramRun result = run(QStringList{"-da", "-x4", "-o", output} + bracket());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(lastStageLineOf(result).startsWith("Saving image..."));
    EXPECT_TRUE(result.out.endsWith("[ERROR]\n")) << result.out.toStdString();
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(workFolders().isEmpty()) << "work folders left behind";
}

TEST_F(ConsolePipelineTest, ExternalEditorGetsTheOutputPathAsOneArgument)
{
    // A path a shell would split, expand and run.
    const QString output = folder.filePath("my result $(touch pwned) 'x'.jpg");
    const QString editor = folder.filePath("editor.sh");
    const QString received = folder.filePath("received.txt");
    {
        QFile script(editor);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QString("#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > '%1.part' && mv '%1.part' '%1'\n")
                         .arg(received)
                         .toUtf8());
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));
    }
    const ProgramRun result = run(QStringList{"-da", "-x4", "-o", output, "-ee", editor} + bracket());
    EXPECT_EQ(result.status, 0) << result.out.toStdString();
    EXPECT_EQ(lastStageLineOf(result), "Runing external editor...");
    EXPECT_TRUE(result.out.contains(fullStage("Saving image...") + "[OK]\n"));
    EXPECT_EQ(result.err, ""); // no "[OK]" follows the editor's line
    EXPECT_TRUE(QFileInfo::exists(output));

    // The editor runs detached; give it a moment to write what it was given.
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(received) && clock.elapsed() < 10000)
        QThread::msleep(20);
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), output + "|1");
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("pwned")));
}

// RAW decoding runs the program in UTC; ExifTool and the external editor get
// the user's own time zone, and none when the user had none. On the bundled
// sample bracket.
TEST_F(ConsoleProgramTest, ExifToolAndTheEditorGetTheUsersTimeZone)
{
    QStringList bracket;
    for (const QString& file : sampleRoomBracket()) {
        bracket << QFileInfo(file).fileName();
        ASSERT_TRUE(QFile::copy(file, folder.filePath(bracket.last())));
    }
    const QString record = folder.filePath("zones.txt");
    const QString bin = folder.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    auto writeScript = [&](const QString& path, const char* who) {
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QString("#!/bin/sh\nprintf '%1 %s\\n' \"${TZ-unset}\" >> '%2'\n").arg(who, record).toUtf8());
        script.close();
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));
    };
    // Found on the PATH as the metadata tool; it leaves the files alone.
    writeScript(bin + "/exiftool", "exiftool");
    const QString editor = folder.filePath("editor.sh");
    writeScript(editor, "editor");
    environmentOverrides["PATH"] = bin + ':' + qEnvironmentVariable("PATH");

    for (const QString& zone : {QStringLiteral("Europe/Berlin"), QString()}) {
        SCOPED_TRACE(zone.isEmpty() ? "TZ unset" : qPrintable(zone));
        QFile::remove(record);
        if (zone.isEmpty()) {
            environmentOverrides.remove("TZ");
            environmentRemovals = QStringList{"TZ"};
        } else {
            environmentOverrides["TZ"] = zone;
            environmentRemovals.clear();
        }
        const ProgramRun result = run(QStringList{"-da", "-x4", "-o", "out.jpg", "-ee", editor} + bracket);
        ASSERT_EQ(result.status, 0) << result.out.toStdString();
        // The editor runs detached.
        QElapsedTimer clock;
        clock.start();
        QStringList lines;
        do {
            QThread::msleep(20);
            QFile file(record);
            if (file.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        } while (!lines.join('\n').contains("editor") && clock.elapsed() < 10000);
        const QString expected = zone.isEmpty() ? QStringLiteral("unset") : zone;
        EXPECT_TRUE(lines.contains("exiftool " + expected)) << lines.join('|').toStdString();
        EXPECT_TRUE(lines.contains("editor " + expected)) << lines.join('|').toStdString();
        for (const QString& line : lines)
            EXPECT_TRUE(line.endsWith(' ' + expected)) << line.toStdString();
    }
}

TEST_F(ConsolePipelineTest, EditorThatCannotStart)
{
    QFile notExecutable(folder.filePath("editor.txt"));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    const ProgramRun result = run(QStringList{"-da", "-x4", "-o", "out.jpg", "-ee", "editor.txt"} + bracket());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lastStageLineOf(result), "Runing external editor...[ERROR]");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("out.jpg")));
}

TEST_F(ConsolePipelineTest, UnreadableSourceFailsLoading)
{
    QFile broken(folder.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a JPEG");
    broken.close();
    const ProgramRun result = run({"room_-2.jpg", "broken.jpg"});
    EXPECT_EQ(result.status, 1);
    // Dots may show how far loading got before the failure.
    EXPECT_TRUE(QRegularExpression("^Loading images\\.\\.\\.\\.*\\[ERROR\\]\n$").match(result.out).hasMatch())
        << result.out.toStdString();
    EXPECT_TRUE(QDir(folder.path()).entryList({"*-HDR*"}, QDir::Files).isEmpty());
}

// The project's external acceptance check, run against this build.
TEST_F(ConsoleProgramTest, AcceptanceCheck)
{
    // The check lives beside the shared test data.
    const QString script = QDir::cleanPath(testDataPath("../checks/console-acceptance"));
    if (!QFileInfo(script).isExecutable())
        GTEST_SKIP() << "acceptance check not available: " << qPrintable(script);
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(script, {program()});
    ASSERT_TRUE(process.waitForFinished(300000));
    const QString report = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitCode(), 0) << report.toStdString();
}

} // namespace
