#include "engine/layers/increaser/ContrastIncreaserInternal.h"
#include "engine/layers/increaser/IncreaserLines.h"
#include "engine/common/EngineThreads.h"
#include "image/VectorLevel.h"
#include "VectorLevels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

Buffer2D<PointHDR> makePicture(int w, int h, const std::function<uint16_t(int, int)>& luminance)
{
    Buffer2D<PointHDR> picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PointHDR& p = picture.element(x, y);
            p.y = luminance(x, y);
            p.layer3 = p.y;
            p.cr = 32768;
            p.cb = 32768;
        }
    return picture;
}

const std::function<bool()> increaserKeepsRunning = [] { return true; };

// Instead of the operator: output 0 = index along the line + 1, output 1 =
// the unfiltered sample, output 2 = 1 (one visit).
class Probe : public ContrastIncreaser {
public:
    using ContrastIncreaser::ContrastIncreaser;
    void processLines(const LineRecord* lines, OutputRecord* output, int count) const override
    {
        const LineRecord* line = lines + minSide + 64;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < 4; ++j) {
                output[i].vec[0][j] = float(i + 1);
                output[i].vec[1][j] = line[i].vec[LineRecord::Unfiltered][j];
                output[i].vec[2][j] = 1.0f;
            }
    }
    void finishLines(LineRecord*, OutputRecord*, int) const override {}
};

// Index of pixel (x, y) along the line of direction a that passes through it.
int expectedIndex(bool steep, int a, int x, int y, int w, int h)
{
    const int k = std::abs(a);
    if (!steep) {
        if (a > 0)
            return y - x / k >= 0 ? x : x - (x / k - y) * k;
        return y + x / k <= h - 1 ? x : x - (x / k - (h - 1 - y)) * k;
    }
    if (a > 0)
        return x - y / k >= 0 ? y : y - (y / k - x) * k;
    return x + y / k <= w - 1 ? y : y - (y / k - (w - 1 - x)) * k;
}

TEST(ContrastIncreaser, RadiusTableFollowsTheShorterSide)
{
    Buffer2D<PointHDR> picture(1000, 1200);
    ContrastIncreaser context(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
    const int radius[] = {1, 2, 4, 8, 14, 23, 37, 58, 92, 143, 223, 347, 540, 838};
    const int level[] = {0, 0, 0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 7};
    ASSERT_EQ(context.radiusCount, 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(context.radii[i].radius, radius[i]) << i;
        EXPECT_EQ(context.radii[i].level, level[i]) << i;
    }
    EXPECT_EQ(context.nearCount, 10);
    EXPECT_EQ(context.maxLevel, 7);
    EXPECT_EQ(context.minSide, 1000);
    EXPECT_EQ(context.maxSide, 1200);

    struct Case { int side, count, near; };
    for (const Case c : {Case{1, 0, 0}, Case{2, 1, 0}, Case{11, 4, 0}, Case{12, 4, 1}}) {
        Buffer2D<PointHDR> small(c.side, 40);
        ContrastIncreaser s(small, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
        EXPECT_EQ(s.radiusCount, c.count) << c.side;
        EXPECT_EQ(s.nearCount, c.near) << c.side;
    }
}

TEST(ContrastIncreaser, PackedSumsGoToTheirLayers)
{
    Buffer2D<PointHDR> picture = makePicture(3, 2, [](int, int) { return 1000; });
    {
        ContrastIncreaser context(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
        // Ten full-scale contributions do not carry from one field into the next.
        for (int d = 0; d < 10; ++d) {
            context.sums.element(0, 0).add(65535, 65534, 65533);
            context.sums.element(2, 1).add(100 + d, 200, 300);
        }
        context.sums.element(1, 0).add(7, 8, 9);
        EXPECT_EQ(context.sums.element(0, 0).layer0Sum(), 655350u);
        EXPECT_EQ(context.sums.element(0, 0).layer1Sum(), 655330u);
        EXPECT_EQ(context.sums.element(0, 0).layer2Sum(), 655340u);
    }
    const PointHDR& full = picture.element(0, 0);
    EXPECT_EQ(full.layer0, 65535); // output 0
    EXPECT_EQ(full.layer1, 65533); // output 2
    EXPECT_EQ(full.layer2, 65534); // output 1
    const PointHDR& mixed = picture.element(2, 1);
    EXPECT_EQ(mixed.layer0, 104); // (100 + ... + 109) / 10
    EXPECT_EQ(mixed.layer1, 300);
    EXPECT_EQ(mixed.layer2, 200);
    const PointHDR& single = picture.element(1, 0);
    EXPECT_EQ(single.layer0, 0); // one direction of ten: 7 / 10
    EXPECT_EQ(single.y, 1000);
    EXPECT_EQ(single.layer3, 1000);
}

// Every family pair of the sequence covers each pixel exactly once, along the
// lines of its direction, and gathers the sample it scatters to.
TEST(ContrastIncreaser, LineFamiliesVisitEveryPixelOnceAlongTheirDirection)
{
    struct Size { int w, h; };
    const int levels[] = {5, 2, 1, 2, 5, -6, -2, -1, -2, -6};
    const bool steep[] = {false, false, true, true, true, true, true, true, false, false};
    for (const Size size : {Size{37, 23}, Size{8, 50}, Size{1, 9}, Size{13, 1}, Size{64, 33}, Size{5, 5}}) {
        auto lum = [&](int x, int y) { return uint16_t((x * 7 + y * 131 + 3) % 65536); };
        Buffer2D<PointHDR> picture = makePicture(size.w, size.h, lum);
        Probe probe(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
        for (int d = 0; d < 10; ++d) {
            probe.sums.clear();
            const int a = levels[d];
            if (steep[d]) {
                probe.steepLinesFromEdge(a);
                probe.steepLinesFromSide(a);
            } else {
                probe.shallowLinesFromSide(a);
                probe.shallowLinesFromEdge(a);
            }
            for (int y = 0; y < size.h; ++y)
                for (int x = 0; x < size.w; ++x) {
                    const ContrastIncreaser::PackOutput s = probe.sums.element(x, y);
                    ASSERT_EQ(s.layer1Sum(), 1u) << size.w << "x" << size.h << " a=" << a << " at " << x << "," << y;
                    ASSERT_EQ(s.layer2Sum(), lum(x, y)) << size.w << "x" << size.h << " a=" << a;
                    ASSERT_EQ(int(s.layer0Sum()), expectedIndex(steep[d], a, x, y, size.w, size.h) + 1)
                        << size.w << "x" << size.h << " a=" << a << " at " << x << "," << y;
                }
        }
    }
}

// The tent blur every level's walks share: weights r + 1 - |d| over the
// samples mirrored about both ends, its results handed on four positions at
// a time, in order, each once.
TEST(ContrastIncreaser, TentBlurMirrorsAtTheEndsAndHandsOnEveryPositionOnce)
{
    const auto blur = [](const std::vector<float>& samples, int r) {
        const int n = static_cast<int>(samples.size());
        std::vector<float> blurred(samples.size(), -1.0f);
        std::vector<Float4> ring(size_t(ContrastIncreaser::blurScratchEntries(r)));
        int next = 0;
        blurPacked<Float4>(
            n, r, ring.data(), [&](int i) { return Float4(samples[size_t(i)]); },
            [&](int p, int m, const Float4* results) {
                EXPECT_EQ(p, next);
                EXPECT_TRUE(m == 4 || (m > 0 && p + m == n)) << p << " " << m;
                for (int i = 0; i < m; ++i)
                    blurred[size_t(p + i)] = firstLane(results[i]);
                next = p + m;
            });
        EXPECT_EQ(next, n);
        return blurred;
    };
    EXPECT_EQ(blur({0, 0, 9, 0, 0}, 1), (std::vector<float>{0, 2.25f, 4.5f, 2.25f, 0}));

    // Whole samples and weights: the running sums stay exact, so the result
    // is the direct weighted sum times the same 1/(r + 1)^2.
    for (int n : {2, 3, 7, 8, 9, 40}) {
        for (int r : {1, 2, 5, 17}) {
            if (r >= n)
                continue;
            std::vector<float> samples(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                samples[size_t(i)] = float((i * 37) % 11 + i * i % 5);
            const auto mirrored = [&](int j) { return samples[size_t(j < 0 ? -j : j > n - 1 ? 2 * (n - 1) - j : j)]; };
            const std::vector<float> blurred = blur(samples, r);
            for (int x = 0; x < n; ++x) {
                float sum = 0.0f;
                for (int d = -r; d <= r; ++d)
                    sum += float(r + 1 - std::abs(d)) * mirrored(x + d);
                ASSERT_EQ(blurred[size_t(x)], sum * (1.0f / float((r + 1) * (r + 1)))) << n << " " << r << " " << x;
            }
        }
    }
    // Radii longer than the line: defined results at every position.
    for (int n : {1, 2, 3})
        for (float v : blur(std::vector<float>(size_t(n), 5.0f), 17))
            EXPECT_FLOAT_EQ(v, 5.0f);
}

// The pre-filter truncates some flat samples one unit down (single-precision
// weights 0.12 + 0.88), and the post-processing adds that difference back a
// few times: the layers are flat and a few units lower at most.
TEST(ContrastIncreaser, FlatPictureGivesLayersEqualToTheLuminance)
{
    for (uint16_t value : {uint16_t(0), uint16_t(1), uint16_t(1234), uint16_t(40000), uint16_t(65535)}) {
        Buffer2D<PointHDR> picture = makePicture(45, 30, [value](int, int) { return value; });
        ContrastIncreaser::run(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 45; ++x) {
                const PointHDR& p = picture.element(x, y);
                for (int w = 0; w < 3; ++w) {
                    ASSERT_LE(p.word(w), value) << value;
                    ASSERT_GE(p.word(w) + 8, value) << value;
                    ASSERT_EQ(p.word(w), picture.element(0, 0).word(w));
                }
                ASSERT_EQ(p.y, value);
            }
    }
}

TEST(ContrastIncreaser, TinyPicturesGetDefinedLayers)
{
    // No short level (side <= 11) or no level at all (side 1).
    struct Size { int w, h; };
    for (const Size size : {Size{1, 1}, Size{1, 20}, Size{20, 1}, Size{7, 11}, Size{2, 2}}) {
        Buffer2D<PointHDR> picture =
            makePicture(size.w, size.h, [](int x, int y) { return uint16_t(20000 + 1000 * ((x + y) % 3)); });
        ContrastIncreaser::run(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x) {
                const PointHDR& p = picture.element(x, y);
                for (int w = 0; w < 3; ++w) {
                    EXPECT_GT(p.word(w), 15000) << size.w << "x" << size.h;
                    EXPECT_LT(p.word(w), 27000) << size.w << "x" << size.h;
                }
            }
    }
}

TEST(ContrastIncreaser, StepEdgeGainsDetailContrastAlikeAlongTheEdge)
{
    // A vertical edge, dark left, bright right: the detail layer (layer2)
    // overshoots on both sides of it, and every layer is nearly the same on
    // every row along the edge, away from the top and bottom.
    const int w = 96, h = 64;
    Buffer2D<PointHDR> picture = makePicture(w, h, [](int x, int) { return uint16_t(x < 48 ? 12000 : 36000); });
    ContrastIncreaser::run(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
    EXPECT_LT(picture.element(47, 32).layer2, 10000);
    EXPECT_GT(picture.element(48, 32).layer2, 38000);
    for (int y = 4; y < h - 4; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(picture.element(x, y).word(k), picture.element(x, 32).word(k), 400)
                    << x << "," << y << " word " << k;
    // Far from the edge the detail is flat.
    EXPECT_NEAR(picture.element(4, 32).layer2, 12000, 50);
    EXPECT_NEAR(picture.element(92, 32).layer2, 36000, 50);
}

TEST(ContrastIncreaser, SymmetricBarGivesNearlySymmetricLayers)
{
    // The ten directions, margins and pyramid phases are not mirror-symmetric,
    // so the layers of a centred bar agree with their mirror image only
    // approximately (within 2.5 % of the step).
    const int w = 97, h = 64;
    Buffer2D<PointHDR> picture =
        makePicture(w, h, [](int x, int) { return uint16_t(x >= 38 && x <= 58 ? 36000 : 12000); });
    ContrastIncreaser::run(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);
    for (int y = 8; y < h - 8; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(picture.element(x, y).word(k), picture.element(w - 1 - x, y).word(k), 600)
                    << x << "," << y << " word " << k;
}

Buffer2D<PointHDR> texturedIncreaserPicture(int w, int h)
{
    return makePicture(w, h, [](int x, int y) {
        const int v = 9000 + ((x * 97 + y * 61) % 23) * 900 + (x > y ? 15000 : 0) + ((x / 7 + y / 5) % 2) * 4000;
        return uint16_t(v);
    });
}

TEST(ContrastIncreaser, ResultsDoNotDependOnTheThreadCount)
{
    for (bool panorama : {false, true}) {
        Buffer2D<PointHDR> one = texturedIncreaserPicture(77, 53);
        Buffer2D<PointHDR> many = texturedIncreaserPicture(77, 53);
        {
            ScopedEngineThreadCount threads(1);
            ContrastIncreaser::run(one, panorama, panorama ? 12 : 0, panorama ? 6 : 0, increaserKeepsRunning, nullptr, 0.0f);
        }
        {
            ScopedEngineThreadCount threads(8);
            ContrastIncreaser::run(many, panorama, panorama ? 12 : 0, panorama ? 6 : 0, increaserKeepsRunning, nullptr, 0.0f);
        }
        for (int y = 0; y < 53; ++y)
            for (int x = 0; x < 77; ++x)
                ASSERT_EQ(std::memcmp(&one.element(x, y), &many.element(x, y), sizeof(PointHDR)), 0)
                    << panorama << " " << x << "," << y;
    }
}

// A given copy of word 7 is taken over as the luminance: the layers come out
// as with the context's own copy, and they follow the copy, not the records.
// A copy of another size is refused.
TEST(ContrastIncreaser, TakesAGivenLuminanceCopy)
{
    const int w = 77, h = 53;
    Buffer2D<PointHDR> own = texturedIncreaserPicture(w, h);
    ContrastIncreaser::run(own, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f);

    Buffer2D<PointHDR> given = texturedIncreaserPicture(w, h);
    Buffer2D<uint16_t> copy(w, h, Buffer2DUninitialized{});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            copy.element(x, y) = given.element(x, y).y;
            given.element(x, y).y = 0;
        }
    ContrastIncreaser::run(given, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f, std::move(copy));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(given.element(x, y).word(k), own.element(x, y).word(k)) << x << "," << y << " word " << k;

    Buffer2D<PointHDR> picture = texturedIncreaserPicture(w, h);
    EXPECT_THROW(ContrastIncreaser::run(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f, Buffer2D<uint16_t>(w + 1, h)),
                 std::invalid_argument);
}

// SSE2, AVX2 and, where the processor has it, AVX-512.
// A context of the picture for each level, made while that level is the limit.
std::vector<std::unique_ptr<ContrastIncreaser>> contextsAt(const std::vector<VectorLevel>& levels,
                                                           Buffer2D<PointHDR>& picture)
{
    std::vector<std::unique_ptr<ContrastIncreaser>> contexts;
    for (const VectorLevel level : levels) {
        ScopedVectorLevelLimit limit(level);
        contexts.push_back(std::make_unique<ContrastIncreaser>(picture, false, 0, 0, increaserKeepsRunning, nullptr, 0.0f));
    }
    return contexts;
}

// The wide operators take positions in pairs (eight lanes) or fours (sixteen
// lanes) and blocks of 32: line groups of every short, odd and
// block-straddling length, and whole passes over tiny and odd pictures, must
// come out as at the baseline level.
TEST(ContrastIncreaser, WideOperatorMatchesTheBaselineBitForBit)
{
    if (vectorLevel() < VectorLevel::Avx2)
        GTEST_SKIP() << "the processor lacks AVX2";
    const std::vector<VectorLevel> levels = vectorLevelsHere();
    const size_t levelCount = levels.size();

    using LineRecord = ContrastIncreaser::LineRecord;
    using OutputRecord = ContrastIncreaser::OutputRecord;
    Buffer2D<PointHDR> picture = texturedIncreaserPicture(260, 190);
    const auto contexts = contextsAt(levels, picture);
    const ContrastIncreaser& base = *contexts[0];
    const size_t records = size_t(base.maxSide) + 2 * size_t(base.minSide) + 160;
    // Black and saturated runs too: there the bounds and envelopes meet 0
    // and 255, where a min or max taken on the bits must still give the
    // float one's +0 or -0.
    for (const bool extremes : {false, true}) {
        for (int count : {1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 34, 35, 64, 65, 97, 99, 260}) {
            std::unique_ptr<LineRecord[]> lines(new LineRecord[records]);
            for (size_t i = 0; i < records; ++i)
                for (int lane = 0; lane < 4; ++lane) {
                    const size_t run = (i + size_t(lane) * 5) / 11 % 4;
                    lines[i].vec[LineRecord::Value][lane] =
                        extremes && run < 2 ? (run == 0 ? 0.0f : 65535.0f)
                                            : float((i * 7919 + size_t(lane) * 104729) % 60000 + 300);
                }
            base.prepareLines(lines.get(), count);
            std::vector<std::vector<OutputRecord>> outputs(levelCount);
            for (size_t level = 0; level < levelCount; ++level) {
                outputs[level].resize(size_t(count));
                contexts[level]->processLines(lines.get(), outputs[level].data(), count);
            }
            for (size_t level = 1; level < levelCount; ++level)
                ASSERT_EQ(
                    std::memcmp(outputs[0].data(), outputs[level].data(), sizeof(OutputRecord) * size_t(count)), 0)
                    << count << " positions at level " << int(levels[level]) << (extremes ? ", extremes" : "");
        }
    }

    struct Case { int w, h, pad; };
    for (const Case c : {Case{1, 1, 0}, Case{2, 2, 0}, Case{13, 9, 0}, Case{50, 1, 0}, Case{1, 50, 0},
                         Case{97, 33, 0}, Case{41, 37, 3}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto increased = [&] {
            Buffer2D<PointHDR> picture = texturedIncreaserPicture(c.w, c.h);
            ContrastIncreaser::run(picture, c.pad > 0, c.pad, c.pad, increaserKeepsRunning, nullptr, 0.0f);
            return picture;
        };
        compareWiderVectorLevelsWithTheBaseline(increased, [&](const auto& narrow, const auto& wide) {
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(std::memcmp(&narrow.element(x, y), &wide.element(x, y), sizeof(PointHDR)), 0)
                        << "at " << x << "," << y;
        });
    }
}

// The wide levels blur and filter several slots or positions per vector:
// the work before and after the operator must come out as at the baseline
// for every line length a direction gives, short ones (radius longer than
// the line) included, and where blurred outputs are 0.
TEST(ContrastIncreaser, WideLineWorkMatchesTheBaselineBitForBit)
{
    if (vectorLevel() < VectorLevel::Avx2)
        GTEST_SKIP() << "the processor lacks AVX2";
    const std::vector<VectorLevel> levels = vectorLevelsHere();

    using LineRecord = ContrastIncreaser::LineRecord;
    using OutputRecord = ContrastIncreaser::OutputRecord;
    struct Size { int w, h; };
    for (const Size size : {Size{260, 190}, Size{40, 33}}) {
        Buffer2D<PointHDR> picture = texturedIncreaserPicture(size.w, size.h);
        const auto contexts = contextsAt(levels, picture);
        const ContrastIncreaser& base = *contexts[0];
        const size_t records = size_t(base.maxSide) + 2 * size_t(base.minSide) + 160;
        for (int count : {1, 2, 3, 4, 5, 6, 7, 31, 130, size.w}) {
            if (count > base.maxSide)
                continue;
            std::vector<LineRecord> gathered(records);
            for (size_t i = 0; i < records; ++i)
                for (int lane = 0; lane < 4; ++lane)
                    gathered[i].vec[LineRecord::Value][lane] =
                        float((i * 7919 + size_t(lane) * 104729) % 60000 + 300) * (i % 23 < 5 ? 0.0f : 1.0f);
            std::vector<LineRecord> prepared = gathered;
            base.prepareLines(prepared.data(), count);
            // The filtered and the unfiltered samples of the whole buffer
            // line, and the pyramid's entries.
            const int length = count + 2 * base.minSide + 128;
            int entries = 0;
            for (int s = 1, n = length; s <= base.maxLevel; ++s)
                entries += n /= 2;
            for (size_t level = 1; level < levels.size(); ++level) {
                std::vector<LineRecord> lines = gathered;
                contexts[level]->prepareLines(lines.data(), count);
                for (int i = 0; i < length; ++i)
                    for (int slot : {LineRecord::Value, LineRecord::Unfiltered, LineRecord::MinSlot,
                                     LineRecord::MaxSlot}) {
                        if ((slot == LineRecord::MinSlot || slot == LineRecord::MaxSlot) && i >= entries)
                            continue;
                        ASSERT_EQ(std::memcmp(lines[size_t(i)].vec[slot], prepared[size_t(i)].vec[slot], 16), 0)
                            << size.w << "x" << size.h << ", " << count << " positions prepared at level "
                            << int(levels[level]) << ": slot " << slot << " of " << i;
                    }
            }
            std::vector<OutputRecord> operated(static_cast<size_t>(count));
            base.processLines(prepared.data(), operated.data(), count);
            // Runs of zero outputs, so that some blurred outputs are 0.
            for (int i = 0; i < count; ++i)
                if (i % 19 < 7)
                    for (int lane = 0; lane < 4; ++lane)
                        operated[size_t(i)].vec[lane % 3][lane] = 0.0f;

            std::vector<std::vector<OutputRecord>> finished(levels.size());
            for (size_t level = 0; level < levels.size(); ++level) {
                std::vector<LineRecord> lines = prepared;
                finished[level] = operated;
                contexts[level]->finishLines(lines.data(), finished[level].data(), count);
            }
            for (size_t level = 1; level < levels.size(); ++level)
                ASSERT_EQ(std::memcmp(finished[0].data(), finished[level].data(), sizeof(OutputRecord) * size_t(count)),
                          0)
                    << size.w << "x" << size.h << ", " << count << " positions finished at level "
                    << int(levels[level]);
        }
    }
}

TEST(ContrastIncreaser, ChangesOnlyTheThreeLayersAndCountsProgress)
{
    Buffer2D<PointHDR> picture = texturedIncreaserPicture(40, 30);
    Buffer2D<PointHDR> before = texturedIncreaserPicture(40, 30);
    float progress = 0.0f;
    ContrastIncreaser::run(picture, false, 0, 0, increaserKeepsRunning, &progress, 1.0f);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(std::memcmp(reinterpret_cast<const char*>(&picture.element(x, y)) + 6,
                                  reinterpret_cast<const char*>(&before.element(x, y)) + 6, 26),
                      0);
    // One increment per group of four lines.
    const float increment = 1.0f / (70 * 0.033333335f + 2.0f);
    int bodies = 0;
    const int levels[] = {5, 2, 1, 2, 5, -6, -2, -1, -2, -6};
    const bool steep[] = {false, false, true, true, true, true, true, true, false, false};
    for (int d = 0; d < 10; ++d) {
        const int k = std::abs(levels[d]);
        const int along = steep[d] ? 40 : 30, across = steep[d] ? 30 : 40;
        bodies += (along + 3) / 4 + (across - k + 4 * k - 1) / (4 * k);
    }
    EXPECT_NEAR(progress, bodies * increment, 1e-3f);
}

TEST(ContrastIncreaser, CancelStopsBetweenDirections)
{
    Buffer2D<PointHDR> picture = texturedIncreaserPicture(30, 21);
    for (int allowed : {0, 1, 5, 17, 40}) {
        std::atomic<int> calls{0};
        const std::function<bool()> cancel = [&] { return calls.fetch_add(1) < allowed; };
        Probe probe(picture, false, 0, 0, cancel, nullptr, 0.0f);
        // The driver's loop, on the probe.
        const int directions = probe.runDirections();
        unsigned lo = 100, hi = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 30; ++x) {
                lo = std::min(lo, probe.sums.element(x, y).layer1Sum());
                hi = std::max(hi, probe.sums.element(x, y).layer1Sum());
            }
        EXPECT_LE(hi - lo, 1u) << allowed;
        EXPECT_LE(int(hi), directions) << allowed;
        EXPECT_LT(directions, 10) << allowed;
        if (allowed == 0) {
            EXPECT_EQ(hi, 0u);
        }
    }

    // Cancelled before any work: the layers hold nothing, the rest is kept.
    Buffer2D<PointHDR> cancelled = texturedIncreaserPicture(30, 21);
    float progress = 0.0f;
    ContrastIncreaser::run(cancelled, false, 0, 0, [] { return false; }, &progress, 1.0f);
    EXPECT_EQ(cancelled.element(3, 4).layer0, 0);
    EXPECT_EQ(cancelled.element(3, 4).layer2, 0);
    EXPECT_EQ(cancelled.element(3, 4).y, picture.element(3, 4).y);
    EXPECT_GT(progress, 0.0f); // skipped groups still count

    EXPECT_THROW(ContrastIncreaser::run(cancelled, false, 0, 0, std::function<bool()>(), nullptr, 0.0f),
                 std::bad_function_call);
}

} // namespace
