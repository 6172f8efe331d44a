// The program's own window frame: a frameless window around a QMainWindow
// that draws the title band (program name, the wrapped window's menus and the
// three window buttons), rounds its corners with a mask, is moved by its
// title band and resized by a thin border, and keeps its geometry in the
// settings. StyledWindow gives a window its frame as a second base class.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QRect>

#include <memory>

namespace Ui {
class MSWindow;
}
class QMenuBar;

class MSWindow : public QMainWindow {
    Q_OBJECT
public:
    // Border zones under the cursor, clockwise from the top-left corner.
    enum Zone { NoZone, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

    // Takes over the wrapped window's menu bar: add menus to that bar, since
    // the wrapped window's menuBar() would make a new one afterwards.
    explicit MSWindow(QMainWindow* wrapped);
    ~MSWindow() override;

    // Without it the border does not resize and there is no maximising.
    void setResizable(bool on);
    // Without it the close button and system close requests do not reach the
    // wrapped window, and its menus are disabled; the program can still close.
    void setInteractive(bool on);
    // Shown maximised when it last was, else normal where it is.
    void restoreWindow();
    // Before the first show, once the wrapped window's minimum size changed:
    // the normal geometry fitted into the available area again (a minimum
    // larger than the screen had held the frame past it).
    void keepInsideAvailableArea();
    // The rectangle moved, and shrunk where it must, into the available area
    // of the default screen.
    static QRect insideAvailableArea(const QRect& wanted);
    void toggleMaximized();

    bool isResizable() const { return resizable; }
    bool isInteractive() const { return interactive; }
    // The zone the cursor was last found in.
    int resizeZone() const { return zone; }
    // The geometry the frame takes when it leaves the maximised state.
    QRect normalFrameGeometry() const { return normalRect; }
    // "MSWindow" for the main window, else the wrapped window's object name.
    QString settingsGroup() const { return group; }

    // The zone of a position in a frame of the given rectangle: a band of 3
    // pixels along the edges, corners reaching 7 pixels along each edge.
    static Zone zoneAt(const QRect& frame, const QPoint& pos);
    static Qt::CursorShape cursorFor(int zone);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void loadGeometry();
    // Sets the normal geometry, fitted into the available area, also where
    // the frame is maximised (it returns there).
    void placeNormal(const QRect& wanted);
    // Inside the available area, however small the screen.
    QRect firstStartGeometry() const;
    void setZone(const QPoint& pos);
    void resizeFromZone(const QPoint& global);
    void applyStateLook();
    // The layout's minimum, bounded by the screen's available area and,
    // while maximised, by the normal rectangle.
    void keepMinimumWithinScreen();

    std::unique_ptr<Ui::MSWindow> form;
    QMainWindow* wrapped;
    QWidget* menuBar = nullptr;
    QString group;
    // Cursor minus the frame's top-left while the title band is dragged.
    QPoint moveOffset;
    bool moving = false;
    // Where a border drag started on the screen, and the frame's geometry
    // then.
    QPoint resizeOrigin;
    QRect resizeStart;
    bool resizing = false;
    QRect normalRect;
    QRect preMaximizeRect;
    bool restorePending = false;
    int zone = NoZone;
    bool interactive = true;
    Qt::WindowStates state;
    Qt::WindowStates lastShownState;
    bool resizable = true;
};

// The main window's frame: the window of taskbar progress and the parent of
// several message boxes. Null until the main window has made its frame.
extern QWidget* mainWindowFrame;

class StyledWindow {
public:
    StyledWindow() = default;
    ~StyledWindow();
    StyledWindow(const StyledWindow&) = delete;
    StyledWindow& operator=(const StyledWindow&) = delete;

    // Once, after the window's form has set its object name.
    MSWindow* create(QMainWindow* self);
    MSWindow* window() const { return frame; }
    void showWindow();
    bool close();
    void setWindowState(Qt::WindowStates state);
    void setEnabled(bool on);
    void setResizable(bool on);
    void bringToFront();
    // The wrapped window's destructor calls it first, so that deleting the
    // frame does not delete the window a second time.
    void detach();

private:
    MSWindow* frame = nullptr;
    QMainWindow* wrapped = nullptr;
};
