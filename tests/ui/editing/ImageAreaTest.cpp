// The image view over real pictures offscreen: colour readout, frozen
// readout, neutral preview, the pipette, dropped files, the picture lock
// and pictures of extreme shapes.
#include "GuiTestSupport.h"
#include "MaskPictures.h"
#include "hdrimage/PictureFixtures.h"

#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/ImageArea.h"
#include "ui/editing/LCHControl.h"
#include "ui/look/StylePalette.h"

#include "ui_ImageScrollArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

// Moves the real cursor to the event point first, so code that reads the cursor position sees the
// same point as the event. sendEvent delivers synchronously, so the effects are visible as soon as
// this returns.
void sendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A key event with no modifiers, delivered synchronously to the widget itself rather than through
// the keyPressed/keyReleased calls the tests also use.
void sendKey(QWidget* w, QEvent::Type type, int key)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

std::shared_ptr<HDRImage> smallCopyOf(const HDRImage& picture)
{
    // Shrinks the longer side to at most 512 and never enlarges. For 2000 x 1500, f = 512 / 2000 =
    // 0.256, giving about 512 x 384; for 300 x 200, 512 / 300 exceeds 1, so min keeps f at 1.
    const float f = std::min(1.0f, 512.0f / float(std::max(picture.width(), picture.height())));
    return HDRImage::createScaled(picture, f, false);
}

// Owns the full picture, its small copy and the ImageArea. Members are destroyed in reverse order,
// so the area goes before the pictures it shows, and the destructor body runs before all of them.
struct AreaView {
    std::shared_ptr<HDRImage> picture;
    std::shared_ptr<HDRImage> small;
    ImageArea area;

    // The area is shown and events are processed before the images are set, so the pictures arrive
    // in an area that already has its final size. A null picture leaves the area without images,
    // as the drop and empty-view cases need.
    explicit AreaView(std::shared_ptr<HDRImage> shown, QSize viewSize = QSize(800, 600)) : picture(std::move(shown))
    {
        // Called only for its effect of creating the dispatcher before the area is used; the
        // result is discarded.
        Dispatcher::instance();
        // Sets the display transform from an sRGB profile before anything renders, so colour
        // expectations do not depend on the machine's display.
        updateDisplayTransform(srgbProfile());
        area.resize(viewSize);
        area.show();
        QApplication::processEvents();
        if (picture) {
            small = smallCopyOf(*picture);
            area.setImages(picture, small);
        }
        QApplication::processEvents();
    }
    // The picked colour is process-wide: the chart tests expect no dot.
    ~AreaView() { LCHControl::setPickedColor(false, ColorRgbFloat{0.0f, 0.0f, 0.0f}); }
    // Places the cursor over p and sends Enter to the viewport. This lets the area take a reading
    // from the cursor position without any mouse event.
    void pointAt(QPoint p)
    {
        QCursor::setPos(area.mapToGlobal(p));
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(area.viewportWidget(), &enter);
    }
    // The expected colour for a picture pixel, rendered straight from the picture. At 100 % a view
    // offset from the view rectangle's top-left is the same picture pixel.
    QColor rendered(QPoint pixel)
    {
        unsigned char rgb[3];
        picture->renderPixel(rgb, pixel.x(), pixel.y(), nullptr);
        return QColor(rgb[0], rgb[1], rgb[2]);
    }
};

TEST(ImageArea, ReadoutOverPictureAndMarginAndFrozenByF)
{
    AreaView view(MaskPictures::twoColours(300, 200, 150));
    QSignalSpy colors(&view.area, &ImageArea::currentColorChanged);
    const QRect shown = view.area.currentViewRect();
    // A 300 x 200 picture in 800 x 600 is centred at scale 1: (800 - 300) / 2 = 250 and (600 -
    // 200) / 2 = 200.
    ASSERT_EQ(shown, QRect(250, 200, 300, 200)); // centred at 100 %

    // Over the orange half.
    view.pointAt(shown.topLeft() + QPoint(20, 20));
    // Each currentColorChanged carries the colour in argument 0 and its validity in argument 1.
    ASSERT_FALSE(colors.isEmpty());
    EXPECT_TRUE(colors.last()[1].toBool());
    EXPECT_EQ(colors.last()[0].value<QColor>(), view.rendered(QPoint(20, 20)));
    EXPECT_TRUE(LCHControl::pickedColorValid());

    // Over the margin: invalid colour, no dot on the charts.
    view.pointAt(QPoint(50, 50));
    // Forces a reading at the cursor's current position, which is in the margin left of the
    // picture.
    view.area.updateColorUnderCursor();
    EXPECT_FALSE(colors.last()[1].toBool());
    EXPECT_FALSE(colors.last()[0].value<QColor>().isValid());
    EXPECT_FALSE(LCHControl::pickedColorValid());

    // F holds the last reading until it is released.
    view.pointAt(shown.topLeft() + QPoint(20, 20));
    const QColor orange = colors.last()[0].value<QColor>();
    // From here on, readings are held: moving over the blue half must emit nothing until F is
    // released.
    view.area.keyPressed(Qt::Key_F);
    const int before = colors.count();
    view.pointAt(shown.topLeft() + QPoint(250, 20));
    view.area.updateColorUnderCursor();
    EXPECT_EQ(colors.count(), before);
    view.area.keyReleased(Qt::Key_F);
    // Releasing F emits exactly one reading, taken at the current pointer position, not the held
    // one.
    ASSERT_EQ(colors.count(), before + 1);
    const QColor blue = colors.last()[0].value<QColor>();
    EXPECT_NE(blue, orange);
    EXPECT_EQ(blue, view.rendered(QPoint(250, 20)));
}

// Repeats for eight zoom steps because each scale rounds the view rectangle differently.
TEST(ImageArea, ReadoutLimitedToThePictureAtEveryZoom)
{
    // Rounded view rectangles may reach a pixel beyond the picture: the
    // readout always reads one of its pixels (UBSan and the picture's own
    // bounds check would object otherwise).
    AreaView view(MaskPictures::twoColours(997, 641, 400));
    QSignalSpy colors(&view.area, &ImageArea::currentColorChanged);
    for (int step = 0; step < 8; ++step) {
        view.area.zoomIn();
        view.area.repaint();
        const QRect r = view.area.currentViewRect();
        // QRect::bottomRight is the last pixel inside the rectangle, the one most likely to map
        // past the picture's last column or row.
        view.pointAt(r.bottomRight());
        view.area.updateColorUnderCursor();
        ASSERT_FALSE(colors.isEmpty());
        // Streams the scale into the failure message so a failing zoom level can be identified.
        EXPECT_TRUE(colors.last()[1].toBool()) << view.area.currentScale();
    }
}

TEST(ImageArea, NeutralPreviewWhileNOrTheRightButtonIsHeld)
{
    AreaView view(MaskPictures::twoColours(300, 200, 150));
    QSignalSpy neutral(&view.area, &ImageArea::setNeutralPreset);
    const QPoint inside = view.area.currentViewRect().center();
    // Checks the signal and the flag on both the full picture and the small copy, so neither
    // version is left out of step.
    const auto expectState = [&](bool on, const char* what) {
        ASSERT_FALSE(neutral.isEmpty()) << what;
        EXPECT_EQ(neutral.last()[0].toBool(), on) << what;
        EXPECT_EQ(view.picture->neutralPresetOn, on) << what;
        EXPECT_EQ(view.small->neutralPresetOn, on) << what;
    };

    view.area.keyPressed(Qt::Key_N);
    expectState(true, "N pressed");
    view.area.keyReleased(Qt::Key_N);
    expectState(false, "N released");

    sendMouse(&view.area, QEvent::MouseButtonPress, inside, Qt::RightButton, Qt::RightButton);
    expectState(true, "right pressed");
    sendMouse(&view.area, QEvent::MouseButtonRelease, inside, Qt::RightButton, Qt::NoButton);
    expectState(false, "right released");

    // With a mask current, Shift turns pan mode on; a right press there is neutral too.
    for (HDRImage* p : {view.picture.get(), view.small.get()})
        p->setCurrentMask(1);
    sendKey(&view.area, QEvent::KeyPress, Qt::Key_Shift);
    EXPECT_TRUE(view.area.isPanMode());
    sendMouse(&view.area, QEvent::MouseButtonPress, inside, Qt::RightButton, Qt::RightButton);
    expectState(true, "right pressed in pan mode");
    sendMouse(&view.area, QEvent::MouseButtonRelease, inside, Qt::RightButton, Qt::NoButton);
    expectState(false, "right released in pan mode");
    view.area.keyReleased(Qt::Key_Shift);
    EXPECT_FALSE(view.area.isPanMode());

    // Without a picture only the signal goes out.
    AreaView empty(nullptr);
    QSignalSpy emptyNeutral(&empty.area, &ImageArea::setNeutralPreset);
    // With no picture there is no flag to set, but setNeutralPreset must still be emitted once.
    empty.area.applyNeutralPreset(true);
    ASSERT_EQ(emptyNeutral.count(), 1);
}

// Stands in for the colour picker. State lives in plain fields so tests can read and change it.
// cancel counts every call but notifies listeners only on the call that ends an active pick. pick
// records the colour and ignores its four float arguments.
struct FakePipette {
    bool active = true;
    int picks = 0, cancels = 0;
    ColorRgbFloat picked{};
    std::vector<std::function<void()>> listeners;
    ColorPickerCallbacks callbacks()
    {
        ColorPickerCallbacks c;
        // The lambdas capture this, so the FakePipette must outlive the area that holds the
        // callbacks.
        c.isActive = [this] { return active; };
        c.cancel = [this] {
            ++cancels;
            if (active) {
                active = false;
                for (auto& l : listeners)
                    l();
            }
        };
        c.pick = [this](const ColorRgbFloat& color, float, float, float, float) {
            ++picks;
            picked = color;
        };
        c.addListener = [this](const std::function<void()>& l) { listeners.push_back(l); };
        return c;
    }
};

TEST(ImageArea, PipettePicksInsideOnlyAndTheRightButtonCancels)
{
    AreaView view(MaskPictures::twoColours(300, 200, 150));
    FakePipette pipette;
    view.area.setColorPickerCallbacks(pipette.callbacks());
    // The area registers exactly one listener when the callbacks are set.
    ASSERT_EQ(pipette.listeners.size(), 1u);
    QSignalSpy changed(&view.area, &ImageArea::parametersChanged);
    const QRect shown = view.area.currentViewRect();

    sendMouse(&view.area, QEvent::MouseButtonPress, shown.topLeft() + QPoint(10, 10), Qt::LeftButton,
              Qt::LeftButton);
    sendMouse(&view.area, QEvent::MouseButtonRelease, shown.topLeft() + QPoint(10, 10), Qt::LeftButton,
              Qt::NoButton);
    EXPECT_EQ(pipette.picks, 1);
    EXPECT_EQ(changed.count(), 1);
    float t, ti, tl, til;
    // At 100 % the view offset (10, 10) is picture pixel (10, 10), so the pick must carry that
    // pixel's white-balance sample. The four outputs are filled but not compared.
    const ColorRgbFloat want = view.picture->sampleWhiteBalance(10, 10, t, ti, tl, til);
    EXPECT_FLOAT_EQ(pipette.picked.r, want.r);
    EXPECT_FLOAT_EQ(pipette.picked.b, want.b);
    // With the pipette active, a left click picks instead of toggling between fit and 100 %.
    EXPECT_FLOAT_EQ(view.area.currentScale(), 1.0f); // the press was no zoom click

    // Outside the picture: nothing.
    sendMouse(&view.area, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    sendMouse(&view.area, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(pipette.picks, 1);
    EXPECT_EQ(changed.count(), 1);

    // Right: cancelled, no neutral preview.
    QSignalSpy neutral(&view.area, &ImageArea::setNeutralPreset);
    sendMouse(&view.area, QEvent::MouseButtonPress, shown.center(), Qt::RightButton, Qt::RightButton);
    sendMouse(&view.area, QEvent::MouseButtonRelease, shown.center(), Qt::RightButton, Qt::NoButton);
    // A right press while picking cancels the pick and is consumed: the listener chain runs once
    // and no neutral preview starts.
    EXPECT_EQ(pipette.cancels, 1);
    EXPECT_FALSE(pipette.active);
    EXPECT_EQ(neutral.count(), 0);
}

TEST(ImageArea, MagnifierFollowsThePointerAndFlipsNearTheEdges)
{
    AreaView view(MaskPictures::twoColours(900, 700, 450));
    FakePipette pipette;
    view.area.setColorPickerCallbacks(pipette.callbacks());
    view.area.viewAt100();
    // The magnifier frame is drawn in the palette's title-bar colour, so a matching pixel shows
    // the box is there.
    const QColor frame = StylePalette::instance().windowTitleBar();
    // The frame's left gutter beside the swatches, at a box corner (left, top).
    const auto frameAt = [&](QPoint p, QPoint corner) {
        view.pointAt(p);
        const QImage shot = view.area.grab().toImage();
        return shot.pixelColor(p + corner + QPoint(2, 60)) == frame;
    };
    const QSize vp = view.area.viewportWidget()->size();
    EXPECT_TRUE(frameAt(QPoint(200, 200), QPoint(16, 16)));
    EXPECT_TRUE(view.area.isPointerInside());
    // Away from the edges the box sits right of and below the pointer, not left of it.
    EXPECT_FALSE(frameAt(QPoint(200, 200), QPoint(-128, 16)));
    // Near the right and bottom edges the box moves to the left and above.
    const QPoint corner(vp.width() - 60, vp.height() - 60);
    // 60 pixels from the bottom-right corner the box no longer fits there, so it appears at (-128,
    // -142) from the pointer.
    EXPECT_TRUE(frameAt(corner, QPoint(-128, -142)));
}

TEST(ImageArea, DropsOnlyWholeListsOfLocalImageFilesAndEmitsAfterwards)
{
    AreaView view(nullptr);
    QTemporaryDir folder;
    // Creates an empty file and returns its local URL. The drop rules are tested on names and file
    // kinds only, not on file contents.
    const auto file = [&](const QString& name) {
        QFile f(folder.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(folder.filePath(name));
    };
    const QUrl a = file(QStringLiteral("a.jpg")), b = file(QStringLiteral("b.CR2")), text = file(QStringLiteral("c.txt"));
    // A directory with an image-like name, which must still be refused.
    QDir(folder.path()).mkdir(QStringLiteral("d.jpg"));
    const QUrl dir = QUrl::fromLocalFile(folder.filePath(QStringLiteral("d.jpg")));
    const QUrl remote(QStringLiteral("https://example.org/e.jpg"));

    bool welcome = true;
    // The return value of the lambda connected to dragEnter decides whether the area welcomes a
    // drag.
    QObject::connect(&view.area, &ImageArea::dragEnter, [&]() { return welcome; });
    QSignalSpy dropped(&view.area, &ImageArea::dropFiles);
    const auto enter = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent event(QPoint(100, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&view.area, &event);
        return event.isAccepted();
    };
    // Accepted only when every URL is a local image file. The upper-case CR2 extension counts as
    // one.
    EXPECT_TRUE(enter({a, b}));
    EXPECT_FALSE(enter({a, text}));
    EXPECT_FALSE(enter({a, dir}));
    EXPECT_FALSE(enter({remote, a}));
    welcome = false;
    EXPECT_FALSE(enter({a}));
    welcome = true;
    // Disabling drops refuses a drag even when every other condition holds.
    view.area.setDropEnabled(false);
    EXPECT_FALSE(enter({a}));
    view.area.setDropEnabled(true);

    QMimeData data;
    data.setUrls({a, b});
    QDropEvent drop(QPointF(100, 100), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view.area, &drop);
    // dropFiles is emitted later, from the event loop. wait() runs that loop for up to 30 s.
    EXPECT_EQ(dropped.count(), 0); // not yet: after the drop returned
    ASSERT_TRUE(dropped.wait(30000));
    EXPECT_EQ(dropped.first()[0].toStringList(), QStringList({a.toLocalFile(), b.toLocalFile()}));

    QMimeData mixed;
    mixed.setUrls({a, text});
    QDropEvent refused(QPointF(100, 100), Qt::MoveAction, &mixed, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view.area, &refused);
    // Gives a queued emission the chance to happen; a drop that mixes in a text file must emit
    // nothing.
    QTest::qWait(30);
    EXPECT_EQ(dropped.count(), 1);
}

TEST(ImageArea, PaintWhileAnotherThreadHoldsThePictureRendersNothingUntilFree)
{
    AreaView view(MaskPictures::twoColours(300, 200, 150));
    const QRect shown = view.area.currentViewRect();
    // A pixel of the back buffer, which starts at the view rectangle, not a widget coordinate.
    const QPoint probe(20, 20); // back-buffer pixel of the orange half
    const QRgb before = view.area.backBufferImage().pixel(probe);

    // locked makes the main thread wait until the picture is actually held. Without it, the paint
    // below could run before the lock is taken and test nothing.
    std::promise<void> locked, release;
    std::shared_future<void> go = release.get_future().share();
    // go is captured by value, so the thread keeps its own copy of the shared future.
    std::thread holder([&, go]() {
        auto held = view.picture->lock();
        locked.set_value();
        go.wait();
    });
    locked.get_future().wait();
    view.area.applyNeutralPreset(true); // renderAndRepaint while held
    // While the picture is held, the render is skipped and the back buffer keeps its old pixels.
    EXPECT_EQ(view.area.backBufferImage().pixel(probe), before);
    QSignalSpy colors(&view.area, &ImageArea::currentColorChanged);
    view.pointAt(shown.topLeft() + probe);
    EXPECT_EQ(colors.count(), 0); // no reading from a busy picture
    // A zoom below 0.9 makes no scaled copy of a busy picture; the next paint that gets the picture does.
    view.area.zoomOut();
    EXPECT_EQ(view.area.displayedPicture(), view.picture);
    release.set_value();
    holder.join();

    // The first paint that can take the picture makes the scaled copy. Its width is 300 times the
    // scale, truncated as the cast does.
    view.area.repaint();
    EXPECT_NE(view.area.displayedPicture(), view.picture);
    EXPECT_EQ(view.area.displayedPicture()->width(), static_cast<int>(300 * view.area.currentScale()));
    view.area.fitToScreen();
    view.area.repaint();
    // The neutral preview requested while the picture was held now shows in the buffer.
    EXPECT_NE(view.area.backBufferImage().pixel(probe), before);
    view.area.applyNeutralPreset(false);
    EXPECT_EQ(view.area.backBufferImage().pixel(probe), before);
}

TEST(ImageArea, LazyViewMakesOnlyTheTilesOnScreenWithTheEagerCopysPixels)
{
    // A 2000 x 1500 picture in 800 x 600 fits at about (600 - 32) / 1500 = 0.379. Two steps in
    // stay below 0.9, which is the case where a lazily filled scaled view is displayed.
    AreaView view(HDRImage::create(fixtures::labelled(2000, 1500, 4), false));
    view.area.zoomIn();
    view.area.zoomIn();
    view.area.repaint();
    const float scale = view.area.currentScale();
    ASSERT_GT(scale, view.area.fitScale());
    ASSERT_LT(scale, 0.9f);
    const std::shared_ptr<HDRImage> shown = view.area.displayedPicture();
    ASSERT_NE(shown, view.picture);
    // A reference scaled copy with every tile and its rendered RGBX8 pixels filled, to compare
    // tile by tile with the lazy one.
    const std::shared_ptr<HDRImage> eager = HDRImage::createScaled(*view.picture, scale, true);
    eager->renderTilesRgbx8(0, 0, eager->width(), eager->height(), eager->rendered);

    // On screen first, then after a scroll step right and down.
    std::vector<QRect> seen{view.area.currentRenderRect()};
    // Scrolls three single steps right and down so that a second, overlapping render rectangle is
    // seen.
    for (QScrollBar* bar : {view.area.form()->horizontalScrollBar, view.area.form()->verticalScrollBar})
        bar->setValue(bar->value() + 3 * bar->singleStep());
    view.area.repaint();
    seen.push_back(view.area.currentRenderRect());
    ASSERT_NE(seen[0], seen[1]);

    int made = 0;
    for (int t = 0; t < shown->tileCount(); ++t) {
        // Tiles are stored row by row: tile t lies at column t % tilesX and row t / tilesX, each
        // kTileSize square, in the displayed picture's coordinates like the render rectangles.
        const QRect tile(t % shown->tilesX * kTileSize, t / shown->tilesX * kTileSize, kTileSize, kTileSize);
        const bool onScreen = tile.intersects(seen[0]) || tile.intersects(seen[1]);
        // A tile is made if and only if it touched one of the two rectangles rendered so far.
        ASSERT_EQ(shown->tile(t).ready, onScreen) << "tile " << t;
        if (!onScreen)
            continue;
        ++made;
        ASSERT_EQ(std::memcmp(shown->tile(t).pixels, eager->tile(t).pixels, kTileElements * sizeof(PointHDR)), 0)
            << "tile " << t;
        ASSERT_EQ(std::memcmp(shown->rendered.tile(t).pixels, eager->rendered.tile(t).pixels,
                              kTileElements * sizeof(ColorRgbx8)),
                  0)
            << "tile " << t;
    }
    // The lazy view must have built fewer than half of its tiles.
    EXPECT_LT(made, shown->tileCount() / 2);
}

TEST(ImageArea, ExtremePicturesZoomScrollPickAndRender)
{
    FakePipette pipette;
    // One pixel, and strips of 20000 x 8 and 8 x 20000, where scales, scroll ranges and rounding
    // reach their extremes.
    for (const QSize size : {QSize(1, 1), QSize(20000, 8), QSize(8, 20000)}) {
        AreaView view(MaskPictures::twoColours(size.width(), size.height(), size.width() / 2));
        view.area.setColorPickerCallbacks(pipette.callbacks());
        // Ten steps in and four out, scrolling 333 to the right after each, to reach positions
        // near the ends of the range.
        for (int step = 0; step < 14; ++step) {
            if (step < 10)
                view.area.zoomIn();
            else
                view.area.zoomOut();
            view.area.repaint();
            QScrollBar* h = view.area.form()->horizontalScrollBar;
            h->setValue(h->value() + 333);
            view.area.repaint();
            const QRect r = view.area.currentViewRect();
            for (const QPoint p : {r.topLeft(), r.bottomRight(), r.center()}) {
                view.pointAt(p);
                // Reactivated before each click so every click is a pick attempt, whether or not
                // an earlier one succeeded.
                pipette.active = true;
                sendMouse(&view.area, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
                sendMouse(&view.area, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
            }
        }
        EXPECT_GT(view.area.currentScale(), 0.0f);
    }
    // The three sizes share the same FakePipette, so at least one pick anywhere satisfies this.
    EXPECT_GT(pipette.picks, 0);
}

} // namespace

namespace {

// A stand-in of the masks panel's record: settings as fields, events raised by hand.
struct FakeMasksPanel {
    // The tool starts as linear gradient, so drags in MaskedView draw gradients unless a test
    // changes it.
    int tool = MasksTools::LinearGradient;
    int currentMask = 0;
    // Each vector keeps the area's registered listeners, so the test can raise the panel's events
    // by calling them.
    std::vector<std::function<void(int)>> newMask, invert, clear, remove, hover;
    std::vector<std::function<void(int, int)>> duplicate, current;
    std::vector<std::function<void()>> overlay;
    std::vector<int> thumbnails;

    MaskToolCallbacks callbacks()
    {
        MaskToolCallbacks c;
        // Brush size, hardness, opacity and auto-mask settings are fixed values; only the tool and
        // the current mask can be changed by a test.
        c.currentTool = [this] { return static_cast<MasksTools::Tools>(tool); };
        c.brushSize = [] { return 3; };
        c.brushHardness = [] { return 0.5f; };
        c.toolsOpacity = [] { return 1.0f; };
        c.currentMask = [this] { return currentMask; };
        c.autoMask = [] { return false; };
        c.autoMaskSensitivity = [] { return 0.75f; };
        c.updateThumbnail = [this](int n) { thumbnails.push_back(n); };
        c.addNewMaskListener = [this](const std::function<void(int)>& l) { newMask.push_back(l); };
        c.addDuplicateMaskListener = [this](const std::function<void(int, int)>& l) { duplicate.push_back(l); };
        c.addInvertMaskListener = [this](const std::function<void(int)>& l) { invert.push_back(l); };
        c.addClearMaskListener = [this](const std::function<void(int)>& l) { clear.push_back(l); };
        c.addRemoveMaskListener = [this](const std::function<void(int)>& l) { remove.push_back(l); };
        c.addToolListener = [](const std::function<void(const MasksTools::Tools&)>&) {};
        c.addBrushListener = [](const std::function<void(int, float)>&) {};
        c.addToolsOpacityListener = [](const std::function<void(float)>&) {};
        c.addAutoMaskListener = [](const std::function<void(bool)>&) {};
        c.addCurrentMaskListener = [this](const std::function<void(int, int)>& l) { current.push_back(l); };
        c.addMaskHoverListener = [this](const std::function<void(int)>& l) { hover.push_back(l); };
        c.addOverlayListener = [this](const std::function<void()>& l) { overlay.push_back(l); };
        c.addReservedListener1 = [](const std::function<void()>&) {};
        c.addReservedListener2 = [](const std::function<void()>&) {};
        c.widget = [] { return nullptr; };
        return c;
    }
    // Sets the current mask and calls every current-mask listener with the new and the previous
    // index, in that order.
    void select(int n)
    {
        const int previous = currentMask;
        currentMask = n;
        for (auto& l : current)
            l(n, previous);
    }
};

// The room below a zoom of 0.9, so that picture, displayed copy and small
// copy are three objects, with a linear gradient pending in mask 1.
struct MaskedView {
    AreaView view;
    FakeMasksPanel panel;

    // A 500 x 400 view so that the room picture fits below 0.9. Selecting mask 1 makes it current
    // in the area before any drawing.
    MaskedView() : view(MaskPictures::room(), QSize(500, 400))
    {
        view.area.setMaskToolCallbacks(panel.callbacks());
        panel.select(1);
    }
    // The tests skip when the picture is missing or the fit is not below 0.9, because then there
    // are not three distinct versions.
    bool ready() const { return view.picture && view.area.currentScale() < 0.9f; }
    std::vector<HDRImage*> three()
    {
        // Order: full picture, displayed copy, small copy; the tests index three[0] and three[1].
        return {view.picture.get(), view.area.displayedPicture().get(), view.small.get()};
    }
    void drawGradient()
    {
        const QRect r = view.area.currentViewRect();
        // The gradient runs horizontally through the middle of the visible picture, from one
        // quarter to three quarters of its width.
        const QPoint a = r.topLeft() + QPoint(r.width() / 4, r.height() / 2);
        const QPoint b = r.topLeft() + QPoint(3 * r.width() / 4, r.height() / 2);
        sendMouse(&view.area, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        // Two moves with the left button held, so the drag passes through a midpoint before the
        // release.
        sendMouse(&view.area, QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(&view.area, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
        sendMouse(&view.area, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    }
    // True only if every version holds a pending gradient. nonePending requires the opposite of
    // every version.
    bool allPending()
    {
        for (HDRImage* p : three())
            if (MaskPictures::nothingPending(*p))
                return false;
        return true;
    }
    bool nonePending()
    {
        for (HDRImage* p : three())
            if (!MaskPictures::nothingPending(*p))
                return false;
        return true;
    }
    // Lowest and highest weight of mask n in one version.
    static std::pair<int, int> range(HDRImage& p, int n)
    {
        // Reads mask n's weights and returns the smallest and the largest. All zero means empty;
        // values near 0 and 255 show a full ramp.
        const std::vector<uint8_t> m = MaskPictures::maskOf(p, n);
        const auto [lo, hi] = std::minmax_element(m.begin(), m.end());
        return {*lo, *hi};
    }
};

TEST(ImageAreaMasks, ListenersKeepTheThreeVersionsInStep)
{
    MaskedView v;
    if (!v.ready())
        GTEST_SKIP() << "the room sample does not merge here";
    std::vector<HDRImage*> three = v.three();
    ASSERT_NE(three[0], three[1]);
    for (HDRImage* p : three)
        EXPECT_EQ(p->currentMask, 1);

    // Duplicate: weights and the enabled bit.
    for (HDRImage* p : three)
        p->invertMask(1); // all 255, enabled
    // Raises the duplicate event as the panel would, from mask 1 into mask 2.
    for (auto& l : v.panel.duplicate)
        l(1, 2);
    for (HDRImage* p : three) {
        EXPECT_TRUE(p->isMaskEnabled(2));
        EXPECT_EQ(MaskedView::range(*p, 2), std::make_pair(255, 255));
    }
    for (HDRImage* p : three)
        p->clearMask(1);

    // Invert commits the pending gradient first.
    v.drawGradient();
    ASSERT_TRUE(v.allPending());
    // Inverting must first commit the pending gradient. The committed ramp, once inverted, still
    // spans nearly 0 to 255.
    for (auto& l : v.panel.invert)
        l(1);
    EXPECT_TRUE(v.nonePending());
    for (HDRImage* p : three) {
        const auto [lo, hi] = MaskedView::range(*p, 1);
        EXPECT_LT(lo, 40);  // the committed ramp, inverted
        EXPECT_GT(hi, 215);
    }

    // Clear discards it.
    v.drawGradient();
    ASSERT_TRUE(v.allPending());
    // Clear drops the pending gradient as well as the committed weights, leaving mask 1 at all
    // zeros.
    for (auto& l : v.panel.clear)
        l(1);
    EXPECT_TRUE(v.nonePending());
    for (HDRImage* p : three)
        EXPECT_EQ(MaskedView::range(*p, 1), std::make_pair(0, 0));

    // Another mask: the pending gradient goes into the previous one.
    v.drawGradient();
    // Switching masks commits the pending gradient into mask 1 and leaves the new current mask 3
    // empty.
    v.panel.select(3);
    EXPECT_TRUE(v.nonePending());
    for (HDRImage* p : three) {
        EXPECT_EQ(p->currentMask, 3);
        EXPECT_GT(MaskedView::range(*p, 1).second, 200);
        EXPECT_EQ(MaskedView::range(*p, 3), std::make_pair(0, 0));
    }
}

TEST(ImageAreaMasks, EscapeRemovesThePendingGradientEverywhereAndReturnCommitsIt)
{
    MaskedView v;
    if (!v.ready())
        GTEST_SKIP() << "the room sample does not merge here";
    v.drawGradient();
    ASSERT_TRUE(v.allPending());
    // Escape goes through the widget's key event, not keyPressed, and must remove the pending
    // gradient from all three versions.
    sendKey(&v.view.area, QEvent::KeyPress, Qt::Key_Escape);
    EXPECT_TRUE(v.nonePending());
    for (HDRImage* p : v.three())
        EXPECT_EQ(MaskedView::range(*p, 1), std::make_pair(0, 0));

    v.drawGradient();
    sendKey(&v.view.area, QEvent::KeyPress, Qt::Key_Return);
    EXPECT_TRUE(v.nonePending());
    for (HDRImage* p : v.three())
        EXPECT_GT(MaskedView::range(*p, 1).second, 200);
    // Committing with Return also asks the panel to update a thumbnail.
    EXPECT_FALSE(v.panel.thumbnails.empty());
}

// A brush stroke renders only the view's part under its dabs, at the paints
// its moves schedule; the back buffer then equals a full render. A sentinel
// pixel far from the stroke shows that nothing else was rendered.
TEST(ImageAreaMasks, BrushStrokeRendersOnlyItsPartAndMatchesAFullRender)
{
    MaskedView v;
    if (!v.ready())
        GTEST_SKIP() << "the room sample does not merge here";
    // The overlay flag is process-wide. Its old value is restored at the end so later tests see it
    // unchanged.
    const bool overlayBefore = maskOverlayVisible.load();
    maskOverlayVisible = true;
    v.panel.tool = MasksTools::Brush;
    // A mask painted before: the first dab into a new one renders everything.
    for (HDRImage* version : v.three())
        version->setMaskEnabled(1, true);
    ImageArea& area = v.view.area;
    const QRect r = area.currentViewRect();
    QPoint p = r.topLeft() + QPoint(15, 20);
    // The pointer enters first: entering may render the view on its own.
    v.view.pointAt(p);
    QApplication::processEvents();
    // A full render after entering, so that the buffer copy taken below is a settled starting
    // point.
    area.renderAndRepaint();
    // The back buffer is exposed only as const. It is written here to plant a sentinel pixel the
    // stroke's partial renders must not overwrite.
    QImage& buffer = const_cast<QImage&>(area.backBufferImage());
    // Three pixels in from the bottom-right of the view rectangle. The stroke ends near (185, 110)
    // from (15, 20), far from this corner.
    const QPoint corner(r.width() - 3, r.height() - 3); // back-buffer pixel, far from the stroke
    buffer.setPixel(corner, qRgb(255, 0, 255));
    const QImage before = buffer.copy();

    sendMouse(&area, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
    QApplication::processEvents();
    for (int k = 0; k < 10; ++k) {
        // Ten moves of (17, 9) each. Events are processed after every third, so some moves are
        // painted alone and others together.
        p += QPoint(17, 9);
        sendMouse(&area, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        if (k % 3 == 0)
            QApplication::processEvents(); // some moves paint on their own, others together
        }
    QApplication::processEvents();
    const QImage partial = buffer.copy();
    EXPECT_NE(partial, before);
    // The sentinel surviving shows that only the parts under the dabs were rendered.
    EXPECT_EQ(partial.pixel(corner), qRgb(255, 0, 255));
    area.renderAndRepaint();
    // A full render covers the corner, so the sentinel is gone.
    EXPECT_NE(buffer.pixel(corner), qRgb(255, 0, 255));
    // Copies the partial result's corner into the buffer so that the comparison below covers every
    // other pixel.
    buffer.setPixel(corner, partial.pixel(corner));
    // The partial renders together equal a full render pixel for pixel.
    EXPECT_TRUE(partial == buffer);
    sendMouse(&area, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
    maskOverlayVisible = overlayBefore;
}

} // namespace
