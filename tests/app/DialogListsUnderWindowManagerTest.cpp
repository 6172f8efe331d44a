// The drop-down lists of the dialogs open at their boxes on the dialogs'
// first opening under openbox, also when the toolkit reads a dialog's place
// in the moment between openbox's taking the dialog into its frame and its
// placing of that frame (held open here: see HeldWindowManager.h). On a
// loaded machine the batch dialog's first opening met that moment now and
// then, and its lists opened off by the dialog's own position. Frameless
// dialogs (all of the program's) meet it: openbox places their frame where
// they asked to be, so it does not tell them where they are.
#include "HeldWindowManager.h"
#include "MainWindowTestSupport.h"
#include "PrivateXServer.h"
#include "ui/look/XProbe.h"

#include "app/BatchProcessDialog.h"
#include "app/LoaderDialog.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "app/SaveJpegDialog.h"
#include "ui/look/MSWindow.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// Only bounds for what never comes: a loaded machine may be slow.
constexpr int kDialogWaitMs = 20000;

// Lets the toolkit read the dialog's place (it asks the server as it reads a
// real ConfigureNotify) only once openbox holds the dialog in a frame it has
// not placed yet; then openbox goes on.
class ReadPlaceWhileHeld : public QAbstractNativeEventFilter {
public:
    explicit ReadPlaceWhileHeld(HeldWindowManagerLine& line) : line(line) {}

    void watch(quint32 window)
    {
        watched = window;
        read = false;
        heldThen = false;
        line.holdAfterTaking(window);
    }
    bool wasHeld() const { return heldThen; }

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override
    {
        if (type != "xcb_generic_event_t" || read || !watched)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // A real one (a synthetic one has the top bit), of the dialog's.
        if (event->response_type != XCB_CONFIGURE_NOTIFY ||
            reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window != watched)
            return false;
        read = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDialogWaitMs);
        while (!line.holding() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heldThen = line.holding();
        // After the toolkit has handled this event.
        QTimer::singleShot(0, [this] { line.release(); });
        return false;
    }

private:
    HeldWindowManagerLine& line;
    quint32 watched = 0;
    bool read = false;
    bool heldThen = false;
};

// Until openbox manages the display.
bool openboxManages(XProbe& probe)
{
    return spinUntil(
        [&] {
            const QVector<quint32> named = probe.property(probe.root(), "_NET_SUPPORTING_WM_CHECK");
            return !named.isEmpty() && probe.property(named[0], "_NET_SUPPORTING_WM_CHECK") == named;
        },
        kDialogWaitMs);
}

// Opens the dialog for the first time, and opens each named list in it: one
// line per list that does not open at its box on the X server.
QStringList listsOffTheirBoxes(XProbe& probe, ReadPlaceWhileHeld& reader, QDialog* dialog,
                               const std::function<void()>& open, const QStringList& boxes, const QString& shot)
{
    QStringList failures;
    const QString name = dialog->metaObject()->className();
    const quint32 id = quint32(dialog->winId());
    reader.watch(id);
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ran || QApplication::activeModalWidget() != dialog || !dialog->isVisible())
            return;
        ran = true;
        QWindow* handle = dialog->windowHandle();
        if (!spinUntil([&] { return handle->isExposed() && probe.isViewable(id); }, kDialogWaitMs)) {
            failures << name + QStringLiteral(": the dialog was not shown");
            dialog->reject();
            return;
        }
        // Where the toolkit takes the dialog to be, against the server (in
        // the server's pixels).
        const qreal ratio = handle->devicePixelRatio();
        const auto believed = [&] { return (QPointF(handle->position()) * ratio).toPoint(); };
        const bool known = spinUntil([&] { return believed() == probe.geometry(id).topLeft(); }, 5000);
        const QPoint at = probe.geometry(id).topLeft();
        if (!known)
            failures << name + QStringLiteral(": the toolkit takes the dialog to be at %1, %2; it is at %3, %4")
                                   .arg(believed().x())
                                   .arg(believed().y())
                                   .arg(at.x())
                                   .arg(at.y());
        for (const QString& boxName : boxes) {
            auto* combo = dialog->findChild<QComboBox*>(boxName);
            if (!combo || !combo->isEnabled() || !combo->isVisible()) {
                failures << name + QStringLiteral(": no open box ") + boxName;
                continue;
            }
            combo->showPopup();
            QWidget* list = combo->view()->window();
            const quint32 listId = quint32(list->winId());
            if (!spinUntil([&] { return list->isVisible() && probe.isViewable(listId); }, kDialogWaitMs)) {
                failures << name + QStringLiteral(": the list of ") + boxName + QStringLiteral(" did not open");
                continue;
            }
            const QRect box(probe.geometry(id).topLeft() + (QPointF(combo->mapTo(dialog, QPoint(0, 0))) * ratio).toPoint(),
                            combo->size() * ratio);
            const QRect opened = probe.geometry(listId);
            // The list lies over its box, the current entry on it.
            const int near = qRound(4 * ratio);
            if (std::abs(opened.left() - box.left()) > near || opened.top() > box.bottom() + near ||
                opened.bottom() < box.top() - near)
                failures << name + QStringLiteral(": the list of %1 opened at %2, %3, its box is at %4, %5")
                                       .arg(boxName)
                                       .arg(opened.x())
                                       .arg(opened.y())
                                       .arg(box.x())
                                       .arg(box.y());
            if (!shot.isEmpty() && boxName == boxes.first()) {
                spinFor(150);
                const QRect g = QRect(box.united(opened).topLeft() / ratio, box.united(opened).size() / ratio)
                                    .adjusted(-60, -40, 60, 40);
                GuiTest::saveScreenshot(
                    QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()), shot);
            }
            combo->hidePopup();
            spinUntil([&] { return !list->isVisible(); }, kDialogWaitMs);
        }
        dialog->reject();
    });
    poll.start();
    open();
    if (!ran)
        failures << name + QStringLiteral(": the dialog did not open");
    else if (!reader.wasHeld())
        failures << name + QStringLiteral(": openbox was not held between taking the dialog and placing it");
    return failures;
}

} // namespace

// On a display with openbox reached through a line the child can hold.
GUI_TEST_CHILD(DialogListsUnderHeldOpenbox)
{
    auto report = [](const QStringList& lines) {
        for (const QString& line : lines)
            std::printf("%s\n", qPrintable(line));
        return lines.isEmpty() ? 0 : 1;
    };
    HeldWindowManagerLine line(qEnvironmentVariable("DISPLAY"));
    XProbe probe;
    if (!line.isValid() || !probe.isValid())
        return report({QStringLiteral("no line to the X server")});
    QProcess manager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), line.display());
    manager.setProcessEnvironment(environment);
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!manager.waitForStarted() || !openboxManages(probe))
        return report({QStringLiteral("openbox did not start")});
    ReadPlaceWhileHeld reader(line);
    qApp->installNativeEventFilter(&reader);

    QStringList failures;
    {
        initCatalogue();
        MainWindow window;
        window.showWindow();
        if (!QTest::qWaitForWindowExposed(window.StyledWindow::window()))
            failures << QStringLiteral("the main window was not shown");
        Ui::MainWindow* form = window.form();
        auto* batch = window.findChild<BatchProcessDialog*>();
        failures += listsOffTheirBoxes(
            probe, reader, batch, [form] { form->actionBatchProcess->trigger(); },
            {QStringLiteral("destinationImageFormat"), QStringLiteral("qualityComboBox"),
             QStringLiteral("sourceImageFormat")},
            QStringLiteral("lists-batch-first-opening-openbox"));
        auto* loader = window.findChild<LoaderDialog*>();
        failures += listsOffTheirBoxes(
            probe, reader, loader, [loader] { loader->exec(true, false, true); },
            {QStringLiteral("sizeReduction"), QStringLiteral("colorProfiles")}, QString());
        auto* jpeg = window.findChild<SaveJpegDialog*>();
        failures += listsOffTheirBoxes(
            probe, reader, jpeg, [jpeg] { jpeg->execute(); }, {QStringLiteral("qualityComboBox")}, QString());
        // The toolkit's file dialog, which openbox decorates: placing its
        // frame moves it on the screen, so openbox tells it where it went;
        // the dialog must stay right with the program's check as well.
        QFileDialog files(window.StyledWindow::window(), QStringLiteral("Open images"), QDir::homePath(),
                          QStringLiteral("JPEG (*.jpg);;TIFF (*.tif)"));
        files.setOption(QFileDialog::DontUseNativeDialog);
        failures += listsOffTheirBoxes(
            probe, reader, &files, [&files] { files.exec(); },
            {QStringLiteral("lookInCombo"), QStringLiteral("fileTypeCombo")}, QString());
    }
    qApp->removeNativeEventFilter(&reader);
    line.release();
    endProcess(manager);
    return report(failures);
}

TEST(DialogListsUnderWindowManager, ListsOpenAtTheirBoxesOnTheFirstOpening)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        GTEST_SKIP() << "needs openbox";
    PrivateXServer server(QStringLiteral("1366x768x24"));
    if (!server.missing.isEmpty())
        GTEST_SKIP() << server.missing.toStdString();
    QTemporaryDir home;
    const GuiTest::ChildResult result =
        GuiTest::runChild(QStringLiteral("DialogListsUnderHeldOpenbox"), home.path(),
                          {QStringLiteral("DISPLAY=") + server.name, QStringLiteral("QT_QPA_PLATFORM=xcb"),
                           QStringLiteral("XAUTHORITY")});
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}
