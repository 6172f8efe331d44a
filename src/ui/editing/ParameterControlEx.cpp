/*
 * Drives a row with two slider and spin-box pairs, one for the whole picture's value and one for
 * the lights' value, and the toggle button picks which pair shows. setParameter binds each pair to
 * an int and its reset int. A slider change writes that int, emits parameterChanged and records a
 * history entry through the callbacks. An event filter on the row, its labels, sliders and spin
 * boxes handles the rest: left double clicks clear to 0 with clearParameter, right clicks reset to
 * the bound reset value, and keys and wheel turns go to the shown half. The pressed flag holds
 * history back during a drag so that only the release records an entry.
 */
#include "ui/editing/ParameterControlEx.h"

#include "ui/editing/RowInput.h"
#include "ui_ParameterControlEx.h"

#include <QGuiApplication>

ParameterControlEx::ParameterControlEx(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ParameterControlEx>())
{
    // setupUi must run first: every line below uses the widgets it creates.
    ui->setupUi(this);
    if (qApp->devicePixelRatio() > 1)
        ui->pushButton->setStyleSheet(QStringLiteral(
            "padding-left: 0px;\npadding-right: 0px;\nmargin-top: 2px;\nmargin-bottom: 0px;\npadding-top: 1px;\n"));
    connect(ui->pushButton, &QPushButton::toggled, this, &ParameterControlEx::lightsButtonToggled);
    // The filter also sits on the row itself, so clicks in the gaps between the children reach
    // eventFilter.
    for (QObject* watched : std::initializer_list<QObject*>{this, ui->slider, ui->sliderLights, ui->spinBox,
                                                            ui->spinBoxLights, ui->label, ui->labelLights})
        watched->installEventFilter(this);
    ui->spinBox->setContextMenuPolicy(Qt::NoContextMenu);
    ui->spinBoxLights->setContextMenuPolicy(Qt::NoContextMenu);
    // Each slider's own right-click signal resets that slider's half.
    connect(ui->slider, &Slider::mouseRightClick, this, &ParameterControlEx::sliderRightClick);
    connect(ui->sliderLights, &Slider::mouseRightClick, this, &ParameterControlEx::sliderLightsRightClick);
}

ParameterControlEx::~ParameterControlEx() = default;

void ParameterControlEx::setParameter(int* newValue, int* newResetValue, int* newLightsValue,
                                      int* newLightsResetValue)
{
    value = newValue;
    resetValue = newResetValue;
    lightsValue = newLightsValue;
    lightsResetValue = newLightsResetValue;
    // As in ParameterControl: the number being typed stays selected.
    const bool selected = ui->spinBox->wholeTextSelected();
    const bool lightsSelected = ui->spinBoxLights->wholeTextSelected();
    // While updating is set, valueChanged ignores the sliders being filled from the bound fields,
    // so binding neither writes back nor records history.
    updating = true;
    ui->slider->setValue(value ? *value : 0);
    ui->sliderLights->setValue(lightsValue ? *lightsValue : 0);
    updating = false;
    // Setting the slider may rewrite the spin box text; the whole-text selection taken before is
    // restored.
    if (selected)
        ui->spinBox->selectAll();
    if (lightsSelected)
        ui->spinBoxLights->selectAll();
}

void ParameterControlEx::setLabelText(const QString& name)
{
    ui->label->setText(name);
}

void ParameterControlEx::setLightsLabelText(const QString& name)
{
    ui->labelLights->setText(name);
}

QString ParameterControlEx::labelText() const
{
    return ui->label->text();
}

bool ParameterControlEx::isLightsChecked() const
{
    return ui->pushButton->isChecked();
}

void ParameterControlEx::setLightsChecked(bool checked)
{
    ui->pushButton->setChecked(checked);
}

// Both halves share one range.
void ParameterControlEx::setRange(int minimum, int maximum)
{
    ui->slider->setRange(minimum, maximum);
    ui->sliderLights->setRange(minimum, maximum);
    ui->spinBox->setRange(minimum, maximum);
    ui->spinBoxLights->setRange(minimum, maximum);
}

void ParameterControlEx::setGrooveType(int type)
{
    ui->slider->setGrooveType(type);
    ui->sliderLights->setGrooveType(type);
}

void ParameterControlEx::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    history = callbacks;
}

void ParameterControlEx::lightsButtonToggled(bool state)
{
    // Index 1 of both stacked widgets shows the lights widgets and index 0 the whole picture's
    // widgets.
    ui->stackedWidget->setCurrentIndex(state ? 1 : 0);
    ui->stackedWidget_2->setCurrentIndex(state ? 1 : 0);
    emit lightsToggled(state);
}

// The half follows the button state, so it is always the half currently shown.
ParameterControlEx::Half ParameterControlEx::active() const
{
    if (ui->pushButton->isChecked())
        return {ui->labelLights, ui->spinBoxLights, ui->sliderLights, lightsValue, lightsResetValue};
    return {ui->label, ui->spinBox, ui->slider, value, resetValue};
}

bool ParameterControlEx::bound() const
{
    // All four fields must be bound; eventFilter treats a partly bound row as unbound.
    return value && resetValue && lightsValue && lightsResetValue;
}

QString ParameterControlEx::entryText(const Half& half, int number, bool curve)
{
    // For example, label "Exposure", number 12 and curve true give "Exposure: 12 (curve)".
    QString text = half.label->text() + QStringLiteral(": ") + QString::number(number);
    if (curve)
        text += QStringLiteral(" (curve)");
    return text;
}

void ParameterControlEx::add(const Half& half, const QString& text, bool close, bool merge)
{
    // Without an add callback, no history is recorded.
    if (history.add)
        history.add(text, half.value, close, merge);
}

void ParameterControlEx::valueChanged(Half half, int newValue)
{
    // Skipped while setParameter fills the sliders, or when this half has no bound field.
    if (updating || !half.value)
        return;
    *half.value = newValue;
    emit parameterChanged(half.value);
    // During a drag, every step writes the field and emits, but only the release records an entry.
    if (pressed)
        return; // the release records the drag
    add(half, entryText(half, newValue, false), false, false);
}

void ParameterControlEx::on_slider_valueChanged(int newValue)
{
    valueChanged({ui->label, ui->spinBox, ui->slider, value, resetValue}, newValue);
}

void ParameterControlEx::on_sliderLights_valueChanged(int newValue)
{
    valueChanged({ui->labelLights, ui->spinBoxLights, ui->sliderLights, lightsValue, lightsResetValue}, newValue);
}

// Resets one half's bound value to its bound reset value and announces the reset, so the LCH row
// can reset its curve too.
void ParameterControlEx::rightClick(Half half)
{
    if (!half.value || !half.resetValue)
        return;
    const int before = *half.value;
    const int reset = *half.resetValue;
    // Already at reset: parameterReset still fires with changed false, so a differing curve can
    // still be reset.
    if (before == reset) {
        emit parameterReset(half.value, false);
        return;
    }
    // For example, with range 0..100 a stored 150 shows as 100; with reset 100 the slider stays
    // still and emits no valueChanged.
    const bool sliderMoves = half.slider->value() != reset;
    *half.value = reset;
    setWithoutEntry(half, reset);
    // A stored value outside the range shows as the reset number: the slider
    // does not move, but the preset did change.
    if (!sliderMoves)
        emit parameterChanged(half.value);
    emit parameterReset(half.value, true);
}

void ParameterControlEx::setWithoutEntry(const Half& half, int newValue)
{
    // pressed makes valueChanged write and emit without an entry; the previous flag is restored,
    // so a drag in progress keeps its state.
    const bool held = pressed;
    pressed = true;
    half.slider->setValue(newValue);
    pressed = held;
}

void ParameterControlEx::sliderRightClick()
{
    rightClick({ui->label, ui->spinBox, ui->slider, value, resetValue});
}

void ParameterControlEx::sliderLightsRightClick()
{
    rightClick({ui->labelLights, ui->spinBoxLights, ui->sliderLights, lightsValue, lightsResetValue});
}

bool ParameterControlEx::eventFilter(QObject* watched, QEvent* event)
{
    using namespace RowInput;
    // An unbound row consumes whatever RowInput::isInput reports, and handles nothing itself.
    if (!bound())
        return isInput(event);
    // The handlers below act on the shown half, whichever slider or label received the event.
    const Half half = active();

    if (watched == ui->slider || watched == ui->sliderLights) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A left press starts a drag; the event still goes on to the slider.
            if (isLeft(event))
                pressed = true;
            return false;
        case QEvent::MouseButtonDblClick:
            // pressed is set around setValue so the move records no entry. Then one closed, merged
            // " (curve)" entry follows, and returning true keeps the double click from the slider.
            if (isLeft(event)) {
                pressed = true;
                half.slider->setValue(0);
                emit clearParameter();
                add(half, entryText(half, *half.value, true), true, true);
                pressed = false;
            }
            return true;
        case QEvent::MouseButtonRelease:
            // The release ends the drag and records one closed entry with the final value. A right
            // release records the reset entry, because sliderRightClick records none.
            if (isLeft(event)) {
                pressed = false;
                add(half, entryText(half, *half.value, false), true, false);
            } else if (isRight(event)) {
                add(half, entryText(half, *half.resetValue, true), true, false);
            }
            return false;
        // Accepting the override keeps application shortcuts from taking keys meant for the number
        // field.
        case QEvent::ShortcutOverride:
            // Typed into the number field, not a shortcut of another panel.
            if (!isNumberFieldKey(event))
                return false;
            event->accept();
            return true;
        case QEvent::KeyPress:
            // Ctrl+Shift combinations pass on; other keys are typed into the shown spin box.
            if (ctrlShift(event))
                return false;
            forwardKey(event, half.spinBox);
            return true;
        default:
            return false;
        }
    }

    if (watched == ui->label || watched == ui->labelLights || watched == this) {
        // Any press moves focus to the shown slider, so the keys that follow pass through its
        // filter into the spin box.
        if (isMousePress(event))
            half.slider->setFocus(Qt::OtherFocusReason);
        // On the row itself, only events in a gap between children are handled; the rest belong to
        // the child.
        if (watched == this && !isAtGap(event))
            return false;
        // A right press on a label or gap resets and records one closed reset entry, since this
        // path does not go through the slider's release.
        if (event->type() == QEvent::MouseButtonPress && isRight(event)) {
            rightClick(half);
            add(half, entryText(half, *half.resetValue, true), true, false);
            event->accept();
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick && isLeft(event)) {
            // Clears to 0 without a step entry, then records a single entry "Name: 0 (curve)".
            setWithoutEntry(half, 0);
            emit clearParameter();
            add(half, entryText(half, 0, true), true, false);
            event->accept();
            return true;
        }
        // A wheel turn over a label or gap moves the shown slider.
        if (event->type() == QEvent::Wheel) {
            forwardWheel(event, half.slider);
            return true;
        }
        return false;
    }

    // Spin box events go to spinBoxHistoryEvent with the same callbacks.
    if (watched == ui->spinBox || watched == ui->spinBoxLights)
        return spinBoxHistoryEvent(event, history);
    return false;
}
