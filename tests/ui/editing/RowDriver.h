// Synthetic input for the editing rows. Mouse events go through the
// application's notify, so event filters see them as a user's would. Qt 5
// mouse moves made by QTest carry no held buttons: drags are sent here as
// QMouseEvents with the buttons set.
#pragma once

#include "ui/editing/Slider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

namespace RowDriver {

inline void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapTo(w->window(), pos)), QPointF(w->mapToGlobal(pos)), button,
                      held, Qt::NoModifier, Qt::MouseEventNotSynthesized);
    QApplication::sendEvent(w, &event);
}

inline void press(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, pos, b, b);
}

inline void release(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton);
}

inline void click(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    press(w, pos, b);
    release(w, pos, b);
}

// The sequence a window system delivers for a double click.
inline void doubleClick(QWidget* w, QPoint pos, Qt::MouseButton b = Qt::LeftButton)
{
    click(w, pos, b);
    mouse(w, QEvent::MouseButtonDblClick, pos, b, b);
    release(w, pos, b);
}

inline void moveHeld(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}

// The handle of a slider standing at value.
inline QRect handleRect(const QSlider* s, int value)
{
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = value;
    opt.sliderValue = value;
    opt.subControls = QStyle::SC_All;
    // Style-sheet rules of horizontal sliders match on this state.
    if (s->orientation() == Qt::Horizontal)
        opt.state |= QStyle::State_Horizontal;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

inline QRect handleRect(const QSlider* s)
{
    return handleRect(s, s->value());
}

// Centre of the handle of a slider standing at value.
inline QPoint pointOf(const QSlider* s, int value)
{
    return handleRect(s, value).center();
}

// Presses at `from`, moves through the values of `path` with the left button
// held and releases at the last one.
inline void drag(QSlider* s, int from, std::initializer_list<int> path)
{
    press(s, pointOf(s, from));
    QPoint last = pointOf(s, from);
    for (int v : path) {
        last = pointOf(s, v);
        moveHeld(s, last);
    }
    release(s, last);
}

inline void wheel(QWidget* w, int angle, QPoint pos = QPoint(2, 2))
{
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

inline void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent rel(QEvent::KeyRelease, k, mods, text);
    QApplication::sendEvent(w, &rel);
}

inline void focusOut(QWidget* w)
{
    QFocusEvent event(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(w, &event);
}

} // namespace RowDriver
