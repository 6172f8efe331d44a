#include "ui/look/TaskbarProgress.h"

#include "ui/look/MSWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <vector>

const char* const kLauncherEntryPath = "/org/vuohdr/Wenda/LauncherEntry";

namespace {

TaskbarObserver* observer = nullptr;

// The program's entry on the desktop's docks and task managers: one per
// program, so it shows the newest button whose progress is shown.
class LauncherEntry {
public:
    void add(TaskbarButton* button) { buttons.push_back(button); }
    void remove(TaskbarButton* button)
    {
        buttons.erase(std::remove(buttons.begin(), buttons.end(), button), buttons.end());
        update();
    }

    // Tells the desktop what the buttons show now, when it differs from what
    // it was told: a change of state, or of the value by 1 % or to either end.
    void update()
    {
        Shown want;
        for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
            const TaskbarProgress* p = (*it)->progress();
            if (!p->isVisible())
                continue;
            // An endless indicator has no value to show, and the signal has no
            // endless form: the entry stays as it is without progress.
            if (p->maximum() > p->minimum()) {
                want.visible = true;
                want.urgent = p->isStopped();
                want.fraction = double(p->value() - p->minimum()) / double(p->maximum() - p->minimum());
            }
            break;
        }
        const bool sameState = want.visible == told.visible && want.urgent == told.urgent;
        if (sameState && (!want.visible || want.fraction == told.fraction))
            return;
        if (sameState && std::fabs(want.fraction - told.fraction) < 0.01 && want.fraction > 0.0 &&
            want.fraction < 1.0)
            return;
        if (send(want))
            told = want;
    }

private:
    struct Shown {
        double fraction = 0.0;
        bool visible = false;
        bool urgent = false;
    };

    bool send(const Shown& shown)
    {
        const QString id = QGuiApplication::desktopFileName();
        if (id.isEmpty() || !connected())
            return false;
        QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kLauncherEntryPath),
                                                          QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                          QStringLiteral("Update"));
        QVariantMap properties;
        properties.insert(QStringLiteral("progress"), shown.fraction);
        properties.insert(QStringLiteral("progress-visible"), shown.visible);
        properties.insert(QStringLiteral("urgent"), shown.urgent);
        message << QStringLiteral("application://%1.desktop").arg(id) << properties;
        return bus().send(message);
    }

    // The session bus, tried once. Its connection is synchronous, so only a
    // bus that is there is tried: without an address libdbus would start one
    // through X11 (dbus-launch), so then only the socket of the user's session
    // stands in. An address nobody listens at fails at once; a bus that does
    // not answer in time was given up at the program's start
    // (giveUpSessionBusUnlessItAnswers).
    bool connected()
    {
        if (state == Bus::Unknown) {
            state = Bus::Absent;
            if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
                const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
                const QString socket = runtime + QStringLiteral("/bus");
                if (!runtime.isEmpty() && QFileInfo(socket).exists()) {
                    QDBusConnection::connectToBus(QStringLiteral("unix:path=") + escapedAddressValue(socket),
                                                  QString::fromLatin1(kOwnConnection));
                    ownConnection = true;
                }
            }
            if (bus().isConnected())
                state = Bus::Present;
        }
        return state == Bus::Present && bus().isConnected();
    }

    // Looked up at each use, never kept: a connection held in a static would
    // outlive Qt's connection manager at exit.
    QDBusConnection bus() const
    {
        return ownConnection ? QDBusConnection(QString::fromLatin1(kOwnConnection)) : QDBusConnection::sessionBus();
    }

    // A D-Bus address value: bytes other than these are written %XX.
    static QString escapedAddressValue(const QString& value)
    {
        QString out;
        for (char c : QFile::encodeName(value)) {
            const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
            out += plain ? QString(QLatin1Char(c))
                         : QStringLiteral("%%%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
        }
        return out;
    }

    enum class Bus { Unknown, Absent, Present };
    static constexpr const char* kOwnConnection = "vuo-launcher-entry";

    std::vector<TaskbarButton*> buttons;
    Shown told;
    Bus state = Bus::Unknown;
    bool ownConnection = false;
};

LauncherEntry& launcherEntry()
{
    static LauncherEntry entry;
    return entry;
}

} // namespace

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
    launcherEntry().update();
}

TaskbarButton::TaskbarButton()
    : bar(this)
{
    launcherEntry().add(this);
    if (observer)
        observer->buttonCreated(this);
}

TaskbarButton::~TaskbarButton()
{
    // A button that goes while it shows takes its progress with it.
    launcherEntry().remove(this);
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
