/*
 * Tests of CommandLine, which turns a program's arguments into options, a preset, absolute source
 * paths and an output path, and of sortNaturally, which orders names by the value of their digit
 * runs. The fixture makes a temporary folder of empty files whose names and kinds the cases need,
 * points HOME and XDG_CONFIG_HOME into it and makes it the current folder, so relative arguments
 * resolve there. Each test builds a CommandLine through parse, which puts a program path in front
 * as the first argument. It then checks fields such as valid, errorMessage, sourceFiles and
 * outputPath, often over a table of cases labelled with SCOPED_TRACE. The last test builds an
 * argc/argv pair from raw bytes to reach the other constructor.
 */
#include "app/CommandLine.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace {

// Parses in a folder of empty files named like sources; the parser looks at
// names and existence only. The presets folder lives under a private home so
// that looking a preset up never touches the user's documents.
class CommandLineTest : public ::testing::Test {
protected:
    // The order matters: the environment is redirected before any parse can look a preset up, and
    // the current folder is saved before it is changed, so TearDown can restore it.
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and googletest then skips the test body.
        ASSERT_TRUE(folder.isValid());
        qputenv("HOME", QFile::encodeName(folder.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path() + "/config"));
        previousFolder = QDir::currentPath();
        // Each name serves a case. "x.y.tif" checks that the base name ends at the first dot,
        // "editor" is an existing file with no image suffix, and "c.JPG" and "IMG_5.CR2" cover
        // upper-case and other suffixes.
        for (const char* name : {"a.jpg", "b.jpg", "c.JPG", "IMG_1.jpg", "IMG_2.jpg", "IMG_5.jpg", "IMG_6.jpg",
                                 "IMG_7.jpg", "IMG_9.jpg", "IMG_10.jpg", "IMG_5.CR2", "a.hdr", "scene.exr",
                                 "project.vuox", "notes.txt", "x.y.tif", "editor"})
            touch(name);
        // A folder with an image's name, so existence alone is not enough: ErrorTexts expects it
        // to be reported as a missing file.
        QDir(folder.path()).mkdir("folder.jpg");
        // Comes last, after every file is made through absolute paths; from here on, bare names in
        // the tests resolve inside the temporary folder.
        QDir::setCurrent(folder.path());
    }
    // Puts the process back in the folder it started in, so later tests do not run inside a folder
    // that is about to be removed.
    void TearDown() override { QDir::setCurrent(previousFolder); }

    // Opening for writing creates an empty file, and QFile closes it when it goes out of scope. An
    // ASSERT failure here returns only from touch, not from the caller.
    void touch(const QString& name)
    {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Absolute name in the temporary folder. Expected source and derived output paths are built
    // with it, because the parser stores sources as absolute paths.
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // The program path becomes the first element, so an empty list stands for a launch with no
    // arguments. alwaysNameOutput defaults to true, which makes a default output name appear in
    // most cases.
    static CommandLine parse(const QStringList& arguments, bool alwaysNameOutput = true)
    {
        return CommandLine(QStringList{QStringLiteral("/usr/bin/VUO-HDR")} + arguments, alwaysNameOutput);
    }

    QTemporaryDir folder;
    QString previousFolder;
};

// Reports "<null>" instead of dereferencing a missing preset, so such a failure shows up as a
// readable mismatch.
QString presetName(const CommandLine& line)
{
    return line.preset ? line.preset->name : QStringLiteral("<null>");
}

TEST_F(CommandLineTest, DefaultsWithoutArguments)
{
    // Three ways to have no arguments: the default constructor, only the program name, and an
    // empty list. All must give the same defaults.
    for (const CommandLine& line : {CommandLine(), parse({}), CommandLine(QStringList{}, true)}) {
        EXPECT_TRUE(line.valid);
        EXPECT_TRUE(line.noArguments);
        EXPECT_FALSE(line.imageFromCommandLine);
        EXPECT_FALSE(line.filesOpened);
        EXPECT_FALSE(line.optionsGiven);
        EXPECT_FALSE(line.processingOptionsGiven);
        EXPECT_TRUE(line.errorMessage.isNull());
        EXPECT_EQ(presetName(line), "Default");
        EXPECT_FALSE(line.help);
        EXPECT_TRUE(line.alignImages);
        EXPECT_TRUE(line.removeGhosts);
        EXPECT_TRUE(line.autoLuminance);
        EXPECT_FALSE(line.panoramaMode);
        EXPECT_FALSE(line.convertToSrgb);
        EXPECT_FALSE(line.tiff);
        EXPECT_FALSE(line.tiff16);
        EXPECT_EQ(line.scale, 1.0f);
        EXPECT_EQ(line.nOption, 0);
        EXPECT_FALSE(line.quiet);
        EXPECT_TRUE(line.externalEditor.isNull());
        EXPECT_TRUE(line.outputPath.isNull());
        EXPECT_TRUE(line.sourceFiles.isEmpty());
    }
}

// Every switch beside one source: its effect, whether it counts as a
// processing option, and that case does not matter.
TEST_F(CommandLineTest, SwitchTable)
{
    // The options go before a single "a.jpg" source, so a processing switch has something to
    // process.
    struct Case {
        QStringList options;
        bool processing;
        std::function<bool(const CommandLine&)> effect;
    };
    // Exact float equality, so the parser must produce scale as the same float expression, for
    // example 1.0f / 3.0f for "-x3".
    auto scaleIs = [](float s) { return [s](const CommandLine& l) { return l.scale == s; }; };
    // named: a switch chose the preset (a project's own preset gives way to it).
    auto presetIs = [](const char* n, bool named = true) {
        // presetNamed tells whether a switch chose the preset. "-dramatic" and "-soft" are
        // accepted, yet leave Default with presetNamed false.
        return [n, named](const CommandLine& l) { return presetName(l) == n && l.presetNamed == named; };
    };
    // The repeated cases pin down the precedence rules. "-x2 -x1" keeps 0.5 while "-x2 -x4" gives
    // 0.25, and "-n9 -n0" keeps 9. "-tiff16" wins over "-tiff8" in either order, and "-jpeg" does
    // not undo "-tiff8". "-default" does not replace "-night", but "-interior" does.
    const std::vector<Case> cases = {
        {{"-da"}, true, [](const CommandLine& l) { return !l.alignImages && l.removeGhosts && l.autoLuminance; }},
        {{"-DA"}, true, [](const CommandLine& l) { return !l.alignImages; }},
        {{"-dd"}, true, [](const CommandLine& l) { return !l.removeGhosts && l.alignImages; }},
        {{"-dal"}, true, [](const CommandLine& l) { return !l.autoLuminance && l.alignImages && l.removeGhosts; }},
        {{"-pm"}, true, [](const CommandLine& l) { return l.panoramaMode; }},
        {{"-Pm"}, true, [](const CommandLine& l) { return l.panoramaMode; }},
        {{"-srgb"}, false, [](const CommandLine& l) { return l.convertToSrgb; }},
        {{"-q"}, false, [](const CommandLine& l) { return l.quiet; }},
        {{"-jpeg"}, false, [](const CommandLine& l) { return !l.tiff && !l.tiff16; }},
        {{"-tiff8"}, false, [](const CommandLine& l) { return l.tiff && !l.tiff16; }},
        {{"-TIFF16"}, false, [](const CommandLine& l) { return l.tiff && l.tiff16; }},
        {{"-tiff16", "-tiff8"}, false, [](const CommandLine& l) { return l.tiff && l.tiff16; }},
        {{"-tiff8", "-tiff16"}, false, [](const CommandLine& l) { return l.tiff && l.tiff16; }},
        {{"-tiff8", "-jpeg"}, false, [](const CommandLine& l) { return l.tiff && !l.tiff16; }},
        {{"-x1"}, true, scaleIs(1.0f)},
        {{"-x2"}, true, scaleIs(0.5f)},
        {{"-x3"}, true, scaleIs(1.0f / 3.0f)},
        {{"-X4"}, true, scaleIs(0.25f)},
        {{"-x5"}, true, scaleIs(0.2f)},
        {{"-x6"}, true, scaleIs(1.0f / 6.0f)},
        {{"-x7"}, true, scaleIs(1.0f / 7.0f)},
        {{"-x8"}, true, scaleIs(0.125f)},
        {{"-x2", "-x1"}, true, scaleIs(0.5f)},
        {{"-x2", "-x4"}, true, scaleIs(0.25f)},
        {{"-n0"}, true, [](const CommandLine& l) { return l.nOption == 0; }},
        {{"-n3"}, true, [](const CommandLine& l) { return l.nOption == 3; }},
        {{"-N9"}, true, [](const CommandLine& l) { return l.nOption == 9; }},
        {{"-n9", "-n0"}, true, [](const CommandLine& l) { return l.nOption == 9; }},
        {{"-default"}, false, presetIs("Default", true)},
        {{"-dramatic"}, false, presetIs("Default", false)},
        {{"-soft"}, false, presetIs("Default", false)},
        {{"-interior"}, false, presetIs("Interior")},
        {{"-landscape"}, false, presetIs("Landscape")},
        {{"-LDR"}, false, presetIs("LDR")},
        {{"-natural"}, false, presetIs("Natural")},
        {{"-neutral"}, false, presetIs("Neutral")},
        {{"-Night"}, false, presetIs("Night")},
        {{"-night", "-default"}, false, presetIs("Night")},
        {{"-night", "-interior"}, false, presetIs("Interior")},
        {{"-preset", "night"}, false, presetIs("Night")},
        {{"-PRESET", "LANDSCAPE"}, false, presetIs("Landscape")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CommandLine line = parse(c.options + QStringList{"a.jpg"});
        // ASSERT inside the loop stops the whole test at the first rejected case and prints its
        // error text.
        ASSERT_TRUE(line.valid) << line.errorMessage.toStdString();
        EXPECT_TRUE(c.effect(line));
        EXPECT_TRUE(line.optionsGiven);
        EXPECT_EQ(line.processingOptionsGiven, c.processing);
        EXPECT_FALSE(line.noArguments);
        // One source, stored as an absolute path.
        EXPECT_EQ(line.sourceFiles, QStringList{path("a.jpg")});
    }
}

TEST_F(CommandLineTest, CountersWithoutOptionsOrSources)
{
    CommandLine plain = parse({"a.jpg"});
    EXPECT_FALSE(plain.optionsGiven);
    EXPECT_FALSE(plain.processingOptionsGiven);

    // Processing options count only when there are sources to process.
    CommandLine onlyOptions = parse({"-da", "-x2"});
    EXPECT_TRUE(onlyOptions.valid);
    EXPECT_TRUE(onlyOptions.optionsGiven);
    EXPECT_FALSE(onlyOptions.processingOptionsGiven);
    EXPECT_FALSE(onlyOptions.alignImages);
    EXPECT_EQ(onlyOptions.scale, 0.5f);
    EXPECT_TRUE(onlyOptions.sourceFiles.isEmpty());
    EXPECT_TRUE(onlyOptions.outputPath.isNull());

    CommandLine twoSources = parse({"-X4", "a.jpg", "b.jpg"});
    EXPECT_EQ(twoSources.scale, 0.25f);
    EXPECT_TRUE(twoSources.processingOptionsGiven);
}

TEST_F(CommandLineTest, OptionValuesAreTakenUnchanged)
{
    CommandLine line = parse({"-o", "Out/Result.JPG", "-ee", "editor", "a.jpg"});
    ASSERT_TRUE(line.valid);
    EXPECT_EQ(line.outputPath, "Out/Result.JPG"); // not lower-cased, not made absolute
    EXPECT_EQ(line.externalEditor, "editor");
    EXPECT_EQ(line.sourceFiles, QStringList{path("a.jpg")});

    // A value that looks like an option is still a value.
    CommandLine dashed = parse({"-o", "-da", "a.jpg"});
    ASSERT_TRUE(dashed.valid);
    EXPECT_EQ(dashed.outputPath, "-da");
    EXPECT_TRUE(dashed.alignImages);
    EXPECT_FALSE(dashed.processingOptionsGiven);

    // A value option at the very end is ignored but counted.
    CommandLine trailingPreset = parse({"a.jpg", "-preset"});
    ASSERT_TRUE(trailingPreset.valid);
    EXPECT_EQ(presetName(trailingPreset), "Default");
    EXPECT_TRUE(trailingPreset.optionsGiven);
    CommandLine trailingOutput = parse({"a.jpg", "-o"});
    ASSERT_TRUE(trailingOutput.valid);
    // With no value given, the default name is derived: base "a", then "-HDR", then "_" and the
    // preset name, then ".jpg".
    EXPECT_EQ(trailingOutput.outputPath, path("a-HDR_Default.jpg"));
}

// A ".tif" or ".tiff" ending on the output chooses 16-bit TIFF unless "-tiff8" appears anywhere,
// and only the last suffix counts ("out.tif.jpg" stays JPEG). "-jpeg" does not override the
// suffix, and "-tiff8" keeps TIFF even for a ".jpg" output.
TEST_F(CommandLineTest, TiffFromOutputSuffix)
{
    struct Case {
        QStringList options;
        bool tiff;
        bool tiff16;
    };
    const std::vector<Case> cases = {
        {{"-o", "out.TIFF"}, true, true},
        {{"-o", "out.tif"}, true, true},
        {{"-tiff8", "-o", "out.tif"}, true, false},
        {{"-o", "out.tif", "-tiff8"}, true, false},
        {{"-o", "out.jpg"}, false, false},
        {{"-o", "out.tif.jpg"}, false, false},
        {{"-o", "out.jpg.tiff"}, true, true},
        {{"-o", "out.tif", "-jpeg"}, true, true},
        {{"-tiff8", "-o", "out.jpg"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CommandLine line = parse(c.options + QStringList{"a.jpg"});
        ASSERT_TRUE(line.valid);
        EXPECT_EQ(line.tiff, c.tiff);
        EXPECT_EQ(line.tiff16, c.tiff16);
    }
}

// The five error texts; each stops the parse where it happens.
TEST_F(CommandLineTest, ErrorTexts)
{
    struct Case {
        QStringList arguments;
        QString message;
    };
    // The option is reported lower-cased ("-Foo" becomes "-foo"), while preset values and file
    // names are quoted as given. "-x9" is outside the accepted scales, and "Nig" shows that a
    // preset must match whole. "." is a folder, not an editor, and "editor" exists but is not a
    // supported input.
    const std::vector<Case> cases = {
        {{"-Foo"}, "Invalid \"-foo\" command line parameter."},
        {{"a.jpg", "-"}, "Invalid \"-\" command line parameter."},
        {{"-x9", "a.jpg"}, "Invalid \"-x9\" command line parameter."},
        {{"-preset", "Nope", "a.jpg"}, "Preset \"Nope\" does not exist."},
        {{"-preset", "Nig", "a.jpg"}, "Preset \"Nig\" does not exist."},
        {{"-ee", "/nonexistent/editor", "a.jpg"}, "External editor does not exist."},
        {{"-ee", "."}, "External editor does not exist."},
        {{"missing.jpg"}, "\"missing.jpg\" file does not exist."},
        {{"a.jpg", "Missing.JPG"}, "\"Missing.JPG\" file does not exist."},
        {{"folder.jpg"}, "\"folder.jpg\" file does not exist."},
        {{"notes.txt"}, "Unsupported input file format."},
        {{"editor"}, "Unsupported input file format."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLine line = parse(c.arguments);
        EXPECT_FALSE(line.valid);
        EXPECT_EQ(line.errorMessage, c.message);
        // None of these cases gives "-o", so a null output here means no default name was derived
        // after the error.
        EXPECT_TRUE(line.outputPath.isNull());
    }
}

TEST_F(CommandLineTest, ErrorsLeaveLaterStepsUndone)
{
    // Options after the bad one are never looked at.
    CommandLine invalid = parse({"-da", "-Foo", "-dd", "-o", "out.tif", "a.jpg"});
    EXPECT_FALSE(invalid.valid);
    EXPECT_FALSE(invalid.alignImages);
    EXPECT_TRUE(invalid.removeGhosts);
    EXPECT_TRUE(invalid.outputPath.isNull());
    // "-da" was applied before "-Foo" stopped the parse, yet optionsGiven stays false.
    EXPECT_FALSE(invalid.optionsGiven);

    // The first pass ran to the end, so the TIFF choice stands; the second
    // pass stopped at the missing file, before "-x2" and "b.jpg".
    CommandLine missing = parse({"-o", "out.tif", "b.jpg", "missing.jpg", "-x2", "a.jpg"});
    EXPECT_FALSE(missing.valid);
    // scale already holds the "-x2" value, but processingOptionsGiven stays false, matching a
    // second pass that never reached "-x2".
    EXPECT_EQ(missing.scale, 0.5f);
    EXPECT_FALSE(missing.processingOptionsGiven);
    EXPECT_TRUE(missing.tiff);
    // Only the source accepted before the missing one is kept.
    EXPECT_EQ(missing.sourceFiles, QStringList{path("b.jpg")});
    // An explicit output is kept as given even though the parse failed.
    EXPECT_EQ(missing.outputPath, "out.tif");

    // The external editor's value is kept even when it does not exist.
    CommandLine editor = parse({"-ee", "nothing-here", "a.jpg"});
    EXPECT_EQ(editor.externalEditor, "nothing-here");
}

TEST_F(CommandLineTest, SourcesInNaturalOrder)
{
    CommandLine line = parse({"IMG_10.jpg", "IMG_2.jpg", "IMG_1.jpg"});
    ASSERT_TRUE(line.valid);
    EXPECT_EQ(line.sourceFiles, (QStringList{path("IMG_1.jpg"), path("IMG_2.jpg"), path("IMG_10.jpg")}));
    // Sources are sorted naturally, so IMG_10 comes after IMG_2. The default name takes the last
    // sorted source's base and "(3)" for the number of sources.
    EXPECT_EQ(line.outputPath, path("IMG_10-HDR(3)_Default.jpg"));

    // Absolute and relative names of one folder end up alike.
    CommandLine mixed = parse({path("b.jpg"), "a.jpg"});
    EXPECT_EQ(mixed.sourceFiles, (QStringList{path("a.jpg"), path("b.jpg")}));
}

TEST_F(CommandLineTest, HdrFileOrProjectEndsTheSources)
{
    // An HDR file given first is the only source; what follows is not checked, not even the
    // missing file.
    CommandLine hdrFirst = parse({"a.hdr", "b.jpg", "missing.jpg"});
    ASSERT_TRUE(hdrFirst.valid);
    EXPECT_EQ(hdrFirst.sourceFiles, QStringList{path("a.hdr")});
    EXPECT_EQ(hdrFirst.outputPath, path("a-HDR_Default.jpg"));

    CommandLine hdrLast = parse({"b.jpg", "a.hdr"});
    ASSERT_TRUE(hdrLast.valid);
    // Given after another source, the HDR file is an ordinary source and is sorted with the rest.
    EXPECT_EQ(hdrLast.sourceFiles, (QStringList{path("a.hdr"), path("b.jpg")}));

    CommandLine exrFirst = parse({"scene.exr", "a.jpg"});
    EXPECT_EQ(exrFirst.sourceFiles, QStringList{path("scene.exr")});

    CommandLine project = parse({"project.vuox", "a.jpg", "-Foo2"});
    // A project given first drops the later arguments as sources, but an unknown option among them
    // still makes the parse fail.
    EXPECT_FALSE(project.valid); // the first pass sees every element
    CommandLine projectFirst = parse({"project.vuox", "a.jpg", "-x2"});
    ASSERT_TRUE(projectFirst.valid);
    EXPECT_EQ(projectFirst.sourceFiles, QStringList{path("project.vuox")});
    // "-x2" after a project does not count as a processing option, since the project is the only
    // source.
    EXPECT_FALSE(projectFirst.processingOptionsGiven);
}

TEST_F(CommandLineTest, DefaultOutputName)
{
    struct Case {
        QStringList arguments;
        bool alwaysNameOutput;
        QString expected; // empty: no name
    };
    // Worked example: "-tiff8 -night a.jpg c.JPG" sorts to a, c; the last base is "c", the count
    // is 2, the preset is Night and the format is TIFF, which gives "c-HDR(2)_Night.tif".
    // "NATURAL" comes out as "Natural", and with alwaysNameOutput false only "-q" still derives a
    // name.
    const std::vector<Case> cases = {
        {{"IMG_5.jpg", "IMG_6.jpg", "IMG_7.jpg"}, true, "IMG_7-HDR(3)_Default.jpg"},
        {{"IMG_7.jpg", "IMG_5.jpg", "IMG_6.jpg"}, true, "IMG_7-HDR(3)_Default.jpg"},
        {{"IMG_9.jpg", "IMG_10.jpg"}, true, "IMG_10-HDR(2)_Default.jpg"},
        {{"-tiff16", "IMG_5.CR2"}, true, "IMG_5-HDR_Default.tif"},
        {{"-tiff8", "-night", "a.jpg", "c.JPG"}, true, "c-HDR(2)_Night.tif"},
        {{"-preset", "NATURAL", "a.jpg"}, true, "a-HDR_Natural.jpg"},
        {{"x.y.tif"}, true, "x-HDR_Default.jpg"}, // base name ends at the first dot
        {{"a.jpg"}, false, ""},
        {{"-q", "a.jpg"}, false, "a-HDR_Default.jpg"},
        {{"-o", "given.jpg", "a.jpg"}, true, "given.jpg"},
        {{"-h", "a.jpg"}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLine line = parse(c.arguments, c.alwaysNameOutput);
        ASSERT_TRUE(line.valid) << line.errorMessage.toStdString();
        // An empty expectation means the output must stay null. "given.jpg" is compared unchanged
        // because an explicit output is not made absolute.
        if (c.expected.isEmpty())
            EXPECT_TRUE(line.outputPath.isNull()) << line.outputPath.toStdString();
        else if (c.expected == "given.jpg")
            EXPECT_EQ(line.outputPath, c.expected);
        else
            EXPECT_EQ(line.outputPath, path(c.expected));
    }
}

TEST_F(CommandLineTest, HelpSwitchesSkipTheSources)
{
    for (const char* option : {"-h", "-H", "--help", "/help", "/h", "/HELP"}) {
        SCOPED_TRACE(option);
        // "missing.jpg" raises no error, since after a help switch the sources are not checked at
        // all.
        const CommandLine line = parse({option, "a.jpg", "missing.jpg"});
        EXPECT_TRUE(line.valid);
        EXPECT_TRUE(line.help);
        EXPECT_TRUE(line.optionsGiven);
        EXPECT_TRUE(line.sourceFiles.isEmpty());
        EXPECT_TRUE(line.outputPath.isNull());
    }
}

TEST_F(CommandLineTest, ResetAndCopy)
{
    CommandLine line = parse({"-night", "-da", "-tiff16", "-x2", "-o", "out.tif", "a.jpg"});
    line.imageFromCommandLine = true;
    line.filesOpened = true;
    // The copy is taken before reset, and its later checks show it keeps the parsed values
    // unaffected by the reset.
    const CommandLine copy = line;
    line.reset();
    EXPECT_TRUE(line.valid);
    EXPECT_TRUE(line.noArguments);
    // reset also clears flags that were set by hand after parsing, not only the ones the parser
    // set.
    EXPECT_FALSE(line.imageFromCommandLine);
    EXPECT_FALSE(line.filesOpened);
    EXPECT_EQ(presetName(line), "Default");
    EXPECT_TRUE(line.alignImages);
    EXPECT_FALSE(line.tiff);
    EXPECT_EQ(line.scale, 1.0f);
    EXPECT_TRUE(line.outputPath.isNull());
    EXPECT_TRUE(line.sourceFiles.isEmpty());

    EXPECT_EQ(presetName(copy), "Night");
    EXPECT_TRUE(copy.imageFromCommandLine);
    EXPECT_EQ(copy.outputPath, "out.tif");
    EXPECT_EQ(copy.sourceFiles, QStringList{path("a.jpg")});
}

// An output that names one of the sources (the same file also through a link
// or another spelling, or the derived name) would lose that source: refused.
TEST_F(CommandLineTest, OutputThatIsASourceIsRefused)
{
    // On Unix this makes a symbolic link, so the output and the source are one file under two
    // names.
    ASSERT_TRUE(QFile::link(path("b.jpg"), path("link-to-b.jpg")));
    // Creates a file with the name the default output would take for a.jpg plus this file, so the
    // derived name collides with a source.
    touch("a-HDR(2)_Default.jpg");
    const QString message = QStringLiteral("The output file \"%1\" is one of the source images.");
    struct Case {
        QStringList arguments;
        QString output;  // null: accepted
    } cases[] = {
        {{"-o", "a.jpg", "a.jpg"}, "a.jpg"},
        {{"-o", "./sub/../b.jpg", "a.jpg", "b.jpg"}, "./sub/../b.jpg"},
        {{"-o", path("b.jpg"), "a.jpg", "b.jpg"}, path("b.jpg")},
        {{"-o", "link-to-b.jpg", "b.jpg"}, "link-to-b.jpg"},
        {{"-o", "b.jpg", "link-to-b.jpg"}, "b.jpg"},
        {{"a.jpg", "a-HDR(2)_Default.jpg"}, path("a-HDR(2)_Default.jpg")},  // the derived name
        {{"-o", "c.jpg", "a.jpg", "b.jpg"}, QString()},
        {{"-o", "new.jpg", "a.jpg"}, QString()},
    };
    // Created before the loop so that "./sub/../b.jpg" passes through a folder that really exists.
    QDir(folder.path()).mkdir("sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLine line = parse(c.arguments);
        // A null expected output means accepted with no error text. Otherwise the message quotes
        // the output as given, or the absolute derived name.
        EXPECT_EQ(line.valid, c.output.isNull());
        EXPECT_EQ(line.errorMessage, c.output.isNull() ? QString() : message.arg(c.output));
    }
}

// Arguments are the file system's bytes: a name that is not valid text is
// refused with a clear message instead of turning into another file's name.
TEST_F(CommandLineTest, ArgumentsThatAreNotValidTextAreRefused)
{
    const QByteArray program = "/usr/bin/VUO-HDR";
    const QByteArray badName = "out\xff.jpg";
    // The test is skipped when decoding and re-encoding return the same bytes, because then this
    // locale has no invalid name to test.
    if (QFile::encodeName(QFile::decodeName(badName)) == badName)
        GTEST_SKIP() << "every byte sequence is a valid name in this locale";
    // The program path is inserted before any pointer is taken, and the vector is not changed
    // afterwards, so every pointer in argv stays valid for the call.
    auto parseBytes = [&](std::vector<QByteArray> arguments) {
        arguments.insert(arguments.begin(), program);
        std::vector<const char*> argv;
        for (const QByteArray& a : arguments)
            argv.push_back(a.constData());
        return CommandLine(int(argv.size()), argv.data(), true);
    };
    for (const std::vector<QByteArray>& arguments :
         {std::vector<QByteArray>{"-o", badName, "a.jpg"}, std::vector<QByteArray>{"a.jpg", badName},
          std::vector<QByteArray>{"-preset", badName, "a.jpg"}}) {
        const CommandLine line = parseBytes(arguments);
        EXPECT_FALSE(line.valid);
        // The bad byte appears as U+FFFD in the message. The same refusal covers an output value,
        // a source and a preset value, and it still counts as having arguments.
        EXPECT_EQ(line.errorMessage, QStringLiteral("\"out\uFFFD.jpg\" is not a valid name in the system's encoding."));
        EXPECT_FALSE(line.noArguments);
        EXPECT_TRUE(line.sourceFiles.isEmpty());
    }
    // Valid names, also beyond ASCII, parse as the list form does.
    touch(QStringLiteral("caf\u00e9.jpg"));
    const CommandLine line = parseBytes({"-o", "out-\xc3\xa9.tif", "caf\xc3\xa9.jpg"});
    EXPECT_TRUE(line.valid) << qPrintable(line.errorMessage);
    EXPECT_EQ(line.outputPath, QStringLiteral("out-\u00e9.tif"));
    EXPECT_EQ(line.sourceFiles, QStringList{path(QStringLiteral("caf\u00e9.jpg"))});
    // The ".tif" suffix of the decoded output name chooses TIFF, as in TiffFromOutputSuffix.
    EXPECT_TRUE(line.tiff);
    EXPECT_TRUE(parseBytes({}).noArguments);
}

TEST(NaturalOrder, DigitRunsByValueInEveryLocale)
{
    // Holds the current default locale, which is restored after the loop. EXPECT failures do not
    // return early, so the restore always runs.
    const QLocale previous;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        QStringList names{"IMG_10.jpg", "IMG_2.jpg", "IMG_1.jpg", "IMG_010b.jpg", "IMG_9.jpg"};
        sortNaturally(names);
        // The digit runs 1, 2, 9 and 10 sort by value. The two tens tie on value, and "IMG_010b"
        // must still land last in every locale.
        EXPECT_EQ(names, (QStringList{"IMG_1.jpg", "IMG_2.jpg", "IMG_9.jpg", "IMG_10.jpg", "IMG_010b.jpg"}));
    }
    QLocale::setDefault(previous);
}

// Without collation rules the rest of a name compares by code unit, so the
// bundled bracket's "+" frames sort before its "-" frame.
TEST(NaturalOrder, CodeUnitsOutsideDigitsInTheCLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale::c());
    // In the C locale, upper case comes before lower case, so "B" comes first. "a09" and "a9x" tie
    // on value 9, and the shorter rest comes first. "+" (0x2B) comes before "-" (0x2D).
    QStringList names{"room_-2.jpg", "room_+2.jpg", "room_+0.jpg", "b", "B", "a10", "a9x", "a09"};
    sortNaturally(names);
    EXPECT_EQ(names, (QStringList{"B", "a09", "a9x", "a10", "b", "room_+0.jpg", "room_+2.jpg", "room_-2.jpg"}));
    QLocale::setDefault(previous);
}

} // namespace
