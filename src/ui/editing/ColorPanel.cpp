/*
 * Builds the Colour dock from its generated form and ties each row to the edited preset or mask.
 * The constructor labels every row, connects its signals to the panel's slots, and sets groove
 * types and chart backgrounds. bind then attaches the rows to target(), which prefers the mask
 * being edited. The pipette and the reset work on the white-balance pair of whichever form the
 * lights toggle shows, record a history entry and re-bind only Temperature and Tint. Lights
 * toggles are mirrored to every row, so all rows show the same form.
 */
#include "ui/editing/ColorPanel.h"

#include "ui/editing/ChartBackgrounds.h"
#include "ui/editing/PanelBinding.h"
#include "ui/look/StylePalette.h"

#include "ui_ColorPanel.h"

#include <QCoreApplication>

// The panel's icons are compiled into this static library.
static void initColorPanelResources()
{
    // The flag keeps Q_INIT_RESOURCE to one run per process, however many panels are built.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(editing);
        done = true;
    }
}

namespace {

// One plain slider row: a pointer to the form's member, the PresetValue index it is bound to, and
// its groove type. Saturation and Hue are chart rows and are handled apart.
struct ColorRow {
    ParameterControlEx* Ui::ColorPanel::*row;
    int value;
    int grooveType;
};

const ColorRow kColorRows[] = {
    {&Ui::ColorPanel::temperature, PresetValue::Temperature, 0},
    {&Ui::ColorPanel::tint, PresetValue::Tint, 1},
    {&Ui::ColorPanel::vibrance, PresetValue::Vibrance, 3},
    {&Ui::ColorPanel::red, PresetValue::Red, 5},
    {&Ui::ColorPanel::green, PresetValue::Green, 6},
    {&Ui::ColorPanel::blue, PresetValue::Blue, 7},
};

} // namespace

ColorPanel::ColorPanel(QWidget* parent) : ParameterPanel(parent), ui(new Ui::ColorPanel)
{
    // The panel's resources are registered before the icons below are read from them.
    initLookResources();
    initColorPanelResources();
    ui->setupUi(this);
    using ChartBackgrounds::Formula;

    ui->pipetteButton->setToolTip(tr("White balance selector") + QStringLiteral(" [W]"));
    ui->pipetteButton->setIcon(
        createColoredIcon(QStringLiteral(":/MainWindow/Resources/Pipette_16.png"), Qt::white, 170, 210, 50));
    ui->resetWBButton->setIcon(
        createColoredIcon(QStringLiteral(":/MainWindow/Resources/ResetWB_16.png"), Qt::white, 170, 210, 50));

    // Each row may be a plain slider or an LCH chart row. The casts below pick the class, and only
    // chart rows forward pointsChanged. The strings are marked for extraction here and translated
    // by tr in the loop.
    const struct {
        QWidget* row;
        const char* label;
        const char* lightsLabel;
    } labels[] = {
        {ui->temperature, QT_TR_NOOP("Temperature"), QT_TR_NOOP("Lights Temperature")},
        {ui->tint, QT_TR_NOOP("Tint"), QT_TR_NOOP("Lights Tint")},
        {ui->saturation, QT_TR_NOOP("Saturation"), QT_TR_NOOP("Lights Saturation")},
        {ui->vibrance, QT_TR_NOOP("Vibrance"), QT_TR_NOOP("Lights Vibrance")},
        {ui->hue, QT_TR_NOOP("Hue"), QT_TR_NOOP("Lights Hue")},
        {ui->red, QT_TR_NOOP("Red"), QT_TR_NOOP("Lights Red")},
        {ui->green, QT_TR_NOOP("Green"), QT_TR_NOOP("Lights Green")},
        {ui->blue, QT_TR_NOOP("Blue"), QT_TR_NOOP("Lights Blue")},
    };
    for (const auto& l : labels) {
        if (auto* ex = qobject_cast<ParameterControlEx*>(l.row)) {
            ex->setLabelText(tr(l.label));
            ex->setLightsLabelText(tr(l.lightsLabel));
            connect(ex, &ParameterControlEx::lightsToggled, this, &ColorPanel::lightsToggled);
            connect(ex, &ParameterControlEx::parameterChanged, this, &ColorPanel::parameterChangedEvent);
        } else if (auto* lch = qobject_cast<ParameterLCHControlEx*>(l.row)) {
            lch->setLabelText(tr(l.label));
            lch->setLightsLabelText(tr(l.lightsLabel));
            connect(lch, &ParameterLCHControlEx::lightsToggled, this, &ColorPanel::lightsToggled);
            connect(lch, &ParameterLCHControlEx::parameterChanged, this, &ColorPanel::parameterChangedEvent);
            connect(lch, &ParameterLCHControlEx::pointsChanged, this, &ColorPanel::pointsChangedEvent);
        }
    }
    // Every toggle of the pipette, on or off, runs the listeners added through
    // colorPickerCallbacks.
    connect(ui->pipetteButton, &QToolButton::toggled, this, &ColorPanel::toolsChanged);

    // The six plain rows take their groove types from the table; the two chart rows get theirs
    // below.
    for (const ColorRow& r : kColorRows)
        (ui.get()->*r.row)->setGrooveType(r.grooveType);
    ui->saturation->setGrooveType(2);
    ui->hue->setGrooveType(4);
    ui->hue->setRange(-180, 180);

    ChartBackgrounds::install(ui->saturation, Formula::SaturationChroma, Formula::SaturationLuminance);
    ChartBackgrounds::install(ui->hue, Formula::HueChroma, Formula::HueLuminance);
}

ColorPanel::~ColorPanel() = default;

MaskPresetPtr ColorPanel::target() const
{
    if (maskPreset)
        return maskPreset;
    return preset;
}

// Any row's lights state would do, because lightsToggled keeps all eight rows in step; Temperature
// stands for the whole panel.
bool ColorPanel::lightsForm() const
{
    return ui->temperature->isLightsChecked();
}

// A mask binds Saturation and Hue through bindMask, with no chart point list. The preset binds
// them together with their PointParameter lists. With no mask, edited and preset are the same
// object.
void ColorPanel::bind()
{
    const MaskPresetPtr edited = target();
    if (!edited)
        return;
    for (const ColorRow& r : kColorRows)
        PanelBinding::bind(ui.get()->*r.row, *edited, r.value);
    if (maskPreset) {
        PanelBinding::bindMask(ui->saturation, *edited, PresetValue::Saturation);
        PanelBinding::bindMask(ui->hue, *edited, PresetValue::Hue);
    } else {
        PanelBinding::bind(ui->saturation, *preset, PresetValue::Saturation, PointParameter::Saturation);
        PanelBinding::bind(ui->hue, *preset, PresetValue::Hue, PointParameter::Hue);
    }
}

// After a pick or a reset only Temperature and Tint are re-bound, so that their sliders show the
// values just written.
void ColorPanel::bindWhiteBalance(MaskPreset& edited)
{
    PanelBinding::bind(ui->temperature, edited, PresetValue::Temperature);
    PanelBinding::bind(ui->tint, edited, PresetValue::Tint);
}

void ColorPanel::setChartsEnabled(bool enabled)
{
    ui->saturation->setChartEnabled(enabled);
    ui->hue->setChartEnabled(enabled);
}

void ColorPanel::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    historyCallbacks = callbacks;
    ui->temperature->setHistoryCallbacks(callbacks);
    ui->tint->setHistoryCallbacks(callbacks);
    ui->saturation->setHistoryCallbacks(callbacks);
    ui->vibrance->setHistoryCallbacks(callbacks);
    ui->hue->setHistoryCallbacks(callbacks);
    ui->red->setHistoryCallbacks(callbacks);
    ui->green->setHistoryCallbacks(callbacks);
    ui->blue->setHistoryCallbacks(callbacks);
}

// Each callback captures the panel by plain pointer. addListener only appends, so a listener added
// twice runs twice.
ColorPickerCallbacks ColorPanel::colorPickerCallbacks()
{
    ColorPickerCallbacks callbacks;
    callbacks.isActive = [this] { return ui->pipetteButton->isChecked(); };
    callbacks.cancel = [this] { ui->pipetteButton->setChecked(false); };
    callbacks.pick = [this](const ColorRgbFloat& color, float temperature, float tint, float temperatureLights,
                            float tintLights) { pick(color, temperature, tint, temperatureLights, tintLights); };
    callbacks.addListener = [this](const std::function<void()>& listener) { toolListeners.push_back(listener); };
    return callbacks;
}

void ColorPanel::lightsToggled(bool state)
{
    for (const ColorRow& r : kColorRows)
        (ui.get()->*r.row)->setLightsChecked(state);
    ui->saturation->setLightsChecked(state);
    ui->hue->setLightsChecked(state);
}

void ColorPanel::toolsChanged()
{
    // A listener may add another; index so that the vector may grow meanwhile.
    for (size_t i = 0; i < toolListeners.size(); ++i)
        toolListeners[i]();
}

// Without a history add callback nothing is recorded. The action is translated in the
// HistoryWidget context, where the callers mark it, giving for example "Lights White Balance:
// reset".
void ColorPanel::recordWhiteBalance(const char* action)
{
    if (!historyCallbacks.add)
        return;
    const QString name = lightsForm() ? tr("Lights White Balance") : tr("White Balance");
    historyCallbacks.add(QStringLiteral("%1: %2").arg(name, QCoreApplication::translate("HistoryWidget", action)),
                         nullptr, true, false);
}

void ColorPanel::on_resetWBButton_clicked()
{
    const MaskPresetPtr edited = target();
    if (!edited)
        return;
    // Only the pair of the form on show is zeroed; the other form keeps its values.
    if (lightsForm()) {
        edited->values[PresetValue::TemperatureLights] = 0;
        edited->values[PresetValue::TintLights] = 0;
    } else {
        edited->values[PresetValue::Temperature] = 0;
        edited->values[PresetValue::Tint] = 0;
    }
    recordWhiteBalance(QT_TRANSLATE_NOOP("HistoryWidget", "reset"));
    bindWhiteBalance(*edited);
    // The change is signalled with the address of Temperature, in either form.
    emit parameterChanged(&edited->values[PresetValue::Temperature]);
}

void ColorPanel::pick(const ColorRgbFloat& color, float temperature, float tint, float temperatureLights,
                      float tintLights)
{
    const MaskPresetPtr edited = target();
    if (!edited)
        return;
    // All five sampled values reach the preset in both forms; the form decides only which setter
    // receives them.
    if (lightsForm())
        edited->setLightsWhiteBalance(color.r, color.g, color.b, temperature, tint, temperatureLights, tintLights);
    else
        edited->setWhiteBalance(color.r, color.g, color.b, temperature, tint, temperatureLights, tintLights);
    bindWhiteBalance(*edited);
    recordWhiteBalance(QT_TRANSLATE_NOOP("HistoryWidget", "set"));
}
