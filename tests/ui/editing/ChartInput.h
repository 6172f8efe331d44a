// Synthetic mouse input for the chart tests. Qt 5's mouse moves carry no held
// buttons unless given: drags are sent as moves with the buttons set.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

namespace chart {

inline void mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void hover(QWidget* w, QPoint p) { mouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
inline void press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonPress, p, b, b);
}
inline void drag(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseMove, p, Qt::NoButton, b);
}
inline void release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
inline void click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    hover(w, p);
    press(w, p, b);
    release(w, p, b);
}
// The press, release, double click, release of a real double click.
inline void doubleClick(QWidget* w, QPoint p)
{
    click(w, p);
    mouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
    release(w, p);
}
inline void wheel(QWidget* w, QPoint p, int delta)
{
    QWheelEvent event(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// A chart given whatever list a file may hold: drawn without NaN, and every
// point hovered, dragged, (wheeled where the chart takes the wheel) and right
// clicked, then a click on the chart, without a crash.
template <class Chart>
void exerciseEveryPoint(Chart& c, bool withWheel)
{
    c.control.setPoints(&c.list);
    c.control.grab();
    for (float s : c.control.paintedSamples())
        EXPECT_TRUE(std::isfinite(s));
    for (int i = 0; i < c.list.size(); ++i) {
        const QPoint p = c.control.pointPosition(c.list[i]);
        hover(&c.control, p);
        press(&c.control, p);
        drag(&c.control, p + QPoint(5, 5));
        release(&c.control, p + QPoint(5, 5));
        if (withWheel)
            wheel(&c.control, p, 120);
        click(&c.control, p, Qt::RightButton);
    }
    click(&c.control, QPoint(30, 30));
    c.control.grab();
}

} // namespace chart
