// Fingerprints of the exact output of tone mapping, of the tile renders in
// every output format and of turns and mirrors, over fixed synthetic inputs.
// Speed work must leave every output word unchanged at every vector level;
// a deliberate change of results updates the expected values here, in the
// same commit, with the reason.
#include "Fingerprint.h"
#include "PictureFixtures.h"
#include "ToneMapFixtures.h"
#include "VectorLevels.h"

#include "hdrimage/Rotation.h"
#include "hdrimage/ToneMapKernel.h"
#include "image/VectorLevel.h"
#include "presets/PresetRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

// The approximate square root the values below were recorded with. Other
// processors' approximations give other last bits; there the test still
// checks that every vector level and thread count agree.
constexpr uint64_t kRecordedSqrt = 0xda714105a162bf27ull;

// The stored fingerprints are compared only when this processor's approximate square root
// fingerprints to the recorded value.
bool recordedApproximation() { return approximateSqrtFingerprint() == kRecordedSqrt; }

class ToneMapGolden : public AtVectorLevel {};

// Runs the parameterised test once for each level in kEveryVectorLevel.
INSTANTIATE_TEST_SUITE_P(Levels, ToneMapGolden,
                         kEveryVectorLevel, vectorLevelParamName);

// Sides that are not multiples of 16 or 32: partial edge tiles, groups of
// pixels running past the picture's last column.
constexpr int kWidth = 103, kHeight = 71;

// The synthetic scene with mask bytes only in a few tiles: masks 2 and 5 in
// a rectangle across two tiles, mask 7 on a single pixel, stroke bytes in a
// band; mask 9 everywhere (for the cases that switch it on).
std::shared_ptr<HDRImage> maskedPicture()
{
    auto picture = fixtures::syntheticPicture(kWidth, kHeight);
    for (int y = 10; y < 21; ++y)
        for (int x = 40; x < 61; ++x) {
            PointHDR& p = picture->element(x, y);
            // Mask bytes are indexed by mask number minus one. The rectangle is x 40..60 and y
            // 10..20; mask[1] rises from 3 to 243 across it, and mask[4] falls from 255 to 165
            // down it.
            p.mask[1] = static_cast<uint8_t>(12 * (x - 40) + 3);
            p.mask[4] = static_cast<uint8_t>(255 - 9 * (y - 10));
        }
    // (100, 70) is the last row near the last column, inside the partial edge tiles.
    picture->element(100, 70).mask[6] = 200;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            PointHDR& p = picture->element(x, y);
            // Mask 9 covers every pixel and wraps modulo 256.
            p.mask[8] = static_cast<uint8_t>((x * 5 + y * 3) % 256);
            // The stroke band is rows 33..39. The largest value, 2 * 102 = 204, still fits a byte.
            if (y >= 33 && y < 40)
                p.stroke = static_cast<uint8_t>(x * 2);
        }
    return picture;
}

void curve(float* table, float bend)
{
    for (int i = 0; i < 256; ++i) {
        const float x = i / 255.0f;
        // Not clamped: for |bend| <= 1 the curve x + bend * x(1 - x) stays in [0, 1]. With bend
        // 0.3, the midpoint becomes 0.575.
        table[i] = x + bend * x * (1.0f - x);
    }
    table[256] = table[255];
}

struct Case {
    const char* name;
    // Edits both the block and the picture's own state. The two words are the expected
    // fingerprints for that setup.
    std::function<void(ToneMapParams&, HDRImage&)> setUp;
    uint64_t render; // every output format of the picture
    uint64_t kernel; // colours before the output clamp and overlay weights of random pixels
};

ToneMapParams defaultBlock() { return buildToneMapParams(*createDefaultPreset()); }

const std::vector<Case>& cases()
{
    // Built once and shared by every vector level's run.
    static const std::vector<Case> list = {
        {"all zero", [](ToneMapParams& p, HDRImage&) { p = *fixtures::neutralParams(); },
         0x4c5ccf493ac7b251ull, 0x94617d07bca406b3ull},
        {"default", [](ToneMapParams& p, HDRImage&) { p = defaultBlock(); }, 0x7ecd581fb2bed3e2ull, 0xa80ae46afe9405aeull},
        {"default, curves", [](ToneMapParams& p, HDRImage&) {
             p = defaultBlock();
             p.preset.identityRgb = false;
             curve(p.preset.curveTableRgb, 0.3f);
             p.preset.identityG = false;
             curve(p.preset.curveTableG, -0.2f);
             // Flagged as the identity: the table must not count.
             curve(p.preset.curveTableB, 0.5f);
         }, 0x549b94c74137d86eull, 0xcdd908b4ceba4b40ull},
        {"values, tables, linear and raw source", [](ToneMapParams& p, HDRImage& picture) {
             // Each case seeds its own generator, so the random layers and the fingerprints stay
             // fixed.
             std::mt19937 rng(21);
             p = *fixtures::neutralParams();
             fixtures::randomLayer(p.preset, rng, 0.6f, true);
             fixtures::randomPointTables(p, rng, 0.4f);
             picture.linearSourceFactor = 0.2f;
             picture.rawSourceFactor = 0.2f;
         }, 0x1eccb86fa57a40c7ull, 0x7d08ad3dd07e4517ull},
        {"half the values 0", [](ToneMapParams& p, HDRImage&) {
             std::mt19937 rng(22);
             p = *fixtures::neutralParams();
             fixtures::randomLayer(p.preset, rng, 0.8f, false);
             // k++ % 2 zeroes every second field, starting with the second one (k = 1).
             int k = 0;
             for (auto field : fixtures::kValueFields)
                 if (k++ % 2)
                     p.preset.*field = 0.0f;
         }, 0xf79f3cb9d352db71ull, 0x83f8e9f514771850ull},
        {"masks on few tiles", [](ToneMapParams& p, HDRImage& picture) {
             std::mt19937 rng(23);
             p = defaultBlock();
             for (int n : {2, 5, 7}) {
                 // Layer blocks are indexed by mask number minus one, while maskEnabled is indexed
                 // by the mask number itself.
                 MaskToneMapParams& m = p.masks[n - 1];
                 fixtures::randomLayer(m, rng, 0.7f, true);
                 m.enabled = true;
                 m.opacity = 0.75f;
                 picture.maskEnabled[n] = true;
             }
             fixtures::randomPointTables(p, rng, 0.3f);
         }, 0xc5e07d5436cd2039ull, 0x3974e17e6463a484ull},
        {"mask everywhere, painting, overlay", [](ToneMapParams& p, HDRImage& picture) {
             std::mt19937 rng(24);
             p = defaultBlock();
             for (int n : {2, 9}) {
                 MaskToneMapParams& m = p.masks[n - 1];
                 fixtures::randomLayer(m, rng, 0.5f, true);
                 m.enabled = true;
                 m.opacity = 0.5f;
                 picture.maskEnabled[n] = true;
             }
             picture.currentMask = 9;
             picture.paintStrength = 0.6f;
         }, 0x7b30fdce3519cf72ull, 0x196caf2c6b16f25eull},
        {"twelve masks, overlay of another", [](ToneMapParams& p, HDRImage& picture) {
             std::mt19937 rng(25);
             p = *fixtures::neutralParams();
             fixtures::randomLayer(p.preset, rng, 0.5f, true);
             for (int n = 1; n <= 12; ++n) {
                 MaskToneMapParams& m = p.masks[n - 1];
                 fixtures::randomLayer(m, rng, 0.5f, true);
                 m.enabled = true;
                 // Opacities cycle with n % 4: mask 1 gets 0.5, 2 gets 0.75, 3 gets 1.0 and 4 gets
                 // 0.25.
                 m.opacity = 0.25f + 0.25f * (n % 4);
                 picture.maskEnabled[n] = true;
             }
             fixtures::randomPointTables(p, rng, 0.4f);
             picture.currentMask = 5;
             picture.paintStrength = -0.7f;
             picture.overlayMask = 2;
         }, 0xfa30542a54f8d404ull, 0xa792afe84abe3f32ull},
    };
    return list;
}

// The case's block and state on the masked picture.
std::shared_ptr<HDRImage> preparedPicture(const Case& c)
{
    auto picture = maskedPicture();
    ToneMapParams block = *fixtures::neutralParams();
    c.setUp(block, *picture);
    // The picture fields that setUp wrote are read out before setToneMapParams and written back
    // after it, so the case's values are the ones in effect whatever that call does to them.
    const float linear = picture->linearSourceFactor, raw = picture->rawSourceFactor;
    const int current = picture->currentMask, overlay = picture->overlayMask;
    const float strength = picture->paintStrength;
    picture->setToneMapParams(block);
    picture->linearSourceFactor = linear;
    picture->rawSourceFactor = raw;
    picture->currentMask = current;
    picture->overlayMask = overlay;
    picture->paintStrength = strength;
    picture->invalidate();
    return picture;
}

template <typename Color>
uint64_t tileByTile(HDRImage& picture, void (*kernel)(HDRImage&, TileBuffer<PointHDR>&, TileBuffer<Color>&),
                    uint64_t h)
{
    // The image has the picture's size, so its tile t covers the same pixels as the picture's tile
    // t.
    ImageRGB<Color> serial(kWidth, kHeight);
    for (int t = 0; t < picture.tileCount(); ++t)
        kernel(picture, picture.tile(t), serial.tile(t));
    return fingerprint<Color>(serial, h);
}

// Every format of the whole picture, rendered in parallel; each must equal
// the same kernel run tile by tile on one thread.
uint64_t renderFingerprint(HDRImage& picture)
{
    // The formats chain into one value: each starts from the previous h, and its one-thread check
    // starts from that same value, so the two sides can match.
    uint64_t h = kFingerprintStart;
    ImageRgb16 rgb16(kWidth, kHeight);
    picture.convertToRgb16(rgb16);
    h = fingerprint<ColorRgb16>(rgb16, h);
    EXPECT_EQ(h, tileByTile(picture, &HDRImage::toneMapTileRgb16, kFingerprintStart)) << "Rgb16, one thread";

    const uint64_t start8 = h;
    ImageRgb8 rgb8(kWidth, kHeight);
    picture.convertToRgb8(rgb8);
    h = fingerprint<ColorRgb8>(rgb8, h);
    EXPECT_EQ(h, tileByTile(picture, &HDRImage::toneMapTileRgb8, start8)) << "Rgb8, one thread";

    const uint64_t startFloat = h;
    ImageRgbFloat rgbFloat(kWidth, kHeight);
    picture.convertToRgbFloat(rgbFloat);
    h = fingerprint<ColorRgbFloat>(rgbFloat, h);
    EXPECT_EQ(h, tileByTile(picture, &HDRImage::toneMapTileRgbFloat, startFloat)) << "RgbFloat, one thread";

    // The display buffer with the overlay byte.
    const uint64_t startDisplay = h;
    picture.invalidate();
    picture.renderTilesRgbx8(0, 0, kWidth, kHeight, picture.rendered);
    h = fingerprint<ColorRgbx8>(picture.rendered, h);
    EXPECT_EQ(h, tileByTile(picture, &HDRImage::toneMapTileRgbx8, startDisplay)) << "Rgbx8, one thread";

    // Single pixels (the colour readout) agree with the tiles.
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 9) {
            // Samples every seventh row and ninth column.
            unsigned char rgb[3];
            HDRImage::toneMapPixelRgb8(picture, picture.element(x, y), rgb);
            EXPECT_EQ(rgb[0], rgb8.pixel(x, y).r) << x << "," << y;
            EXPECT_EQ(rgb[1], rgb8.pixel(x, y).g) << x << "," << y;
            EXPECT_EQ(rgb[2], rgb8.pixel(x, y).b) << x << "," << y;
        }
    return h;
}

uint64_t kernelFingerprint(const HDRImage& picture)
{
    // The same seed and count for every case, so only the block and the state change the words.
    std::mt19937 rng(99);
    const int count = 2048;
    const std::vector<PointHDR> pixels = fixtures::randomPixels(count, rng);
    std::vector<float> rgb(3 * count);
    std::vector<int> overlay(count);
    const tonemap::ToneMapSetup setup(picture.toneMapParams, picture.toneMapState());
    tonemap::toneMapColors(setup, pixels.data(), count, rgb.data(), overlay.data());
    // The overlay fingerprint continues from the colour one, giving one word for both.
    uint64_t h = fingerprintBytes(rgb.data(), rgb.size() * sizeof(float));
    return fingerprintBytes(overlay.data(), overlay.size() * sizeof(int), h);
}

TEST_P(ToneMapGolden, RendersAndKernelKeepTheirWords)
{
    const bool recorded = recordedApproximation();
    for (const Case& c : cases()) {
        auto picture = preparedPicture(c);
        const uint64_t render = renderFingerprint(*picture);
        const uint64_t kernel = kernelFingerprint(*picture);
        if (recorded) {
            // The hex value in the message lets a deliberate change be copied into the table.
            EXPECT_EQ(c.render, render) << c.name << ": render 0x" << std::hex << render;
            EXPECT_EQ(c.kernel, kernel) << c.name << ": kernel 0x" << std::hex << kernel;
        } else {
            // Elsewhere the baseline level is the reference.
            uint64_t baseRender, baseKernel;
            {
                // The limit to Sse2 lasts only inside these braces, so the comparisons below run
                // after it ends.
                ScopedVectorLevelLimit baseline(VectorLevel::Sse2);
                auto base = preparedPicture(c);
                baseRender = renderFingerprint(*base);
                baseKernel = kernelFingerprint(*base);
            }
            EXPECT_EQ(baseRender, render) << c.name;
            EXPECT_EQ(baseKernel, kernel) << c.name;
        }
    }
}

TEST(ToneMapGoldenTurns, TurnsAndMirrorsKeepTheirWords)
{
    struct Size {
        int width, height;
        uint64_t left, right, horizontal, vertical;
    };
    // For 1x45, a left turn keeps the elements in the same order as the horizontal flip, which
    // changes nothing, and a right turn reverses them as the vertical flip does, so these pairs of
    // words are equal.
    const Size sizes[] = {
        {103, 71, 0x6ac1c168cc0d74b9ull, 0xcbccdcf605e88ec9ull, 0xbe880cf13816d55dull, 0x9d940f6559dffce5ull},
        {64, 96, 0x037dbf6a380947f0ull, 0xd1f6f2c10e906fdcull, 0x4e583687613132a0ull, 0xd0e7a1cf14e3820cull},
        {33, 170, 0x5001206af17ee349ull, 0xfbc35e28b5710b11ull, 0x8716574f97784cf9ull, 0x8b2eaf865d0a9d99ull},
        {1, 45, 0xc65e1685468b9d2aull, 0x3763899ed640aa46ull, 0xc65e1685468b9d2aull, 0x3763899ed640aa46ull},
    };
    for (const Size& s : sizes) {
        // For example, 103x71 gives seed 103071.
        const unsigned seed = static_cast<unsigned>(s.width * 1000 + s.height);
        Buffer2D<PointHDR> left = fixtures::labelled(s.width, s.height, seed);
        rotateBufferLeft(left);
        EXPECT_EQ(s.left, fingerprint(left)) << s.width << "x" << s.height << " left 0x" << std::hex
                                             << fingerprint(left);
        Buffer2D<PointHDR> right = fixtures::labelled(s.width, s.height, seed);
        rotateBufferRight(right);
        EXPECT_EQ(s.right, fingerprint(right)) << s.width << "x" << s.height << " right 0x" << std::hex
                                               << fingerprint(right);
        Buffer2D<PointHDR> horizontal = fixtures::labelled(s.width, s.height, seed);
        flipBufferHorizontal(horizontal);
        EXPECT_EQ(s.horizontal, fingerprint(horizontal)) << s.width << "x" << s.height << " horizontal 0x"
                                                         << std::hex << fingerprint(horizontal);
        Buffer2D<PointHDR> vertical = fixtures::labelled(s.width, s.height, seed);
        flipBufferVertical(vertical);
        EXPECT_EQ(s.vertical, fingerprint(vertical)) << s.width << "x" << s.height << " vertical 0x" << std::hex
                                                     << fingerprint(vertical);
    }
}

} // namespace
