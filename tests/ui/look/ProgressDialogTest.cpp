/*
 * Tests ProgressDialog: how a fraction maps to 0..1000 bar steps, how the bar value is mirrored to
 * a taskbar entry for the main window frame, that repeated show and hide keep one poll timer and
 * one live taskbar entry, which close paths it accepts, and that concurrent additions to its
 * progress float show up in order. TimerWatch records timer events on the dialog, and MainFrame
 * publishes a shown QMainWindow as mainWindowFrame while it lives. Bar updates arrive through the
 * event loop, so checks spin with spinUntil or spinFor.
 */
#include "GuiTestSupport.h"
#include "ui/look/FrameTestSupport.h"

#include "image/Progress.h"
#include "ui/look/MSWindow.h"
#include "ui/look/ProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimerEvent>

#include <atomic>
#include <thread>

using namespace FrameTest;

namespace {

// Counts the timers that tick on an object.
class TimerWatch : public QObject {
public:
    // Filters the target's events, so every timer event sent to the dialog is seen here first.
    explicit TimerWatch(QObject* target) { target->installEventFilter(this); }
    QSet<int> ids;
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            // The distinct ids show how many separate timers ran, while ticks counts every
            // delivery.
            ids.insert(static_cast<QTimerEvent*>(event)->timerId());
            ++ticks;
        }
        // Returning false passes the event on, so watching leaves the dialog's own timer handling
        // unchanged.
        return false;
    }
};

// A main window's frame for the taskbar entry to attach to.
struct MainFrame {
    MainFrame()
    {
        frameWindow.setObjectName(QStringLiteral("MSWindow"));
        frameWindow.resize(300, 200);
        frameWindow.show();
        mainWindowFrame = &frameWindow;
    }
    // Clearing the global lets later tests, such as WorksBeforeAnyMainWindowExists, start with no
    // frame.
    ~MainFrame() { mainWindowFrame = nullptr; }
    QMainWindow frameWindow;
};

}  // namespace

TEST(ProgressDialog, ShowsTheValueOnTheBarAndTheTaskbar)
{
    // 0.2505 gives 251 and 0.9999 gives 1000, so these part steps land on the next step up; 1.7
    // and -0.5 are clamped to 1000 and 0.
    EXPECT_EQ(progressSteps(0.0f), 0);
    EXPECT_EQ(progressSteps(0.25f), 250);
    EXPECT_EQ(progressSteps(0.2505f), 251);
    EXPECT_EQ(progressSteps(0.9999f), 1000);
    EXPECT_EQ(progressSteps(1.7f), 1000);
    EXPECT_EQ(progressSteps(-0.5f), 0);

    MainFrame main;
    TaskbarRecorder taskbar;
    ProgressDialog dialog(nullptr, QStringLiteral("Create image"));
    EXPECT_EQ(dialog.title(), QStringLiteral("Create image"));
    EXPECT_FALSE(dialog.okButton()->isVisible());
    dialog.setText(QStringLiteral("Loading images..."));
    dialog.showProgress();
    EXPECT_TRUE(dialog.cancelButton()->isVisible());
    EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(taskbar.last.window, main.frameWindow.windowHandle());
    EXPECT_EQ(taskbar.last.maximum, 1000);
    EXPECT_TRUE(taskbar.showing());

    struct Case {
        float value;
        int steps;
    };
    for (const Case& c : {Case{0.25f, 250}, Case{1.7f, 1000}}) {
        dialog.setText(QStringLiteral("Merging images..."));
        // Each stage starts at 0, so the second case is not already at 250 from the first case.
        EXPECT_EQ(dialog.progressBar()->value(), 0);
        addProgress(dialog.progress(), c.value);
        // The bar changes only when the event loop runs, so this waits up to 2000 ms; the streamed
        // value names the failing case.
        EXPECT_TRUE(spinUntil([&] { return dialog.progressBar()->value() == c.steps; }, 2000)) << c.value;
        EXPECT_TRUE(spinUntil([&] { return taskbar.last.value == c.steps; }, 2000)) << c.value;
    }
    EXPECT_EQ(dialog.label()->text(), QStringLiteral("Merging images..."));
}

TEST(ProgressDialog, ShowingTwiceKeepsOneTimerAndOneTaskbarEntry)
{
    MainFrame main;
    TaskbarRecorder taskbar;
    ProgressDialog dialog(nullptr, QStringLiteral("Create image"));
    TimerWatch watch(&dialog);
    dialog.showProgress();
    dialog.showProgress();
    spinFor(100);
    // Two back-to-back showProgress calls must not start a second timer or a second taskbar entry.
    EXPECT_EQ(watch.ids.size(), 1);
    EXPECT_EQ(taskbar.created, 1);
    EXPECT_EQ(taskbar.alive, 1);

    // Hidden: the taskbar shows nothing, the next tick ends the timer.
    watch.ticks = 0;
    dialog.hide();
    // The taskbar entry goes away at once on hide, but the timer only stops at its next tick.
    EXPECT_EQ(taskbar.alive, 0);
    EXPECT_FALSE(taskbar.showing());
    ASSERT_TRUE(spinUntil([&] { return watch.ticks >= 1; }, 5000));
    watch.ticks = 0;
    spinFor(80);
    EXPECT_EQ(watch.ticks, 0);

    // Shown again before the old timer ticked: still one timer.
    dialog.showProgress();
    dialog.hide();
    dialog.showProgress();
    // Ids are cleared after the final show, so only timers that tick from here on are counted.
    watch.ids.clear();
    spinFor(100);
    EXPECT_EQ(watch.ids.size(), 1);
    // The first two shows made one entry, and each show after a hide made another, giving three;
    // only the latest is still alive.
    EXPECT_EQ(taskbar.created, 3);
    EXPECT_EQ(taskbar.alive, 1);
}

TEST(ProgressDialog, EscapeAndSystemCloseLeaveItOpenCancelCloses)
{
    MainFrame main;
    TaskbarRecorder taskbar;
    ProgressDialog dialog(nullptr, QStringLiteral("Create image"));
    dialog.showProgress();
    key(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // False means the window-system close was refused, just as Escape was ignored.
    EXPECT_FALSE(spontaneousClose(&dialog));
    EXPECT_TRUE(dialog.isVisible());

    bool stopped = false;
    QObject::connect(&dialog, &MSDialog::cancel, [&] {
        stopped = true;
        return true;
    });
    dialog.cancelButton()->click();
    EXPECT_TRUE(stopped);
    // Clicking Cancel runs the handler, which returns true, and then hides the dialog and its
    // taskbar progress.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(taskbar.showing());

    // The owner closes it like any program close.
    dialog.showProgress();
    // A close() from the program is accepted, unlike the spontaneous close above.
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
}

// Without a main window there is no frame to attach to; the dialog still works.
TEST(ProgressDialog, WorksBeforeAnyMainWindowExists)
{
    // Relies on earlier tests' MainFrame destructors having reset the global.
    ASSERT_EQ(mainWindowFrame, nullptr);
    TaskbarRecorder taskbar;
    ProgressDialog dialog(nullptr, QStringLiteral("Batch"));
    dialog.showProgress();
    EXPECT_EQ(taskbar.last.window, nullptr);
    addProgress(dialog.progress(), 0.5f);
    EXPECT_TRUE(spinUntil([&] { return dialog.progressBar()->value() == 500; }, 2000));
}

// Worker threads add steps while the GUI timer polls: every value the bar
// shows is one the workers had reached, never less than the last, and the
// steps all arrive.
TEST(ProgressDialog, ThreadsAddStepsWhileTheTimerPolls)
{
    TaskbarRecorder taskbar;
    ProgressDialog dialog(nullptr, QStringLiteral("Create image"));
    dialog.setText(QStringLiteral("Aligning images..."));
    dialog.showProgress();
    constexpr int threads = 4;
    constexpr int steps = 2000;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    float* target = dialog.progress();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, target] {
            for (int i = 0; i < steps; ++i) {
                // Each of 4 × 2000 additions is 1/8000, so together they sum to 1.0.
                addProgress(target, 1.0f / (threads * steps));
                // Sleeping every 64 steps lets the GUI timer poll while the workers are still
                // mid-run.
                if (i % 64 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            done.fetch_add(1);
        });
    int last = 0;
    bool monotonic = true;
    while (done.load() < threads) {
        // Each pass runs pending events for up to 5 ms so timer ticks can update the bar between
        // reads.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int shown = dialog.progressBar()->value();
        monotonic = monotonic && shown >= last;
        last = shown;
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_TRUE(monotonic);
    // Using 999 instead of 1000 allows for float rounding across 8000 small additions.
    EXPECT_TRUE(spinUntil([&] { return dialog.progressBar()->value() >= 999; }, 2000));
    EXPECT_NEAR(readProgress(dialog.progress()), 1.0f, 1e-3f);
}
