/*
 * Selects the field's text when the focus arrives and deselects it when the focus leaves, both
 * through postFieldCall, so a click's cursor placement happens first.
 */
#include "ui/look/LineEdit.h"

#include "ui/look/DeferredFieldCall.h"

LineEdit::LineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

void LineEdit::keyPressEvent(QKeyEvent* event)
{
    typedSinceFocusIn = true;
    QLineEdit::keyPressEvent(event);
    if (isReturnKey(event))
        focusNextChild();
}

void LineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    typedSinceFocusIn = false;
    // The selection is skipped if a key arrived before the posted call runs, so typed text is not
    // selected.
    postFieldCall(this, [](LineEdit* field) {
        if (!field->typedSinceFocusIn)
            field->selectAll();
    });
}

void LineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    postFieldCall(this, [](LineEdit* field) { field->deselect(); });
}
