// The masks panel: mask numbers and serials, the buttons' limits, removal
// keeping rows and masks in one order, shortcuts, tools and auto-mask
// reports, overlay settings, the hover preview, thumbnails from the small
// picture and the mask-opacity history entry.
#include "MaskPictures.h"
#include "RecordingHistory.h"

#include "GuiTestSupport.h"
#include "ui/editing/MaskPanel.h"
#include "ui/editing/MasksPanel.h"
#include "ui/editing/Slider.h"
#include "ui/look/Settings.h"

#include "ui_MaskPanel.h"
#include "ui_MasksPanel.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Everything the panel reports, in order, as short texts.
struct Reports {
    // Appended by the listeners in the order the panel fires its callbacks; take() drains it, so
    // each check sees only the reports since the previous take.
    QStringList events;

    // Registers one listener on each callback the panel's MaskToolCallbacks offers and turns its
    // arguments into text with arg(). The tests' expected texts show a flag as 1 or 0 and a float
    // such as 0.7 in its shortest form.
    void listen(MasksPanel& panel)
    {
        // The callbacks object is held by value, and the reports in the tests show that listeners
        // added through this copy still hear the panel.
        const MaskToolCallbacks c = panel.maskToolCallbacks();
        c.addNewMaskListener([this](int n) { events << QStringLiteral("new %1").arg(n); });
        c.addDuplicateMaskListener([this](int s, int n) { events << QStringLiteral("duplicate %1 %2").arg(s).arg(n); });
        c.addInvertMaskListener([this](int n) { events << QStringLiteral("invert %1").arg(n); });
        c.addClearMaskListener([this](int n) { events << QStringLiteral("clear %1").arg(n); });
        c.addRemoveMaskListener([this](int n) { events << QStringLiteral("remove %1").arg(n); });
        c.addToolListener([this](const MasksTools::Tools& t) { events << QStringLiteral("tool %1").arg(int(t)); });
        c.addBrushListener([this](int s, float h) { events << QStringLiteral("brush %1 %2").arg(s).arg(h); });
        c.addToolsOpacityListener([this](float o) { events << QStringLiteral("opacity %1").arg(o); });
        c.addAutoMaskListener([this](bool on) { events << QStringLiteral("auto %1").arg(on); });
        c.addCurrentMaskListener([this](int n, int p) { events << QStringLiteral("current %1 %2").arg(n).arg(p); });
        c.addMaskHoverListener([this](int n) { events << QStringLiteral("hover %1").arg(n); });
        c.addOverlayListener([this] { events << QStringLiteral("overlay"); });
    }
    // Returns what was gathered and empties the log. The tests call it and discard the result to
    // drop reports they do not check.
    QStringList take()
    {
        QStringList out = events;
        events.clear();
        return out;
    }
};

// Gives the fixture a picture, which the panel needs before New is enabled (see
// TwelveMasksAtMost).
std::shared_ptr<HDRImage> smallPicture() { return MaskPictures::twoColours(120, 80, 60); }

// Sets up a panel on an empty preset named Test, optionally with a picture. Reports are recorded
// only after setup, so whatever setPreset and setImage fire in the constructor never reaches the
// log.
struct PanelFixture {
    MasksPanel panel;
    PresetPtr preset = std::make_shared<Preset>(QStringLiteral("Test"));
    Reports reports;

    explicit PanelFixture(bool withImage = true)
    {
        // Both flags are false here: not keeping the masks and not refreshing only.
        // ThumbnailsComeFromTheSmallPicture exercises each flag separately.
        panel.setPreset(preset, false, false);
        if (withImage)
            panel.setImage(smallPicture());
        // Listening starts last, so the first take() in a test holds only what the test itself
        // caused.
        reports.listen(panel);
    }
    Ui::MasksPanel& ui() { return *panel.form(); }
    QListWidget& list() { return *ui().masksList; }
    // Row 0 is the base image row, and mask rows start at 1. The tests rely on row r showing
    // preset->masks[r - 1].
    int numberOfRow(int r) { return panel.row(r)->maskNumber; }
};

} // namespace

TEST(MasksPanel, NumbersAndSerials)
{
    PanelFixture f;
    // The first New gets the lowest free number (1) and the next serial (1). The name is built
    // from the serial, and the new row is inserted at row 1 and selected.
    f.ui().newButton->click();
    ASSERT_EQ(f.preset->masks.size(), 1);
    EXPECT_EQ(f.preset->masks[0]->maskNumber, 1);
    EXPECT_EQ(f.preset->masks[0]->serial, 1);
    EXPECT_EQ(f.preset->masks[0]->name, QStringLiteral("Mask 1"));
    // New masks go in at row 1, directly under the base row, so preset->masks[0] is always the
    // newest.
    EXPECT_EQ(f.list().currentRow(), 1);
    // The selection is reported before the creation. The second number of "current" matches the
    // previously selected mask: 0 for the base row here, and 2 in the duplicate case below.
    EXPECT_EQ(f.reports.take(), (QStringList{"current 1 0", "new 1"}));
    // A new row opens its name editor at once, so the user can type a name straight away.
    EXPECT_TRUE(f.panel.row(1)->form()->widget->isVisibleTo(f.panel.row(1))); // the name editor is open

    // Two masks (numbers 1, 2; serials 1, 2); remove the first: the next is number 1, serial 3.
    f.ui().newButton->click();
    // Base row plus two masks. The newest (number 2, serial 2) is at row 1, and mask 1 is pushed
    // to row 2.
    ASSERT_EQ(f.list().count(), 3);
    EXPECT_EQ(f.numberOfRow(1), 2);
    // Row 2 holds mask 1 (serial 1). The reports caused by this selection are dropped so the next
    // check sees only the removal.
    f.list().setCurrentRow(2); // mask 1, serial 1
    f.reports.take();
    // Remove reports the number of the mask it took away, ahead of any selection report that
    // follows.
    f.ui().removeButton->click();
    EXPECT_EQ(f.reports.take().first(), QStringLiteral("remove 1"));
    // Only mask 2 (serial 2) is left. The new mask takes the lowest free number, 1, and serial 2 +
    // 1 = 3. Its name follows the serial, giving "Mask 3", not the number.
    f.ui().newButton->click();
    EXPECT_EQ(f.preset->masks[0]->maskNumber, 1);
    EXPECT_EQ(f.preset->masks[0]->serial, 3);
    EXPECT_EQ(f.preset->masks[0]->name, QStringLiteral("Mask 3"));

    // Serials follow the largest among the masks shown: remove the newest
    // (serial 3) and its serial comes back.
    f.list().setCurrentRow(1);
    // Removing serial 3 leaves only serial 2 among the masks shown, so the next New gets 2 + 1 = 3
    // again.
    f.ui().removeButton->click();
    f.ui().newButton->click();
    EXPECT_EQ(f.preset->masks[0]->serial, 3);
    EXPECT_EQ(f.preset->masks[0]->maskNumber, 1);

    // Duplicate mask 2 (row 2 now): reports (2, lowest free number).
    f.list().setCurrentRow(2);
    ASSERT_EQ(f.numberOfRow(2), 2);
    f.reports.take();
    // The duplicate reports the source number (2) and the lowest free number: 1 and 2 are taken,
    // so 3. Its serial and name go one past the largest shown serial (3), giving "Mask 4". The
    // copy starts at opacity 100.
    f.ui().duplicateButton->click();
    EXPECT_EQ(f.reports.take(), (QStringList{"current 3 2", "duplicate 2 3"}));
    EXPECT_EQ(f.preset->masks[0]->name, QStringLiteral("Mask 4"));
    EXPECT_EQ(f.preset->masks[0]->opacity, 100);
}

TEST(MasksPanel, TwelveMasksAtMost)
{
    // A fresh panel selects the base row. New only needs a picture, while Duplicate, Remove and
    // widget2 need a mask row selected.
    PanelFixture f;
    // Base row selected: no duplicate, no mask operations.
    EXPECT_TRUE(f.ui().newButton->isEnabled());
    EXPECT_FALSE(f.ui().duplicateButton->isEnabled());
    EXPECT_FALSE(f.ui().removeButton->isEnabled());
    EXPECT_FALSE(f.ui().widget2->isEnabled());
    // Eleven masks leave one free slot, so New stays enabled. The newest mask is selected, which
    // enables Duplicate and widget2.
    for (int i = 0; i < 11; ++i)
        f.ui().newButton->click();
    EXPECT_TRUE(f.ui().newButton->isEnabled());
    EXPECT_TRUE(f.ui().duplicateButton->isEnabled());
    EXPECT_TRUE(f.ui().widget2->isEnabled());
    // The twelfth mask fills the panel, so New and Duplicate both switch off, since a duplicate
    // would be a thirteenth mask.
    f.ui().newButton->click();
    EXPECT_EQ(f.preset->masks.size(), 12);
    EXPECT_FALSE(f.ui().newButton->isEnabled());
    EXPECT_FALSE(f.ui().duplicateButton->isEnabled());
    // A click past the limit (the shortcut of a disabled button does nothing either).
    f.ui().newButton->click();
    EXPECT_EQ(f.preset->masks.size(), 12);
    // Rows insert at the top, so the numbers are sorted before checking that 1 to 12 each appear
    // exactly once.
    std::vector<int> numbers;
    for (const MaskPresetPtr& m : f.preset->masks)
        numbers.push_back(m->maskNumber);
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(numbers[i], i + 1);

    // Without a picture: no New, no reports of the selection.
    PanelFixture bare(false);
    EXPECT_FALSE(bare.ui().newButton->isEnabled());
    // Even with a full preset and a mask row selected, a panel without a picture sends no reports
    // (this take also covers whatever setPreset fired) and keeps Duplicate off.
    bare.panel.setPreset(f.preset, false, false);
    bare.list().setCurrentRow(3);
    EXPECT_TRUE(bare.reports.take().isEmpty());
    EXPECT_FALSE(bare.ui().duplicateButton->isEnabled());
}

TEST(MasksPanel, RemoveKeepsRowsAndMasksInOneOrder)
{
    PanelFixture f;
    // Five masks: rows 1 to 5 show numbers 5 down to 1.
    for (int i = 0; i < 5; ++i)
        f.ui().newButton->click();
    QSignalSpy selected(&f.panel, &MasksPanel::maskPresetSelected);
    // Removes a middle row, then the last (row 4 of four masks), then the first, then the last
    // again (row 2 of two). Each removal must keep rows and masks aligned at every position.
    for (const int r : {3, 4, 1, 2}) {
        f.list().setCurrentRow(r);
        // The spy is cleared after selecting, so only the signals caused by the removal are
        // inspected.
        selected.clear();
        f.ui().removeButton->click();
        // The invariant: one row per mask plus the base row, with row i showing masks[i - 1].
        ASSERT_EQ(f.list().count(), f.preset->masks.size() + 1);
        for (int i = 1; i < f.list().count(); ++i)
            EXPECT_EQ(f.numberOfRow(i), f.preset->masks[i - 1]->maskNumber) << "after removing row " << r;
        // The selection names the mask now at its position.
        const int now = f.list().currentRow();
        ASSERT_FALSE(selected.isEmpty());
        const MaskPresetPtr last = selected.last().at(0).value<MaskPresetPtr>();
        // The last maskPresetSelected carries the mask now at the current row, or null when the
        // selection fell to the base row.
        EXPECT_EQ(last, now >= 1 ? f.preset->masks[now - 1] : nullptr);
        // currentMask is the number shown by the current row, or 0 for the base row.
        EXPECT_EQ(f.panel.currentMask(), now >= 1 ? f.numberOfRow(now) : 0);
    }
}

TEST(MasksPanel, ShortcutsActOnlyWithTheBrush)
{
    PanelFixture f;
    // Key clicks reach the panel's shortcuts only in an active window, so the test waits for
    // activation before sending any.
    f.panel.show();
    f.panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.panel));
    // A mask must be selected for the tool row to take shortcuts.
    f.ui().newButton->click();
    f.reports.take();
    // A digit sets the tools opacity in tenths: 7 gives 70% on the button and 0.7 in the report.
    // Key 0 gives 100%.
    QTest::keyClick(&f.panel, Qt::Key_7);
    EXPECT_EQ(f.ui().opacityButton->text(), QStringLiteral("70%"));
    EXPECT_EQ(f.reports.take(), QStringList{"opacity 0.7"});
    QTest::keyClick(&f.panel, Qt::Key_0);
    EXPECT_EQ(f.ui().opacityButton->text(), QStringLiteral("100%"));
    f.reports.take();

    // Sizes: "]" to 5 reports once, a second "]" nothing; "[" and Ctrl+brackets step.
    QTest::keyClick(&f.panel, Qt::Key_BracketRight);
    EXPECT_EQ(f.reports.take(), QStringList{"brush 5 0.5"});
    QTest::keyClick(&f.panel, Qt::Key_BracketRight);
    EXPECT_TRUE(f.reports.take().isEmpty());
    // Ctrl+[ steps the hardness from 0.5 to 0.25 and leaves the size at 5.
    QTest::keyClick(&f.panel, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(f.reports.take(), QStringList{"brush 5 0.25"});

    // With the fill the keys do nothing.
    f.ui().fillButton->click();
    EXPECT_EQ(f.reports.take(), (QStringList{"tool 0", "tool 1"})); // the button switched off first
    // Neither the digit nor the bracket reaches the opacity or the brush; the button still reads
    // 100%.
    QTest::keyClick(&f.panel, Qt::Key_3);
    QTest::keyClick(&f.panel, Qt::Key_BracketLeft);
    EXPECT_EQ(f.ui().opacityButton->text(), QStringLiteral("100%"));
    EXPECT_TRUE(f.reports.take().isEmpty());

    // A brush menu choice selects the brush again.
    emit f.panel.brushMenuWidget()->parametersChanged();
    EXPECT_EQ(f.reports.take(), (QStringList{"tool 1", "tool 0", "brush 5 0.25"}));
    EXPECT_EQ(f.panel.maskToolCallbacks().currentTool(), MasksTools::Brush);
    // Each gradient button sets currentTool directly; currentTool reads the live state.
    f.ui().radialGradientButton->click();
    EXPECT_EQ(f.panel.maskToolCallbacks().currentTool(), MasksTools::RadialGradient);
    f.ui().linerGradientButton->click();
    EXPECT_EQ(f.panel.maskToolCallbacks().currentTool(), MasksTools::LinearGradient);
}

TEST(MasksPanel, AutoMaskAndSensitivity)
{
    PanelFixture f;
    // The getters on the copy read live values, as the change of autoMask() after the trigger
    // shows.
    f.ui().newButton->click(); // the tool row is enabled with a mask selected
    f.reports.take();
    const MaskToolCallbacks c = f.panel.maskToolCallbacks();
    EXPECT_FALSE(c.autoMask());
    // Defaults: auto-mask off, sensitivity 0.75, brush 4 at hardness 0.5, tools opacity 1.
    EXPECT_EQ(c.autoMaskSensitivity(), 0.75f);
    EXPECT_EQ(c.brushSize(), 4);
    EXPECT_EQ(c.brushHardness(), 0.5f);
    EXPECT_EQ(c.toolsOpacity(), 1.0f);
    // Choosing a sensitivity also turns auto-mask on, and the choice produces two "auto 1"
    // reports. High is 1.5, twice the default.
    f.ui().actionHighSensitivity->trigger();
    EXPECT_TRUE(c.autoMask());
    EXPECT_EQ(c.autoMaskSensitivity(), 1.5f);
    EXPECT_EQ(f.reports.take(), (QStringList{"auto 1", "auto 1"}));
    // The button turns auto-mask off but keeps the chosen sensitivity.
    f.ui().autoButton->click();
    EXPECT_EQ(f.reports.take(), QStringList{"auto 0"});
    // The levels seen here are 0.75 / 4 = 0.1875 for very low and 0.75 × 4 = 3.0 for very high.
    f.ui().actionVeryLowSensitivity->trigger();
    EXPECT_EQ(c.autoMaskSensitivity(), 0.1875f);
    f.ui().actionVeryHighSensitivity->trigger();
    EXPECT_EQ(c.autoMaskSensitivity(), 3.0f);
}

TEST(MasksPanel, HoverPreviewsRowsAndLeavingReturnsToTheSelection)
{
    PanelFixture f;
    f.ui().newButton->click();
    f.ui().newButton->click(); // rows: base, mask 2, mask 1; mask 2 selected
    // The panel is sized and shown, and events processed, so the rows are laid out before the
    // hover events are sent.
    f.panel.resize(300, 300);
    f.panel.show();
    QApplication::processEvents();
    f.reports.take();
    // The spy starts after setup, so it counts only the hover previews.
    QSignalSpy selected(&f.panel, &MasksPanel::maskPresetSelected);
    QEvent enter(QEvent::Enter);
    // Entering row 2 previews mask 1 (masks[1]) through maskPresetSelected and reports hover 1.
    QApplication::sendEvent(f.panel.row(2), &enter);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.last().at(0).value<MaskPresetPtr>(), f.preset->masks[1]);
    // A second enter on the already hovered row sends nothing; the report list below holds only
    // one "hover 1".
    QApplication::sendEvent(f.panel.row(2), &enter); // already hovered
    // Hovering the base row previews null and reports hover 0.
    QApplication::sendEvent(f.panel.row(0), &enter);
    EXPECT_EQ(selected.last().at(0).value<MaskPresetPtr>(), nullptr);
    EXPECT_EQ(f.reports.take(), (QStringList{"hover 1", "hover 0"}));
    QEvent leave(QEvent::Leave);
    // Leaving the list returns the preview to the selected mask 2 (masks[0]) and reports hover -1.
    QApplication::sendEvent(&f.list(), &leave);
    EXPECT_EQ(selected.last().at(0).value<MaskPresetPtr>(), f.preset->masks[0]);
    EXPECT_EQ(f.reports.take(), QStringList{"hover -1"});
    // Leaving with the selected row hovered re-selects nothing.
    const int before = selected.size();
    QApplication::sendEvent(f.panel.row(1), &enter);
    QApplication::sendEvent(&f.list(), &leave);
    EXPECT_EQ(selected.size(), before + 1);
}

TEST(MasksPanel, ThumbnailsComeFromTheSmallPicture)
{
    PanelFixture f;
    f.ui().newButton->click();
    f.ui().newButton->click(); // masks 2 (row 1) and 1 (row 2)
    // Newest first: row 1 is mask 2 and row 2 is mask 1.
    MaskPanel* row = f.panel.row(2);
    ASSERT_EQ(row->maskNumber, 1);
    EXPECT_TRUE(row->thumbnailReady); // new masks show the empty pattern at once
    EXPECT_FALSE(row->hasContent);

    // Paint mask 1 of a new small picture of another size: every thumbnail is remade.
    auto picture = MaskPictures::twoColours(90, 60, 45);
    // Paints on mask 1 of the new picture only and commits the stroke before the panel reads it.
    picture->setCurrentMask(1);
    picture->paintStrength = 1.0f;
    picture->paintFill(10, 5, 40, 30);
    picture->commitStroke();
    f.panel.setImage(picture);
    // Thumbnails take the size of the small picture.
    ASSERT_EQ(row->thumbnail.size(), QSize(90, 60));
    EXPECT_TRUE(row->hasContent);
    // Mask 2 was not painted, so its row reports no content.
    EXPECT_FALSE(f.panel.row(1)->hasContent);
    const std::vector<uint8_t> mask = MaskPictures::maskOf(*picture, 1);
    // Each thumbnail pixel's alpha equals the mask byte at index y × 90 + x, meaning rows are
    // stored one after another at width 90.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x)
            ASSERT_EQ(qAlpha(row->thumbnail.pixel(x, y)), mask[size_t(y) * 90 + x]) << x << "," << y;
    EXPECT_EQ(qRed(row->thumbnail.pixel(20, 20)), 192);

    // A number without a row, or a row without a thumbnail: nothing happens.
    f.panel.updateThumbnail(7);
    f.panel.updateThumbnail(0);
    f.panel.updateThumbnail(-3);
    f.panel.maskToolCallbacks().updateThumbnail(99);

    // A preset applied from a project: rows with null thumbnails until the
    // thumbnails are made anew.
    auto project = std::make_shared<Preset>(QStringLiteral("Project"));
    project->masks.append(std::make_shared<MaskPreset>(QStringLiteral("Sky"), 4, 1));
    project->masks[0]->opacity = 35;
    project->masks[0]->enabled = false;
    // Replacing the preset rebuilds the rows from it. The row's opacity button shows "35" without
    // a percent sign, and its checkbox follows enabled.
    f.panel.setPreset(project, false, false);
    ASSERT_EQ(f.list().count(), 2);
    EXPECT_TRUE(f.panel.row(1)->thumbnail.isNull());
    EXPECT_EQ(f.panel.row(1)->form()->opacityButton->text(), QStringLiteral("35"));
    EXPECT_FALSE(f.panel.row(1)->form()->maskEnabled->isChecked());
    // updateThumbnail skips rows whose thumbnail is null; only updateThumbnails(true) creates
    // them.
    f.panel.updateThumbnail(1); // null thumbnail: skipped
    EXPECT_TRUE(f.panel.row(1)->thumbnail.isNull());
    // updateThumbnails(true) builds the thumbnail at the picture's size and marks the row as
    // having content.
    f.panel.updateThumbnails(true);
    EXPECT_EQ(f.panel.row(1)->thumbnail.size(), QSize(90, 60));
    EXPECT_TRUE(f.panel.row(1)->hasContent);

    // Refresh only: opacities follow, rows stay.
    MaskPanel* kept = f.panel.row(1);
    auto refreshed = project->clone();
    refreshed->masks[0]->opacity = 80;
    f.panel.setPreset(refreshed, false, true);
    EXPECT_EQ(f.panel.row(1), kept);
    EXPECT_EQ(kept->form()->opacityButton->text(), QStringLiteral("80"));

    // Keeping the masks: a new preset takes over the same mask objects; rows stay.
    auto next = std::make_shared<Preset>(QStringLiteral("Next"));
    // With the second flag set (keep masks), the new preset's list holds the same shared pointers
    // as before (== compares the pointers), and the row stays.
    f.panel.setPreset(next, true, false);
    EXPECT_TRUE(next->masks == refreshed->masks);
    EXPECT_EQ(f.panel.row(1), kept);

    // Dropping the picture removes every mask row and disables New, as in a panel built without an
    // image.
    f.panel.clearImage();
    EXPECT_EQ(f.list().count(), 1);
    EXPECT_FALSE(f.ui().newButton->isEnabled());
}

TEST(MasksPanel, RowCallbacksEditTheMaskAndRecordTheOpacity)
{
    PanelFixture f;
    // The recording fake counts what the panel tells the history.
    RecordingHistory history;
    f.panel.setHistoryCallbacks(history.callbacks());
    f.ui().newButton->click();
    f.ui().newButton->click();
    MaskPanel* row = f.panel.row(2); // mask 1
    QSignalSpy changed(&f.panel, &MasksPanel::parametersChanged);
    // The row callbacks are static and take the row. Row 2 is mask 1, which is masks[1].
    MaskPanel::renameCallback(row, QStringLiteral("Sky"));
    EXPECT_EQ(f.preset->masks[1]->name, QStringLiteral("Sky"));
    MaskPanel::enabledCallback(row, false);
    EXPECT_FALSE(f.preset->masks[1]->enabled);
    // Both calls write the opacity, but only the call with true adds a history entry, worded with
    // the final value. Rename, enable and the two opacity calls make four parametersChanged.
    MaskPanel::opacityCallback(row, 55, false);
    MaskPanel::opacityCallback(row, 40, true);
    EXPECT_EQ(f.preset->masks[1]->opacity, 40);
    EXPECT_EQ(changed.size(), 4);
    ASSERT_EQ(history.adds.size(), 1u);
    // A single entry with no key, closed and not merged, going by the field order of the
    // open/closed helpers in ParameterControlTest.
    EXPECT_EQ(history.adds[0], (RecordedAdd{1, QStringLiteral("Opacity: 40%"), nullptr, true, false}));

    // Overlay suppression from the rows and from the tools-opacity popup.
    MaskPanel::overlayCallback(false);
    EXPECT_TRUE(maskOverlaySuppressed.load());
    MaskPanel::overlayCallback(true);
    EXPECT_FALSE(maskOverlaySuppressed.load());
    // Opening the tools-opacity popup suppresses the overlay while it is shown.
    QMenu* popup = f.ui().opacityButton->menu();
    popup->popup(QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_TRUE(maskOverlaySuppressed.load());
    // A release on the slider closes the popup.
    QTest::mouseRelease(f.panel.toolsOpacityWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 6));
    QApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(maskOverlaySuppressed.load());
    // At least four "overlay" reports are expected: the two row callbacks plus the popup opening
    // and closing.
    EXPECT_GE(f.reports.take().count(QStringLiteral("overlay")), 4); // each change reported
}

// A fresh settings store in a child: the stored overlay state, then red
// chosen while the overlay is hidden.
GUI_TEST_CHILD(MasksPanelOverlaySettings)
{
    // Built in a child process with a fresh store, so it starts from what the parent wrote into
    // the settings file.
    MasksPanel panel;
    Ui::MasksPanel& ui = *panel.form();
    // Prints the four values in the order of Case::first: visible, colour, green checked, red
    // checked.
    std::printf("%d %d %d %d\n", ui.masksVisible->isChecked(), maskOverlayColor.load(),
                ui.actionGreenColor->isChecked(), ui.actionRedColor->isChecked());
    // Unchecking the visibility checkbox clears the shared maskOverlayVisible.
    ui.masksVisible->setChecked(false);
    std::printf("%d\n", int(maskOverlayVisible.load()));
    // Choosing a colour while hidden also makes the overlay visible again. This line must print "1
    // 1 2": checked, visible, colour 2.
    ui.actionRedColor->trigger();
    std::printf("%d %d %d\n", ui.masksVisible->isChecked(), int(maskOverlayVisible.load()), maskOverlayColor.load());
    // The settings are written out before the child exits, so the parent can read them back from
    // the file.
    Settings::instance()->sync();
    return 0;
}

TEST(MasksPanel, OverlaySettings)
{
    // An invalid QVariant means the key is not written at all, so the panel's defaults apply.
    struct Case {
        QVariant color, visible;
        QString first; // visible, colour, green checked, red checked
    };
    // Nothing stored gives visible with colour 1 and green checked. A stored 3 with hidden reads
    // back as colour 1 with green checked and not visible. A stored 2 gives red checked.
    const Case cases[] = {
        {QVariant(), QVariant(), QStringLiteral("1 1 1 0")},
        {3, false, QStringLiteral("0 1 1 0")},
        {2, true, QStringLiteral("1 2 0 1")},
    };
    for (const Case& c : cases) {
        QTemporaryDir home;
        // The expectations assume the child's settings store resolves to this file under the
        // temporary home.
        const QString file = home.path() + "/.config/VUO-HDR/SettingsWenda.ini";
        {
            // Kept in its own scope so QSettings writes the file on destruction, before the child
            // starts.
            QSettings settings(file, QSettings::IniFormat);
            if (c.color.isValid())
                settings.setValue(QStringLiteral("MasksPanel/maskColor"), c.color);
            if (c.visible.isValid())
                settings.setValue(QStringLiteral("MasksPanel/maskVisible"), c.visible);
        }
        const GuiTest::ChildResult result = GuiTest::runChild(QStringLiteral("MasksPanelOverlaySettings"), home.path());
        ASSERT_EQ(result.exitCode, 0);
        const QStringList lines = result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One line from construction, one after hiding, and one after choosing red.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], c.first);
        EXPECT_EQ(lines[1], QStringLiteral("0"));
        // Whatever the starting state, every case ends visible with colour 2, both printed by the
        // child and stored in the file.
        EXPECT_EQ(lines[2], QStringLiteral("1 1 2"));
        QSettings settings(file, QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("MasksPanel/maskColor")).toInt(), 2);
        EXPECT_EQ(settings.value(QStringLiteral("MasksPanel/maskVisible")).toBool(), true);
    }
}
