// Screenshots of the image view on a real display (under Xvfb) at every look
// variant: the placeholder, the merged room bracket at fit, 100 % and 2/3,
// the pipette's magnifier, the neutral preview, and mask overlays with a
// pending gradient.
#include "GuiTestSupport.h"
#include "MaskPictures.h"

#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "imagefiles/IccProfile.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/LCHControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace {

// One image view sized and shown on screen; picture is null when the room sample does not merge,
// which the skip macro checks.
struct Shot {
    std::shared_ptr<HDRImage> picture = MaskPictures::room();
    std::shared_ptr<HDRImage> small;
    ImageArea area;

    explicit Shot(QSize size, bool withPicture = true)
    {
        // The dispatcher singleton is created before any picture is handed to the view.
        Dispatcher::instance();
        // Pins the display transform to the sRGB profile before the view draws.
        updateDisplayTransform(srgbProfile());
        area.setBackgroundColor(2);
        area.resize(size);
        area.show();
        // Waits for exposure so grabs come from an on-screen window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
        if (withPicture && picture) {
            // A half-scale copy is handed in with the full picture.
            small = HDRImage::createScaled(*picture, 0.5f, false);
            area.setImages(picture, small);
        }
        QApplication::processEvents();
    }
    // Resets the global overlay flag and the picked colour so later tests start without them.
    ~Shot()
    {
        maskOverlayVisible = false;
        LCHControl::setPickedColor(false, ColorRgbFloat{0.0f, 0.0f, 0.0f});
    }
    // Moves the real cursor and sends Enter to the viewport, so hover drawing such as the
    // magnifier sees the pointer.
    void pointAt(QPoint p)
    {
        QCursor::setPos(area.mapToGlobal(p));
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(area.viewportWidget(), &enter);
        QApplication::processEvents();
    }
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButtons held)
    {
        QCursor::setPos(area.mapToGlobal(p));
        // The event's button is always LeftButton; held gives the buttons down, NoButton on
        // release.
        QMouseEvent event(type, QPointF(p), QPointF(area.mapToGlobal(p)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&area, &event);
    }
    QImage grab() { return area.grab().toImage(); }
};

// Used after a Shot is built, since it reads the shot's picture; the display is checked first.
#define SKIP_WITHOUT_DISPLAY_OR_ROOM(shot)                                  \
    if (!GuiTest::onScreen())                                               \
        GTEST_SKIP() << "screenshots run on a real display";                \
    if (!(shot).picture)                                                    \
        GTEST_SKIP() << "the room sample does not merge here"

TEST(ImageAreaScreenshot, Placeholder)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on a real display";
    for (int background : {2, 3}) {
        // A fresh view without a picture for each background colour.
        Shot shot(QSize(640, 420), false);
        shot.area.setBackgroundColor(background);
        GuiTest::saveScreenshot(shot.grab(), QStringLiteral("ImageView-placeholder-%1").arg(background));
    }
}

TEST(ImageAreaScreenshot, RoomAtFitHundredAndTwoThirds)
{
    Shot shot(QSize(760, 540));
    SKIP_WITHOUT_DISPLAY_OR_ROOM(shot);
    EXPECT_TRUE(shot.area.isFitMode());
    GuiTest::saveScreenshot(shot.grab(), QStringLiteral("ImageView-room-fit"));

    Shot small(QSize(450, 330));
    small.area.viewAt100();
    GuiTest::saveScreenshot(small.grab(), QStringLiteral("ImageView-room-100"));
    small.area.fitToScreen();
    small.area.zoomIn(); // at a ratio of 1, 2/3 of a fit of about 0.62: the lazy scaled view
    if (small.area.devicePixelRatioF() == 1.0) {
        EXPECT_NEAR(small.area.currentScale(), 2.0 / 3.0, 0.01);
    }
    GuiTest::saveScreenshot(small.grab(), QStringLiteral("ImageView-room-two-thirds"));
}

TEST(ImageAreaScreenshot, MagnifierInTheMiddleAndFlippedAtTheCorner)
{
    Shot shot(QSize(760, 540));
    SKIP_WITHOUT_DISPLAY_OR_ROOM(shot);
    // The picker stays active until cancel is called; pick and addListener do nothing, which is
    // enough for the magnifier to show.
    bool active = true;
    ColorPickerCallbacks callbacks;
    callbacks.isActive = [&] { return active; };
    callbacks.cancel = [&] { active = false; };
    callbacks.pick = [](const ColorRgbFloat&, float, float, float, float) {};
    callbacks.addListener = [](const std::function<void()>&) {};
    shot.area.setColorPickerCallbacks(callbacks);
    const QRect r = shot.area.currentViewRect();
    shot.pointAt(r.center());
    GuiTest::saveScreenshot(shot.grab(), QStringLiteral("ImageView-magnifier-middle"));
    // Twenty pixels inside the bottom-right corner of the shown picture.
    shot.pointAt(r.bottomRight() - QPoint(20, 20));
    GuiTest::saveScreenshot(shot.grab(), QStringLiteral("ImageView-magnifier-corner"));
}

TEST(ImageAreaScreenshot, NeutralBesideNormal)
{
    Shot shot(QSize(560, 400));
    SKIP_WITHOUT_DISPLAY_OR_ROOM(shot);
    // Composed pixel for pixel: at a pixel ratio of 2 the grabs would be
    // drawn at half their size into the plain picture.
    QImage normal = shot.grab();
    shot.area.applyNeutralPreset(true);
    QImage neutral = shot.grab();
    shot.area.applyNeutralPreset(false);
    // The pixel ratio scales the 8-pixel gap between the two grabs.
    const int ratio = qRound(normal.devicePixelRatio());
    normal.setDevicePixelRatio(1);
    neutral.setDevicePixelRatio(1);
    QImage both(normal.width() * 2 + 8 * ratio, normal.height(), QImage::Format_RGB32);
    both.fill(Qt::black);
    QPainter painter(&both);
    painter.drawImage(0, 0, normal);
    painter.drawImage(normal.width() + 8 * ratio, 0, neutral);
    painter.end();
    GuiTest::saveScreenshot(both, QStringLiteral("ImageView-normal-and-neutral"));
}

TEST(ImageAreaScreenshot, OverlaysWithAPendingGradient)
{
    // Colour 1 is saved as the green overlay, 2 as the red one.
    for (int color : {1, 2}) {
        Shot shot(QSize(760, 540));
        SKIP_WITHOUT_DISPLAY_OR_ROOM(shot);
        MaskToolCallbacks callbacks;
        callbacks.currentTool = [] { return MasksTools::LinearGradient; };
        shot.area.setMaskToolCallbacks(callbacks);
        // Both pictures get mask 1 current, since the view may draw either.
        for (HDRImage* p : {shot.picture.get(), shot.small.get()})
            p->setCurrentMask(1);
        maskOverlayVisible = true;
        maskOverlayColor = color;
        const QRect r = shot.area.currentViewRect();
        // A diagonal drag from a fifth across and a third down to four fifths across and two
        // thirds down; it is pressed, moved through the midpoint and released, leaving a gradient.
        const QPoint a = r.topLeft() + QPoint(r.width() / 5, r.height() / 3);
        const QPoint b = r.topLeft() + QPoint(4 * r.width() / 5, 2 * r.height() / 3);
        shot.pointAt(a);
        shot.mouse(QEvent::MouseButtonPress, a, Qt::LeftButton);
        shot.mouse(QEvent::MouseMove, (a + b) / 2, Qt::LeftButton);
        shot.mouse(QEvent::MouseMove, b, Qt::LeftButton);
        shot.mouse(QEvent::MouseButtonRelease, b, Qt::NoButton);
        // The pointer is then moved toward the bottom-left corner.
        shot.pointAt(QPoint(r.left() + 30, r.bottom() - 30));
        GuiTest::saveScreenshot(shot.grab(), color == 1 ? QStringLiteral("ImageView-overlay-green")
                                                        : QStringLiteral("ImageView-overlay-red"));
    }
}

} // namespace
