// Real input through the X server (the XTEST extension) and geometry read
// back from it, for the frame tests that run under Xvfb. The libraries are
// opened at run time, so the test programs link nothing of X themselves.
#pragma once

#include <dlfcn.h>

#include <QRect>

// Xlib's types as its C interface passes them; its header is not included
// because its macros (Bool, Status, None ...) collide with Qt's names.
namespace xlib {
struct Display;
using Window = unsigned long;
using Drawable = unsigned long;
using Bool = int;
using Status = int;
using Atom = unsigned long;
constexpr Bool True = 1;
constexpr Bool False = 0;
constexpr int ClientMessage = 33;

// XClientMessageEvent inside the XEvent union, which is 24 longs.
union Event {
    struct {
        int type;
        unsigned long serial;
        Bool sendEvent;
        Display* display;
        Window window;
        Atom messageType;
        int format;
        long data[5];
    } clientMessage;
    long pad[24];
};
}  // namespace xlib

class XInput {
    using Display = xlib::Display;
    using Window = xlib::Window;
    using Drawable = xlib::Drawable;
    using Bool = xlib::Bool;
    using Status = xlib::Status;
    static constexpr Bool True = xlib::True;
    static constexpr Bool False = xlib::False;

public:
    XInput()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst)
            return;
        openDisplay = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync"));
        rootWindow = reinterpret_cast<Window (*)(Display*)>(dlsym(x11, "XDefaultRootWindow"));
        getGeometry = reinterpret_cast<Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*,
                                                  unsigned*, unsigned*)>(dlsym(x11, "XGetGeometry"));
        translate = reinterpret_cast<Bool (*)(Display*, Window, Window, int, int, int*, int*, Window*)>(
            dlsym(x11, "XTranslateCoordinates"));
        fakeMotion = reinterpret_cast<int (*)(Display*, int, int, int, unsigned long)>(
            dlsym(xtst, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<int (*)(Display*, unsigned, Bool, unsigned long)>(
            dlsym(xtst, "XTestFakeButtonEvent"));
        internAtom = reinterpret_cast<xlib::Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
        sendEvent = reinterpret_cast<Status (*)(Display*, Window, Bool, long, xlib::Event*)>(dlsym(x11, "XSendEvent"));
        keysymToKeycode = reinterpret_cast<unsigned char (*)(Display*, unsigned long)>(dlsym(x11, "XKeysymToKeycode"));
        fakeKey = reinterpret_cast<int (*)(Display*, unsigned, Bool, unsigned long)>(dlsym(xtst, "XTestFakeKeyEvent"));
        selectionOwner = reinterpret_cast<Window (*)(Display*, xlib::Atom)>(dlsym(x11, "XGetSelectionOwner"));
        if (openDisplay && closeDisplay && sync && rootWindow && getGeometry && translate && fakeMotion && fakeButton && internAtom
            && sendEvent)
            display = openDisplay(nullptr);
    }
    ~XInput()
    {
        if (display)
            closeDisplay(display);
        if (xtst)
            dlclose(xtst);
        if (x11)
            dlclose(x11);
    }

    bool isValid() const { return display != nullptr; }

    // Positions in device pixels of the screen.
    void moveTo(const QPoint& at)
    {
        fakeMotion(display, -1, at.x(), at.y(), 0);
        sync(display, False);
    }
    void button(bool down)
    {
        fakeButton(display, 1, down ? True : False, 0);
        sync(display, False);
    }

    // A key by its keysym (X11/keysymdef.h: 0x30 is "0", 0xffc6 F9, 0xffe3
    // the left Control), pressed or released wherever the X server has the
    // keyboard focus, as a typing user's would be.
    bool key(unsigned long keysym, bool down)
    {
        const unsigned char code = keysymToKeycode && fakeKey ? keysymToKeycode(display, keysym) : 0;
        if (!code)
            return false;
        fakeKey(display, code, down ? True : False, 0);
        sync(display, False);
        return true;
    }

    // Whether a window manager runs on the default screen (it owns WM_S0).
    bool windowManagerRuns()
    {
        return selectionOwner && selectionOwner(display, internAtom(display, "WM_S0", False)) != 0;
    }

    // What a window manager sends for Alt+F4 or a close from the taskbar.
    void requestClose(unsigned long window)
    {
        xlib::Event event = {};
        event.clientMessage.type = xlib::ClientMessage;
        event.clientMessage.window = window;
        event.clientMessage.messageType = internAtom(display, "WM_PROTOCOLS", False);
        event.clientMessage.format = 32;
        event.clientMessage.data[0] = long(internAtom(display, "WM_DELETE_WINDOW", False));
        event.clientMessage.data[1] = 0;  // CurrentTime
        sendEvent(display, window, False, 0, &event);
        sync(display, False);
    }

    // What a desktop's taskbar, window menu or keyboard shortcut asks the
    // window manager for: the window maximised both ways, or taken out of
    // that state.
    void requestMaximized(unsigned long window, bool on)
    {
        xlib::Event event = {};
        event.clientMessage.type = xlib::ClientMessage;
        event.clientMessage.window = window;
        event.clientMessage.messageType = internAtom(display, "_NET_WM_STATE", False);
        event.clientMessage.format = 32;
        event.clientMessage.data[0] = on ? 1 : 0;  // add, remove
        event.clientMessage.data[1] = long(internAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        event.clientMessage.data[2] = long(internAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        event.clientMessage.data[3] = 2;  // asked by the user's tools
        const long substructureNotifyAndRedirect = (1L << 19) | (1L << 20);
        sendEvent(display, rootWindow(display), False, substructureNotifyAndRedirect, &event);
        sync(display, False);
    }

    // The window's rectangle on the root window, as the X server has it.
    QRect geometry(unsigned long window)
    {
        Window root;
        int x, y;
        unsigned w, h, border, depth;
        if (!getGeometry(display, window, &root, &x, &y, &w, &h, &border, &depth))
            return QRect();
        int rx, ry;
        Window child;
        translate(display, window, rootWindow(display), 0, 0, &rx, &ry, &child);
        return QRect(rx, ry, int(w), int(h));
    }

private:
    void* x11 = nullptr;
    void* xtst = nullptr;
    Display* display = nullptr;
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    Window (*rootWindow)(Display*) = nullptr;
    Status (*getGeometry)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*) = nullptr;
    Bool (*translate)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
    int (*fakeMotion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(Display*, unsigned, Bool, unsigned long) = nullptr;
    xlib::Atom (*internAtom)(Display*, const char*, Bool) = nullptr;
    Status (*sendEvent)(Display*, Window, Bool, long, xlib::Event*) = nullptr;
    unsigned char (*keysymToKeycode)(Display*, unsigned long) = nullptr;
    int (*fakeKey)(Display*, unsigned, Bool, unsigned long) = nullptr;
    Window (*selectionOwner)(Display*, xlib::Atom) = nullptr;
};
