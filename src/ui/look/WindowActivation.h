// Which window of the program has the keyboard. On X without a window manager
// nobody but the program moves the focus: a closing dialog drops it on the
// root window, and a window activated with a stale timestamp keeps none.
#pragma once

class QWidget;

// From the first call on (every dialog's construction makes it), a dialog of
// the program, the toolkit's file dialogs included, that the program hides
// while it or the window it blocked has the focus gives the activation back:
// to the dialog still waiting for an answer, else to the window it blocked.
// A user who went to another program meanwhile keeps it.
void keepActivationAcrossDialogs();

// Activates the widget's window where the window system lets a program do
// so. Under Wayland only the compositor activates windows: there the request
// is left out (the toolkit would only say on the console that it is not
// supported).
void activateIfAllowed(QWidget* widget);

// Sets the opacity of a window (a frame or dialog) where the window system
// shows it; false where it cannot, and the window stays as it is. Under
// Wayland the compositor alone decides how windows blend (the toolkit would
// only say on the console that it is not supported).
bool setOpacityIfAllowed(QWidget* window, double opacity);

// Raises the window, then the dialogs it shows (the one waiting for an answer
// on top), and activates the one the keys belong to, for a request the user
// made outside the program (a later start of it). On X the server's state
// decides: an iconified window comes back, also one a window manager that
// went away left marked iconic, and under none that mark is taken back, so
// that the next window manager does not iconify it again.
void bringToFrontForUser(QWidget* window);

// From the call on (the editor's start, on X11), the toolkit's activation
// requests are judged before they reach the window manager. The toolkit asks
// on its own: for a modal dialog once it is mapped, and for that dialog again
// whenever a window it blocks gains or loses the focus. It asks in the order
// it handles the X server's events, stamped with the time of the last one,
// and on a loaded machine that can be seconds behind: meanwhile the user went
// to another program, and a window manager that does not weigh the stamp
// (openbox) gave the editor the keys back and raised it over the user's
// window. A request stamped before another program's window became the
// active one, while that window still is, goes no further.
void judgeToolkitActivations();
