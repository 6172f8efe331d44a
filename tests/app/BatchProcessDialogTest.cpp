// The batch dialog's form: its defaults, which controls each choice enables,
// the 23 keys it stores whenever it closes, and the checks of Start over
// fixture folders with the messages they give.
#include "BatchTestSupport.h"

#include "ui/look/Settings.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

// The order matters: the expected list of the round-trip test and its stored() helper match these
// keys index by index.
const char* const kKeys[] = {"sourceDirectory", "sourceImageFormat", "exposuresNumber", "sizeReduction",
                             "alignImages", "removeGhosts", "panoramaMode", "autoLuminance",
                             "destinationSubfolder", "renameDirectory", "destinationDirectory", "filenameNumber",
                             "destinationImageFormat", "qualityComboBox", "qualitySpinBox", "storeExif", "storeGps",
                             "convertToSrgb", "currentPreset", "automaticMode", "presets", "hdrColorProfile",
                             "rawColorProfile"};

// "storeGps", for example, becomes "BatchProcess/storeGps".
QString batchKey(const char* option)
{
    return QStringLiteral("BatchProcess/") + QLatin1String(option);
}

// Removes every batch key, so each test starts from the dialog's defaults whatever an earlier test
// stored.
void clearBatchKeys()
{
    for (const char* option : kKeys)
        Settings::remove(batchKey(option));
}

// The texts in index order, for comparing a whole combo box with one list.
QStringList itemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The child is looked up by object name and dereferenced at once, so a misspelt name cannot
// quietly pass.
bool enabled(QWidget* d, const char* name)
{
    return child<QWidget>(d, name)->isEnabled();
}

} // namespace

// The dialog only needs the progress value's address; a local float is enough here because no run
// is started.
TEST(BatchProcessDialog, DefaultsWithAnEmptySettingsFile)
{
    clearBatchKeys();
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    QWidget* d = &dialog;
    EXPECT_EQ(dialog.title(), QStringLiteral("Batch process"));
    EXPECT_EQ(dialog.okButton()->text(), QStringLiteral("Start"));
    EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Close"));
    // With no source folder yet, Start is refused until one is typed.
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "Start needs a source folder";
    EXPECT_EQ(dialog.contentWidget()->size(), QSize(414, 601));

    EXPECT_EQ(itemTexts(child<QComboBox>(d, "sourceImageFormat")),
              QStringList({"RAW", "TIFF", "JPEG", "HDR", "VUO"}));
    EXPECT_EQ(child<QComboBox>(d, "sourceImageFormat")->currentText(), QStringLiteral("RAW"));
    EXPECT_EQ(itemTexts(child<QComboBox>(d, "colorProfiles")), QStringList({"sRGB", "Adobe RGB", "ProPhoto RGB"}));
    EXPECT_EQ(child<QComboBox>(d, "colorProfiles")->currentText(), QStringLiteral("Adobe RGB"));
    QComboBox* exposures = child<QComboBox>(d, "exposuresNumber");
    // Index 0 is "All" and index n shows n, which is why the default index 3 reads "3" here and
    // index 5 reads "5" in the round-trip test.
    EXPECT_EQ(exposures->count(), 21);
    EXPECT_EQ(exposures->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(exposures->currentText(), QStringLiteral("3"));
    EXPECT_EQ(child<QComboBox>(d, "sizeReduction")->currentText(), QStringLiteral("None"));
    EXPECT_EQ(itemTexts(child<QComboBox>(d, "sizeReduction")).last(), QStringLiteral("8x"));
    for (const char* box : {"alignImages", "removeGhosts", "autoLuminance"})
        EXPECT_TRUE(child<QCheckBox>(d, box)->isChecked()) << box;
    EXPECT_FALSE(child<QCheckBox>(d, "panoramaMode")->isChecked());
    // With the subfolder destination, renaming applies and the other-location field is off.
    EXPECT_TRUE(child<QRadioButton>(d, "destinationSubfolder")->isChecked());
    EXPECT_TRUE(enabled(d, "renameDirectory"));
    EXPECT_FALSE(enabled(d, "destinationDirectory"));
    EXPECT_TRUE(child<QRadioButton>(d, "filenameBased")->isChecked());
    EXPECT_EQ(itemTexts(child<QComboBox>(d, "destinationImageFormat")),
              QStringList({"JPEG", "TIFF-8", "TIFF-16", "VUO", "VUO & JPEG", "VUO & TIFF-8", "VUO & TIFF-16"}));
    EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->currentText(), QStringLiteral("JPEG"));
    EXPECT_EQ(child<QComboBox>(d, "qualityComboBox")->currentText(), QStringLiteral("High"));
    EXPECT_EQ(child<QSpinBox>(d, "qualitySpinBox")->value(), 90);
    EXPECT_FALSE(child<QCheckBox>(d, "storeExif")->isChecked());
    // GPS stays disabled while EXIF is unchecked.
    EXPECT_FALSE(enabled(d, "storeGps"));
    EXPECT_TRUE(child<QCheckBox>(d, "convertToSrgb")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(d, "automaticMode")->isChecked());
    EXPECT_FALSE(dialog.isSemiAutomatic());
    EXPECT_TRUE(child<QCheckBox>(d, "currentPreset")->isChecked());
    EXPECT_TRUE(child<PresetsList>(d, "presetsList")->selectedPresets().isEmpty());
    EXPECT_FALSE(enabled(d, "progressBar"));
    EXPECT_FALSE(dialog.isRunning());

    // The Start rule.
    child<QLineEdit>(d, "sourceDirectory")->setText("/somewhere");
    // Start needs a source, and with another location also a destination: this sequence sets and
    // clears each in turn and checks Start after every step.
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    child<QRadioButton>(d, "destinationAnotherLocation")->setChecked(true);
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(enabled(d, "destinationDirectory"));
    EXPECT_FALSE(enabled(d, "renameDirectory"));
    child<QLineEdit>(d, "destinationDirectory")->setText("/elsewhere");
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    child<QLineEdit>(d, "sourceDirectory")->clear();
    EXPECT_FALSE(dialog.okButton()->isEnabled());
}

TEST(BatchProcessDialog, ChoicesEnableTheirControls)
{
    // The order of this list is the order of the letters in each expected string: "0011110011110"
    // for single JPEGs to TIFF-8 reads as align and ghosts off, exposures to auto luminance on,
    // both quality controls off, EXIF to the current-preset box on, colour profiles off.
    const char* const watched[] = {"alignImages",    "removeGhosts",  "exposuresNumber", "sizeReduction",
                                   "panoramaMode",   "autoLuminance", "qualityComboBox", "qualitySpinBox",
                                   "storeExif",      "convertToSrgb", "presetsList",     "currentPreset",
                                   "colorProfiles"};
    const struct {
        const char* what;
        // For a project source, index 5 (VUO & TIFF-8) becomes 1 (TIFF-8) and index 4 (VUO & JPEG)
        // becomes 0 (JPEG), and the list shrinks from 7 to 3 outputs.
        int output; // set first, so that a project source must map it
        int kind, exposures;
        bool automatic;
        const char* expected; // one letter per watched control: 1 enabled, 0 disabled
        int outputAfter, outputCount;
        QString profile;
    } cases[] = {
        {"RAW bracket to JPEG", 0, RawSource, 3, true, "1111111111111", 0, 7, "Adobe RGB"},
        {"single JPEGs to TIFF-8", 1, JpegSource, 1, true, "0011110011110", 1, 7, "Embedded"},
        {"HDR to a project", 3, HdrSource, 3, true, "0001110000011", 3, 7, "sRGB"},
        {"projects map VUO & TIFF-8 to TIFF-8", 5, ProjectSource, 3, true, "0000000011110", 1, 3, "Embedded"},
        {"projects map VUO & JPEG to JPEG", 4, ProjectSource, 0, true, "0000001111110", 0, 3, "Embedded"},
        {"all TIFFs, semi-automatic, VUO & JPEG", 4, TiffSource, 0, false, "1111111111000", 4, 7, "Embedded"},
        {"semi-automatic JPEG", 0, JpegSource, 3, false, "1111111111000", 0, 7, "Embedded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearBatchKeys();
        float progress = 0;
        BatchProcessDialog dialog(nullptr, &progress);
        QWidget* d = &dialog;
        // The output is chosen before the source kind, so a switch to the project kind has to
        // remap an output that is already selected.
        child<QComboBox>(d, "destinationImageFormat")->setCurrentIndex(c.output);
        child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(c.kind);
        child<QComboBox>(d, "exposuresNumber")->setCurrentIndex(c.exposures);
        child<QRadioButton>(d, c.automatic ? "automaticMode" : "semiAutomaticMode")->setChecked(true);
        QString seen;
        for (const char* name : watched)
            seen += enabled(d, name) ? '1' : '0';
        EXPECT_EQ(seen, QString::fromLatin1(c.expected));
        EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->currentIndex(), c.outputAfter);
        EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->count(), c.outputCount);
        // The profile shown follows the source kind: Adobe RGB for RAW, sRGB for HDR and Embedded
        // for the other kinds in these cases.
        EXPECT_EQ(child<QComboBox>(d, "colorProfiles")->currentText(), c.profile);
        EXPECT_EQ(dialog.isSemiAutomatic(), !c.automatic);
        // Leaving the project kind brings the project outputs back.
        child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(JpegSource);
        EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->count(), 7);
        EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->currentIndex(), c.outputAfter);
    }

    // GPS follows EXIF; quality presets and values follow each other.
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    QWidget* d = &dialog;
    child<QCheckBox>(d, "storeExif")->setChecked(true);
    EXPECT_TRUE(enabled(d, "storeGps"));
    child<QCheckBox>(d, "storeExif")->setChecked(false);
    EXPECT_FALSE(enabled(d, "storeGps"));
    // Index 3 sets 50; a value that no preset holds, such as 77, selects Other; 100 selects Best.
    child<QComboBox>(d, "qualityComboBox")->setCurrentIndex(3);
    EXPECT_EQ(child<QSpinBox>(d, "qualitySpinBox")->value(), 50);
    child<QSpinBox>(d, "qualitySpinBox")->setValue(77);
    EXPECT_EQ(child<QComboBox>(d, "qualityComboBox")->currentText(), QStringLiteral("Other"));
    child<QSpinBox>(d, "qualitySpinBox")->setValue(100);
    EXPECT_EQ(child<QComboBox>(d, "qualityComboBox")->currentText(), QStringLiteral("Best"));
}

// Both ways of closing must store all 23 keys, and a new dialog must show each stored value again.
TEST(BatchProcessDialog, TheKeysRoundTripWheneverTheDialogCloses)
{
    QTemporaryDir source, destination;
    // Both colour profiles are set, one per source kind, ending on HDR, so the last two expected
    // values are the HDR profile and then the RAW one.
    auto setEverything = [&](BatchProcessDialog& dialog) {
        QWidget* d = &dialog;
        child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(RawSource);
        child<QComboBox>(d, "colorProfiles")->setCurrentIndex(0); // sRGB, stored for RAW at once
        child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(HdrSource);
        child<QComboBox>(d, "colorProfiles")->setCurrentIndex(2); // ProPhoto RGB for HDR
        child<QLineEdit>(d, "sourceDirectory")->setText(source.path());
        child<QComboBox>(d, "exposuresNumber")->setCurrentIndex(5);
        child<QComboBox>(d, "sizeReduction")->setCurrentIndex(2);
        child<QCheckBox>(d, "alignImages")->setChecked(false);
        child<QCheckBox>(d, "removeGhosts")->setChecked(false);
        child<QCheckBox>(d, "panoramaMode")->setChecked(true);
        child<QCheckBox>(d, "autoLuminance")->setChecked(false);
        child<QRadioButton>(d, "destinationAnotherLocation")->setChecked(true);
        child<QCheckBox>(d, "renameDirectory")->setChecked(true);
        child<QLineEdit>(d, "destinationDirectory")->setText(destination.path());
        child<QRadioButton>(d, "filenameNumber")->setChecked(true);
        child<QComboBox>(d, "destinationImageFormat")->setCurrentIndex(6);
        child<QSpinBox>(d, "qualitySpinBox")->setValue(42);
        child<QCheckBox>(d, "storeExif")->setChecked(true);
        child<QCheckBox>(d, "storeGps")->setChecked(true);
        child<QCheckBox>(d, "convertToSrgb")->setChecked(false);
        child<QCheckBox>(d, "currentPreset")->setChecked(false);
        child<QRadioButton>(d, "semiAutomaticMode")->setChecked(true);
        child<PresetsList>(d, "presetsList")->setSelectedPresets({"Night", "Interior"});
    };
    // In kKeys order: "3" is the HDR source kind, "4" is the quality combo's Other for the spin
    // value 42, and the presets come back sorted, "Interior,Night", though they were set as Night,
    // Interior.
    const QStringList expected = {source.path(), "3", "5", "2", "false", "false", "true", "false", "false", "true",
                                  destination.path(), "true", "6", "4", "42", "true", "true", "false", "false",
                                  "false", "Interior,Night", "ProPhoto RGB", "sRGB"};
    // "(none)" stands for a key that was not stored, so it differs from any real value; string
    // lists are joined with commas so that each key compares as one string.
    auto stored = [] {
        QStringList values;
        for (const char* option : kKeys) {
            const QVariant v = Settings::value(batchKey(option), QStringLiteral("(none)"));
            values << (v.type() == QVariant::StringList ? v.toStringList().join(',') : v.toString());
        }
        return values;
    };

    const struct {
        const char* how;
        ModalScript::Step close;
    } closings[] = {
        {"Close", ModalScript::cancel()},
        {"Escape", [](MSDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.how);
        clearBatchKeys();
        {
            float progress = 0;
            BatchProcessDialog dialog(nullptr, &progress);
            setEverything(dialog);
            ModalScript script;
            script.then(closing.close);
            // The script answers the dialog's own modal run with the closing step; Close and
            // Escape both give Cancel.
            EXPECT_EQ(dialog.execute(createDefaultPreset()), MSDialog::Cancel);
        }
        EXPECT_EQ(stored(), expected);

        // A new dialog shows them all again.
        float progress = 0;
        BatchProcessDialog again(nullptr, &progress);
        QWidget* d = &again;
        EXPECT_EQ(child<QLineEdit>(d, "sourceDirectory")->text(), source.path());
        EXPECT_EQ(child<QComboBox>(d, "sourceImageFormat")->currentText(), QStringLiteral("HDR"));
        EXPECT_EQ(child<QComboBox>(d, "colorProfiles")->currentText(), QStringLiteral("ProPhoto RGB"));
        EXPECT_EQ(child<QComboBox>(d, "exposuresNumber")->currentText(), QStringLiteral("5"));
        EXPECT_EQ(child<QComboBox>(d, "sizeReduction")->currentText(), QStringLiteral("3x"));
        EXPECT_TRUE(child<QCheckBox>(d, "panoramaMode")->isChecked());
        EXPECT_FALSE(child<QCheckBox>(d, "autoLuminance")->isChecked());
        EXPECT_TRUE(child<QRadioButton>(d, "destinationAnotherLocation")->isChecked());
        EXPECT_TRUE(child<QCheckBox>(d, "renameDirectory")->isChecked());
        EXPECT_EQ(child<QLineEdit>(d, "destinationDirectory")->text(), destination.path());
        EXPECT_TRUE(child<QRadioButton>(d, "filenameNumber")->isChecked());
        EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->currentText(), QStringLiteral("VUO & TIFF-16"));
        EXPECT_EQ(child<QComboBox>(d, "qualityComboBox")->currentText(), QStringLiteral("Other"));
        EXPECT_EQ(child<QSpinBox>(d, "qualitySpinBox")->value(), 42);
        EXPECT_TRUE(child<QCheckBox>(d, "storeGps")->isChecked());
        EXPECT_FALSE(child<QCheckBox>(d, "convertToSrgb")->isChecked());
        EXPECT_FALSE(child<QCheckBox>(d, "currentPreset")->isChecked());
        EXPECT_TRUE(again.isSemiAutomatic());
        EXPECT_EQ(child<PresetsList>(d, "presetsList")->selectedPresets(), QStringList({"Interior", "Night"}));
        // Switching back to RAW shows the RAW profile, which is stored apart from the HDR one.
        child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(RawSource);
        EXPECT_EQ(child<QComboBox>(d, "colorProfiles")->currentText(), QStringLiteral("sRGB"));
    }

    // A failed check keeps the dialog open and stores nothing.
    clearBatchKeys();
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    child<QLineEdit>(&dialog, "sourceDirectory")->setText(source.path() + "/missing");
    ModalScript script;
    script.then(ModalScript::cancel());
    // canClose runs Start's check on a source folder that does not exist; the script cancels the
    // message, and afterwards no key may be stored.
    EXPECT_FALSE(BatchProcessDialogAccess::canClose(dialog, 1));
    EXPECT_EQ(script.seen.at(0).text, QStringLiteral("The source directory not exist."));
    for (const char* option : kKeys)
        EXPECT_FALSE(Settings::contains(batchKey(option))) << option;
}

TEST(BatchProcessDialog, StoredValuesOutOfRangeFallBackToDefaults)
{
    clearBatchKeys();
    // Each value is out of range or not a number: 9 is past the five source kinds, -4 is below 0,
    // "many" is not a number, 70 is past the output list and 1000 is above the quality range. Each
    // falls back to its default: 0, 3, 0, 0 and 90.
    Settings::setValue(batchKey("sourceImageFormat"), 9);
    Settings::setValue(batchKey("exposuresNumber"), -4);
    Settings::setValue(batchKey("sizeReduction"), "many");
    Settings::setValue(batchKey("destinationImageFormat"), 70);
    Settings::setValue(batchKey("qualitySpinBox"), 1000);
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    QWidget* d = &dialog;
    EXPECT_EQ(child<QComboBox>(d, "sourceImageFormat")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(d, "exposuresNumber")->currentIndex(), 3);
    EXPECT_EQ(child<QComboBox>(d, "sizeReduction")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(d, "destinationImageFormat")->currentIndex(), 0);
    EXPECT_EQ(child<QSpinBox>(d, "qualitySpinBox")->value(), 90);
    clearBatchKeys();
}

TEST(BatchProcessDialog, StartChecksTheChoices)
{
    struct Case {
        const char* what;
        // Every file is written empty; the "ten files, all in one" case passes with such files, so
        // the check goes by names and not by content.
        QStringList files; // relative to the source; a trailing "/" makes a folder
        int kind = JpegSource, exposures = 3, output = Output::Jpeg;
        bool automatic = true, current = true;
        QStringList presets;
        bool anotherLocation = false;
        QString destination; // relative to the scratch folder
        bool rename = false;
        QString message;     // empty: the check passes
        // perSeries is the number of exposures per image the check settles on, and presetCount the
        // number of presets the run gets.
        int perSeries = 0, presetCount = 0;
        QString outputFolder = QString(); // relative to the scratch folder
        QString missingSource = QString();
    };
    // The no-file case has a TIFF, a text file and a folder named like a JPEG, so none of them
    // counts. Ten files cannot split into series of three. "All" takes all ten, counting JPG,
    // jpeg, jpe, jfif and Jpg. Projects are one per image whatever the exposure count. An existing
    // result folder and its _01 lead to _02. The current preset plus Night gives two, yet a
    // project output or semi-automatic mode keeps one, even with no preset chosen.
    const Case cases[] = {
        {"missing source", {}, JpegSource, 3, 0, true, true, {}, false, {}, false, "The source directory not exist.",
         0, 0, {}, "gone"},
        {"no file of the kind", {"a.txt", "b.tif", "c.jpg/"}, JpegSource, 3, 0, true, true, {}, false, {}, false,
         "There isn't any proper file in the source directory."},
        {"ten files, three exposures", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg", "7.jpg", "8.jpg",
                                         "9.jpg", "10.jpg"},
         JpegSource, 3, 0, true, true, {}, false, {}, false, "Wrong number of exposures."},
        {"ten files, all in one", {"1.JPG", "2.jpeg", "3.jpe", "4.jfif", "5.jpg", "6.jpg", "7.jpg", "8.jpg", "9.jpg",
                                   "10.Jpg"},
         JpegSource, 0, 0, true, true, {}, false, {}, false, {}, 10, 1, "source/VUO-HDR_Result"},
        {"projects are single", {"a.vuox", "b.vuox"}, ProjectSource, 3, 0, true, true, {}, false, {}, false, {}, 1,
         1, "source/VUO-HDR_Result"},
        {"missing destination", {"a.jpg"}, JpegSource, 1, 0, true, true, {}, true, "nowhere", false,
         "The destination directory not exist."},
        {"another location", {"a.jpg"}, JpegSource, 1, 0, true, true, {}, true, "elsewhere", false, {}, 1, 1,
         "elsewhere"},
        {"result folder blocked by a file", {"a.jpg", "VUO-HDR_Result"}, JpegSource, 1, 0, true, true, {}, false, {},
         false, "Unable to create destination directory."},
        {"renamed result folder", {"a.jpg", "VUO-HDR_Result/", "VUO-HDR_Result_01/"}, JpegSource, 1, 0, true, true,
         {}, false, {}, true, {}, 1, 1, "source/VUO-HDR_Result_02"},
        {"no preset", {"a.jpg"}, JpegSource, 1, 0, true, false, {}, false, {}, false, "No preset selected."},
        {"two presets", {"a.jpg"}, JpegSource, 1, 0, true, true, {"Night"}, false, {}, false, {}, 1, 2,
         "source/VUO-HDR_Result"},
        {"project output keeps one", {"a.jpg"}, JpegSource, 1, Output::Project, true, true, {"Night", "Interior"},
         false, {}, false, {}, 1, 1, "source/VUO-HDR_Result"},
        {"semi-automatic keeps one", {"a.jpg"}, JpegSource, 1, 0, false, false, {"Night", "Interior"}, false, {},
         false, {}, 1, 1, "source/VUO-HDR_Result"},
        {"semi-automatic takes the current settings", {"a.jpg"}, JpegSource, 1, 0, false, false, {}, false, {},
         false, {}, 1, 1, "source/VUO-HDR_Result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRun run;
        for (const QString& file : c.files) {
            if (file.endsWith('/'))
                QDir(run.source()).mkpath(file);
            else
                writeFile(run.source() + "/" + file, QByteArray());
        }
        // The other-location folder exists in every case, so "elsewhere" passes while "nowhere"
        // fails.
        QDir(run.scratch.path()).mkpath("elsewhere");
        run.configure(c.kind, c.exposures, c.output, !c.automatic);
        run.choosePresets(c.current, c.presets);
        // The source is pointed at a scratch path that is never made.
        if (!c.missingSource.isEmpty())
            child<QLineEdit>(run.dialog.get(), "sourceDirectory")->setText(run.scratch.filePath(c.missingSource));
        if (c.anotherLocation) {
            child<QRadioButton>(run.dialog.get(), "destinationAnotherLocation")->setChecked(true);
            child<QLineEdit>(run.dialog.get(), "destinationDirectory")->setText(run.scratch.filePath(c.destination));
        }
        child<QCheckBox>(run.dialog.get(), "renameDirectory")->setChecked(c.rename);
        // A failing case expects one message box, which this step cancels.
        if (!c.message.isEmpty())
            run.script.then(ModalScript::cancel());
        const bool passed = BatchProcessDialogAccess::validate(*run.dialog);
        if (!c.message.isEmpty()) {
            EXPECT_FALSE(passed);
            ASSERT_EQ(run.script.seen.size(), 1u);
            EXPECT_EQ(run.script.seen[0].title, QStringLiteral("Batch process"));
            EXPECT_EQ(run.script.seen[0].text, c.message);
            continue;
        }
        ASSERT_TRUE(passed);
        // A passing check has already made the output folder, so it must exist as a directory.
        EXPECT_EQ(BatchProcessDialogAccess::exposuresPerImage(*run.dialog), c.perSeries);
        EXPECT_EQ(int(BatchProcessDialogAccess::presets(*run.dialog).size()), c.presetCount);
        EXPECT_EQ(BatchProcessDialogAccess::destinationPath(*run.dialog), run.scratch.filePath(c.outputFolder));
        EXPECT_TRUE(QFileInfo(run.scratch.filePath(c.outputFolder)).isDir());
        // The run's presets are copies: the originals stay as they are.
        for (const PresetPtr& p : BatchProcessDialogAccess::presets(*run.dialog))
            EXPECT_NE(p, run.current);
    }
}

TEST(BatchProcessDialog, ExistingOutputsAreAskedAboutOnce)
{
    // Two inputs with outputs already present still give a single question; Yes starts the run and
    // No leaves it stopped.
    for (int answer : {MSDialog::Yes, MSDialog::No}) {
        SCOPED_TRACE(answer);
        BatchRun run;
        for (const char* name : {"a.jpg", "b.jpg"})
            writeFile(run.source() + "/" + name, QByteArray());
        QDir(run.source()).mkpath("VUO-HDR_Result");
        writeFile(run.source() + "/VUO-HDR_Result/a-HDR.jpg", "old");
        writeFile(run.source() + "/VUO-HDR_Result/b-HDR.jpg", "old");
        run.configure(JpegSource, 1, Output::Jpeg, true);
        // The answer button is pressed by object name in the question box.
        run.script.then(ModalScript::press(answer == MSDialog::Yes ? "okButton" : "cancelButton"));
        EXPECT_EQ(run.pressStart(), answer == MSDialog::Yes);
        EXPECT_EQ(run.dialog->isRunning(), answer == MSDialog::Yes);
        EXPECT_EQ(run.started, answer == MSDialog::Yes ? 1 : 0);
        ASSERT_EQ(run.script.seen.size(), 1u);
        EXPECT_EQ(run.script.seen[0].title, QStringLiteral("Batch process"));
    }
}

TEST(BatchProcessDialog, SemiAutomaticStartNeedsTheMainWindowsConsent)
{
    BatchRun run;
    writeFile(run.source() + "/a.jpg", QByteArray());
    // The last argument turns on semi-automatic mode, which asks the main window before starting.
    run.configure(JpegSource, 1, Output::Jpeg, true);
    // Every receiver of the signal is removed, so nothing answers the question.
    QObject::disconnect(run.dialog.get(), &BatchProcessDialog::initializeSemiAutomaticMode, nullptr, nullptr);
    // No receiver counts as a refusal.
    EXPECT_FALSE(run.pressStart());
    // A receiver that answers false is refused like no receiver at all: nothing starts and the
    // dialog is not running.
    QObject::connect(run.dialog.get(), &BatchProcessDialog::initializeSemiAutomaticMode, [] { return false; });
    EXPECT_FALSE(run.pressStart());
    EXPECT_EQ(run.started, 0);
    EXPECT_FALSE(run.dialog->isRunning());
}

// Stop asks; No keeps the run and the dialog, Yes ends the run and the dialog stays open.
TEST(BatchProcessDialog, StopDuringARunAsks)
{
    BatchRun run;
    // Four copies of a real sample picture, so the run has actual work and is still going when
    // Stop is pressed.
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(QFile::copy(sampleRoomBracket()[1], run.source() + QStringLiteral("/s%1.jpg").arg(i)));
    run.configure(JpegSource, 1, Output::Jpeg, true);
    ASSERT_TRUE(run.pressStart());
    // Waits up to a minute for the first picture, so the run is surely under way before Stop is
    // tried.
    ASSERT_TRUE(spinUntil([&] { return run.pictureSignals >= 1; }, 60000));
    EXPECT_EQ(run.dialog->okButton()->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(child<QWidget>(run.dialog.get(), "sourceBox")->isEnabled());
    EXPECT_TRUE(child<QWidget>(run.dialog.get(), "progressBar")->isEnabled());

    run.script.then([](MSDialog* box) {
        EXPECT_EQ(qobject_cast<MessageBox*>(box)->messageLabel()->text(),
                  QStringLiteral("Do you want to stop the batch processing?"));
        // Clicks Cancel if the box shows one, otherwise No; either way the answer is "keep
        // running".
        box->cancelButton()->isVisible() ? box->cancelButton()->click() : box->noButton()->click();
    });
    // While a run is going, the Start button acts as Stop; after No the run goes on.
    EXPECT_FALSE(run.pressStart());
    EXPECT_TRUE(run.dialog->isRunning());
    // OK confirms the stop: the run ends, the cancel count becomes 1 and the form is usable again.
    run.script.then(ModalScript::ok());
    EXPECT_FALSE(run.pressStart());
    EXPECT_FALSE(run.dialog->isRunning());
    EXPECT_EQ(run.canceled, 1);
    EXPECT_EQ(run.dialog->okButton()->text(), QStringLiteral("Start"));
    EXPECT_TRUE(child<QWidget>(run.dialog.get(), "sourceBox")->isEnabled());
    EXPECT_FALSE(child<QWidget>(run.dialog.get(), "progressBar")->isEnabled());
}
