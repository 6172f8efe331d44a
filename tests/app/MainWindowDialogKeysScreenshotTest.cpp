// The main window's keys after its dialogs close, typed through a real X
// server with no window manager (the screenshot run's Xvfb), where nothing
// but the program moves the keyboard focus: the batch dialog, a question box,
// the file dialog, Save as JPEG cancelled and done, and an error box, each
// closed with Escape or Return. Afterwards the frame has the X focus, its
// shortcuts act, and a path typed after Ctrl+O never reaches the number field
// that had the focus.
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"
#include "ui/look/XProbe.h"

#include "app/BatchProcessDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "app/SaveJpegDialog.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/DockWidget.h"
#include "ui/look/MessageBox.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <deque>
#include <functional>
#include <memory>

namespace {

// Keys and the pointer through the X server, as a user's; false when
// xdotool failed.
bool dialogKeysXdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool dialogKeysPress(const char* keys)
{
    return dialogKeysXdotool({QStringLiteral("key"), QLatin1String(keys)});
}

// The dialog of the kind that waits for an answer and has the keys.
template <typename Dialog>
bool dialogHasTheKeys()
{
    QWidget* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    return dialog && QApplication::activeWindow() == dialog;
}

// Steps run from a timer, so that they go on inside the modal loops the
// dialogs they open run. A wait step holds until its condition or its
// deadline; a failed wait or key step ends the script, a failed check is
// noted and the script goes on.
class DialogKeysScript {
public:
    DialogKeysScript()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    }

    void keys(const char* keys)
    {
        steps.push_back({QStringLiteral("key ") + QLatin1String(keys), [keys] { return dialogKeysPress(keys); }, false,
                         true});
    }
    void type(const QString& text)
    {
        steps.push_back({QStringLiteral("typing ") + text,
                         [text] {
                             return dialogKeysXdotool(
                                 {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
                         },
                         false, true});
    }
    // Until the condition holds (the deadline is for a stuck program only).
    void wait(const QString& what, std::function<bool()> until, bool fatal = true)
    {
        steps.push_back({what, std::move(until), true, fatal});
    }
    void check(const QString& what, std::function<bool()> holds) { steps.push_back({what, std::move(holds), false, false}); }
    void label(const QString& name)
    {
        steps.push_back({QString(), [this, name] {
                             current = name;
                             return true;
                         },
                         false, false});
    }

    // Runs every step; the failures, one line each.
    QStringList run()
    {
        timer.start();
        spinUntil([this] { return steps.empty(); }, 3600 * 1000);
        timer.stop();
        return failures;
    }

private:
    struct Step {
        QString what;
        std::function<bool()> test;
        bool waits;
        bool fatal;
    };

    void poll()
    {
        if (busy || steps.empty())
            return;
        // A key step may open a modal loop that polls again inside it.
        busy = true;
        Step& step = steps.front();
        if (!clock.isValid())
            clock.start();
        const bool done = step.test();
        busy = false;
        if (!done && step.waits && clock.elapsed() < 30000)
            return;
        if (!done) {
            failures << current + QStringLiteral(": ") + step.what;
            if (step.fatal) {
                steps.clear();
                return;
            }
        }
        clock.invalidate();
        steps.pop_front();
    }

    std::deque<Step> steps;
    QStringList failures;
    QString current;
    QTimer timer;
    QElapsedTimer clock;
    bool busy = false;
};

} // namespace

TEST(MainWindowDialogKeysScreenshot, KeysReachTheWindowAfterEveryDialogCloses)
{
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (GuiTest::variant() == QLatin1String("blue"))
        GTEST_SKIP() << "the accent colour changes no focus";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs xdotool";
    XProbe x;
    ASSERT_TRUE(x.isValid());
    initCatalogue();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    MainWindow window;
    QWidget* frame = window.StyledWindow::window();
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.installMergedImage(fixtures::syntheticPicture(96, 64), QStringLiteral("small"), srgbProfile(), QByteArray());
    Ui::MainWindow* f = window.form();
    f->dockBasic->raise();
    // The user's last click was on the Contrast row's number field, and the
    // pointer rests on the picture: where keys go while the X focus is on the
    // root window.
    auto* contrast = f->basicPanel->findChild<QWidget*>(QStringLiteral("contrast"))
                         ->findChild<QAbstractSpinBox*>(QStringLiteral("spinBox"));
    ASSERT_TRUE(contrast);
    frame->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == frame; }, 20000));
    contrast->setFocus(Qt::MouseFocusReason);
    const QString contrastText = contrast->text();
    const int contrastValue = window.editedPreset()->values[PresetValue::Contrast];
    const QPoint over = f->imageArea->mapToGlobal(f->imageArea->rect().center()) * frame->devicePixelRatioF();
    ASSERT_TRUE(dialogKeysXdotool(
        {QStringLiteral("mousemove"), QString::number(over.x()), QString::number(over.y())}));

    int zoomOut = 0;
    QObject::connect(f->actionZoomOut, &QAction::triggered, [&] { ++zoomOut; });
    const QString saved = folder.filePath(QStringLiteral("saved.jpg"));

    DialogKeysScript script;
    auto saveAs = [&](const QString& path) {
        script.keys("ctrl+shift+s");
        script.wait(QStringLiteral("the file dialog"), dialogHasTheKeys<QFileDialog>);
        script.type(path);
        script.keys("Return");
        script.wait(QStringLiteral("the JPEG dialog"), dialogHasTheKeys<SaveJpegDialog>);
    };
    auto closed = [&] {
        script.wait(QStringLiteral("every dialog closed"), [] { return !QApplication::activeModalWidget(); });
        script.wait(
            QStringLiteral("the X focus on the frame"), [&] { return x.focus() == frame->winId(); }, false);
        auto before = std::make_shared<int>();
        script.check(QString(), [&, before] {
            *before = zoomOut;
            return true;
        });
        script.keys("ctrl+minus");
        script.wait(
            QStringLiteral("Ctrl+- acting"), [&, before] { return zoomOut > *before; }, false);
        // A path typed after Ctrl+O goes to what Ctrl+O opens: the question
        // about the unsaved picture, or once it is saved the file dialog.
        script.keys("ctrl+o");
        script.wait(
            QStringLiteral("Ctrl+O opening a dialog"), dialogHasTheKeys<QDialog>, false);
        script.type(QStringLiteral("21"));
        script.check(QString(), [] {
            if (QApplication::activeModalWidget())
                dialogKeysPress("Escape");
            return true;
        });
        script.wait(
            QStringLiteral("the frame active again"), [&] { return QApplication::activeWindow() == frame; }, false);
        script.check(QStringLiteral("the Contrast field untouched"), [&] {
            return contrast->text() == contrastText &&
                   window.editedPreset()->values[PresetValue::Contrast] == contrastValue;
        });
    };

    script.label(QStringLiteral("the batch dialog, Escape"));
    script.keys("ctrl+b");
    script.wait(QStringLiteral("the batch dialog"), dialogHasTheKeys<BatchProcessDialog>);
    script.keys("Escape");
    closed();

    script.label(QStringLiteral("the question before opening, Escape"));
    script.keys("ctrl+o");
    script.wait(QStringLiteral("the question"), dialogHasTheKeys<MessageBox>);
    script.keys("Escape");
    closed();

    script.label(QStringLiteral("the file dialog, Escape"));
    script.keys("ctrl+shift+s");
    script.wait(QStringLiteral("the file dialog"), dialogHasTheKeys<QFileDialog>);
    script.keys("Escape");
    closed();

    script.label(QStringLiteral("Save as JPEG, Escape"));
    saveAs(folder.filePath(QStringLiteral("cancelled.jpg")));
    script.keys("Escape");
    closed();

    script.label(QStringLiteral("Save as JPEG, Return"));
    saveAs(saved);
    script.keys("Return");
    script.wait(QStringLiteral("the saved file"), [&] { return QFileInfo(saved).size() > 0; });
    closed();

    // Nothing can be written there: the save ends in an error box.
    script.label(QStringLiteral("an error box, Return"));
    saveAs(QStringLiteral("/proc/vuo-dialog-keys.jpg"));
    script.keys("Return");
    script.wait(QStringLiteral("the error box"), dialogHasTheKeys<MessageBox>);
    script.keys("Return");
    closed();

    const QStringList failures = script.run();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
}
