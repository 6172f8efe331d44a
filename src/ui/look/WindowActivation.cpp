#include "ui/look/WindowActivation.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

namespace {

class DialogActivationKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A spontaneous hide is the window manager's (an iconified dialog).
        if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType())
            dialogHidden(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static void dialogHidden(QWidget* dialog)
    {
        if (!dialog->isWindow() || !qobject_cast<QDialog*>(dialog) || dialog->windowType() == Qt::Popup)
            return;
        QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
        // The toolkit's own record, which only the window system changes; the
        // application's active window is already cleared by the hide. A dialog
        // hidden before its map was reported never got the focus: its owner
        // still has it in the toolkit's eyes, not on the X server.
        const QWindow* focused = QGuiApplication::focusWindow();
        const bool ours = focused && (focused == dialog->windowHandle() || (owner && focused == owner->windowHandle()));
        if (!ours)
            return;
        QWidget* target = QApplication::activeModalWidget();
        if (!target || target == dialog)
            target = owner;
        if (target && target->isVisible() && !target->isMinimized())
            // Stamped with the time of the user's last input (the key or click
            // that closed the dialog): should the user have gone to another
            // program since, the X server or the window manager refuses it.
            target->activateWindow();
    }
};

// The dialog over the window that waits for an answer, if any.
QWidget* waitingOver(QWidget* window)
{
    QWidget* waiting = QApplication::activeModalWidget();
    return waiting && waiting->isVisible() && window->isAncestorOf(waiting) ? waiting : nullptr;
}

} // namespace

void keepActivationAcrossDialogs()
{
    static DialogActivationKeeper* keeper = nullptr;
    if (keeper || !qApp)
        return;
    keeper = new DialogActivationKeeper(qApp);
    qApp->installEventFilter(keeper);
}

void bringToFrontForUser(QWidget* window)
{
    // Without a window manager nothing keeps the window's dialogs above it:
    // they follow it up, parents before their own dialogs, the one waiting
    // for an answer last.
    window->raise();
    QWidget* waiting = waitingOver(window);
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->isWindow() && dialog->isVisible() && dialog != waiting)
            dialog->raise();
    if (waiting)
        waiting->raise();
    // The toolkit stamps an activation with the time of the last event the
    // program saw. Another program has taken the focus since, so the X server
    // would ignore that stale request, and a window manager would take it for
    // a program in the background stealing the focus. The request is the
    // user's newest action: the server's time of now.
    if (QX11Info::isPlatformX11())
        QX11Info::setAppTime(QX11Info::getTimestamp());
    (waiting ? waiting : window)->activateWindow();
}
