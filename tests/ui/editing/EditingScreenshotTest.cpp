// Screenshots of the history panel and the parameter rows as a user sees
// them (run on X under Xvfb, once per look variant).
#include "GuiTestSupport.h"

#include "ui/editing/HistoryPanel.h"
#include "ui/editing/HistoryWidget.h"
#include "ui/editing/ParameterControl.h"
#include "ui/editing/ParameterControlEx.h"
#include "ui/editing/Slider.h"
#include "ui_ParameterControlEx.h"

#include "presets/Preset.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Shows the widget and waits until it is the active window, or until spinUntil's 2000 limit, then
// spins 50 more so pending paints run.
void settle(QWidget* w)
{
    w->show();
    w->activateWindow();
    spinUntil([w] { return w->isActiveWindow(); }, 2000);
    spinFor(50);
}

// A preset with one mask and eight recorded edits, one history row each.
struct HistoryScene {
    PresetPtr preset = std::make_shared<Preset>(QStringLiteral("Landscape"));
    HistoryPanel panel;

    HistoryScene()
    {
        preset->masks.append(std::make_shared<MaskPreset>(QStringLiteral("Sky"), 1, 3));
        panel.addPreset(preset);
        panel.resize(341, 384);
        auto& values = preset->values;
        const struct {
            const char* name;
            int index;
            int value;
        } edits[] = {{"Brightness", PresetValue::Brightness, 25}, {"Contrast", PresetValue::Contrast, 12},
                     {"Lights", PresetValue::Lights, -30},        {"Shadows", PresetValue::Shadows, 40},
                     {"Saturation", PresetValue::Saturation, 15}, {"Details", PresetValue::Details, 60},
                     {"Clarity", PresetValue::Clarity, 20},       {"Blacks", PresetValue::Blacks, -10}};
        for (const auto& e : edits) {
            // The value is set before addItem, so each row holds the edited value under the label
            // that names it.
            values[e.index] = e.value;
            panel.addItem(QStringLiteral("%1: %2").arg(QLatin1String(e.name)).arg(e.value), &values[e.index], true,
                          false);
        }
    }
};

TEST(EditingScreenshot, HistoryWithUndoneRows)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    HistoryScene scene;
    const HistoryCallbacks history = scene.panel.historyCallbacks();
    // Undoing three times leaves the last three rows drawn as undone.
    for (int i = 0; i < 3; ++i)
        history.undo();
    settle(&scene.panel);
    GuiTest::saveScreenshot(scene.panel.grab(), QStringLiteral("history-undone"));
}

TEST(EditingScreenshot, MaskPageBeginsWithCreateMask)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    HistoryScene scene;
    // Page 3 is the mask's page; its first row must be "Create mask", before the two edits added
    // here.
    scene.panel.setPage(3);
    MaskPresetPtr sky = scene.preset->mask(3);
    const HistoryCallbacks history = scene.panel.historyCallbacks();
    sky->values[PresetValue::Brightness] = -35;
    history.add(QStringLiteral("Brightness: -35"), &sky->values[PresetValue::Brightness], true, false);
    sky->opacity = 70;
    history.add(QStringLiteral("Opacity: 70"), &sky->opacity, true, false);
    settle(&scene.panel);
    ASSERT_EQ(scene.panel.list(3)->item(0)->text(), QStringLiteral("Create mask"));
    GuiTest::saveScreenshot(scene.panel.grab(), QStringLiteral("history-mask-page"));
}

TEST(EditingScreenshot, GrooveTypesWithFocusRing)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    QWidget board;
    auto* grid = new QGridLayout(&board);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    const char* names[9] = {"Temperature", "Tint", "Saturation", "Vibrance", "Hue", "Red", "Green", "Blue", "Plain"};
    const int values[3] = {-100, 0, 100};
    std::vector<Slider*> sliders;
    // Nine groove types in rows, each at -100, 0 and 100 in columns.
    for (int type = 0; type < 9; ++type) {
        grid->addWidget(new QLabel(QStringLiteral("%1 %2").arg(type).arg(QLatin1String(names[type]))), type, 0);
        for (int c = 0; c < 3; ++c) {
            auto* s = new Slider;
            s->setOrientation(Qt::Horizontal);
            s->setRange(-100, 100);
            s->setFixedSize(150, 9);
            s->setFocusPolicy(Qt::ClickFocus);
            s->setGrooveType(type);
            s->setValue(values[c]);
            grid->addWidget(s, type, c + 1);
            sliders.push_back(s);
        }
    }
    settle(&board);
    // One focus at a time: each slider is drawn focused onto the board.
    QPixmap picture = board.grab();
    QPainter painter(&picture);
    for (Slider* s : sliders) {
        s->setFocus(Qt::OtherFocusReason);
        spinFor(5);
        EXPECT_TRUE(s->hasFocus());
        painter.drawPixmap(s->geometry().topLeft(), s->grab());
    }
    painter.end();
    GuiTest::saveScreenshot(picture, QStringLiteral("slider-grooves"));
}

TEST(EditingScreenshot, RowsWithLightsOn)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    MaskPreset preset(QStringLiteral("Edited"), 0, 0);
    auto& v = preset.values;
    auto& r = preset.resetValues;
    v[PresetValue::Brightness] = 25;
    v[PresetValue::Contrast] = 10;
    v[PresetValue::ContrastLights] = -30;
    v[PresetValue::Temperature] = 35;
    v[PresetValue::Hue] = -120;
    v[PresetValue::HueLights] = 180;

    QWidget panel;
    panel.setObjectName(QStringLiteral("customFrame"));
    auto* layout = new QVBoxLayout(&panel);
    layout->setSpacing(4);
    auto* brightness = new ParameterControl;
    brightness->setLabelText(QStringLiteral("Brightness"));
    brightness->setParameter(&v[PresetValue::Brightness], &r[resetIndexOf(PresetValue::Brightness)]);
    auto* contrast = new ParameterControlEx;
    contrast->setLabelText(QStringLiteral("Contrast"));
    contrast->setLightsLabelText(QStringLiteral("Contrast lights"));
    contrast->setParameter(&v[PresetValue::Contrast], &r[resetIndexOf(PresetValue::Contrast)],
                           &v[PresetValue::ContrastLights], &r[resetIndexOf(PresetValue::ContrastLights)]);
    // Only the contrast row has its lights part on; the other rows show their default state.
    contrast->setLightsChecked(true);
    auto* temperature = new ParameterControlEx;
    temperature->setLabelText(QStringLiteral("Temperature"));
    temperature->setLightsLabelText(QStringLiteral("Temperature lights"));
    temperature->setGrooveType(0);
    temperature->setParameter(&v[PresetValue::Temperature], &r[resetIndexOf(PresetValue::Temperature)],
                              &v[PresetValue::TemperatureLights], &r[resetIndexOf(PresetValue::TemperatureLights)]);
    auto* hue = new ParameterControlEx;
    hue->setLabelText(QStringLiteral("Hue"));
    hue->setLightsLabelText(QStringLiteral("Hue lights"));
    hue->setGrooveType(4);
    hue->setRange(-180, 180);
    hue->setParameter(&v[PresetValue::Hue], &r[resetIndexOf(PresetValue::Hue)], &v[PresetValue::HueLights],
                      &r[resetIndexOf(PresetValue::HueLights)]);
    for (QWidget* row : std::initializer_list<QWidget*>{brightness, contrast, temperature, hue})
        layout->addWidget(row);
    panel.resize(300, 130);
    settle(&panel);
    // Focusing the lights slider checks that the lights spin box holds -30 and that its label is
    // visible before the shot.
    contrast->form()->sliderLights->setFocus(Qt::OtherFocusReason);
    spinFor(20);
    EXPECT_EQ(contrast->form()->spinBoxLights->value(), -30);
    EXPECT_TRUE(contrast->form()->labelLights->isVisible());
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("rows-lights-on"));
}

} // namespace
