/*
 * Checks how control points become lookup tables: sampleCurve spreads a sorted and cleaned list of
 * points over evenly spaced samples from x 0 to 1, clamping each sample to 0..1. samplePointCurve
 * puts a peak at each point's x, with flanks that reach zero one scaled radius away, and it works
 * in one of two forms. In the periodic form a flank can wrap round the axis; in the clamped form
 * the ends are pinned at zero. The fill functions write the same samples into a caller's buffer
 * with a stride.
 */
#include "presets/CurveSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// ASSERT stops at the first bad sample, so a broken table gives one failure that names the case
// and the index instead of hundreds.
void expectFiniteAndBounded(const std::vector<float>& samples, float lo, float hi, const char* what)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(std::isfinite(samples[i])) << what << " sample " << i;
        ASSERT_GE(samples[i], lo) << what << " sample " << i;
        ASSERT_LE(samples[i], hi) << what << " sample " << i;
    }
}

} // namespace

TEST(SampleCurve, IdentityCurveGivesIdentityTable)
{
    // With 256 samples, sample i sits at x = i/255; for example, i = 128 gives 128/255 ≈ 0.502.
    const std::vector<float> s = sampleCurve({QPointF(0, 0), QPointF(1, 1)}, 256);
    ASSERT_EQ(s.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(s[i], i / 255.0, 1e-6) << i;
}

TEST(SampleCurve, PassesThroughItsControlPoints)
{
    // Points on the sampling grid (x = i/255), given out of order.
    const CurvePoints points = {QPointF(204 / 255.0, 0.9), QPointF(0, 0.05), QPointF(51 / 255.0, 0.3),
                                QPointF(1, 1), QPointF(102 / 255.0, 0.45)};
    // The points are given out of order, so these checks only pass if sampleCurve sorts by x
    // before fitting.
    const std::vector<float> s = sampleCurve(points, 256);
    EXPECT_NEAR(s[0], 0.05, 1e-5);
    EXPECT_NEAR(s[51], 0.3, 1e-5);
    EXPECT_NEAR(s[102], 0.45, 1e-5);
    EXPECT_NEAR(s[204], 0.9, 1e-5);
    EXPECT_NEAR(s[255], 1.0, 1e-5);
    // Monotone data between the knots stays between neighbouring knot values.
    for (int i = 52; i < 102; ++i) {
        EXPECT_GT(s[i], 0.29f);
        EXPECT_LT(s[i], 0.46f);
    }
}

TEST(SampleCurve, HeldEndsStraightLineAndOvershootClamp)
{
    // Two points: flat outside them, the straight line between.
    const std::vector<float> line = sampleCurve({QPointF(0.2, 0.3), QPointF(0.8, 0.9)}, 256);
    for (int i = 0; i < 256; ++i) {
        // x is computed in float so that the tests against 0.2f and 0.8f put each sample on the
        // same side the sampler does.
        const float x = i * (1.0f / 255.0f);
        if (x < 0.2f)
            EXPECT_FLOAT_EQ(line[i], 0.3f) << i;
        else if (x > 0.8f)
            EXPECT_FLOAT_EQ(line[i], 0.9f) << i;
        else
            EXPECT_NEAR(line[i], x + 0.1, 1e-5) << i;
    }

    // The natural spline through these bulges to about 1.054 at x 0.5; samples are clamped.
    const std::vector<float> bump =
        sampleCurve({QPointF(0, 0), QPointF(0.4, 1), QPointF(0.6, 1), QPointF(1, 0)}, 256);
    // Cells 127 and 128 lie at x ≈ 0.498 and 0.502, where the spline is above 1, so both must come
    // out as exactly 1.
    EXPECT_EQ(bump[127], 1.0f);
    EXPECT_EQ(bump[128], 1.0f);
    expectFiniteAndBounded(bump, 0.f, 1.f, "bump");
    // Cell 90 is at x ≈ 0.353, below the knot at 0.4, where the spline has not yet reached 1.
    EXPECT_LT(bump[90], 1.0f) << "still rising before the first peak";
}

TEST(SampleCurve, DegenerateCurvesNeitherCrashNorGiveNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, CurvePoints>> cases = {
        {"empty", {}},
        {"one point", {QPointF(0.5, 0.2)}},
        {"all equal x", {QPointF(0.5, 0.2), QPointF(0.5, 0.8), QPointF(0.5, 0.4)}},
        {"two equal x among others", {QPointF(0, 0), QPointF(0.5, 0.2), QPointF(0.5, 0.8), QPointF(1, 1)}},
        {"nearly equal x", {QPointF(0, 0), QPointF(0.5, 0.0), QPointF(0.5 + 1e-300, 1.0), QPointF(1, 1)}},
        {"NaN and infinity", {QPointF(nan, 0.5), QPointF(0, 0), QPointF(0.5, inf), QPointF(1, 1)}},
        {"outside the unit square", {QPointF(-3, -2), QPointF(5, 9)}},
    };
    for (const auto& c : cases) {
        // Every degenerate list must still give all 256 samples, each finite and within 0..1.
        const std::vector<float> s = sampleCurve(c.second, 256);
        ASSERT_EQ(s.size(), 256u) << c.first;
        expectFiniteAndBounded(s, 0.f, 1.f, c.first);
    }
    // Fewer than two usable points: the identity.
    const std::vector<float> one = sampleCurve({QPointF(0.5, 0.2)}, 5);
    // A single point is not enough for a curve, so the result is the identity; with 5 samples,
    // cell 2 is at x = 0.5.
    EXPECT_FLOAT_EQ(one[2], 0.5f);
    // Equal x are merged into their mean.
    const std::vector<float> merged =
        sampleCurve({QPointF(0, 0), QPointF(0.5, 0.2), QPointF(0.5, 0.6), QPointF(1, 1)}, 3);
    // The two points at x 0.5 merge into y (0.2 + 0.6) / 2 = 0.4, and with 3 samples the middle
    // one falls exactly on x 0.5.
    EXPECT_FLOAT_EQ(merged[1], 0.4f);
    // Asking for zero samples gives an empty table even when there are no points.
    EXPECT_TRUE(sampleCurve({}, 0).empty());
}

TEST(SamplePointCurve, EmptyListGivesZeros)
{
    for (bool clamped : {false, true}) {
        const std::vector<float> s = samplePointCurve({}, 256, clamped);
        ASSERT_EQ(s.size(), 256u);
        for (float v : s)
            EXPECT_EQ(v, 0.f);
    }
}

TEST(SamplePointCurve, OnePointPeriodicProfile)
{
    // Worked example on a fine axis of m = 1024: x becomes 0.5 × 1023 = 511.5 and the radius
    // becomes about 51.15. That gives a peak at 511.5 and a foot at 562.65. The left flank's foot,
    // 460.35, is shifted by one period to 1484.35, and the peak is repeated at 1535.5.
    const PointList one = {PointLCH{0.5, 1.0, 0.1f}};
    const int m = 1024;
    PointList scaled = one;
    scaled[0].x *= m - 1;
    scaled[0].radius = float(m - 1) * 0.1f * 0.5000025f;
    const std::vector<PointKnot> knots = expandPointProfile(scaled, m);
    ASSERT_EQ(knots.size(), 4u);
    EXPECT_DOUBLE_EQ(knots[0].x, 511.5);
    EXPECT_EQ(knots[0].y, 1.0);
    EXPECT_NEAR(knots[1].x, 562.65, 1e-3);
    EXPECT_TRUE(knots[1].foot);
    EXPECT_NEAR(knots[2].x, 1484.35, 1e-3);
    EXPECT_DOUBLE_EQ(knots[3].x, 1535.5);
    EXPECT_EQ(knots[3].y, 1.0);

    // samplePoints reads 256 cells from the 1024-point fine axis, four fine positions per cell.
    // The feet at 460.35 and 562.65 fall in cells 115 and 140, so everything outside that span is
    // zero.
    const std::vector<float> s = samplePoints(one, 256);
    EXPECT_EQ(s[127], 1.0f);
    for (int i = 0; i < 114; ++i)
        EXPECT_EQ(s[i], 0.f) << i;
    for (int i = 140; i < 256; ++i)
        EXPECT_EQ(s[i], 0.f) << i;
    // Rising and falling along the cosine ease, through one half on each flank.
    // Cell 115 holds the closing foot; cell 114 may keep a trace of the far peak's weight.
    EXPECT_EQ(s[115], 0.f);
    EXPECT_LT(s[114], 1e-4f);
    for (int i = 115; i < 127; ++i)
        EXPECT_LT(s[i], s[i + 1]) << i;
    for (int i = 127; i < 140; ++i)
        EXPECT_GT(s[i], s[i + 1]) << i;
    EXPECT_LT(s[121], 0.5f);
    EXPECT_GT(s[122], 0.5f);
    // The falling flank is read at fine positions 4j + 3 (511.5 + 4k), the
    // rising one at 4j, so the falling half-height is crossed between 133 and 134.
    EXPECT_GT(s[133], 0.5f);
    EXPECT_LT(s[134], 0.5f);

    // For a point away from both ends, the two forms differ only in how the flanks are read, so
    // every cell agrees to within 0.003.
    const std::vector<float> c = samplePointsClamped(one, 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(c[i], s[i], 0.003) << i;
}

TEST(SamplePointCurve, OnePointClampedKnots)
{
    // The clamped profile has no wrapped copy. Instead it adds zero-height knots at 0 and 1023,
    // giving 5 knots in all.
    PointList scaled = {PointLCH{0.5 * 1023, 1.0, 1023 * 0.1f * 0.5000025f}};
    const std::vector<PointKnot> knots = expandPointProfileClamped(scaled, 1024);
    ASSERT_EQ(knots.size(), 5u);
    const double xs[5] = {0, 460.35, 511.5, 562.65, 1023};
    const double ys[5] = {0, 0, 1, 0, 0};
    const bool feet[5] = {false, true, false, true, false};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(knots[i].x, xs[i], 1e-3) << i;
        EXPECT_EQ(knots[i].y, ys[i]) << i;
        EXPECT_EQ(knots[i].foot, feet[i]) << i;
    }
}

TEST(SamplePointCurve, PointAtTheStartWrapsOnlyWhenPeriodic)
{
    // A radius of 0.2 covers about 102 fine positions, which is roughly 26 cells, so from cell 27
    // on the flank has ended.
    const PointList start = {PointLCH{0.0, 1.0, 0.2f}};
    const std::vector<float> periodic = samplePoints(start, 256);
    const std::vector<float> clamped = samplePointsClamped(start, 256);
    EXPECT_EQ(periodic[0], 1.0f);
    EXPECT_EQ(clamped[0], 1.0f);
    for (int i = 27; i < 228; ++i)
        EXPECT_EQ(periodic[i], 0.f) << i;
    // Only the periodic form carries the left flank past x 0 round to the far end, where cell 255
    // lies next to the repeated peak.
    EXPECT_GT(periodic[240], 0.f) << "the left flank wraps to the end of the axis";
    EXPECT_GT(periodic[255], 0.9f);
    for (int i = 27; i < 256; ++i)
        EXPECT_EQ(clamped[i], 0.f) << i;
    // The right flank is the same in both forms.
    EXPECT_GT(periodic[10], 0.f);
    EXPECT_NEAR(periodic[10], clamped[10], 0.005);
}

TEST(SamplePointCurve, OverlappingFlanksJoinPeakToPeak)
{
    // With radius 0.3, the two peaks' flanks overlap. Here from = 409/4 = 102 and to = 511/4 =
    // 127, and between them the curve must not dip below the lower peak.
    const PointList pair = {PointLCH{0.5, 0.5, 0.3f}, PointLCH{0.4, 1.0, 0.3f}};
    for (bool clamped : {false, true}) {
        const std::vector<float> s = samplePointCurve(pair, 256, clamped);
        const int from = int(0.4 * 1023) / 4, to = int(0.5 * 1023) / 4;
        for (int i = from; i <= to; ++i)
            EXPECT_GE(s[i], 0.5f - 1e-6f) << i << (clamped ? " clamped" : " periodic");
        EXPECT_EQ(s[from], 1.0f);
        EXPECT_EQ(s[to], 0.5f);
    }
}

TEST(SamplePointCurve, TinyRadiusCountsAsMinimumRadius)
{
    // A radius of 0 gives exactly the same table as 0.02, so a zero radius never makes a
    // zero-width spike.
    const std::vector<float> zero = samplePoints({PointLCH{0.5, 1.0, 0.f}}, 256);
    const std::vector<float> minimum = samplePoints({PointLCH{0.5, 1.0, 0.02f}}, 256);
    EXPECT_EQ(zero, minimum);
}

TEST(SamplePointCurve, HostileListsStayFiniteAndInRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<const char*, PointList>> cases = {
        {"x outside 0..1", {PointLCH{-0.5, 1, 0.2f}, PointLCH{1.7, -1, 0.2f}}},
        {"huge radius", {PointLCH{0.5, 1, 1e30f}}},
        {"negative radius", {PointLCH{0.5, 1, -3.f}}},
        {"NaN coordinates", {PointLCH{nan, 1, 0.2f}, PointLCH{0.3, nan, 0.2f}, PointLCH{0.6, 0.5, 0.2f}}},
        {"same x twice", {PointLCH{0.3, 1, 0.2f}, PointLCH{0.3, -1, 0.2f}}},
        {"huge heights", {PointLCH{0.3, 1e300, 0.2f}, PointLCH{0.4, -1e300, 0.2f}}},
        {"at both ends", {PointLCH{0.0, 0.7, 0.2f}, PointLCH{1.0, 0.7, 0.2f}}},
    };
    for (const auto& c : cases) {
        for (bool clamped : {false, true}) {
            for (int n : {1, 2, 7, 256}) {
                // Sizes down to 1 and 2 exercise the edges of the sampling grid. The loose ±1e30
                // bound here checks only that each sample is finite.
                const std::vector<float> s = samplePointCurve(c.second, n, clamped);
                ASSERT_EQ(int(s.size()), n) << c.first;
                expectFiniteAndBounded(s, -1e30f, 1e30f, c.first);
            }
        }
    }

    // Random lists: every output within the range of the heights.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        PointList points;
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i)
            points.append(PointLCH{unit(random), unit(random) * 2 - 1, float(unit(random))});
        const std::vector<float> s = samplePointCurve(points, 64 + int(random() % 300), trial % 2 == 0);
        expectFiniteAndBounded(s, -1.f, 1.f, "random");
    }
}

TEST(FillTables, WriteWithStride)
{
    // Four samples with stride 2 land at indexes 0, 2, 4 and 6, with values 0, 1/3, 2/3 and 1. The
    // odd slots must keep their -1.
    float table[2 * 4] = {-1, -1, -1, -1, -1, -1, -1, -1};
    fillCurveTable({QPointF(0, 0), QPointF(1, 1)}, table, 4, 2);
    EXPECT_FLOAT_EQ(table[0], 0.f);
    EXPECT_FLOAT_EQ(table[2], 1.f / 3.f);
    EXPECT_FLOAT_EQ(table[6], 1.f);
    EXPECT_EQ(table[1], -1.f);
    EXPECT_EQ(table[7], -1.f);

    // Two tables are interleaved in one buffer with stride 3, the clamped one starting at offset
    // 1. The third slot of each triple must stay untouched.
    std::vector<float> points(3 * 256, -1.f);
    const PointList list = {PointLCH{0.5, 1.0, 0.1f}};
    fillPointTable(list, points.data(), 256, 3);
    fillPointTableClamped(list, points.data() + 1, 256, 3);
    const std::vector<float> periodic = samplePoints(list, 256);
    const std::vector<float> clamped = samplePointsClamped(list, 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(points[3 * i], periodic[i]);
        EXPECT_EQ(points[3 * i + 1], clamped[i]);
        EXPECT_EQ(points[3 * i + 2], -1.f);
    }
}
