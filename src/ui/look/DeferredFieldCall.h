// Deferred calls of the entry fields (LineEdit, SpinBox): run on the GUI
// thread after the pending events, so that a click that brings the focus
// places its cursor before the selection is made. The field's lifetime is not
// tied to the call: a field destroyed meanwhile is left alone.
#pragma once

#include "image/Dispatcher.h"

#include <QKeyEvent>
#include <QPointer>

template <typename Field, typename Call>
void postFieldCall(Field* field, Call call)
{
    QPointer<Field> guard(field);
    Dispatcher::post([guard, call] {
        if (guard)
            call(guard.data());
    });
}

inline bool isReturnKey(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}
