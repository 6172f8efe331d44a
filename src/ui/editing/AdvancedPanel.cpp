/*
 * Sets up the Advanced dock's four LCH rows: their labels, signal forwarding, chart backgrounds
 * and binding to either the edited mask or the preset. rows() is the one list every method walks.
 * It pairs each row widget with its PresetValue slot and PointParameter, so adding a row means
 * extending that array and its size.
 */
#include "ui/editing/AdvancedPanel.h"

#include "ui/editing/ChartBackgrounds.h"
#include "ui/editing/PanelBinding.h"

#include "ui_AdvancedPanel.h"

AdvancedPanel::AdvancedPanel(QWidget* parent) : ParameterPanel(parent), ui(new Ui::AdvancedPanel)
{
    ui->setupUi(this);
    using ChartBackgrounds::Formula;

    ui->midtoneContrast->setLabelText(tr("Midtone Contrast"));
    ui->midtoneContrast->setLightsLabelText(tr("Lights Midtone Contrast"));
    ui->emphasizingLight->setLabelText(tr("Emphasizing Light"));
    ui->emphasizingLight->setLightsLabelText(tr("Lights Emphasizing Light"));
    ui->details->setLabelText(tr("Details"));
    ui->details->setLightsLabelText(tr("Lights Details"));
    ui->clarity->setLabelText(tr("Clarity"));
    ui->clarity->setLightsLabelText(tr("Lights Clarity"));

    // Each row's edits are re-emitted through the panel's own events. A lights toggle on any row
    // reaches lightsToggled, which sets all four.
    for (const Row& r : rows()) {
        connect(r.row, &ParameterLCHControlEx::lightsToggled, this, &AdvancedPanel::lightsToggled);
        connect(r.row, &ParameterLCHControlEx::parameterChanged, this, &AdvancedPanel::parameterChangedEvent);
        connect(r.row, &ParameterLCHControlEx::pointsChanged, this, &AdvancedPanel::pointsChangedEvent);
    }

    // Midtone Contrast shares Contrast's backgrounds.
    ChartBackgrounds::install(ui->midtoneContrast, Formula::ContrastChroma, Formula::ContrastLuminance);
    ChartBackgrounds::install(ui->emphasizingLight, Formula::EmphasizingLightChroma,
                              Formula::EmphasizingLightLuminance);
    ChartBackgrounds::install(ui->details, Formula::DetailsChroma, Formula::DetailsLuminance);
    ChartBackgrounds::install(ui->clarity, Formula::ClarityChroma, Formula::ClarityLuminance);
}

AdvancedPanel::~AdvancedPanel() = default;

// Built fresh on each call from the form's widgets, so it is valid only after setupUi.
std::array<AdvancedPanel::Row, 4> AdvancedPanel::rows() const
{
    return {{{ui->midtoneContrast, PresetValue::MidtoneContrast, PointParameter::MidtoneContrast},
             {ui->emphasizingLight, PresetValue::EmphasizingLight, PointParameter::EmphasizingLight},
             {ui->details, PresetValue::Details, PointParameter::Details},
             {ui->clarity, PresetValue::Clarity, PointParameter::Clarity}}};
}

void AdvancedPanel::bind()
{
    for (const Row& r : rows()) {
        // A mask being edited takes precedence over the preset, and mask rows are bound without a
        // point parameter. With neither set, no row is bound.
        if (maskPreset)
            PanelBinding::bindMask(r.row, *maskPreset, r.value);
        else if (preset)
            PanelBinding::bind(r.row, *preset, r.value, r.pointParameter);
    }
}

void AdvancedPanel::setChartsEnabled(bool enabled)
{
    for (const Row& r : rows())
        r.row->setChartEnabled(enabled);
}

void AdvancedPanel::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    historyCallbacks = callbacks;
    // The panel keeps a copy and hands the same callbacks to each row.
    for (const Row& r : rows())
        r.row->setHistoryCallbacks(callbacks);
}

void AdvancedPanel::lightsToggled(bool state)
{
    // Keeps the lights state of all four rows in step with the row that was toggled.
    for (const Row& r : rows())
        r.row->setLightsChecked(state);
}
