// The Colour dock's white-balance tools: reset, pipette state and a pick
// that really makes a colour cast neutral.
#include "GuiTestSupport.h"
#include "RecordingHistory.h"

#include "hdrimage/HDRImage.h"
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/ColorPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/ParameterControlEx.h"

#include "ui_ColorPanel.h"
#include "ui_ParameterControlEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Wires a ColorPanel to a RecordingHistory and keeps each int* the panel passes in
// parameterChanged, so a test can check which preset slot was signalled. The accessors reach the
// temperature and tint controls and the reset button through the panel's form.
struct WhiteBalanceRig {
    ColorPanel panel;
    RecordingHistory history;
    std::vector<int*> changed;

    WhiteBalanceRig()
    {
        panel.setHistoryCallbacks(history.callbacks());
        QObject::connect(&panel, &ColorPanel::parameterChanged, &panel,
                         [this](int* parameter) { changed.push_back(parameter); });
    }
    ParameterControlEx* temperature() { return panel.form()->temperature; }
    ParameterControlEx* tint() { return panel.form()->tint; }
    void resetWhiteBalance() { panel.form()->resetWBButton->click(); }
};

// Gives nonzero, distinct values to all four white-balance slots, so a reset or pick that touches
// the wrong pair shows up.
PresetPtr warmPreset()
{
    auto preset = std::make_shared<Preset>(QStringLiteral("Warm"));
    preset->values[PresetValue::Temperature] = 31;
    preset->values[PresetValue::TemperatureLights] = 42;
    preset->values[PresetValue::Tint] = -23;
    preset->values[PresetValue::TintLights] = 14;
    return preset;
}

// A flat picture of one colour: luminance and chroma words, layers equal to
// the luminance (no local contrast).
std::shared_ptr<HDRImage> flatPicture(int w, int h, uint16_t y, uint16_t cr, uint16_t cb)
{
    // Each pixel is zeroed first, so every field other than y, cr, cb and the four layers is 0.
    Buffer2D<PointHDR> pixels(w, h);
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            PointHDR& p = pixels.element(column, row);
            std::memset(&p, 0, sizeof p);
            p.y = y;
            p.cr = cr;
            p.cb = cb;
            p.layer0 = p.layer1 = p.layer2 = p.layer3 = y;
        }
    }
    return HDRImage::create(pixels, false);
}

// Returns the largest channel minus the smallest: 0 for a grey. For example, {200, 180, 150} gives
// 50.
int spread(const unsigned char* rgb)
{
    return std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
}

} // namespace

// "H" on Temperature decides which pair becomes 0 (not the reset values) and
// the entry's text; the Temperature pointer is signalled either way.
TEST(WhiteBalance, ResetTable)
{
    // Covers all four cases: main or lights pair, with the preset or a mask as the target.
    for (bool lights : {false, true}) {
        for (bool onMask : {false, true}) {
            SCOPED_TRACE(testing::Message() << "lights " << lights << ", mask " << onMask);
            WhiteBalanceRig p;
            PresetPtr preset = warmPreset();
            // A nonzero reset value for Temperature. The checks below still expect 0, not 9.
            preset->resetValues[PresetValue::Temperature] = 9; // never used by the reset
            // The mask starts with the same warm numbers as the preset. Only the before/after
            // comparison of each object shows which one changed.
            auto mask = std::make_shared<MaskPreset>(*warmPreset());
            mask->maskNumber = 1;
            p.panel.setPreset(preset);
            if (onMask)
                p.panel.setMaskPreset(mask);
            p.temperature()->setLightsChecked(lights);
            const MaskPreset presetBefore = *preset;
            // With a mask set, the reset must land on the mask; otherwise it lands on the preset.
            MaskPreset& target = onMask ? *mask : *preset;
            const MaskPreset targetBefore = target;

            p.resetWhiteBalance();
            // With lights off, Temperature and Tint are zeroed; with lights on, the two Lights
            // slots are. Every other slot keeps its earlier value.
            const int zeroed[2] = {lights ? PresetValue::TemperatureLights : PresetValue::Temperature,
                                   lights ? PresetValue::TintLights : PresetValue::Tint};
            for (int i = 0; i < kPresetValueCount; ++i) {
                const bool isZeroed = i == zeroed[0] || i == zeroed[1];
                EXPECT_EQ(target.values[i], isZeroed ? 0 : targetBefore.values[i]) << i;
            }
            if (onMask) {
                EXPECT_EQ(preset->values, presetBefore.values);
            }
            ASSERT_EQ(p.history.adds.size(), 1u);
            // Exactly one entry, sent through add rather than addAt (page -1), with a null key,
            // close set and merge unset.
            EXPECT_EQ(p.history.adds[0],
                      (RecordedAdd{-1,
                                   lights ? QStringLiteral("Lights White Balance: reset")
                                          : QStringLiteral("White Balance: reset"),
                                   nullptr, true, false}));
            ASSERT_EQ(p.changed.size(), 1u);
            // The pointer is the Temperature slot of the target even when it was the lights pair
            // that was zeroed.
            EXPECT_EQ(p.changed[0], &target.values[PresetValue::Temperature]);
            // The sliders show the new values.
            const Slider* shown = lights ? p.temperature()->form()->sliderLights : p.temperature()->form()->slider;
            EXPECT_EQ(shown->value(), 0);
            // Tint's lights slider mirrors the target's TintLights: 0 after a lights reset, 14
            // otherwise.
            EXPECT_EQ(p.tint()->form()->sliderLights->value(), target.values[PresetValue::TintLights]);
        }
    }
}

TEST(WhiteBalance, PipetteStateAndListeners)
{
    WhiteBalanceRig p;
    ColorPickerCallbacks callbacks = p.panel.colorPickerCallbacks();
    int first = 0, second = 0;
    std::vector<int> order;
    // Listeners run in the order they were added, each time the pipette state toggles.
    callbacks.addListener([&] { ++first, order.push_back(1); });
    callbacks.addListener([&] { ++second, order.push_back(2); });

    EXPECT_FALSE(callbacks.isActive());
    callbacks.cancel(); // unchecked: nothing toggles
    EXPECT_EQ(first + second, 0);

    // The click activates the pipette and calls each listener once. The cancel below deactivates
    // it and calls them again, so each counter reaches 2.
    p.panel.form()->pipetteButton->click();
    EXPECT_TRUE(callbacks.isActive());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    callbacks.cancel();
    EXPECT_FALSE(callbacks.isActive());
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));

    // "W" toggles it, in the tool tip too.
    EXPECT_EQ(p.panel.form()->pipetteButton->shortcut(), QKeySequence(Qt::Key_W));
    EXPECT_TRUE(p.panel.form()->pipetteButton->toolTip().endsWith(QStringLiteral(" [W]")));
    p.panel.show();
    QApplication::setActiveWindow(&p.panel);
    // The shortcut checks run only if the window becomes active; otherwise the test ends after the
    // direct checks.
    if (QTest::qWaitForWindowActive(&p.panel)) {
        // A button's shortcut clicks it after its short animation.
        const auto settle = [&](bool active) {
            // Polls up to 3000 times, 10 ms apart, until the state matches active, then returns
            // the state it ended in.
            for (int i = 0; i < 3000 && callbacks.isActive() != active; ++i)
                QTest::qWait(10);
            return callbacks.isActive();
        };
        QTest::keyClick(&p.panel, Qt::Key_W);
        EXPECT_TRUE(settle(true));
        QTest::keyClick(&p.panel, Qt::Key_W);
        EXPECT_FALSE(settle(false));
        // The two key toggles add two more calls, taking first from 2 to 4.
        EXPECT_EQ(first, 4);
    }
}

// A warm cast picked on a real picture renders near grey afterwards, in
// either form; the pick itself signals nothing.
TEST(WhiteBalance, PickedColourCastBecomesNeutral)
{
    for (bool lights : {false, true}) {
        SCOPED_TRACE(lights ? "lights" : "main");
        // The lights act in proportion to the tone: a bright patch for them.
        auto picture = flatPicture(12, 9, lights ? 52000 : 26000, 32768 + 2600, 32768 - 3400);
        auto preset = std::make_shared<Preset>(QStringLiteral("Plain"));
        // Tone-map parameters built from the plain preset render the before pixel at the picture's
        // centre, (6, 4).
        picture->setToneMapParams(buildToneMapParams(*preset));
        unsigned char before[3];
        picture->renderPixel(before, 6, 4, nullptr);
        // Requires a spread above 12 first, so a small spread afterwards shows that the pick did
        // the work.
        ASSERT_GT(spread(before), 12) << "the cast shows";

        WhiteBalanceRig p;
        p.panel.setPreset(preset);
        p.temperature()->setLightsChecked(lights);
        float t, n, tL, nL;
        // sampleWhiteBalance returns the colour and fills t, n, tL and nL through references; pick
        // takes all five.
        const ColorRgbFloat color = picture->sampleWhiteBalance(6, 4, t, n, tL, nL);
        p.panel.colorPickerCallbacks().pick(color, t, n, tL, nL);
        // The pick records one history entry but emits no parameterChanged.
        EXPECT_TRUE(p.changed.empty());
        const int temperature = lights ? PresetValue::TemperatureLights : PresetValue::Temperature;
        EXPECT_NE(preset->values[temperature], 0);
        ASSERT_EQ(p.history.adds.size(), 1u);
        EXPECT_EQ(p.history.adds[0].text,
                  lights ? QStringLiteral("Lights White Balance: set") : QStringLiteral("White Balance: set"));
        const Slider* shown = lights ? p.temperature()->form()->sliderLights : p.temperature()->form()->slider;
        EXPECT_EQ(shown->value(), preset->values[temperature]);

        // Rebuilding the parameters from the edited preset re-renders the same pixel. The
        // tolerance is 3 for the main pair and 6 for the lights.
        picture->setToneMapParams(buildToneMapParams(*preset));
        unsigned char after[3];
        picture->renderPixel(after, 6, 4, nullptr);
        EXPECT_LE(spread(after), lights ? 6 : 3) << int(before[0]) << " " << int(before[1]) << " " << int(before[2]) << " -> " << int(after[0]) << " " << int(after[1]) << " " << int(after[2]);
    }
}

// Black or an exact grey sets the pair to 0; on a real history the entry
// appears only when that changed the values.
TEST(WhiteBalance, BlackOrGreyPickZeroesAndRecordsOnlyChanges)
{
    // Uses a real HistoryPanel instead of the recorder, so the row count of page 0 shows whether
    // an entry was kept.
    ColorPanel panel;
    HistoryPanel history;
    PresetPtr preset = warmPreset();
    history.addPreset(preset);
    panel.setPreset(preset);
    panel.setHistoryCallbacks(history.historyCallbacks());
    HistoryWidget* page = history.list(0);
    // Counted after addPreset, so each later check is relative to the preset's own rows.
    const int rows = page->count();
    ColorPickerCallbacks callbacks = panel.colorPickerCallbacks();

    // A black pick zeroes the main pair, leaves TemperatureLights at 42 and adds one "White
    // Balance: set" row.
    callbacks.pick(ColorRgbFloat{0.f, 0.f, 0.f}, 0.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(preset->values[PresetValue::Temperature], 0);
    EXPECT_EQ(preset->values[PresetValue::Tint], 0);
    EXPECT_EQ(preset->values[PresetValue::TemperatureLights], 42);
    ASSERT_EQ(page->count(), rows + 1);
    EXPECT_EQ(page->item(rows)->text(), QStringLiteral("White Balance: set"));

    // A grey pick while the pair is already 0 keeps Temperature at 0 and adds no row.
    callbacks.pick(ColorRgbFloat{0.4f, 0.4f, 0.4f}, 0.1f, 0.f, 0.f, 0.f);
    EXPECT_EQ(preset->values[PresetValue::Temperature], 0);
    EXPECT_EQ(page->count(), rows + 1);

    // A reset that changes nothing adds nothing either.
    panel.form()->resetWBButton->click();
    EXPECT_EQ(page->count(), rows + 1);
}

TEST(WhiteBalance, PickWithAMaskChangesOnlyTheMask)
{
    WhiteBalanceRig p;
    PresetPtr preset = warmPreset();
    // A fresh mask, not a copy of the warm preset.
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 1);
    p.panel.setPreset(preset);
    p.panel.setMaskPreset(mask);
    const MaskPreset presetBefore = *preset;
    // The colour has red above green above blue. The pick must give the mask a nonzero Temperature
    // while the preset keeps every value.
    p.panel.colorPickerCallbacks().pick(ColorRgbFloat{0.6f, 0.45f, 0.3f}, 0.f, 0.f, 0.f, 0.f);
    EXPECT_NE(mask->values[PresetValue::Temperature], 0);
    EXPECT_EQ(preset->values, presetBefore.values);
    // With a mask set, the main slider shows the mask's value.
    EXPECT_EQ(p.temperature()->form()->slider->value(), mask->values[PresetValue::Temperature]);
}
