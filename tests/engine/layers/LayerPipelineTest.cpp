/*
 * Exercises the layer pipeline end to end. It covers building PointHDR records from luminance and
 * chroma planes, plain and panorama-padded, and choosing blur radii from the picture size. It also
 * covers the full prepareLayers run with its progress, cancellation and padding checks, the bytes
 * the contrast passes borrow from the pixel-block pool, and agreement of each target's vector
 * kernels with the four-record group code. Test pictures come from mergedPicture, which builds
 * into a buffer filled with 0xA5, so any byte the build leaves unwritten shows. Most checks
 * compare whole records with memcmp, so results must match bit for bit across thread counts and
 * vector levels.
 */
#include "engine/layers/cleaner/ContrastCleaner.h"
#include "engine/layers/increaser/ContrastIncreaser.h"
#include "engine/common/EngineThreads.h"
#include "engine/layers/LayerPassKernel.h"
#include "engine/layers/LayerPipeline.h"
#include "engine/layers/Panorama.h"
#include "image/VectorLevel.h"
#include "VectorLevels.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {

// One chroma sample per pixel for the build, cr then cb.
struct Chroma {
    unsigned short cr;
    unsigned short cb;
};

// Asked whether to keep going; this one always answers yes, so runs finish.
const std::function<bool()> pipelineKeepsRunning = [] { return true; };

uint16_t mergedLuminance(int x, int y)
{
    // Texture, a bright disc and a dark corner.
    const int dx = x - 40, dy = y - 30;
    // Texture runs from 9000 to 18000 in steps of 300. The disc of squared radius 300 around (40,
    // 30) adds 30000, up to 48000. The corner where x + y < 12 drops to 200 to 310. All values fit
    // in 16 bits.
    int v = 9000 + ((x * 37 + y * 53) % 31) * 300;
    if (dx * dx + dy * dy < 300)
        v += 30000;
    if (x + y < 12)
        v = 200 + x * 10;
    return uint16_t(v);
}

Buffer2D<PointHDR> mergedPicture(int w, int h)
{
    Buffer2D<unsigned short> luminance(w, h);
    Buffer2D<Chroma> chroma(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            luminance.element(x, y) = mergedLuminance(x, y);
            // cr rises 10 per column and cb falls 10 per row, so each pixel's chroma can be
            // recomputed in the checks.
            chroma.element(x, y) = {uint16_t(30000 + x * 10), uint16_t(34000 - y * 10)};
        }
    Buffer2D<PointHDR> picture(w, h, Buffer2DUninitialized{});
    // The engine builds into an uninitialised buffer.
    for (int t = 0; t < picture.tileCount(); ++t)
        std::memset(static_cast<void*>(picture.tile(t).pixels), 0xA5, kTileElements * sizeof(PointHDR));
    buildPointHdr(luminance, chroma, picture);
    return picture;
}

TEST(LayerPipeline, BlurRadiiFollowTheShorterSide)
{
    struct Case {
        int w, h, r25, r100, r200;
    };
    // Expected radii grow with the shorter side. At 2000x1416 they equal the requested values,
    // 6000x4000 gives 70, 282 and 564, and every case, down to 1x1, gives at least one.
    for (const Case c : {Case{100, 300, 1, 7, 14}, Case{56, 56, 1, 3, 7}, Case{2000, 1416, 25, 100, 200},
                         Case{6000, 4000, 70, 282, 564}, Case{1, 1, 1, 1, 1}}) {
        EXPECT_EQ(layerBlurRadius(25, c.w, c.h), c.r25) << c.w << "x" << c.h;
        EXPECT_EQ(layerBlurRadius(100, c.w, c.h), c.r100) << c.w << "x" << c.h;
        EXPECT_EQ(layerBlurRadius(200, c.w, c.h), c.r200) << c.w << "x" << c.h;
    }
}

TEST(LayerPipeline, PlainBuildWritesLuminanceAndChroma)
{
    Buffer2D<PointHDR> picture = mergedPicture(37, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x) {
            const PointHDR& p = picture.element(x, y);
            // The build puts the luminance in three places: the base layer3, y and word 8.
            EXPECT_EQ(p.layer3, mergedLuminance(x, y));
            EXPECT_EQ(p.y, mergedLuminance(x, y));
            EXPECT_EQ(p.word(8), mergedLuminance(x, y));
            EXPECT_EQ(p.cr, 30000 + x * 10);
            EXPECT_EQ(p.cb, 34000 - y * 10);
        }
    Buffer2D<unsigned short> luminance(4, 4);
    Buffer2D<Chroma> chroma(4, 3);
    Buffer2D<PointHDR> target(4, 4);
    // A 4x3 chroma against a 4x4 luminance and target is refused with invalid_argument.
    EXPECT_THROW(buildPointHdr(luminance, chroma, target), std::invalid_argument);
}

TEST(LayerPipeline, BuildsLeaveTheSameBytesWhateverTheBufferHeld)
{
    // The engine builds into an uninitialised buffer: every byte of every tile,
    // outside the picture too, must be what a build into a zeroed one leaves.
    struct Case {
        int w, h, padX, padY;
    };
    // Widths 37 and 70 leave part-filled tiles and 64x32 fills them exactly. 101x60 and 70x40 take
    // the padded build, the latter with pads that are not tile multiples.
    for (const Case c : {Case{37, 45, 0, 0}, Case{64, 32, 0, 0}, Case{101, 60, 32, 32}, Case{70, 40, 5, 3}}) {
        Buffer2D<unsigned short> luminance(c.w, c.h);
        Buffer2D<Chroma> chroma(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                luminance.element(x, y) = mergedLuminance(x, y);
                chroma.element(x, y) = {uint16_t(30000 + x * 10), uint16_t(34000 - y * 10)};
            }
        const auto build = [&](int fill) {
            Buffer2D<PointHDR> b(c.w + c.padX, c.h + 2 * c.padY, Buffer2DUninitialized{});
            for (int t = 0; t < b.tileCount(); ++t)
                std::memset(static_cast<void*>(b.tile(t).pixels), fill, kTileElements * sizeof(PointHDR));
            if (c.padX || c.padY)
                buildPointHdrPadded(b, luminance, chroma, c.padX, c.padY);
            else
                buildPointHdr(luminance, chroma, b);
            return b;
        };
        // The same inputs are built over zero bytes and 0xA5 bytes; whole tiles, including
        // elements beyond the picture, must come out identical.
        const Buffer2D<PointHDR> zeroed = build(0), poisoned = build(0xA5);
        for (int t = 0; t < zeroed.tileCount(); ++t)
            ASSERT_EQ(0, std::memcmp(zeroed.tile(t).pixels, poisoned.tile(t).pixels, kTileElements * sizeof(PointHDR)))
                << c.w << "x" << c.h << " padded " << c.padX << ", " << c.padY << ": tile " << t;
    }
}

TEST(LayerPipeline, FinishedRecordsCarryTheMergedLuminanceAndNoWorkBytes)
{
    const int w = 83, h = 61;
    Buffer2D<PointHDR> picture = mergedPicture(w, h);
    float progress = 0.0f;
    // Plain picture without padding; progress advances by the 0.01 step size.
    prepareLayers(picture, false, 0, 0, pipelineKeepsRunning, &progress, 0.01f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PointHDR& p = picture.element(x, y);
            // The first pass changes y (see the cancel test), yet a finished record must carry the
            // merged luminance in y again.
            ASSERT_EQ(p.y, mergedLuminance(x, y)) << x << "," << y;
            ASSERT_EQ(p.cr, 30000 + x * 10);
            ASSERT_EQ(p.cb, 34000 - y * 10);
            static const unsigned char zeros[16] = {};
            // Bytes 16 to 31 are the passes' work space; every finished record has them all zero.
            ASSERT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(&p) + 16, zeros, 16), 0) << x << "," << y;
            // Layers follow the luminance: the bright disc stays bright in all of them.
            if ((x - 40) * (x - 40) + (y - 30) * (y - 30) < 100) {
                // Radius 10 stays well inside the disc, where the luminance is at least 39000, so
                // every layer word 0 to 3 must exceed 25000.
                for (int k = 0; k < 4; ++k)
                    ASSERT_GT(p.word(k), 25000) << k << " at " << x << "," << y;
            }
        }
    // 22 steps of its own plus those of the contrast passes.
    EXPECT_GT(progress, 22 * 0.01f);
}

TEST(LayerPipeline, FlatPictureGivesFlatLayers)
{
    Buffer2D<unsigned short> luminance(50, 40);
    Buffer2D<Chroma> chroma(50, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            luminance.element(x, y) = 21000;
            chroma.element(x, y) = {32768, 32768};
        }
    Buffer2D<PointHDR> picture(50, 40);
    buildPointHdr(luminance, chroma, picture);
    prepareLayers(picture, false, 0, 0, pipelineKeepsRunning, nullptr, 0.0f);
    // Only the first 8 bytes, layer0 to layer3, are compared, so every pixel's layers must be
    // identical.
    const PointHDR first = picture.element(0, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(std::memcmp(&picture.element(x, y), &first, 8), 0) << x << "," << y; // layer0..layer3
    // Each layer may drift up to 20 from 21000, while y must come back exactly.
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(first.word(k), 21000, 20) << k;
    EXPECT_EQ(first.y, 21000);
}

TEST(LayerPipeline, SymmetricBarGivesSymmetricLayers)
{
    const int w = 97, h = 64;
    Buffer2D<unsigned short> luminance(w, h);
    Buffer2D<Chroma> chroma(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The bar spans columns 38 to 58 of 97 and is symmetric about column 48, so columns x
            // and 96 - x see the same input.
            luminance.element(x, y) = x >= 38 && x <= 58 ? 36000 : 12000;
            chroma.element(x, y) = {32768, 32768};
        }
    Buffer2D<PointHDR> picture(w, h);
    buildPointHdr(luminance, chroma, picture);
    prepareLayers(picture, false, 0, 0, pipelineKeepsRunning, nullptr, 0.0f);
    // Rows within 8 of the top and bottom are not checked; words 0 to 3 of mirrored columns must
    // agree within 40.
    for (int y = 8; y < h - 8; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(picture.element(x, y).word(k), picture.element(w - 1 - x, y).word(k), 40)
                    << x << "," << y << " word " << k;
    // The base (layer3) separates from the luminance next to the edges.
    EXPECT_LT(picture.element(36, 32).layer3, 12000);
    // Column 36, two outside the bar, must fall below the dark 12000, and column 39, just inside,
    // must rise above the bright 36000.
    EXPECT_GT(picture.element(39, 32).layer3, 36000);
}

TEST(LayerPipeline, ResultsDoNotDependOnTheThreadCount)
{
    for (bool panorama : {false, true}) {
        // Panorama runs add 32 columns and 32 rows top and bottom, a 122x134 buffer around the
        // 90x70 picture; the plain run uses 122x134 as its own picture.
        const int padX = panorama ? 32 : 0, padY = panorama ? 32 : 0;
        Buffer2D<PointHDR> one = mergedPicture(90 + padX, 70 + 2 * padY);
        Buffer2D<PointHDR> many = mergedPicture(90 + padX, 70 + 2 * padY);
        {
            ScopedEngineThreadCount threads(1);
            prepareLayers(one, panorama, padX, padY, pipelineKeepsRunning, nullptr, 0.0f);
        }
        {
            ScopedEngineThreadCount threads(8);
            prepareLayers(many, panorama, padX, padY, pipelineKeepsRunning, nullptr, 0.0f);
        }
        for (int y = 0; y < one.height; ++y)
            for (int x = 0; x < one.width; ++x)
                ASSERT_EQ(std::memcmp(&one.element(x, y), &many.element(x, y), sizeof(PointHDR)), 0)
                    << panorama << " " << x << "," << y;
    }
}

TEST(LayerPipeline, CancelStopsBetweenPasses)
{
    // Cancelled at the first check: only the ray filter ran (y changed,
    // layers as built, work words kept).
    Buffer2D<PointHDR> picture = mergedPicture(40, 30);
    // The callback refuses at its first call, so only the work before the first check runs.
    prepareLayers(picture, false, 0, 0, [] { return false; }, nullptr, 0.0f);
    bool filtered = false;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const PointHDR& p = picture.element(x, y);
            filtered = filtered || p.y != mergedLuminance(x, y);
            ASSERT_EQ(p.layer3, mergedLuminance(x, y));
            ASSERT_EQ(p.word(8), mergedLuminance(x, y));
            ASSERT_EQ(p.layer0, 0);
        }
    EXPECT_TRUE(filtered);

    // Cancelled later: the buffer is never finished (pass K clears bytes 16-31).
    for (int allowed : {1, 50, 400}) {
        Buffer2D<PointHDR> partial = mergedPicture(40, 30);
        // calls counts the checks. The callback allows the first allowed of them and refuses every
        // later one, stopping the run at different points.
        std::atomic<int> calls{0};
        prepareLayers(partial, false, 0, 0, [&] { return calls.fetch_add(1) < allowed; }, nullptr, 0.0f);
        bool unfinished = false;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                unfinished = unfinished || partial.element(x, y).word(8) != 0;
        EXPECT_TRUE(unfinished) << allowed;
    }

    // An empty std::function is still called and throws bad_function_call, and prepareLayers lets
    // it through.
    EXPECT_THROW(prepareLayers(picture, false, 0, 0, std::function<bool()>(), nullptr, 0.0f), std::bad_function_call);
}

// The reserve's total comes from these: an estimate above what a pass
// holds would raise the peak.
TEST(LayerPipeline, BufferBytesAreHeldByTheContrastPasses)
{
    const int sizes[][2] = {{1200, 900}, {2300, 640}, {520, 1900}};
    for (int threads : {1, 8})
        for (const auto& size : sizes) {
            const ScopedEngineThreadCount scoped(threads);
            const int w = size[0], h = size[1];
            Buffer2D<PointHDR> picture(w, h);
            // Taken before the pass exists, so the difference afterwards is what the live pass
            // itself borrowed.
            const size_t before = lentPixelBlockBytes();
            {
                const ContrastIncreaser context(picture, false, 0, 0, pipelineKeepsRunning, nullptr, 0.0f);
                EXPECT_GT(ContrastIncreaser::bufferBytes(w, h), 0u);
                // The estimate must be positive and no more than what the live pass has borrowed.
                EXPECT_LE(ContrastIncreaser::bufferBytes(w, h), lentPixelBlockBytes() - before)
                    << threads << " " << w << "x" << h;
            }
            {
                const ContrastCleaner stage(picture, std::array<float, 4>{0.0625f, 0.0625f, 0.125f, 0.25f}.data(),
                                            pipelineKeepsRunning, nullptr, 0.0f);
                EXPECT_GT(ContrastCleaner::bufferBytes(w, h), 0u);
                EXPECT_LE(ContrastCleaner::bufferBytes(w, h), lentPixelBlockBytes() - before)
                    << threads << " " << w << "x" << h;
            }
        }
    // A zero side gives an estimate of zero bytes.
    EXPECT_EQ(ContrastIncreaser::bufferBytes(0, 50), 0u);
    EXPECT_EQ(ContrastCleaner::bufferBytes(50, 0), 0u);
}

TEST(LayerPipeline, FreshPagesReservedUpToThePassesPeakOnly)
{
    const int w = 1100, h = 800;
    const ScopedEngineThreadCount threads(4);
    // ContrastIncreaser's estimate, the upper bound for what the cancelled run below may leave
    // kept.
    const size_t reserved = ContrastIncreaser::bufferBytes(w, h);
    ASSERT_GT(reserved, 0u);

    // What the contrast passes hold at once, work records included: the
    // pipeline's peak.
    trimPixelBlocks();
    size_t peak = 0;
    {
        Buffer2D<PointHDR> picture(w, h);
        const size_t before = lentPixelBlockBytes();
        {
            const ContrastIncreaser context(picture, false, 0, 0, pipelineKeepsRunning, nullptr, 0.0f);
            peak = lentPixelBlockBytes() - before;
        }
        {
            const ContrastCleaner stage(picture, std::array<float, 4>{0.0625f, 0.0625f, 0.125f, 0.25f}.data(),
                                        pipelineKeepsRunning, nullptr, 0.0f);
            // The peak is the larger of the two passes' holdings, both measured from the same
            // starting count.
            peak = std::max(peak, lentPixelBlockBytes() - before);
        }
    }

    // From an empty pool, the run ends with that kept: the reserve never
    // took the pool beyond what the passes map themselves, but for the one
    // huge page it may have been faulting in as a pass mapped its own.
    trimPixelBlocks();
    Buffer2D<PointHDR> picture = mergedPicture(w, h);
    prepareLayers(picture, false, 0, 0, pipelineKeepsRunning, nullptr, 0.0f);
    EXPECT_GE(keptPixelBlockBytes(), peak);
    // Up to 2 MiB (2 << 20) above the peak is allowed, for the one huge page.
    EXPECT_LE(keptPixelBlockBytes(), peak + (size_t(2) << 20));

    // Cancelled after the ray filter: the reserve thread is stopped and
    // joined on return, having mapped no more than its total.
    trimPixelBlocks();
    Buffer2D<PointHDR> cancelled = mergedPicture(w, h);
    prepareLayers(cancelled, false, 0, 0, [] { return false; }, nullptr, 0.0f);
    const size_t kept = keptPixelBlockBytes();
    EXPECT_LE(kept, reserved);
    // Finding the same kept bytes after 50 ms shows nothing is still mapping once prepareLayers
    // has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(keptPixelBlockBytes(), kept);
    // Leaves the pool empty for later tests.
    trimPixelBlocks();
}

TEST(LayerPipeline, PanoramaPaddingThatDoesNotFitIsRefusedUntouched)
{
    // On the 40-column picture, padX of -1, 40 and 41 is refused before anything runs, so y at (5,
    // 5) still holds the merged luminance.
    for (int padX : {-1, 40, 41}) {
        Buffer2D<PointHDR> picture = mergedPicture(40, 30);
        EXPECT_THROW(prepareLayers(picture, true, padX, 2, pipelineKeepsRunning, nullptr, 0.0f), std::invalid_argument);
        EXPECT_EQ(picture.element(5, 5).y, mergedLuminance(5, 5));
    }
    Buffer2D<PointHDR> picture = mergedPicture(40, 30);
    EXPECT_THROW(prepareLayers(picture, true, 4, -1, pipelineKeepsRunning, nullptr, 0.0f), std::invalid_argument);
    // ContrastIncreaser::run checks the padding on its own as well.
    EXPECT_THROW(ContrastIncreaser::run(picture, true, 40, 0, pipelineKeepsRunning, nullptr, 0.0f), std::invalid_argument);
    // A padding of zero in panorama mode is a plain periodic picture.
    prepareLayers(picture, true, 0, 0, pipelineKeepsRunning, nullptr, 0.0f);
    EXPECT_EQ(picture.element(5, 5).y, mergedLuminance(5, 5));
}

} // namespace

TEST(LayerPipeline, EveryVectorLevelGivesTheBaselineWords)
{
    // Sizes whose last column group and last run of rows are short, down to one pixel.
    const int sizes[][2] = {{1, 9}, {7, 5}, {37, 41}, {61, 34}, {66, 3}};
    // Fixed at three threads, so only the vector level differs between compared runs.
    ScopedEngineThreadCount threads(3);
    for (const auto& size : sizes)
        for (bool panorama : {false, true}) {
            // Panorama pads one column and one row top and bottom: size 1x9 becomes a 2x11 buffer.
            const int pad = panorama ? 1 : 0;
            const int w = size[0] + pad, h = size[1] + 2 * pad;
            SCOPED_TRACE(testing::Message() << w << "x" << h << (panorama ? " panorama" : ""));
            const auto prepared = [&] {
                Buffer2D<PointHDR> picture = mergedPicture(w, h);
                prepareLayers(picture, panorama, pad, pad, pipelineKeepsRunning, nullptr, 0.0f);
                return picture;
            };
            // The comparison requires identical bytes in every record of the baseline result and a
            // wider level's result.
            compareWiderVectorLevelsWithTheBaseline(prepared, [&](const auto& baseline, const auto& wide) {
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(std::memcmp(&baseline.element(x, y), &wide.element(x, y), sizeof(PointHDR)), 0)
                            << "at " << x << "," << y;
            });
        }
}

// Each target's passes on a run (sixteen records at a time on AVX-512, the
// rest by four) against groups of four records compiled here.
TEST(LayerPipeline, RunPassesOfEveryTargetGiveTheGroupWords)
{
    // Indexed by VectorLevel's numeric value, so the levels must number 0, 1 and 2 in the order
    // SSE2, AVX2, AVX-512.
    const layerpass::Kernels* const tables[] = {&layerpass::sse2::kKernels, &layerpass::avx2::kKernels,
                                                &layerpass::avx512::kKernels};
    atEveryVectorLevel([&](VectorLevel level) {
        const layerpass::Kernels& kernels = *tables[static_cast<int>(level)];
        using Baseline = void (*)(layerpass::Group&);
        using Run = void (*)(PointHDR*, int);
        const struct {
            const char* name;
            Baseline baseline;
            Run run;
        } passes[] = {{"A", layerpass::passA<layerpass::Group>, kernels.passA},
                      {"BC", layerpass::passBC<layerpass::Group>, kernels.passBC},
                      {"DE", layerpass::passDE<layerpass::Group>, kernels.passDE},
                      {"G", layerpass::passG<layerpass::Group>, kernels.passG},
                      {"H", layerpass::passH<layerpass::Group>, kernels.passH}};
        // Words anywhere in their range, the ends and the signed wrap often:
        // clamps, a passH divisor at or below zero, and the signed words' sign.
        std::mt19937 rng(7);
        const uint16_t edges[] = {0, 1, 2, 1023, 32767, 32768, 65534, 65535};
        // One word in four is an edge value; the rest are uniform 16-bit words.
        auto word = [&] { return rng() % 4 == 0 ? edges[rng() % 8] : uint16_t(rng()); };
        constexpr int kRun = 32;
        for (const auto& pass : passes)
            for (int count : {1, 15, 16, 17, 31, 32}) // a run's records; sixteen at a time, the rest by four
                for (int trial = 0; trial < 200; ++trial) {
                    PointHDR before[kRun];
                    for (PointHDR& record : before)
                        for (int k = 0; k < 16; ++k)
                            record.word(k) = word();
                    PointHDR baseline[kRun], run[kRun];
                    std::memcpy(baseline, before, sizeof before);
                    std::memcpy(run, before, sizeof before);
                    // Baseline in groups of four, the last one short: count 17 gives full groups
                    // at 0, 4, 8 and 12 and a single record at 16.
                    for (int x = 0; x < count; x += 4) {
                        layerpass::Group g{baseline + x, std::min(4, count - x)};
                        pass.baseline(g);
                    }
                    // The target's kernel takes the whole run of count records in one call.
                    pass.run(run, count);
                    // Records past the run keep every byte.
                    for (int i = 0; i < kRun; ++i)
                        ASSERT_EQ(std::memcmp(&baseline[i], &run[i], sizeof(PointHDR)), 0)
                            << "pass " << pass.name << " count " << count << " record " << i;
                    // Records past count must still equal the input, not merely the baseline.
                    EXPECT_EQ(std::memcmp(&run[count], &before[count], sizeof(PointHDR) * (kRun - count)), 0);
                }
        // Pass K reads the base and the blurred base in planes and clears the
        // work bytes; pass H also leaves the base in a plane.
        for (int count : {1, 16, 17, 32})
            for (int trial = 0; trial < 200; ++trial) {
                PointHDR before[kRun];
                uint16_t base[kRun], blurred[kRun];
                for (int i = 0; i < kRun; ++i) {
                    for (int k = 0; k < 16; ++k)
                        before[i].word(k) = word();
                    base[i] = word();
                    blurred[i] = word();
                }
                PointHDR baseline[kRun], run[kRun];
                std::memcpy(baseline, before, sizeof before);
                std::memcpy(run, before, sizeof before);
                for (int x = 0; x < count; x += 4) {
                    layerpass::Group g{baseline + x, std::min(4, count - x)};
                    layerpass::finalLayer3(g, loadWords(base + x), loadWords(blurred + x));
                }
                // Pass K takes the record run with both planes and must leave the same bytes as
                // finalLayer3 applied group by group.
                kernels.passK(run, base, blurred, count);
                ASSERT_EQ(std::memcmp(baseline, run, sizeof baseline), 0) << "pass K, count " << count;

                // Zeroed, so slots past count can be checked to stay zero.
                uint16_t plane[kRun] = {};
                std::memcpy(run, before, sizeof before);
                kernels.passHToPlane(run, plane, count);
                std::memcpy(baseline, before, sizeof before);
                for (int x = 0; x < count; x += 4) {
                    layerpass::Group g{baseline + x, std::min(4, count - x)};
                    layerpass::passH(g);
                }
                ASSERT_EQ(std::memcmp(baseline, run, sizeof baseline), 0) << "pass H, count " << count;
                for (int i = 0; i < kRun; ++i)
                    ASSERT_EQ(plane[i], i < count ? baseline[i].layer3 : 0) << "pass H's base " << i;
            }
    });
}
