#include "ui/look/WindowPlace.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointF>
#include <QScreen>
#include <QVariant>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Qt's X11 plugin learns a window's place from ConfigureNotify. A real one it
// answers by asking the server where the window is at the moment it reads the
// event. A window the program moved before mapping it (a dialog centred over
// its owner at its first showing) gets such an event around its map, and a
// reparenting window manager may have taken the window into a frame of its own
// by the time the toolkit asks, without having moved that frame into place yet
// (openbox makes its frames at 0,0). The toolkit then keeps 0,0. A frameless
// window ends up exactly where the program asked it to be, so the manager sees
// no move to report and sends no synthetic ConfigureNotify that would correct
// it (ICCCM 4.1.5): every list the window opens is off by its own position.
// When the window is first exposed the manager has placed and mapped its
// frame: the server's answer then is the truth, and the toolkit gets it the
// way a window manager tells it, as a synthetic ConfigureNotify.
constexpr char kPending[] = "vuoPlaceUnchecked";

class PlaceKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Expose) || !watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        if (type == QEvent::Show) {
            if (managedTopLevel(window))
                window->setProperty(kPending, true);
        } else if (window->isExposed() && window->property(kPending).toBool()) {
            window->setProperty(kPending, QVariant());
            tellTruePlace(window);
        }
        return false;
    }

private:
    // A window a window manager places; popups and tool tips bypass it.
    static bool managedTopLevel(const QWindow* window)
    {
        if (window->parent() || !QX11Info::isPlatformX11())
            return false;
        const Qt::WindowType kind = window->type();
        return kind != Qt::Popup && kind != Qt::ToolTip && kind != Qt::Desktop && kind != Qt::SplashScreen &&
               !(window->flags() & Qt::BypassWindowManagerHint);
    }

    static void tellTruePlace(QWindow* window)
    {
        xcb_connection_t* connection = QX11Info::connection();
        const xcb_window_t id = xcb_window_t(window->winId());
        if (!connection || !id)
            return;
        const xcb_get_geometry_cookie_t sizeCookie = xcb_get_geometry(connection, id);
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(connection, sizeCookie, nullptr);
        xcb_translate_coordinates_reply_t* place =
            size ? xcb_translate_coordinates_reply(
                       connection, xcb_translate_coordinates(connection, id, size->root, 0, 0), nullptr)
                 : nullptr;
        if (size && place && !believedAt(window, QPoint(place->dst_x, place->dst_y))) {
            xcb_configure_notify_event_t told = {};
            told.response_type = XCB_CONFIGURE_NOTIFY;
            told.event = id;
            told.window = id;
            told.above_sibling = XCB_NONE;
            told.x = place->dst_x;
            told.y = place->dst_y;
            told.width = size->width;
            told.height = size->height;
            told.border_width = size->border_width;
            xcb_send_event(connection, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
            xcb_flush(connection);
        }
        std::free(size);
        std::free(place);
    }

    // Whether the toolkit's record is the server's place (in device pixels),
    // converted as the toolkit converts it under a scale factor.
    static bool believedAt(const QWindow* window, const QPoint& native)
    {
        const QScreen* screen = window->screen();
        const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
        const qreal factor = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
        return window->position() == origin + (QPointF(native - origin) / factor).toPoint();
    }
};

} // namespace

void keepWindowPlacesTrue()
{
    static PlaceKeeper* keeper = nullptr;
    if (keeper || !qApp)
        return;
    keeper = new PlaceKeeper(qApp);
    qApp->installEventFilter(keeper);
}
