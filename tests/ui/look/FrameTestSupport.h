// Synthetic input for the frame, dialog and dock tests: mouse events with the
// global position the widget has now, keys, and a close request as the window
// system would send it.
#pragma once

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include "ui/look/MSWindow.h"

#include <QFrame>
#include <QPushButton>

namespace FrameTest {

inline bool sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// The same at a global position, given in the widget's coordinates as they
// are when the event is sent (the widget may have moved meanwhile).
inline void sendMouseAt(QWidget* widget, QEvent::Type type, const QPoint& global, Qt::MouseButton button,
                        Qt::MouseButtons buttons)
{
    const QPoint pos = widget->mapFromGlobal(global);
    QMouseEvent event(type, pos, global, button, buttons, Qt::NoModifier);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* widget, const QPoint& pos)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}

// A move with the left button held (drag), or with none (hover).
inline void move(QWidget* widget, const QPoint& pos, bool held = true)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton);
}

inline void release(QWidget* widget, const QPoint& pos)
{
    sendMouse(widget, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

inline void doubleClick(QWidget* widget, const QPoint& pos)
{
    sendMouse(widget, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
}

inline void key(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A close request from outside the program (Alt+F4, the taskbar); returns
// whether the widget accepted it.
inline bool spontaneousClose(QWidget* widget)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    // notify, not sendEvent: sendEvent would make it the program's own close.
    qApp->notify(widget, &event);
    return event.isAccepted();
}

// The stand-ins of the program's two top-level windows: object name, title
// and a menu bar with two menus.
class StandInWindow : public QMainWindow {
public:
    explicit StandInWindow(const QString& name, bool refuseClose = false)
        : refuse(refuseClose)
    {
        setObjectName(name);
        setWindowTitle(name);
        menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Open"));
        menuBar()->addMenu(QStringLiteral("&Edit"))->addAction(QStringLiteral("Undo"));
        auto* central = new QWidget(this);
        central->setMinimumSize(200, 120);
        setCentralWidget(central);
    }

    bool refuse;
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeRequests;
        if (refuse)
            event->ignore();
        else
            event->accept();
    }
};

// A stand-in window with its frame, as MainWindow and ConsoleWindow hold it.
class FramedWindow : public StandInWindow, public StyledWindow {
public:
    // As the program's windows do: the frame's operations win.
    using StyledWindow::close;
    using StyledWindow::create;
    using StyledWindow::setEnabled;
    using StyledWindow::window;

    explicit FramedWindow(const QString& name, bool refuseClose = false)
        : StandInWindow(name, refuseClose)
    {
        create(this);
    }
    ~FramedWindow() override { detach(); }

    MSWindow* frame() const { return window(); }
    QFrame* border() const { return frame()->findChild<QFrame*>(QStringLiteral("frame")); }
    QWidget* title() const { return frame()->findChild<QWidget*>(QStringLiteral("titleWidget")); }
    QMenuBar* menus() const { return frame()->findChild<QMenuBar*>(); }
    QPushButton* button(const char* name) const { return frame()->findChild<QPushButton*>(QLatin1String(name)); }
};

// The main window's frame while it lives: the taskbar entries and message
// boxes find it as mainWindowFrame.
class FramedMainWindow : public FramedWindow {
public:
    FramedMainWindow()
        : FramedWindow(QStringLiteral("MainWindow"))
    {
        mainWindowFrame = frame();
    }
    ~FramedMainWindow() override { mainWindowFrame = nullptr; }
};

}  // namespace FrameTest
