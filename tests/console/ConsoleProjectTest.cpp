// A project file as the console program's source: read whole (no alignment
// or merge), rendered under its own preset and masks or under the preset a
// switch names, saved as the options say; a damaged one fails loading.
#include "ConsoleRun.h"
#include "PaintedRoomProject.h"

#include "hdrimage/ProjectFile.h"

#include <QDataStream>
#include <QFile>

#include <limits>
#include <ostream>
#include <vector>

namespace {

class ConsoleProjectTest : public ConsoleProgramTest {
protected:
    void SetUp() override
    {
        ConsoleProgramTest::SetUp();
        if (IsSkipped())
            return;
        project = savePaintedRoomProject(folder.filePath("room.vuox"));
        ASSERT_TRUE(project.picture) << "the room project could not be made";
    }

    // What the editor writes of the project under a preset.
    QString editorSave(const QString& name, const PresetPtr& preset, bool convertToSrgb)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(project.picture->saveTiffWith(path, false, false, false, convertToSrgb,
                                                  buildToneMapParams(*preset), false))
            << project.picture->errorText.toStdString();
        return path;
    }

    PaintedRoomProject project;
};

} // namespace

// Each case is a run of its own, so they run side by side.
struct ProjectCase {
    const char* options;
    PresetPtr (*switchPreset)(); // rendered under this built-in preset, else (nullptr) the project's
    bool srgb;
};

void PrintTo(const ProjectCase& c, std::ostream* os)
{
    *os << c.options;
}

class ConsoleProjectRenderTest : public ConsoleProjectTest, public ::testing::WithParamInterface<ProjectCase> {};

TEST_P(ConsoleProjectRenderTest, RendersAsTheEditorSavesIt)
{
    const ProjectCase& c = GetParam();
    const QString output = folder.filePath("out.tif");
    const QStringList options = QString(c.options).split(' ', Qt::SkipEmptyParts);
    const ProgramRun result = run(options + QStringList{"-tiff16", "-o", output, "room.vuox"});
    ASSERT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_EQ(result.out, fullStage("Loading images...") + "[OK]\n" + fullStage("Saving image..."));
    EXPECT_EQ(result.err, "[OK]\n");
    const PresetPtr preset = c.switchPreset ? c.switchPreset() : project.preset;
    EXPECT_EQ(differingPixels(output, editorSave("reference.tif", preset, c.srgb)), 0);
    if (!c.switchPreset && !c.srgb) {
        // The painted mask shows: without it the picture is another.
        PresetPtr unmasked = project.preset->clone();
        unmasked->masks.clear();
        EXPECT_GT(differingPixels(output, editorSave("unmasked.tif", unmasked, false)), 0);
    }
}

// Processing switches have nothing to work on in a project: the picture
// keeps its size and needs no merge.
INSTANTIATE_TEST_SUITE_P(Switches, ConsoleProjectRenderTest,
                         ::testing::Values(ProjectCase{"", nullptr, false},
                                           ProjectCase{"-srgb", nullptr, true}, // from the project's own profile
                                           ProjectCase{"-x2 -dd -natural", createNaturalPreset, false},
                                           // the usage text lists it among the presets: it names Default
                                           ProjectCase{"-default", createDefaultPreset, false}));

// Without "-o" the output is named as for one source, after the command line's preset.
TEST_F(ConsoleProjectTest, DefaultOutputName)
{
    const ProgramRun result = run({"room.vuox"});
    ASSERT_EQ(result.status, 0) << result.out.toStdString();
    EXPECT_TRUE(QFileInfo(folder.filePath("room-HDR_Default.jpg")).isFile());
}

TEST_F(ConsoleProjectTest, DamagedProjectFailsLoading)
{
    QFile whole(folder.filePath("room.vuox"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();
    // The linear source factor, 12 bytes into the HDR data section, as no
    // picture can have it: its render was black and reported [OK].
    ProjectFile reader(folder.filePath("room.vuox"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    reader.skipThumbnail();
    const int factor = int(reader.stream()->device()->pos()) + 12;
    const auto withFactor = [&bytes, factor](double value) {
        QByteArray encoded;
        QDataStream(&encoded, QIODevice::WriteOnly) << value;
        return QByteArray(bytes).replace(factor, 8, encoded);
    };
    const std::vector<std::pair<const char*, QByteArray>> damaged = {
        {"cut.vuox", bytes.left(bytes.size() / 2)},
        {"empty.vuox", QByteArray()},
        {"text.vuox", QByteArray("not a project\n")},
        {"factor-nan.vuox", withFactor(std::numeric_limits<double>::quiet_NaN())},
        {"factor-1e300.vuox", withFactor(1e300)},
    };
    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const QStringList before = QDir(folder.path()).entryList(QDir::Files);
        const ProgramRun result = run({"-o", "out.jpg", name});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Loading images...[ERROR]\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), before);
    }
}

// A project whose colour profile cannot be read (its header overwritten)
// says so once and renders as the same project stored in sRGB: the picture
// the editor shows and saves of it.
TEST_F(ConsoleProjectTest, AnUnreadableProfileRendersAsTheProjectInSrgb)
{
    QFile whole(folder.filePath("room.vuox"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QByteArray bytes = whole.readAll();
    whole.close();
    const int signature = bytes.indexOf("acsp");
    ASSERT_GT(signature, 36) << "no colour profile in the project";
    bytes.replace(signature - 36, 128, QByteArray(128, '\xA5'));
    QFile damaged(folder.filePath("damaged.vuox"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(bytes);
    damaged.close();

    const ProgramRun result = run({"-tiff16", "-o", "out.tif", "damaged.vuox"});
    ASSERT_EQ(result.status, 0) << result.out.toStdString();
    EXPECT_EQ(result.err, "Error reading icc profile.\n[OK]\n");
    project.picture->setColorProfile(srgbProfile());
    EXPECT_EQ(differingPixels(folder.filePath("out.tif"), editorSave("reference.tif", project.preset, false)), 0);
}
