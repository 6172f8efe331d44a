// The picture's render cache, its output formats and the display rows.
#include "PictureFixtures.h"
#include "ToneMapFixtures.h"

#include "hdrimage/ToneMapKernel.h"
#include "presets/PresetRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// A recognisable value no kernel writes into the fourth byte of a pixel
// whose overlay is off.
constexpr unsigned char kSentinel = 77;

// Writes kSentinel into the fourth byte of every pixel of every rendered tile, so a tile that
// still carries it later was not rewritten by any kernel since this call.
void markRenderedWithSentinel(HDRImage& picture)
{
    for (int t = 0; t < picture.rendered.tileCount(); ++t)
        for (int i = 0; i < kTileElements; ++i)
            picture.rendered.tile(t).pixels[i].extra = kSentinel;
}

// Looks only at the tile's first pixel: a kernel that rewrote tile t replaced that byte, so one
// pixel is enough to tell a repainted tile from a skipped one.
bool tileMarked(HDRImage& picture, int t) { return picture.rendered.tile(t).pixels[0].extra == kSentinel; }

std::unique_ptr<ToneMapParams> lookParams()
{
    // The fixed seed 5 gives every test that calls this the same random layer, at range 0.5, over
    // otherwise neutral parameters.
    std::mt19937 rng(5);
    auto p = fixtures::neutralParams();
    fixtures::randomLayer(p->preset, rng, 0.5f, true);
    return p;
}

// Rows of a destination image kept in one vector.
struct RowSink {
    // Rows are packed with no padding, so row r starts at r * stride; for example, width 50 at 4
    // bytes gives a stride of 200 and, for 30 rows, 6000 bytes.
    int stride;
    std::vector<unsigned char> bytes;
    RowSink(int width, int height, int bytesPerPixel)
        : stride(width * bytesPerPixel), bytes(static_cast<size_t>(stride) * height)
    {
    }
    // The returned callable captures this, so the sink must stay alive, and its vector must not be
    // resized, while a render writes through it.
    Image::Rows rows()
    {
        return [this](int row) { return bytes.data() + static_cast<size_t>(row) * stride; };
    }
    // Assumes 4 bytes per pixel and reads the word in native byte order; memcpy avoids an
    // unaligned load at any x.
    uint32_t word(int x, int y) const
    {
        uint32_t w;
        std::memcpy(&w, bytes.data() + static_cast<size_t>(y) * stride + 4 * x, 4);
        return w;
    }
};

TEST(HDRImageRender, NewPictureState)
{
    auto picture = fixtures::syntheticPicture(70, 40);
    EXPECT_EQ(picture->pixelFormat(), Rgb8);
    EXPECT_EQ(picture->width(), 70);
    EXPECT_EQ(picture->height(), 40);
    EXPECT_EQ(picture->renderVersion, 1);
    EXPECT_EQ(picture->hdrDataVersion, 2);
    EXPECT_EQ(picture->rendered.width(), 70);
    EXPECT_EQ(picture->paintBuffer.height, 40);
    // The picture keeps 13 enable flags, while only the first 12 masks have their opacity checked
    // to be 1.
    EXPECT_EQ(picture->maskEnabled.size(), 13u);
    for (int m = 0; m < 12; ++m)
        EXPECT_EQ(picture->toneMapParams.masks[m].opacity, 1.0f);
    EXPECT_EQ(picture->linearSourceFactor, 0.0f);
    EXPECT_EQ(picture->overlayMask, -1);
}

TEST(HDRImageRender, CacheRendersOnlyStaleTiles)
{
    auto picture = fixtures::syntheticPicture(100, 70); // 4 x 3 tiles
    picture->setToneMapParams(*lookParams());
    // A full render brings every source tile's version up to the picture's renderVersion, which is
    // what marks it as current.
    picture->renderTilesRgbx8(0, 0, 100, 70, picture->rendered);
    for (int t = 0; t < picture->tileCount(); ++t)
        EXPECT_EQ(picture->tile(t).version, picture->renderVersion);

    // A second render runs no kernel: marks survive.
    markRenderedWithSentinel(*picture);
    // Nothing is stale, so this render must leave all sentinels in place.
    picture->renderTilesRgbx8(0, 0, 100, 70, picture->rendered);
    for (int t = 0; t < picture->tileCount(); ++t)
        EXPECT_TRUE(tileMarked(*picture, t)) << t;

    // A tile reset by a mask operation renders again on its own.
    picture->tile(5).version = 0;
    picture->renderTilesRgbx8(0, 0, 100, 70, picture->rendered);
    for (int t = 0; t < picture->tileCount(); ++t)
        EXPECT_EQ(tileMarked(*picture, t), t != 5) << t;

    // Every state change repaints everything, even when nothing changed.
    const auto changes = {
        +[](HDRImage& p) { p.setToneMapParams(p.toneMapParams); },
        +[](HDRImage& p) { p.setNeutralPreset(p.neutralPresetOn); },
        +[](HDRImage& p) { p.setOverlayMask(p.overlayMask); },
        +[](HDRImage& p) { p.invalidate(); },
    };
    for (auto change : changes) {
        markRenderedWithSentinel(*picture);
        // The sentinels are laid before the change, so any tile that still shows one after the
        // render was skipped.
        change(*picture);
        picture->renderTilesRgbx8(0, 0, 100, 70, picture->rendered);
        for (int t = 0; t < picture->tileCount(); ++t)
            EXPECT_FALSE(tileMarked(*picture, t)) << t;
    }

    // The colour profile alone leaves rendered tiles as they are.
    markRenderedWithSentinel(*picture);
    // A profile change must not make tiles stale; only tile 0 is sampled.
    picture->setColorProfile(srgbProfile());
    picture->renderTilesRgbx8(0, 0, 100, 70, picture->rendered);
    EXPECT_TRUE(tileMarked(*picture, 0));
}

TEST(HDRImageRender, LazyViewRendersTheEagerCopysPixelsOnlyWhereAsked)
{
    // Masks and stroke drawn too: the view averages every byte of a record.
    auto picture = HDRImage::create(fixtures::labelled(300, 200, 9), false);
    picture->setToneMapParams(*lookParams());
    // For each scale, the eagerly scaled copy and the lazy view must agree in size and in every
    // byte of the window they render.
    for (float scale : {0.5f, 0.3f, 2.0f / 3.0f}) {
        auto eager = HDRImage::createScaled(*picture, scale, true);
        auto view = HDRImage::createScaledView(*picture, scale, true);
        ASSERT_EQ(view->width(), eager->width());
        ASSERT_EQ(view->height(), eager->height());
        // The eager copy renders its whole cache so that its rendered tiles can serve as the
        // reference in the per-tile comparison below.
        eager->renderTilesRgbx8(0, 0, eager->width(), eager->height(), eager->rendered);

        // A window of the view, as a scrolled screen shows it.
        const int x = 37, y = 21, w = 50, h = 30;
        RowSink fromView(w, h, 4), fromCopy(w, h, 4);
        view->renderArgb32(fromView.rows(), x, y, w, h, 1.0f, nullptr);
        eager->renderArgb32(fromCopy.rows(), x, y, w, h, 1.0f, nullptr);
        EXPECT_EQ(fromView.bytes, fromCopy.bytes) << scale;

        for (int t = 0; t < view->tileCount(); ++t) {
            // Tile origin in pixels: tilesX = 5 and t = 7 give column 2, row 1, so the origin is
            // (64, 32).
            const int tx = t % view->tilesX * kTileSize, ty = t / view->tilesX * kTileSize;
            // Half-open overlap of the tile with the window. Columns 37 to 86 touch tile columns 1
            // and 2, and rows 21 to 50 touch tile rows 0 and 1, so only those four tiles may be
            // ready.
            const bool under = tx < x + w && tx + kTileSize > x && ty < y + h && ty + kTileSize > y;
            EXPECT_EQ(view->tile(t).ready, under) << scale << " tile " << t;
            if (!under)
                continue;
            // Both the averaged source records and the rendered bytes of each touched tile must
            // match the eager copy exactly.
            EXPECT_EQ(std::memcmp(view->tile(t).pixels, eager->tile(t).pixels, kTileElements * sizeof(PointHDR)), 0)
                << scale << " tile " << t;
            EXPECT_EQ(std::memcmp(view->rendered.tile(t).pixels, eager->rendered.tile(t).pixels,
                                  kTileElements * sizeof(ColorRgbx8)),
                      0)
                << scale << " tile " << t;
        }
    }
}

TEST(HDRImageRender, RegionSelectsTileColumns)
{
    struct Case {
        int x;
        int column;
    };
    // The cases sit on both sides of the tile borders at 32 and 64, so x / 32 picks the column
    // that alone must be rendered.
    for (const Case c : {Case{31, 0}, Case{32, 1}, Case{63, 1}, Case{64, 2}}) {
        // A fresh picture for each case keeps tiles rendered by an earlier case from counting.
        auto picture = fixtures::syntheticPicture(96, 64); // 3 x 2 tiles
        RowSink sink(1, 64, 4);
        picture->renderArgb32(sink.rows(), c.x, 0, 1, 64, 1.0f, {});
        for (int t = 0; t < picture->tileCount(); ++t)
            EXPECT_EQ(picture->rendered.tile(t).version == picture->renderVersion, t % 3 == c.column)
                << "x " << c.x << " tile " << t;
    }
}

TEST(HDRImageRender, ConversionsAgreeAcrossFormatsAndTruncate)
{
    // 8-bit and 16-bit outputs are the float output truncated, not rounded, and
    // the display buffer holds the same bytes as the 8-bit conversion.
    auto picture = fixtures::syntheticPicture(75, 50);
    picture->setToneMapParams(*lookParams());
    ImageRgbFloat f(75, 50);
    ImageRgb16 s(75, 50);
    ImageRgb8 e(75, 50);
    picture->convertToRgbFloat(f);
    picture->convertToRgb16(s);
    picture->convertToRgb8(e);
    // Rendering the display cache here fills the 8-bit tiles that the `shown` comparison reads.
    picture->computeHistogram(); // renders `rendered`
    int fractionsAboveHalf = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 75; ++x) {
            const float channels[3] = {f.pixel(x, y).r, f.pixel(x, y).g, f.pixel(x, y).b};
            const unsigned short words[3] = {s.pixel(x, y).r, s.pixel(x, y).g, s.pixel(x, y).b};
            const unsigned char bytes[3] = {e.pixel(x, y).r, e.pixel(x, y).g, e.pixel(x, y).b};
            const unsigned char shown[3] = {picture->rendered.pixel(x, y).r, picture->rendered.pixel(x, y).g,
                                            picture->rendered.pixel(x, y).b};
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_GE(channels[ch], 0.0f);
                ASSERT_LE(channels[ch], 1.0f);
                // Truncation, not rounding: a channel of 0.5 gives 32767.5 and is expected as
                // 32767.
                ASSERT_EQ(words[ch], static_cast<int>(channels[ch] * 65535.0f)) << x << "," << y;
                ASSERT_EQ(bytes[ch], static_cast<int>(channels[ch] * 255.0f)) << x << "," << y;
                ASSERT_EQ(shown[ch], bytes[ch]) << x << "," << y;
                const float scaled = channels[ch] * 255.0f;
                // Counts the channels whose 8-bit fraction exceeds one half. For these, rounding
                // would give a byte one higher than truncation does, so the checks above only tell
                // the two apart if enough of them occur.
                fractionsAboveHalf += scaled - static_cast<int>(scaled) > 0.5f;
            }
        }
    }
    EXPECT_GT(fractionsAboveHalf, 100); // rounding would have shown
}

TEST(HDRImageRender, ParallelRenderEqualsTileByTileKernel)
{
    auto picture = fixtures::syntheticPicture(130, 97);
    picture->setToneMapParams(*lookParams());
    ImageRgb16 parallel(130, 97);
    picture->convertToRgb16(parallel);
    ImageRgb16 serial(130, 97);
    // Runs the per-tile 16-bit kernel on one thread; tile t of the output image covers the same
    // pixels as source tile t.
    for (int t = 0; t < picture->tileCount(); ++t)
        HDRImage::toneMapTileRgb16(*picture, picture->tile(t), serial.tile(t));
    for (int t = 0; t < picture->tileCount(); ++t)
        ASSERT_EQ(0, std::memcmp(parallel.tile(t).pixels, serial.tile(t).pixels, kTileElements * sizeof(ColorRgb16)))
            << t;
}

// Large enough that each worker takes runs of several tiles, some of them
// up to date already, the region's edges cutting through runs.
TEST(HDRImageRender, RegionRendersEveryStaleTileOnceInRuns)
{
    // 950 = 29 * 32 + 22 and 630 = 19 * 32 + 22, so the last column and the last row of tiles are
    // only partly covered by the picture.
    const int width = 950, height = 630; // 30 x 20 tiles, partial at the right and bottom
    auto picture = fixtures::syntheticPicture(width, height);
    picture->setToneMapParams(*lookParams());
    picture->renderTilesRgbx8(0, 0, width, height, picture->rendered);
    markRenderedWithSentinel(*picture);
    // Every third tile becomes stale while keeping its sentinel, so the tiles that must render are
    // mixed with current ones inside each worker's run.
    for (int t = 0; t < picture->tileCount(); t += 3)
        picture->rendered.tile(t).version = 0;

    // 45 / 32 = 1 and 900 / 32 = 28 give columns 1 to 28; 40 / 32 = 1 gives the first row, and 630
    // reaches the last row, 19.
    const int x0 = 45, y0 = 40, x1 = 901, y1 = 630; // tile columns 1 .. 28, rows 1 .. 19
    picture->renderTilesRgbx8(x0, y0, x1, y1, picture->rendered);
    ImageRgbx8 expected(width, height);
    for (int t = 0; t < picture->tileCount(); ++t) {
        const int tx = t % picture->tilesX, ty = t / picture->tilesX;
        // There is no upper row bound because the region extends to the bottom edge.
        const bool inside = tx >= 1 && tx <= 28 && ty >= 1;
        // Tiles outside the region, and current tiles inside it, must keep the sentinel.
        if (!inside || t % 3 != 0) {
            EXPECT_TRUE(tileMarked(*picture, t)) << t;
            continue;
        }
        EXPECT_EQ(picture->rendered.tile(t).version, picture->renderVersion) << t;
        // The reference comes from the single-tile kernel, written into a separate image so it
        // cannot disturb the cache under test.
        HDRImage::toneMapTileRgbx8(*picture, picture->tile(t), expected.tile(t));
        ASSERT_EQ(0, std::memcmp(picture->rendered.tile(t).pixels, expected.tile(t).pixels,
                                 kTileElements * sizeof(ColorRgbx8)))
            << t;
    }
}

TEST(HDRImageRender, PixelKernelMatchesTileKernel)
{
    auto picture = fixtures::syntheticPicture(64, 32);
    picture->setToneMapParams(*lookParams());
    ImageRgb8 tiles(64, 32);
    picture->convertToRgb8(tiles);
    // Samples every fifth column and every third row, comparing the single-pixel kernel on the
    // source record with the tile conversion.
    for (int y = 0; y < 32; y += 3) {
        for (int x = 0; x < 64; x += 5) {
            unsigned char rgb[3];
            HDRImage::toneMapPixelRgb8(*picture, picture->element(x, y), rgb);
            EXPECT_EQ(rgb[0], tiles.pixel(x, y).r);
            EXPECT_EQ(rgb[1], tiles.pixel(x, y).g);
            EXPECT_EQ(rgb[2], tiles.pixel(x, y).b);
        }
    }
}

TEST(HDRImageRender, ConversionLeavesDisplayStale)
{
    auto picture = fixtures::syntheticPicture(64, 64);
    RowSink sink(64, 64, 4);
    picture->renderArgb32All(sink.rows(), {});
    markRenderedWithSentinel(*picture);
    ImageRgb16 converted(64, 64);
    // After the conversion, the next display render is expected to rewrite every tile, so the
    // sentinels must all be gone.
    picture->convertToRgb16(converted);
    picture->renderArgb32All(sink.rows(), {});
    for (int t = 0; t < picture->tileCount(); ++t)
        EXPECT_FALSE(tileMarked(*picture, t));
}

TEST(HDRImageRender, ExportRowsRenderAgainAndScale)
{
    auto picture = fixtures::syntheticPicture(64, 64);
    RowSink direct(64, 64, 4);
    picture->renderArgb32All(direct.rows(), {});
    markRenderedWithSentinel(*picture);
    // 6 bytes per pixel hold three 16-bit channels.
    RowSink words(32, 32, 6);
    // Scale 2 samples source pixel (2x, 2y) for output pixel (x, y); this render also rewrites
    // tile 0.
    picture->renderRgb16(words.rows(), 0, 0, 32, 32, 2.0f, {}); // every second pixel
    EXPECT_FALSE(tileMarked(*picture, 0));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint16_t r;
            std::memcpy(&r, words.bytes.data() + y * words.stride + 6 * x, 2);
            // 16-bit output is the display byte times 257, so 255 becomes 65535 and 128 becomes
            // 32896.
            EXPECT_EQ(r, picture->rendered.pixel(2 * x, 2 * y).r * 257);
        }

    // With a transform, 8-bit values enter as value * 257; identity gives them back.
    std::vector<unsigned short> seen;
    // The lock keeps the appends apart should the renderer call the transform from more than one
    // thread.
    std::mutex seenLock;
    RowSink transformed(64, 64, 4);
    // The transform receives count pixels as 3 * count interleaved values; this one only records
    // them and changes nothing.
    picture->renderArgb32All(transformed.rows(), [&](unsigned short* rgb, int count) {
        std::lock_guard<std::mutex> guard(seenLock);
        seen.insert(seen.end(), rgb, rgb + 3 * count);
    });
    // Every value being a multiple of 257 shows it came from an 8-bit channel widened by 257.
    for (unsigned short v : seen)
        ASSERT_EQ(v % 257, 0);
    // An unchanged transform must produce the same bytes as rendering with no transform.
    EXPECT_EQ(transformed.bytes, direct.bytes);
}

// Display rows through the lookup table, with the mask overlay.
class OverlayTest : public ::testing::Test {
protected:
    static std::vector<unsigned int>& identityLut()
    {
        // Built once and shared by all tests: 2^24 entries, one for each 24-bit colour. Entry i is
        // i with alpha 0xFF, so a lookup of packed RGB gives 0xFFRRGGBB.
        static std::vector<unsigned int> lut = [] {
            std::vector<unsigned int> table(1u << 24);
            for (unsigned i = 0; i < table.size(); ++i)
                table[i] = 0xFF000000u | i;
            return table;
        }();
        return lut;
    }

    void SetUp() override
    {
        // Mask byte index k - 1 holds mask k. Mask 3 ramps as 6x, reaching 234 at x = 39 so it
        // stays inside a byte, mask 5 ramps the other way, and every stroke byte is 128.
        picture = fixtures::syntheticPicture(40, 8);
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 8; ++y) {
                PointHDR& p = picture->element(x, y);
                p.mask[2] = static_cast<uint8_t>(6 * x);     // mask 3
                p.mask[4] = static_cast<uint8_t>(255 - 6 * x); // mask 5
                p.stroke = 128;
            }
        picture->maskEnabled[3] = picture->maskEnabled[5] = true;
        // The overlay switches are global, so TearDown puts them back for tests that run later.
        maskOverlayVisible = true;
        maskOverlaySuppressed = false;
        maskOverlayColor = 1;
    }
    void TearDown() override
    {
        maskOverlayVisible = false;
        maskOverlaySuppressed = false;
        maskOverlayColor = 1;
    }

    // Expected 0xAARRGGBB of display pixel x given the overlay weight a.
    static uint32_t blend(uint32_t c, unsigned a, bool green)
    {
        // Byte k of 0xAARRGGBB counts from blue upward. Green puts 255 in the green byte and
        // otherwise it goes in red; alpha blends toward 0 like the other channels.
        const unsigned o[4] = {0u, green ? 255u : 0u, green ? 0u : 255u, 0u};
        uint32_t out = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned ck = (c >> (8 * k)) & 0xFF;
            // Each channel moves toward the midpoint of overlay and pixel by weight a/256. With ck
            // = 100, o = 255 and a = 128: (177 * 128 + 100 * 128) >> 8 = 138, while a = 0 leaves
            // ck as it was.
            out |= ((((((o[k] + ck) >> 1) * a) + ck * (256 - a)) >> 8) & 0xFF) << (8 * k);
        }
        return out;
    }

    // Display row 0 and the overlay weights the renderer used.
    void render(RowSink& sink) { picture->renderArgb32Lut(sink.rows(), 0, 0, 40, 8, 1.0f, identityLut().data()); }
    uint32_t plain(int x) const
    {
        // The pixel as the identity table returns it when no overlay is blended.
        const ColorRgbx8& p = picture->rendered.pixel(x, 0);
        return 0xFF000000u | (p.r << 16) | (p.g << 8) | p.b;
    }

    std::shared_ptr<HDRImage> picture;
};

TEST_F(OverlayTest, ExplicitMaskShowsItsStoredWeight)
{
    picture->currentMask = 5;
    picture->paintStrength = 1.0f;
    // The overlay mask differs from the current mask, so its stored ramp is shown with no stroke
    // merged, even though the visibility switch is off.
    picture->setOverlayMask(3);
    maskOverlayVisible = false; // an explicit overlay mask shows anyway
    RowSink sink(40, 8, 4);
    render(sink);
    for (int x = 0; x < 40; ++x) {
        // The fourth byte of each rendered pixel holds the overlay weight that was used.
        ASSERT_EQ(picture->rendered.pixel(x, 0).extra, 6 * x);
        ASSERT_EQ(sink.word(x, 0), blend(plain(x), 6 * x, true)) << x;
    }
}

TEST_F(OverlayTest, CurrentMaskShowsWeightWithStroke)
{
    picture->currentMask = 3;
    picture->paintStrength = 0.5f;
    picture->setOverlayMask(3);
    maskOverlayColor = 2;
    RowSink sink(40, 8, 4);
    render(sink);
    for (int x = 0; x < 40; ++x) {
        // The stroke (128/255 at strength 0.5) is merged as committing would store it.
        const float F = (6 * x) * 0.003921569f, W = 128 * 0.003921569f * 0.5f;
        const int a = static_cast<int>(((1.0f - W) * F + W) * 255.0f + 0.5f);
        ASSERT_EQ(picture->rendered.pixel(x, 0).extra, a) << x;
        // In these tests colour 1 gives the green blend and colour 2 the red one.
        ASSERT_EQ(sink.word(x, 0), blend(plain(x), a, false)) << x;
    }
}

TEST_F(OverlayTest, SuppressedNeutralOrOffShowsNoOverlay)
{
    // Renders, then requires every pixel of row 0 to match the plain lookup, with no blend at all.
    const auto check = [this](const char* what) {
        RowSink sink(40, 8, 4);
        render(sink);
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(sink.word(x, 0), plain(x)) << what << " " << x;
    };
    picture->currentMask = 3;
    // The current mask is set and the overlay is visible, so suppression alone must hide it.
    picture->setOverlayMask(-1);
    maskOverlaySuppressed = true;
    check("suppressed");
    maskOverlaySuppressed = false;
    picture->resetOverlayMask(); // 0: the preview's setting
    check("overlay mask 0");
    picture->setOverlayMask(3);
    // The neutral preset hides the overlay and also leaves a weight of 0 in every rendered pixel.
    picture->setNeutralPreset(true);
    check("neutral");
    for (int x = 0; x < 40; ++x)
        EXPECT_EQ(picture->rendered.pixel(x, 0).extra, 0);
    picture->setNeutralPreset(false);
    picture->setOverlayMask(-1);
    // With no explicit overlay mask and visibility off, nothing is blended.
    maskOverlayVisible = false;
    check("not visible");
}

TEST_F(OverlayTest, FromColumnAndRowLeavesEarlierPixels)
{
    RowSink sink(40, 8, 4);
    // The fill marks bytes the render does not reach; a rendered word never equals 0xABABABAB
    // because the table sets alpha to 0xFF.
    std::fill(sink.bytes.begin(), sink.bytes.end(), 0xAB);
    // Starting at column 3 and row 2, every pixel left of column 3 or above row 2 must keep the
    // fill.
    picture->renderArgb32LutFrom(sink.rows(), 3, 2, 0, 0, 40, 8, 1.0f, identityLut().data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(sink.word(x, y) == 0xABABABABu, x < 3 || y < 2) << x << "," << y;
}

} // namespace

namespace {

TEST(HDRImageRender, BuiltInPresetsRenderFiniteAndDistinct)
{
    const PresetPtr presets[] = {createDefaultPreset(), createInteriorPreset(), createLandscapePreset(),
                                 createLdrPreset(),     createNaturalPreset(),  createNeutralPreset(),
                                 createNightPreset()};
    auto picture = fixtures::syntheticPicture(70, 45);
    picture->linearSourceFactor = 0.2f; // as merged from RAW, so every stage has work
    picture->rawSourceFactor = 0.2f;
    std::vector<std::vector<uint16_t>> renders;
    for (const PresetPtr& preset : presets) {
        // Each built-in preset is applied in turn, and its float colours and 16-bit output are
        // checked.
        const ToneMapParams block = buildToneMapParams(*preset);
        picture->setToneMapParams(block);
        // The pipeline's colours before the output clamp, which would hide a NaN.
        tonemap::ToneMapState state;
        state.linearSourceFactor = state.rawSourceFactor = 0.2f;
        // The setup is built from the block as the picture stores it after setToneMapParams,
        // together with the same source factors.
        const tonemap::ToneMapSetup setup(picture->toneMapParams, state);
        std::vector<float> rgb(3 * kTileElements);
        for (int t = 0; t < picture->tileCount(); ++t) {
            // Each whole tile of kTileElements records is mapped, and any NaN or infinity fails
            // the test.
            tonemap::toneMapColors(setup, picture->tile(t).pixels, kTileElements, rgb.data());
            for (float v : rgb)
                ASSERT_TRUE(std::isfinite(v)) << preset->name.toStdString() << " tile " << t;
        }
        ImageRgb16 out(70, 45);
        picture->convertToRgb16(out);
        std::vector<uint16_t> words;
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 70; ++x)
                words.insert(words.end(), {out.pixel(x, y).r, out.pixel(x, y).g, out.pixel(x, y).b});
        // The output is compared with every earlier preset's, so any two identical renders among
        // the seven are reported.
        for (size_t k = 0; k < renders.size(); ++k)
            EXPECT_NE(renders[k], words) << preset->name.toStdString() << " renders like preset " << k;
        renders.push_back(std::move(words));
    }
}

} // namespace
