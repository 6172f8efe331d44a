// The history panel on a real Preset: the addItem rules, pages and their
// "Create mask" entry, composition of selected and hovered states, the rows
// wired to a real panel, and the round trip through a project file.
#include "RowDriver.h"

#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/ParameterControl.h"
#include "ui_ParameterControl.h"

#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "presets/PresetHistory.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>

using namespace RowDriver;

namespace {

// The two value slots these tests edit; a Step's key 1 and 2 stand for the addresses of exactly
// these slots.
constexpr int kB = PresetValue::Brightness;
constexpr int kC = PresetValue::Contrast;

// Builds an editable preset named "Edited" with one MaskPreset per number, appended in the order
// given, and passes each number for both of the mask constructor's numeric arguments.
PresetPtr presetWithMasks(std::initializer_list<int> maskNumbers)
{
    auto preset = std::make_shared<Preset>(QStringLiteral("Edited"));
    preset->predefined = false;
    for (int n : maskNumbers)
        preset->masks.append(std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(n), n, n));
    return preset;
}

// A panel that tracks a preset, and stands in for the main window: a
// selected state is applied to the tracked preset and handed back.
struct PanelRig {
    // Masks 3 and 5 are what the mask-page tests rely on: pages 3 and 5 have a mask, and a page
    // such as 7 has none.
    PresetPtr preset = presetWithMasks({3, 5});
    HistoryPanel panel;
    // Every presetSelected emission as (preset, page), in order.
    std::vector<std::pair<PresetPtr, int>> selected;
    // Every presetFocused emission; a null preset here means the hover ended.
    std::vector<std::pair<PresetPtr, int>> focused;
    // Every itemsChanged emission as (list size, current row).
    std::vector<std::pair<int, int>> items;
    // When true, a selection is copied into the tracked preset and handed back, as the main window
    // would; tests clear it to inspect the emitted preset while the tracked one stays unchanged.
    bool applySelections = true;

    PanelRig()
    {
        panel.addPreset(preset);
        QObject::connect(&panel, &HistoryPanel::presetSelected, [this](PresetPtr p, int page) {
            selected.emplace_back(p, page);
            // A null selection is recorded but never applied.
            if (applySelections && p) {
                *preset = *p;
                // Handing the applied copy back must add no entry;
                // ItemsChangedFollowsAddUndoAndRedo checks the count stays at 2.
                panel.addPreset(preset);
            }
        });
        QObject::connect(&panel, &HistoryPanel::presetFocused,
                         [this](PresetPtr p, int page) { focused.emplace_back(p, page); });
        QObject::connect(&panel, &HistoryPanel::itemsChanged, [this](int size, int row) { items.emplace_back(size, row); });
    }

    HistoryWidget* list(int page = 0) { return panel.list(page); }
    QStringList texts(int page = 0)
    {
        QStringList t;
        for (int r = 0; r < list(page)->count(); ++r)
            t << list(page)->item(r)->text();
        return t;
    }
    // Reads one value slot, Brightness unless told otherwise, from each row's snapshot in row
    // order.
    std::vector<int> snapshotValues(int page = 0, int index = kB)
    {
        std::vector<int> v;
        for (int r = 0; r < list(page)->count(); ++r)
            v.push_back(list(page)->snapshotAt(r)->values[index]);
        return v;
    }
    // Rows after the current row are drawn dimmed, the others not.
    void expectDimming(int page = 0)
    {
        // Row 0 is the reference colour, so with a non-empty list this check expects a current row
        // of at least 0; at -1 row 0 would be compared with its own dimmed colour.
        const HistoryWidget* l = list(page);
        for (int r = 0; r < l->count(); ++r) {
            const QColor c = l->item(r)->foreground().color();
            const QColor normal = l->item(0)->foreground().color();
            if (r <= l->currentRow())
                EXPECT_EQ(c, normal) << "page " << page << " row " << r;
            else
                EXPECT_EQ(c, normal.lighter(50)) << "page " << page << " row " << r;
        }
    }
};

// One step of an addItem script.
struct Step {
    enum Kind { Set, Add, Undo, Redo } kind;
    int value = 0;         // Set: Brightness; Add: unused
    const char* text = ""; // Add
    // Index into the keys array that is rebuilt before each step.
    int key = 0;           // Add: 0 null, 1 Brightness, 2 Contrast
    // Passed as addItem's last two arguments, in this order.
    bool close = false, merge = false;
};

Step set(int v) { return {Step::Set, v}; }
Step add(const char* text, int key, bool close = false, bool merge = false) { return {Step::Add, 0, text, key, close, merge}; }
Step undo() { return {Step::Undo}; }
Step redo() { return {Step::Redo}; }

// One addItem script, run on a cleared panel, with the list it must leave: row texts, each row's
// Brightness and the current row.
struct AddCase {
    const char* name;
    std::vector<Step> steps;
    QStringList texts;
    std::vector<int> values; // Brightness of each row's snapshot
    int currentRow;
};

// A function-local static, so the Range at the instantiation and every test index the same table.
const std::vector<AddCase>& addCases()
{
    // Trace of "undo from row 4 to 2": five null-key adds make rows 0 to 4; two undos leave row 2
    // current and, through the rig, Brightness back at 3; set(9) then an add under the Brightness
    // key drops rows 3 and 4 and appends "9" as row 3.
    static const std::vector<AddCase> cases = {
        {"one key, close false: one entry with the second text and state",
         {set(10), add("B: 10", 1), set(20), add("B: 20", 1)}, {"B: 20"}, {20}, 0},
        {"close true then the same key: two entries",
         {set(10), add("B: 10", 1, true), set(20), add("B: 20", 1)}, {"B: 10", "B: 20"}, {10, 20}, 1},
        {"another key opens a new entry",
         {set(10), add("B: 10", 1), set(20), add("C: 20", 2)}, {"B: 10", "C: 20"}, {10, 20}, 1},
        {"a null key never merges",
         {set(10), add("x", 0), set(20), add("y", 0)}, {"x", "y"}, {10, 20}, 1},
        {"undo from row 4 to 2, then a real change drops rows 3 and 4",
         {set(1), add("1", 0), set(2), add("2", 0), set(3), add("3", 0), set(4), add("4", 0), set(5), add("5", 0),
          undo(), undo(), set(9), add("9", 1)},
         {"1", "2", "3", "9"}, {1, 2, 3, 9}, 3},
        {"after undo an unchanged state records nothing and keeps the undone rows",
         {set(1), add("1", 0), set(2), add("2", 0), set(3), add("3", 0), undo(), add("same", 1)},
         {"1", "2", "3"}, {1, 2, 3}, 1},
        {"merge folds a change into the current entry under another key",
         {set(1), add("B: 1", 1), set(2), add("C: 2", 2, true, true)}, {"C: 2"}, {2}, 0},
        {"merge right after an unchanged addition opens a new entry",
         {set(1), add("B: 1", 1, true), add("B: 1", 1, true), set(2), add("B: 2", 1, true, true)},
         {"B: 1", "B: 2"}, {1, 2}, 1},
        {"an unchanged close ends the open entry",
         {set(1), add("B: 1", 1), add("B: 1", 1, true), set(2), add("B: 2", 1)}, {"B: 1", "B: 2"}, {1, 2}, 1},
        {"changing back to the current state records nothing",
         {set(1), add("B: 1", 1, true), set(2), set(1), add("B: 1", 1)}, {"B: 1"}, {1}, 0},
        {"undo at row 0 and redo at the last row do nothing",
         {set(1), add("1", 0), undo(), undo(), redo(), redo(), redo()}, {"1"}, {1}, 0},
        {"redo walks back down to the last row",
         {set(1), add("1", 0), set(2), add("2", 0), set(3), add("3", 0), undo(), undo(), redo()},
         {"1", "2", "3"}, {1, 2, 3}, 1},
    };
    return cases;
}

// One test per index of the table, so each case fails on its own.
class AddItemTable : public ::testing::TestWithParam<size_t> {};

TEST_P(AddItemTable, KeepsTheExpectedEntries)
{
    const AddCase& c = addCases()[GetParam()];
    SCOPED_TRACE(c.name);
    PanelRig rig;
    // Clearing first means only the script's own additions appear in the list.
    rig.panel.clear();
    for (const Step& s : c.steps) {
        // Key 0 is null, so those entries never merge with one another.
        void* keys[3] = {nullptr, &rig.preset->values[kB], &rig.preset->values[kC]};
        switch (s.kind) {
        case Step::Set:
            // Changes the state without telling the panel; only the next Add compares it with the
            // current entry.
            rig.preset->values[kB] = s.value;
            break;
        case Step::Add:
            rig.panel.addItem(QString::fromUtf8(s.text), keys[s.key], s.close, s.merge);
            // after each add the shown list's size and current row are announced when rows changed
            break;
        case Step::Undo:
            rig.panel.historyCallbacks().undo();
            break;
        case Step::Redo:
            rig.panel.historyCallbacks().redo();
            break;
        }
    }
    EXPECT_EQ(rig.texts(), c.texts);
    EXPECT_EQ(rig.snapshotValues(), c.values);
    EXPECT_EQ(rig.list()->currentRow(), c.currentRow);
    for (int r = 0; r < rig.list()->count(); ++r)
        EXPECT_EQ(rig.list()->snapshotAt(r)->description, rig.list()->item(r)->text());
    rig.expectDimming();
    // At least one itemsChanged must have been sent, and the last one must match the final size
    // and row.
    ASSERT_FALSE(rig.items.empty());
    EXPECT_EQ(rig.items.back(), std::make_pair(rig.list()->count(), rig.list()->currentRow()));
}

INSTANTIATE_TEST_SUITE_P(History, AddItemTable, ::testing::Range<size_t>(0, addCases().size()));

TEST(HistoryPanel, ItemsChangedFollowsAddUndoAndRedo)
{
    PanelRig rig;
    rig.panel.clear();
    rig.items.clear();
    auto& v = rig.preset->values[kB];
    v = 1;
    rig.panel.addItem("1", &v, true, false);
    v = 2;
    rig.panel.addItem("2", &v, true, false);
    rig.panel.historyCallbacks().undo();
    rig.panel.historyCallbacks().redo();
    // add gives (1, 0), the second add (2, 1), undo keeps the size and moves to row 0, redo back
    // to row 1.
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {2, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(rig.items, expected);
    // The undo selected row 0's state, which the stand-in window applied.
    ASSERT_EQ(rig.selected.size(), 2u);
    EXPECT_EQ(rig.selected[0].first->values[kB], 1);
    EXPECT_EQ(rig.selected[0].second, 0);
    EXPECT_EQ(rig.selected[1].first->values[kB], 2);
    EXPECT_EQ(rig.list()->count(), 2); // handing the applied copy back added nothing
}

// The first visit to a mask page adds a "Create mask" entry holding the mask's state at that
// moment (17); later visits add nothing.
TEST(HistoryPanel, CreateMaskOnTheFirstShowOfAPageOnly)
{
    PanelRig rig;
    rig.preset->mask(3)->values[kB] = 17;
    rig.panel.setPage(3);
    EXPECT_EQ(rig.texts(3), QStringList{"Create mask"});
    EXPECT_EQ(rig.list(3)->snapshotAt(0)->values[kB], 17);
    EXPECT_EQ(rig.items.back(), std::make_pair(1, 0));
    rig.panel.setPage(0);
    rig.panel.setPage(3);
    EXPECT_EQ(rig.list(3)->count(), 1);
    // A page whose mask is absent shows empty.
    rig.panel.setPage(7);
    EXPECT_EQ(rig.list(7)->count(), 0);
    // An empty list is announced as size 0 and current row -1, and the page is still switched.
    EXPECT_EQ(rig.items.back(), std::make_pair(0, -1));
    EXPECT_EQ(rig.panel.page(), 7);
}

// While disabled, addItem and both add callbacks record nothing; after re-enabling, add records
// again.
TEST(HistoryPanel, DisabledPanelRecordsNothing)
{
    PanelRig rig;
    rig.panel.clear();
    rig.panel.setEnabled(false);
    rig.preset->values[kB] = 5;
    rig.panel.addItem("B: 5", &rig.preset->values[kB], false, false);
    rig.panel.historyCallbacks().add("B: 5", &rig.preset->values[kB], false, false);
    rig.panel.historyCallbacks().addAt(0, "B: 5", &rig.preset->values[kB], false, false);
    EXPECT_EQ(rig.list()->count(), 0);
    rig.panel.setEnabled(true);
    rig.panel.historyCallbacks().add("B: 5", &rig.preset->values[kB], false, false);
    EXPECT_EQ(rig.list()->count(), 1);
}

TEST(HistoryPanel, SelectingOnAMaskPageComposesPageZeroWithThatMask)
{
    PanelRig rig;
    rig.panel.clear();
    auto& b = rig.preset->values[kB];
    b = 10;
    rig.panel.addItem("B: 10", &b, true, false);
    b = 20;
    rig.panel.addItem("B: 20", &b, true, false);
    rig.panel.historyCallbacks().undo(); // page 0 now stands at 10
    ASSERT_EQ(rig.preset->values[kB], 10);

    rig.panel.setPage(3);
    MaskPresetPtr mask3 = rig.preset->mask(3);
    // Recorded as a second entry on page 3 after "Create mask".
    mask3->values[kB] = 40;
    rig.panel.historyCallbacks().add("Mask B: 40", &mask3->values[kB], true, false);
    // Mask 5 is changed without any record; the composed preset still carries this 33.
    rig.preset->mask(5)->values[kC] = 33;
    ASSERT_EQ(rig.texts(3), (QStringList{"Create mask", "Mask B: 40"}));

    // Without applying, the emitted preset can be inspected while the tracked preset keeps page 0
    // at 10.
    rig.applySelections = false;
    rig.selected.clear();
    // Moving from row 1 to row 0 emits one selection for page 3.
    rig.list(3)->setCurrentRow(0);
    ASSERT_EQ(rig.selected.size(), 1u);
    const PresetPtr composed = rig.selected[0].first;
    EXPECT_EQ(rig.selected[0].second, 3);
    // Page 0's part comes from page 0's current entry, 10, not from the 20 that was undone.
    EXPECT_EQ(composed->values[kB], 10);
    ASSERT_EQ(composed->masks.size(), 2);
    EXPECT_EQ(composed->masks[0]->maskNumber, 3);
    // Mask 3 comes from the selected "Create mask" snapshot, taken before Brightness became 40.
    EXPECT_EQ(composed->masks[0]->values[kB], 0);
    EXPECT_EQ(composed->masks[1]->maskNumber, 5);
    EXPECT_EQ(composed->masks[1]->values[kC], 33);
    // The composed preset owns its masks.
    EXPECT_NE(composed->masks[0], mask3);
    EXPECT_NE(composed->masks[1], rig.preset->mask(5));
    rig.expectDimming(3);
}

TEST(HistoryPanel, HoverPreviewsAnEntryLeavingEndsItAndAClickRestoresIt)
{
    PanelRig rig;
    rig.panel.clear();
    auto& b = rig.preset->values[kB];
    for (int v : {1, 2, 3}) {
        b = v;
        rig.panel.addItem(QString::number(v), &b, true, false);
    }
    // Sized and shown so the rows get non-empty rectangles and mouse events reach the viewport.
    rig.panel.resize(341, 384);
    rig.panel.show();
    HistoryWidget* list = rig.list();
    const QRect rect = list->visualItemRect(list->item(1));
    ASSERT_FALSE(rect.isEmpty());
    // Hovering row 1 with no button held focuses its state (Brightness 2) on page 0 and selects
    // nothing.
    moveHeld(list->viewport(), rect.center(), Qt::NoButton);
    ASSERT_EQ(rig.focused.size(), 1u);
    ASSERT_TRUE(rig.focused[0].first);
    EXPECT_EQ(rig.focused[0].first->values[kB], 2);
    EXPECT_EQ(rig.focused[0].second, 0);
    EXPECT_EQ(list->currentRow(), 2); // hovering moves no row
    EXPECT_TRUE(rig.selected.empty());

    // A Leave on the panel ends the preview with a null focus.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&rig.panel, &leave);
    ASSERT_EQ(rig.focused.size(), 2u);
    EXPECT_FALSE(rig.focused[1].first);
    EXPECT_EQ(rig.focused[1].second, 0);

    // Clicking the entry restores it.
    click(list->viewport(), rect.center());
    EXPECT_EQ(list->currentRow(), 1);
    ASSERT_EQ(rig.selected.size(), 1u);
    EXPECT_EQ(rig.selected[0].first->values[kB], 2);
    EXPECT_EQ(rig.preset->values[kB], 2);
    rig.expectDimming();
}

TEST(HistoryPanel, RowsWiredToThePanelRecordUndoAndTruncate)
{
    PanelRig rig;
    rig.panel.clear();
    ParameterControl row;
    row.setLabelText(QStringLiteral("Brightness"));
    row.setParameter(&rig.preset->values[kB], &rig.preset->resetValues[resetIndexOf(kB)]);
    row.setHistoryCallbacks(rig.panel.historyCallbacks());
    row.resize(380, 24);
    row.show();
    // The stand-in window rebinds the row to the applied state, as panels do.
    QObject::connect(&rig.panel, &HistoryPanel::presetSelected, [&] {
        row.setParameter(&rig.preset->values[kB], &rig.preset->resetValues[resetIndexOf(kB)]);
    });

    // One drag records a single entry with the last value, 25.
    drag(row.form()->slider, 0, {10, 20, 25});
    EXPECT_EQ(rig.texts(), QStringList{"Brightness: 25"});
    // A second drag opens a new entry instead of merging into the first.
    drag(row.form()->slider, 25, {40});
    EXPECT_EQ(rig.texts(), (QStringList{"Brightness: 25", "Brightness: 40"}));

    rig.selected.clear();
    // Ctrl+Z in the spin box undoes to 25, and the rebound row shows 25.
    key(row.form()->spinBox, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(rig.selected.size(), 1u);
    EXPECT_EQ(rig.selected[0].first->values[kB], 25);
    EXPECT_EQ(rig.preset->values[kB], 25);
    EXPECT_EQ(row.form()->spinBox->value(), 25);
    EXPECT_EQ(rig.list()->currentRow(), 0);

    // A change after the undo drops the "Brightness: 40" entry and appends the new value as row 1.
    wheel(row.form()->slider, -120);
    EXPECT_EQ(rig.texts(), (QStringList{"Brightness: 25", "Brightness: 22"}));
    EXPECT_EQ(rig.list()->currentRow(), 1);
    rig.expectDimming();
}

// Fills all 13 lists: page 0 with edits of the preset, mask pages with a
// "Create mask" entry and edits of that mask, some lists undone part way.
void fillAllPages(PanelRig& rig)
{
    // Masks 1 to 12 give every mask page a mask to edit.
    rig.preset = presetWithMasks({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    rig.panel.clear();
    rig.panel.addPreset(rig.preset);
    // A point list is set so the saved snapshots carry more than plain values.
    rig.preset->points[pointListIndex(PointParameter::Hue, PointsKind)] = {{0.25, 0.5, 0.2f}};
    for (int page = 0; page < HistoryPanel::kPageCount; ++page) {
        rig.panel.setPage(page);
        MaskPreset& target = page == 0 ? *rig.preset : *rig.preset->mask(page);
        // page % 4 + 2 edits per page, each closed and with a new value, so each becomes its own
        // entry; page 2, for example, ends with "Create mask" and four edits, and two undos leave
        // row 2 current.
        for (int i = 1; i <= page % 4 + 2; ++i) {
            target.values[kB] = page * 10 + i;
            // The curve changes with each edit too, so snapshots differ in more than Brightness.
            target.curve[1] = QPointF(1.0, 1.0 - 0.01 * i);
            rig.panel.historyCallbacks().add(QStringLiteral("P%1 B: %2").arg(page).arg(i), &target.values[kB], true,
                                             false);
        }
        // page % 3 undos, so some lists end before their last row and the round trip must keep
        // that.
        for (int u = 0; u < page % 3; ++u)
            rig.panel.historyCallbacks().undo();
    }
    rig.panel.setPage(0);
}

TEST(HistoryPanel, ProjectRoundTripReproducesEveryList)
{
    PanelRig rig;
    // Keeps the undos in fillAllPages from rewriting the tracked preset.
    rig.applySelections = false;
    fillAllPages(rig);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.vuox"));
    auto picture = fixtures::syntheticPicture(40, 30);
    ASSERT_TRUE(picture->saveProject(path, rig.preset, rig.panel.presetHistory(), nullptr))
        << picture->errorText.toStdString();
    const auto loaded = HDRImage::loadProject(path);
    ASSERT_EQ(loaded->width(), 40) << loaded->errorText.toStdString();
    ASSERT_TRUE(loaded->projectHistory);

    PanelRig restored;
    restored.panel.clear();
    restored.panel.setPreset(loaded->projectPreset);
    // Cleared after setPreset so only setPresetHistory's announcement is compared.
    restored.items.clear();
    restored.panel.setPresetHistory(loaded->projectHistory);
    EXPECT_TRUE(restored.selected.empty());
    // Loading a history selects nothing and announces only page 0's size and current row.
    EXPECT_EQ(restored.items, (std::vector<std::pair<int, int>>{{rig.list(0)->count(), rig.list(0)->currentRow()}}));

    for (int page = 0; page < HistoryPanel::kPageCount; ++page) {
        SCOPED_TRACE(page);
        ASSERT_EQ(restored.texts(page), rig.texts(page));
        EXPECT_EQ(restored.list(page)->currentRow(), rig.list(page)->currentRow());
        for (int r = 0; r < rig.list(page)->count(); ++r)
            EXPECT_TRUE(restored.list(page)->snapshotAt(r)->equals(*rig.list(page)->snapshotAt(r))) << "row " << r;
        restored.expectDimming(page);
    }
    EXPECT_EQ(restored.list(0)->snapshotAt(0)->maskNumber, 0);
    // Page 0's first snapshot comes back as a whole Preset with mask number 0.
    EXPECT_TRUE(std::dynamic_pointer_cast<Preset>(restored.list(0)->snapshotAt(0)));
}

TEST(HistoryPanel, DamagedHistoryIsTakenAsWellAsItCanBe)
{
    PanelRig rig;
    rig.applySelections = false;
    auto history = std::make_shared<PresetHistory>();
    for (int v : {1, 2, 3}) {
        auto p = std::make_shared<Preset>(QStringLiteral("P"));
        p->values[kB] = v;
        p->description = QStringLiteral("B: %1").arg(v);
        history->appendPreset(p);
    }
    history->setCurrentIndex(-1); // what the stream reader leaves on a non-empty list
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Stray"), 1, 5); // number 5 filed under page 3
    mask->values[kC] = 44;
    mask->description = QStringLiteral("Create mask");
    history->appendMask(3, mask);
    history->setMaskCurrentIndex(3, 7);
    // Each list has its own current index; this one is set on a list with no entries.
    history->setMaskCurrentIndex(4, 2); // an empty list

    rig.panel.setPresetHistory(history);
    // A current index of -1 on a non-empty list is taken as row 0.
    EXPECT_EQ(rig.list(0)->currentRow(), 0);
    // An index of 7 past a one-entry list is taken as row 0.
    EXPECT_EQ(rig.list(3)->currentRow(), 0);
    EXPECT_EQ(rig.list(4)->currentRow(), -1);
    rig.expectDimming(0);

    // Selecting on page 3 puts the stray snapshot under number 3: the preset
    // never gets two masks of one number.
    rig.panel.setPage(3);
    // Clearing the row first makes setting row 0 a change, so a selection is emitted.
    rig.list(3)->setCurrentRow(-1);
    rig.list(3)->setCurrentRow(0);
    ASSERT_FALSE(rig.selected.empty());
    const PresetPtr composed = rig.selected.back().first;
    ASSERT_EQ(composed->masks.size(), 2);
    EXPECT_EQ(composed->masks[0]->maskNumber, 3);
    EXPECT_EQ(composed->masks[0]->values[kC], 44);
    EXPECT_EQ(composed->masks[1]->maskNumber, 5);
    // Mask 5 comes from the tracked preset, whose Contrast is untouched.
    EXPECT_EQ(composed->masks[1]->values[kC], 0);

    // An index past the end is taken as the last row, 2.
    history->setCurrentIndex(99);
    rig.panel.setPresetHistory(history);
    EXPECT_EQ(rig.list(0)->currentRow(), 2);

    // A null history empties every list and announces size 0, row -1.
    rig.panel.setPresetHistory(nullptr);
    for (int page = 0; page < HistoryPanel::kPageCount; ++page)
        EXPECT_EQ(rig.list(page)->count(), 0);
    EXPECT_EQ(rig.items.back(), std::make_pair(0, -1));
}

TEST(HistoryPanel, CallbacksOutlivingThePanelDoNothing)
{
    HistoryCallbacks callbacks;
    {
        HistoryPanel panel;
        callbacks = panel.historyCallbacks();
    }
    int v = 0;
    callbacks.add("x", &v, false, false);
    callbacks.addAt(99, "x", &v, false, false);
    callbacks.undo();
    callbacks.redo();
    callbacks.resetKey();
    SUCCEED();
}

} // namespace
