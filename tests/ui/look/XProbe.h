// What an X server holds about its windows, as a user's eyes and keys meet
// them: which are mapped, their stacking order, who has the keyboard focus,
// and the properties a window manager keeps. Read through libxcb, opened at
// run time as XInput.h opens Xlib, on any display (a test's own server too).
#pragma once

#include <dlfcn.h>

#include <xcb/xcb.h>

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdlib>

class XProbe {
public:
    // The display by name (":7"); empty: $DISPLAY.
    explicit XProbe(const QString& display = QString())
    {
        library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library || !resolveAll())
            return;
        const QByteArray name = display.toLocal8Bit();
        int screen = 0;
        connection = connect(display.isEmpty() ? nullptr : name.constData(), &screen);
        if (!connection || hasError(connection)) {
            close();
            return;
        }
        xcb_screen_iterator_t screens = rootsIterator(getSetup(connection));
        for (int i = 0; i < screen && screens.rem; ++i)
            screenNext(&screens);
        if (screens.rem)
            rootWindow = screens.data->root;
        else
            close();
    }
    ~XProbe()
    {
        close();
        if (library)
            dlclose(library);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool isValid() const { return connection != nullptr; }
    quint32 root() const { return rootWindow; }

    quint32 atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            internAtomReply(connection, internAtom(connection, 0, quint16(qstrlen(name)), name), nullptr);
        const quint32 atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    }

    // The 32-bit items of a window's property (WINDOW, ATOM, CARDINAL,
    // WM_STATE); empty when it has none.
    QVector<quint32> property(quint32 window, const char* name)
    {
        QVector<quint32> items;
        xcb_get_property_reply_t* reply = getPropertyReply(
            connection, getProperty(connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const quint32*>(propertyValue(reply));
            items = QVector<quint32>(values, values + propertyValueLength(reply) / 4);
        }
        std::free(reply);
        return items;
    }

    // A text property of a window (_NET_WM_NAME, the title a dialog shows in
    // its band); empty when it has none.
    QString text(quint32 window, const char* name)
    {
        QString value;
        xcb_get_property_reply_t* reply = getPropertyReply(
            connection, getProperty(connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (reply && reply->format == 8)
            value = QString::fromUtf8(static_cast<const char*>(propertyValue(reply)), propertyValueLength(reply));
        std::free(reply);
        return value;
    }

    // What the window shows on the screen (a 24-bit visual); null when it
    // cannot be read.
    QImage image(quint32 window)
    {
        QImage shot;
        const QRect place = geometry(window);
        if (place.isEmpty())
            return shot;
        xcb_get_image_reply_t* reply = getImageReply(
            connection,
            getImage(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, quint16(place.width()),
                     quint16(place.height()), ~0u),
            nullptr);
        if (reply && reply->depth >= 24 && imageDataLength(reply) == place.width() * place.height() * 4)
            shot = QImage(imageData(reply), place.width(), place.height(), QImage::Format_RGB32).copy();
        std::free(reply);
        return shot;
    }

    // The window with the keyboard focus: 0 none, 1 the window under the
    // pointer, the root window when the focus fell to it.
    quint32 focus()
    {
        xcb_get_input_focus_reply_t* reply = getInputFocusReply(connection, getInputFocus(connection), nullptr);
        const quint32 focus = reply ? reply->focus : 0;
        std::free(reply);
        return focus;
    }

    bool isViewable(quint32 window)
    {
        xcb_get_window_attributes_reply_t* reply =
            getAttributesReply(connection, getAttributes(connection, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // The window's rectangle on the root window.
    QRect geometry(quint32 window)
    {
        QRect rect;
        xcb_get_geometry_reply_t* size = getGeometryReply(connection, getGeometry(connection, window), nullptr);
        xcb_translate_coordinates_reply_t* place =
            translateReply(connection, translate(connection, window, rootWindow, 0, 0), nullptr);
        if (size && place)
            rect = QRect(place->dst_x, place->dst_y, size->width, size->height);
        std::free(size);
        std::free(place);
        return rect;
    }

    // A request to the window manager about a window, as its key bindings
    // and pagers send them (_NET_WM_STATE, WM_CHANGE_STATE ...).
    void askWindowManager(quint32 window, const char* type, quint32 d0, quint32 d1 = 0, quint32 d2 = 0)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(type);
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        event.data.data32[3] = 2;  // the source: a pager, acting for the user
        sendEvent(connection, 0, rootWindow,
                  XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                  reinterpret_cast<const char*>(&event));
        flush(connection);
    }

    QVector<quint32> children(quint32 window)
    {
        QVector<quint32> list;
        xcb_query_tree_reply_t* reply = queryTreeReply(connection, queryTree(connection, window), nullptr);
        if (reply) {
            const xcb_window_t* first = treeChildren(reply);
            list = QVector<quint32>(first, first + treeChildrenLength(reply));
        }
        std::free(reply);
        return list;
    }

    // The root window's mapped children, bottom to top: the stacking order
    // the user sees (a window manager's frames where one runs).
    QVector<quint32> mappedTopLevels()
    {
        QVector<quint32> mapped;
        for (quint32 window : children(rootWindow))
            if (isViewable(window))
                mapped << window;
        return mapped;
    }

    // The client windows of a process (by _NET_WM_PID), also inside a window
    // manager's frames; mapped ones only unless told otherwise.
    QVector<quint32> windowsOf(qint64 pid, bool mappedOnly = true)
    {
        QVector<quint32> found;
        for (quint32 top : children(rootWindow)) {
            QVector<quint32> candidates{top};
            candidates += children(top);
            for (quint32 window : candidates)
                if (property(window, "_NET_WM_PID") == QVector<quint32>{quint32(pid)} &&
                    (!mappedOnly || isViewable(window)))
                    found << window;
        }
        return found;
    }

private:
    template <typename F>
    bool resolve(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
        return function != nullptr;
    }
    bool resolveAll()
    {
        return resolve(connect, "xcb_connect") && resolve(hasError, "xcb_connection_has_error") &&
               resolve(disconnect, "xcb_disconnect") && resolve(getSetup, "xcb_get_setup") &&
               resolve(rootsIterator, "xcb_setup_roots_iterator") && resolve(screenNext, "xcb_screen_next") &&
               resolve(internAtom, "xcb_intern_atom") && resolve(internAtomReply, "xcb_intern_atom_reply") &&
               resolve(getProperty, "xcb_get_property") && resolve(getPropertyReply, "xcb_get_property_reply") &&
               resolve(propertyValue, "xcb_get_property_value") &&
               resolve(propertyValueLength, "xcb_get_property_value_length") &&
               resolve(getInputFocus, "xcb_get_input_focus") &&
               resolve(getInputFocusReply, "xcb_get_input_focus_reply") &&
               resolve(getAttributes, "xcb_get_window_attributes") &&
               resolve(getAttributesReply, "xcb_get_window_attributes_reply") &&
               resolve(queryTree, "xcb_query_tree") && resolve(queryTreeReply, "xcb_query_tree_reply") &&
               resolve(treeChildren, "xcb_query_tree_children") &&
               resolve(treeChildrenLength, "xcb_query_tree_children_length") &&
               resolve(getGeometry, "xcb_get_geometry") && resolve(getGeometryReply, "xcb_get_geometry_reply") &&
               resolve(translate, "xcb_translate_coordinates") &&
               resolve(translateReply, "xcb_translate_coordinates_reply") && resolve(sendEvent, "xcb_send_event") &&
               resolve(getImage, "xcb_get_image") && resolve(getImageReply, "xcb_get_image_reply") &&
               resolve(imageData, "xcb_get_image_data") && resolve(imageDataLength, "xcb_get_image_data_length") &&
               resolve(flush, "xcb_flush");
    }
    void close()
    {
        if (connection)
            disconnect(connection);
        connection = nullptr;
    }

    void* library = nullptr;
    xcb_connection_t* connection = nullptr;
    quint32 rootWindow = 0;
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_screen_next) screenNext = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_get_input_focus) getInputFocus = nullptr;
    decltype(&xcb_get_input_focus_reply) getInputFocusReply = nullptr;
    decltype(&xcb_get_window_attributes) getAttributes = nullptr;
    decltype(&xcb_get_window_attributes_reply) getAttributesReply = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_query_tree_children) treeChildren = nullptr;
    decltype(&xcb_query_tree_children_length) treeChildrenLength = nullptr;
    decltype(&xcb_get_geometry) getGeometry = nullptr;
    decltype(&xcb_get_geometry_reply) getGeometryReply = nullptr;
    decltype(&xcb_translate_coordinates) translate = nullptr;
    decltype(&xcb_translate_coordinates_reply) translateReply = nullptr;
    decltype(&xcb_send_event) sendEvent = nullptr;
    decltype(&xcb_get_image) getImage = nullptr;
    decltype(&xcb_get_image_reply) getImageReply = nullptr;
    decltype(&xcb_get_image_data) imageData = nullptr;
    decltype(&xcb_get_image_data_length) imageDataLength = nullptr;
    decltype(&xcb_flush) flush = nullptr;
};
