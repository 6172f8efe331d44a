// Screenshots of the main window's road on the screen (Xvfb): the merge in
// progress, the room under Default, after "Landscape" and a left turn, the
// save question, the update offer and the default layout at two heights.
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "app/UpdateDialog.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/look/MSWindow.h"
#include "ui/look/ProgressDialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Spins the event loop for `settle` ms so pending repaints land, then grabs the whole primary
// screen rather than one window, so dialogs and the frame show too.
QImage grabScreen(int settle = 300)
{
    spinFor(settle);
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void shootRoad(const QString& name, int settle = 300)
{
    GuiTest::saveScreenshot(grabScreen(settle), name);
}

} // namespace

// Skipped with the reason `mainWindowScreenMissing` gives whenever it returns a non-empty text.
TEST(MainWindowRoadScreenshot, MergeEditTurnQuestionUpdateAndLayouts)
{
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    initCatalogue();

    MainWindow window;
    window.showWindow();
    MSWindow* frame = window.StyledWindow::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // Fills the screen's available area, so every screenshot shows the window at the same size.
    frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    spinFor(300);

    // The merge, caught while its progress dialog shows.
    ProgressDialog* progress = window.mergeProgress();
    // `shot` limits the watcher to one screenshot; it fires only once the label has moved past
    // loading to a later stage.
    bool shot = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!shot && progress->isVisible() && progress->label()->text() != QLatin1String("Loading images...")) {
            shot = true;
            // Grabs at once, without `grabScreen`'s settling wait, so the stage is caught while it
            // shows.
            GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    QStringLiteral("road-merge-progress"));
        }
    });
    // Polled every 2 ms because the merge stages can pass quickly.
    watcher.start(2);
    const QStringList arguments =
        QStringList{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("-x1")} + sampleRoomBracket();
    window.acceptCommandLine(CommandLine(arguments, false));
    QElapsedTimer clock;
    clock.start();
    // Waits up to 60 s for a picture and a closed progress dialog, running events in 5 ms slices
    // so the watcher's timer keeps firing.
    while ((!window.picture() || progress->isVisible()) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    watcher.stop();
    ASSERT_TRUE(window.picture());
    shootRoad(QStringLiteral("road-room-default"));

    Ui::MainWindow* f = window.form();
    const PresetPtr landscape = findPresetByName(QStringLiteral("Landscape"));
    ASSERT_TRUE(landscape);
    // Marks the entry current as a click would, then emits the selection so the window applies
    // "Landscape".
    f->presetsPanel->setCurrentPreset(landscape); // as a click on its entry shows it
    emit f->presetsPanel->presetSelected(landscape);
    f->actionRotateLeft->trigger();
    shootRoad(QStringLiteral("road-room-landscape-left-turn"));

    {
        // The save question is handled by this script: screenshot, then Cancel, so `askToSave`
        // returns false.
        ModalScript boxes;
        boxes.then([](MSDialog* d) {
            GuiTest::saveScreenshot(grabScreen(), QStringLiteral("road-save-question"));
            d->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
        EXPECT_FALSE(window.askToSave(QStringLiteral("Closing application")));
    }

    {
        UpdateDialog update(QStringLiteral("<p><b>VUO-HDR Wenda 2.8.0</b> is available.</p>"
                                           "<ul><li>Faster merging</li><li>New presets</li></ul>"
                                           "<p><a href=\"https://example.org/\">What is new</a></p>"),
                            &window);
        // A zero timer runs only once `execute` has started its loop; the close button then ends
        // that loop.
        QTimer::singleShot(0, [&] {
            GuiTest::saveScreenshot(grabScreen(), QStringLiteral("road-update-dialog"));
            update.findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
        });
        update.execute();
    }

    for (int height : {1000, 1400}) {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Height capped by the screen: with 1200 available, 1000 stays 1000 and 1400 becomes 1200.
        frame->setGeometry(area.left(), area.top(), area.width(), std::min(area.height(), height));
        spinFor(300);
        window.setDefaultLayout();
        shootRoad(QStringLiteral("road-layout-%1").arg(height));
    }
}
