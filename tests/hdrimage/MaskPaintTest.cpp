/*
 * Checks the painting primitives of HDRImage that write the paint buffer or the stroke: the brush,
 * linear and radial gradients, rectangle and whole-picture fills, and their colour-limited forms,
 * which scale the written value by how close each pixel's colour is to a reference AutoMaskColor
 * under a sensitivity. Pictures come from paintPicture, which has mask 2 current at full strength,
 * or flatPicture, which gives every pixel one colour. Single bytes are compared with values worked
 * out from the shape's geometry, or two routes to the same result are compared as MaskState
 * snapshots. Flags are checked too: paint-only calls leave picture tiles unflagged and at
 * markRendered's version, while stroke writes flag their tiles and reset the version to 0.
 */
#include "MaskFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace fixtures;

namespace {

// Mask 2 is current at full strength, so stroke and mask bytes follow the painted coverage one to
// one.
std::shared_ptr<HDRImage> paintPicture(int width, int height)
{
    auto picture = syntheticPicture(width, height);
    picture->currentMask = 2;
    picture->paintStrength = 1.0f;
    return picture;
}

double distance(int x, int y, double cx, double cy) { return std::hypot(x - cx, y - cy); }

// A picture whose pixels all hold one colour (HDR words and cache bytes).
std::shared_ptr<HDRImage> flatPicture(int width, int height, const AutoMaskColor& c)
{
    // The loop runs over whole tiles, padding included, so even elements past the picture edge
    // hold the colour.
    Buffer2D<PointHDR> pixels(width, height);
    for (int t = 0; t < pixels.tileCount(); ++t) {
        for (int i = 0; i < kTileElements; ++i) {
            PointHDR& p = pixels.tile(t).pixels[i];
            // All layers equal y, so every layered view of the pixel shows the same luminance.
            p.y = p.layer0 = p.layer1 = p.layer2 = p.layer3 = c.y;
            p.cr = c.cr;
            p.cb = c.cb;
            p.rgbCache[0] = c.r;
            p.rgbCache[1] = c.g;
            p.rgbCache[2] = c.b;
        }
    }
    auto picture = HDRImage::create(pixels, false);
    picture->currentMask = 1;
    picture->paintStrength = 1.0f;
    return picture;
}

} // namespace

TEST(MaskPaint, BrushCoreAndRim)
{
    // Hardness 1, radius 10: opaque within 10 / 13 * 11 (about 8.46), no
    // change from distance 11 on. The paint starts at 77 to show "unchanged".
    auto picture = paintPicture(96, 64);
    // 77 everywhere lets the checks tell untouched pixels from those the brush wrote.
    setAllPaint(*picture, 77);
    markRendered(*picture);
    picture->paintBrush(40.0f, 30.0f, 10.0f, 1.0f);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            const double d = distance(x, y, 40, 30);
            const int paint = paintAt(*picture, x, y);
            // Between 8.4 and 11 the falloff is only checked to lie in 77..255, so the brush never
            // lowers existing paint.
            if (d <= 8.4)
                EXPECT_EQ(paint, 255) << x << "," << y;
            else if (d >= 11.0)
                EXPECT_EQ(paint, 77) << x << "," << y;
            else
                EXPECT_TRUE(paint >= 77 && paint <= 255) << x << "," << y;
        }
    }
    // Paint only: no picture tile redraws or gets stroke.
    for (int t = 0; t < picture->tileCount(); ++t) {
        // Every picture tile keeps markRendered's version.
        EXPECT_EQ(picture->tile(t).version, 7);
        EXPECT_FALSE(picture->tile(t).painted);
    }

    // Radius 0, hardness 0: the centre pixel alone.
    auto dot = paintPicture(64, 64);
    // Radius 0 still paints its centre at full value and nothing around it.
    dot->paintBrush(10.0f, 10.0f, 0.0f, 0.0f);
    EXPECT_EQ(paintAt(*dot, 10, 10), 255);
    for (auto [x, y] : {std::pair{9, 10}, {11, 10}, {10, 9}, {10, 11}, {11, 11}})
        EXPECT_EQ(paintAt(*dot, x, y), 0) << x << "," << y;
    // Only paint-buffer tile 0 records the write; tile 1 stays at version 0.
    EXPECT_EQ(dot->paintBuffer.tile(0).version, 1);
    EXPECT_EQ(dot->paintBuffer.tile(1).version, 0);
}

TEST(MaskPaint, BrushStaysInsideThePicture)
{
    // Width 37 is not a multiple of 4: the last group reaches past it.
    auto picture = paintPicture(37, 20);
    // The centre (36, 19) is the last pixel, and radius 6 reaches past both edges.
    picture->paintBrush(36.0f, 19.0f, 6.0f, 0.5f);
    EXPECT_EQ(paintAt(*picture, 36, 19), 255);
    EXPECT_EQ(paintAt(*picture, 35, 18), 255);
    // For 37 × 20 the paint-buffer tiles span 64 × 32, so the loop also covers the padding to the
    // right and below.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (x >= 37 || y >= 20) {
                EXPECT_EQ(paintAt(*picture, x, y), 0) << x << "," << y;
            }
        }
    }

    // Far outside: no paint at all (flags may be set).
    auto far = paintPicture(37, 20);
    // Far, huge and non-finite centres or radii must write no paint byte at all.
    for (auto [x, y] : {std::pair{-500.0f, 10.0f}, {900.0f, 5.0f}, {10.0f, -1e12f}, {1e30f, 1e30f}})
        far->paintBrush(x, y, 5.0f, 0.3f);
    far->paintBrush(NAN, 3.0f, 5.0f, 0.3f);
    far->paintBrush(3.0f, 3.0f, INFINITY, 0.3f);
    // ASSERT stops at the first stray byte instead of reporting every one.
    for (int t = 0; t < far->paintBuffer.tileCount(); ++t)
        for (int i = 0; i < kTileElements; ++i)
            ASSERT_EQ(far->paintBuffer.tile(t).pixels[i], 0) << t << " " << i;
}

TEST(MaskPaint, BrushStrokeReachesTheMask)
{
    // Dabs, transfers after each move, commit at the release.
    auto picture = paintPicture(64, 48);
    // At half strength, full paint in the middle of the line becomes 0.5·255 = 127.5, rounded to
    // 128.
    picture->paintStrength = 0.5f;
    // Dabs every 2.5 pixels from 10 to 40 along y = 20 overlap, so the middle of the line is fully
    // covered.
    for (float x = 10.0f; x <= 40.0f; x += 2.5f) {
        picture->paintBrush(x, 20.0f, 10.0f, 0.8f);
        picture->paintBufferToStroke();
    }
    // The mask is already enabled before the commit, so the transfers have turned it on.
    EXPECT_TRUE(picture->isMaskEnabled(2));
    picture->commitStroke();
    EXPECT_EQ(picture->element(25, 20).mask[1], 128); // 0.5 of full paint
    // (25, 45) is 25 below the line, beyond the radius of 10.
    EXPECT_EQ(picture->element(25, 45).mask[1], 0);
    for (int t = 0; t < picture->tileCount(); ++t) {
        EXPECT_FALSE(picture->tile(t).painted);
        EXPECT_EQ(picture->paintBuffer.tile(t).version, 0);
    }
}

TEST(MaskPaint, LinearGradientValues)
{
    auto picture = paintPicture(128, 40);
    markRendered(*picture);
    // Shape 0 ramps straight from 255 at the start to 0 at the end along the direction (100, 0),
    // so y does not matter; x = 25 gives 255·0.75.
    picture->paintLinearGradient(0.0f, 0.0f, 100.0f, 0.0f, 0.0f);
    EXPECT_EQ(picture->element(25, 7).stroke, 191); // trunc(191.25 + 0.5)
    // (0, 39) projects onto the start and gets 255; positions at or past x = 100 give 0.
    EXPECT_EQ(picture->element(0, 39).stroke, 255);
    EXPECT_EQ(picture->element(100, 0).stroke, 0);
    EXPECT_EQ(picture->element(127, 39).stroke, 0);
    // 255·0.5 = 127.5 rounds up to 128.
    EXPECT_EQ(picture->element(50, 3).stroke, 128);
    // A whole-picture gradient writes the stroke, so every tile is flagged and redrawn.
    for (int t = 0; t < picture->tileCount(); ++t) {
        EXPECT_TRUE(picture->tile(t).painted);
        EXPECT_EQ(picture->tile(t).version, 0);
    }

    // The shapes bend the ramp: V(t) at t = 0.25 for the closed forms.
    struct Shape {
        float shape;
        double value;
    };
    // A quarter of the way along, shape 0.5 gives 1 − t² = 0.9375, which is 239, and shape -0.5
    // gives (1 − t)² = 0.5625, which is 143.
    const double t = 0.25;
    const Shape shapes[] = {{0.5f, 1 - t * t},       {1.0f, 1 - t * t * t * t},       {-0.5f, (1 - t) * (1 - t)},
                            {-1.0f, std::pow(1 - t, 4)}, {0.0f, 1 - t}};
    for (const Shape& s : shapes) {
        picture->paintLinearGradient(0.0f, 0.0f, 100.0f, 0.0f, s.shape);
        EXPECT_EQ(picture->element(25, 0).stroke, static_cast<int>(255 * s.value + 0.5)) << s.shape;
        EXPECT_EQ(picture->element(0, 0).stroke, 255) << s.shape;
        EXPECT_EQ(picture->element(100, 0).stroke, 0) << s.shape;
    }

    // Start and end together: full weight everywhere.
    picture->paintLinearGradient(30.0f, 30.0f, 30.0f, 30.0f, 0.4f);
    // With zero length every pixel gets 255, whatever the shape.
    EXPECT_EQ(picture->element(0, 0).stroke, 255);
    EXPECT_EQ(picture->element(127, 39).stroke, 255);
}

TEST(MaskPaint, LinearGradientClipRewritesWholeTilesItMeets)
{
    auto picture = paintPicture(128, 40);
    setStroke(*picture, 100, 10, 33); // tile 3, outside the clip
    markRendered(*picture);
    // The clip (left 40, top 5, right 45, bottom 6) meets only tile 1.
    picture->paintLinearGradient(0.0f, 0.0f, 0.0f, 40.0f, 0.0f, 40, 5, 45, 6);
    // The stroke outside the clip survives and tile 3 is not redrawn.
    EXPECT_EQ(picture->element(100, 10).stroke, 33);
    EXPECT_EQ(picture->tile(3).version, 7);
    EXPECT_FALSE(picture->tile(0).painted);
    EXPECT_EQ(picture->tile(0).version, 7);
    // Tile 1 meets the clip and is written whole, beyond the clip too.
    EXPECT_TRUE(picture->tile(1).painted);
    EXPECT_EQ(picture->tile(1).version, 0);
    // The ramp runs down from y 0 to y 40: at y 31 it is 255·9/40 = 57.4, rounded to 57.
    EXPECT_EQ(picture->element(63, 31).stroke, static_cast<int>(255 * (1 - 31 / 40.0) + 0.5));
    EXPECT_EQ(picture->element(32, 0).stroke, 255);
    // Tile 5 (second row) does not meet the clip.
    EXPECT_FALSE(picture->tile(5).painted);
}

TEST(MaskPaint, RadialGradientFillsItsBoxOnly)
{
    auto picture = paintPicture(96, 64);
    setPaint(*picture, 90, 60, 33); // far from the gradient
    // Radius 9 at (40, 20) with shape 0; the expected values fit 1 − d/(radius + 1), so distance 2
    // gives 0.8·255 = 204 and distance 10 gives 0.
    picture->paintRadialGradient(40.0f, 20.0f, 9.0f, 0.0f, 0, 0, 0, 0);
    EXPECT_EQ(paintAt(*picture, 40, 20), 255);
    EXPECT_EQ(paintAt(*picture, 42, 20), 204);
    EXPECT_EQ(paintAt(*picture, 40, 18), 204);
    EXPECT_EQ(paintAt(*picture, 50, 20), 0);
    EXPECT_EQ(paintAt(*picture, 46, 28), 0); // distance 10
    // Paint outside the gradient's box keeps its value.
    EXPECT_EQ(paintAt(*picture, 90, 60), 33);

    // Handles move: the stroke follows the new gradient and the old rim goes.
    picture->replaceStrokeWithPaintBuffer();
    // Distance 6 gives 1 − 6/10 = 0.4, which is 102 at (46, 20).
    EXPECT_EQ(picture->element(46, 20).stroke, static_cast<int>(255 * 0.4 + 0.5));
    // Radius 3 ramps down to 0 by distance 4.
    picture->paintRadialGradient(40.0f, 20.0f, 3.0f, 0.0f, 0, 0, 0, 0);
    // Replacing clears (46, 20), which lies outside the new gradient, instead of keeping the old
    // rim.
    picture->replaceStrokeWithPaintBuffer();
    EXPECT_EQ(picture->element(46, 20).stroke, 0);
    EXPECT_EQ(picture->element(40, 20).stroke, 255);
    EXPECT_EQ(picture->element(42, 20).stroke, 128); // 2 / 4 of the way

    // A clip keeps the box inside it.
    auto clipped = paintPicture(96, 64);
    // The clip ends at row 19, so centre row 20 gets no paint while (40, 18) does.
    clipped->paintRadialGradient(40.0f, 20.0f, 9.0f, 0.0f, 0, 0, 95, 19);
    EXPECT_EQ(paintAt(*clipped, 40, 18), 204);
    EXPECT_EQ(paintAt(*clipped, 40, 20), 0);
}

// The one-pass radial gradient leaves every byte and flag as the gradient
// into the paint buffer and the replace after it do: clipped or whole, off
// the picture, reaching past its edges (widths not a multiple of 4 or 32),
// without a mask current, with non-finite input, over paint and stroke bytes
// left elsewhere, plain and colour-limited.
TEST(MaskPaint, OnePassRadialGradientEqualsPaintAndReplace)
{
    // Each case paints one radial gradient two ways; mask 0 covers the case with no current mask.
    struct Case {
        const char* name;
        int width, height;
        float cx, cy, radius, shape;
        int left, top, right, bottom;
        int mask;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"whole", 96, 64, 40.3f, 20.7f, 9.0f, 0.0f, 0, 0, 0, 0, 2},
        {"clipped", 96, 64, 40.0f, 20.0f, 25.0f, 0.6f, 13, 5, 58, 41, 2},
        {"past the edges", 71, 45, 60.0f, 40.0f, 30.0f, -0.8f, 0, 0, 0, 0, 2},
        {"clip at the last column", 71, 45, 60.0f, 20.0f, 30.0f, 0.3f, 66, 0, 70, 44, 2},
        {"covers all", 70, 45, 35.0f, 22.0f, 500.0f, 1.0f, 0, 0, 0, 0, 2},
        {"off the picture", 96, 64, -300.0f, 20.0f, 9.0f, 0.0f, 0, 0, 0, 0, 2},
        {"radius 0", 96, 64, 50.0f, 33.0f, 0.0f, 0.0f, 0, 0, 0, 0, 2},
        {"no mask", 96, 64, 40.0f, 20.0f, 9.0f, 0.0f, 0, 0, 0, 0, 0},
        {"infinite radius", 96, 64, 40.0f, 20.0f, inf, 0.0f, 0, 0, 0, 0, 2},
        {"NaN centre", 96, 64, std::nanf(""), 20.0f, 9.0f, 0.0f, 0, 0, 0, 0, 2},
    };
    const AutoMaskColor reference{30000, 34000, 31000, 120, 90, 80};
    for (const Case& c : cases) {
        for (const bool colour : {false, true}) {
            // pictures[0] takes the gradient followed by the replace, pictures[1] the one-pass
            // call.
            std::shared_ptr<HDRImage> pictures[2];
            for (int k = 0; k < 2; ++k) {
                auto& p = pictures[k];
                p = paintPicture(c.width, c.height);
                p->currentMask = c.mask;
                p->updateColorCache();
                // Both pictures get the same colour cache and rendered state, so only the route
                // differs.
                markRendered(*p);
                // Paint left near the gradient and far from it, a stroke elsewhere.
                setPaint(*p, 3, 2, 77);
                // The bottom-right pixel puts paint at the last column and row.
                setPaint(*p, c.width - 1, c.height - 1, 140);
                setStroke(*p, c.width / 2, c.height - 2, 99);
                if (k == 0) {
                    p->paintRadialGradient(c.cx, c.cy, c.radius, c.shape, c.left, c.top, c.right, c.bottom);
                    // Both routes use the same reference and sensitivity 1.5.
                    colour ? p->replaceStrokeWithPaintBuffer(reference, 1.5f) : p->replaceStrokeWithPaintBuffer();
                } else if (colour) {
                    p->replaceStrokeWithRadialGradient(c.cx, c.cy, c.radius, c.shape, c.left, c.top, c.right,
                                                       c.bottom, reference, 1.5f);
                } else {
                    p->replaceStrokeWithRadialGradient(c.cx, c.cy, c.radius, c.shape, c.left, c.top, c.right,
                                                       c.bottom);
                }
            }
            EXPECT_TRUE(MaskState(*pictures[0]) == MaskState(*pictures[1])) << c.name << (colour ? " colour" : "");
        }
    }
}

TEST(MaskPaint, FillsWriteWholeTiles)
{
    auto picture = paintPicture(96, 64);
    markRendered(*picture);
    // (40, 40)..(41, 41) sits inside tile 4 (x and y from 32 to 63), which is filled whole from
    // (32, 32) to (63, 63).
    picture->paintFill(40, 40, 41, 41); // inside tile 4
    for (int t = 0; t < picture->tileCount(); ++t) {
        EXPECT_EQ(picture->tile(t).painted, t == 4) << t;
        EXPECT_EQ(picture->tile(t).version, t == 4 ? 0 : 7) << t;
    }
    EXPECT_EQ(picture->element(32, 32).stroke, 255);
    EXPECT_EQ(picture->element(63, 63).stroke, 255);
    // (31, 32) is in tile 3, left of tile 4, so it stays 0.
    EXPECT_EQ(picture->element(31, 32).stroke, 0);

    // With no rectangle, every tile is filled, flagged and redrawn.
    picture->paintFill();
    for (int t = 0; t < picture->tileCount(); ++t) {
        EXPECT_TRUE(picture->tile(t).painted);
        EXPECT_EQ(picture->tile(t).version, 0);
    }
    EXPECT_EQ(picture->element(95, 0).stroke, 255);
}

TEST(MaskPaint, SensitivityZeroEqualsThePlainForms)
{
    // At sensitivity 0 the colour term must give full weight, so each colour form must equal its
    // plain form byte for byte.
    const AutoMaskColor reference{20000, 41000, 50000, 200, 30, 90};
    using Operation = std::function<void(HDRImage&, bool colour)>;
    const std::pair<const char*, Operation> operations[] = {
        {"fill", [&](HDRImage& p, bool c) { c ? p.paintFill(reference, 0.0f) : p.paintFill(); }},
        {"fill rect", [&](HDRImage& p, bool c) {
             c ? p.paintFill(10, 10, 50, 20, reference, 0.0f) : p.paintFill(10, 10, 50, 20);
         }},
        {"linear", [&](HDRImage& p, bool c) {
             c ? p.paintLinearGradient(5, 7, 60, 33, 0.3f, reference, 0.0f) : p.paintLinearGradient(5, 7, 60, 33, 0.3f);
         }},
        {"linear clip", [&](HDRImage& p, bool c) {
             c ? p.paintLinearGradient(5, 7, 60, 33, -0.7f, 40, 0, 60, 10, reference, 0.0f)
               : p.paintLinearGradient(5, 7, 60, 33, -0.7f, 40, 0, 60, 10);
         }},
        {"to stroke", [&](HDRImage& p, bool c) { c ? p.paintBufferToStroke(reference, 0.0f) : p.paintBufferToStroke(); }},
        {"replace", [&](HDRImage& p, bool c) {
             c ? p.replaceStrokeWithPaintBuffer(reference, 0.0f) : p.replaceStrokeWithPaintBuffer();
         }},
        {"commit", [&](HDRImage& p, bool c) { c ? p.commitPaintBuffer(reference, 0.0f) : p.commitPaintBuffer(); }},
    };
    for (const auto& [name, operation] : operations) {
        std::shared_ptr<HDRImage> pictures[2];
        for (int colour = 0; colour < 2; ++colour) {
            // Both pictures get the same brush paint and stroke first, so any difference comes
            // from the colour form.
            pictures[colour] = paintPicture(70, 45);
            pictures[colour]->paintStrength = 0.6f;
            pictures[colour]->updateColorCache();
            pictures[colour]->paintBrush(30.0f, 20.0f, 14.0f, 0.4f);
            setStroke(*pictures[colour], 60, 40, 99);
            operation(*pictures[colour], colour == 1);
        }
        EXPECT_TRUE(MaskState(*pictures[0]) == MaskState(*pictures[1])) << name;
    }
}

TEST(MaskPaint, ColourWeightLimitsPainting)
{
    // Fields run cr, cb, y, r, g, b, as the sampling test reads them.
    const AutoMaskColor grey{32768, 32768, 0, 100, 100, 100};
    // Identical to the reference: W = 1.
    auto same = flatPicture(40, 40, grey);
    // An exact colour match gives full weight, even at sensitivity 3.
    same->paintFill(grey, 3.0f);
    EXPECT_EQ(same->element(39, 39).stroke, 255);

    // Far from it: W = 0, also for a replace with full paint.
    AutoMaskColor red = grey;
    // Changing only cr and r moves the colour far enough that the weight drops to 0.
    red.cr = 60000;
    red.r = 250;
    auto far = flatPicture(40, 40, red);
    far->paintFill(grey, 3.0f);
    EXPECT_EQ(far->element(5, 5).stroke, 0);
    setAllPaint(*far, 255);
    // Even full paint through a replace yields 0 where the colour weight is 0.
    far->replaceStrokeWithPaintBuffer(grey, 3.0f);
    EXPECT_EQ(far->element(5, 5).stroke, 0);

    // Luminance 0.25 away with sensitivity 2: w = 1 - 4 * 0.25^2 * 2 = 0.5, W = 0.0625.
    AutoMaskColor lighter = grey;
    lighter.y = 16384;
    auto near = flatPicture(40, 40, lighter);
    setAllPaint(*near, 255);
    near->paintBufferToStroke(grey, 2.0f);
    EXPECT_EQ(near->element(7, 7).stroke, 16); // trunc(15.94 + 0.5)
    setAllPaint(*near, 255);
    near->paintBufferToStroke(grey, 2.0f);
    EXPECT_EQ(near->element(7, 7).stroke, 16); // full paint replaces, never exceeds 255 W
    // A zero-length gradient is full weight everywhere, still limited to 16 by the colour.
    near->paintLinearGradient(0, 0, 0, 0, 0, grey, 2.0f);
    EXPECT_EQ(near->element(7, 7).stroke, 16);
}

TEST(MaskPaint, ReferenceColourIsTheRoundedWindowMean)
{
    // A 20 × 12 picture in which every field varies with position, so each window mean differs.
    Buffer2D<PointHDR> pixels(20, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
            PointHDR& p = pixels.element(x, y);
            p.y = static_cast<uint16_t>(1000 * x + 37 * y);
            p.cr = static_cast<uint16_t>(30000 + 11 * x);
            p.cb = static_cast<uint16_t>(40000 - 13 * y);
            p.rgbCache[0] = static_cast<uint8_t>(10 * x);
            p.rgbCache[1] = static_cast<uint8_t>(7 * y + x);
            p.rgbCache[2] = 250;
        }
    }
    auto picture = HDRImage::create(pixels, false);
    struct Probe {
        int x, y, count;
    };
    // The window is 5 × 5, clipped to the picture: a corner keeps 3 × 3 = 9, (1, 1) keeps 4 × 4 =
    // 16, and (19, 5) on the right edge keeps 3 × 5 = 15.
    for (const Probe probe : {Probe{0, 0, 9}, Probe{1, 1, 16}, Probe{10, 6, 25}, Probe{19, 11, 9}, Probe{19, 5, 15}}) {
        double sums[6] = {};
        int n = 0;
        for (int y = probe.y - 2; y <= probe.y + 2; ++y) {
            for (int x = probe.x - 2; x <= probe.x + 2; ++x) {
                if (x < 0 || y < 0 || x >= 20 || y >= 12)
                    continue;
                const PointHDR& p = pixels.element(x, y);
                const double values[6] = {double(p.cr), double(p.cb), double(p.y), double(p.rgbCache[0]),
                                          double(p.rgbCache[1]), double(p.rgbCache[2])};
                for (int k = 0; k < 6; ++k)
                    sums[k] += values[k];
                ++n;
            }
        }
        // Checks the clipped count first, so a wrong window in the expected mean shows up here.
        ASSERT_EQ(n, probe.count);
        const AutoMaskColor c = picture->sampleAutoMaskColor(probe.x, probe.y);
        const int got[6] = {c.cr, c.cb, c.y, c.r, c.g, c.b};
        // Each field must equal the mean rounded half up, trunc(mean + 0.5).
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(got[k], static_cast<int>(sums[k] / n + 0.5)) << probe.x << "," << probe.y << " field " << k;
    }
}
