// Input scripts on bound parameter rows, recorded through the history fake:
// what each script leaves in the preset, how often parameterChanged fires,
// what the history is told, and the rows' other signals.
#include "RecordingHistory.h"
#include "RowDriver.h"

#include "ui/editing/ParameterControl.h"
#include "ui/editing/ParameterControlEx.h"
#include "ui_ParameterControl.h"
#include "ui_ParameterControlEx.h"

#include "presets/Preset.h"
#include "presets/PresetFile.h"
#include "ui/look/StylePalette.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

using namespace RowDriver;

namespace {

// Keys in expectations: stand-ins for the two bound fields' addresses.
void* const kMain = reinterpret_cast<void*>(1);
// resolve() turns these keys into the addresses of the bound fields before expectations are
// compared.
void* const kLights = reinterpret_cast<void*>(2);

// A row of either kind bound to Brightness (and Brightness lights) of a mask
// preset, with the recording fake and a log of its signals.
struct Rig {
    // Number and serial 1. The Rig constructor overwrites the bound values and resets before the
    // row binds them.
    MaskPreset preset{QStringLiteral("Mask"), 1, 1};
    RecordingHistory history;
    std::unique_ptr<ParameterControl> row;
    std::unique_ptr<ParameterControlEx> rowEx;
    QStringList signalsSeen; // other than parameterChanged
    // The pointer carried by each parameterChanged, checked later against the history key.
    std::vector<int*> changed;

    int* main() { return &preset.values[PresetValue::Brightness]; }
    int* mainReset() { return &preset.resetValues[resetIndexOf(PresetValue::Brightness)]; }
    int* lights() { return &preset.values[PresetValue::BrightnessLights]; }
    int* lightsReset() { return &preset.resetValues[resetIndexOf(PresetValue::BrightnessLights)]; }

    // Values are written before setParameter so the row shows them at binding. Plain rows are 380
    // wide and extended rows 441, and both are shown so mouse and key events reach them.
    Rig(bool extended, int value, int reset, int lightsValue = 0, int lightsResetValue = 0)
    {
        *main() = value;
        *mainReset() = reset;
        *lights() = lightsValue;
        *lightsReset() = lightsResetValue;
        if (extended) {
            rowEx = std::make_unique<ParameterControlEx>();
            rowEx->setLabelText(QStringLiteral("Brightness"));
            rowEx->setLightsLabelText(QStringLiteral("Lights Brightness"));
            rowEx->setParameter(main(), mainReset(), lights(), lightsReset());
            rowEx->setHistoryCallbacks(history.callbacks());
            rowEx->resize(441, 24);
            rowEx->show();
            // Every other signal of the extended row is logged as text, so a script can check
            // their order.
            QObject::connect(rowEx.get(), &ParameterControlEx::parameterChanged, [this](int* p) { changed.push_back(p); });
            QObject::connect(rowEx.get(), &ParameterControlEx::lightsToggled,
                             [this](bool on) { signalsSeen << QStringLiteral("lightsToggled %1").arg(on); });
            QObject::connect(rowEx.get(), &ParameterControlEx::clearParameter,
                             [this] { signalsSeen << QStringLiteral("clearParameter"); });
            QObject::connect(rowEx.get(), &ParameterControlEx::parameterReset, [this](int* p, bool changedValue) {
                signalsSeen << QStringLiteral("parameterReset %1 %2").arg(name(p)).arg(changedValue);
            });
        } else {
            row = std::make_unique<ParameterControl>();
            row->setLabelText(QStringLiteral("Brightness"));
            row->setParameter(main(), mainReset());
            row->setHistoryCallbacks(history.callbacks());
            row->resize(380, 24);
            row->show();
            QObject::connect(row.get(), &ParameterControl::parameterChanged, [this](int* p) { changed.push_back(p); });
        }
    }

    // Labels the pointer carried by parameterReset as main or lights.
    QString name(int* p) { return p == main() ? QStringLiteral("main") : p == lights() ? QStringLiteral("lights") : QStringLiteral("?"); }
    QWidget* widget() { return row ? static_cast<QWidget*>(row.get()) : rowEx.get(); }
    bool lightsOn() { return rowEx && rowEx->isLightsChecked(); }
    // slider(), label() and spinBox() follow the half the extended row shows: the lights widgets
    // once lights is checked.
    Slider* slider()
    {
        if (row)
            return row->form()->slider;
        return lightsOn() ? rowEx->form()->sliderLights : rowEx->form()->slider;
    }
    QLabel* label()
    {
        if (row)
            return row->form()->label;
        return lightsOn() ? rowEx->form()->labelLights : rowEx->form()->label;
    }
    QSpinBox* spinBox()
    {
        if (row)
            return row->form()->spinBox;
        return lightsOn() ? rowEx->form()->spinBoxLights : rowEx->form()->spinBox;
    }
    // Maps the two keys to field addresses and passes any other key, such as nullptr, through
    // unchanged.
    void* resolve(void* key)
    {
        return key == kMain ? static_cast<void*>(main()) : key == kLights ? static_cast<void*>(lights()) : key;
    }
};

// One script: starting values, actions, the values left behind, the number of parameterChanged
// signals, history entries in order, other signals, and the history reset, undo and redo counts,
// which default to 0.
struct Script {
    const char* name;
    bool extended;
    int value, reset, lightsValue, lightsReset;
    std::function<void(Rig&)> run;
    int expectValue;
    int expectLights;
    int expectChanges; // parameterChanged count; -1: at least one
    std::vector<RecordedAdd> expectAdds;
    QStringList expectSignals;
    int expectResetKeys = 0, expectUndos = 0, expectRedos = 0;
};

// The helpers differ only in the closed and merged flags. The key defaults to the main field.
RecordedAdd open(const char* text, void* key = kMain) { return {-1, QString::fromUtf8(text), key, false, false}; }
RecordedAdd closed(const char* text, void* key = kMain) { return {-1, QString::fromUtf8(text), key, true, false}; }
RecordedAdd closedMerged(const char* text, void* key = kMain) { return {-1, QString::fromUtf8(text), key, true, true}; }

// Qt's key codes for 0 to 9 are consecutive, so Key_0 plus the digit's value gives the key, and
// the character is sent as its text.
void typeDigits(QSpinBox* box, const QString& digits)
{
    for (QChar c : digits)
        key(box, Qt::Key(Qt::Key_0 + c.digitValue()), Qt::NoModifier, QString(c));
}

const std::vector<Script>& scripts()
{
    // Built once. The test range and the test names both index into it.
    static const std::vector<Script> table = {
        {"binding shows 37 and stays silent", false, 37, 0, 0, 0, [](Rig& r) {
             EXPECT_EQ(r.slider()->value(), 37);
             EXPECT_EQ(r.spinBox()->value(), 37);
         }, 37, 0, 0, {}, {}},
        {"drag 0 to 25 records one closed line", false, 0, 0, 0, 0,
         [](Rig& r) { drag(r.slider(), 0, {5, 12, 25}); }, 25, 0, -1, {closed("Brightness: 25")}, {}},
        {"typing merges under one key until focus out", false, 0, 0, 0, 0, [](Rig& r) {
             r.spinBox()->selectAll();
             typeDigits(r.spinBox(), QStringLiteral("12"));
             focusOut(r.spinBox());
         }, 12, 0, 2, {open("Brightness: 1"), open("Brightness: 12")}, {}, 1},
        {"right click on the slider restores the reset value", false, 30, 10, 0, 0, [](Rig& r) {
             click(r.slider(), QPoint(3, 3), Qt::RightButton);
         }, 10, 0, 1, {open("Brightness: 10"), closed("Brightness: 10")}, {}},
        {"right click at the reset value only closes", false, 10, 10, 0, 0, [](Rig& r) {
             click(r.slider(), QPoint(3, 3), Qt::RightButton);
         }, 10, 0, 0, {closed("Brightness: 10")}, {}},
        {"right press on the label restores the reset value", false, 30, 10, 0, 0, [](Rig& r) {
             click(r.label(), QPoint(3, 3), Qt::RightButton);
         }, 10, 0, 1, {open("Brightness: 10"), closed("Brightness: 10")}, {}},
        {"double click on the slider gives 0, not the reset value", false, 30, 10, 0, 0, [](Rig& r) {
             doubleClick(r.slider(), pointOf(r.slider(), 30));
         }, 0, 0, 1, {closed("Brightness: 30"), closedMerged("Brightness: 0"), closed("Brightness: 0")}, {}},
        {"double click on the label gives 0", false, 30, 10, 0, 0, [](Rig& r) {
             doubleClick(r.label(), QPoint(3, 3));
         }, 0, 0, 1, {open("Brightness: 0"), closed("Brightness: 0")}, {}},
        {"the row's gap between number and slider acts like the label", false, 30, 10, 0, 0, [](Rig& r) {
             click(r.widget(), QPoint(50, 13), Qt::RightButton); // not on the gap: nothing
             wheel(r.widget(), -120, QPoint(50, 5));
             EXPECT_EQ(*r.main(), 30);
             click(r.widget(), QPoint(50, 14), Qt::RightButton);
             wheel(r.widget(), 120, QPoint(50, 14));
         }, 13, 0, 2, {open("Brightness: 10"), closed("Brightness: 10"), open("Brightness: 13")}, {}},
        {"wheel up at 100 does nothing", false, 100, 0, 0, 0, [](Rig& r) {
             wheel(r.slider(), 120);
             wheel(r.label(), 120);
         }, 100, 0, 0, {}, {}},
        {"wheel down at 100 steps down by three, also over the label", false, 100, 0, 0, 0, [](Rig& r) {
             wheel(r.slider(), -120);
             wheel(r.label(), -120);
         }, 94, 0, 2, {open("Brightness: 97"), open("Brightness: 94")}, {}},
        {"keys on the slider reach the spin box", false, 40, 0, 0, 0, [](Rig& r) {
             key(r.slider(), Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
             EXPECT_TRUE(r.spinBox()->hasFocus() || !r.widget()->isActiveWindow());
             typeDigits(r.spinBox(), QStringLiteral("5"));
         }, 55, 0, 2, {open("Brightness: 5"), open("Brightness: 55")}, {}},
        {"Ctrl+Z and Ctrl+Shift+Z in the spin box", false, 40, 0, 0, 0, [](Rig& r) {
             key(r.spinBox(), Qt::Key_Z, Qt::ControlModifier);
             key(r.spinBox(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
             key(r.spinBox(), Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
         }, 40, 0, 0, {}, {}, 0, 1, 1},
        {"a stored 150 shows 100 and the first step stores 97", false, 150, 0, 0, 0, [](Rig& r) {
             EXPECT_EQ(r.spinBox()->value(), 100);
             EXPECT_EQ(*r.main(), 150);
             wheel(r.slider(), -120);
         }, 97, 0, 1, {open("Brightness: 97")}, {}},

        {"extended: binding shows both values", true, 37, 0, -20, 0, [](Rig& r) {
             EXPECT_EQ(r.rowEx->form()->slider->value(), 37);
             EXPECT_EQ(r.rowEx->form()->spinBoxLights->value(), -20);
         }, 37, -20, 0, {}, {}},
        {"extended: H shows the lights half, drag writes the lights value", true, 37, 0, 0, 0, [](Rig& r) {
             r.rowEx->form()->pushButton->click();
             EXPECT_EQ(r.rowEx->form()->stackedWidget->currentIndex(), 1);
             EXPECT_EQ(r.rowEx->form()->stackedWidget_2->currentIndex(), 1);
             drag(r.slider(), 0, {25});
         }, 37, 25, -1, {closed("Lights Brightness: 25", kLights)}, {"lightsToggled 1"}},
        {"extended: right click on the lights label at the reset value", true, 0, 0, 5, 5, [](Rig& r) {
             r.rowEx->setLightsChecked(true);
             click(r.label(), QPoint(3, 3), Qt::RightButton);
         }, 0, 5, 0, {closed("Lights Brightness: 5 (curve)", kLights)},
         {"lightsToggled 1", "parameterReset lights 0"}},
        {"extended: right click on the slider resets", true, 30, 10, 0, 0, [](Rig& r) {
             click(r.slider(), QPoint(3, 3), Qt::RightButton);
         }, 10, 0, 1, {closed("Brightness: 10 (curve)")}, {"parameterReset main 1"}},
        {"extended: double click on the slider clears", true, 30, 10, 0, 0, [](Rig& r) {
             doubleClick(r.slider(), pointOf(r.slider(), 30));
         }, 0, 0, 1, {closed("Brightness: 30"), closedMerged("Brightness: 0 (curve)"), closed("Brightness: 0")},
         {"clearParameter"}},
        {"extended: double click on the label clears", true, 30, 10, 0, 0, [](Rig& r) {
             doubleClick(r.label(), QPoint(3, 3));
         }, 0, 0, 1, {closed("Brightness: 0 (curve)")}, {"clearParameter"}},
        {"extended: the row's gap resets the visible half", true, 0, 0, 30, 10, [](Rig& r) {
             r.rowEx->setLightsChecked(true);
             click(r.widget(), QPoint(100, 14), Qt::RightButton);
         }, 0, 10, 1, {closed("Lights Brightness: 10 (curve)", kLights)},
         {"lightsToggled 1", "parameterReset lights 1"}},
        {"extended: range -180..180 reaches and stops at both ends", true, 179, 0, 0, 0, [](Rig& r) {
             r.rowEx->setRange(-180, 180);
             r.rowEx->setParameter(r.main(), r.mainReset(), r.lights(), r.lightsReset());
             wheel(r.slider(), 120);
             wheel(r.slider(), 120);
             EXPECT_EQ(*r.main(), 180);
             r.spinBox()->selectAll();
             key(r.spinBox(), Qt::Key_Minus, Qt::NoModifier, QStringLiteral("-"));
             typeDigits(r.spinBox(), QStringLiteral("180"));
             wheel(r.slider(), -120);
         }, -180, 0, 4,
         {open("Brightness: 180"), open("Brightness: -1"), open("Brightness: -18"), open("Brightness: -180")}, {}},
        {"extended: keys on the lights slider reach the lights spin box", true, 0, 0, 0, 0, [](Rig& r) {
             r.rowEx->setLightsChecked(true);
             key(r.slider(), Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
         }, 0, 7, 1, {open("Lights Brightness: 7", kLights)}, {"lightsToggled 1"}},
        {"extended: Ctrl+Z and Ctrl+Shift+Z in the lights spin box", true, 0, 0, 0, 0, [](Rig& r) {
             r.rowEx->setLightsChecked(true);
             key(r.spinBox(), Qt::Key_Z, Qt::ControlModifier);
             key(r.spinBox(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
             focusOut(r.spinBox());
         }, 0, 0, 0, {}, {"lightsToggled 1"}, 1, 1, 1},
    };
    return table;
}

class RowScripts : public ::testing::TestWithParam<size_t> {};

TEST_P(RowScripts, LeavesTheExpectedPresetSignalsAndHistory)
{
    // Each parameter is an index into the script table.
    const Script& s = scripts()[GetParam()];
    SCOPED_TRACE(s.name);
    Rig rig(s.extended, s.value, s.reset, s.lightsValue, s.lightsReset);
    s.run(rig);

    EXPECT_EQ(*rig.main(), s.expectValue);
    EXPECT_EQ(*rig.lights(), s.expectLights);
    // A count of -1 asks only for at least one change, for drags whose intermediate steps vary.
    if (s.expectChanges >= 0) {
        EXPECT_EQ(int(rig.changed.size()), s.expectChanges);
    } else {
        EXPECT_GE(rig.changed.size(), 1u);
    }
    // Every change names the field its history entries are keyed by.
    if (!s.expectAdds.empty()) {
        void* changedKey = rig.resolve(s.expectAdds.front().key);
        for (int* p : rig.changed)
            EXPECT_EQ(static_cast<void*>(p), changedKey);
    }

    // Expected keys are resolved to this rig's field addresses before comparing with what was
    // recorded.
    std::vector<RecordedAdd> expected = s.expectAdds;
    for (RecordedAdd& a : expected)
        a.key = rig.resolve(a.key);
    EXPECT_EQ(rig.history.adds, expected);
    EXPECT_EQ(rig.signalsSeen, s.expectSignals);
    EXPECT_EQ(rig.history.resetKeys, s.expectResetKeys);
    EXPECT_EQ(rig.history.undos, s.expectUndos);
    EXPECT_EQ(rig.history.redos, s.expectRedos);
}

// Test names replace every character that is not a letter or digit with '_', are cut to 40
// characters, and carry the index so they stay unique.
INSTANTIATE_TEST_SUITE_P(Rows, RowScripts, ::testing::Range<size_t>(0, scripts().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string n = scripts()[info.param].name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return std::to_string(info.param) + "_" + n.substr(0, 40);
                         });

TEST(ParameterControl, DragWritesEveryIntermediateValue)
{
    // Each of the three drag points writes its value, so the last one seen is 25.
    Rig rig(false, 0, 0);
    std::vector<int> seen;
    QObject::connect(rig.row.get(), &ParameterControl::parameterChanged, [&](int* p) { seen.push_back(*p); });
    drag(rig.slider(), 0, {5, 12, 25});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 25);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ParameterControl, UnboundRowIgnoresInput)
{
    RecordingHistory history;
    // No setParameter: the row has nothing to write to, so drag, right click, wheel and keys must
    // leave the slider at 0, fire no signal and add no history.
    ParameterControl row;
    row.setHistoryCallbacks(history.callbacks());
    row.resize(380, 24);
    row.show();
    int changed = 0;
    QObject::connect(&row, &ParameterControl::parameterChanged, [&] { ++changed; });
    drag(row.form()->slider, 0, {40});
    click(row.form()->label, QPoint(3, 3), Qt::RightButton);
    wheel(row.form()->slider, -120);
    key(row.form()->slider, Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    EXPECT_EQ(row.form()->slider->value(), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(history.adds.empty());

    // The extended row, also unbound, ignores the double click and the wheel in the same way.
    ParameterControlEx rowEx;
    rowEx.setHistoryCallbacks(history.callbacks());
    rowEx.resize(441, 24);
    rowEx.show();
    int changedEx = 0;
    QObject::connect(&rowEx, &ParameterControlEx::parameterChanged, [&] { ++changedEx; });
    doubleClick(rowEx.form()->slider, QPoint(3, 3));
    wheel(rowEx.form()->slider, -120);
    EXPECT_EQ(rowEx.form()->slider->value(), 0);
    EXPECT_EQ(changedEx, 0);
    EXPECT_TRUE(history.adds.empty());
}

TEST(ParameterControl, OutOfRangeValuesFromAPresetFileBindWithoutWriting)
{
    // A ".prs" file written elsewhere with a brightness of 150, a contrast of
    // -150 and a hue of 500.
    Preset written(QStringLiteral("Wild"));
    written.predefined = false;
    written.values[PresetValue::Brightness] = 150;
    written.values[PresetValue::Contrast] = -150;
    written.values[PresetValue::Hue] = 500;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wild.prs"));
    ASSERT_TRUE(writeXmlFile(writePresetXml(written), path));
    const PresetReadResult read = readPresetXml(path);
    ASSERT_FALSE(read.hasError()) << read.errorText().toStdString();
    Preset preset = read.preset();
    ASSERT_EQ(preset.values[PresetValue::Hue], 500);

    // Called twice for each parameter, and both calls yield the same two pointers.
    auto bind = [&](int index) {
        return std::make_pair(&preset.values[index], &preset.resetValues[resetIndexOf(index)]);
    };
    ParameterControl brightness, contrast;
    brightness.setParameter(bind(PresetValue::Brightness).first, bind(PresetValue::Brightness).second);
    contrast.setParameter(bind(PresetValue::Contrast).first, bind(PresetValue::Contrast).second);
    ParameterControlEx hue;
    hue.setRange(-180, 180);
    hue.setParameter(bind(PresetValue::Hue).first, bind(PresetValue::Hue).second, bind(PresetValue::HueLights).first,
                     bind(PresetValue::HueLights).second);
    // Shown values are clamped to each range (100, -100, 180) while the stored values stay as
    // read.
    EXPECT_EQ(brightness.form()->spinBox->value(), 100);
    EXPECT_EQ(contrast.form()->spinBox->value(), -100);
    EXPECT_EQ(hue.form()->spinBox->value(), 180);
    EXPECT_EQ(preset.values[PresetValue::Brightness], 150);
    EXPECT_EQ(preset.values[PresetValue::Contrast], -150);
    EXPECT_EQ(preset.values[PresetValue::Hue], 500);

    for (QWidget* row : std::initializer_list<QWidget*>{&brightness, &contrast, &hue}) {
        row->resize(400, 24);
        row->show();
    }
    // The first notch steps from the shown value: 100 − 3 = 97, −100 + 3 = −97 and 180 − 3 = 177.
    wheel(brightness.form()->slider, -120);
    wheel(contrast.form()->slider, 120);
    wheel(hue.form()->slider, -120);
    EXPECT_EQ(preset.values[PresetValue::Brightness], 97); // three lines of one step per notch
    EXPECT_EQ(preset.values[PresetValue::Contrast], -97);
    EXPECT_EQ(preset.values[PresetValue::Hue], 177);
}

TEST(Slider, PlainGrooveShowsTheValueLeftOfTheHandle)
{
    Slider s;
    s.setOrientation(Qt::Horizontal);
    s.setRange(-100, 100);
    s.resize(300, 9);
    const QColor accent = StylePalette::instance().coloredSlider();
    // Columns of the groove's top row drawn in the accent colour.
    auto accentColumns = [&](int value, QRect* handle) {
        s.setValue(value);
        *handle = handleRect(&s);
        QImage image(s.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        s.render(&image);
        QStyleOptionSlider opt;
        opt.initFrom(&s);
        opt.state |= QStyle::State_Horizontal;
        opt.minimum = s.minimum();
        opt.maximum = s.maximum();
        opt.sliderPosition = opt.sliderValue = value;
        const QRect groove = s.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &s);
        std::vector<int> columns;
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, groove.top() + 1)) == accent)
                columns.push_back(x);
        return columns;
    };
    QRect handle;
    // At the minimum no part of the groove is in the accent colour. At the maximum it runs from
    // column 1 to the column just left of the handle.
    EXPECT_TRUE(accentColumns(-100, &handle).empty());
    const std::vector<int> full = accentColumns(100, &handle);
    ASSERT_FALSE(full.empty());
    EXPECT_EQ(full.front(), 1);
    EXPECT_EQ(full.back(), handle.left() - 1); // the handle covers the rest
    EXPECT_EQ(int(full.size()), handle.left() - 1);
}

TEST(ParameterControl, RightClickOnAnOutOfRangeValueAtTheShownResetAnnouncesTheChange)
{
    // The stored 150 is shown as 100, which equals the reset. The right click still writes 100 and
    // announces one change, because the stored value differs from it.
    Rig rig(false, 150, 100);
    click(rig.label(), QPoint(3, 3), Qt::RightButton);
    EXPECT_EQ(*rig.main(), 100);
    EXPECT_EQ(rig.changed.size(), 1u);
}

TEST(Slider, WheelNeverPushesPastTheEnds)
{
    Slider s;
    s.setOrientation(Qt::Horizontal);
    s.setRange(-100, 100);
    s.setValue(-100);
    // A notch down at the minimum stays at -100. A notch up steps by three to -97.
    wheel(&s, -120);
    EXPECT_EQ(s.value(), -100);
    wheel(&s, 120);
    EXPECT_EQ(s.value(), -97);
    s.setValue(100);
    wheel(&s, 120);
    EXPECT_EQ(s.value(), 100);
}

TEST(Slider, LeftPressJumpsUnderThePointerAndDoubleClickGivesZero)
{
    Slider s;
    s.setOrientation(Qt::Horizontal);
    s.setRange(-100, 100);
    s.resize(300, 10);
    s.show();
    // 1.5 pixels a value: the handle's centre pixel may stand for a neighbour.
    press(&s, pointOf(&s, 60));
    EXPECT_NEAR(s.value(), 60, 1);
    moveHeld(&s, pointOf(&s, 70));
    EXPECT_NEAR(s.value(), 70, 1);
    release(&s, pointOf(&s, 70));
    const int released = s.value();
    QSignalSpy right(&s, &Slider::mouseRightClick);
    // A right click only emits mouseRightClick and leaves the value where the release put it.
    click(&s, QPoint(5, 5), Qt::RightButton);
    EXPECT_EQ(right.count(), 1);
    EXPECT_EQ(s.value(), released);
    // A double click with the left button sets 0, wherever it lands.
    mouse(&s, QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(s.value(), 0);
}

TEST(Slider, DegenerateRangeAndUnknownGrooveTypePaintWithoutHarm)
{
    Slider s;
    // A range of a single value and an unrecognised groove type only have to render to completion;
    // SUCCEED marks the run as passed.
    s.setRange(5, 5);
    s.setGrooveType(42);
    s.resize(100, 10);
    QImage image(100, 10, QImage::Format_ARGB32);
    s.render(&image);
    SUCCEED();
}

} // namespace
