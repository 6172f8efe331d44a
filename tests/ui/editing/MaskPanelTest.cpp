// The masks list's row widget and the brush grid.
#include "GuiTestSupport.h"
#include "RowDriver.h"

#include "hdrimage/PictureFixtures.h"
#include "ui/editing/MaskPanel.h"
#include "ui/editing/Slider.h"
#include "ui/look/StylePalette.h"

#include "ui_MaskPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <utility>
#include <vector>

namespace {

// Keeps every callback argument in arrival order, one vector per kind; `count` adds the four sizes
// so a test can check that nothing at all was reported.
struct Calls {
    std::vector<std::pair<MaskPanel*, QString>> renames;
    std::vector<std::pair<MaskPanel*, bool>> enabled;
    std::vector<std::pair<int, bool>> opacity;
    std::vector<bool> overlay;
    int count() const { return int(renames.size() + enabled.size() + opacity.size() + overlay.size()); }
};

// Installs recording callbacks for one test and removes them after it.
class MaskRow : public testing::Test {
protected:
    // Each test gets a fresh fixture, so this record starts empty for every test.
    Calls calls;

    // The callbacks are static members of `MaskPanel`, so these assignments reach every row; each
    // lambda captures `this` and writes into this fixture's `calls`.
    void SetUp() override
    {
        MaskPanel::renameCallback = [this](MaskPanel* row, const QString& name) {
            calls.renames.emplace_back(row, name);
        };
        MaskPanel::enabledCallback = [this](MaskPanel* row, bool on) { calls.enabled.emplace_back(row, on); };
        MaskPanel::opacityCallback = [this](MaskPanel*, int value, bool final) {
            calls.opacity.emplace_back(value, final);
        };
        MaskPanel::overlayCallback = [this](bool show) { calls.overlay.push_back(show); };
    }
    // Resetting to null keeps a later test, or a test without this fixture, from calling lambdas
    // that point at this destroyed fixture.
    void TearDown() override
    {
        MaskPanel::renameCallback = nullptr;
        MaskPanel::enabledCallback = nullptr;
        MaskPanel::opacityCallback = nullptr;
        MaskPanel::overlayCallback = nullptr;
    }
};

// Pending events are handled before the grab so the widget shows its current state; RGB32 gives
// opaque pixels that `maskDistance` compares channel by channel.
QImage grabOf(QWidget* w)
{
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Largest single-channel difference, ignoring alpha; 0 means an exact match, e.g. (100,100,100)
// against (96,96,96) gives 4.
int maskDistance(QRgb a, const QColor& b)
{
    return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

// Delivers a bare event synchronously, e.g. Enter or Leave without moving the real pointer.
void sendEvent(QWidget* w, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(w, &event);
}

} // namespace

// A row built with the last argument true must hide its checkbox, thumbnail area, opacity button,
// editor and separator, have no slider, and ignore double clicks and hovering.
TEST_F(MaskRow, BaseRowIsInert)
{
    MaskPanel row(QStringLiteral("Image"), nullptr, 0, QImage(48, 32, QImage::Format_ARGB32), true);
    row.resize(400, 40);
    row.show();
    Ui::MaskPanel* ui = row.form();
    // The object name is streamed so a failure shows which child was visible.
    for (QWidget* w : {static_cast<QWidget*>(ui->maskEnabled), static_cast<QWidget*>(ui->imageArea),
                       static_cast<QWidget*>(ui->opacityButton), ui->widget, ui->separator})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_EQ(ui->label->text(), QStringLiteral("Image"));
    EXPECT_EQ(ui->label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(row.opacitySlider, nullptr);

    RowDriver::doubleClick(ui->label, QPoint(5, 5));
    EXPECT_TRUE(ui->widget->isHidden());
    sendEvent(ui->maskEnabled, QEvent::Enter);
    sendEvent(ui->maskEnabled, QEvent::Leave);
    // Neither the double click nor the hover reached any callback.
    EXPECT_EQ(calls.count(), 0);

    // Nothing but the title: no thumbnail square is painted.
    const QImage image = grabOf(&row);
    const QColor border = StylePalette::instance().windowBorder();
    int bordered = 0;
    // Scans 48 pixels across row 20 for exact border colour; a painted thumbnail frame would give
    // many more than the 10 allowed.
    for (int x = 4; x < 52; ++x)
        bordered += maskDistance(image.pixel(x, 20), border) == 0;
    EXPECT_LT(bordered, 10);
}

TEST_F(MaskRow, OpacityDragReportsEachValueThenOneFinal)
{
    // This row has no thumbnail (null image) and is not the base row, so it has an opacity button
    // and slider.
    MaskPanel row(QStringLiteral("Mask 1"), nullptr, 1, QImage(), false);
    row.show();
    row.opacityMenu()->popup(QPoint(10, 10));
    QApplication::processEvents();
    ASSERT_TRUE(row.opacitySlider->isVisible());
    // Opening the popup reports the overlay off once; the record is cleared so the later check
    // sees only what hiding the popup reports.
    EXPECT_EQ(calls.overlay, std::vector<bool>{false}); // shown: overlay hidden
    calls.overlay.clear();

    // Each move is expected to report with `final` false, and the release to report the last
    // value, 40, once more with `final` true, so 40 appears in the last two entries.
    RowDriver::drag(row.opacitySlider, 100, {90, 70, 55, 40});
    ASSERT_GE(calls.opacity.size(), 2u);
    EXPECT_EQ(calls.opacity.back(), std::make_pair(40, true));
    for (size_t i = 0; i + 1 < calls.opacity.size(); ++i)
        EXPECT_FALSE(calls.opacity[i].second) << i;
    EXPECT_EQ(calls.opacity[calls.opacity.size() - 2], std::make_pair(40, false));
    EXPECT_EQ(row.form()->opacityButton->text(), QStringLiteral("40"));
    QApplication::processEvents();
    // The popup closes by itself after the release, and closing turns the overlay back on.
    EXPECT_FALSE(row.opacityMenu()->isVisible());
    EXPECT_FALSE(calls.overlay.empty());
    EXPECT_TRUE(calls.overlay.back()); // hidden again: overlay back

    // Hiding after the release reports nothing more.
    const size_t reported = calls.opacity.size();
    // The final report was already sent on release, so hiding must not send a second one.
    row.opacityMenu()->hide();
    EXPECT_EQ(calls.opacity.size(), reported);
}

// A wheel step reaches the preset at once and the history when the popup hides.
TEST_F(MaskRow, WheelChangeIsFinalWhenThePopupHides)
{
    MaskPanel row(QStringLiteral("Mask 2"), nullptr, 2, QImage(), false);
    row.show();
    row.opacityMenu()->popup(QPoint(10, 10));
    QApplication::processEvents();
    // One notch backwards (-120) gives exactly one report, not final, with a value below 100.
    RowDriver::wheel(row.opacitySlider, -120);
    ASSERT_EQ(calls.opacity.size(), 1u);
    const int value = calls.opacity[0].first;
    EXPECT_LT(value, 100);
    EXPECT_FALSE(calls.opacity[0].second);
    // Hiding the popup turns the pending wheel change into a final report of the same value.
    row.opacityMenu()->hide();
    ASSERT_EQ(calls.opacity.size(), 2u);
    EXPECT_EQ(calls.opacity[1], std::make_pair(value, true));

    // Opened and closed again without a change: nothing.
    row.opacityMenu()->popup(QPoint(10, 10));
    QApplication::processEvents();
    row.opacityMenu()->hide();
    EXPECT_EQ(calls.opacity.size(), 2u);

    // Set by the panel: shown, never reported.
    row.setOpacity(55);
    EXPECT_EQ(row.form()->opacityButton->text(), QStringLiteral("55"));
    EXPECT_EQ(row.opacitySlider->value(), 55);
    row.setEnabledChecked(false);
    EXPECT_FALSE(row.form()->maskEnabled->isChecked());
    EXPECT_EQ(calls.opacity.size(), 2u);
    EXPECT_TRUE(calls.enabled.empty());
}

TEST_F(MaskRow, EnabledBoxAndOverlay)
{
    // The row is not shown; a programmatic click still toggles the box.
    MaskPanel row(QStringLiteral("Mask 3"), nullptr, 3, QImage(), false);
    row.form()->maskEnabled->click();
    ASSERT_EQ(calls.enabled.size(), 1u);
    // The click reports this row and false, so the box starts checked.
    EXPECT_EQ(calls.enabled[0], std::make_pair(&row, false));
    sendEvent(row.form()->maskEnabled, QEvent::Enter);
    sendEvent(row.form()->maskEnabled, QEvent::Leave);
    // Entering the checkbox hides the overlay (false) and leaving shows it again (true).
    EXPECT_EQ(calls.overlay, (std::vector<bool>{false, true}));
}

TEST_F(MaskRow, RenameByDoubleClickAndReturn)
{
    MaskPanel row(QStringLiteral("Mask 4"), nullptr, 4, QImage(), false);
    row.resize(400, 40);
    row.show();
    // The row must be the active window for the line edit to take keyboard focus and receive
    // Return.
    QApplication::setActiveWindow(&row);
    Ui::MaskPanel* ui = row.form();
    EXPECT_EQ(ui->lineEdit->text(), QStringLiteral("Mask 4"));
    // A double click on the title swaps the label and separator for the editor widget.
    RowDriver::doubleClick(ui->label, QPoint(5, 5));
    EXPECT_FALSE(ui->widget->isHidden());
    EXPECT_TRUE(ui->label->isHidden());
    EXPECT_TRUE(ui->separator->isHidden());

    ui->lineEdit->setText(QStringLiteral(" Sky "));
    // Return commits the name once; the focus loss that follows must not report it again.
    QTest::keyClick(ui->lineEdit, Qt::Key_Return);
    ui->lineEdit->clearFocus(); // a later focus loss reports nothing more
    QApplication::processEvents();
    ASSERT_EQ(calls.renames.size(), 1u);
    // The name is reported and shown exactly as typed, spaces included.
    EXPECT_EQ(calls.renames[0], std::make_pair(&row, QStringLiteral(" Sky "))); // not trimmed
    EXPECT_EQ(ui->label->text(), QStringLiteral(" Sky "));
    EXPECT_TRUE(ui->widget->isHidden());
    EXPECT_FALSE(ui->label->isHidden());
    EXPECT_FALSE(ui->separator->isHidden());
}

TEST_F(MaskRow, ThumbnailRectKeepsTheAspect)
{
    // An 80 x 40 image fitted into the 48-pixel area keeps its 2:1 aspect, giving 48 x 24.
    MaskPanel row(QStringLiteral("Mask 5"), nullptr, 5, QImage(80, 40, QImage::Format_RGB32), true);
    row.resize(400, 40);
    row.show();
    QApplication::processEvents();
    const QRect area = row.form()->imageArea->geometry();
    const QRect target = row.thumbnailRect();
    EXPECT_EQ(target.size(), QSize(48, 24));
    // The thumbnail is centred on the image area moved down by one pixel.
    EXPECT_EQ(target.center(), area.translated(0, 1).center());
    // A new thumbnail is ARGB32 filled with a fully transparent grey of 192.
    EXPECT_EQ(row.thumbnail.format(), QImage::Format_ARGB32);
    EXPECT_EQ(row.thumbnail.pixel(3, 3), qRgba(192, 192, 192, 0));
}

// Without painted data the grey checkerboard; painted only once ready.
TEST_F(MaskRow, EmptyMaskShowsTheCheckerboard)
{
    // No mask content is set here, so once ready the row draws a checkerboard.
    MaskPanel row(QStringLiteral("Mask 6"), nullptr, 6, QImage(48, 32, QImage::Format_ARGB32), false);
    row.resize(400, 40);
    row.show();
    const QRect target = row.thumbnailRect();
    // Before `flagThumbnailReady` the checkerboard colour is not yet at the thumbnail's corner.
    EXPECT_NE(maskDistance(grabOf(&row).pixel(target.left(), target.top()), QColor(96, 96, 96)), 0);
    row.flagThumbnailReady();
    const QImage image = grabOf(&row);
    // The checker squares are 4 pixels: (0,0) and (4,4) are 96 grey, (4,0) and (3,7) are 64 grey,
    // and the pixel left of the thumbnail is the dark border.
    EXPECT_EQ(maskDistance(image.pixel(target.left(), target.top()), QColor(96, 96, 96)), 0);
    EXPECT_EQ(maskDistance(image.pixel(target.left() + 4, target.top()), QColor(64, 64, 64)), 0);
    EXPECT_EQ(maskDistance(image.pixel(target.left() + 4, target.top() + 4), QColor(96, 96, 96)), 0);
    EXPECT_EQ(maskDistance(image.pixel(target.left() + 3, target.top() + 7), QColor(64, 64, 64)), 0);
    EXPECT_EQ(maskDistance(image.pixel(target.left() - 1, target.top() + 5), StylePalette::instance().darkWindowBorder()),
              0);
}

// A mask painted on a real picture gives a grey silhouette on the border colour.
TEST_F(MaskRow, PaintedMaskShowsItsSilhouette)
{
    // Index 6 of each element's mask array is written for mask number 7; only the left 24 of 48
    // columns are set.
    auto picture = fixtures::syntheticPicture(48, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 24; ++x)
            picture->element(x, y).mask[6] = 255; // mask 7, left half
    picture->setMaskEnabled(7, true);
    MaskPanel row(QStringLiteral("Mask 7"), nullptr, 7, QImage(48, 32, QImage::Format_ARGB32), false);
    // The picture writes mask 7 straight into the row's thumbnail rows, and `hasContent` makes the
    // row paint it instead of the checkerboard.
    picture->writeMaskToAlpha(7, [&](int y) { return reinterpret_cast<uint32_t*>(row.thumbnail.scanLine(y)); });
    row.hasContent = true;
    row.resize(400, 40);
    row.show();
    row.flagThumbnailReady();
    const QImage image = grabOf(&row);
    const QRect target = row.thumbnailRect();
    // Masked pixels show grey 192 and unmasked ones the window border colour, each within 1 per
    // channel.
    EXPECT_LE(maskDistance(image.pixel(target.left() + 5, target.center().y()), QColor(192, 192, 192)), 1);
    EXPECT_LE(maskDistance(image.pixel(target.right() - 5, target.center().y()), StylePalette::instance().windowBorder()),
              1);
}

// BrushMenu -------------------------------------------------------------------

TEST(BrushMenu, CellsByPositionAndChoice)
{
    // A new menu is 150 x 150 with size step 4 and hardness step 3.
    BrushMenu menu;
    EXPECT_EQ(menu.size(), QSize(150, 150));
    EXPECT_EQ(menu.sizeStep, 4);
    EXPECT_EQ(menu.hardnessStep, 3);
    QSignalSpy changed(&menu, &BrushMenu::parametersChanged);
    // Cells are 28 pixels on a 30-pixel pitch starting at 1; column c gives size 5 - c (largest on
    // the left) and row r gives hardness 5 - r.
    const int starts[5] = {1, 31, 61, 91, 121};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(menu.cellRect(c, r), QRect(starts[c], starts[r], 28, 28));
            // (start + 27, start + 3) is the last column inside a cell; + 29 falls in the 2-pixel
            // gap, where the hover must not change.
            const QPoint inside(starts[c] + 27, starts[r] + 3);
            RowDriver::mouse(&menu, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
            EXPECT_EQ(menu.hoverSize, 5 - c);
            EXPECT_EQ(menu.hoverHardness, 5 - r);
            // Between the squares the last hover stays.
            RowDriver::mouse(&menu, QEvent::MouseMove, QPoint(starts[c] + 29, starts[r] + 3), Qt::NoButton,
                             Qt::NoButton);
            EXPECT_EQ(menu.hoverSize, 5 - c);
            // A left press picks the hovered cell and emits once, giving 25 signals for the 25
            // cells.
            RowDriver::press(&menu, inside);
            EXPECT_EQ(menu.sizeStep, 5 - c);
            EXPECT_EQ(menu.hardnessStep, 5 - r);
        }
    }
    EXPECT_EQ(changed.count(), 25);

    // A right press emits and changes nothing; so does a press with no hover.
    RowDriver::mouse(&menu, QEvent::MouseMove, QPoint(40, 40), Qt::NoButton, Qt::NoButton);
    RowDriver::press(&menu, QPoint(40, 40), Qt::RightButton);
    EXPECT_EQ(changed.count(), 26);
    EXPECT_EQ(menu.sizeStep, 1);
    EXPECT_EQ(menu.hardnessStep, 1);
    // Leaving clears the hover to 0; a left press then emits again but keeps size 1.
    sendEvent(&menu, QEvent::Leave);
    EXPECT_EQ(menu.hoverSize, 0);
    RowDriver::press(&menu, QPoint(40, 40));
    EXPECT_EQ(changed.count(), 27);
    EXPECT_EQ(menu.sizeStep, 1);
}

TEST(BrushMenu, StepsStopAtTheirLimitsSilently)
{
    BrushMenu menu;
    QSignalSpy changed(&menu, &BrushMenu::parametersChanged);
    // From the default 4, one step up reaches the top, 5, and emits; a further step is silent.
    menu.largerSize();
    EXPECT_EQ(menu.sizeStep, 5);
    EXPECT_EQ(changed.count(), 1);
    menu.largerSize(); // "]" at 5
    EXPECT_EQ(menu.sizeStep, 5);
    EXPECT_EQ(changed.count(), 1);
    // Six steps down from 5 emit four times (5 to 1) and then stop silently, so the count goes
    // from 1 to 5.
    for (int i = 0; i < 6; ++i)
        menu.smallerSize();
    EXPECT_EQ(menu.sizeStep, 1);
    EXPECT_EQ(changed.count(), 5);
    // Hardness 3 to 5 emits twice and the third step is silent (count 7); five steps down emit
    // four times (count 11).
    menu.largerHardness();
    menu.largerHardness();
    menu.largerHardness();
    EXPECT_EQ(menu.hardnessStep, 5);
    EXPECT_EQ(changed.count(), 7);
    for (int i = 0; i < 5; ++i)
        menu.smallerHardness();
    EXPECT_EQ(menu.hardnessStep, 1);
    EXPECT_EQ(changed.count(), 11);
}

TEST(BrushMenu, SelectedAndHoveredCellsArePainted)
{
    BrushMenu menu;
    menu.show();
    // Samples one pixel inside a cell's top-left corner, where highlight colours show rather than
    // the disc.
    const auto corner = [&](int c, int r) { return grabOf(&menu).pixel(menu.cellRect(c, r).topLeft() + QPoint(1, 1)); };
    // Cell (4,4) is size 1, hardness 1: neither the default selection nor hovered.
    const QRgb plain = corner(4, 4);
    EXPECT_NE(corner(1, 2), plain); // size 4, hardness 3
    // Cell (3,0) is size 2, hardness 5.
    RowDriver::mouse(&menu, QEvent::MouseMove, menu.cellRect(3, 0).center(), Qt::NoButton, Qt::NoButton);
    EXPECT_NE(corner(3, 0), plain);
    EXPECT_NE(corner(3, 0), corner(1, 2)); // hover and selection differ
    // The disc grows with the size step: the largest reaches further out.
    const QImage image = grabOf(&menu);
    const QRect large = menu.cellRect(0, 4), small = menu.cellRect(4, 4);
    // Nine pixels right of the centre, the size-5 cell (0,4) is greener than the size-1 cell
    // (4,4).
    EXPECT_GT(qGreen(image.pixel(large.center() + QPoint(9, 0))), qGreen(image.pixel(small.center() + QPoint(9, 0))));
}
