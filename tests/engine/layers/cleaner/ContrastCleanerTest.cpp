#include "engine/layers/cleaner/CleanerLines.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"
#include "engine/common/EngineThreads.h"
#include "image/VectorLevel.h"
#include "VectorLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

namespace {

const std::function<bool()> cleanerKeepsRunning = [] { return true; };
// The lane coefficients of (Y, L0, L2, L1) that the pipeline cleans with.
const float kCoefficients[4] = {0.0625f, 0.0625f, 0.125f, 0.25f};

Buffer2D<PointHDR> layeredPicture(int w, int h, bool layersEqualLuminance)
{
    Buffer2D<PointHDR> picture(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PointHDR& p = picture.element(x, y);
            p.y = uint16_t(8000 + ((x * 37 + y * 11) % 29) * 500 + (x + y > 60 ? 20000 : 0));
            if (layersEqualLuminance) {
                p.layer0 = p.layer1 = p.layer2 = p.y;
            } else {
                p.layer0 = uint16_t(p.y + ((x * 7 + y * 3) % 13) * 40 - 200);
                p.layer1 = uint16_t(p.y + ((x / 3 + y) % 5) * 300 - 600);
                p.layer2 = uint16_t(p.y - ((x + 2 * y) % 7) * 90);
            }
            p.layer3 = 1111;
            p.work = 2222;
            p.cr = 30000;
            p.cb = 35000;
        }
    return picture;
}

using Line = std::vector<Float4>;

// The lines (at most the kernels' lines) cleaned side by side in one set by
// `kernels`, each line's output. With `records`, the set writes the output
// of the positions all lines have into the scratch layers of records[lines
// i + j] (line j, position i), records side by side position after position.
std::vector<Line> cleanSet(const cleaner_lines::Kernels& kernels, const std::vector<Line>& lines,
                           PointHDR* records = nullptr)
{
    const int G = kernels.lines;
    const int n = int(lines.size());
    int longest = 0, together = int(lines[0].size());
    for (const Line& l : lines) {
        longest = std::max(longest, int(l.size()));
        together = std::min(together, int(l.size()));
    }
    std::vector<unsigned char> area(cleaner_lines::setBytes(G, longest));
    cleaner_lines::Set set = cleaner_lines::setIn(area.data(), G, longest);
    for (int j = 0; j < G; ++j) {
        const Line& l = lines[std::min(j, n - 1)];
        set.counts[j] = int(l.size());
        for (int i = 0; i < longest; ++i)
            l[std::min(i, int(l.size()) - 1)].store(set.X + 4 * (G * size_t(i) + j));
    }
    std::vector<uintptr_t> destinations(size_t(G) * together);
    if (records) {
        for (int i = 0; i < together; ++i)
            for (int j = 0; j < G; ++j)
                destinations[G * size_t(i) + j] = reinterpret_cast<uintptr_t>(&records[n * i + std::min(j, n - 1)]);
        set.destinations = destinations.data();
    }
    kernels.clean(set, Float4(kCoefficients[0], kCoefficients[1], kCoefficients[2], kCoefficients[3]));
    std::vector<Line> output(n);
    for (int j = 0; j < n; ++j)
        for (size_t i = 0; i < lines[j].size(); ++i)
            output[j].push_back(Float4::load(set.V + 4 * (G * i + j)));
    return output;
}

// A line cleaned alone, at the baseline.
Line cleanAlone(const Line& line) { return cleanSet(cleaner_lines::sse2::kKernels, {line})[0]; }

// The lines cleaned in sets of the current level's kernels.
std::vector<Line> cleanInSets(const std::vector<Line>& lines)
{
    const cleaner_lines::Kernels& kernels = cleaner_lines::kernels();
    std::vector<Line> output;
    for (size_t first = 0; first < lines.size(); first += size_t(kernels.lines)) {
        const std::vector<Line> set(lines.begin() + first,
                                    lines.begin() + std::min(lines.size(), first + size_t(kernels.lines)));
        for (Line& l : cleanSet(kernels, set))
            output.push_back(std::move(l));
    }
    return output;
}

// The lines cleaned in sets of the current level's kernels give the words
// of `single`, the lines cleaned alone.
void expectCleanedInSetsAsAlone(const std::vector<Line>& lines, const std::vector<Line>& single)
{
    const std::vector<Line> together = cleanInSets(lines);
    for (size_t j = 0; j < lines.size(); ++j)
        for (size_t i = 0; i < lines[j].size(); ++i)
            ASSERT_EQ(std::memcmp(&together[j][i], &single[j][i], sizeof(Float4)), 0)
                << "line " << j << " position " << i;
}

TEST(ContrastCleaner, LimitingRuleMovesOnlyTowardsTheTarget)
{
    struct Case {
        float V, P, T, m, expected;
    };
    const Case cases[] = {
        {10, 0, 20, 4, 10},  // the neighbour lies away from the target: no move
        {10, 30, 20, 4, 20}, // drawn up to the target, not beyond
        {10, 16, 20, 4, 12}, // drawn up to the neighbour minus the allowance
        {10, 13, 20, 4, 10}, // within the allowance of the neighbour
        {30, 0, 20, 4, 20},  // drawn down to the target
        {30, 28, 20, 4, 30}, // within the allowance
        {30, 40, 20, 4, 30}, // the neighbour lies away from the target
        {20, 0, 20, 4, 20},  // at the target
        {10, 15, 20, 0, 15}, // no allowance: up to the neighbour
    };
    for (const Case& c : cases) {
        const Float4 r = ContrastCleaner::limit(Float4(c.V), Float4(c.P), Float4(c.T), Float4(c.m));
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(r[lane], c.expected) << c.V << " " << c.P << " " << c.T << " " << c.m;
    }
}

TEST(ContrastCleaner, IncrementalRankWindowEqualsAFullSort)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int M = 1 + int(random() % 70);
        const int spread = trial % 3 == 0 ? 4 : 1000; // small spreads give many ties
        std::vector<ContrastCleaner::LineRecord> lines(M);
        for (auto& l : lines)
            l.D = Float4(float(random() % spread), float(random() % spread), float(random() % spread),
                         float(random() % spread));
        ContrastCleaner::rankTransfer(lines.data(), M);
        for (int k = 0; k < M; ++k) {
            std::vector<float> lane[4];
            for (int t = -10; t <= 10; ++t)
                for (int j = 0; j < 4; ++j)
                    lane[j].push_back(lines[std::min(std::max(k + t, 0), M - 1)].D[j]);
            const float y = lines[k].D[0];
            const int r = int(std::count_if(lane[0].begin(), lane[0].end(), [y](float v) { return v < y; }));
            for (int j = 0; j < 4; ++j) {
                std::sort(lane[j].begin(), lane[j].end());
                ASSERT_EQ(lines[k].V[j], lane[j][r]) << "M=" << M << " k=" << k << " lane " << j;
            }
        }
    }
}

TEST(ContrastCleaner, LinesShorterThan128AreNotCleaned)
{
    for (int count : {1, 50, 127, 128, 300}) {
        Line input(count);
        for (int i = 0; i < count; ++i) {
            const float y = 10000.0f + (i % 17) * 300.0f;
            input[i] = Float4(y, y + ((i * 13) % 7) * 800.0f, y - 500.0f, y + (i % 2) * 2000.0f);
        }
        const Line output = cleanAlone(input);
        bool changed = false;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(output[i][0], input[i][0]) << count; // the luminance never moves
            for (int j = 1; j < 4; ++j)
                changed = changed || output[i][j] != input[i][j];
        }
        EXPECT_EQ(changed, count >= 128) << count;
    }
}

TEST(ContrastCleaner, LinesCleanedSideBySideEqualSingleLines)
{
    // Lines of one number of scales, two or four; unequal counts give each
    // line its own number of positions at some or all scales, and any line
    // of a set may be the longest. Two lines leave half the lanes of a set
    // of four to copies.
    const std::vector<std::vector<int>> cases = {
        {128, 128},           {131, 128},           {128, 255},          {300, 295},
        {519, 515},           {1000, 1000},         {1030, 1024},        {2047, 1031},
        {4099, 4104},         {128, 130, 255, 129}, {300, 300, 290, 511}, {1030, 1024, 1042, 1036},
        {2050, 2050, 2050, 2050}, {1024, 2047, 1500, 1031}, {700, 512, 1023, 515}, {255, 254, 128, 255}};
    std::mt19937 random(11);
    for (const std::vector<int>& c : cases) {
        std::ostringstream name;
        for (int count : c)
            name << count << " ";
        SCOPED_TRACE(name.str());
        // Steps and plateaus of the luminance (ties in the ranks), noisy layers.
        std::vector<Line> lines;
        for (int count : c) {
            Line line;
            float y = 20000.0f;
            for (int i = 0; i < count; ++i) {
                if (random() % 9 == 0)
                    y = float(1000 + random() % 60000);
                line.emplace_back(y, y + float(random() % 4000) - 2000.0f, y + float(random() % 900) * 16.0f - 7200.0f,
                                  float(random() % 65536));
            }
            lines.push_back(std::move(line));
        }
        std::vector<Line> single;
        for (const Line& l : lines)
            single.push_back(cleanAlone(l));
        atEveryVectorLevel([&](VectorLevel) {
            expectCleanedInSetsAsAlone(lines, single);
            // A set also writes the positions all its lines have into the
            // scratch layers of their records, and no other word.
            const cleaner_lines::Kernels& kernels = cleaner_lines::kernels();
            const std::vector<Line> set(lines.begin(), lines.begin() + std::min(lines.size(), size_t(kernels.lines)));
            const int n = int(set.size());
            size_t longest = 0, common = set[0].size();
            for (const Line& l : set) {
                longest = std::max(longest, l.size());
                common = std::min(common, l.size());
            }
            std::vector<PointHDR> records(n * longest);
            std::memset(records.data(), 0x5a, records.size() * sizeof(PointHDR));
            const std::vector<PointHDR> before = records;
            cleanSet(kernels, set, records.data());
            for (size_t i = 0; i < longest; ++i)
                for (int j = 0; j < n; ++j) {
                    PointHDR expected = before[n * i + j];
                    if (i < common) {
                        ContrastCleaner::setScratch(expected, 0, single[j][i][1]);
                        ContrastCleaner::setScratch(expected, 2, single[j][i][2]);
                        ContrastCleaner::setScratch(expected, 1, single[j][i][3]);
                    }
                    ASSERT_EQ(std::memcmp(&records[n * i + j], &expected, sizeof(PointHDR)), 0)
                        << "record of line " << j << " position " << i;
                }
        }, VectorLevel::Sse2);
    }
}

TEST(ContrastCleaner, LinesOfFewValuesCleanedSideBySideEqualSingleLines)
{
    // Luminances and layers on a coarse grid: ties in every window, layers
    // equal to the luminance, and steps between neighbours equal to their
    // allowance (16 (0.0625 * 16 + 1) = 32 and the like); from black on,
    // plateaus of zero luminance and negative layers.
    const int counts[4] = {517, 514, 520, 515};
    for (const float base : {8000.0f, 0.0f}) {
        std::mt19937 random(3);
        std::vector<Line> lines;
        for (int count : counts) {
            Line line;
            float y = base;
            auto layer = [&random, &y] { return y + 16.0f * float(int(random() % 7) - 3); };
            for (int i = 0; i < count; ++i) {
                if (random() % 4 == 0)
                    y = base + 16.0f * float(random() % 5);
                const float l0 = layer(), l2 = layer(), l1 = layer();
                line.emplace_back(y, l0, l2, l1);
            }
            lines.push_back(std::move(line));
        }
        std::vector<Line> single;
        for (const Line& l : lines)
            single.push_back(cleanAlone(l));
        SCOPED_TRACE(testing::Message() << "from " << base);
        atEveryVectorLevel([&](VectorLevel) { expectCleanedInSetsAsAlone(lines, single); }, VectorLevel::Avx2);
    }
}

TEST(ContrastCleaner, LinesLimitedTogetherEqualSingleLines)
{
    // Neighbouring lines of one direction as a limiting job takes them, of
    // the ends of a family (one position, any line of a job the shortest or
    // the longest) and of full length, steep and shallow, each job also with
    // fewer lines than the kernels hold. Each line limited alone at the
    // baseline is the reference; no other word of the records may change.
    struct Case {
        bool steep;
        int sigma, step;
        int lengths[4];
    };
    const Case cases[] = {{true, 1, 1, {1, 1, 1, 1}},       {true, -1, 2, {1, 6, 2, 1}},
                          {false, 1, 5, {9, 4, 3, 12}},     {true, 1, 2, {300, 300, 301, 297}},
                          {false, -1, 6, {40, 33, 40, 40}}, {true, 1, 1, {70, 70, 70, 70}}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        // Lines side by side across, each starting at a phase-0 position,
        // with room for their turns.
        Buffer2D<PointHDR> picture = layeredPicture(200, 320, false);
        float y = 30000.0f;
        for (int py = 0; py < picture.height; ++py)
            for (int px = 0; px < picture.width; ++px) {
                PointHDR& p = picture.element(px, py);
                if (random() % 5 == 0)
                    y = float(random() % 65536);
                p.y = uint16_t(y);
                for (int k = 0; k < 3; ++k)
                    ContrastCleaner::setScratch(p, k, float(random() % 65536) - (k == 1 ? 10000.0f : 0.0f));
            }
        ContrastCleaner::Line lines[4];
        for (int j = 0; j < 4; ++j) {
            ContrastCleaner::Line& l = lines[j];
            l.steep = c.steep;
            l.sigma = c.sigma;
            l.step = c.step;
            l.length = c.lengths[j];
            l.x = c.steep ? 30 + j : 0;
            l.y = c.steep ? 0 : 60 + j;
        }
        const Float4 coefficients(kCoefficients[0], kCoefficients[1], kCoefficients[2], kCoefficients[3]);
        std::vector<unsigned char> area(cleaner_lines::limitBytes(320));
        auto copyOf = [&picture] {
            Buffer2D<PointHDR> copy(picture.width, picture.height);
            copyBuffer(picture, copy);
            return copy;
        };
        Buffer2D<PointHDR> expected = copyOf();
        for (int j = 0; j < 4; ++j)
            cleaner_lines::sse2::kKernels.limit(expected, lines + j, 1, area.data(), coefficients);
        atEveryVectorLevel([&](VectorLevel) {
            const cleaner_lines::Kernels& kernels = cleaner_lines::kernels();
            for (int lineCount = 1; lineCount <= kernels.limitLines; ++lineCount) {
                Buffer2D<PointHDR> together = copyOf();
                for (int j = 0; j < 4; j += lineCount)
                    kernels.limit(together, lines + j, std::min(lineCount, 4 - j), area.data(), coefficients);
                for (int py = 0; py < picture.height; ++py)
                    for (int px = 0; px < picture.width; ++px)
                        ASSERT_EQ(std::memcmp(&together.element(px, py), &expected.element(px, py), sizeof(PointHDR)),
                                  0)
                            << c.lengths[0] << "," << c.lengths[1] << "," << c.lengths[2] << "," << c.lengths[3]
                            << " in jobs of " << lineCount << ", pixel " << px << "," << py;
            }
        });
    }
}

TEST(ContrastCleaner, LayersEqualToTheLuminanceStayEqual)
{
    Buffer2D<PointHDR> picture = layeredPicture(150, 140, true);
    ContrastCleaner::run(picture, cleanerKeepsRunning, nullptr, 0.0f);
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 150; ++x) {
            const PointHDR& p = picture.element(x, y);
            for (int k = 0; k < 3; ++k) {
                ASSERT_LE(p.word(k), p.y) << x << "," << y;
                ASSERT_GE(p.word(k) + 1, p.y) << x << "," << y;
            }
            ASSERT_EQ(p.layer3, 1111);
            ASSERT_EQ(p.work, 2222);
            ASSERT_EQ(p.cr, 30000);
            ASSERT_EQ(p.cb, 35000);
        }
}

TEST(ContrastCleaner, CleansTowardsTheLuminanceStructure)
{
    // Noise in a layer that the luminance does not have is reduced.
    Buffer2D<PointHDR> picture(160, 150);
    double before = 0, after = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 160; ++x) {
            PointHDR& p = picture.element(x, y);
            p.y = 20000;
            p.layer0 = p.layer1 = p.layer2 = uint16_t(20000 + ((x * 7919 + y * 104729) % 41) * 10 - 200);
            before += std::abs(int(p.layer1) - 20000);
        }
    ContrastCleaner::run(picture, cleanerKeepsRunning, nullptr, 0.0f);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 160; ++x)
            after += std::abs(int(picture.element(x, y).layer1) - 20000);
    EXPECT_LT(after, before * 0.5);
}

TEST(ContrastCleaner, ResultsDoNotDependOnTheThreadCount)
{
    Buffer2D<PointHDR> one = layeredPicture(131, 140, false);
    Buffer2D<PointHDR> many = layeredPicture(131, 140, false);
    float progressOne = 0, progressMany = 0;
    {
        ScopedEngineThreadCount threads(1);
        ContrastCleaner::run(one, cleanerKeepsRunning, &progressOne, 1.0f);
    }
    {
        ScopedEngineThreadCount threads(8);
        ContrastCleaner::run(many, cleanerKeepsRunning, &progressMany, 1.0f);
    }
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 131; ++x)
            ASSERT_EQ(std::memcmp(&one.element(x, y), &many.element(x, y), sizeof(PointHDR)), 0) << x << "," << y;
    EXPECT_NEAR(progressOne, progressMany, 1e-3f);
    EXPECT_GT(progressOne, 1.0f);
}

TEST(ContrastCleaner, FinishedRecordsSeeEveryRecordOnceWithItsFinalLayers)
{
    // The hook copies the layers it sees into words 4-6 (which the cleaning
    // neither reads nor writes) and counts its visits in word 9.
    Buffer2D<PointHDR> plain = layeredPicture(131, 70, false);
    Buffer2D<PointHDR> hooked = layeredPicture(131, 70, false);
    ContrastCleaner::run(plain, cleanerKeepsRunning, nullptr, 0.0f);
    ScopedEngineThreadCount threads(8);
    ContrastCleaner::run(hooked, cleanerKeepsRunning, nullptr, 0.0f, [](PointHDR* run, int count) {
        ASSERT_LE(count, 32);
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k)
                run[i].word(4 + k) = run[i].word(k);
            ++run[i].word(9);
        }
    });
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 131; ++x) {
            const PointHDR &p = plain.element(x, y), &q = hooked.element(x, y);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(q.word(k), p.word(k)) << x << "," << y;
                ASSERT_EQ(q.word(4 + k), p.word(k)) << x << "," << y;
            }
            ASSERT_EQ(q.word(9), uint16_t(p.word(9) + 1)) << x << "," << y;
        }
}

TEST(ContrastCleaner, ResultsDoNotDependOnTheVectorLevel)
{
    // Shapes whose families end in one, two or three lines of a body of four,
    // with lines too short to be cleaned, lines of one position and lines of
    // unequal lengths side by side (in pairs at eight lanes, in fours at
    // sixteen).
    const int sizes[][2] = {{1, 1}, {1, 200}, {200, 1}, {3, 130}, {257, 131}, {130, 390}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        const auto cleaned = [&] {
            Buffer2D<PointHDR> picture = layeredPicture(size[0], size[1], false);
            ContrastCleaner::run(picture, cleanerKeepsRunning, nullptr, 0.0f);
            return picture;
        };
        compareWiderVectorLevelsWithTheBaseline(cleaned, [&](const auto& narrow, const auto& wide) {
            for (int y = 0; y < size[1]; ++y)
                for (int x = 0; x < size[0]; ++x)
                    ASSERT_EQ(std::memcmp(&narrow.element(x, y), &wide.element(x, y), sizeof(PointHDR)), 0)
                        << "at " << x << "," << y;
        });
    }
}

TEST(ContrastCleaner, EachFamilyWritesTheSameScratchAtEveryVectorLevel)
{
    // Lines of every family and direction cross tiles along and across, end
    // in the partial edge tiles and differ in length near the picture's
    // sides; the limiting families read scratch layers that stray from a
    // luminance of small steps (allowances that bind) and one large one.
    using Family = void (ContrastCleaner::*)(int);
    const Family families[] = {&ContrastCleaner::steepLinesFromEdge,   &ContrastCleaner::steepLinesFromSide,
                               &ContrastCleaner::shallowLinesFromSide, &ContrastCleaner::shallowLinesFromEdge,
                               &ContrastCleaner::steepLimitFromEdge,   &ContrastCleaner::steepLimitFromSide,
                               &ContrastCleaner::shallowLimitFromSide, &ContrastCleaner::shallowLimitFromEdge};
    const int W = 200, H = 150;
    auto scratchAfter = [W, H](Family family, int a) {
        Buffer2D<PointHDR> picture = layeredPicture(W, H, false);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                PointHDR& p = picture.element(x, y);
                p.y = uint16_t(20000 + ((x * 3 + y * 5) % 7) * 6 + (x + y > 170 ? 9000 : 0));
                for (int k = 0; k < 3; ++k)
                    ContrastCleaner::setScratch(p, k, float(p.y) + float((x * 13 + y * 7 + k * 5) % 23) * 97.5f - 1000.0f);
            }
        std::vector<PointHDR> records;
        ContrastCleaner stage(picture, kCoefficients, cleanerKeepsRunning, nullptr, 0.0f);
        (stage.*family)(a);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                records.push_back(picture.element(x, y));
        return records;
    };
    for (int f = 0; f < 8; ++f)
        for (int a : {1, -1, 2, -5, 6}) {
            SCOPED_TRACE(testing::Message() << "family " << f << " direction " << a);
            const auto sameRecords = [W](const std::vector<PointHDR>& narrow, const std::vector<PointHDR>& wide) {
                for (size_t i = 0; i < narrow.size(); ++i)
                    ASSERT_EQ(std::memcmp(&narrow[i], &wide[i], sizeof(PointHDR)), 0) << "at " << i % W << "," << i / W;
            };
            compareWiderVectorLevelsWithTheBaseline([&] { return scratchAfter(families[f], a); }, sameRecords);
        }
}

TEST(ContrastCleaner, CancelWritesTheMeanOfThePairsRun)
{
    // With layers equal to the luminance every pair adds Y, so a stop after k
    // pairs of a stage (k < 5) leaves F(k Y) = Y + (0.2 k - 1) Y / 16 everywhere.
    for (int allowed : {100, 150, 250, 350}) {
        Buffer2D<PointHDR> picture(40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                PointHDR& p = picture.element(x, y);
                p.y = p.layer0 = p.layer1 = p.layer2 = 32000;
            }
        std::atomic<int> calls{0};
        ContrastCleaner::run(picture, [&] { return calls.fetch_add(1) < allowed; }, nullptr, 0.0f);
        const uint16_t first = picture.element(0, 0).layer1;
        bool matched = false;
        for (int k = 1; k < 5; ++k)
            matched = matched || first == uint16_t((float(k) * 32000.0f * 0.2f - 32000.0f) * 0.0625f + 32000.0f);
        EXPECT_TRUE(matched) << allowed << ": " << first;
        EXPECT_LT(first, 32000) << allowed; // stopped before the end of a stage
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(picture.element(x, y).word(k), first) << allowed;
    }
    Buffer2D<PointHDR> picture(4, 4);
    EXPECT_THROW(ContrastCleaner::run(picture, std::function<bool()>(), nullptr, 0.0f), std::bad_function_call);
}

} // namespace
