/*
 * Tests the 8-bit colour cache that HDRImage keeps in each pixel, plus the colour queries built on
 * the same pipeline. Expected cache bytes come from a local double-precision model: sourceColor
 * turns the stored YCbCr words into RGB, and compressCacheColour pulls bright colours toward their
 * luma. Other tests cover when invalidation refreshes the cache and when it only marks it dirty,
 * renderPixel with and without a 24-bit lookup table, the white-balance inputs and window sample,
 * and the LCH sample after the hue stage. The last test checks that updateColorCache writes the
 * same bytes as the four-lane kernel at every vector level.
 */
#include "MaskFixtures.h"
#include "MergedRoom.h"
#include "TestSupport.h"
#include "VectorLevels.h"

#include "hdrimage/ColorCacheKernel.h"
#include "presets/PresetRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace fixtures;

namespace {

// Channels are unclamped here: strong chroma can push them below 0 or above 1, and the tests clamp
// them where the code under test does.
struct Rgb {
    double r, g, b;
};

// The source colour of a pixel: JPEG YCbCr with the chroma amplified by 1.4.
Rgb sourceColor(const PointHDR& p)
{
    // Each 16-bit word is scaled to 0..1 and the chroma words are centred on 0.5. A pixel with cr
    // = cb = 32768 therefore has almost no chroma, and its colour is close to grey at Y.
    const double Y = p.y / 65535.0, Cr = p.cr / 65535.0 - 0.5, Cb = p.cb / 65535.0 - 0.5;
    return {Y + 1.402 * 1.4 * Cr, Y - 0.34414 * 1.4 * Cb - 0.71414 * 1.4 * Cr, Y + 1.772 * 1.4 * Cb};
}

// Model of the compression applied before caching. Channels are drawn toward the luma L by a
// factor f that shrinks as the brightest channel M rises above 1, and the result is clamped to
// 0..1.
Rgb compressCacheColour(Rgb c)
{
    const double L = std::min(1.0, 0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
    const double M = std::max(1.0, std::max({c.r, c.g, c.b}));
    // For M = 1 (nothing over range), f = (1 + 1) / 2 = 1 and only the clamp acts. For M = 2, f =
    // (1/16 + 1) / 2 = 0.53125, so each channel keeps about half its distance from L.
    const double f = (1.0 / (M * M * M * M) + 1.0) * 0.5;
    const auto ch = [&](double x) { return std::clamp((x - L) * f + L, 0.0, 1.0); };
    return {ch(c.r), ch(c.g), ch(c.b)};
}

} // namespace

TEST(ColorCache, NeutralBlockCachesTheCompressedSourceColour)
{
    auto picture = syntheticPicture(70, 45);
    picture->updateColorCache();
    // A full update clears the dirty flag. The invalidation test relies on this.
    EXPECT_FALSE(picture->colorCacheDirty);
    int checked = 0;
    for (int y = 0; y < 45; y += 3) {
        for (int x = 0; x < 70; x += 2) {
            const PointHDR& p = picture->element(x, y);
            Rgb c = sourceColor(p);
            // Negative channels are zeroed before compression, so the luma and the maximum are
            // taken over non-negative values.
            c = compressCacheColour({std::max(0.0, c.r), std::max(0.0, c.g), std::max(0.0, c.b)});
            // The cache truncates to bytes. The tolerance of 1 absorbs float-versus-double
            // rounding that can tip a value across an integer.
            EXPECT_NEAR(p.rgbCache[0], std::trunc(255 * c.r), 1.0) << x << "," << y;
            EXPECT_NEAR(p.rgbCache[1], std::trunc(255 * c.g), 1.0) << x << "," << y;
            EXPECT_NEAR(p.rgbCache[2], std::trunc(255 * c.b), 1.0) << x << "," << y;
            ++checked;
        }
    }
    // Every third row and every second column gives 15 × 35 = 525 checked pixels. The floor fails
    // the test if the loops ever stop visiting the picture.
    EXPECT_GT(checked, 500);
    // Only the three cache bytes change.
    EXPECT_EQ(picture->element(3, 3).stroke, 0);
}

TEST(ColorCache, FullDesaturationCachesGrey)
{
    auto picture = syntheticPicture(40, 40);
    ToneMapParams block;
    // Saturation -1 removes all chroma, so the three cached bytes must agree to within 1.
    block.preset.saturation = -1.0f;
    picture->setToneMapParams(block);
    picture->updateColorCache();
    for (int y = 0; y < 40; y += 5) {
        for (int x = 0; x < 40; x += 3) {
            const PointHDR& p = picture->element(x, y);
            EXPECT_NEAR(p.rgbCache[0], p.rgbCache[1], 1) << x << "," << y;
            EXPECT_NEAR(p.rgbCache[1], p.rgbCache[2], 1) << x << "," << y;
        }
    }
}

TEST(ColorCache, InvalidationTruthTable)
{
    // One row of the table: the selected mask and the arguments going in, then the expected flag
    // and whether the pixel bytes were rewritten.
    struct Case {
        int currentMask;
        bool updateNow, dirtyBefore;
        bool dirtyAfter, updated;
    };
    // The table's rules: with mask 0 selected, the cache is never rewritten and always ends dirty.
    // With mask 3, updateNow rewrites it and leaves it clean; without updateNow, the flag keeps
    // the value it had before.
    const Case cases[] = {
        {0, false, false, true, false}, {0, true, false, true, false}, {0, true, true, true, false},
        {3, true, true, false, true},   {3, true, false, false, true}, {3, false, true, true, false},
        {3, false, false, false, false},
    };
    for (const Case& c : cases) {
        auto picture = syntheticPicture(40, 20);
        picture->currentMask = c.currentMask;
        picture->colorCacheDirty = c.dirtyBefore;
        // Every recomputed cache byte is expected to differ from 7, so a changed byte shows that
        // an update ran.
        picture->element(5, 5).rgbCache[0] = 7; // a sentinel an update overwrites
        picture->invalidateColorCache(c.updateNow);
        EXPECT_EQ(picture->colorCacheDirty, c.dirtyAfter)
            << c.currentMask << " " << c.updateNow << " " << c.dirtyBefore;
        EXPECT_EQ(picture->element(5, 5).rgbCache[0] != 7, c.updated)
            << c.currentMask << " " << c.updateNow << " " << c.dirtyBefore;
    }

    // Selecting a mask refreshes a dirty cache; selecting none does not.
    for (int mask : {0, 4}) {
        auto picture = syntheticPicture(40, 20);
        picture->element(5, 5).rgbCache[0] = 7;
        // A new picture starts dirty. Mask 0 leaves it dirty and untouched; mask 4 rewrites the
        // cache and clears the flag.
        picture->updateColorCacheIfDirty(mask);
        EXPECT_EQ(picture->colorCacheDirty, mask == 0) << mask;
        EXPECT_EQ(picture->element(5, 5).rgbCache[0] != 7, mask != 0) << mask;
        picture->element(5, 5).rgbCache[0] = 7;
        // Only a dirty cache with a mask selected is rewritten, so this second call must leave the
        // sentinel in place.
        picture->updateColorCacheIfDirty(mask); // clean now (or mask 0): nothing
        EXPECT_EQ(picture->element(5, 5).rgbCache[0], 7) << mask;
    }
}

TEST(ColorCache, RenderPixelThroughTheDisplayTable)
{
    auto picture = syntheticPicture(40, 20);
    ToneMapParams block;
    block.preset.brightness = 0.3f;
    picture->setToneMapParams(block);
    unsigned char direct[3];
    // Reference bytes straight from the tone mapper, for comparison with renderPixel.
    HDRImage::toneMapPixelRgb8(*picture, picture->element(17, 9), direct);

    unsigned char rgb[3] = {1, 2, 3};
    // renderPixel returns the buffer it was given. With no table it writes the tone-mapped bytes
    // unchanged.
    EXPECT_EQ(picture->renderPixel(rgb, 17, 9, nullptr), rgb);
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), std::vector<int>(direct, direct + 3));

    // One opaque entry per 24-bit colour. Each entry swaps the lowest and highest bytes of its
    // index. The swap is its own inverse, so the expected red/blue exchange holds whichever byte
    // of the index carries red.
    std::vector<unsigned int> lut(1u << 24);
    for (unsigned int i = 0; i < lut.size(); ++i)
        lut[i] = 0xFF000000u | ((i & 0xFF) << 16) | (i & 0xFF00) | ((i >> 16) & 0xFF); // swaps red and blue
    picture->renderPixel(rgb, 17, 9, lut.data());
    EXPECT_EQ(rgb[0], direct[2]);
    EXPECT_EQ(rgb[1], direct[1]);
    EXPECT_EQ(rgb[2], direct[0]);

    // A table that maps everything to black proves the output comes from the table and not from
    // the pixel.
    std::fill(lut.begin(), lut.end(), 0xFF000000u); // opaque black
    picture->renderPixel(rgb, 17, 9, lut.data());
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0);
}

TEST(ColorCache, WhiteBalanceInputLeavesOutTheEditedLayer)
{
    auto picture = syntheticPicture(40, 20);
    ToneMapParams block;
    block.preset.temperature = 0.2f;
    block.preset.tint = -0.1f;
    block.preset.temperatureLights = 0.4f;
    block.preset.tintLights = 0.05f;
    block.masks[1].enabled = true; // mask 2
    block.masks[1].temperature = 0.5f;
    block.masks[1].tintLights = -0.3f;
    // Opacity is not applied: the expected temperature below is the mask's full 0.5.
    block.masks[1].opacity = 0.25f; // not applied here
    block.masks[4].enabled = false; // mask 5: switched off
    block.masks[4].temperature = 1.0f;
    picture->setToneMapParams(block);
    PointHDR pixel = picture->element(3, 3);
    pixel.mask[1] = 255;
    pixel.mask[4] = 255;

    // The temperature and tint outputs, for the whole range and for the lights.
    float t, n, tL, nL;
    // Editing the whole image: the preset's own values are left out. Only enabled masks covering
    // the pixel contribute, so mask 2 gives its values and the switched-off mask 5 adds nothing.
    picture->currentMask = 0;
    const ColorRgbFloat c = picture->whiteBalanceInput(pixel, t, n, tL, nL);
    // The returned colour is the source colour, before any white balance is applied.
    const Rgb expected = sourceColor(pixel);
    EXPECT_NEAR(c.r, expected.r, 1e-5);
    EXPECT_NEAR(c.g, expected.g, 1e-5);
    EXPECT_NEAR(c.b, expected.b, 1e-5);
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_FLOAT_EQ(n, 0.0f);
    EXPECT_FLOAT_EQ(tL, 0.0f);
    EXPECT_FLOAT_EQ(nL, -0.3f);

    // Editing mask 2: its own values are left out, and the whole-image preset values come back.
    picture->currentMask = 2; // the whole image counts, mask 2 does not
    picture->whiteBalanceInput(pixel, t, n, tL, nL);
    EXPECT_FLOAT_EQ(t, 0.2f);
    EXPECT_FLOAT_EQ(n, -0.1f);
    EXPECT_FLOAT_EQ(tL, 0.4f);
    EXPECT_FLOAT_EQ(nL, 0.05f);

    // With mask 2's weight at zero, nothing contributes while editing the whole image.
    pixel.mask[1] = 0;
    picture->currentMask = 0;
    picture->whiteBalanceInput(pixel, t, n, tL, nL);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(nL, 0.0f);
}

TEST(ColorCache, WhiteBalanceSampleAveragesTheWindowInside)
{
    auto picture = syntheticPicture(40, 20);
    ToneMapParams block;
    block.masks[0].enabled = true;
    block.masks[0].temperature = 1.0f;
    picture->setToneMapParams(block);
    // Mask 1 weight 255 on the single pixel (1, 1): one of nine in the corner window.
    picture->element(1, 1).mask[0] = 255;
    float t, n, tL, nL;
    // The 3 × 3 window at the corner is moved inside the picture to cover (0..2, 0..2) instead of
    // being cut to four pixels. The one fully weighted pixel therefore gives 1.0 / 9.
    const ColorRgbFloat c = picture->sampleWhiteBalance(0, 0, t, n, tL, nL);
    EXPECT_NEAR(t, 1.0f / 9.0f, 1e-6);
    double sum = 0.0;
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x)
            sum += sourceColor(picture->element(x, y)).g;
    EXPECT_NEAR(c.g, sum / 9.0, 1e-5);

    // No pixel in the window around (10, 10) carries mask 1, so the averaged temperature is 0.
    picture->sampleWhiteBalance(10, 10, t, n, tL, nL);
    EXPECT_EQ(t, 0.0f);
}

TEST(ColorCache, LchColourAfterTheHueStage)
{
    auto picture = syntheticPicture(40, 20);
    picture->setToneMapParams(ToneMapParams());
    const PointHDR& p = picture->element(30, 15);
    const Rgb source = sourceColor(p);

    // Neutral block: the hue stage leaves the source colour, clamped.
    ColorRgbFloat c = picture->sampleLchColor(30, 15);
    // The looser tolerance covers the round trip through the hue stage.
    EXPECT_NEAR(c.r, std::clamp(source.r, 0.0, 1.0), 2e-3);
    EXPECT_NEAR(c.g, std::clamp(source.g, 0.0, 1.0), 2e-3);
    EXPECT_NEAR(c.b, std::clamp(source.b, 0.0, 1.0), 2e-3);

    // Neutral rendering: the source colour, not clamped.
    picture->setNeutralPreset(true);
    c = picture->sampleLchColor(30, 15);
    EXPECT_NEAR(c.r, source.r, 1e-5);
    EXPECT_NEAR(c.g, source.g, 1e-5);
    EXPECT_NEAR(c.b, source.b, 1e-5);

    // A half turn of hue moves the colour to its opposite, at the same luminance.
    picture->setNeutralPreset(false);
    ToneMapParams turned;
    turned.preset.hue = 1.8f;
    picture->setToneMapParams(turned);
    c = picture->sampleLchColor(30, 15);
    // Luminance of the source with its negative channels zeroed. The hue turn is expected to keep
    // this within 0.02.
    const double before = 0.299 * std::max(0.0, source.r) + 0.587 * std::max(0.0, source.g) +
                          0.114 * std::max(0.0, source.b);
    EXPECT_NEAR(0.299 * c.r + 0.587 * c.g + 0.114 * c.b, before, 0.02);
    ASSERT_GT(std::abs(source.r - source.g), 0.05); // a coloured pixel
    // The sign of red minus green flips, which shows the hue moved to the opposite side.
    EXPECT_LT((c.r - c.g) * (source.r - source.g), 0.0);
}

namespace {


// Every cached byte of every tile, outside parts of edge tiles included, in tile order and then
// element order, three per element.
std::vector<uint8_t> cacheBytes(HDRImage& picture)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(picture.tileCount()) * kTileElements * 3);
    for (int t = 0; t < picture.tileCount(); ++t)
        for (int i = 0; i < kTileElements; ++i)
            for (int ch = 0; ch < 3; ++ch)
                bytes.push_back(picture.tile(t).pixels[i].rgbCache[ch]);
    return bytes;
}

} // namespace

// The wide kernels and the threads change nothing: the four-lane kernel run
// tile after tile on this thread is the reference, for blocks that take each
// branch (shadows lifted and deepened, emphasizing light up and down, the
// linear and raw source factors).
TEST(ColorCache, SameBytesAtEveryVectorLevelAndThreadCount)
{
    auto picture = mergedSampleRoom();
    ASSERT_TRUE(picture) << "the room sample could not be merged";
    struct Block {
        float brightness, brightnessLights, shadows, emphasizing, midtone, saturation, saturationLights;
        float linear, raw, profile;
    };
    const Block blocks[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
        {0.4f, -0.3f, 0.6f, 0.7f, 0.5f, 0.4f, -0.2f, 0.2f, 0.2f, 1.2f},
        {-0.5f, 0.5f, -0.7f, -0.6f, -0.4f, -0.8f, 0.3f, 0.2f, 0.0f, 0.9f},
    };
    for (const Block& b : blocks) {
        // Each block starts from the default preset, so one block's settings never carry into the
        // next.
        ToneMapParams params = buildToneMapParams(*createDefaultPreset());
        MaskToneMapParams& p = params.preset;
        p.brightness = b.brightness;
        p.brightnessLights = b.brightnessLights;
        p.shadows = b.shadows;
        p.emphasizingLight = b.emphasizing;
        p.emphasizingLightLights = 0.5f * b.emphasizing;
        p.midtoneContrast = b.midtone;
        p.saturation = b.saturation;
        p.saturationLights = b.saturationLights;
        p.gainR = 1.1f;
        p.gainBLights = 0.9f;
        picture->setToneMapParams(params);
        // The factors are set both on the picture (read by updateColorCache) and in `in` (read by
        // the reference kernel). The two sets must match for the bytes to agree.
        picture->linearSourceFactor = b.linear;
        picture->rawSourceFactor = b.raw;
        picture->profileSaturation = b.profile;
        SCOPED_TRACE(testing::Message() << "brightness " << b.brightness << ", shadows " << b.shadows);

        colorcache::Inputs in;
        in.block = params.preset;
        in.linearSourceFactor = b.linear;
        in.rawSourceFactor = b.raw;
        in.profileSaturation = b.profile;
        // The reference runs cacheTile tile by tile on this thread at the SSE2 level.
        const std::vector<uint8_t> reference = atVectorLevel(VectorLevel::Sse2, [&] {
            for (int t = 0; t < picture->tileCount(); ++t)
                colorcache::cacheTile(in, picture->tile(t).pixels);
            return cacheBytes(*picture);
        });
        // Not all one colour: the blocks reach the picture's pixels.
        EXPECT_GT(std::set<uint8_t>(reference.begin(), reference.end()).size(), 100u);
        atEveryVectorLevel([&](VectorLevel) {
            for (int t = 0; t < picture->tileCount(); ++t)
                for (int i = 0; i < kTileElements; ++i)
                    picture->tile(t).pixels[i].rgbCache[0] = 0;
            picture->updateColorCache();
            EXPECT_TRUE(cacheBytes(*picture) == reference);
        });
    }
}
