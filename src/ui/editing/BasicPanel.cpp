/*
 * Sets up the Basic dock: Brightness and Contrast as LCH rows with charts and lights toggles, plus
 * the ten plain rows listed in kPlainRows. The constructor labels every row and forwards its
 * edits. bind attaches all rows to the mask being edited, or else to the preset, and
 * setHistoryCallbacks hands the callbacks to each row. kPlainRows is walked for connecting,
 * binding and callbacks alike, so a plain row added there is handled by all three.
 */
#include "ui/editing/BasicPanel.h"

#include "ui/editing/ChartBackgrounds.h"
#include "ui/editing/PanelBinding.h"

#include "ui_BasicPanel.h"

namespace {

// A plain row: a pointer to the form member that holds its widget, and its PresetValue slot.
struct PlainRow {
    ParameterControl* Ui::BasicPanel::*row;
    int value;
};

// Form order below the two charts.
const PlainRow kPlainRows[] = {
    {&Ui::BasicPanel::whitePoint, PresetValue::WhitePoint},
    {&Ui::BasicPanel::highlightsProtection, PresetValue::HighlightsProtection},
    {&Ui::BasicPanel::lights, PresetValue::Lights},
    {&Ui::BasicPanel::lightsBlacks, PresetValue::LightsBlacks},
    {&Ui::BasicPanel::midtones, PresetValue::Midtones},
    {&Ui::BasicPanel::midtonesBlacks, PresetValue::MidtonesBlacks},
    {&Ui::BasicPanel::shadows, PresetValue::Shadows},
    {&Ui::BasicPanel::blacks, PresetValue::Blacks},
    {&Ui::BasicPanel::blackPoint, PresetValue::BlackPoint},
    {&Ui::BasicPanel::sharpening, PresetValue::Sharpening},
};

} // namespace

BasicPanel::BasicPanel(QWidget* parent) : ParameterPanel(parent), ui(new Ui::BasicPanel)
{
    ui->setupUi(this);
    using ChartBackgrounds::Formula;

    ui->brightness->setLabelText(tr("Brightness"));
    ui->brightness->setLightsLabelText(tr("Lights Brightness"));
    ui->contrast->setLabelText(tr("Contrast"));
    ui->contrast->setLightsLabelText(tr("Lights Contrast"));
    ui->whitePoint->setLabelText(tr("White Point"));
    ui->highlightsProtection->setLabelText(tr("Highlights Protection"));
    ui->lights->setLabelText(tr("Lights"));
    ui->lightsBlacks->setLabelText(tr("Lights Blacks"));
    ui->midtones->setLabelText(tr("Midtones"));
    ui->midtonesBlacks->setLabelText(tr("Midtones Blacks"));
    ui->shadows->setLabelText(tr("Shadows"));
    ui->blacks->setLabelText(tr("Blacks"));
    ui->blackPoint->setLabelText(tr("Black Point"));
    ui->sharpening->setLabelText(tr("Sharpening"));

    // Only the two LCH rows have lights toggles and point lists, so only they connect those
    // signals.
    for (ParameterLCHControlEx* row : {ui->brightness, ui->contrast}) {
        connect(row, &ParameterLCHControlEx::lightsToggled, this, &BasicPanel::lightsToggled);
        connect(row, &ParameterLCHControlEx::parameterChanged, this, &BasicPanel::parameterChangedEvent);
        connect(row, &ParameterLCHControlEx::pointsChanged, this, &BasicPanel::pointsChangedEvent);
    }
    // Plain rows report value edits only.
    for (const PlainRow& r : kPlainRows)
        connect(ui.get()->*r.row, &ParameterControl::parameterChanged, this, &BasicPanel::parameterChangedEvent);

    ChartBackgrounds::install(ui->brightness, Formula::BrightnessChroma, Formula::BrightnessLuminance);
    ChartBackgrounds::install(ui->contrast, Formula::ContrastChroma, Formula::ContrastLuminance);
}

BasicPanel::~BasicPanel() = default;

void BasicPanel::bind()
{
    using namespace PanelBinding;
    // The preset serves as a MaskPreset when no mask is being edited. With neither set, nothing is
    // bound.
    MaskPreset* target = maskPreset ? maskPreset.get() : preset.get();
    if (!target)
        return;
    // For a mask, the two LCH rows get no point parameter.
    if (maskPreset) {
        bindMask(ui->brightness, *target, PresetValue::Brightness);
        bindMask(ui->contrast, *target, PresetValue::Contrast);
    } else {
        PanelBinding::bind(ui->brightness, *preset, PresetValue::Brightness, PointParameter::Brightness);
        PanelBinding::bind(ui->contrast, *preset, PresetValue::Contrast, PointParameter::Contrast);
    }
    // Plain rows bind the same way to whichever target was chosen.
    for (const PlainRow& r : kPlainRows)
        PanelBinding::bind(ui.get()->*r.row, *target, r.value);
}

void BasicPanel::setChartsEnabled(bool enabled)
{
    // Only the two LCH rows have charts.
    ui->brightness->setChartEnabled(enabled);
    ui->contrast->setChartEnabled(enabled);
}

void BasicPanel::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    historyCallbacks = callbacks;
    ui->brightness->setHistoryCallbacks(callbacks);
    ui->contrast->setHistoryCallbacks(callbacks);
    for (const PlainRow& r : kPlainRows)
        (ui.get()->*r.row)->setHistoryCallbacks(callbacks);
}

// Toggling lights on either LCH row sets both.
void BasicPanel::lightsToggled(bool state)
{
    ui->brightness->setLightsChecked(state);
    ui->contrast->setLightsChecked(state);
}
