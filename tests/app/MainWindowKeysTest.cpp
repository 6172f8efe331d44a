// The keys the main window hands to the image view, as X delivers a held key:
// auto-repeat pairs marked as such, pairs the toolkit could not recognise
// (a real-looking release and press of one moment), and a release that never
// comes because another window took the keyboard.
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"
#include "ui/editing/ImageArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

namespace {

void sendKey(QWidget* to, QEvent::Type type, int key, bool autoRepeat)
{
    QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_N ? QStringLiteral("n") : QString(), autoRepeat);
    QApplication::sendEvent(to, &event);
}

} // namespace

TEST(MainWindowKeys, HeldNShowsTheNeutralPictureExactlyWhileHeld)
{
    initCatalogue();
    MainWindow window;
    window.showWindow();
    window.installMergedImage(fixtures::syntheticPicture(96, 64), QStringLiteral("small"), srgbProfile(),
                              QByteArray());
    ImageArea* area = window.form()->imageArea;
    QList<bool> neutral;
    QObject::connect(area, &ImageArea::setNeutralPreset, [&](bool on) { neutral << on; });

    sendKey(area, QEvent::KeyPress, Qt::Key_N, false);
    EXPECT_EQ(neutral, QList<bool>{true});
    for (int repeat = 0; repeat < 3; ++repeat) {
        sendKey(area, QEvent::KeyRelease, Qt::Key_N, true);
        sendKey(area, QEvent::KeyPress, Qt::Key_N, true);
    }
    // A pair the toolkit took for a real release and press. Sent back to back:
    // a spin between them could outlast the wait on a loaded machine.
    sendKey(area, QEvent::KeyRelease, Qt::Key_N, false);
    sendKey(area, QEvent::KeyPress, Qt::Key_N, false);
    sendKey(area, QEvent::KeyRelease, Qt::Key_N, true);
    sendKey(area, QEvent::KeyPress, Qt::Key_N, true);
    spinFor(150);
    EXPECT_EQ(neutral, QList<bool>{true}) << "the edited picture came back while N was held";

    sendKey(area, QEvent::KeyRelease, Qt::Key_N, false);
    EXPECT_TRUE(spinUntil([&] { return neutral == QList<bool>({true, false}); }, 10000));
    spinFor(100);
    EXPECT_EQ(neutral, QList<bool>({true, false}));

    // Held while another window takes the keyboard: its release goes there.
    sendKey(area, QEvent::KeyPress, Qt::Key_N, false);
    ASSERT_EQ(neutral, QList<bool>({true, false, true}));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(window.StyledWindow::window(), &deactivate);
    EXPECT_EQ(neutral, QList<bool>({true, false, true, false}));
    // A release arriving after all changes nothing.
    sendKey(area, QEvent::KeyRelease, Qt::Key_N, false);
    spinFor(100);
    EXPECT_EQ(neutral, QList<bool>({true, false, true, false}));
}
