// Screenshots of a semi-automatic batch in the main window (Xvfb): the window
// waiting behind the batch progress dialog, and editing a batch picture.
#include "MainWindowTestSupport.h"
#include "MainWindowBatchSupport.h"

#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "ui/look/ProgressDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

// Runs a semi-automatic batch over two three-frame series and saves two whole-screen shots: one
// while the progress dialog shows the merge stage, one after the first merged picture has opened
// in the editor. A 2 ms timer polls the dialog during the run, since the merge stage may pass
// quickly.
TEST(MainWindowBatchScreenshot, WaitingAndEditing)
{
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    initCatalogue();
    // Two brackets of the sample room, three frames each.
    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    // Each series gets the three bracket frames, as hall_1.jpg to hall_3.jpg and room_1.jpg to
    // room_3.jpg, matching the three exposures passed to startRun.
    for (const char* series : {"hall", "room"})
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(QFile::copy(sampleRoomBracket()[i],
                                    source + QStringLiteral("/%1_%2.jpg").arg(QLatin1String(series)).arg(i + 1)));

    MainWindow window;
    window.showWindow();
    MSWindow* frame = window.StyledWindow::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // Filling the screen makes the grab of the whole screen show only the window.
    frame->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    spinFor(300);

    // The wait, caught while the merge stage shows.
    bool shot = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        ProgressDialog* progress = window.batchProgress();
        // The shot flag keeps it to one screenshot, although the stage lasts many ticks.
        if (!shot && progress->isVisible() && progress->label()->text() == QLatin1String("Merging images...")) {
            shot = true;
            GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                                    QStringLiteral("batch-window-waiting"));
        }
    });
    watcher.start(2);
    startRun(window, source, true, 3);
    // A picture in the window means the first series was merged and taken into the editor.
    ASSERT_TRUE(spinUntil([&] { return bool(window.picture()); }, 60000));
    watcher.stop();
    EXPECT_TRUE(shot) << "the merge passed unseen";
    spinFor(400);
    GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0).toImage(),
                            QStringLiteral("batch-window-editing"));
    // The second series is still pending, so the run is stopped before the window goes.
    window.batchDialog()->stop();
}
