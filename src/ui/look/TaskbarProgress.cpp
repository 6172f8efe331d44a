#include "ui/look/TaskbarProgress.h"

#include "ui/look/MSWindow.h"

#include <algorithm>

namespace {
TaskbarObserver* observer = nullptr;
}

void setTaskbarObserver(TaskbarObserver* newObserver)
{
    observer = newObserver;
}

void TaskbarProgress::setRange(int minimum, int maximum)
{
    min = minimum;
    max = std::max(minimum, maximum);
    current = std::clamp(current, min, max);
    changed();
}

void TaskbarProgress::setValue(int value)
{
    current = std::clamp(value, min, max);
    changed();
}

void TaskbarProgress::show()
{
    setVisible(true);
}

void TaskbarProgress::hide()
{
    setVisible(false);
}

void TaskbarProgress::setVisible(bool on)
{
    visible = on;
    changed();
}

void TaskbarProgress::stop()
{
    stopped = true;
    changed();
}

void TaskbarProgress::resume()
{
    stopped = false;
    changed();
}

void TaskbarProgress::reset()
{
    current = min;
    stopped = false;
    changed();
}

void TaskbarProgress::changed()
{
    if (observer)
        observer->progressChanged(owner);
}

TaskbarButton::TaskbarButton()
    : bar(this)
{
    if (observer)
        observer->buttonCreated(this);
}

TaskbarButton::~TaskbarButton()
{
    if (observer)
        observer->buttonDestroyed(this);
}

void TaskbarButton::setWindow(QWindow* window)
{
    target = window;
    if (observer)
        observer->progressChanged(this);
}

std::unique_ptr<TaskbarButton> createTaskbarButton(QWidget* parent)
{
    auto button = std::make_unique<TaskbarButton>();
    if (parent)
        button->setWindow(parent->window()->windowHandle());
    return button;
}

std::unique_ptr<TaskbarButton> showTaskbarProgress(int maximum)
{
    std::unique_ptr<TaskbarButton> button = createTaskbarButton(mainWindowFrame);
    button->progress()->setRange(0, maximum);
    button->progress()->show();
    return button;
}

void hideTaskbarProgress(std::unique_ptr<TaskbarButton>& button)
{
    if (!button)
        return;
    button->progress()->hide();
    button.reset();
}

void TaskbarRecorder::buttonCreated(TaskbarButton* button)
{
    ++created;
    ++alive;
    newest = button;
    last = State();
}

void TaskbarRecorder::progressChanged(TaskbarButton* button)
{
    if (button != newest)
        return;
    const TaskbarProgress* p = button->progress();
    last.minimum = p->minimum();
    last.maximum = p->maximum();
    last.value = p->value();
    last.visible = p->isVisible();
    last.stopped = p->isStopped();
    last.window = button->window();
}

void TaskbarRecorder::buttonDestroyed(TaskbarButton* button)
{
    --alive;
    if (button == newest) {
        last.visible = false;
        newest = nullptr;
    }
}
