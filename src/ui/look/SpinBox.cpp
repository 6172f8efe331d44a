#include "ui/look/SpinBox.h"

#include "image/Dispatcher.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

SpinBox::SpinBox(QWidget* parent)
    : QSpinBox(parent)
{
}

void SpinBox::keyPressEvent(QKeyEvent* event)
{
    QSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        focusNextChild();
}

// Deferred for the same reason as LineEdit's; the box may be gone by then.
void SpinBox::focusInEvent(QFocusEvent* event)
{
    QSpinBox::focusInEvent(event);
    QPointer<SpinBox> box(this);
    Dispatcher::post([box] {
        if (box)
            box->selectAll();
    });
}

void SpinBox::focusOutEvent(QFocusEvent* event)
{
    QSpinBox::focusOutEvent(event);
    QPointer<SpinBox> box(this);
    Dispatcher::post([box] {
        if (box)
            box->lineEdit()->deselect();
    });
}
