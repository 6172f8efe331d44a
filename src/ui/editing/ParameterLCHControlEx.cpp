/*
 * Pairs a ParameterControlEx row with an LCHControl chart that shows one of three point lists: the
 * chroma list, the lights chroma list while the row's lights button is on, or the luminance list
 * while the luminance button is on. setParameter binds the row's four ints and six list pointers,
 * and each button toggle switches the chart's list, title and background. The row's reset and
 * clear signals become a reset or clear of the shown list. Value and list changes are re-emitted
 * for the panel. Mask rows bind all six pointers to one static empty list.
 */
#include "ui/editing/ParameterLCHControlEx.h"

#include "ui/editing/ParameterControlEx.h"

#include "ui_ParameterLCHControlEx.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// A function-local static, created on first use and kept until exit; every mask row points all six
// list pointers at it.
PointList& emptyMaskList()
{
    static PointList list;
    return list;
}

} // namespace

const PointList& ParameterLCHControlEx::sharedEmptyList()
{
    return emptyMaskList();
}

ParameterLCHControlEx::ParameterLCHControlEx(QWidget* parent) : QWidget(parent), ui(new Ui::ParameterLCHControlEx)
{
    ui->setupUi(this);
    ui->chart->setRoomForButton(true);
    ui->luminanceButton->setToolTip(QCoreApplication::translate("ParameterControlEx", "Luminance"));
    // High-density screens get different padding in the luminance button's style.
    const bool dense = qApp->devicePixelRatio() > 1.0;
    ui->luminanceButton->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #303030; border-radius: 2px; color: #c8c8c8;"
                       " background: #800000; margin: 4px 2px 0px 0px; padding: %1; }"
                       "QPushButton:checked { background: #606060; }"
                       "QPushButton:flat { border: none; }"
                       "QPushButton:default { border-color: navy; }"
                       "QPushButton:disabled { border: 1px solid #3b3b3b; background: #484848; color: #606060; }")
            .arg(dense ? QStringLiteral("1px 1px 0px 0px") : QStringLiteral("1px 0px 0px 0px")));

    connect(ui->luminanceButton, &QPushButton::toggled, this, &ParameterLCHControlEx::luminanceButtonToggled);
    // The row's lights toggle goes through lightsButtonToggled, so the chart follows it.
    connect(ui->parameter, &ParameterControlEx::lightsToggled, this, &ParameterLCHControlEx::lightsButtonToggled);
    connect(ui->parameter, &ParameterControlEx::clearParameter, this, &ParameterLCHControlEx::clearParameterEvent);
    connect(ui->parameter, &ParameterControlEx::parameterChanged, this,
            &ParameterLCHControlEx::parameterChangedEvent);
    connect(ui->parameter, &ParameterControlEx::parameterReset, this, &ParameterLCHControlEx::parameterResetEvent);
    connect(ui->chart, &LCHControl::pointsChanged, this, &ParameterLCHControlEx::pointsChangedEvent);
}

ParameterLCHControlEx::~ParameterLCHControlEx() = default;

ParameterControlEx* ParameterLCHControlEx::parameterControl() const { return ui->parameter; }
LCHControl* ParameterLCHControlEx::chart() const { return ui->chart; }

bool ParameterLCHControlEx::luminanceShown() const { return ui->luminanceButton->isChecked(); }
bool ParameterLCHControlEx::lightsShown() const { return ui->parameter->isLightsChecked(); }

PointList* ParameterLCHControlEx::shownPoints() const
{
    // Luminance takes precedence: with both buttons on, the luminance list and its reset copy are
    // used.
    if (luminanceShown())
        return luminancePoints;
    return lightsShown() ? lightsPoints : points;
}

PointList* ParameterLCHControlEx::shownResetPoints() const
{
    if (luminanceShown())
        return luminancePointsReset;
    return lightsShown() ? lightsPointsReset : pointsReset;
}

void ParameterLCHControlEx::setParameter(int* value, int* resetValue, int* lightsValue, int* lightsResetValue,
                                         PointList* newPoints, PointList* newLightsPoints,
                                         PointList* newLuminancePoints, PointList* newPointsReset,
                                         PointList* newLightsPointsReset, PointList* newLuminancePointsReset)
{
    points = newPoints;
    lightsPoints = newLightsPoints;
    luminancePoints = newLuminancePoints;
    pointsReset = newPointsReset;
    lightsPointsReset = newLightsPointsReset;
    luminancePointsReset = newLuminancePointsReset;
    ui->parameter->setParameter(value, resetValue, lightsValue, lightsResetValue);
    // After binding, the chart shows the list the buttons currently select.
    ui->chart->setPoints(shownPoints());
}

void ParameterLCHControlEx::setMaskParameter(int* value, int* resetValue, int* lightsValue, int* lightsResetValue)
{
    // The same pointer is passed six times, so whatever the chart shows for a mask is this one
    // shared list.
    PointList* empty = &emptyMaskList();
    setParameter(value, resetValue, lightsValue, lightsResetValue, empty, empty, empty, empty, empty, empty);
}

void ParameterLCHControlEx::setChartEnabled(bool enabled)
{
    ui->chart->setEnabled(enabled);
}

QString ParameterLCHControlEx::chromaTitle() const
{
    // For example, label "Red" with lights on gives "Red (l.chroma)", and with lights off "Red
    // (chroma)".
    return ui->parameter->labelText() + (lightsShown() ? QStringLiteral(" (l.chroma)") : QStringLiteral(" (chroma)"));
}

void ParameterLCHControlEx::setLabelText(const QString& name)
{
    ui->parameter->setLabelText(name);
    ui->chart->setTitle(name + QStringLiteral(" (chroma)"));
}

void ParameterLCHControlEx::setLightsLabelText(const QString& name)
{
    ui->parameter->setLightsLabelText(name);
}

void ParameterLCHControlEx::setLightsChecked(bool checked)
{
    ui->parameter->setLightsChecked(checked);
}

void ParameterLCHControlEx::setRange(int minimum, int maximum)
{
    ui->parameter->setRange(minimum, maximum);
}

void ParameterLCHControlEx::setGrooveType(int type)
{
    ui->parameter->setGrooveType(type);
}

void ParameterLCHControlEx::setChromaBackground(const LCHControl::BackgroundGenerator& generator,
                                                const QColor& curveColor, const QColor& highlightColor)
{
    // The chroma background is stored so showChromaList can restore it after the luminance view.
    // The last argument is false for chroma and true in the luminance view.
    chroma = Background{generator, curveColor, highlightColor};
    ui->chart->setBackground(generator, curveColor, highlightColor, false);
}

void ParameterLCHControlEx::setLuminanceBackground(const LCHControl::BackgroundGenerator& generator,
                                                   const QColor& curveColor, const QColor& highlightColor)
{
    // Only stored; luminanceButtonToggled applies it when the luminance button is checked.
    luminance = Background{generator, curveColor, highlightColor};
}

void ParameterLCHControlEx::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    // One callback set is shared by the row and the chart.
    history = callbacks;
    ui->parameter->setHistoryCallbacks(callbacks);
    ui->chart->setHistoryCallbacks(callbacks);
}

void ParameterLCHControlEx::showChromaList()
{
    // The lights state picks which chroma list shows.
    ui->chart->setPoints(lightsShown() ? lightsPoints : points);
    ui->chart->setBackground(chroma.generator, chroma.curveColor, chroma.highlightColor, false);
    ui->chart->setTitle(chromaTitle());
}

void ParameterLCHControlEx::lightsButtonToggled(bool state)
{
    // Toggling lights always leaves the luminance view.
    if (luminanceShown()) {
        // Unchecking runs luminanceButtonToggled(false), which shows the chroma list.
        ui->luminanceButton->setChecked(false);
    } else {
        ui->chart->setTitle(chromaTitle());
        ui->chart->setPoints(state ? lightsPoints : points);
    }
    emit lightsToggled(state);
}

void ParameterLCHControlEx::luminanceButtonToggled(bool state)
{
    if (state) {
        // For example, label "Red" gives "Red (luma)".
        ui->chart->setTitle(ui->parameter->labelText() + QStringLiteral(" (luma)"));
        ui->chart->setPoints(luminancePoints);
        ui->chart->setBackground(luminance.generator, luminance.curveColor, luminance.highlightColor, true);
    } else {
        showChromaList();
    }
    emit luminanceToggled(state);
}

void ParameterLCHControlEx::clearParameterEvent()
{
    // The list is the chart's current one, not shownPoints, so a clear acts on exactly what is
    // drawn.
    PointList* shown = ui->chart->currentPoints();
    // A null or empty list leaves nothing to clear, so no pointsChanged fires.
    if (!shown || shown->isEmpty())
        return;
    ui->chart->clearPoints();
    emit pointsChanged(shown);
}

void ParameterLCHControlEx::parameterChangedEvent(int* parameter)
{
    emit parameterChanged(parameter);
}

void ParameterLCHControlEx::parameterResetEvent(int*, bool changed)
{
    // Copies the reset list into the shown list only when they differ. For example, a value
    // already at reset (changed false) with an edited curve still resets the curve, and changed
    // becomes true.
    PointList* shown = shownPoints();
    PointList* reset = shownResetPoints();
    if (shown && reset && *shown != *reset) {
        *shown = *reset;
        ui->chart->setPoints(shown);
        changed = true;
    }
    // A value-only reset also emits pointsChanged with the shown list.
    if (changed && shown)
        emit pointsChanged(shown);
}

void ParameterLCHControlEx::pointsChangedEvent(PointList* changedPoints)
{
    emit pointsChanged(changedPoints);
}
