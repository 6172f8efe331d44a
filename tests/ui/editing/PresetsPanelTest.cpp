// The presets panel over the process-wide preset store of this test program's
// temporary home: filters, New with its refusals and failed writes, Update,
// Restore and Remove on entry, file and store, dimming, hit testing,
// thumbnails against a direct rendering, and the batch dialog's list.
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "ui/editing/PresetsList.h"
#include "ui/editing/PresetsPanel.h"

#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "imagefiles/IccProfile.h"
#include "presets/CurrentPreset.h"
#include "presets/PresetFile.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace {

using namespace PresetValue;

// Finds the panel's tool button by object name. The tests pass only the names homeButton,
// userButton, imageButton, newButton, saveButton, restoreButton and deleteButton.
QToolButton* button(PresetsPanel& panel, const char* name)
{
    return panel.findChild<QToolButton*>(QLatin1String(name));
}

// Reduces a preset list to its names in list order, so a whole list can be compared with one
// QStringList in a single expectation.
QStringList names(const std::vector<PresetPtr>& list)
{
    QStringList out;
    for (const PresetPtr& p : list)
        out << p->name;
    return out;
}

// Names of every preset in the process-wide store, in store order. Taken before and after an
// action, it shows that a refused or failed action left the store alone.
QStringList storeNames()
{
    QStringList out;
    for (const PresetPtr& p : allPresets())
        out << p->name;
    return out;
}

// Sends a synthetic mouse event straight to the widget, with no event loop in between.
void send(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton b = Qt::LeftButton)
{
    // Only a press reports its button as held. Release and move report no held buttons, matching
    // what the buttons look like after the event.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(b) : Qt::NoButton;
    // Moves carry no triggering button, so hover tests reach the panel without a click. Press and
    // release carry b.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : b, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Press and release at the same point make a click on whatever row lies under pos. The rows are
// hit-tested by the panel itself, not by child widgets.
void clickPresetRow(PresetsPanel& panel, const QPoint& pos)
{
    send(&panel, QEvent::MouseButtonPress, pos);
    send(&panel, QEvent::MouseButtonRelease, pos);
}

// A shown panel with both filters on and no thumbnails, the current preset a
// copy of Default, and a record of the panel's signals.
struct PresetsRig {
    // The constructor fixes the state that every test relies on.
    PresetsRig()
    {
        // The filter states are written before the panel is built, because a new panel reads them
        // from Settings (see FilterStatesPersist). Earlier tests may have left other values
        // behind.
        Settings::setValue(QStringLiteral("PresetsPanel/homeButton"), true);
        Settings::setValue(QStringLiteral("PresetsPanel/userButton"), true);
        Settings::setValue(QStringLiteral("PresetsPanel/imageButton"), false);
        // The global current preset gets a clone of the store's Default, not the Default object
        // itself. Tests change currentPreset freely to make the selection differ from the current
        // settings.
        currentPreset = findPresetByName(QStringLiteral("Default"))->clone();
        panel = std::make_unique<PresetsPanel>();
        panel->resize(300, 500);
        // Shown so that geometry, scroll bar visibility, hover and grab() behave as on screen.
        panel->show();
        QObject::connect(panel.get(), &PresetsPanel::presetModified, [this](const PresetPtr& p) { modified.push_back(p); });
        // As the main window does: a clicked preset becomes the current one.
        QObject::connect(panel.get(), &PresetsPanel::presetSelected, [this](const PresetPtr& p) {
            // Every emission is recorded in order, so a test can count them or check the last one.
            selected.push_back(p);
            // A clone again, so later edits to currentPreset never reach the clicked store entry.
            // Without this, dimming and Update could not be tested.
            currentPreset = p->clone();
            panel->setCurrentPreset(currentPreset);
        });
        QObject::connect(panel.get(), &PresetsPanel::presetFocused, [this](const PresetPtr& p) { focused.push_back(p); });
    }
    // The body resets the global before the members go. The panel is destroyed after currentPreset
    // is already empty.
    ~PresetsRig() { currentPreset.reset(); }

    // Gives the row of name among the entries the filters show now, or -1 if it is hidden.
    int indexOf(const QString& name) const { return names(panel->visibleEntries()).indexOf(name); }
    QPoint centreOf(const QString& name) const { return panel->entryRect(indexOf(name)).center(); }
    // Selects by a real click on the row's centre, so the presetSelected handler above runs as it
    // would for a user.
    void select(const QString& name) { clickPresetRow(*panel, centreOf(name)); }

    std::unique_ptr<PresetsPanel> panel;
    std::vector<PresetPtr> modified, selected, focused;
};

// A user preset in the store and its file, removed again at the end.
struct UserPreset {
    // Registers a user preset straight into the store. The EXPECT fails the test if the store
    // refuses the name.
    explicit UserPreset(const QString& name, int vibrance = 10)
    {
        auto p = std::make_shared<Preset>(name);
        // Marked as user-made, so the user filter shows it and Remove applies to it.
        p->predefined = false;
        p->values[Vibrance] = vibrance;
        EXPECT_TRUE(registerPredefinedPreset(p));
        preset = p;
    }
    ~UserPreset()
    {
        // The preset may already be gone, for example after a test clicked Remove. In that case
        // only the file is cleaned up.
        if (PresetPtr p = findPresetByName(preset->name))
            removePreset(p);
        // QFile::remove on a path with no file just returns false, so this is harmless when no
        // file was ever written.
        QFile::remove(presetsDir().filePath(preset->name + QStringLiteral(".prs")));
    }
    PresetPtr preset;
};

// The presets folder swapped for a plain file while it lives: nothing can be
// written there, whatever the rights of the user running the test.
struct BlockedFolder {
    // Renames the real folder aside and creates an empty file at its path. Any write that expects
    // a folder there fails.
    BlockedFolder()
        : folder(presetsDir().absolutePath())
    {
        EXPECT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
        // Opening for writing creates the empty file. It is closed when blocker leaves the
        // constructor.
        QFile blocker(folder);
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ~BlockedFolder()
    {
        // The plain file must go first, because the rename back cannot take a path that is still
        // in use.
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".away"), folder);
    }
    QString folder;
};

} // namespace

// Both filters on, plus one user preset: covers hiding, refusing to hide both, and how the
// selection survives hiding.
TEST(PresetsPanel, FiltersRefuseHidingBothAndBringBackAHiddenSelection)
{
    UserPreset mine(QStringLiteral("Mine"));
    PresetsRig rig;
    PresetsPanel& panel = *rig.panel;
    // With both filters on, every store preset is listed, Mine included.
    ASSERT_EQ(panel.visibleEntries().size(), allPresets().size());

    // Hiding the built-in presets with "Night" selected clears the selection.
    rig.select(QStringLiteral("Night"));
    ASSERT_EQ(panel.selectedPreset(), panel.entry(QStringLiteral("Night")));
    // Turns the built-in filter off. Only user presets remain, and the hidden selection is dropped
    // from view.
    button(panel, "homeButton")->click();
    EXPECT_FALSE(button(panel, "homeButton")->isChecked());
    EXPECT_EQ(names(panel.visibleEntries()), QStringList{QStringLiteral("Mine")});
    EXPECT_EQ(panel.selectedPreset(), nullptr);

    // The user presets cannot go as well: the button turns on again.
    button(panel, "userButton")->click();
    EXPECT_TRUE(button(panel, "userButton")->isChecked());
    EXPECT_EQ(names(panel.visibleEntries()), QStringList{QStringLiteral("Mine")});

    // Shown again, the hidden selection returns.
    button(panel, "homeButton")->click();
    // Night was never replaced by a click, so it comes back as the selection.
    EXPECT_EQ(panel.selectedPreset(), panel.entry(QStringLiteral("Night")));

    // Unless an entry was clicked meanwhile.
    button(panel, "homeButton")->click();
    // A click while Night is hidden replaces the remembered selection, so showing the built-ins
    // again keeps Mine.
    rig.select(QStringLiteral("Mine"));
    button(panel, "homeButton")->click();
    EXPECT_EQ(panel.selectedPreset(), panel.entry(QStringLiteral("Mine")));

    // setCurrentPreset selects only what the filters show.
    button(panel, "userButton")->click();
    panel.setCurrentPreset(mine.preset);
    EXPECT_EQ(panel.selectedPreset(), nullptr);
    // The lowercase lookup finds "Landscape", so store lookups ignore case. The panel's entry uses
    // the stored capitalisation.
    panel.setCurrentPreset(findPresetByName(QStringLiteral("landscape")));
    EXPECT_EQ(panel.selectedPreset(), panel.entry(QStringLiteral("Landscape")));
    button(panel, "userButton")->click();
}

TEST(PresetsPanel, FilterStatesPersist)
{
    {
        PresetsRig rig;
        button(*rig.panel, "userButton")->click();
        button(*rig.panel, "imageButton")->click();
    }
    // The defaults passed here are the opposite of the expected values, so a missing key fails the
    // check.
    EXPECT_FALSE(Settings::value(QStringLiteral("PresetsPanel/userButton"), true).toBool());
    EXPECT_TRUE(Settings::value(QStringLiteral("PresetsPanel/imageButton"), false).toBool());
    // A fresh panel with no rig reads the filters back. homeButton was not clicked and stays on.
    PresetsPanel panel;
    EXPECT_FALSE(button(panel, "userButton")->isChecked());
    EXPECT_TRUE(button(panel, "imageButton")->isChecked());
    EXPECT_TRUE(button(panel, "homeButton")->isChecked());
}

TEST(PresetsPanel, NewRefusesNamesBeforeWritingAndAsksAgainWithTheNameSelected)
{
    PresetsRig rig;
    // Three snapshots taken before any attempt: store, visible list and files on disk. Each
    // refused name must leave all three as they were.
    const QStringList storeBefore = storeNames();
    const QStringList listBefore = names(rig.panel->visibleEntries());
    const QStringList filesBefore = presetsDir().entryList(QDir::Files);
    // Only its first UTF-16 unit is used below, to end a name in half of a pair.
    const QString pair = QString::fromUtf8("\xF0\x9F\x8C\x83");
    const struct {
        QString name;
        QString reason;
    } cases[] = {
        {QStringLiteral("../escape"), QStringLiteral("A preset name cannot begin with a dot.")},
        {QStringLiteral("a/b"), QStringLiteral("A preset name cannot contain \"/\" or \"\\\".")},
        {QStringLiteral("a\\b"), QStringLiteral("A preset name cannot contain \"/\" or \"\\\".")},
        {QStringLiteral("x..y"), QStringLiteral("A preset name cannot contain \"..\".")},
        {QStringLiteral(".hidden"), QStringLiteral("A preset name cannot begin with a dot.")},
        {QStringLiteral("tab\there"), QStringLiteral("A preset name cannot contain control characters.")},
        {QStringLiteral("x") + pair.at(0), QStringLiteral("A preset name cannot contain unpaired surrogate characters.")},
        {QString(252, QLatin1Char('n')), QStringLiteral("A preset name is too long.")},
        {QStringLiteral("default"), QStringLiteral("This name already exists.")},
        {QStringLiteral("NIGHT"), QStringLiteral("This name already exists.")},
    };
    // Each case runs a fresh script of three answers: type the name, dismiss the refusal box, then
    // cancel the name dialog that opens again.
    for (const auto& c : cases) {
        ModalScript script;
        script.then(ModalScript::type(c.name)).then(ModalScript::cancel()).then(ModalScript::cancel());
        button(*rig.panel, "newButton")->click();
        // Exactly three dialogs: name, refusal, name again. The message names the case that
        // failed.
        ASSERT_EQ(script.seen.size(), 3u) << qPrintable(c.name);
        EXPECT_EQ(script.seen[0].title, QStringLiteral("Create preset"));
        EXPECT_EQ(script.seen[1].title, QStringLiteral("Create preset"));
        // The refusal text is checked per case, so each rule must report its own reason.
        EXPECT_EQ(script.seen[1].text, c.reason) << qPrintable(c.name);
        EXPECT_EQ(script.seen[2].title, QStringLiteral("Create preset"));
        // The reopened dialog's text is the refused name, ready to be corrected.
        EXPECT_EQ(script.seen[2].text, c.name) << "the dialog opens again with the name selected";
        EXPECT_EQ(storeNames(), storeBefore);
        EXPECT_EQ(names(rig.panel->visibleEntries()), listBefore);
        EXPECT_EQ(presetsDir().entryList(QDir::Files), filesBefore);
        // No refusal may emit presetModified.
        EXPECT_TRUE(rig.modified.empty());
    }
    // The empty name never gets past the dialog: OK stays disabled.
    {
        ModalScript script;
        // A step can be a function that inspects the dialog itself. Here it checks that OK is
        // disabled for an empty name, then cancels.
        script.then([](MSDialog* d) {
            EXPECT_FALSE(d->okButton()->isEnabled());
            d->cancelButton()->click();
        });
        button(*rig.panel, "newButton")->click();
    }
}

TEST(PresetsPanel, NewAfterARefusalTakesTheCorrectedName)
{
    PresetsRig rig;
    // The current settings are changed before New, to show the created preset takes its values
    // from currentPreset.
    currentPreset->values[Saturation] = 33;
    ModalScript script;
    // The script expects "Interior" to be refused, with a box to dismiss. The name dialog then
    // reopens and takes the corrected name.
    script.then(ModalScript::type(QStringLiteral("Interior"))).then(ModalScript::cancel())
        .then(ModalScript::type(QStringLiteral("Interior 2")));
    button(*rig.panel, "newButton")->click();
    ASSERT_EQ(script.seen.size(), 3u);

    // Looked up in lowercase to show that the saved name keeps the typed case and is still found.
    const PresetPtr created = findPresetByName(QStringLiteral("interior 2"));
    ASSERT_TRUE(created);
    EXPECT_FALSE(created->predefined);
    EXPECT_EQ(created->name, QStringLiteral("Interior 2"));
    EXPECT_EQ(created->values[Saturation], 33);
    // The panel lists the same object the store holds, not a copy.
    EXPECT_EQ(rig.panel->entry(QStringLiteral("Interior 2")), created) << "the store's own object";
    EXPECT_EQ(rig.panel->selectedPreset(), created);
    ASSERT_EQ(rig.modified.size(), 1u);
    EXPECT_EQ(rig.modified[0], created);
    EXPECT_TRUE(QFile::exists(presetsDir().filePath(QStringLiteral("Interior 2.prs"))));
    // A user preset can be removed. Update is off because the new entry holds exactly the current
    // settings.
    EXPECT_TRUE(button(*rig.panel, "deleteButton")->isEnabled());
    EXPECT_FALSE(button(*rig.panel, "saveButton")->isEnabled());

    // Removes the preset again, so later tests see the store unchanged.
    button(*rig.panel, "deleteButton")->click();
    EXPECT_FALSE(findPresetByName(QStringLiteral("Interior 2")));
}

TEST(PresetsPanel, NewIntoAnUnwritableFolderRegistersNothingAndARetryWrites)
{
    PresetsRig rig;
    // A selection made before the failed New must still be there afterwards.
    rig.select(QStringLiteral("Natural"));
    const QStringList storeBefore = storeNames();
    const QStringList listBefore = names(rig.panel->visibleEntries());
    {
        BlockedFolder blocked;
        ModalScript script;
        // Only two answers: the name, then the error box. The failure is reported as an error, not
        // by reopening the name dialog.
        script.then(ModalScript::type(QStringLiteral("Fresh"))).then(ModalScript::cancel());
        button(*rig.panel, "newButton")->click();
        ASSERT_EQ(script.seen.size(), 2u);
        EXPECT_EQ(script.seen[1].title, QStringLiteral("Create preset"));
        EXPECT_EQ(script.seen[1].text, QStringLiteral("Error occurred while saving the preset."));
        // A failed write must not leave an entry in the store or the list.
        EXPECT_EQ(storeNames(), storeBefore);
        EXPECT_EQ(names(rig.panel->visibleEntries()), listBefore);
        EXPECT_EQ(rig.panel->selectedPreset(), rig.panel->entry(QStringLiteral("Natural")))
            << "the previous selection stays";
        EXPECT_TRUE(rig.modified.empty());
    }
    // The folder is back, so the same name now succeeds. The failed attempt registered nothing
    // that would make it a duplicate.
    ModalScript script;
    script.then(ModalScript::type(QStringLiteral("Fresh")));
    button(*rig.panel, "newButton")->click();
    EXPECT_TRUE(QFile::exists(presetsDir().filePath(QStringLiteral("Fresh.prs"))));
    EXPECT_EQ(findPresetByName(QStringLiteral("Fresh")), rig.panel->entry(QStringLiteral("Fresh")));
    EXPECT_EQ(rig.modified.size(), 1u);
    // Cleans up the created preset.
    button(*rig.panel, "deleteButton")->click();
}

TEST(PresetsPanel, UpdateAndRestoreABuiltInPreset)
{
    PresetsRig rig;
    PresetsPanel& panel = *rig.panel;
    rig.select(QStringLiteral("Landscape"));
    *currentPreset = *findPresetByName(QStringLiteral("Landscape"));
    // The buttons are recomputed only on this call, after currentPreset has changed.
    panel.updateButtons();
    // A built-in preset equal to the current settings offers no Update, no Restore and no Remove.
    EXPECT_FALSE(button(panel, "saveButton")->isEnabled());
    EXPECT_FALSE(button(panel, "restoreButton")->isEnabled());
    EXPECT_FALSE(button(panel, "deleteButton")->isEnabled());

    // The current settings change: the selection dims and Update is offered.
    currentPreset->values[Brightness] = 42;
    // A mask is added as well. The Update below must not carry it into the entry.
    currentPreset->masks.append(std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 1));
    panel.updateButtons();
    EXPECT_TRUE(panel.isSelectionModified());
    EXPECT_TRUE(button(panel, "saveButton")->isEnabled());

    // Update copies the current values into the entry but leaves masks out, and marks the built-in
    // as modified.
    button(panel, "saveButton")->click();
    const PresetPtr entry = panel.entry(QStringLiteral("Landscape"));
    EXPECT_EQ(entry->values[Brightness], 42);
    EXPECT_TRUE(entry->modified);
    EXPECT_TRUE(entry->predefined);
    EXPECT_TRUE(entry->masks.isEmpty());
    EXPECT_FALSE(panel.isSelectionModified());
    // Once modified, a built-in offers Restore. Update is off again because entry and settings
    // agree apart from the masks.
    EXPECT_TRUE(button(panel, "restoreButton")->isEnabled());
    EXPECT_FALSE(button(panel, "saveButton")->isEnabled());
    ASSERT_EQ(rig.modified.size(), 1u);
    EXPECT_EQ(rig.modified[0], entry);
    // File and store follow.
    const PresetReadResult read = readPresetXml(presetsDir().filePath(QStringLiteral("Landscape.prs")));
    ASSERT_FALSE(read.hasError());
    EXPECT_EQ(read.preset().values[Brightness], 42);
    EXPECT_TRUE(read.preset().modified);
    EXPECT_EQ(findPresetByName(QStringLiteral("Landscape"))->values[Brightness], 42);
    EXPECT_TRUE(findPresetByName(QStringLiteral("Landscape"))->modified);

    // Restore puts back the factory values and clears modified in entry, store and file, then
    // emits presetModified a second time.
    button(panel, "restoreButton")->click();
    // A freshly built Landscape preset serves as the factory reference. Masks are left out of the
    // comparison.
    const PresetPtr factory = createLandscapePreset();
    EXPECT_TRUE(entry->equalsWithoutMasks(*factory));
    EXPECT_FALSE(entry->modified);
    EXPECT_FALSE(button(panel, "restoreButton")->isEnabled());
    EXPECT_TRUE(findPresetByName(QStringLiteral("Landscape"))->equalsWithoutMasks(*factory));
    EXPECT_FALSE(findPresetByName(QStringLiteral("Landscape"))->modified);
    const PresetReadResult restored = readPresetXml(presetsDir().filePath(QStringLiteral("Landscape.prs")));
    EXPECT_FALSE(restored.preset().modified);
    EXPECT_EQ(restored.preset().values[Brightness], factory->values[Brightness]);
    EXPECT_EQ(rig.modified.size(), 2u);
    // The current settings still hold 42: the restored selection is dimmed.
    EXPECT_TRUE(panel.isSelectionModified());
}

TEST(PresetsPanel, AnUpdateThatCannotBeWrittenKeepsTheOldFileAndSaysSo)
{
    // A user preset, with its file present before the write is blocked.
    UserPreset mine(QStringLiteral("Kept"), 10);
    PresetsRig rig;
    rig.select(QStringLiteral("Kept"));
    currentPreset->values[Vibrance] = 70;
    rig.panel->updateButtons();
    const QString file = presetsDir().filePath(QStringLiteral("Kept.prs"));
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The old bytes are kept, to compare after the failed write.
    const QByteArray before = original.readAll();
    original.close();
    {
        // Moved aside with its folder and put back afterwards: the write
        // fails, and the test sees whether the old file was touched.
        BlockedFolder blocked;
        ModalScript script;
        script.then(ModalScript::cancel());
        // Update fails while the folder is blocked. One error box titled "Save preset" must
        // appear.
        button(*rig.panel, "saveButton")->click();
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].title, QStringLiteral("Save preset"));
        EXPECT_EQ(script.seen[0].text, QStringLiteral("Error occurred while saving the preset."));
    }
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The file is unchanged byte for byte once the folder is back.
    EXPECT_EQ(after.readAll(), before);
    // The in-memory entry still took the new values, although the file did not.
    EXPECT_EQ(rig.panel->entry(QStringLiteral("Kept"))->values[Vibrance], 70) << "the entry keeps the new values";
}

TEST(PresetsPanel, RemoveTakesTheEntryAwayEvenWhenTheFileStays)
{
    UserPreset gone(QStringLiteral("Gone"));
    UserPreset stuck(QStringLiteral("Stuck"));
    PresetsRig rig;
    rig.select(QStringLiteral("Gone"));
    {
        // A script with no steps: a successful remove is expected to open no box.
        ModalScript script; // no box
        button(*rig.panel, "deleteButton")->click();
    }
    EXPECT_FALSE(rig.panel->entry(QStringLiteral("Gone")));
    EXPECT_FALSE(findPresetByName(QStringLiteral("Gone")));
    EXPECT_FALSE(QFile::exists(presetsDir().filePath(QStringLiteral("Gone.prs"))));
    EXPECT_EQ(rig.panel->selectedPreset(), nullptr);
    // With no selection, Remove is off, and a remove emits no presetModified.
    EXPECT_FALSE(button(*rig.panel, "deleteButton")->isEnabled());
    EXPECT_TRUE(rig.modified.empty());

    // A file that cannot be deleted: a folder full of something stands in its place.
    const QString file = presetsDir().filePath(QStringLiteral("Stuck.prs"));
    // The file is replaced by a folder that is not empty. Removing it as a file fails.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
    rig.select(QStringLiteral("Stuck"));
    ModalScript script;
    script.then(ModalScript::cancel());
    // Remove reports the failed delete in a "Remove preset" box, but still drops the entry from
    // panel and store.
    button(*rig.panel, "deleteButton")->click();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, QStringLiteral("Remove preset"));
    EXPECT_EQ(script.seen[0].text, QStringLiteral("Error occurred while removing the preset."));
    EXPECT_FALSE(rig.panel->entry(QStringLiteral("Stuck")));
    EXPECT_FALSE(findPresetByName(QStringLiteral("Stuck")));
    QDir(file).removeRecursively();
}

TEST(PresetsPanel, TheGapBelowAnEntryBelongsToItAndTheSelectionDims)
{
    PresetsRig rig;
    PresetsPanel& panel = *rig.panel;
    const QRect first = panel.entryRect(0);
    const QRect second = panel.entryRect(1);
    // QRect::bottom() is top + height - 1. If the first entry spans rows 0..17, rows 18 and 19 are
    // the gap and the second starts at 20: 20 - 17 = 3.
    EXPECT_EQ(second.top() - first.bottom(), 3) << "two pixels between entries";
    const std::vector<PresetPtr> list = panel.visibleEntries();

    const struct {
        int y;
        int entry; // -1: none
    } cases[] = {
        {first.top(), 0}, {first.bottom(), 0}, {first.bottom() + 1, 0}, {first.bottom() + 2, 0},
        {second.top(), 1}, {first.top() - 1, -1},
    };
    for (const auto& c : cases) {
        // A hover sets the focused preset, compared after each move.
        send(&panel, QEvent::MouseMove, QPoint(first.center().x(), c.y));
        EXPECT_EQ(panel.focusedPreset(), c.entry < 0 ? nullptr : list[c.entry]) << c.y;
    }
    // A click in the gap selects the entry above it.
    clickPresetRow(panel, QPoint(first.center().x(), first.bottom() + 2));
    EXPECT_EQ(panel.selectedPreset(), list[0]);
    ASSERT_EQ(rig.selected.size(), 1u);

    QEvent leave(QEvent::Leave);
    // Leaving the panel clears the focus and emits presetFocused with null.
    QApplication::sendEvent(&panel, &leave);
    EXPECT_EQ(panel.focusedPreset(), nullptr);
    EXPECT_EQ(rig.focused.back(), nullptr);

    // Painted: selected, then dimmed while the settings differ, undimmed when they agree again.
    const StylePalette& palette = StylePalette::instance();
    *currentPreset = *list[0];
    panel.updateButtons();
    // grab() has device pixels, so the logical point is scaled by the pixel ratio before the
    // colour is read.
    auto colourAt = [&](const QPoint& p) { return panel.grab().toImage().pixelColor(p * panel.devicePixelRatioF()); };
    // Three pixels in from the top right corner, a spot inside the row's background.
    const QPoint inside(first.right() - 3, first.top() + 3);
    EXPECT_EQ(colourAt(inside).rgb(), palette.selectedWindow().rgb());
    // The settings now differ from the selected entry, which is painted dimmed.
    currentPreset->values[Contrast] += 5;
    panel.updateButtons();
    QColor dim = palette.window();
    const QColor base = palette.selectedWindow();
    const QColor seen = colourAt(inside);
    // The dimmed colour is halfway between the selection colour and the window colour, within 2.
    // For example, a red of 200 over 40 is expected near 120.
    EXPECT_NEAR(seen.red(), (base.red() + dim.red()) / 2, 2);
    EXPECT_NEAR(seen.green(), (base.green() + dim.green()) / 2, 2);
    EXPECT_NEAR(seen.blue(), (base.blue() + dim.blue()) / 2, 2);
    // Undoing the change makes settings and entry agree again, and the plain selection colour
    // returns.
    currentPreset->values[Contrast] -= 5;
    panel.updateButtons();
    EXPECT_EQ(colourAt(inside).rgb(), palette.selectedWindow().rgb());
}

TEST(PresetsPanel, ThumbnailsAreThePreviewRenderedUnderEachPreset)
{
    // A fixed sRGB display transform, so the thumbnails and the reference below go through the
    // same display LUT.
    updateDisplayTransform(srgbProfile());
    PresetsRig rig;
    PresetsPanel& panel = *rig.panel;
    button(panel, "imageButton")->click();
    // Thumbnails on but no picture: frames of 138 pixels with nothing in them.
    EXPECT_EQ(panel.entryHeight(), 138) << "no picture: empty frames";

    const auto picture = fixtures::syntheticPicture(512, 256);
    panel.setPreviewImage(picture);
    const auto& preview = panel.previewImage();
    ASSERT_TRUE(preview);
    const double d = panel.devicePixelRatioF();
    const int drawWidth = panel.findChild<QWidget*>(QStringLiteral("drawArea"))->width();
    // The scroll bar state changes the width the thumbnails may use.
    const int e = panel.findChild<QScrollBar*>()->isHidden() ? 15 : 0;
    // Scale fitted to the width and capped at 149 device pixels of height. With d = 1, drawWidth
    // 280 and the bar hidden: min(252/512, 149/256) = 0.492, giving 251×125.
    const double s = std::min(d * (drawWidth - 13 - e) / 512.0, d * 149 / 256.0);
    EXPECT_EQ(preview->width(), int(512 * s));
    EXPECT_EQ(preview->height(), int(256 * s));
    // Entry height is the thumbnail's logical height plus 24.
    EXPECT_EQ(panel.entryHeight(), int(preview->height() / d) + 24);

    // Each thumbnail is the scaled picture rendered under its own preset.
    const auto reference = HDRImage::createScaled(*picture, float(s), false);
    for (const char* name : {"Default", "Night", "Neutral"}) {
        const PresetPtr entry = panel.entry(QLatin1String(name));
        const auto thumb = panel.thumbnail(entry);
        ASSERT_TRUE(thumb) << name;
        reference->setToneMapParams(buildToneMapParams(*entry));
        QImage expected(reference->width(), reference->height(), QImage::Format_RGB32);
        // Renders row by row into the QImage's scan lines through the display LUT.
        reference->renderArgb32LutAll([&](int row) { return expected.scanLine(row); }, displayLut());
        EXPECT_EQ(*thumb, expected) << name;
    }
    // Night and Neutral must differ, so that the equality checks above cannot pass with one image
    // shared by all entries.
    EXPECT_NE(*panel.thumbnail(panel.entry(QStringLiteral("Night"))),
              *panel.thumbnail(panel.entry(QStringLiteral("Neutral"))));

    // The list is longer than the panel: the scroll bar appears.
    EXPECT_FALSE(panel.findChild<QScrollBar*>()->isHidden());

    // Switching thumbnails off keeps them; closing the picture drops them.
    button(panel, "imageButton")->click();
    // Thumbnails off: rows are 18 pixels again, but the thumbnails already made are kept.
    EXPECT_EQ(panel.entryHeight(), 18);
    EXPECT_TRUE(panel.thumbnail(panel.entry(QStringLiteral("Default"))));
    // Dropping the preview drops every thumbnail.
    panel.clearPreviewImage();
    EXPECT_FALSE(panel.thumbnail(panel.entry(QStringLiteral("Default"))));

    // A panel narrower than the thumbnail margins makes no copy.
    QWidget* drawArea = panel.findChild<QWidget*>(QStringLiteral("drawArea"));
    // A fixed width of 20 is smaller than the margins. With the bar hidden, the formula above
    // gives 20 - 13 - 15 = -8.
    drawArea->setFixedWidth(20);
    // Lets the layout apply the new width before the picture is set.
    QApplication::processEvents();
    ASSERT_EQ(drawArea->width(), 20);
    panel.setPreviewImage(picture);
    EXPECT_FALSE(panel.previewImage());
    EXPECT_FALSE(panel.thumbnail(panel.entry(QStringLiteral("Default"))));
}

TEST(PresetsPanel, TheWheelScrollsWithinTheList)
{
    PresetsRig rig;
    PresetsPanel& panel = *rig.panel;
    auto* bar = panel.findChild<QScrollBar*>();
    EXPECT_TRUE(bar->isHidden()) << "eight entries of 18 pixels fit";
    // With 138-pixel frames the list is taller than the panel, and the bar appears.
    button(panel, "imageButton")->click(); // 138-pixel frames: they do not fit
    ASSERT_FALSE(bar->isHidden());
    const int n = int(panel.visibleEntries().size());

    auto wheel = [&](int delta) {
        const QPoint p = panel.entryRect(0).center();
        // A plain vertical wheel step of 120 per notch, sent at the first row.
        QWheelEvent event(p, panel.mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&panel, &event);
    };
    // Scrolling up at the top leaves the value at 0.
    wheel(120);
    EXPECT_EQ(bar->value(), 0) << "already at the top";
    wheel(-120);
    EXPECT_GT(bar->value(), 0);
    // Capped at 200 steps, so a bar that stops moving ends the loop instead of hanging the test.
    for (int i = 0; i < 200 && bar->value() < bar->maximum(); ++i)
        wheel(-120);
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled to the end, the last entry keeps the 2-pixel gap below it too.
    const QWidget* drawArea = panel.findChild<QWidget*>(QStringLiteral("drawArea"));
    // At the end of the scroll, the last entry keeps its 2-pixel gap before the draw area's
    // bottom.
    EXPECT_EQ(panel.entryRect(n - 1).bottom() + 2, drawArea->geometry().bottom());
    // Thumbnails off: the list fits again, the bar hides and its value returns to 0.
    button(panel, "imageButton")->click();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->value(), 0);
}

TEST(PresetsList, ChecksByNameAndDropsNamesOfRemovedPresets)
{
    // Held by pointer so the preset can be removed partway through the test.
    auto zeta = std::make_unique<UserPreset>(QStringLiteral("Zeta"));
    PresetsList list;
    // Only names of existing presets are kept. The lowercase "default" matches none, though the
    // store lookup ignores case.
    list.setSelectedPresets({QStringLiteral("Zeta"), QStringLiteral("Default"), QStringLiteral("default")});
    // "default" differs from "Default" in case: another name, of no preset.
    EXPECT_EQ(list.selectedPresets(), (QStringList{QStringLiteral("Default"), QStringLiteral("Zeta")}));

    const QList<QCheckBox*> boxes = list.widget()->findChildren<QCheckBox*>();
    // One checkbox per preset in the store.
    ASSERT_EQ(boxes.size(), int(allPresets().size()));
    EXPECT_EQ(boxes[0]->pos(), QPoint(5, 5));
    EXPECT_EQ(boxes[1]->pos(), QPoint(138, 5));
    EXPECT_EQ(boxes[2]->pos(), QPoint(5, 23));
    // Two columns at x 5 and 138 and rows 18 pixels apart from y 5. With 9 boxes, (9 + 1) / 2 = 5
    // rows, and the height is 18 × 5 + 4 = 94.
    EXPECT_EQ(list.widget()->size(), QSize(266, 18 * ((boxes.size() + 1) / 2) + 4));
    // Checking a box by hand adds its name to the selection.
    for (QCheckBox* box : boxes)
        if (box->text() == QStringLiteral("Night"))
            box->setChecked(true);
    EXPECT_EQ(list.selectedPresets(),
              (QStringList{QStringLiteral("Default"), QStringLiteral("Night"), QStringLiteral("Zeta")}));

    // Removes Zeta from the store. The rebuild then drops its name from the checked list.
    zeta.reset();
    list.rebuild();
    EXPECT_EQ(list.selectedPresets(), (QStringList{QStringLiteral("Default"), QStringLiteral("Night")}));
}
