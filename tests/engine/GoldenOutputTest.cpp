// Fingerprints of the exact output of the heavy engine passes over fixed
// synthetic inputs. Speed work must leave every output word unchanged; a
// deliberate change of results updates the expected values here, in the same
// commit, with the reason.
#include "Fingerprint.h"
#include "TexturedPlane.h"
#include "VectorLevels.h"

#include "engine/align/Alignment.h"
#include "engine/layers/cleaner/ContrastCleaner.h"
#include "engine/layers/increaser/ContrastIncreaser.h"
#include "engine/common/EngineThreads.h"
#include "engine/ghost/GhostReduction.h"
#include "engine/merge/HDREngineMerge.h"
#include "engine/layers/LayerPipeline.h"
#include "engine/warp/Warping.h"
#include "hdrimage/HDRImage.h"
#include "image/VectorLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

const std::function<bool()> keepRunning = [] { return true; };

// Texture, hard edges, a bright disc and a dark corner; layers apart from
// the luminance so that every lane of the passes carries its own values.
Buffer2D<PointHDR> texturedPicture(int w, int h)
{
    Buffer2D<PointHDR> picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = x - w / 3, dy = y - h / 2;
            int v = 6000 + ((x * 37 + y * 53) % 31) * 300 + x * 20;
            if (dx * dx + dy * dy < w * h / 20)
                v += 25000;
            if (((x / 40) + (y / 30)) % 3 == 0)
                v += 9000;
            if (x + y < 16)
                v = 150 + x * 10;
            v = std::min(v, 65535);
            PointHDR& p = picture.element(x, y);
            p.y = p.word(8) = uint16_t(v);
            p.layer3 = uint16_t(v);
            p.layer0 = uint16_t(std::min(v + ((x * 7 + y * 3) % 13) * 40, 65535));
            p.layer1 = uint16_t(std::max(v - ((x / 3 + y) % 5) * 300, 0));
            p.layer2 = uint16_t(std::max(v - ((x + 2 * y) % 7) * 90, 0));
            p.cr = uint16_t(30000 + x * 10);
            p.cb = uint16_t(34000 - y * 10);
        }
    return picture;
}

void expectFingerprint(uint64_t expected, uint64_t actual, const char* what)
{
    EXPECT_EQ(expected, actual) << what << ": got 0x" << std::hex << actual;
}

// Outputs that go through the approximate square root: the value recorded
// with the approximation the goldens were first made with, and the one with
// the approximation of AMD EPYC processors (sqrt fingerprint below).
struct BySqrtApproximation {
    uint64_t first, amd;
};

void expectFingerprint(BySqrtApproximation expected, uint64_t actual, const char* what)
{
    constexpr uint64_t kAmdSqrt = 0xe1146a34a68a597aull;
    const uint64_t sqrtFingerprint = approximateSqrtFingerprint();
    EXPECT_EQ(sqrtFingerprint == kAmdSqrt ? expected.amd : expected.first, actual)
        << what << ": got 0x" << std::hex << actual << " with the approximate square root 0x" << sqrtFingerprint;
}

} // namespace

// Kernels chosen by the processor's vector level run at every level it has,
// and each level must give the same recorded values.
class GoldenOutputAtLevel : public AtVectorLevel {};

INSTANTIATE_TEST_SUITE_P(Levels, GoldenOutputAtLevel,
                         kEveryVectorLevel, vectorLevelParamName);

TEST_P(GoldenOutputAtLevel, ContrastCleanerAtOneAndManyThreads)
{
    struct Case {
        int width, height;
        uint64_t expected;
        const char* what;
    };
    const Case cases[] = {
        // Lines long enough for three scales of the cleaning.
        {530, 300, 0xc4b285f15fd8d52bull, "cleaner"},
        // Rows of 4200 positions clean at six scales (steps up to 32); the
        // short columns are only limited.
        {4200, 64, 0x9b3ff54ecac7c039ull, "cleaner, long lines"},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 8}) {
            ScopedEngineThreadCount scope(threads);
            Buffer2D<PointHDR> picture = texturedPicture(c.width, c.height);
            ContrastCleaner::run(picture, keepRunning, nullptr, 0.0f);
            expectFingerprint(c.expected, fingerprint(picture), c.what);
        }
    }
}

TEST_P(GoldenOutputAtLevel, ContrastIncreaserAtOneAndManyThreads)
{
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scope(threads);
        Buffer2D<PointHDR> picture = texturedPicture(230, 170);
        ContrastIncreaser::run(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
        expectFingerprint(0xceb583b1de8cdd0full, fingerprint(picture), "increaser");
    }
}

TEST_P(GoldenOutputAtLevel, ContrastIncreaserSevenLevelsPlainAndPanorama)
{
    // A shorter side of 460 reaches pyramid level 6 (radius 347); the
    // panorama folds its lines over the poles and around the width.
    for (int pad : {0, 24}) {
        ScopedEngineThreadCount scope(pad ? 4 : 8);
        Buffer2D<PointHDR> picture = texturedPicture(520 + 2 * pad, 460 + 2 * pad);
        ContrastIncreaser::run(picture, pad > 0, pad, pad, keepRunning, nullptr, 0.0f);
        expectFingerprint(pad ? 0x0f784e43ab4cdae2ull : 0x4ff4f9ad4db7b89eull, fingerprint(picture),
                          pad ? "increaser, panorama" : "increaser, seven levels");
    }
}

TEST_P(GoldenOutputAtLevel, LayerPipelinePlainAndPanorama)
{
    for (bool panorama : {false, true}) {
        ScopedEngineThreadCount scope(4);
        const int pad = panorama ? 32 : 0;
        Buffer2D<PointHDR> picture = texturedPicture(200 + pad, 150 + 2 * pad);
        prepareLayers(picture, panorama, pad, pad, keepRunning, nullptr, 0.0f);
        expectFingerprint(panorama ? 0xed5a5c48418eed31ull : 0x7604404664b7f09eull, fingerprint(picture), panorama ? "pipeline, panorama" : "pipeline");
    }
}

TEST_P(GoldenOutputAtLevel, LayerPipelineWidthNotAMultipleOfFour)
{
    // The last group of a row holds fewer than four pixels of the picture.
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scope(threads);
        Buffer2D<PointHDR> picture = texturedPicture(203, 97);
        prepareLayers(picture, false, 0, 0, keepRunning, nullptr, 0.0f);
        expectFingerprint(0x71f5d2ff8a43857cull, fingerprint(picture), "pipeline, width 203");
    }
}

namespace {

// Three exposures of a textured scene with a patch that moves between them;
// the brightest clips in places, so the highlight blend takes part too.
template <typename Color>
std::vector<std::shared_ptr<Image>> ghostSeries(int w, int h)
{
    using Channel = typename ColorTraits<Color>::Channel;
    const float top = sizeof(Channel) == 1 ? 255.0f : 65535.0f;
    std::vector<std::shared_ptr<Image>> images;
    for (int k = 0; k < 3; ++k) {
        auto image = ImageRGB<Color>::create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool patch = x >= 20 + 25 * k && x < 60 + 25 * k && y >= 30 && y < 70;
                const float base = patch ? 0.8f : 0.05f + 0.5f * float((x * 37 + y * 53) % 41) / 41.0f + x * 0.002f;
                const float exposure = 0.35f * float(1 << k);
                auto channel = [&](float tint) { return Channel(std::min(1.0f, base * tint * exposure) * top); };
                image->pixel(x, y) = {channel(1.0f), channel(0.8f + 0.004f * float(y % 50)), channel(0.6f)};
            }
        image->computeMean();
        images.push_back(image);
    }
    return images;
}

template <typename Color>
uint64_t ghostFingerprint(bool panorama)
{
    auto images = ghostSeries<Color>(181, 113);
    reduceGhosts(images, panorama, keepRunning, nullptr);
    uint64_t h = 0;
    for (const auto& image : images)
        h = h * 31 + fingerprint(static_cast<const Buffer2D<Color>&>(static_cast<const ImageRGB<Color>&>(*image)));
    return h;
}

} // namespace

TEST_P(GoldenOutputAtLevel, GhostReductionOfEightAndSixteenBitSeries)
{
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scope(threads);
        expectFingerprint({0x7fe7bf68e9b4bba1ull, 0x1f8fd3f9b46b24f5ull}, ghostFingerprint<ColorRgb8>(false), "ghosts, 8-bit");
        expectFingerprint({0x24dae0c3503e1603ull, 0x8fdc9d72c42308efull}, ghostFingerprint<ColorRgb16>(false), "ghosts, 16-bit");
        expectFingerprint({0xa6e52c2fbc2af0a4ull, 0xae689551c78e1cfdull}, ghostFingerprint<ColorRgb16>(true), "ghosts, 16-bit panorama");
    }
}

namespace {

// Three exposures accumulated (8- or 16-bit, with and without plain sums),
// then the chroma: every sum and the chroma words.
template <typename Color>
uint64_t mergeFingerprint(bool plainSums)
{
    using Channel = typename ColorTraits<Color>::Channel;
    const float top = sizeof(Channel) == 1 ? 255.0f : 65535.0f;
    const int w = 141, h = 67;
    Buffer2D<HDREngineMerge::RGBY> sums(w, h);
    Buffer2D<float> luminance(w, h), plain(w, h);
    for (int k = 0; k < 3; ++k) {
        Buffer2D<Color> frame(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float base = 0.02f + 0.6f * float((x * 29 + y * 47) % 53) / 53.0f + 0.003f * float(x);
                auto channel = [&](float tint) { return Channel(std::min(1.0f, base * tint * float(1 << k)) * top); };
                frame.element(x, y) = {channel(1.0f), channel(0.7f + 0.005f * float(y % 40)), channel(0.45f)};
            }
        const float mean = 0.2f * float(1 << k);
        if constexpr (sizeof(Channel) == 1)
            HDREngineMerge::accumulateImage8(frame, sums, luminance, k, mean, plainSums ? &plain : nullptr, false);
        else
            HDREngineMerge::accumulateImage16(frame, sums, luminance, k, mean, plainSums ? &plain : nullptr, false);
    }
    const Buffer2D<HDREngineMerge::UV> chroma = HDREngineMerge::buildChroma(sums, luminance);
    return ((fingerprint(sums) * 31 + fingerprint(luminance)) * 31 + fingerprint(plain)) * 31 + fingerprint(chroma);
}

} // namespace

TEST(GoldenOutput, MergeOfEightAndSixteenBitExposures)
{
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scope(threads);
        expectFingerprint(0x13e1faa16f115c60ull, mergeFingerprint<ColorRgb8>(true), "merge, 8-bit");
        expectFingerprint(0xb184173afc295e52ull, mergeFingerprint<ColorRgb16>(false), "merge, 16-bit");
    }
}

TEST(GoldenOutput, WarpedPlane)
{
    // A keystone with whole-pixel corners and a pure translation.
    const int w = 301, h = 203;
    Buffer2D<unsigned short> source(w, h), warped(w, h), moved(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.element(x, y) = uint16_t(((x * 131 + y * 71) % 257) * 250 + (x > y ? 1000 : 0));
    AlignmentTransform keystone;
    keystone.topLeftX = -3;
    keystone.topLeftY = 2;
    keystone.topRightX = 4;
    keystone.topRightY = -1;
    keystone.bottomRightX = 1;
    keystone.bottomRightY = 5;
    keystone.bottomLeftX = -2;
    keystone.bottomLeftY = -4;
    AlignmentTransform shift;
    shift.topLeftX = shift.topRightX = shift.bottomRightX = shift.bottomLeftX = 3;
    shift.topLeftY = shift.topRightY = shift.bottomRightY = shift.bottomLeftY = -2;
    warpPlane(source, warped, keystone);
    warpPlane(source, moved, shift);
    expectFingerprint(0x1052ea4406005399ull, fingerprint(warped), "keystone");
    expectFingerprint(0x0eb73923a6cd1ad5ull, fingerprint(moved), "translation");
}

TEST(GoldenOutput, DownscaledPlanesAreTruncatedBlockMeans)
{
    const Buffer2D<unsigned short> plane = texturedPlane(301, 203, 0, 0);
    for (int factor : {2, 4, 8}) {
        const Buffer2D<unsigned short> small = ImageAligner::downscale(plane, factor);
        ASSERT_EQ(small.width, 301 / factor);
        ASSERT_EQ(small.height, 203 / factor);
        for (int y = 0; y < small.height; ++y)
            for (int x = 0; x < small.width; ++x) {
                uint64_t sum = 0;
                for (int j = 0; j < factor; ++j)
                    for (int i = 0; i < factor; ++i)
                        sum += plane.element(x * factor + i, y * factor + j);
                ASSERT_EQ(small.element(x, y), sum / (factor * factor)) << factor << ": " << x << "," << y;
            }
    }
}

TEST_P(GoldenOutputAtLevel, MatchingCostsOfBothStepKinds)
{
    // The moves and the exact mean costs a step reports, for the whole
    // picture and for single corners, at one and many threads.
    const Buffer2D<unsigned short> reference = texturedPlane(300, 200, 0, 0);
    const Buffer2D<unsigned short> current = texturedPlane(300, 200, 1, -1);
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scope(threads);
        ImageAligner aligner(300, 200, [] { return true; }, nullptr);
        uint64_t h = kFingerprintStart;
        for (bool wholePicture : {true, false}) {
            float best[4] = {1e30f, 1e30f, 1e30f, 1e30f};
            const AlignmentTransform move = aligner.matchStep(reference, current, 1, 3, 2, 1, 4, &best[0], &best[1],
                                                              &best[2], &best[3], wholePicture);
            const int fields[8] = {move.topLeftX,     move.topLeftY,     move.topRightX,    move.topRightY,
                                   move.bottomRightX, move.bottomRightY, move.bottomLeftX, move.bottomLeftY};
            // The current plane is the reference moved by (-1, +1).
            EXPECT_EQ(fields[0], -1);
            EXPECT_EQ(fields[1], 1);
            h = fingerprintBytes(fields, sizeof fields, h);
            h = fingerprintBytes(best, sizeof best, h);
        }
        expectFingerprint(0xe4efca02e2f48856ull, h, "matching");
    }
}

TEST(GoldenOutput, SharpenedImages)
{
    // Float channels pin the order of the neighbour sum; 16-bit ones the
    // truncation.
    const int w = 77, h = 45;
    auto floats = ImageRgbFloat::create(w, h);
    auto words = ImageRgb16::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = (x * 131 + y * 71) % 257;
            floats->pixel(x, y) = {v / 257.0f, (v * 3 % 257) / 300.0f, 0.1f + (x > y ? 0.7f : 0.0f)};
            words->pixel(x, y) = {uint16_t(v * 250), uint16_t(v * 3 % 257 * 200), uint16_t(x > y ? 60000 : 900)};
        }
    sharpenImage(*floats);
    sharpenImage(*words);
    expectFingerprint(0xbf3707075d8a457cull, fingerprint<ColorRgbFloat>(*floats), "float");
    expectFingerprint(0x7df396704bd652f1ull, fingerprint<ColorRgb16>(*words), "16-bit");
}

namespace {

// Smooth runs, jumps of every size (wrapping ones too), extremes, and layers
// far from the luminance, so that every branch of the codec's quantisers and
// both clamps of the layer codes take part; 200 x 100 leaves partial tiles at
// the right and the bottom.
std::shared_ptr<HDRImage> quantizerPicture()
{
    Buffer2D<PointHDR> buffer(200, 100);
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const auto vary = [&](int previous) {
        switch (next() % 6) {
        case 0:
            return int(next() % 65536);
        case 1: {
            const int extremes[] = {0, 1, 2, 32767, 32768, 65533, 65534, 65535};
            return extremes[next() % 8];
        }
        case 2:
            return std::clamp(previous + int(next() % 8001) - 4000, 0, 65535);
        default:
            return std::clamp(previous + int(next() % 201) - 100, 0, 65535);
        }
    };
    for (int t = 0; t < buffer.tileCount(); ++t) {
        int y = int(next() % 65536), cr = 32768, cb = 32768;
        int layers[4] = {y, y, y, y};
        for (int i = 0; i < kTileElements; ++i) {
            PointHDR& p = buffer.tile(t).pixels[i];
            y = vary(y);
            cr = vary(cr);
            cb = vary(cb);
            p.y = uint16_t(y);
            p.cr = uint16_t(cr);
            p.cb = uint16_t(cb);
            for (int k = 0; k < 4; ++k) {
                layers[k] = next() % 4 == 0 ? vary(layers[k]) : std::clamp(y + int(next() % 3001) - 1500, 0, 65535);
                p.word(k) = uint16_t(layers[k]);
            }
            p.work = uint16_t(next());
            p.mask[i % 12] = uint8_t(next());
        }
    }
    return HDRImage::create(buffer, false);
}

} // namespace

TEST_P(GoldenOutputAtLevel, QuantizedPicture)
{
    auto picture = quantizerPicture();
    picture->quantize();
    uint64_t h = kFingerprintStart;
    for (int t = 0; t < picture->tileCount(); ++t)
        h = fingerprintBytes(picture->tile(t).pixels, sizeof(PointHDR) * kTileElements, h);
    expectFingerprint({0x6242c8eef4a3a24eull, 0xda3531c2ff238743ull}, h, "quantized picture");
}
