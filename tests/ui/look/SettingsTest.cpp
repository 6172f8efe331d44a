/*
 * Runs the Settings API both in this test process and in child processes, each child given a fresh
 * temporary folder whose .config/VUO-HDR/SettingsWenda.ini it reads and writes. The SettingsStart
 * child prints four lines, which the tests compare after preparing that file as empty, old,
 * garbage, a folder, or under an unwritable .config. The tests then cover plain key reads, writes
 * and removal, the language list built from .qm files, and case-insensitive lookup of a language's
 * file.
 */
#include "GuiTestSupport.h"

#include "ui/look/Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// What a start of the program finds in its settings file, printed one value
// a line: the previous version, a key the program never wrote, a key the
// test wrote, and then that key after a write of this run.
GUI_TEST_CHILD(SettingsStart)
{
    std::printf("%d\n", Settings::previousVersion());
    std::printf("%s\n", qPrintable(Settings::value(QStringLiteral("imagesFilter"),
                                                   QStringLiteral("TIFF (*.tif)")).toString()));
    // Read before the write below, so this line shows what the file held, or the default 90; the
    // next line shows the write is visible at once in the same run.
    std::printf("%d\n", Settings::value(QStringLiteral("JpegDialog/quality"), 90).toInt());
    Settings::setValue(QStringLiteral("JpegDialog/quality"), 77);
    std::printf("%d\n", Settings::value(QStringLiteral("JpegDialog/quality"), 90).toInt());
    return 0;
}

// The folder the child's settings land in when given `home`; the tests write and read the file
// there directly.
QString configFolder(const QTemporaryDir& home)
{
    return home.path() + QStringLiteral("/.config/VUO-HDR");
}

QString settingsFile(const QTemporaryDir& home)
{
    return configFolder(home) + QStringLiteral("/SettingsWenda.ini");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The folders are made first, so that a file can be written under .config/VUO-HDR of a fresh
    // temporary folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test goes on and
    // fails later on the child's output.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

QStringList startLines(const QTemporaryDir& home)
{
    const GuiTest::ChildResult result = GuiTest::runChild(QStringLiteral("SettingsStart"), home.path());
    EXPECT_EQ(result.exitCode, 0);
    // SkipEmptyParts drops the empty piece after the last newline, so a child that ran through
    // gives exactly four lines.
    return result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int storedVersion(const QTemporaryDir& home)
{
    // -1 when the file or its version key is missing, so that it differs from a stored 0.
    return QSettings(settingsFile(home), QSettings::IniFormat).value(QStringLiteral("version"), -1).toInt();
}

} // namespace

TEST(Settings, FirstStartReportsVersionZeroAndLeavesVersionTwoThenTheNextStartReportsTwo)
{
    QTemporaryDir home;
    const QStringList first = startLines(home);
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[0], "0");
    EXPECT_EQ(first[1], "TIFF (*.tif)");
    EXPECT_EQ(first[2], "90");
    EXPECT_EQ(first[3], "77");
    // Read once the process has ended: QSettings wrote at exit.
    EXPECT_EQ(storedVersion(home), 2);

    // The same folder again: this start reads what the first one left, version 2 and quality 77.
    const QStringList next = startLines(home);
    ASSERT_EQ(next.size(), 4);
    EXPECT_EQ(next[0], "2");
    EXPECT_EQ(next[2], "77");
}

TEST(Settings, FilesWithoutAReadableVersionStartFromTheDefaults)
{
    struct Case {
        const char* what;
        QByteArray content; // null: the file's path is a folder
        const char* quality;
    };
    const Case cases[] = {
        {"older release without version", "[JpegDialog]\nquality=60\n", "60"},
        {"garbage", QByteArray("\x00\xff\x13[[[=\n\xfe version", 18), "90"},
        {"not a readable file", QByteArray(), "90"},
    };
    // Each case gets its own temporary folder, so no file carries over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        // Making a folder at the file's path leaves no file that can be read there.
        if (c.content.isNull())
            ASSERT_TRUE(QDir().mkpath(settingsFile(home)));
        else
            writeFile(settingsFile(home), c.content);
        const QStringList lines = startLines(home);
        ASSERT_EQ(lines.size(), 4);
        // Every case reports version 0; only the file without a version keeps its stored quality
        // of 60, while the other two fall back to the default 90.
        EXPECT_EQ(lines[0], "0");
        EXPECT_EQ(lines[1], "TIFF (*.tif)");
        EXPECT_EQ(lines[2], c.quality);
        EXPECT_EQ(lines[3], "77");
    }
}

TEST(Settings, AnUnwritableConfigurationFolderLeavesTheProgramOnItsDefaults)
{
    QTemporaryDir home;
    // A plain file where the configuration folder should be: nothing can be
    // created below it, even by root.
    writeFile(home.path() + QStringLiteral("/.config"), "not a folder");
    const QStringList lines = startLines(home);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[1], "TIFF (*.tif)");
    EXPECT_EQ(lines[2], "90");
    EXPECT_EQ(lines[3], "77"); // kept for the run
    // A second start still reports 0, since nothing from the first one could be written.
    EXPECT_EQ(startLines(home).value(0), "0");
}

TEST(Settings, KeysReturnTheCallersDefaultUntilWritten)
{
    // Runs in the test process itself, whose settings file lies under XDG_CONFIG_HOME, as the last
    // check shows.
    EXPECT_EQ(Settings::value(QStringLiteral("imagesFilter"), QStringLiteral("TIFF (*.tif)")).toString(),
              "TIFF (*.tif)");
    EXPECT_FALSE(Settings::contains(QStringLiteral("LoaderDialog/sizeReduction")));
    Settings::setValue(QStringLiteral("LoaderDialog/sizeReduction"), 4);
    EXPECT_TRUE(Settings::contains(QStringLiteral("LoaderDialog/sizeReduction")));
    EXPECT_EQ(Settings::value(QStringLiteral("LoaderDialog/sizeReduction"), 1).toInt(), 4);
    Settings::remove(QStringLiteral("LoaderDialog/sizeReduction"));
    // After remove, the caller's default comes back.
    EXPECT_EQ(Settings::value(QStringLiteral("LoaderDialog/sizeReduction"), 1).toInt(), 1);
    EXPECT_EQ(Settings::filePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/VUO-HDR/SettingsWenda.ini");
}

TEST(Settings, LanguagesComeFromTheQmFilesBesideTheProgram)
{
    // The build puts lrelease-built "de.qm" (translating "English" in
    // "MainWindow") and "PL.qm" (without it) into "languages" beside the tests.
    ASSERT_EQ(Settings::languagesFolder(), QStringLiteral(VUO_LANGUAGE_FIXTURES));
    // Each language is its code and the name its .qm gives "English"; PL.qm has no such
    // translation, so its code stands as its name, lowered; "en" is listed with no file for it.
    const QList<Settings::Language> expected = {
        {"de", "Deutsch"}, {"en", "English"}, {"pl", "pl"}};
    EXPECT_EQ(Settings::languages(), expected);
    EXPECT_EQ(Settings::readLanguages(QStringLiteral(VUO_LANGUAGE_FIXTURES)), expected);

    const QList<Settings::Language> englishOnly = {{"en", "English"}};
    // A folder that does not exist still gives English alone.
    EXPECT_EQ(Settings::readLanguages(QStringLiteral("/nonexistent/languages")), englishOnly);
}

TEST(Settings, AQmFileThatDoesNotLoadShowsItsCodeAndEnQmGivesASecondEnglish)
{
    QTemporaryDir folder;
    // A file that does not load as a translation is listed under its code in lower case, as both
    // code and name.
    writeFile(folder.filePath(QStringLiteral("Fr.qm")), "not a translation file");
    // A copy of de.qm named en.qm gives a second "en" entry beside the built-in one.
    QFile::copy(QStringLiteral(VUO_LANGUAGE_FIXTURES "/de.qm"), folder.filePath(QStringLiteral("en.qm")));
    // A folder named like a .qm file is not listed, which leaves three entries.
    QDir().mkpath(folder.filePath(QStringLiteral("it.qm"))); // a folder, not a file
    const QList<Settings::Language> languages = Settings::readLanguages(folder.path());
    ASSERT_EQ(languages.size(), 3);
    // Only the codes of the two "en" entries are checked, not their names.
    EXPECT_EQ(languages[0].first, "en");
    EXPECT_EQ(languages[1].first, "en");
    EXPECT_EQ(languages[2], Settings::Language("fr", "fr"));
}

TEST(Settings, LanguageFilesAreFoundWithoutRegardToCase)
{
    const QString folder = QStringLiteral(VUO_LANGUAGE_FIXTURES);
    // Case is ignored in both the asked code and the file name, and the returned path keeps the
    // file's own case.
    EXPECT_EQ(Settings::languageFile(folder, "pl"), folder + "/PL.qm");
    EXPECT_EQ(Settings::languageFile(folder, "PL"), folder + "/PL.qm");
    EXPECT_EQ(Settings::languageFile(folder, "De"), folder + "/de.qm");
    EXPECT_EQ(Settings::languageFile(folder, "fr"), QString());
    // The code must match the whole base name: "de_DE" does not find de.qm; no match gives an
    // empty string.
    EXPECT_EQ(Settings::languageFile(folder, "de_DE"), QString());
}
