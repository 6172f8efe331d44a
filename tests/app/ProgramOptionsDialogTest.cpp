// The program options dialog: which changes bring which notice (at most one,
// the language notice first and in the new language), which keys are
// written, the folder chooser of "User defined", and a Close without changes
// that writes nothing. Languages come from the fixtures beside the program
// ("de" translates the notice, "pl" does not).
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/ProgramOptionsDialog.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The four keys the dialog may write. clearKeys and writtenKeys both walk this array, so
// writtenKeys reports keys in this order, and every expected key list in the tests below follows
// it.
const char* const kOptionKeys[] = {"language", "Style/palette", "systemTempDirectory", "tempDirectory"};

// Removes every option key so that each case starts with nothing stored. The tests call it before
// each case and again at their end, so that no key outlives its test.
void clearKeys()
{
    for (const char* key : kOptionKeys)
        Settings::remove(QLatin1String(key));
}

// Collects the option keys that exist in the settings, in kOptionKeys order. Comparing the result
// with a QStringList therefore checks both which keys were written and that the list holds no
// others.
QStringList writtenKeys()
{
    QStringList keys;
    for (const char* key : kOptionKeys)
        if (Settings::contains(QLatin1String(key)))
            keys << QLatin1String(key);
    return keys;
}

// Finds a child of the dialog by object name and type. There is no null check, so each name used
// must match a widget of type T in the dialog.
template <typename T>
T* optionsChild(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

// Picks the entry whose item data equals the language code. If the code is not in the box,
// findData gives -1, and setCurrentIndex(-1) leaves the box with no current item.
void selectLanguage(QWidget* d, const QString& code)
{
    auto* box = optionsChild<QComboBox>(d, "language");
    box->setCurrentIndex(box->findData(code));
}

// The notice texts that are compared with the message box. kRestart follows a theme or folder
// change. kGermanNotice follows a switch to "de", which has a translation. kEnglishNotice follows
// a switch to a language without one, such as "pl".
const QString kRestart = QStringLiteral("You must restart the application to make changes.");
const QString kGermanNotice = QStringLiteral("Die Sprache der Oberfläche wechselt beim nächsten Start des Programms.");
const QString kEnglishNotice =
    QStringLiteral("You must restart the application to change the language of the user interface.");

} // namespace

TEST(ProgramOptionsDialog, LanguagesAndStoredValuesAtOpening)
{
    // The cases expect "de" to be listed as "Deutsch"; without that fixture the expected combo
    // contents cannot hold.
    if (!Settings::languages().contains({QStringLiteral("de"), QStringLiteral("Deutsch")}))
        GTEST_SKIP() << "the language fixtures were not built (no lrelease)";
    // Each case stores a language and a palette, then checks what the dialog shows. A stored value
    // the dialog does not offer falls back: "fr" is shown as "en", and palettes 7 and -1 as index
    // 1 ("Blue"). Palette 0 stays at index 0.
    const struct {
        QVariant language, palette;
        QString shownLanguage;
        int shownTheme;
    } cases[] = {
        {QStringLiteral("de"), 0, QStringLiteral("de"), 0},
        {QStringLiteral("fr"), 1, QStringLiteral("en"), 1},
        {QStringLiteral("pl"), 7, QStringLiteral("pl"), 1},
        {QStringLiteral("en"), -1, QStringLiteral("en"), 1},
    };
    for (const auto& c : cases) {
        clearKeys();
        Settings::setValue(QStringLiteral("language"), c.language);
        Settings::setValue(QStringLiteral("Style/palette"), c.palette);
        // The dialog is built only after both keys are written, and the expectations are checked
        // right after construction, so it must read them when it is built.
        ProgramOptionsDialog dialog(nullptr);
        EXPECT_EQ(optionsChild<QComboBox>(&dialog, "language")->currentData().toString(), c.shownLanguage);
        EXPECT_EQ(optionsChild<QComboBox>(&dialog, "themeColor")->currentIndex(), c.shownTheme);
        EXPECT_EQ(optionsChild<QComboBox>(&dialog, "themeColor")->itemText(1), QStringLiteral("Blue"));
        // With "System" the folder field and its button are greyed.
        EXPECT_TRUE(optionsChild<QRadioButton>(&dialog, "systemDirectory")->isChecked());
        EXPECT_FALSE(optionsChild<QLineEdit>(&dialog, "tempDirectory")->isEnabled());
        EXPECT_FALSE(optionsChild<QPushButton>(&dialog, "tempDirectoryButton")->isEnabled());

        // Closed without a change: no notice and nothing written, also for a
        // stored language that has no translation.
        const QStringList before = writtenKeys();
        ModalScript script;
        script.then(ModalScript::cancel());
        EXPECT_EQ(dialog.execute(), MSDialog::Cancel);
        // Cancel without a change must leave even unusual stored values ("fr", 7, -1) untouched.
        // It must not replace them with the fallbacks the dialog shows.
        EXPECT_EQ(writtenKeys(), before);
        EXPECT_EQ(Settings::value(QStringLiteral("language"), QString()), c.language);
        EXPECT_EQ(Settings::value(QStringLiteral("Style/palette"), QString()), c.palette);
    }
}

TEST(ProgramOptionsDialog, EachRunShowsAtMostOneNoticeAndWritesWhatChanged)
{
    if (!Settings::languages().contains({QStringLiteral("de"), QStringLiteral("Deutsch")}))
        GTEST_SKIP() << "the language fixtures were not built (no lrelease)";
    // An empty language means the box is left as it is. An empty title means no notice is
    // expected. When the language changes together with anything else, only the language notice is
    // expected, under the title "User interface language".
    const struct {
        const char* what;
        QString language; // empty: unchanged
        bool blue;
        bool folder;
        QString title, text; // empty: no notice
        QStringList keys;
    } cases[] = {
        {"nothing", {}, false, false, {}, {}, {}},
        {"language", QStringLiteral("de"), false, false, QStringLiteral("User interface language"), kGermanNotice,
         {QStringLiteral("language")}},
        {"untranslated language", QStringLiteral("pl"), false, false, QStringLiteral("User interface language"),
         kEnglishNotice, {QStringLiteral("language")}},
        {"theme", {}, true, false, QStringLiteral("Program options"), kRestart, {QStringLiteral("Style/palette")}},
        {"folder", {}, false, true, QStringLiteral("Program options"), kRestart,
         {QStringLiteral("systemTempDirectory"), QStringLiteral("tempDirectory")}},
        {"language and theme", QStringLiteral("de"), true, false, QStringLiteral("User interface language"),
         kGermanNotice, {QStringLiteral("language"), QStringLiteral("Style/palette")}},
        {"theme and folder", {}, true, true, QStringLiteral("Program options"), kRestart,
         {QStringLiteral("Style/palette"), QStringLiteral("systemTempDirectory"), QStringLiteral("tempDirectory")}},
        {"all three", QStringLiteral("de"), true, true, QStringLiteral("User interface language"), kGermanNotice,
         {QStringLiteral("language"), QStringLiteral("Style/palette"), QStringLiteral("systemTempDirectory"),
          QStringLiteral("tempDirectory")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearKeys();
        // "en" is stored only while the dialog is built and then removed. The dialog shows
        // English, but any "language" key found afterwards can only have been written by this run.
        Settings::setValue(QStringLiteral("language"), QStringLiteral("en"));
        ProgramOptionsDialog dialog(nullptr);
        QTemporaryDir mine;
        // The stub stands in for the folder dialog: ticking "User defined" gets a fresh existing
        // folder at once, with no real dialog.
        dialog.chooseFolder = [&mine](QWidget*, const QString&, const QString&) { return mine.path(); };
        Settings::remove(QStringLiteral("language"));

        { // the first run's script ends before the second run starts
            ModalScript script;
            // The first step changes the chosen fields and clicks Cancel. An expected notice is a
            // second modal box, which the step queued below answers.
            script.then([&](MSDialog* d) {
                if (!c.language.isEmpty())
                    selectLanguage(d, c.language);
                if (c.blue)
                    optionsChild<QComboBox>(d, "themeColor")->setCurrentIndex(1);
                if (c.folder)
                    optionsChild<QRadioButton>(d, "userDirectory")->setChecked(true);
                d->cancelButton()->click();
            });
            // A second step is queued only when a notice is expected. The count of seen boxes then
            // tells whether a notice appeared at all.
            if (!c.title.isEmpty())
                script.then(ModalScript::cancel());
            EXPECT_EQ(dialog.execute(), MSDialog::Cancel);
            if (c.title.isEmpty()) {
                EXPECT_EQ(script.seen.size(), 1u);
            } else {
                ASSERT_EQ(script.seen.size(), 2u);
                EXPECT_EQ(script.seen[1].title, c.title);
                EXPECT_EQ(script.seen[1].text, c.text);
            }
            // Cancel after a change still writes exactly the changed keys. For example, "theme and
            // folder" writes the palette and both folder keys but not "language".
            EXPECT_EQ(writtenKeys(), c.keys);
            if (!c.language.isEmpty()) {
                EXPECT_EQ(Settings::value(QStringLiteral("language"), QString()).toString(), c.language);
            }
            if (c.blue) {
                EXPECT_EQ(Settings::value(QStringLiteral("Style/palette"), 0).toInt(), 1);
            }
            if (c.folder) {
                EXPECT_FALSE(Settings::value(QStringLiteral("systemTempDirectory"), true).toBool());
                EXPECT_EQ(Settings::value(QStringLiteral("tempDirectory"), QString()).toString(), mine.path());
            }
        }

        // The fields follow: running it again unchanged says and writes nothing.
        clearKeys();
        ModalScript again;
        again.then(ModalScript::cancel());
        dialog.execute();
        EXPECT_TRUE(writtenKeys().isEmpty());
    }
    clearKeys();
}

TEST(ProgramOptionsDialog, UserDefinedWithoutAFolderAsksAndACancelReturnsToSystem)
{
    clearKeys();
    ProgramOptionsDialog dialog(nullptr);
    QStringList starts;
    QString answer;
    // The stub records every start folder it is given and returns answer. An empty answer acts as
    // a cancelled chooser.
    dialog.chooseFolder = [&](QWidget*, const QString& title, const QString& start) {
        EXPECT_EQ(title, QStringLiteral("Temp directory"));
        starts << start;
        return answer;
    };
    auto* system = optionsChild<QRadioButton>(&dialog, "systemDirectory");
    auto* user = optionsChild<QRadioButton>(&dialog, "userDirectory");

    // Ticking "User defined" with no folder set opens the chooser at once. With an empty answer
    // the dialog falls back to "System".
    user->setChecked(true);
    ASSERT_EQ(starts.size(), 1);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The first start folder is the Desktop when that folder exists, and the home folder
    // otherwise.
    EXPECT_EQ(starts[0], QDir(desktop).exists() ? desktop : QDir::homePath());
    EXPECT_TRUE(system->isChecked()) << "cancelled: back to System";

    QTemporaryDir chosen;
    answer = chosen.path();
    // With a real folder as the answer, the tick stays, the field shows the folder and its button
    // is enabled.
    user->setChecked(true);
    EXPECT_TRUE(user->isChecked());
    EXPECT_EQ(optionsChild<QLineEdit>(&dialog, "tempDirectory")->text(), answer);
    EXPECT_TRUE(optionsChild<QPushButton>(&dialog, "tempDirectoryButton")->isEnabled());

    ModalScript script;
    // Two cancels: the first closes the options dialog, the second answers the restart notice that
    // the folder change brings.
    script.then(ModalScript::cancel()).then(ModalScript::cancel());
    dialog.execute();
    EXPECT_EQ(Settings::value(QStringLiteral("tempDirectory"), QString()).toString(), answer);

    // With a folder stored, the chooser starts there and a cancel keeps the choice.
    answer.clear();
    // The chooser now starts at the stored folder. An empty answer leaves "User defined" ticked
    // rather than falling back.
    optionsChild<QPushButton>(&dialog, "tempDirectoryButton")->click();
    EXPECT_EQ(starts.last(), chosen.path());
    EXPECT_TRUE(user->isChecked());
    clearKeys();
}

// Folders no work folder can be made in: a path below a regular file, a
// folder of the read-only /proc (both hold for root as well, as in CI) and,
// when not run as root, a folder without write permission.
TEST(ProgramOptionsDialog, AFolderThatCannotBeWrittenIsRefusedWithTheReason)
{
    QTemporaryDir scratch;
    const QString file = scratch.filePath(QStringLiteral("a-file"));
    // Creates an empty regular file, so that file + "/below" names a path beneath a file, where no
    // folder can be made.
    QFile(file).open(QIODevice::WriteOnly);
    QStringList refused{file + QStringLiteral("/below")};
    if (QFileInfo(QStringLiteral("/proc")).isDir())
        refused << QStringLiteral("/proc");
    // Root ignores permission bits, so a locked folder would not be refused when run as root.
    // Owner mode r-x allows reading and entering but not writing.
    if (geteuid() != 0) {
        const QString locked = scratch.filePath(QStringLiteral("locked"));
        QDir().mkpath(locked);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        refused << locked;
    }
    for (const QString& folder : refused) {
        SCOPED_TRACE(folder.toStdString());
        clearKeys();
        ProgramOptionsDialog dialog(nullptr);
        dialog.chooseFolder = [&](QWidget*, const QString&, const QString&) { return folder; };
        auto* user = optionsChild<QRadioButton>(&dialog, "userDirectory");
        {
            // The refusal box appears while setChecked runs, inside this block. Its script ends
            // here, before the script of the dialog's own run below starts.
            ModalScript boxes;
            boxes.then(ModalScript::cancel());
            user->setChecked(true);
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Temp directory"));
            EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Temporary files cannot be written to the folder \"%1\". "
                                                         "Choose a folder you may write to.")
                                              .arg(folder));
        }
        // A refused folder sends the choice back to "System", leaves the field empty, and writes
        // nothing when the dialog closes.
        EXPECT_TRUE(optionsChild<QRadioButton>(&dialog, "systemDirectory")->isChecked());
        EXPECT_TRUE(optionsChild<QLineEdit>(&dialog, "tempDirectory")->text().isEmpty());
        ModalScript script;
        script.then(ModalScript::cancel());
        dialog.execute();
        EXPECT_TRUE(writtenKeys().isEmpty());
    }

    // Chosen, then gone before the dialog closes: said again, and the stored choice stays.
    clearKeys();
    ProgramOptionsDialog dialog(nullptr);
    // The folder exists when it is chosen, so the check at choosing time passes. It is removed
    // before the dialog runs, so only the check at closing can catch it.
    const QString gone = scratch.filePath(QStringLiteral("gone"));
    QDir().mkpath(gone);
    dialog.chooseFolder = [&](QWidget*, const QString&, const QString&) { return gone; };
    optionsChild<QRadioButton>(&dialog, "userDirectory")->setChecked(true);
    EXPECT_EQ(optionsChild<QLineEdit>(&dialog, "tempDirectory")->text(), gone);
    QDir(gone).removeRecursively();
    ModalScript script;
    // The first cancel closes the dialog, and the second answers the refusal box that the check at
    // closing raises.
    script.then(ModalScript::cancel()).then(ModalScript::cancel());
    dialog.execute();
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, QStringLiteral("Temp directory"));
    EXPECT_TRUE(script.seen[1].text.contains(gone));
    EXPECT_TRUE(writtenKeys().isEmpty());
    EXPECT_TRUE(optionsChild<QRadioButton>(&dialog, "systemDirectory")->isChecked());
    clearKeys();
}

// Runs in a child process with no stored language. It prints the code the language box starts
// with, which the test below reads from the child's output.
GUI_TEST_CHILD(optionsLanguageOfTheSystem)
{
    ProgramOptionsDialog dialog(nullptr);
    std::printf("%s", qPrintable(dialog.findChild<QComboBox*>(QStringLiteral("language"))->currentData().toString()));
    return 0;
}

TEST(ProgramOptionsDialog, AGermanSystemWithoutAStoredLanguageShowsGerman)
{
    if (!Settings::languages().contains({QStringLiteral("de"), QStringLiteral("Deutsch")}))
        GTEST_SKIP() << "the language fixtures were not built (no lrelease)";
    QTemporaryDir home;
    // A fresh home folder means no stored language. The locale variables then decide: a German
    // system shows "de", and a French one falls back to "en".
    const GuiTest::ChildResult german =
        GuiTest::runChild(QStringLiteral("optionsLanguageOfTheSystem"), home.path(), {QStringLiteral("LC_ALL=de_DE.UTF-8"), QStringLiteral("LANG=de_DE.UTF-8")});
    EXPECT_EQ(german.exitCode, 0);
    EXPECT_EQ(german.output, QStringLiteral("de"));
    const GuiTest::ChildResult french =
        GuiTest::runChild(QStringLiteral("optionsLanguageOfTheSystem"), home.path(), {QStringLiteral("LC_ALL=fr_FR.UTF-8"), QStringLiteral("LANG=fr_FR.UTF-8")});
    EXPECT_EQ(french.output, QStringLiteral("en"));
}
