/*
 * Checks how HDRImage turns pending strokes and paint-buffer bytes into mask weights, mostly on a
 * 70 × 45 synthetic picture. Each test sets bytes through the fixtures (setStroke, setPaint,
 * markRendered), runs one operation and compares mask, stroke and paint bytes, tile painted flags,
 * tile versions and renderVersion with worked values or with a MaskState snapshot. Mask n lives in
 * mask[n − 1], so current mask 3 reads mask[2]. Tiles are 32 × 32 and numbered row by row, so (40,
 * 3) is in tile 1, (3, 40) in tile 3 and (66, 40) in tile 5. Operations are checked alone and in
 * sequence: paint into the buffer, transfer to the stroke, commit into the mask.
 */
#include "MaskFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

// 70 x 45: three tiles across, two down, edge tiles partly outside.
std::shared_ptr<HDRImage> maskPicture(int currentMask = 3)
{
    // syntheticPicture fills luminance, colour and layers but leaves every mask at 0, so each test
    // starts from empty weights.
    auto picture = syntheticPicture(70, 45);
    // currentMask names the mask that painting targets; 0, used by the no-op test, means none.
    picture->currentMask = currentMask;
    return picture;
}

} // namespace

TEST(MaskOperations, CommitStrokeMergesByStrength)
{
    // Each case gives a strength, one pixel's stroke and weight, and the weight commitStroke must
    // leave. The values fit adding as w + k·s·(255 − w)/255 and erasing as w − |k|·s·w/255,
    // rounded: 200 + 128·55/255 = 227.6 gives 228, 200 − 128·200/255 = 99.6 gives 100, and 0.5·255
    // = 127.5 gives 128.
    struct Case {
        float strength;
        int stroke, weight, expected;
    };
    const Case cases[] = {
        {1.0f, 255, 37, 255}, {1.0f, 128, 0, 128},   {1.0f, 128, 200, 228}, {-1.0f, 255, 200, 0},
        {-1.0f, 128, 200, 100}, {0.5f, 255, 0, 128}, {0.7f, 0, 77, 77},     {-0.3f, 0, 77, 77},
        {4.0f, 128, 200, 228},  // strengths beyond 1 act as 1: no byte wraps
    };
    for (const Case& c : cases) {
        auto picture = maskPicture();
        picture->paintStrength = c.strength;
        // Current mask 3 is stored in mask[2].
        picture->element(40, 33).mask[2] = static_cast<uint8_t>(c.weight);
        picture->element(41, 33).mask[2] = 99; // stroke 0 next to it
        setStroke(*picture, 40, 33, static_cast<uint8_t>(c.stroke));
        const int version = picture->renderVersion;
        picture->commitStroke();
        EXPECT_EQ(picture->element(40, 33).mask[2], c.expected) << c.strength << " " << c.stroke << " " << c.weight;
        // The merge works per pixel: a zero stroke in the same tile leaves weight 99 as it was.
        EXPECT_EQ(picture->element(41, 33).mask[2], 99);
        EXPECT_EQ(picture->element(40, 33).stroke, 0);
        // After the commit the stroke byte is 0 and the tile's painted flag is clear, so nothing
        // is left pending.
        EXPECT_FALSE(picture->tileAt(40, 33).painted);
        EXPECT_EQ(picture->renderVersion, version); // the display already showed it
    }

    // Nothing flagged: nothing changes, nothing redraws.
    auto picture = maskPicture();
    picture->paintStrength = 1.0f;
    // Snapshot before the commit; with no stroke anywhere the state after it must compare equal.
    const MaskState before(*picture);
    picture->commitStroke();
    EXPECT_TRUE(MaskState(*picture) == before);
}

// commitFill is paintFill then commitStroke, to the byte, flags included: on
// masks with weights, with a pending stroke, erasing, colour-limited, and on a
// disabled mask (erasing starts from a full one).
TEST(MaskOperations, CommitFillIsAFillAndACommit)
{
    // One reference colour serves every picture, since each is built from the same synthetic
    // scene.
    const AutoMaskColor reference = maskPicture()->sampleAutoMaskColor(20, 20);
    // Three strengths times colour off or on times mask enabled or disabled gives twelve pairs;
    // -0.7 covers erasing and 0.55 a partial merge.
    for (const float strength : {1.0f, 0.55f, -0.7f}) {
        for (const bool colour : {false, true}) {
            for (const bool enabled : {true, false}) {
                auto two = maskPicture();
                auto one = maskPicture();
                for (auto* p : {two.get(), one.get()}) {
                    // Weights x·3 + y reach at most 69·3 + 44 = 251, so the cast never wraps and
                    // the weights vary across the picture.
                    for (int y = 0; y < 45; ++y)
                        for (int x = 0; x < 70; ++x)
                            p->element(x, y).mask[2] = static_cast<uint8_t>(x * 3 + y);
                    p->setMaskEnabled(3, enabled);
                    // The pending stroke at (12, 40) must be merged the same way by both routes.
                    setStroke(*p, 12, 40, 99); // a pending preview
                    p->paintStrength = strength;
                    // Both pictures build their colour cache the same way before a colour-limited
                    // fill reads it.
                    p->updateColorCache();
                }
                if (colour) {
                    // two does the fill here and the commit after the branch; one does both inside
                    // commitFill.
                    two->paintFill(reference, 0.75f);
                    one->commitFill(reference, 0.75f);
                } else {
                    two->paintFill();
                    one->commitFill();
                }
                two->commitStroke();
                EXPECT_TRUE(MaskState(*one) == MaskState(*two)) << strength << " " << colour << " " << enabled;
            }
        }
    }
}

TEST(MaskOperations, PaintBufferTransfersAccumulateAndRedrawTheirTiles)
{
    auto picture = maskPicture();
    // Tiles that a call redraws drop to version 0; tiles it leaves alone keep the version
    // markRendered set.
    markRendered(*picture);
    setPaint(*picture, 5, 5, 128);
    // Moves the paint at (5, 5) into the stroke and consumes the paint byte.
    picture->paintBufferToStroke();
    EXPECT_EQ(picture->element(5, 5).stroke, 128);
    setPaint(*picture, 5, 5, 128);
    // A second 128 over stroke 128 gives 128 + 128·127/255 = 191.7, rounded to 192: coverages
    // combine instead of adding up to 256.
    picture->paintBufferToStroke();
    EXPECT_EQ(picture->element(5, 5).stroke, 192); // union of two coverages
    EXPECT_TRUE(picture->tile(0).painted);
    EXPECT_EQ(picture->tile(0).version, 0);
    EXPECT_EQ(picture->paintBuffer.tile(0).version, 0);
    EXPECT_EQ(paintAt(*picture, 5, 5), 0);
    // Tiles 1 to 5 held no paint, so they keep markRendered's version and get no painted flag.
    for (int t = 1; t < picture->tileCount(); ++t) {
        EXPECT_EQ(picture->tile(t).version, 7) << t;
        EXPECT_FALSE(picture->tile(t).painted) << t;
    }

    // Commit of the paint buffer goes straight into the mask; the stroke stays.
    picture->paintStrength = 1.0f;
    // (66, 40) lies in tile 5, away from the stroke left at (5, 5) in tile 0.
    picture->element(66, 40).mask[2] = 200;
    setPaint(*picture, 66, 40, 128);
    // Paint 128 at strength 1 over weight 200 merges as a commit would, giving 228, without
    // passing through the stroke.
    picture->commitPaintBuffer();
    EXPECT_EQ(picture->element(66, 40).mask[2], 228);
    EXPECT_EQ(picture->element(5, 5).stroke, 192);
    EXPECT_EQ(paintAt(*picture, 66, 40), 0);
    // The mask changes directly, so the tile is redrawn (version 0) but never flagged as painted.
    EXPECT_EQ(picture->tileAt(66, 40).version, 0);
    EXPECT_EQ(picture->paintBuffer.tileAt(66, 40).version, 0);
    EXPECT_FALSE(picture->tileAt(66, 40).painted);
}

TEST(MaskOperations, ReplaceStrokeFollowsThePaintBufferExactly)
{
    auto picture = maskPicture();
    markRendered(*picture);
    setStroke(*picture, 40, 3, 90);   // tile 1: stroke, no paint
    setPaint(*picture, 3, 40, 60);    // tile 3: paint
    // The stroke is rebuilt from the paint buffer: tiles with stroke but no paint are cleared,
    // paint becomes stroke, and the paint bytes are consumed.
    picture->replaceStrokeWithPaintBuffer();
    EXPECT_EQ(picture->element(40, 3).stroke, 0);
    EXPECT_FALSE(picture->tile(1).painted);
    EXPECT_EQ(picture->element(3, 40).stroke, 60);
    EXPECT_TRUE(picture->tile(3).painted);
    EXPECT_EQ(paintAt(*picture, 3, 40), 0);
    // Only the two tiles whose stroke changed are redrawn.
    for (int t = 0; t < picture->tileCount(); ++t)
        EXPECT_EQ(picture->tile(t).version, (t == 1 || t == 3) ? 0 : 7) << t;

    // An empty paint buffer clears the flagged stroke tiles and redraws just those.
    markRendered(*picture);
    // With the paint buffer now empty, tile 3's stroke 60 is cleared and only tile 3 redraws.
    picture->replaceStrokeWithPaintBuffer();
    EXPECT_EQ(picture->element(3, 40).stroke, 0);
    for (int t = 0; t < picture->tileCount(); ++t) {
        EXPECT_EQ(picture->tile(t).version, t == 3 ? 0 : 7) << t;
        EXPECT_FALSE(picture->tile(t).painted) << t;
    }
}

TEST(MaskOperations, FirstPaintingEnablesTheMaskAndErasingStartsFull)
{
    // Adding: the mask is enabled with its weights 0.
    auto adding = maskPicture(4);
    // A positive strength means adding, so the newly enabled mask starts at weight 0.
    adding->paintStrength = 0.5f;
    int version = adding->renderVersion;
    adding->ensureCurrentMaskEnabled();
    EXPECT_TRUE(adding->isMaskEnabled(4));
    // Enabling changes what is shown, which costs exactly one renderVersion step.
    EXPECT_EQ(adding->renderVersion, version + 1);
    // Mask 4 is stored in mask[3].
    EXPECT_EQ(adding->element(10, 10).mask[3], 0);
    version = adding->renderVersion;
    adding->ensureCurrentMaskEnabled(); // already enabled: nothing
    EXPECT_EQ(adding->renderVersion, version);

    // Erasing a never painted mask: it starts full, the erased tile drops to 0.
    auto erasing = maskPicture(4);
    erasing->paintStrength = -1.0f;
    // A rectangle inside tile 0 fills all of tile 0, since fills write whole tiles.
    erasing->paintFill(0, 0, 5, 5);
    // Strength -1 with stroke 255 over a full start gives 255 − 255 = 0 across tile 0.
    erasing->commitStroke();
    EXPECT_TRUE(erasing->isMaskEnabled(4));
    EXPECT_EQ(erasing->element(20, 20).mask[3], 0);   // inside the filled tile
    // Tile 1 got no stroke, so it keeps the full weight the erase started from.
    EXPECT_EQ(erasing->element(50, 20).mask[3], 255); // elsewhere
    EXPECT_EQ(erasing->element(50, 20).mask[2], 0);   // other masks untouched
}

TEST(MaskOperations, WholeMaskOperations)
{
    auto picture = maskPicture();
    // Mask 2 (mask[1]) gets x·3 + y; at (10, 4) that is 34, so after inverting it reads 221.
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 70; ++x)
            picture->element(x, y).mask[1] = static_cast<uint8_t>(x * 3 + y);

    int version = picture->renderVersion;
    // invertMask enables the mask and replaces each weight w with 255 − w.
    picture->invertMask(2);
    EXPECT_TRUE(picture->isMaskEnabled(2));
    EXPECT_EQ(picture->element(10, 4).mask[1], 255 - 34);
    EXPECT_EQ(picture->renderVersion, ++version);

    // Weights go into mask 7 (mask[6]); the enabled flag is not copied.
    picture->copyMask(2, 7);
    EXPECT_EQ(picture->element(10, 4).mask[6], 255 - 34);
    EXPECT_EQ(picture->element(69, 44).mask[6], picture->element(69, 44).mask[1]);
    EXPECT_FALSE(picture->isMaskEnabled(7)); // the caller copies the flag
    EXPECT_EQ(picture->renderVersion, ++version);

    const QByteArray before = MaskState(*picture).pixels;
    // Copying a mask onto itself must leave every weight byte as it was.
    picture->copyMask(7, 7);
    EXPECT_EQ(MaskState(*picture).pixels, before);
    EXPECT_EQ(picture->renderVersion, ++version); // still redraws

    // clearMask zeroes mask 2 and disables it; the copy in mask 7 is kept.
    picture->clearMask(2);
    EXPECT_FALSE(picture->isMaskEnabled(2));
    EXPECT_EQ(picture->element(10, 4).mask[1], 0);
    EXPECT_EQ(picture->element(10, 4).mask[6], 255 - 34);
    EXPECT_EQ(picture->renderVersion, ++version);

    // Strokes are discarded by clearStroke, which redraws.
    setStroke(*picture, 33, 33, 200);
    // The stroke at (33, 33) in tile 4 is dropped without merging, its flag is cleared, and
    // renderVersion moves on by one.
    picture->clearStroke();
    EXPECT_EQ(picture->element(33, 33).stroke, 0);
    EXPECT_FALSE(picture->tileAt(33, 33).painted);
    EXPECT_EQ(picture->renderVersion, ++version);

    // Paint not yet transferred is discarded by clearPaintBuffer; a commit
    // afterwards changes nothing.
    picture->setCurrentMask(7);
    setPaint(*picture, 65, 40, 180);
    setPaint(*picture, 2, 2, 90);
    version = picture->renderVersion;
    const MaskState beforeClear(*picture);
    // Paint is not drawn, so clearing it leaves renderVersion and the mask and stroke bytes alone.
    picture->clearPaintBuffer();
    EXPECT_EQ(paintAt(*picture, 65, 40), 0);
    EXPECT_EQ(paintAt(*picture, 2, 2), 0);
    EXPECT_EQ(picture->paintBuffer.tileAt(65, 40).version, 0);
    EXPECT_EQ(picture->renderVersion, version);
    EXPECT_EQ(MaskState(*picture).pixels, beforeClear.pixels);
    picture->paintStrength = 1.0f;
    // With the buffer empty, a full-strength commit has nothing to merge.
    picture->commitPaintBuffer();
    EXPECT_EQ(MaskState(*picture).pixels, beforeClear.pixels);

    // Mask numbers outside 1..12 are ignored; entry 0 never becomes true.
    const MaskState state(*picture);
    // Each out-of-range call below must leave the snapshot equal.
    picture->invertMask(0);
    picture->invertMask(13);
    picture->clearMask(-1);
    picture->copyMask(0, 3);
    picture->copyMask(3, 13);
    picture->setMaskEnabled(0, true);
    picture->setMaskEnabled(13, true);
    EXPECT_TRUE(MaskState(*picture) == state);
    EXPECT_FALSE(picture->isMaskEnabled(0));
    EXPECT_FALSE(picture->isMaskEnabled(13));
    // 13 is rejected by setting the current mask to 0, not by keeping 7.
    picture->setCurrentMask(13);
    EXPECT_EQ(picture->currentMask, 0);
    // 12 is the highest valid mask number.
    picture->setCurrentMask(12);
    EXPECT_EQ(picture->currentMask, 12);
}

TEST(MaskOperations, EverythingThatPaintsIsANoOpWithoutACurrentMask)
{
    const AutoMaskColor color{30000, 34000, 20000, 80, 90, 100};
    const std::pair<const char*, std::function<void(HDRImage&)>> operations[] = {
        {"commitStroke", [](HDRImage& p) { p.commitStroke(); }},
        {"commitPaintBuffer", [](HDRImage& p) { p.commitPaintBuffer(); }},
        {"commitPaintBuffer colour", [&](HDRImage& p) { p.commitPaintBuffer(color, 1.0f); }},
        {"paintBufferToStroke", [](HDRImage& p) { p.paintBufferToStroke(); }},
        {"paintBufferToStroke colour", [&](HDRImage& p) { p.paintBufferToStroke(color, 1.0f); }},
        {"replaceStrokeWithPaintBuffer", [](HDRImage& p) { p.replaceStrokeWithPaintBuffer(); }},
        {"replaceStrokeWithPaintBuffer colour", [&](HDRImage& p) { p.replaceStrokeWithPaintBuffer(color, 1.0f); }},
        {"ensureCurrentMaskEnabled", [](HDRImage& p) { p.ensureCurrentMaskEnabled(); }},
        {"paintBrush", [](HDRImage& p) { p.paintBrush(20, 20, 8, 0.5f); }},
        {"paintLinearGradient", [](HDRImage& p) { p.paintLinearGradient(0, 0, 50, 20, 0.3f); }},
        {"paintLinearGradient colour", [&](HDRImage& p) { p.paintLinearGradient(0, 0, 50, 20, 0, color, 1.0f); }},
        {"paintRadialGradient", [](HDRImage& p) { p.paintRadialGradient(30, 20, 9, 0, 0, 0, 0, 0); }},
        {"paintFill", [](HDRImage& p) { p.paintFill(); }},
        {"paintFill rect", [](HDRImage& p) { p.paintFill(3, 3, 40, 40); }},
        {"paintFill colour", [&](HDRImage& p) { p.paintFill(color, 0.0f); }},
    };
    // Each operation runs on a fresh picture with no current mask, an erasing strength, and both
    // paint and stroke pending, so a write to any byte or flag would change the snapshot.
    for (const auto& [name, operation] : operations) {
        auto picture = maskPicture(0);
        picture->paintStrength = -1.0f;
        setPaint(*picture, 12, 12, 200);
        setStroke(*picture, 50, 30, 100);
        const MaskState before(*picture);
        operation(*picture);
        EXPECT_TRUE(MaskState(*picture) == before) << name;
    }
}

TEST(MaskOperations, MaskToAlphaMergesTheStrokeWithinTheWidth)
{
    // 37 columns and 3 rows; only row 1 gets mask 5 weights.
    auto picture = syntheticPicture(37, 3);
    picture->currentMask = 5;
    picture->paintStrength = 1.0f;
    for (int x = 0; x < 37; ++x)
        picture->element(x, 1).mask[4] = 200;
    // Strokes at both ends of the row cover the first and the last column.
    setStroke(*picture, 36, 1, 128);
    setStroke(*picture, 0, 1, 255);

    const int stride = 41; // room past the width to see stray writes
    std::vector<uint32_t> image(static_cast<size_t>(stride) * 3, 0x00123456u);
    // Each row's pointer comes from the callback; the merged weight (mask plus pending stroke at
    // strength 1) goes into the top byte of each 32-bit value, and the low 24 bits are kept.
    picture->writeMaskToAlpha(5, [&](int y) { return image.data() + static_cast<size_t>(y) * stride; });
    // Stroke 255 over 200 gives full alpha 0xFF.
    EXPECT_EQ(image[stride + 0], 0xFF123456u);
    EXPECT_EQ(image[stride + 1], 0xC8123456u); // 200
    EXPECT_EQ(image[stride + 36], 0xE4123456u); // 228: stroke 128 over 200
    // Row 0 has weight 0 and no stroke, so its alpha byte is 0.
    EXPECT_EQ(image[0 * stride + 5], 0x00123456u);
    // Columns 37 to 40 are stride padding; a write there would change their 0x00123456 fill.
    for (int y = 0; y < 3; ++y)
        for (int x = 37; x < stride; ++x)
            EXPECT_EQ(image[static_cast<size_t>(y) * stride + x], 0x00123456u) << x << "," << y;
    // The picture itself is not changed.
    EXPECT_EQ(picture->element(36, 1).stroke, 128);
    EXPECT_EQ(picture->element(36, 1).mask[4], 200);
}

TEST(MaskOperations, MasksOfTheProjectPresetAreEnabled)
{
    auto picture = maskPicture(0);
    picture->maskEnabled[9] = true;
    // projectPreset is still empty here, so this call must leave maskEnabled as it is.
    picture->enableMasksOfPreset(); // no preset: nothing
    auto preset = std::make_shared<Preset>(QStringLiteral("P"));
    preset->masks = {std::make_shared<MaskPreset>(QStringLiteral("a"), 1, 2),
                     std::make_shared<MaskPreset>(QStringLiteral("b"), 2, 12),
                     std::make_shared<MaskPreset>(QStringLiteral("c"), 3, 40)};
    picture->projectPreset = preset;
    const int version = picture->renderVersion;
    // The expected set is 2 and 12 from the preset plus the 9 enabled beforehand; the entry with
    // 40 adds nothing, nothing is switched off, and renderVersion does not move.
    picture->enableMasksOfPreset();
    for (int n = 0; n <= 12; ++n)
        EXPECT_EQ(picture->maskEnabled[n], n == 2 || n == 9 || n == 12) << n;
    EXPECT_EQ(picture->renderVersion, version);
}

TEST(MaskOperations, ScaledCopiesCarryTheMaskState)
{
    // Halving 101 × 67 gives 50.5 × 33.5, which the copy turns into 50 × 33.
    auto picture = syntheticPicture(101, 67);
    picture->currentMask = 6;
    picture->paintStrength = -0.4f;
    picture->maskEnabled[6] = true;
    picture->projectPreset = std::make_shared<Preset>(QStringLiteral("P"));
    for (int y = 0; y < 67; ++y)
        for (int x = 0; x < 101; ++x)
            picture->element(x, y).mask[5] = 180;
    setStroke(*picture, 50, 30, 90);
    setPaint(*picture, 10, 10, 255);

    // Both the eager copy and the lazily generated view must carry the same mask state.
    for (bool lazy : {false, true}) {
        auto copy = lazy ? HDRImage::createScaledView(*picture, 0.5f, false)
                         : HDRImage::createScaled(*picture, 0.5f, false);
        EXPECT_EQ(copy->width(), 50);
        EXPECT_EQ(copy->height(), 33);
        EXPECT_EQ(copy->renderVersion, 1);
        EXPECT_EQ(copy->currentMask, 6);
        EXPECT_EQ(copy->paintStrength, -0.4f);
        EXPECT_EQ(copy->maskEnabled, picture->maskEnabled);
        // The project preset does not travel to the copy.
        EXPECT_FALSE(copy->projectPreset);
        EXPECT_EQ(copy->at(20, 20).mask[5], 180) << lazy;
        EXPECT_EQ(copy->paintBuffer.tile(0).version, 0);
        // Source paint at (10, 10) maps to (5, 5) in the copy, where the paint buffer must read 0.
        EXPECT_EQ(copy->paintBuffer.element(5, 5), 0);

        // Mask operations generate the view's tiles before they change them.
        copy->invertMask(6);
        // Inverting mask 6 turns 180 into 255 − 180 = 75; in the lazy view the tile must exist
        // before it changes.
        EXPECT_EQ(copy->at(40, 30).mask[5], 75) << lazy;
    }
}
