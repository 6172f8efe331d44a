// Progress on the program's taskbar entry. Docks and task managers of Linux
// desktops (KDE Plasma, Ubuntu Dock and Dash to Dock, Cinnamon, Plank, Latte)
// show it from the LauncherEntry signal on the session bus, which names the
// program by its desktop entry (QGuiApplication::desktopFileName): without
// that name, or without a session bus, nothing is sent. A TaskbarObserver
// sees every button's state, which is how tests read what a window shows.
#pragma once

#include <QWidget>
#include <QPointer>
#include <QWindow>

#include <memory>

class TaskbarButton;

class TaskbarProgress {
public:
    explicit TaskbarProgress(TaskbarButton* owner)
        : owner(owner)
    {
    }

    int minimum() const { return min; }
    int maximum() const { return max; }
    int value() const { return current; }
    bool isVisible() const { return visible; }
    // Stopped: the job failed; the indicator keeps its value.
    bool isStopped() const { return stopped; }

    void setRange(int minimum, int maximum);
    void setValue(int value);
    void show();
    void hide();
    void setVisible(bool visible);
    void stop();
    void resume();
    // Value back to the minimum, running again.
    void reset();

private:
    void changed();

    TaskbarButton* owner;
    int min = 0;
    int max = 100;
    int current = 0;
    bool visible = false;
    bool stopped = false;
};

class TaskbarButton {
public:
    TaskbarButton();
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    // The window whose taskbar entry shows the progress.
    void setWindow(QWindow* window);
    QWindow* window() const { return target; }

    TaskbarProgress* progress() { return &bar; }

private:
    QPointer<QWindow> target;
    TaskbarProgress bar;
};

// A new button for the window of parent (may be null); the caller owns it.
// It is no QObject child of parent, so the two may go in either order.
std::unique_ptr<TaskbarButton> createTaskbarButton(QWidget* parent);

// A new button on the main window's frame (mainWindowFrame) whose progress
// shows with the range 0 to maximum (0 for an endless indicator).
std::unique_ptr<TaskbarButton> showTaskbarProgress(int maximum);
// Hides the button's progress and deletes it; nothing without a button.
void hideTaskbarProgress(std::unique_ptr<TaskbarButton>& button);

// Sees every taskbar button created, changed and destroyed in the process, on
// the GUI thread. At most one is installed at a time.
class TaskbarObserver {
public:
    virtual ~TaskbarObserver() = default;
    virtual void buttonCreated(TaskbarButton* button) = 0;
    virtual void progressChanged(TaskbarButton* button) = 0;
    virtual void buttonDestroyed(TaskbarButton* button) = 0;
};

// Installs observer (null removes it).
void setTaskbarObserver(TaskbarObserver* observer);

// The D-Bus object path the program's LauncherEntry signals come from.
extern const char* const kLauncherEntryPath;

// Keeps what every button showed: the number created, the ones alive and the
// last state of the newest one, including after it was destroyed.
class TaskbarRecorder : public TaskbarObserver {
public:
    struct State {
        int minimum = 0;
        int maximum = 100;
        int value = 0;
        bool visible = false;
        bool stopped = false;
        QWindow* window = nullptr;
    };

    TaskbarRecorder() { setTaskbarObserver(this); }
    ~TaskbarRecorder() override { setTaskbarObserver(nullptr); }

    void buttonCreated(TaskbarButton* button) override;
    void progressChanged(TaskbarButton* button) override;
    void buttonDestroyed(TaskbarButton* button) override;

    int created = 0;
    int alive = 0;
    // State of the newest button; not visible once it was destroyed.
    State last;
    // True while some button shows progress.
    bool showing() const { return alive > 0 && last.visible; }

private:
    TaskbarButton* newest = nullptr;
};
