// The scroll area's zoom steps, anchors, scroll limits, panning and what
// each paint renders, on real widgets offscreen with counting pictures.
#include "CountingImage.h"
#include "GuiTestSupport.h"

#include "imagefiles/IccProfile.h"
#include "ui/editing/ImageScrollArea.h"

#include "ui_ImageScrollArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

void sendScrollMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void sendWheel(QWidget* w, QPoint p, QPoint angle, Qt::MouseButtons held = Qt::NoButton)
{
    QWheelEvent event(QPointF(p), QPointF(w->mapToGlobal(p)), QPoint(), angle, held, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

struct View {
    std::shared_ptr<RenderLog> log = std::make_shared<RenderLog>();
    std::shared_ptr<CountingImage> picture;
    ImageScrollArea area;

    explicit View(QSize pictureSize, QSize viewSize = QSize(800, 600))
    {
        updateDisplayTransform(srgbProfile());
        area.resize(viewSize);
        area.show();
        QApplication::processEvents();
        if (!pictureSize.isEmpty()) {
            picture = std::make_shared<CountingImage>(pictureSize.width(), pictureSize.height(), log);
            picture->fillPattern();
            area.setImage(picture);
        }
        QApplication::processEvents();
    }
    QScrollBar* hbar() { return area.form()->horizontalScrollBar; }
    QScrollBar* vbar() { return area.form()->verticalScrollBar; }
    void paint()
    {
        log->clear();
        area.repaint();
    }
    // The back buffer equals a fresh render of the visible part, pixel by pixel.
    void expectBufferMatchesPicture()
    {
        ASSERT_EQ(area.displayedImage(), picture);
        const QRect r = area.currentRenderRect();
        EXPECT_EQ(wrongPixels(), 0) << "of " << r.width() << " x " << r.height();
    }
    // Back-buffer pixels of the visible part that differ from a fresh render.
    int wrongPixels()
    {
        const QRect r = area.currentRenderRect();
        const float inverse = 1.0f / area.currentDisplayScale();
        const QImage& buffer = area.backBufferImage();
        const unsigned* lut = displayLut();
        int wrong = 0;
        for (int j = 0; j < r.height(); ++j)
            for (int i = 0; i < r.width(); ++i) {
                const int sx = static_cast<int>(static_cast<float>(r.left() + i) * inverse);
                const int sy = static_cast<int>(static_cast<float>(r.top() + j) * inverse);
                const ColorRgbx8& p = picture->pixel(sx, sy);
                const unsigned want = lut[(p.r << 16) | (p.g << 8) | p.b] | 0xFF000000u;
                if ((buffer.pixel(i, j) | 0xFF000000u) != want)
                    ++wrong;
            }
        return wrong;
    }
};

// The scales a run of zoom steps passes through, as text.
QString zoomSequence(QSize pictureSize, bool zoomIn, int steps)
{
    View view(pictureSize);
    QString out;
    QTextStream stream(&out);
    stream << view.area.currentScale() << (view.area.isFitMode() ? "f" : "");
    for (int i = 0; i < steps; ++i) {
        if (zoomIn)
            view.area.zoomIn();
        else
            view.area.zoomOut();
        stream << " " << view.area.currentScale() << (view.area.isFitMode() ? "f" : "");
    }
    return out;
}

TEST(ImageScrollArea, FitScaleLeavesSixteenPixelMarginsAndNeverEnlarges)
{
    // 800 x 600 view: (800 - 32) / 1536 = 0.5 and (600 - 32) / 1136 = 0.5.
    View large(QSize(1536, 1136));
    EXPECT_FLOAT_EQ(large.area.currentScale(), 0.5f);
    EXPECT_TRUE(large.area.isFitMode());
    EXPECT_TRUE(large.hbar()->isHidden());
    EXPECT_EQ(large.area.currentViewRect(), QRect(16, 16, 768, 568));

    // A picture smaller than the view: scale 1, centred, no bars.
    View small(QSize(300, 200));
    EXPECT_FLOAT_EQ(small.area.currentScale(), 1.0f);
    EXPECT_TRUE(small.area.isFitMode());
    EXPECT_TRUE(small.hbar()->isHidden());
    EXPECT_TRUE(small.vbar()->isHidden());
    EXPECT_EQ(small.area.currentViewRect(), QRect(250, 200, 300, 200));
}

TEST(ImageScrollArea, ZoomStepTable)
{
    struct Case {
        QSize picture;
        bool in;
        int steps;
        const char* scales;
    } cases[] = {
        // From a fit of 0.5 the steps snap to 2/3 and pass through 1; nothing beyond 6.
        {QSize(1536, 1136), true, 9, "0.5f 0.666667 1 1.5 2.25 3.375 5.0625 7.59375 7.59375 7.59375"},
        // From a fit of 1 out to 2/3; from 0.6 to 4/9; none at or below fit / 3.375.
        {QSize(300, 200), false, 4, "1f 0.666667 0.444444 0.296296 0.296296"},
        {QSize(1280, 700), false, 5, "0.6f 0.444444 0.296296 0.197531 0.131687 0.131687"},
        // A step in that lands near the fit turns fit mode on.
        {QSize(1280, 700), true, 1, "0.6f 0.666667"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zoomSequence(c.picture, c.in, c.steps).toStdString(), c.scales)
            << c.picture.width() << " x " << c.picture.height();

    // Out from 1.5 with a fit of 1 lands on the fit; from below the fit back in to it.
    View view(QSize(300, 200));
    view.area.zoomIn();
    EXPECT_FLOAT_EQ(view.area.currentScale(), 1.5f);
    view.area.zoomOut();
    EXPECT_TRUE(view.area.isFitMode());
    EXPECT_FLOAT_EQ(view.area.currentScale(), 1.0f);
    view.area.zoomOut();
    view.area.zoomIn();
    EXPECT_TRUE(view.area.isFitMode());
    EXPECT_FLOAT_EQ(view.area.currentScale(), 1.0f);
}

// A child's output, run in a process of its own at a device pixel ratio of 2.
static std::string outputAtRatioTwo(const QString& child)
{
    QTemporaryDir home;
    const GuiTest::ChildResult result = GuiTest::runChild(child, home.path(), {QStringLiteral("QT_SCALE_FACTOR=2")});
    EXPECT_EQ(result.exitCode, 0);
    return result.output.toStdString();
}

GUI_TEST_CHILD(zoomAtRatioTwo)
{
    // 800 x 600 logical = 1600 x 1200 device pixels: fit 0.5, limit 12.
    QTextStream(stdout) << zoomSequence(QSize(3072, 2272), true, 10) << "\n"
                        << zoomSequence(QSize(3072, 2272), false, 5) << "\n";
    return 0;
}

TEST(ImageScrollArea, ZoomStepsAtScaleFactorTwo)
{
    EXPECT_EQ(outputAtRatioTwo(QStringLiteral("zoomAtRatioTwo")),
              std::string("0.5f 0.666667 1 1.5 2.25 3.375 5.0625 7.59375 11.3906 17.0859 17.0859\n"
                             "0.5f 0.444444 0.296296 0.197531 0.131687 0.131687\n"));
}

TEST(ImageScrollArea, ScaledCopyBelowPointNineEagerAtFitLazyAbove)
{
    View view(QSize(1536, 1136));
    EXPECT_EQ(view.log->scaledCopies, 1); // the fit
    EXPECT_NE(view.area.displayedImage(), view.picture);
    EXPECT_FLOAT_EQ(view.area.currentDisplayScale(), 1.0f);
    EXPECT_EQ(view.area.displayedImage()->width(), 768);
    view.area.zoomIn(); // 2/3: only part visible
    EXPECT_EQ(view.log->scaledViews, 1);
    view.area.zoomIn(); // 1: the picture itself
    EXPECT_EQ(view.area.displayedImage(), view.picture);
    EXPECT_FLOAT_EQ(view.area.currentDisplayScale(), 1.0f);
    EXPECT_EQ(view.log->scaledCopies + view.log->scaledViews, 2);
}

TEST(ImageScrollArea, WheelZoomKeepsTheImagePointUnderThePointer)
{
    View view(QSize(1536, 1136));
    const QPoint pointer(300, 200);
    const QPoint anchor = view.area.imagePointAt(pointer);
    for (int step = 0; step < 6; ++step) {
        const float before = view.area.currentScale();
        sendWheel(&view.area, pointer, QPoint(0, 120));
        EXPECT_GT(view.area.currentScale(), before);
        view.area.updateRects();
        const QPoint now = view.area.imagePointAt(pointer);
        // Rounding to whole image and view pixels leaves at most one image pixel.
        EXPECT_LE(std::abs(now.x() - anchor.x()), 1) << "scale " << view.area.currentScale();
        EXPECT_LE(std::abs(now.y() - anchor.y()), 1) << "scale " << view.area.currentScale();
    }
    EXPECT_FLOAT_EQ(view.area.currentScale(), 5.0625f);
    for (int step = 0; step < 6; ++step)
        sendWheel(&view.area, pointer, QPoint(0, -120));
    EXPECT_TRUE(view.area.isFitMode());
}

TEST(ImageScrollArea, WheelIgnoredOverBarsWithAButtonHorizontalOrWithoutPicture)
{
    View view(QSize(1536, 1136));
    view.area.viewAt100();
    ASSERT_FALSE(view.vbar()->isHidden());
    const float before = view.area.currentScale();
    const QPoint overBar(view.area.width() - 5, 100);
    ASSERT_FALSE(view.area.viewportWidget()->geometry().contains(overBar));
    sendWheel(&view.area, overBar, QPoint(0, 120));
    sendWheel(&view.area, QPoint(100, 100), QPoint(0, 120), Qt::LeftButton);
    sendWheel(&view.area, QPoint(100, 100), QPoint(120, 0));
    EXPECT_FLOAT_EQ(view.area.currentScale(), before);

    View empty{QSize()};
    sendWheel(&empty.area, QPoint(100, 100), QPoint(0, 120));
    EXPECT_FLOAT_EQ(empty.area.currentScale(), 1.0f);
    EXPECT_TRUE(empty.area.isFitMode());
}

TEST(ImageScrollArea, ClickTogglesFitAndHundredAboutTheClickedPoint)
{
    View view(QSize(1536, 1136));
    QTest::qWait(320); // the click timer starts with the view
    const QPoint click(200, 150);
    auto clickAt = [&](QPoint at, QPoint releasedAt) {
        sendScrollMouse(&view.area, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendScrollMouse(&view.area, QEvent::MouseButtonRelease, releasedAt, Qt::LeftButton, Qt::NoButton);
    };
    const QPoint anchor = view.area.imagePointAt(click);
    clickAt(click, click + QPoint(1, 1));
    EXPECT_FALSE(view.area.isFitMode());
    EXPECT_FLOAT_EQ(view.area.currentScale(), 1.0f);
    view.area.updateRects();
    const QPoint now = view.area.imagePointAt(click + QPoint(1, 1));
    EXPECT_LE(std::abs(now.x() - anchor.x()), 2);
    EXPECT_LE(std::abs(now.y() - anchor.y()), 2);

    QTest::qWait(320);
    clickAt(click, click);
    EXPECT_TRUE(view.area.isFitMode());
    EXPECT_FLOAT_EQ(view.area.currentScale(), 0.5f);

    // A press within 300 ms of the recorded one is no click. The time counts
    // from before the recorded press, so it is at least the view's; a try in
    // which this machine took longer tells nothing and is made again.
    bool judged = false;
    for (int attempt = 0; attempt < 50 && !judged; ++attempt) {
        QTest::qWait(320);
        QElapsedTimer sinceRecorded;
        sinceRecorded.start();
        clickAt(click, click);
        const bool fit = view.area.isFitMode();
        clickAt(click, click);
        if (sinceRecorded.elapsed() <= 300) {
            EXPECT_EQ(view.area.isFitMode(), fit);
            judged = true;
        }
    }
    EXPECT_TRUE(judged) << "no two clicks within 300 ms in 50 tries";
}

TEST(ImageScrollArea, DragPansOnlyWhenSomethingCanScrollAndStopsAtTheEnds)
{
    View view(QSize(1536, 1136));
    // Fit: nothing to scroll, the drag does nothing.
    sendScrollMouse(&view.area, QEvent::MouseButtonPress, QPoint(300, 300), Qt::RightButton, Qt::RightButton);
    sendScrollMouse(&view.area, QEvent::MouseMove, QPoint(250, 260), Qt::NoButton, Qt::RightButton);
    sendScrollMouse(&view.area, QEvent::MouseButtonRelease, QPoint(250, 260), Qt::RightButton, Qt::NoButton);
    EXPECT_TRUE(view.area.isFitMode());
    EXPECT_EQ(view.hbar()->maximum(), 0);

    view.area.viewAt100();
    const int h0 = view.hbar()->value(), v0 = view.vbar()->value();
    ASSERT_GT(h0, 100);
    sendScrollMouse(&view.area, QEvent::MouseButtonPress, QPoint(300, 300), Qt::RightButton, Qt::RightButton);
    sendScrollMouse(&view.area, QEvent::MouseMove, QPoint(250, 260), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(view.hbar()->value(), h0 + 50);
    EXPECT_EQ(view.vbar()->value(), v0 + 40);
    // Dragged far past the left end: the bar stops at 0 and the picture
    // follows again only once the pointer is back where the end was reached.
    const int toEnd = h0 + 50;
    sendScrollMouse(&view.area, QEvent::MouseMove, QPoint(250 + toEnd + 100, 260), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(view.hbar()->value(), 0);
    sendScrollMouse(&view.area, QEvent::MouseMove, QPoint(250 + toEnd + 40, 260), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(view.hbar()->value(), 0);
    sendScrollMouse(&view.area, QEvent::MouseMove, QPoint(250 + toEnd - 10, 260), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(view.hbar()->value(), 10);
    sendScrollMouse(&view.area, QEvent::MouseButtonRelease, QPoint(250, 260), Qt::RightButton, Qt::NoButton);
    sendScrollMouse(&view.area, QEvent::MouseMove, QPoint(100, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(view.hbar()->value(), 10);
}

TEST(ImageScrollArea, ScrollLimitsFollowTheZoomedSize)
{
    View view(QSize(1536, 1136));
    view.area.viewAt100();
    const int bar = view.vbar()->width();
    EXPECT_EQ(view.hbar()->maximum(), 1536 - (800 - bar));
    EXPECT_EQ(view.vbar()->maximum(), 1136 - (600 - view.hbar()->height()));
    EXPECT_EQ(view.hbar()->pageStep(), 800 - bar);
    EXPECT_EQ(view.hbar()->singleStep(), 15);
    // The relative position survives a resize and a zoom without anchor.
    view.hbar()->setValue(view.hbar()->maximum());
    view.vbar()->setValue(view.vbar()->maximum() / 2);
    view.area.resize(700, 500);
    EXPECT_EQ(view.hbar()->value(), view.hbar()->maximum());
    view.area.zoomIn();
    view.hbar()->setValue(view.hbar()->maximum());
    view.vbar()->setValue(view.vbar()->maximum() / 2);
    view.area.viewAt100();
    EXPECT_EQ(view.hbar()->value(), view.hbar()->maximum());
    EXPECT_NEAR(view.vbar()->value(), view.vbar()->maximum() / 2, 1);
}

TEST(ImageScrollArea, PaintsRenderOnlyWhatChanged)
{
    View view(QSize(1536, 1136));
    view.area.viewAt100();
    view.paint();
    ASSERT_EQ(view.log->calls.size(), 1u); // the zoom: everything
    const QRect visible = view.area.currentRenderRect();
    EXPECT_EQ(view.log->calls[0].w, visible.width());
    EXPECT_EQ(view.log->calls[0].h, visible.height());
    EXPECT_EQ(view.log->pixels(), static_cast<long long>(visible.width()) * visible.height());
    view.expectBufferMatchesPicture();

    view.paint();
    EXPECT_TRUE(view.log->calls.empty()); // unchanged: nothing

    // One step right: only the uncovered strip of 15 columns.
    view.hbar()->setValue(view.hbar()->value() + view.hbar()->singleStep());
    view.paint();
    ASSERT_EQ(view.log->calls.size(), 1u);
    EXPECT_EQ(view.log->calls[0].fromCol, visible.width() - 15);
    EXPECT_EQ(view.log->pixels(), 15LL * visible.height());
    view.expectBufferMatchesPicture();

    // Diagonal moves both ways: a column strip and a row strip each.
    const QPoint moves[] = {{-40, 25}, {33, -17}, {-5, -60}, {70, 70}};
    for (const QPoint m : moves) {
        view.hbar()->setValue(view.hbar()->value() + m.x());
        view.vbar()->setValue(view.vbar()->value() + m.y());
        view.paint();
        EXPECT_EQ(view.log->calls.size(), 2u);
        EXPECT_EQ(view.log->pixels(), static_cast<long long>(std::abs(m.x())) * visible.height() +
                                          static_cast<long long>(std::abs(m.y())) * visible.width());
        view.expectBufferMatchesPicture();
    }

    view.log->clear();
    view.area.renderAndRepaint(); // new content: everything
    EXPECT_EQ(view.log->pixels(), static_cast<long long>(visible.width()) * visible.height());

    view.log->clear();
    view.area.resize(700, 500);
    QApplication::processEvents();
    const QRect smaller = view.area.currentRenderRect();
    EXPECT_EQ(view.log->pixels(), static_cast<long long>(smaller.width()) * smaller.height());
    view.expectBufferMatchesPicture();
}

TEST(ImageScrollArea, BarsThatAppearWithoutAResizeRenderEverythingInsideTheBuffer)
{
    // Zooming from fit to 100 % shows the bars: the viewport shrinks, the
    // buffer follows it and everything is rendered within it.
    View view(QSize(900, 700));
    EXPECT_TRUE(view.hbar()->isHidden());
    view.area.viewAt100();
    view.paint();
    EXPECT_FALSE(view.hbar()->isHidden());
    EXPECT_EQ(view.area.backBufferImage().size(), view.area.viewportWidget()->size());
    EXPECT_LE(view.area.currentRenderRect().width(), view.area.backBufferImage().width());
    view.expectBufferMatchesPicture();
    view.area.fitToScreen();
    view.paint();
    EXPECT_TRUE(view.hbar()->isHidden());
    EXPECT_EQ(view.area.backBufferImage().size(), view.area.viewportWidget()->size());
}

GUI_TEST_CHILD(barsAtRatioTwo)
{
    // 1400 x 1000 fits the 1600 x 1200 device pixels of the view at 1: no
    // bars; at 1.5 they come, at the fit they go again. Each time the buffer
    // takes the viewport's size within the view's one block.
    View view(QSize(1400, 1000));
    QTextStream out(stdout);
    const auto report = [&](const char* step) {
        view.paint();
        const QSize device = view.area.viewportWidget()->size() * 2;
        out << step << " bars " << !view.hbar()->isHidden() << " buffer "
            << (view.area.backBufferImage().size() == device) << " wrong " << view.wrongPixels() << "\n";
    };
    report("fit");
    view.area.zoomIn();
    view.hbar()->setValue(view.hbar()->maximum() / 3);
    report("1.5");
    view.area.fitToScreen();
    report("fit");
    return 0;
}

// At a device pixel ratio of 2 the buffer equals a fresh render while the
// zoom shows and hides the bars.
TEST(ImageScrollArea, BarsComingAndGoingAtScaleFactorTwo)
{
    EXPECT_EQ(outputAtRatioTwo(QStringLiteral("barsAtRatioTwo")), std::string("fit bars 0 buffer 1 wrong 0\n"
                                                       "1.5 bars 1 buffer 1 wrong 0\n"
                                                       "fit bars 0 buffer 1 wrong 0\n"));
}

TEST(ImageScrollArea, ExtremePicturesZoomScrollAndRenderInsideThemselves)
{
    for (const QSize size : {QSize(1, 1), QSize(20000, 8), QSize(8, 20000), QSize(3, 5000)}) {
        View view(size);
        EXPECT_GT(view.area.currentScale(), 0.0f);
        for (int i = 0; i < 12; ++i) {
            view.area.zoomIn();
            view.paint();
            view.hbar()->setValue(view.hbar()->value() + 37);
            view.vbar()->setValue(view.vbar()->value() + 37);
            view.paint();
        }
        for (int i = 0; i < 16; ++i) {
            view.area.zoomOut();
            view.paint();
        }
        view.area.resize(20, 20);
        QApplication::processEvents();
        view.paint();
        EXPECT_GT(view.area.currentScale(), 0.0f) << size.width() << " x " << size.height();
        (void)view.area.imagePointAt(QPoint(5, 5));
    }
}

TEST(ImageScrollArea, PlaceholderWithoutPictureAndInputDoesNothing)
{
    View view{QSize()};
    sendScrollMouse(&view.area, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
    sendScrollMouse(&view.area, QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(view.area.isFitMode());
    const QImage shot = view.area.grab().toImage();
    const QRgb background = view.area.currentBackgroundColor().rgb();
    // Corner: background; the title in the middle differs from it.
    EXPECT_EQ(shot.pixel(2, 2), background);
    int titlePixels = 0;
    for (int x = 0; x < shot.width(); ++x)
        titlePixels += shot.pixel(x, shot.height() / 2) != background;
    EXPECT_GT(titlePixels, 20);
}

// The placeholder's title grows with the view's height; in a view narrower
// than that title (the editor at scale 2 on a small screen, docks taking the
// width) it shrinks to the width instead of losing its first and last
// letters, and so does the hint below it. A wide view keeps the title's size.
TEST(ImageScrollArea, PlaceholderTextsFitANarrowView)
{
    for (const QSize size : {QSize(330, 400), QSize(240, 700), QSize(160, 300), QSize(900, 400)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        View view{QSize(), size};
        const QImage shot = view.area.grab(view.area.viewportWidget()->geometry()).toImage();
        const QRgb background = view.area.currentBackgroundColor().rgb();
        int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, 0) << "no text";
        EXPECT_GT(left, 1);
        EXPECT_LT(right, shot.width() - 2);
        if (size.width() < 900)
            EXPECT_GT(right - left, shot.width() / 2) << "the texts shrank too far";
        else
            EXPECT_GT(bottom - top, size.height() / 9) << "a title that fits keeps its size";
    }
}

TEST(ImageScrollArea, ClearImageEndsInFitModeWithPlaceholder)
{
    View view(QSize(1536, 1136));
    view.area.viewAt100();
    view.area.clearImage();
    EXPECT_TRUE(view.area.isFitMode());
    EXPECT_EQ(view.area.displayedImage(), nullptr);
    EXPECT_TRUE(view.area.currentRenderRect().isNull());
    float reported = -1.0f;
    QObject::connect(&view.area, &ImageScrollArea::scaleFactorChanged, [&](float s) { reported = s; });
    view.area.setImage(view.picture);
    EXPECT_FLOAT_EQ(reported, 0.5f);
}

} // namespace
