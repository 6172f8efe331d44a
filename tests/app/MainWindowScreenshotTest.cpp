// Screenshots of the whole main window taken from the screen (Xvfb): the
// first start, the merged room bracket under Default and with Night hovered,
// the three tool-bar menus open, and the history after edits and an undo.
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"

#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageLoader.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/BasicPanel.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/PresetsPanel.h"
#include "ui/look/DockWidget.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>

namespace {

// Holds the four results of a merge in the order installMergedImage takes them. A
// default-constructed Merged has an empty picture pointer, and the test checks that pointer to see
// whether the merge worked.
struct Merged {
    std::shared_ptr<HDRImage> picture;
    QString name;
    IccProfile profile;
    QByteArray metadata;
};

// Loads the sample room bracket, then aligns and merges it with the synchronous engine calls, so
// the result is ready when the function returns. If loading, aligning or merging fails, an empty
// Merged comes back.
Merged mergedRoom()
{
    ImageLoader loader(nullptr);
    if (!loader.load(sampleRoomBracket(), IccProfile(), 1.0f))
        return {};
    HDREngine engine(nullptr);
    engine.setSourceImages(loader.images);
    if (!engine.alignSourceImagesSync() || !engine.createHDRImageSync(true, false, true))
        return {};
    return {engine.hdrImage, loader.outputName, loader.colorProfile, loader.metadata};
}

// The 300 ms spin lets pending layout and paint events run first. Grabbing window 0 takes the
// whole screen rather than one widget, so popup menus and every dock are in the picture.
QImage grabMainWindowScreen()
{
    spinFor(300);
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void shootMainWindow(const QString& name)
{
    GuiTest::saveScreenshot(grabMainWindowScreen(), name);
}

// Opens the action's menu where a click on its tool-bar button would: just below the button's
// bottom-left corner, in global coordinates. An ASSERT failing here only returns from this helper,
// so the caller goes on with its next step.
void showMenu(MainWindow& window, QAction* action)
{
    auto* button = qobject_cast<QToolButton*>(window.form()->mainToolBar->widgetForAction(action));
    ASSERT_TRUE(button);
    action->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(action->menu()));
}

} // namespace

TEST(MainWindowScreenshot, FirstStartPictureHoverMenusAndHistory)
{
    // Without a usable screen the test is skipped, and the reason names what is missing.
    const QString missing = mainWindowScreenMissing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    initCatalogue();

    MainWindow window;
    // The frame is shown and must be exposed before its geometry is set and anything is grabbed.
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.StyledWindow::window()));
    // Xvfb has no window manager to maximise the frame: it gets the screen's
    // available area itself, as a maximised frame would.
    window.StyledWindow::window()->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    // Drops the warnings gathered during start-up. The check at the end then covers only what the
    // screenshots and edits themselves produce.
    GuiTest::takeWarnings();
    shootMainWindow(QStringLiteral("mainwindow-first-start"));

    const Merged room = mergedRoom();
    ASSERT_TRUE(room.picture) << "the room bracket merges";
    window.installMergedImage(room.picture, room.name, room.profile, room.metadata);
    shootMainWindow(QStringLiteral("mainwindow-room-default"));

    Ui::MainWindow* f = window.form();
    // Hovering a preset previews it without adding history. The signal sent with nullptr below
    // ends the hover and brings the Default look back.
    emit f->presetsPanel->presetFocused(findPresetByName(QStringLiteral("Night")));
    shootMainWindow(QStringLiteral("mainwindow-room-night-hovered"));
    emit f->presetsPanel->presetFocused(nullptr);

    const struct {
        QAction* action;
        const char* name;
    } menus[] = {{f->actionImageColorProfile, "mainwindow-menu-image-profile"},
                 {f->actionMonitorColorProfile, "mainwindow-menu-monitor-profile"},
                 {f->actionBackground, "mainwindow-menu-background"}};
    // Each menu is hidden again after its shot, so every screenshot shows exactly one open menu.
    for (const auto& m : menus) {
        showMenu(window, m.action);
        shootMainWindow(QLatin1String(m.name));
        m.action->menu()->hide();
    }

    // Edits on two rows, then one undo.
    for (const char* row : {"brightness", "contrast"}) {
        // Each row is found by its object name in the basic panel, and its slider by the name
        // "slider". Twenty-five single steps stand in for a drag.
        QWidget* control = f->basicPanel->findChild<QWidget*>(QLatin1String(row));
        ASSERT_TRUE(control) << row;
        QSlider* slider = control->findChild<QSlider*>(QStringLiteral("slider"));
        ASSERT_TRUE(slider) << row;
        for (int i = 0; i < 25; ++i)
            slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        f->historyPanel->historyCallbacks().resetKey();
    }
    // The History dock shares a tab group with Presets, so it is raised to be the visible tab in
    // the last shot.
    f->dockHistory->raise();
    f->actionUndo->trigger();
    shootMainWindow(QStringLiteral("mainwindow-history-undo"));
    // Every warning raised since start-up counts here; the list must be empty.
    EXPECT_EQ(GuiTest::takeWarnings(), QStringList());
}
