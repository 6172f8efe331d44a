#include "ui/look/LineEdit.h"

#include "image/Dispatcher.h"

#include <QKeyEvent>
#include <QPointer>

LineEdit::LineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

void LineEdit::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        focusNextChild();
}

// Deferred: a click that brings the focus would otherwise place the cursor
// over the selection just made. The field may be gone when the call runs.
void LineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    QPointer<LineEdit> field(this);
    Dispatcher::post([field] {
        if (field)
            field->selectAll();
    });
}

void LineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    QPointer<LineEdit> field(this);
    Dispatcher::post([field] {
        if (field)
            field->deselect();
    });
}
