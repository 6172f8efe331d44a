// The mask tools on real pictures through a stand-in of the image view: the
// mask each tool leaves, read back as the thumbnails read it, against the
// geometry of the pointer's path and against the picture's own primitives
// called at the mapped points; the three versions of the picture in step; the
// cursors; hostile input.
#include "MaskPictures.h"
#include "MaskToolHost.h"

#include "GuiTestSupport.h"
#include "image/ThreadPool.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>

using namespace MaskPictures;

namespace {

const QSize kView(800, 600);

int at(const std::vector<uint8_t>& mask, const HDRImage& picture, int x, int y)
{
    return mask[size_t(y) * picture.width() + x];
}

double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double l2 = QPointF::dotProduct(ab, ab);
    const double t = l2 > 0 ? std::max(0.0, std::min(1.0, QPointF::dotProduct(p - a, ab) / l2)) : 0.0;
    const QPointF d = p - (a + ab * t);
    return std::sqrt(QPointF::dotProduct(d, d));
}

// A host over a fresh room with mask 1 current; null when the room is missing.
std::unique_ptr<MaskToolHost> roomHost(float scale)
{
    auto picture = room();
    if (!picture)
        return nullptr;
    auto host = std::make_unique<MaskToolHost>(picture, kView);
    host->setScale(scale);
    host->setCurrentMask(1);
    return host;
}

#define ROOM_HOST(name, scale)                                     \
    auto name = roomHost(scale);                                   \
    if (!name)                                                     \
        GTEST_SKIP() << "the room sample could not be merged";

// Largest difference between two masks of equal size.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

// The three versions agree: the picture's mask scaled down to the small and
// (when separate) the displayed copy's size matches theirs within rounding.
void expectVersionsInStep(MaskToolHost& host, const char* what)
{
    HDRImage& picture = *host.image;
    const std::vector<uint8_t> large = maskOf(picture, 1);
    for (HDRImage* other : {host.smallImage.get(), host.displayImage.get()}) {
        if (other == &picture)
            continue;
        // Brush edges differ somewhat between resolutions (a small dab has a
        // narrower hard core); a misplaced or missing operation moves the mean.
        const Difference d =
            compareScaled(large, picture.width(), picture.height(), maskOf(*other, 1), other->width(), other->height());
        EXPECT_LT(d.mean, 1.0) << what << " at " << other->width();
        EXPECT_LT(d.farOff, 0.01) << what << " at " << other->width();
    }
}

} // namespace

TEST(MaskTools, BrushRadiiAndCursors)
{
    MaskToolHost host(twoColours(64, 64, 32), kView);
    struct Case {
        int step;
        int cursorRadius;
    };
    for (const Case c : {Case{1, 10}, Case{2, 18}, Case{3, 32}, Case{4, 56}, Case{5, 98}}) {
        host.size = c.step;
        EXPECT_EQ(int(MaskTools::brushRadius(c.step)), c.cursorRadius) << c.step;
        EXPECT_EQ(host.MaskTools::Brush::cursor().pixmap().width(), 2 * c.cursorRadius + 1) << c.step;
    }
    EXPECT_EQ(MaskTools::brushRadius(1), 10.5f);
    EXPECT_NEAR(MaskTools::brushRadius(4), 56.27, 0.005);
    EXPECT_NEAR(MaskTools::brushRadius(5), 98.48, 0.005);
    EXPECT_NEAR(MaskTools::brushRadius(-1), 6 / 1.75, 1e-5);

    // Step 4: 113 x 113, the inner circle at 33 for hardness 0.5, none apart
    // from the outer one at hardness 1. Alpha along the row through the centre.
    host.size = 4;
    const auto alphaRange = [](const QImage& image, int from, int to) {
        int most = 0;
        for (int x = from; x <= to; ++x)
            most = std::max(most, qAlpha(image.pixel(x, 56)));
        return most;
    };
    host.hardness = 0.5f;
    const QCursor soft = host.MaskTools::Brush::cursor();
    const QImage softImage = soft.pixmap().toImage();
    EXPECT_EQ(softImage.size(), QSize(113, 113));
    EXPECT_EQ(soft.hotSpot(), QPoint(56, 56));
    EXPECT_GT(alphaRange(softImage, 88, 90), 200);     // inner circle, solid
    EXPECT_EQ(alphaRange(softImage, 94, 108), 0);      // between the circles
    EXPECT_GT(alphaRange(softImage, 111, 112), 40);    // outer circle, faint
    EXPECT_LT(alphaRange(softImage, 111, 112), 230); // two pens of alpha 128
    host.hardness = 1.0f;
    const QImage hardImage = host.MaskTools::Brush::cursor().pixmap().toImage();
    EXPECT_EQ(alphaRange(hardImage, 80, 108), 0);
    EXPECT_GT(alphaRange(hardImage, 111, 112), 200);   // one solid circle at 56
    GuiTest::saveScreenshot(softImage, QStringLiteral("brush-cursor-step4-hardness50"));
    GuiTest::saveScreenshot(hardImage, QStringLiteral("brush-cursor-step4-hardness100"));

    // Double density: twice the radius in device pixels, half in logical ones.
    MaskTools::pixelRatio = 2;
    const QCursor doubled = host.MaskTools::Brush::cursor();
    EXPECT_EQ(doubled.pixmap().width(), 2 * 112 + 1);
    EXPECT_EQ(doubled.pixmap().devicePixelRatio(), 2.0);
    GuiTest::saveScreenshot(doubled.pixmap().toImage(), QStringLiteral("brush-cursor-step4-ratio2"));
    const QCursor fill = host.MaskTools::Fill::cursor();
    EXPECT_EQ(fill.pixmap().width(), 42);
    host.MaskTools::LinearGradient::hoverHandle = 1;
    EXPECT_EQ(host.MaskTools::LinearGradient::cursor().pixmap().width(), 42);
    GuiTest::saveScreenshot(host.MaskTools::LinearGradient::cursor().pixmap().toImage(),
                            QStringLiteral("gradient-move-cursor-ratio2"));
    MaskTools::pixelRatio = 1;
    EXPECT_EQ(host.MaskTools::Fill::cursor().pixmap().width(), 21);
    GuiTest::saveScreenshot(host.MaskTools::Fill::cursor().pixmap().toImage(), QStringLiteral("fill-cursor"));
}

// A press and release paints one dab: exactly the picture's own dab at the
// mapped point with the radius of the size step, on each version; full at the
// centre, nothing beyond the soft edge.
TEST(MaskTools, PressAndReleasePaintADisc)
{
    struct Case {
        float scale;
        int size;
        float hardness;
    };
    for (const Case c : {Case{1.0f, 3, 0.5f}, Case{0.5f, 4, 0.0f}, Case{0.5f, 2, 1.0f}, Case{1.5f, 4, 0.75f}}) {
        ROOM_HOST(host, c.scale);
        ROOM_HOST(reference, c.scale);
        host->size = c.size;
        host->hardness = c.hardness;
        const QPointF viewPoint = host->mapFromImage(QPointF(300.4, 200.7));
        host->click(viewPoint);
        EXPECT_EQ(host->changes, 1);
        EXPECT_GE(host->edits, 1);

        const float R = MaskTools::brushRadius(c.size);
        const QPointF ip = reference->mapToImage(viewPoint), dp = reference->mapToDisplay(viewPoint);
        const float f = float(reference->smallImage->width()) / float(reference->image->width());
        for (HDRImage* p : reference->versions())
            p->paintStrength = 1.0f;
        reference->smallImage->paintBrush(float(ip.x()) * f, float(ip.y()) * f, f * R / c.scale, c.hardness);
        reference->displayImage->paintBrush(float(dp.x()), float(dp.y()), R / reference->displayScale(), c.hardness);
        if (reference->image != reference->displayImage)
            reference->image->paintBrush(float(ip.x()), float(ip.y()), R / c.scale, c.hardness);
        for (HDRImage* p : reference->versions())
            p->commitPaintBuffer();

        const std::vector<HDRImage*> painted = host->versions(), expected = reference->versions();
        for (size_t k = 0; k < painted.size(); ++k) {
            EXPECT_TRUE(maskOf(*painted[k], 1) == maskOf(*expected[k], 1)) << c.scale << " version " << k;
            EXPECT_TRUE(nothingPending(*painted[k]));
        }

        // Geometry on the picture.
        HDRImage& picture = *host->image;
        const std::vector<uint8_t> mask = maskOf(picture, 1);
        const double reach = (R * 1.2 + 2.0) / c.scale;
        int outside = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (std::hypot(x - ip.x(), y - ip.y()) > reach + 1)
                    outside += at(mask, picture, x, y) != 0;
        EXPECT_EQ(outside, 0) << c.scale;
        EXPECT_EQ(at(mask, picture, int(ip.x() + 0.5), int(ip.y() + 0.5)), 255) << c.scale;
        expectVersionsInStep(*host, "disc");
    }
}

// A right-button stroke erases: negative strength on all three versions while
// it runs, weight taken away by the tools opacity.
TEST(MaskTools, RightButtonStrokeErases)
{
    ROOM_HOST(host, 0.5f);
    for (HDRImage* p : host->versions())
        p->invertMask(1); // full mask
    host->toolsOpacity = 0.6f;
    host->hardness = 1.0f;
    const QPointF start = host->mapFromImage(QPointF(200, 200));
    host->press(start, Qt::RightButton);
    for (HDRImage* p : host->versions())
        EXPECT_FLOAT_EQ(p->paintStrength, -0.6f);
    EXPECT_TRUE(host->MaskTools::Brush::eraser);
    host->move(start + QPointF(60, 0));
    host->release(start + QPointF(60, 0), Qt::LeftButton); // not the stroke's button
    EXPECT_EQ(host->changes, 0);
    host->release(start + QPointF(60, 0), Qt::RightButton);
    EXPECT_EQ(host->changes, 1);
    const std::vector<uint8_t> mask = maskOf(*host->image, 1);
    EXPECT_EQ(at(mask, *host->image, 200, 200), 102); // 255 * (1 - 0.6)
    EXPECT_EQ(at(mask, *host->image, 500, 400), 255);
    expectVersionsInStep(*host, "eraser");
}

// Dabs a quarter radius apart: a drag shorter than that stamps only the press
// dab; one long jump stamps evenly spaced dabs along the straight line.
TEST(MaskTools, DabsAreAQuarterRadiusApart)
{
    for (const float scale : {1.0f, 0.5f}) {
        ROOM_HOST(host, scale);
        ROOM_HOST(single, scale);
        host->size = 3;
        const float R = MaskTools::brushRadius(3);
        const float u = R / host->displayScale() * 0.25f; // displayed-copy pixels
        const float viewStep = u * host->displayScale();  // view pixels at ratio 1
        const QPointF a = host->mapFromImage(QPointF(150, 150));
        host->press(a);
        host->move(a + QPointF(viewStep * 0.9, 0));
        EXPECT_EQ(host->lastDisplayPoint, host->mapToDisplay(a));
        host->release(a + QPointF(viewStep * 0.9, 0));
        single->size = 3;
        single->click(a);
        EXPECT_TRUE(maskOf(*host->image, 1) == maskOf(*single->image, 1)) << scale;
        EXPECT_TRUE(maskOf(*host->smallImage, 1) == maskOf(*single->smallImage, 1)) << scale;

        // A long fast drag: one move event 300 view pixels away, at a slant.
        ROOM_HOST(drag, scale);
        drag->size = 3;
        drag->hardness = 0.5f;
        const QPointF b = a + QPointF(240, 180);
        drag->press(a);
        drag->move(b);
        const QPointF da = drag->mapToDisplay(a), db = drag->mapToDisplay(b);
        const double length = std::hypot(db.x() - da.x(), db.y() - da.y());
        const int n = int(length / u + 1e-9);
        const QPointF unit = (db - da) / length;
        const QPointF last = drag->lastDisplayPoint;
        EXPECT_NEAR(last.x(), da.x() + unit.x() * u * n, 1e-3);
        EXPECT_NEAR(last.y(), da.y() + unit.y() * u * n, 1e-3);
        drag->release(b);

        // The union of the n + 1 dabs, stamped by the picture itself.
        ROOM_HOST(reference, scale);
        HDRImage& picture = *reference->image;
        picture.paintStrength = 1.0f;
        const QPointF ia = reference->mapToImage(a), ib = reference->mapToImage(b);
        const double imageLength = std::hypot(ib.x() - ia.x(), ib.y() - ia.y());
        const float imageStep = R / scale * 0.25f;
        for (int i = 0; i <= n; ++i) {
            const QPointF q = ia + (ib - ia) / imageLength * imageStep * i;
            picture.paintBrush(float(q.x()), float(q.y()), R / scale, 0.5f);
        }
        picture.commitPaintBuffer();
        const std::vector<uint8_t> mask = maskOf(*drag->image, 1);
        // Bytes rounded at each transfer: within 2.
        EXPECT_LE(maxDifference(mask, maskOf(picture, 1)), 2) << scale;

        // Geometry: full along the painted segment, nothing beyond the soft edge.
        const QPointF end = ia + (ib - ia) / imageLength * imageStep * n;
        int holes = 0, spill = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const double d = distanceToSegment(QPointF(x, y), ia, end);
                holes += d < 0.3 * R / scale && at(mask, picture, x, y) != 255;
                spill += d > (1.2 * R + 2) / scale + 1 && at(mask, picture, x, y) != 0;
            }
        }
        EXPECT_EQ(holes, 0) << scale;
        EXPECT_EQ(spill, 0) << scale;
        expectVersionsInStep(*drag, "long drag");
    }
}

// A stroke redraws only the view's part under its dabs, and the back buffer
// so updated equals a full render: fitted (a separate displayed copy) and at
// 100 % scrolled, at device-pixel ratios 1 and 2, with the overlay shown,
// erasing and with auto mask.
TEST(MaskTools, StrokeRedrawsItsPartOnlyAndMatchesAFullRender)
{
    auto picture = room();
    if (!picture)
        GTEST_SKIP() << "the room sample could not be merged";
    const bool overlayBefore = maskOverlayVisible.load();
    maskOverlayVisible = true;
    struct Case {
        bool fit;
        int ratio;
        Qt::MouseButton button;
        bool autoMask;
    };
    for (const Case& c : {Case{true, 1, Qt::LeftButton, false}, Case{false, 1, Qt::LeftButton, true},
                          Case{true, 2, Qt::RightButton, false}, Case{false, 2, Qt::LeftButton, false}}) {
        SCOPED_TRACE(testing::Message() << "fit " << c.fit << ", ratio " << c.ratio << ", auto mask " << c.autoMask);
        MaskToolHost host(room(), QSize(300, 200), c.ratio);
        host.setScale(c.fit ? host.fitScale() : 1.0f);
        if (!c.fit)
            host.setScroll(150, 90);
        host.setCurrentMask(1);
        HDRImage& displayed = *host.displayImage;
        if (c.button == Qt::RightButton) {
            displayed.invertMask(1); // something to erase
            displayed.invalidate();
        }
        // A mask painted before: the first dab into a new one renders everything.
        for (HDRImage* version : host.versions())
            version->setMaskEnabled(1, true);
        host.renderOnRepaint = true;
        host.renderView();
        const QImage before = host.backBuffer.copy();
        host.size = 2;
        host.Tool::autoMask = c.autoMask;
        const QRect view = host.viewRect();
        QPointF p(view.left() + 20, view.top() + 30);
        host.press(p, c.button);
        for (int k = 0; k < 12; ++k) {
            p += QPointF(19.0, 11.0 - 2.0 * k);
            host.move(p);
        }
        EXPECT_EQ(host.renders, 0);
        EXPECT_EQ(host.regionRenders, 13);
        const QImage partial = host.backBuffer.copy();
        EXPECT_NE(partial, before); // the stroke shows
        host.renderView();
        EXPECT_TRUE(partial == host.backBuffer);
        host.release(p, c.button);
    }
    maskOverlayVisible = overlayBefore;
}

// A mask never painted weighs the whole picture while it is current; the
// first dab makes it an empty mask, so the whole view changes and renders
// again, not only the dab's part: the view then equals a full render.
TEST(MaskTools, FirstDabIntoANewMaskRendersTheWholeView)
{
    PresetPtr preset = createDefaultPreset();
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 1);
    mask->values[PresetValue::Brightness] = -60;
    preset->masks = {mask};
    for (const bool fit : {true, false}) {
        SCOPED_TRACE(fit ? "fit" : "100 %");
        auto picture = room();
        if (!picture)
            GTEST_SKIP() << "the room sample could not be merged";
        picture->setToneMapParams(buildToneMapParams(*preset));
        MaskToolHost host(picture, QSize(300, 200));
        host.setScale(fit ? host.fitScale() : 1.0f);
        host.setCurrentMask(1);
        ASSERT_FALSE(host.displayImage->isMaskEnabled(1));
        host.renderOnRepaint = true;
        host.renderView();
        const QImage darkened = host.backBuffer.copy();
        host.size = 2;
        const QRect view = host.viewRect();
        const QPointF p(view.left() + 20, view.top() + 30);
        host.press(p);
        EXPECT_EQ(host.renders, 1);
        const QImage afterDab = host.backBuffer.copy();
        EXPECT_NE(afterDab, darkened);
        host.renderView();
        EXPECT_TRUE(afterDab == host.backBuffer);
        host.release(p);
    }
}

// With auto mask every tool changes only pixels like the one pressed.
TEST(MaskTools, AutoMaskPaintsOnlyTheColourPressed)
{
    for (const int kind : {0, 1, 2, 3}) {
        auto picture = twoColours(200, 120, 100);
        MaskToolHost host(picture, QSize(300, 200));
        host.setCurrentMask(1);
        host.Tool::autoMask = true;
        host.Tool::autoMaskTolerance = 0.75f;
        host.tool = MaskToolHost::ToolKind(kind);
        host.size = 2;
        const auto view = [&](double x, double y) { return host.mapFromImage(QPointF(x, y)); };
        switch (kind) {
        case 0:
            host.press(view(80, 60));
            host.move(view(140, 70));
            host.release(view(140, 70));
            break;
        case 1: host.click(view(20, 20)); break;
        default:
            host.press(view(40, 60));
            host.move(view(190, 60));
            host.release(view(190, 60));
            host.finishToolOperation(false);
            break;
        }
        const std::vector<uint8_t> mask = maskOf(*picture, 1);
        int otherColour = 0, pressedColour = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 200; ++x) {
                otherColour += x >= 100 && at(mask, *picture, x, y) != 0;
                pressedColour += x < 100 && at(mask, *picture, x, y) != 0;
            }
        }
        EXPECT_EQ(otherColour, 0) << "tool " << kind;
        EXPECT_GT(pressedColour, 500) << "tool " << kind;
        EXPECT_GE(at(mask, *picture, kind == 0 ? 85 : 40, 60), 250) << "tool " << kind;
        for (HDRImage* p : host.versions())
            EXPECT_TRUE(nothingPending(*p)) << "tool " << kind;
    }
}

// Shift makes the gradient exactly horizontal or vertical, for the end and
// for a dragged start.
TEST(MaskTools, ShiftGivesExactHorizontalsAndVerticals)
{
    ROOM_HOST(host, 0.5f);
    host->tool = MaskToolHost::LinearTool;
    MaskTools::Gradient& g = host->gradient();
    const QPointF a = host->mapFromImage(QPointF(100, 100));
    host->press(a);
    host->move(a + QPointF(100, 13), Qt::ShiftModifier);
    EXPECT_EQ(g.endImage.y(), g.startImage.y());
    EXPECT_EQ(g.endDisplay.y(), g.startDisplay.y());
    EXPECT_NE(g.endImage.x(), g.startImage.x());
    host->move(a + QPointF(-17, 120), Qt::ShiftModifier);
    EXPECT_EQ(g.endImage.x(), g.startImage.x());
    EXPECT_EQ(g.endDisplay.x(), g.startDisplay.x());
    host->move(a + QPointF(150, 40));
    host->release(a + QPointF(150, 40));
    EXPECT_NE(g.endImage.y(), g.startImage.y());

    // Drag the start handle with Shift: the start lines up with the end.
    const QPointF b = host->mapFromImage(g.endImage);
    host->move(a);
    EXPECT_EQ(g.hoverHandle, 1);
    host->press(a);
    EXPECT_TRUE(g.dragging);
    host->move(b + QPointF(-10, 90), Qt::ShiftModifier); // more vertical than horizontal
    EXPECT_EQ(g.startImage.x(), g.endImage.x());
    host->move(b + QPointF(-90, 10), Qt::ShiftModifier);
    EXPECT_EQ(g.startImage.y(), g.endImage.y());
    host->release(b + QPointF(-90, 10));
    EXPECT_FALSE(g.dragging);
}

// The middle handle dragged onto or past an end sets the shape to -1 or 1;
// the release draws the whole gradient with it on every version.
TEST(MaskTools, MiddleHandleAtAnEndGivesFullShape)
{
    for (const int kind : {MaskToolHost::LinearTool, MaskToolHost::RadialTool}) {
        ROOM_HOST(host, 0.5f);
        host->tool = MaskToolHost::ToolKind(kind);
        MaskTools::Gradient& g = host->gradient();
        const QPointF a = host->mapFromImage(QPointF(100, 200)), b = host->mapFromImage(QPointF(500, 200));
        host->press(a);
        host->move(b);
        host->release(b);
        const QPointF middle = (a + b) / 2;
        host->move(middle);
        EXPECT_EQ(g.hoverHandle, 2);
        host->press(middle);
        host->move(b + QPointF(30, 5));
        EXPECT_EQ(g.shape, 1.0f);
        host->move(a - QPointF(30, 0));
        EXPECT_EQ(g.shape, -1.0f);
        host->move(a + (b - a) * 0.75);
        EXPECT_NEAR(g.shape, 0.5f, 1e-5);
        host->release(a + (b - a) * 0.75);
        const float shape = g.shape;

        // The same gradient drawn straight on a fresh picture.
        ROOM_HOST(reference, 0.5f);
        reference->tool = host->tool;
        MaskTools::Gradient& r = reference->gradient();
        r.shape = shape;
        reference->image->paintStrength = 1.0f;
        r.drawGradient(*reference->image, 100, 200, 500, 200, shape);
        reference->image->commitStroke();
        host->finishToolOperation(false);
        EXPECT_TRUE(maskOf(*host->image, 1) == maskOf(*reference->image, 1)) << kind;
        expectVersionsInStep(*host, "gradient with shape");
    }
}

// A click commits the pending gradient and adds nothing; a right press on a
// handle commits the old gradient and starts an erasing one.
TEST(MaskTools, ClicksAndRightPressesOnHandles)
{
    ROOM_HOST(host, 0.5f);
    host->tool = MaskToolHost::RadialTool;
    MaskTools::Gradient& g = host->gradient();
    const QPointF a = host->mapFromImage(QPointF(300, 220)), b = host->mapFromImage(QPointF(420, 220));
    host->press(a);
    host->move(b);
    host->release(b);
    const std::vector<uint8_t> shown = maskOf(*host->image, 1);
    EXPECT_FALSE(nothingPending(*host->image));
    EXPECT_EQ(host->changes, 0);
    host->move(host->mapFromImage(QPointF(50, 50)));
    EXPECT_EQ(g.hoverHandle, 0);
    host->click(host->mapFromImage(QPointF(50, 50)));
    EXPECT_TRUE(maskOf(*host->image, 1) == shown);
    for (HDRImage* p : host->versions())
        EXPECT_TRUE(nothingPending(*p));
    EXPECT_EQ(host->changes, 1);
    EXPECT_FALSE(g.hoverHandle != 0 && g.dragging);

    // A new gradient, then a right press on its end handle.
    host->press(a);
    host->move(b);
    host->release(b);
    const std::vector<uint8_t> withSecond = maskOf(*host->image, 1);
    host->move(b);
    EXPECT_EQ(g.hoverHandle, 3);
    host->press(b, Qt::RightButton);
    EXPECT_FALSE(g.dragging);
    EXPECT_EQ(g.strokeButton, int(Qt::RightButton));
    EXPECT_TRUE(maskOf(*host->image, 1) == withSecond);
    for (HDRImage* p : host->versions()) {
        EXPECT_TRUE(nothingPending(*p));
        EXPECT_LT(p->paintStrength, 0.0f);
    }
    host->move(b + QPointF(80, 0));
    host->release(b + QPointF(80, 0), Qt::RightButton);
    host->finishToolOperation(false);
    const std::vector<uint8_t> erased = maskOf(*host->image, 1);
    EXPECT_EQ(at(erased, *host->image, 420, 220), 0);   // the erasing gradient's centre
    EXPECT_EQ(at(erased, *host->image, 200, 220), at(withSecond, *host->image, 200, 220)); // beyond its reach
    expectVersionsInStep(*host, "erasing gradient");
}

// Every way an operation ends leaves the three versions in step; a discard
// restores the masks exactly and leaves nothing pending.
TEST(MaskTools, EveryEndLeavesTheVersionsInStep)
{
    struct Case {
        const char* name;
        MaskToolHost::ToolKind tool;
        int end; // 0 release, 1 finish committing, 2 finish discarding
    };
    const Case cases[] = {
        {"brush released", MaskToolHost::BrushTool, 0},  {"brush committed mid-drag", MaskToolHost::BrushTool, 1},
        {"brush discarded mid-drag", MaskToolHost::BrushTool, 2}, {"fill released", MaskToolHost::FillTool, 0},
        {"fill committed mid-press", MaskToolHost::FillTool, 1}, {"fill discarded mid-press", MaskToolHost::FillTool, 2},
        {"linear committed", MaskToolHost::LinearTool, 1},   {"linear committed mid-drag", MaskToolHost::LinearTool, 0},
        {"linear discarded", MaskToolHost::LinearTool, 2},   {"radial committed", MaskToolHost::RadialTool, 1},
        {"radial discarded", MaskToolHost::RadialTool, 2},
    };
    for (const Case& c : cases) {
        ROOM_HOST(host, 0.5f);
        // Some weight already in the mask, so that erasing and discarding show.
        host->click(host->mapFromImage(QPointF(600, 100)));
        host->tool = c.tool;
        host->toolsOpacity = 0.8f;
        std::vector<std::vector<uint8_t>> before;
        for (HDRImage* p : host->versions())
            before.push_back(maskOf(*p, 1));
        const QPointF a = host->mapFromImage(QPointF(250, 150)), b = host->mapFromImage(QPointF(450, 300));
        host->press(a);
        host->move((a + b) / 2);
        host->move(b);
        const bool gradient = c.tool == MaskToolHost::LinearTool || c.tool == MaskToolHost::RadialTool;
        if (gradient && c.end != 0)
            host->release(b);
        if (c.end == 0 && !gradient) {
            host->release(b);
        } else if (c.end == 0) {
            host->finishToolOperation(false); // the gradient ended while its end was still moving
        } else {
            host->finishToolOperation(c.end == 2);
        }
        const std::vector<HDRImage*> versions = host->versions();
        for (size_t k = 0; k < versions.size(); ++k) {
            EXPECT_TRUE(nothingPending(*versions[k])) << c.name << " version " << k;
            if (c.end == 2) {
                EXPECT_TRUE(maskOf(*versions[k], 1) == before[k]) << c.name << " version " << k;
            } else {
                EXPECT_FALSE(maskOf(*versions[k], 1) == before[k]) << c.name << " version " << k;
            }
        }
        expectVersionsInStep(*host, c.name);
        // The tools take a new operation afterwards.
        host->tool = MaskToolHost::BrushTool;
        host->click(a);
        EXPECT_TRUE(nothingPending(*host->image)) << c.name;
    }
}

// Presses outside the picture, strokes from its first and last pixel and off
// its edges, and the largest brush at the smallest zoom read and write nothing
// outside the pictures (the sanitizer build checks) and leave nothing pending.
TEST(MaskTools, HostileStrokes)
{
    ROOM_HOST(host, 0.5f);
    const QRect view = host->viewRect();
    ASSERT_GT(view.left(), 0); // the picture is centred with a margin

    // Outside the picture: nothing but a repaint.
    for (const int kind : {0, 1, 2, 3}) {
        host->tool = MaskToolHost::ToolKind(kind);
        host->press(QPointF(view.left() - 5, view.top() + 10));
        host->move(QPointF(view.center()));
        host->release(QPointF(view.center()));
        host->finishToolOperation(false);
    }
    for (HDRImage* p : host->versions()) {
        EXPECT_FALSE(p->isMaskEnabled(1));
        EXPECT_TRUE(nothingPending(*p));
    }

    // The first pixel (displayed-copy point 0, 0) and the last one, dragged off the edges.
    host->tool = MaskToolHost::BrushTool;
    for (const QPointF start : {QPointF(view.topLeft()), QPointF(view.bottomRight())}) {
        host->press(start);
        host->move(start + QPointF(-400, 37));
        host->move(start + QPointF(900, -700));
        host->release(start + QPointF(900, -700));
        for (HDRImage* p : host->versions())
            EXPECT_TRUE(nothingPending(*p));
    }
    const std::vector<uint8_t> mask = maskOf(*host->image, 1);
    EXPECT_GT(at(mask, *host->image, 0, 0), 200);
    EXPECT_GT(at(mask, *host->image, host->image->width() - 1, host->image->height() - 1), 200);

    // Gradients ending at the first pixel are still pending, then committed.
    for (const int kind : {2, 3}) {
        host->tool = MaskToolHost::ToolKind(kind);
        host->press(QPointF(view.center()));
        host->move(QPointF(view.topLeft()));
        host->release(QPointF(view.topLeft()));
        EXPECT_FALSE(nothingPending(*host->image));
        host->finishToolOperation(false);
        EXPECT_TRUE(nothingPending(*host->image));
    }

    // The largest brush at the smallest zoom: one dab covers the picture.
    ROOM_HOST(wide, 0.5f);
    wide->setScale(wide->fitScale() / 3.375f);
    wide->setCurrentMask(1);
    wide->size = 5;
    const QRect small = wide->viewRect();
    wide->press(QPointF(small.bottomRight()));
    wide->move(QPointF(small.topLeft()) - QPointF(50, 50));
    wide->release(QPointF(small.topLeft()) - QPointF(50, 50));
    for (HDRImage* p : wide->versions())
        EXPECT_TRUE(nothingPending(*p));
    const std::vector<uint8_t> covered = maskOf(*wide->image, 1);
    EXPECT_EQ(at(covered, *wide->image, 400, 250), 255);
    expectVersionsInStep(*wide, "largest brush");
}

// The same strokes give the same mask bytes, and the colour caches the same
// colours, on one worker thread as on all of them.
GUI_TEST_CHILD(MaskToolsStrokeDigest)
{
    auto host = roomHost(0.5f);
    if (!host)
        return 3;
    QCryptographicHash digest(QCryptographicHash::Sha1);
    const auto run = [&](MaskToolHost::ToolKind tool, QPointF a, QPointF b) {
        host->tool = tool;
        host->press(host->mapFromImage(a));
        host->move(host->mapFromImage((a + b) / 2));
        host->move(host->mapFromImage(b));
        host->release(host->mapFromImage(b));
        host->finishToolOperation(false);
    };
    host->Tool::autoMask = true;
    run(MaskToolHost::BrushTool, QPointF(100, 100), QPointF(500, 300));
    host->Tool::autoMask = false;
    run(MaskToolHost::RadialTool, QPointF(300, 200), QPointF(400, 260));
    run(MaskToolHost::LinearTool, QPointF(20, 400), QPointF(600, 30));
    for (HDRImage* p : host->versions()) {
        const std::vector<uint8_t> mask = maskOf(*p, 1);
        digest.addData(reinterpret_cast<const char*>(mask.data()), int(mask.size()));
    }
    // The colour caches, under a block that takes most of their branches.
    ToneMapParams params = buildToneMapParams(*createDefaultPreset());
    params.preset.brightness = 0.3f;
    params.preset.shadows = -0.4f;
    params.preset.emphasizingLight = 0.6f;
    params.preset.saturation = -0.3f;
    for (HDRImage* p : host->versions()) {
        p->setToneMapParams(params);
        p->updateColorCache();
        for (int t = 0; t < p->tileCount(); ++t)
            for (int i = 0; i < kTileElements; ++i)
                digest.addData(reinterpret_cast<const char*>(p->tile(t).pixels[i].rgbCache), 3);
    }
    std::printf("%d %s\n", hardwareConcurrency(), digest.result().toHex().constData());
    return 0;
}

TEST(MaskTools, OneThreadAndAllThreadsPaintTheSame)
{
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (taskset.isEmpty())
        GTEST_SKIP() << "taskset is not installed";
    if (!room())
        GTEST_SKIP() << "the room sample could not be merged";
    const auto run = [&](const QStringList& prefix) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = prefix;
        arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--child=MaskToolsStrokeDigest");
        process.start(arguments.takeFirst(), arguments);
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    };
    const QStringList one = run({taskset, QStringLiteral("-c"), QStringLiteral("0")});
    const QStringList all = run({});
    ASSERT_EQ(one.size(), 2);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(one[0], QStringLiteral("1"));
    EXPECT_EQ(all[0].toInt(), hardwareConcurrency());
    EXPECT_EQ(one[1], all[1]);
}
