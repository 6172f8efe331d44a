#include "ui/look/WindowActivation.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QVector>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
            activateIfAllowed(target);
    }
};

// The dialog over the window that waits for an answer, if any. Its owner
// chain crosses windows, where QWidget::isAncestorOf stops.
QWidget* waitingOver(QWidget* window)
{
    QWidget* waiting = QApplication::activeModalWidget();
    if (!waiting || !waiting->isVisible())
        return nullptr;
    for (QWidget* owner = waiting->parentWidget(); owner; owner = owner->parentWidget())
        if (owner == window)
            return waiting;
    return nullptr;
}

// The X server's word on the program's windows. The toolkit keeps its own
// record of a window's state, and it lags behind what window managers did:
// one that iconified the window and then went away left it mapped but marked
// iconic (a window manager started later iconifies it again from those
// marks), and the toolkit never hears of the iconified window a window
// manager takes over. Requests go on the toolkit's own connection; what the
// reads and the focus request meet (a window gone, one that cannot take the
// focus) comes back here, not to the toolkit's console.
class XWindows {
public:
    XWindows()
        : connection(QX11Info::connection())
        , root(QX11Info::appRootWindow())
    {
    }

    // A window manager runs: it holds the manager selection, or the check
    // window it names on the root window still names itself (one that went
    // away leaves its name on the root window).
    bool windowManagerRuns()
    {
        const QByteArray selection = "WM_S" + QByteArray::number(QX11Info::appScreen());
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom(selection.constData())), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        if (owned)
            return true;
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        const QVector<quint32> named = property(root, check);
        return !named.isEmpty() && property(named[0], check) == named;
    }

    bool supported(const char* name) { return property(root, atom("_NET_SUPPORTED")).contains(atom(name)); }

    bool isMapped(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        return mapped;
    }

    // Without a window manager nobody but the program can take back the
    // marks a window manager left on its window: the window is shown as
    // the user asked, and the next window manager takes it over shown.
    void clearIconicMarks(xcb_window_t window)
    {
        const xcb_atom_t wmState = atom("WM_STATE");
        const QVector<quint32> state = property(window, wmState);
        if (!state.isEmpty() && state[0] == kIconicState) {
            const quint32 normal[2] = {kNormalState, XCB_NONE};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, normal);
        }
        const xcb_atom_t netState = atom("_NET_WM_STATE");
        QVector<quint32> flags = property(window, netState);
        if (flags.removeAll(atom("_NET_WM_STATE_HIDDEN")) > 0)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netState, XCB_ATOM_ATOM, 32,
                                quint32(flags.size()), flags.constData());
    }

    void map(xcb_window_t window) { xcb_map_window(connection, window); }

    // As a taskbar asks for a window the user picked there (source 2): a
    // window manager shows the window, its dialogs with it, and gives it the
    // focus, whatever it thinks of a program taking the focus on its own.
    void askToActivate(xcb_window_t window, xcb_timestamp_t time)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        event.data.data32[1] = time;
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }

    void focus(xcb_window_t window, xcb_timestamp_t time)
    {
        // An unviewable window refuses the focus; nothing to report.
        std::free(xcb_request_check(
            connection, xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT, window, time)));
    }

    void flush() { xcb_flush(connection); }

private:
    static constexpr quint32 kNormalState = 1;
    static constexpr quint32 kIconicState = 3;

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    // The 32-bit items of a property; empty without one, or without the window.
    QVector<quint32> property(xcb_window_t window, xcb_atom_t name)
    {
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, 0, 1024), &error);
        std::free(error);
        QVector<quint32> items;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply));
            items = QVector<quint32>(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return items;
    }

    xcb_connection_t* connection;
    xcb_window_t root;
};

// Shows and activates the window and its shown dialogs by the X server's
// state, and gives the keys to target.
void activateOnServer(QWidget* window, QWidget* target, xcb_timestamp_t time)
{
    XWindows x;
    const bool managed = x.windowManagerRuns();
    QVector<QWidget*> shown{window};
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->isWindow() && dialog->isVisible())
            shown.append(dialog);
    for (QWidget* w : shown) {
        const xcb_window_t id = xcb_window_t(w->winId());
        if (!managed)
            x.clearIconicMarks(id);
        // A window manager takes the map of an iconified window for the
        // user's wish to see it again.
        if (!x.isMapped(id))
            x.map(id);
    }
    if (managed && x.supported("_NET_ACTIVE_WINDOW"))
        x.askToActivate(xcb_window_t(target->winId()), time);
    else
        x.focus(xcb_window_t(target->winId()), time);
    x.flush();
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

namespace {

bool compositorDecides()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

void activateIfAllowed(QWidget* widget)
{
    if (!compositorDecides())
        widget->activateWindow();
}

bool setOpacityIfAllowed(QWidget* window, double opacity)
{
    if (compositorDecides())
        return false;
    window->setWindowOpacity(opacity);
    return true;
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
    QWidget* target = waiting ? waiting : window;
    if (!QX11Info::isPlatformX11()) {
        activateIfAllowed(target);
        return;
    }
    // The toolkit stamps an activation with the time of the last event the
    // program saw. Another program has taken the focus since, so the X server
    // would ignore that stale request, and a window manager would take it for
    // a program in the background stealing the focus. The request is the
    // user's newest action: the server's time of now. The toolkit's own
    // activation would also trust its record of the focus, which a window
    // manager's coming or going leaves stale, and do nothing.
    const xcb_timestamp_t now = QX11Info::getTimestamp();
    QX11Info::setAppTime(now);
    activateOnServer(window, target, now);
}

namespace {

class ActiveWindowWatch;
ActiveWindowWatch* activeWindowWatch = nullptr;

// Which window the window manager made active last, and when, as the X
// server tells it now: a connection of its own that hears every change of
// the root window's _NET_ACTIVE_WINDOW at once, where the toolkit's
// connection hands its events over one by one. GUI thread only.
class ActiveWindowWatch : public QObject {
public:
    ActiveWindowWatch()
        : QObject(qApp)
    {
        // The display the toolkit opened ($DISPLAY); on any other one nothing is heard and nothing is judged.
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        root = xcb_window_t(QX11Info::appRootWindow());
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
        active = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { takeEvents(); });
    }
    ~ActiveWindowWatch() override
    {
        // The toolkit still sends as it closes its connection.
        if (activeWindowWatch == this)
            activeWindowWatch = nullptr;
        if (connection)
            xcb_disconnect(connection);
    }

    bool listens() const { return connection && active != XCB_ATOM_NONE; }
    xcb_atom_t activeAtom() const { return active; }

    // The window active now if another window became active after the
    // time; none otherwise.
    xcb_window_t activatedAfter(xcb_timestamp_t time)
    {
        // By the reply every change the server made before it has come in.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        takeEvents();
        if (!changed || std::int32_t(lastChange - time) <= 0)
            return XCB_NONE;
        xcb_window_t window = XCB_NONE;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            std::memcpy(&window, xcb_get_property_value(reply), 4);
        std::free(reply);
        return window;
    }

private:
    void takeEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (notify->window == root && notify->atom == active) {
                    lastChange = notify->time;
                    changed = true;
                }
            }
            std::free(event);
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t active = XCB_ATOM_NONE;
    xcb_timestamp_t lastChange = 0;
    bool changed = false;
};

// An activation the toolkit asks for on its own (source 1, the application)
// that another program's window became active after, and still is.
bool overtakenActivation(xcb_connection_t* connection, const char* event)
{
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (!activeWindowWatch || (message->response_type & 0x7f) != XCB_CLIENT_MESSAGE || message->format != 32 ||
        message->type != activeWindowWatch->activeAtom() || message->data.data32[0] != 1 ||
        message->data.data32[1] == XCB_CURRENT_TIME || QThread::currentThread() != activeWindowWatch->thread())
        return false;
    const xcb_window_t now = activeWindowWatch->activatedAfter(message->data.data32[1]);
    // The program's own windows come from the toolkit's connection.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return now != XCB_NONE && (now & ~setup->resource_id_mask) != setup->resource_id_base;
}

} // namespace

void judgeToolkitActivations()
{
    if (activeWindowWatch || !QX11Info::isPlatformX11())
        return;
    auto* watch = new ActiveWindowWatch;
    if (watch->listens())
        activeWindowWatch = watch;
    else
        delete watch;
}

// Every event the program sends goes out here, the toolkit's too: the
// program exports the name, so that the toolkit's X plug-in, loaded later,
// finds it before libxcb's. What the judgement lets pass goes on to libxcb.
extern "C" xcb_void_cookie_t xcb_send_event(xcb_connection_t* c, uint8_t propagate, xcb_window_t destination,
                                            uint32_t eventMask, const char* event)
{
    using Send = xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_window_t, uint32_t, const char*);
    static const Send send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "xcb_send_event"));
    if (!send || overtakenActivation(c, event))
        return xcb_void_cookie_t{0};
    return send(c, propagate, destination, eventMask, event);
}
