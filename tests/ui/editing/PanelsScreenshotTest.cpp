// Screenshots of the Basic, Advanced, Colour and Histogram docks and of the
// masks list's rows and brush grid, taken on a real display (under Xvfb).
#include "GuiTestSupport.h"
#include "RowDriver.h"

#include "hdrimage/PictureFixtures.h"
#include "image/Image.h"
#include "imagefiles/IccProfile.h"
#include "presets/Preset.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/AdvancedPanel.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/editing/LCHControl.h"
#include "ui/editing/MaskPanel.h"
#include "ui/editing/ParameterControlEx.h"
#include "ui/editing/ParameterLCHControlEx.h"
#include "ui/editing/Slider.h"

#include "ui_ColorPanel.h"
#include "ui_MaskPanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// GTEST_SKIP returns from the function it is written in, so this must be used directly in a test
// body, not inside a helper.
#define SKIP_OFF_SCREEN()                                            \
    if (!GuiTest::onScreen())                                        \
    GTEST_SKIP() << "screenshots are taken on a display"

// Default with points on several charts and a few values moved.
PresetPtr shotPresetWithPoints()
{
    // Each chart's point list is found by parameter and kind. Some charts get points and some
    // values are moved away from the default so the screenshots show them.
    PresetPtr preset = createDefaultPreset();
    const auto list = [&](int parameter, int kind) -> PointList& {
        return preset->points[pointListIndex(parameter, kind)];
    };
    list(PointParameter::Brightness, PointsKind) = {{0.1, 0.4, 0.3f}, {0.45, -0.3, 0.25f}, {0.8, 0.5, 0.3f}};
    list(PointParameter::Contrast, LightsPointsKind) = {{0.3, 0.6, 0.4f}};
    list(PointParameter::Details, PointsKind) = {{0.2, -0.5, 0.3f}, {0.66, 0.35, 0.5f}};
    list(PointParameter::Clarity, LightsPointsKind) = {{0.55, 0.45, 0.3f}, {0.9, -0.2, 0.2f}};
    list(PointParameter::Saturation, PointsKind) = {{0.08, 0.45, 0.3f}, {0.58, 0.7, 0.4f}};
    list(PointParameter::Hue, PointsKind) = {{0.33, -0.5, 0.25f}, {0.86, 0.3, 0.3f}};
    preset->values[PresetValue::Brightness] = 18;
    preset->values[PresetValue::Shadows] = 35;
    preset->values[PresetValue::Temperature] = -22;
    preset->values[PresetValue::TintLights] = 15;
    preset->values[PresetValue::Hue] = 40;
    preset->values[PresetValue::ClarityLights] = 27;
    return preset;
}

template <typename Panel>
void shoot(Panel& panel, const QString& name)
{
    // Grows the panel to at least its size hint and processes events, so layout and paint are done
    // before the grab.
    panel.resize(panel.size().expandedTo(panel.sizeHint()));
    panel.show();
    QApplication::processEvents();
    GuiTest::saveScreenshot(panel.grab(), name);
}

// The three parameter docks, bound to one preset.
struct Docks {
    BasicPanel basic;
    AdvancedPanel advanced;
    ColorPanel color;

    // All three docks are bound to the one preset, so they show the same values.
    explicit Docks(const PresetPtr& preset)
    {
        basic.setPreset(preset);
        advanced.setPreset(preset);
        color.setPreset(preset);
    }
};

} // namespace

TEST(PanelsScreenshot, DocksOnDefault)
{
    SKIP_OFF_SCREEN();
    Docks docks(createDefaultPreset());
    shoot(docks.basic, QStringLiteral("basic-default"));
    shoot(docks.advanced, QStringLiteral("advanced-default"));
    shoot(docks.color, QStringLiteral("color-default"));
}

// Points on the charts, lights on in the Advanced dock, the pipette checked,
// a picked colour on every chart.
TEST(PanelsScreenshot, DocksWithPointsLightsAndPipette)
{
    SKIP_OFF_SCREEN();
    PresetPtr preset = shotPresetWithPoints();
    // The picked colour is process-wide, so it is set before the docks are built and reset at the
    // end to keep it out of other tests.
    LCHControl::setPickedColor(true, ColorRgbFloat{0.8f, 0.55f, 0.3f});
    Docks docks(preset);
    // Calls the lights toggle directly to show the Advanced dock's lights rows.
    docks.advanced.lightsToggled(true);
    docks.color.form()->pipetteButton->setChecked(true);
    shoot(docks.basic, QStringLiteral("basic-points"));
    shoot(docks.advanced, QStringLiteral("advanced-lights"));
    shoot(docks.color, QStringLiteral("color-pipette"));
    LCHControl::setPickedColor(false, ColorRgbFloat{0.f, 0.f, 0.f});
}

TEST(PanelsScreenshot, DocksEditingAMask)
{
    SKIP_OFF_SCREEN();
    PresetPtr preset = shotPresetWithPoints();
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 1);
    mask->values[PresetValue::Brightness] = 40;
    mask->values[PresetValue::Shadows] = -25;
    mask->values[PresetValue::Saturation] = 30;
    BasicPanel basic;
    ColorPanel color;
    basic.setPreset(preset);
    color.setPreset(preset);
    // The docks are given the preset first and the mask afterwards, so they show the mask's values
    // over the preset.
    basic.setMaskPreset(mask);
    color.setMaskPreset(mask);
    shoot(basic, QStringLiteral("basic-mask"));
    shoot(color, QStringLiteral("color-mask"));
}

TEST(PanelsScreenshot, HistogramOfTheRoom)
{
    SKIP_OFF_SCREEN();
    // Loads a sample picture from the source tree. A failed load is reported through width 0 and
    // errorText.
    const QString path = QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_+0.jpg");
    const std::shared_ptr<Image> image = Image::load(path, false, IccProfile());
    ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
    // The histogram must be computed before histogram() is valid.
    image->computeHistogram();
    ASSERT_TRUE(image->histogram()->valid);
    HistogramPanel panel;
    panel.setHistogram(*image->histogram());
    shoot(panel, QStringLiteral("histogram-room"));
}

TEST(PanelsScreenshot, MaskRowsAndBrushGrid)
{
    SKIP_OFF_SCREEN();
    QListWidget list;
    // Sized for four 40-pixel rows plus 6 pixels.
    list.resize(330, 4 * 40 + 6);
    const auto add = [&](MaskPanel* row) {
        auto* item = row->item;
        item->setSizeHint(QSize(300, 40));
        list.setItemWidget(item, row);
    };
    // The list owns the items. The base row gets number 0 and a null thumbnail.
    auto* baseItem = new QListWidgetItem(&list);
    add(new MaskPanel(QStringLiteral("Image"), baseItem, 0, QImage(), false));

    auto* emptyItem = new QListWidgetItem(&list);
    auto* empty = new MaskPanel(QStringLiteral("Mask 1"), emptyItem, 1, QImage(120, 80, QImage::Format_ARGB32), true);
    add(empty);

    // A silhouette: mask 2 painted as a disc and a band on a synthetic picture.
    auto picture = fixtures::syntheticPicture(120, 80);
    // Sets a disc of radius 30 (900 = 30²) centred at (40, 40) and a band for x from 86 to 104.
    // mask[1] is the byte for mask 2, matching the 2 passed to setMaskEnabled and
    // writeMaskToAlpha.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            if ((x - 40) * (x - 40) + (y - 40) * (y - 40) < 900 || (x > 85 && x < 105))
                picture->element(x, y).mask[1] = 255;
    picture->setMaskEnabled(2, true);
    auto* paintedItem = new QListWidgetItem(&list);
    auto* painted = new MaskPanel(QStringLiteral("Sky"), paintedItem, 2, QImage(120, 80, QImage::Format_ARGB32), false);
    // writeMaskToAlpha fills the thumbnail one line at a time through scanline pointers, read as
    // 32-bit ARGB pixels.
    picture->writeMaskToAlpha(2, [&](int y) { return reinterpret_cast<uint32_t*>(painted->thumbnail.scanLine(y)); });
    // With no panel managing this row, its content flag, opacity and ready state are set by hand
    // before the grab.
    painted->hasContent = true;
    painted->setOpacity(65);
    painted->flagThumbnailReady();
    add(painted);

    auto* offItem = new QListWidgetItem(&list);
    auto* off = new MaskPanel(QStringLiteral("Foreground"), offItem, 3, QImage(120, 80, QImage::Format_ARGB32), true);
    off->setEnabledChecked(false);
    add(off);

    list.setCurrentItem(paintedItem);
    list.show();
    QApplication::processEvents();
    GuiTest::saveScreenshot(list.grab(), QStringLiteral("mask-rows"));

    // The opacity popup open under its button.
    QPushButton* button = painted->form()->opacityButton;
    // The opacity popup is opened under its button, just as in the masks panel shots.
    painted->opacityMenu()->popup(button->mapToGlobal(QPoint(0, button->height())));
    QApplication::processEvents();
    GuiTest::saveScreenshot(painted->opacityMenu()->grab(), QStringLiteral("mask-opacity-popup"));
    painted->opacityMenu()->hide();

    BrushMenu brush;
    brush.show();
    QApplication::processEvents();
    GuiTest::saveScreenshot(brush.grab(), QStringLiteral("brush-grid"));
    // A synthetic move with no buttons held hovers cell (0, 1) for the second brush-grid shot.
    RowDriver::mouse(&brush, QEvent::MouseMove, brush.cellRect(0, 1).center(), Qt::NoButton, Qt::NoButton);
    QApplication::processEvents();
    GuiTest::saveScreenshot(brush.grab(), QStringLiteral("brush-grid-hover"));
}
