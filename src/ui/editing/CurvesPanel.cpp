/*
 * Binds four CurveControl charts (RGB, red, green, blue) to the curve lists of the preset being
 * edited, which is the mask preset when one is set and the preset otherwise, and passes their
 * change signals on as its own pointsChanged. setPreset and setMaskPreset store the pointer and
 * call bind, which gives each chart the address of a list inside that preset, so the charts edit
 * it in place. The RGB chart also gets the three channel lists as reference lines. An exclusive
 * button group picks which chart of the stack is shown. The reset buttons assign identity curves,
 * rebind the affected charts, record a history entry and emit pointsChanged.
 */
#include "ui/editing/CurvesPanel.h"

#include "ui/editing/CurveControl.h"
#include "ui/look/StylePalette.h"

#include "ui_CurvesPanel.h"

#include <QButtonGroup>
#include <QCoreApplication>

// The editing panels' icons are compiled into this static library.
static void initEditingResources()
{
    // The flag makes the resource registration run only for the first panel constructed.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(editing);
        done = true;
    }
}

namespace {

// Two points from (0,0) to (1,1), the straight line both reset buttons assign.
CurvePoints identityCurve()
{
    return CurvePoints{QPointF(0.0, 0.0), QPointF(1.0, 1.0)};
}

} // namespace

CurvesPanel::CurvesPanel(QWidget* parent) : QWidget(parent), ui(new Ui::CurvesPanel)
{
    initLookResources();
    initEditingResources();
    ui->setupUi(this);

    // Histogram fills: each channel's tint darkened in proportion to the
    // window grey, so they stay as faint on a lighter theme.
    const QColor grey = StylePalette::instance().base(7);
    // Weighted average of the grey's channels with weights 11, 16 and 5 out of 32, so a grey of
    // (50, 50, 50) gives g = 50.
    const int g = (11 * grey.red() + 16 * grey.green() + 5 * grey.blue()) / 32;
    const QColor fills[4] = {QColor(58, 58, 58), QColor(68, 50, 48), QColor(48, 60, 48), QColor(51, 56, 70)};
    const int k[4] = {128, 120, 123, 122};
    const QString titles[4] = {tr("RGB curve"), tr("Red curve"), tr("Green curve"), tr("Blue curve")};
    for (int channel = 0; channel < 4; ++channel) {
        CurveControl* control = curveControl(channel);
        // The factor falls as g rises: with g = 50 the RGB fill gets int(70 / 50 * 128) =
        // int(179.2) = 179, and with g = 100 it gets int(89.6) = 89. A g of 0 would divide by
        // zero, so it takes 100 instead.
        const int factor = g > 0 ? int(70.0 / g * k[channel]) : 100;
        control->setHistogramColor(toDisplayColor(fills[channel].darker(factor)));
        control->setTitle(titles[channel]);
        connect(control, &CurveControl::pointsChanged, this, &CurvesPanel::pointsChangedEvent);
    }

    ui->buttonReset->setIcon(createColoredIcon(QStringLiteral(":/MainWindow/Resources/ResetCurve_16.png"),
                                               Qt::white, 170, 210, 50));
    ui->buttonResetAll->setIcon(createColoredIcon(QStringLiteral(":/MainWindow/Resources/ResetCurves_16.png"),
                                                  Qt::white, 170, 210, 50));

    // Exclusive, so checking one channel button unchecks the one that was checked, and each
    // toggled slot below acts only on true and ignores the false from the button losing its check.
    channelButtons = new QButtonGroup(this);
    channelButtons->setExclusive(true);
    channelButtons->addButton(ui->buttonRGB);
    channelButtons->addButton(ui->buttonR);
    channelButtons->addButton(ui->buttonG);
    channelButtons->addButton(ui->buttonB);
    connect(ui->buttonRGB, &QPushButton::toggled, this, &CurvesPanel::toggledRGB);
    connect(ui->buttonR, &QPushButton::toggled, this, &CurvesPanel::toggledR);
    connect(ui->buttonG, &QPushButton::toggled, this, &CurvesPanel::toggledG);
    connect(ui->buttonB, &QPushButton::toggled, this, &CurvesPanel::toggledB);
}

CurvesPanel::~CurvesPanel() = default;

CurveControl* CurvesPanel::curveControl(int channel) const
{
    // Same order as the stacked widget pages chosen by the toggled slots; channel must lie in
    // 0..3, as the array is indexed without a check.
    CurveControl* const controls[4] = {ui->curveY, ui->curveR, ui->curveG, ui->curveB};
    return controls[channel];
}

MaskPreset* CurvesPanel::edited() const
{
    // preset.get() converts to MaskPreset*, so either case is edited through the same curve,
    // curveR, curveG and curveB fields.
    if (maskPreset)
        return maskPreset.get();
    return preset.get();
}

// With neither pointer set the charts keep whatever they were bound to. Each chart gets the
// address of a list inside the target, so its edits land in the preset directly, and calling bind
// again after a switch repoints all four.
void CurvesPanel::bind()
{
    MaskPreset* target = edited();
    if (!target)
        return;
    ui->curveY->setRedCurve(&target->curveR);
    ui->curveY->setGreenCurve(&target->curveG);
    ui->curveY->setBlueCurve(&target->curveB);
    ui->curveY->setPoints(&target->curve);
    ui->curveR->setPoints(&target->curveR);
    ui->curveG->setPoints(&target->curveG);
    ui->curveB->setPoints(&target->curveB);
}

// While a mask preset is set the charts stay on it, and the new preset is only stored; it is bound
// once setMaskPreset(null) is called.
void CurvesPanel::setPreset(const PresetPtr& newPreset)
{
    preset = newPreset;
    if (!maskPreset)
        bind();
}

void CurvesPanel::setMaskPreset(const MaskPresetPtr& newMaskPreset)
{
    maskPreset = newMaskPreset;
    bind();
}

// All four charts get the same block, each with its own reading: the RGB chart reads column 3 of
// each bin scaled by normalizer 4, and red, green and blue read columns 0, 1 and 2 with
// normalizers 1, 2 and 3.
void CurvesPanel::setHistogram(const Histogram& histogram)
{
    ui->curveY->setHistogram(histogram, [](const Histogram& h, int i) { return h.bins[i][3] * h.normalizers[4]; });
    ui->curveR->setHistogram(histogram, [](const Histogram& h, int i) { return h.bins[i][0] * h.normalizers[1]; });
    ui->curveG->setHistogram(histogram, [](const Histogram& h, int i) { return h.bins[i][1] * h.normalizers[2]; });
    ui->curveB->setHistogram(histogram, [](const Histogram& h, int i) { return h.bins[i][2] * h.normalizers[3]; });
}

void CurvesPanel::clearHistogram()
{
    for (int channel = 0; channel < 4; ++channel)
        curveControl(channel)->clearHistogram();
}

void CurvesPanel::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    // Kept here as well, because both reset buttons record their own entries through history.add.
    history = callbacks;
    for (int channel = 0; channel < 4; ++channel)
        curveControl(channel)->setHistoryCallbacks(callbacks);
}

void CurvesPanel::toggledRGB(bool state)
{
    if (state)
        ui->curvesWidget->setCurrentIndex(0);
}

void CurvesPanel::toggledR(bool state)
{
    if (state)
        ui->curvesWidget->setCurrentIndex(1);
}

void CurvesPanel::toggledG(bool state)
{
    if (state)
        ui->curvesWidget->setCurrentIndex(2);
}

void CurvesPanel::toggledB(bool state)
{
    if (state)
        ui->curvesWidget->setCurrentIndex(3);
}

void CurvesPanel::pointsChangedEvent(CurvePoints* points)
{
    // Forwards a chart's signal unchanged, so listeners connect to the panel rather than to four
    // charts.
    emit pointsChanged(points);
}

void CurvesPanel::on_buttonReset_clicked()
{
    // The checked channel button decides which list is reset, and with none of red, green or blue
    // checked the RGB curve is reset. A reset channel list is also handed again to the RGB chart
    // as its reference line.
    MaskPreset* target = edited();
    if (!target)
        return;
    QString title;
    if (ui->buttonR->isChecked()) {
        target->curveR = identityCurve();
        ui->curveR->setPoints(&target->curveR);
        ui->curveY->setRedCurve(&target->curveR);
        title = tr("Red curve");
    } else if (ui->buttonG->isChecked()) {
        target->curveG = identityCurve();
        ui->curveG->setPoints(&target->curveG);
        ui->curveY->setGreenCurve(&target->curveG);
        title = tr("Green curve");
    } else if (ui->buttonB->isChecked()) {
        target->curveB = identityCurve();
        ui->curveB->setPoints(&target->curveB);
        ui->curveY->setBlueCurve(&target->curveB);
        title = tr("Blue curve");
    } else {
        target->curve = identityCurve();
        ui->curveY->setPoints(&target->curve);
        title = tr("RGB curve");
    }
    // No entry is recorded when no add callback was set.
    if (history.add)
        history.add(title + QStringLiteral(": ") + QCoreApplication::translate("HistoryWidget", "reset"), nullptr,
                    true, false);
    // The preset's RGB list even for a mask: the receiver re-renders whatever the list.
    emit pointsChanged(preset ? &preset->curve : &target->curve);
}

void CurvesPanel::on_buttonResetAll_clicked()
{
    // All four lists are reset and bind repoints every chart at once, and then a single history
    // entry is recorded for the whole reset.
    MaskPreset* target = edited();
    if (!target)
        return;
    target->curve = identityCurve();
    target->curveR = identityCurve();
    target->curveG = identityCurve();
    target->curveB = identityCurve();
    bind();
    if (history.add)
        history.add(tr("All curves") + QStringLiteral(": ") + QCoreApplication::translate("HistoryWidget", "reset"),
                    nullptr, true, false);
    emit pointsChanged(preset ? &preset->curve : &target->curve);
}
