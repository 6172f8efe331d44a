/*
 * A spin box whose focus handlers defer selecting, or clearing the selection, until after the base
 * class has handled the event; typedSinceFocusIn records any key that arrives in between.
 */
#include "ui/look/SpinBox.h"

#include "ui/look/DeferredFieldCall.h"

#include <QLineEdit>

SpinBox::SpinBox(QWidget* parent)
    : QSpinBox(parent)
{
}

bool SpinBox::wholeTextSelected() const
{
    const QLineEdit* edit = lineEdit();
    return edit->hasSelectedText() && edit->selectedText() == edit->text();
}

void SpinBox::keyPressEvent(QKeyEvent* event)
{
    typedSinceFocusIn = true;
    QSpinBox::keyPressEvent(event); // commits the value and emits editingFinished
    // Moves the focus only after the base call, so the value is committed before the focus leaves.
    if (isReturnKey(event))
        focusNextChild();
}

void SpinBox::focusInEvent(QFocusEvent* event)
{
    QSpinBox::focusInEvent(event);
    // Cleared after the base handler and before the deferred call runs, so a key arriving in
    // between prevents the select-all.
    typedSinceFocusIn = false;
    postFieldCall(this, [](SpinBox* box) {
        if (!box->typedSinceFocusIn)
            box->selectAll();
    });
}

void SpinBox::focusOutEvent(QFocusEvent* event)
{
    QSpinBox::focusOutEvent(event);
    postFieldCall(this, [](SpinBox* box) { box->lineEdit()->deselect(); });
}
