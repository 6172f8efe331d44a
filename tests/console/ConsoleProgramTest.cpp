// Runs the built console program as a user would and checks what it prints
// and how it ends.
#include "ConsoleRun.h"

#include <QFile>
#include <QStandardPaths>

#include <vector>

namespace {

// The exact text expected on standard output for a help request or an empty command line; it is
// compared whole, so any change to the program's usage text must be copied here character for
// character.
const char* const kUsage =
    "The command line syntax:\n"
    "VUO-HDR.exe [OPTION_1] ... [OPTION_N] SOURCE_IMAGE_1 ... [SOURCE_SIMAGE_N]\n"
    "\n"
    "Processing options:\n"
    "-da            Disable alignment\n"
    "-dd            Disable ghosts reduction\n"
    "-dal           Disable auto luminance\n"
    "-pm            360 Panorama mode\n"
    "\n"
    "Image size reduction options:\n"
    "-x1 -x2, ..., -x8\n"
    "\n"
    "Presets options:\n"
    "-default  -interior  -landscape  -ldr  -natural  -neutral  -night\n"
    "-preset NAME   Custom preset defined in the editor\n"
    "\n"
    "Output image options:\n"
    "-jpeg          JPEG format (default)\n"
    "-tiff8         TIFF 8-bit format\n"
    "-tiff16        TIFF 16-bit format\n"
    "-srgb          Convert image to sRGB color space\n"
    "-o  PATH       Output file name\n"
    "-ee PATH       Opening image in external editor\n"
    "\n"
    "Example:\n"
    "VUO-HDR.exe -pm -landscape -jpeg -srgb -o H:\\DstImage.jpg H:\\SrcImage.tif\n";

TEST_F(ConsoleProgramTest, UsageWithoutArgumentsOrWithHelp)
{
    // Three ways to reach the usage: no arguments, "-h", and an upper-case "--HELP" that still
    // wins although a missing source follows it, so the option is matched regardless of case and
    // before sources are checked.
    for (const QStringList& arguments : {QStringList{}, QStringList{"-h"}, QStringList{"--HELP", "missing.jpg"}}) {
        // Names the argument list in any failure reported from this iteration.
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun result = run(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.toStdString(), kUsage); // no title escape either: the output is not a terminal
        EXPECT_EQ(result.err, "");
    }
}

// Each command-line problem is one line on the output and status 1; nothing
// is written beside the sources.
TEST_F(ConsoleProgramTest, CommandLineErrors)
{
    struct Case {
        QStringList arguments;
        QString line;
    };
    // The "-Foo" case shows the program reports the parameter lower-cased; the preset and editor
    // cases pass "a.jpg", which is never created, so those options are rejected before the sources
    // are looked at.
    const std::vector<Case> cases = {
        {{"-da", "-srgb"}, "The source images are not specified."},
        {{"-o", "out.jpg"}, "The source images are not specified."},
        {{"missing.jpg"}, "\"missing.jpg\" file does not exist."},
        {{"-Foo"}, "Invalid \"-foo\" command line parameter."},
        {{"-preset", "Nope", "a.jpg"}, "Preset \"Nope\" does not exist."},
        {{"-ee", "/nonexistent/editor", "a.jpg"}, "External editor does not exist."},
        {{"notes.txt"}, "Unsupported input file format."},
    };
    // An empty file with a text extension, so the program finds it but refuses its format.
    QFile notes(folder.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    // The listing is taken after notes.txt exists, so the final comparison catches only files that
    // the runs themselves create.
    const QStringList before = QDir(folder.path()).entryList(QDir::Files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.line + "\n");
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), before);
}

// The title escape goes only to a terminal; script(1) gives the program one.
TEST_F(ConsoleProgramTest, TitleOnlyOnATerminal)
{
    // script runs a command under a pseudo-terminal; where it is not on the path, the test is
    // skipped rather than failed.
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        GTEST_SKIP() << "script(1) not available";
    QProcess process;
    process.setProcessEnvironment(environment());
    // -q keeps script's own messages out, -e returns the child's status, and the typescript goes
    // to /dev/null, so standard output carries only what the program printed; the program path is
    // single-quoted for the shell that -c starts.
    process.start(script, {"-q", "-e", "-c", "'" + program() + "' -h", "/dev/null"});
    // A hang fails here after 30 seconds instead of blocking the suite.
    ASSERT_TRUE(process.waitForFinished(30000));
    const QByteArray terminal = process.readAllStandardOutput();
    EXPECT_TRUE(terminal.startsWith("\033]0;VUO-HDR Wenda 2.7\007The command line syntax:")) << terminal.left(60).toStdString();
    EXPECT_EQ(process.exitCode(), 0);

    // The same request through run()'s plain pipe must start straight with the usage, with no
    // escape before it.
    const ProgramRun piped = run({"-h"});
    EXPECT_TRUE(piped.out.startsWith("The command line syntax:"));
}

} // namespace
