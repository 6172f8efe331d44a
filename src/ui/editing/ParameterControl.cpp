/*
 * Implements the row: the slider is bound to a preset integer, and each slider change is written
 * into that integer, announced by parameterChanged and recorded through the history callbacks. One
 * event filter handles the label, the row itself, the slider and the spin box. The updating flag
 * keeps binding from counting as a change, and the pressed flag holds back history entries during
 * a left drag until the release closes one.
 */
#include "ui/editing/ParameterControl.h"

#include "ui/editing/RowInput.h"
#include "ui_ParameterControl.h"

ParameterControl::ParameterControl(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::ParameterControl>())
{
    ui->setupUi(this);
    // The row filters its own events and its children's, so clicks on the label and on the row
    // reach eventFilter.
    installEventFilter(this);
    ui->label->installEventFilter(this);
    ui->slider->installEventFilter(this);
    ui->spinBox->installEventFilter(this);
    connect(ui->slider, &Slider::mouseRightClick, this, &ParameterControl::sliderRightClick);
}

ParameterControl::~ParameterControl() = default;

void ParameterControl::setParameter(int* newValue, int* newResetValue)
{
    value = newValue;
    resetValue = newResetValue;
    // A preview shown and taken back under the number being typed (the
    // pointer crossing a list) must leave the next key replacing it.
    const bool selected = ui->spinBox->wholeTextSelected();
    // With updating set, on_slider_valueChanged returns at once, so binding neither writes,
    // signals nor records.
    updating = true;
    ui->slider->setValue(value ? *value : 0);
    updating = false;
    if (selected)
        ui->spinBox->selectAll();
}

void ParameterControl::setLabelText(const QString& name)
{
    ui->label->setText(name);
}

QString ParameterControl::labelText() const
{
    return ui->label->text();
}

void ParameterControl::setHistoryCallbacks(const HistoryCallbacks& callbacks)
{
    history = callbacks;
}

QString ParameterControl::entryText(int number) const
{
    return ui->label->text() + QStringLiteral(": ") + QString::number(number);
}

void ParameterControl::add(const QString& text, bool close, bool merge)
{
    if (history.add)
        history.add(text, value, close, merge);
}

void ParameterControl::sliderRightClick()
{
    if (!value || !resetValue)
        return;
    const int before = *value;
    const int reset = *resetValue;
    // When the slider already shows the reset number, setValue emits no valueChanged, so
    // on_slider_valueChanged does not run and the change must be signalled here.
    const bool sliderMoves = ui->slider->value() != reset;
    *value = reset;
    ui->slider->setValue(reset);
    // A stored value outside the range shows as the reset number: the slider
    // does not move, but the preset did change.
    if (!sliderMoves && before != reset)
        emit parameterChanged(value);
}

void ParameterControl::on_slider_valueChanged(int newValue)
{
    if (updating || !value)
        return;
    *value = newValue;
    emit parameterChanged(value);
    if (pressed)
        return; // the release records the drag
    add(entryText(newValue), false, false);
}

bool ParameterControl::eventFilter(QObject* watched, QEvent* event)
{
    using namespace RowInput;
    // An unbound row returns isInput(event), as the header says it ignores input.
    if (!value || !resetValue)
        return isInput(event);

    if (watched == ui->label || watched == this) {
        if (isMousePress(event))
            ui->slider->setFocus(Qt::OtherFocusReason);
        if (watched == this && !isAtGap(event))
            return false;
        // A right press on the label or row restores the reset value and records it as one closed
        // entry.
        if (event->type() == QEvent::MouseButtonPress && isRight(event)) {
            sliderRightClick();
            add(entryText(*resetValue), true, false);
            event->accept();
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick && isLeft(event)) {
            // setValue(0) runs on_slider_valueChanged, which writes 0 and records an open entry
            // that the next add closes.
            ui->slider->setValue(0);
            add(entryText(0), true, false);
            event->accept();
            return true;
        }
        if (event->type() == QEvent::Wheel) {
            forwardWheel(event, ui->slider);
            return true;
        }
        return false;
    }

    if (watched == ui->slider) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (isLeft(event))
                pressed = true;
            return false;
        case QEvent::MouseButtonDblClick:
            if (isLeft(event)) {
                // Setting pressed around setValue(0) lets the field be written and signalled
                // without a separate entry; the one entry is then added with merge. Returning true
                // keeps the slider from handling the double click itself.
                pressed = true;
                ui->slider->setValue(0);
                add(entryText(*value), true, true);
                pressed = false;
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (isLeft(event)) {
                pressed = false;
                add(entryText(*value), true, false);
            } else if (isRight(event)) {
                // The right click already reset the value through mouseRightClick and
                // sliderRightClick; the release only records it.
                add(entryText(*resetValue), true, false);
            }
            return false;
        case QEvent::ShortcutOverride:
            // Typed into the number field, not a shortcut of another panel.
            if (!isNumberFieldKey(event))
                return false;
            event->accept();
            return true;
        case QEvent::KeyPress:
            // Ctrl+Shift combinations stay with the slider; other keys go to the spin box, so
            // typing on a focused slider edits the number.
            if (ctrlShift(event))
                return false;
            forwardKey(event, ui->spinBox);
            return true;
        default:
            return false;
        }
    }

    if (watched == ui->spinBox)
        return spinBoxHistoryEvent(event, history);
    return false;
}
