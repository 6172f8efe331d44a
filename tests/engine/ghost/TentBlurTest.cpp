/*
 * Tests the tent blur of float planes, in mirrored-edge and panorama form, against a slow
 * reference made of direct weighted sums. It also checks the FLT_MIN lower bound, that constants
 * pass through, the radius-zero copy, and bit-identical results at one and eight engine threads.
 * The reference blurs every row and then every column in place. Near the far edge it reads back
 * values the filter has already written, so it matches in-place filtering. A hash over several
 * blurred planes is compared with a fixed value at both thread counts.
 */
#include "engine/common/EngineThreads.h"
#include "engine/ghost/TentBlur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Plane = std::vector<float>; // row-major W x H

// Direct weighted sums over one line, reading each sample when the running-sum
// filter first needs it: the first window before any output, and the sample
// entering after output j once output j is stored.
void naiveLine(int length, int radius, const std::function<float(int)>& read,
               const std::function<void(int, float)>& write)
{
    // Covers positions -radius through length + radius, shifted by radius through at(); the last
    // of them is read after the final output is written.
    std::vector<double> seen(length + 2 * radius + 2);
    auto at = [&](int p) -> double& { return seen[p + radius]; };
    for (int p = -radius; p <= radius; ++p)
        at(p) = read(p);
    // Tent weights radius + 1 - |d| sum to (radius + 1)^2, so this normalises them: radius 1
    // weighs 1, 2, 1 over 4.
    const double norm = 1.0 / ((radius + 1.0) * (radius + 1.0));
    for (int j = 0; j < length; ++j) {
        double sum = 0;
        for (int d = -radius; d <= radius; ++d)
            sum += (radius + 1 - std::abs(d)) * at(j + d);
        // The floor at FLT_MIN means a window of zeros yields FLT_MIN, never zero.
        write(j, std::max(FLT_MIN, static_cast<float>(sum * norm)));
        // read goes to the caller's plane, which write has already changed. A right-edge position
        // that mirrors or wraps back to an index at or below j therefore returns the filtered
        // value, as in-place filtering would.
        at(j + radius + 1) = read(j + radius + 1);
    }
}

int clampTo(int p, int n) { return std::min(std::max(p, 0), n - 1); }
// Reflects about the end sample without repeating it (-1 reads 1, n reads n - 2), then clamps so
// radii longer than the line stay in range: n = 3, p = -5 reflects to 5 and clamps to 2.
int mirrorAt(int p, int n) { return clampTo(p < 0 ? -p : p > n - 1 ? 2 * (n - 1) - p : p, n); }
// Shifts by n only once, then clamps. With n = 5, p = -9 becomes -4 and then 0, so a radius beyond
// the line repeats the end sample rather than wrapping again.
int wrapAt(int p, int n) { return clampTo(p < 0 ? p + n : p > n - 1 ? p - n : p, n); }

void naiveBlur(Plane& a, int w, int h, int radius, bool panorama)
{
    for (int y = 0; y < h; ++y)
        naiveLine(w, radius, [&](int p) { return a[y * w + (panorama ? wrapAt(p, w) : mirrorAt(p, w))]; },
                  [&](int j, float v) { a[y * w + j] = v; });
    // Snapshot of the row pass. Panorama rows beyond the top and bottom are read from it,
    // untouched by the column pass's in-place writes.
    const Plane afterRows = a;
    for (int x = 0; x < w; ++x)
        naiveLine(h, radius,
                  [&](int p) {
                      // Mirrored-edge reads and in-picture panorama reads come from the plane
                      // being column-filtered. Beyond the top or bottom, panorama reads the
                      // row-blurred value at the reflected row in column w - 1 - x.
                      if (!panorama || (p >= 0 && p < h))
                          return a[mirrorAt(p, h) * w + x];
                      return afterRows[mirrorAt(p, h) * w + clampTo(w - 1 - x, w)];
                  },
                  [&](int j, float v) { a[j * w + x] = v; });
}

Buffer2D<float> toBuffer(const Plane& a, int w, int h)
{
    Buffer2D<float> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.element(x, y) = a[y * w + x];
    return b;
}

Plane randomPlane(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 3.0f);
    Plane a(size_t(w) * h);
    for (float& v : a)
        v = value(rng);
    return a;
}

struct BlurCase {
    int w, h, radius;
};

TEST(TentBlur, MatchesDirectWeightedSumsOnOddSizesForBothEdgeForms)
{
    // Sizes include a one-pixel width, a radius larger than both sides, a one-row plane and radius
    // zero.
    const BlurCase cases[] = {{37, 29, 3}, {65, 33, 12}, {1, 7, 2}, {5, 3, 9}, {97, 45, 32}, {33, 1, 0}};
    for (bool panorama : {false, true}) {
        for (const BlurCase& c : cases) {
            Plane expected = randomPlane(c.w, c.h, unsigned(c.w * 7 + c.radius));
            Buffer2D<float> plane = toBuffer(expected, c.w, c.h);
            naiveBlur(expected, c.w, c.h, c.radius, panorama);
            panorama ? tentBlurPanorama(plane, c.radius) : tentBlur(plane, c.radius);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_NEAR(plane.element(x, y), expected[y * c.w + x], 2e-5f * 3)
                        << (panorama ? "panorama " : "mirror ") << c.w << "x" << c.h << " r " << c.radius << " at ("
                        << x << ", " << y << ")";
        }
    }
}

TEST(TentBlur, ZerosBecomeTheSmallestNormalFloatAndConstantsStay)
{
    for (bool panorama : {false, true}) {
        Buffer2D<float> zeros(40, 35);
        panorama ? tentBlurPanorama(zeros, 12) : tentBlur(zeros, 12);
        Buffer2D<float> constant(40, 35);
        for (int y = 0; y < 35; ++y)
            for (int x = 0; x < 40; ++x)
                constant.element(x, y) = 0.75f;
        panorama ? tentBlurPanorama(constant, 5) : tentBlur(constant, 5);
        for (int y = 0; y < 35; ++y)
            for (int x = 0; x < 40; ++x) {
                // Weights sum to one, so zeros stay zero until the floor lifts them to exactly
                // FLT_MIN, and 0.75 stays within 1e-6.
                ASSERT_EQ(zeros.element(x, y), FLT_MIN);
                ASSERT_NEAR(constant.element(x, y), 0.75f, 1e-6f);
            }
    }
}

TEST(TentBlur, RadiusZeroCopiesWithTheLowerBound)
{
    Plane a = randomPlane(9, 6, 3);
    // One zero input checks that radius zero still applies the FLT_MIN floor.
    a[4] = 0.0f;
    Buffer2D<float> plane = toBuffer(a, 9, 6);
    tentBlur(plane, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(plane.element(x, y), std::max(FLT_MIN, a[y * 9 + x]));
}

TEST(TentBlur, ResultsDoNotDependOnTheThreadCount)
{
    const Plane a = randomPlane(203, 141, 11);
    for (bool panorama : {false, true}) {
        Buffer2D<float> one = toBuffer(a, 203, 141), many = toBuffer(a, 203, 141);
        {
            // Each scoped count applies only inside its block; the two results must then match bit
            // for bit.
            ScopedEngineThreadCount scoped(1);
            panorama ? tentBlurPanorama(one, 32) : tentBlur(one, 32);
        }
        {
            ScopedEngineThreadCount scoped(8);
            panorama ? tentBlurPanorama(many, 32) : tentBlur(many, 32);
        }
        for (int y = 0; y < 141; ++y)
            for (int x = 0; x < 203; ++x)
                ASSERT_EQ(one.element(x, y), many.element(x, y)) << panorama << " (" << x << ", " << y << ")";
    }
}

} // namespace

namespace {

// FNV-1a over the picture's elements of both blurs of random planes whose
// widths leave partial groups of four, with radii beyond the picture too.
uint64_t tentFingerprint()
{
    uint64_t hash = 1469598103934665603ull;
    // Widths 77, 130 and 33 leave one, two and one columns past a multiple of four, and radius 40
    // exceeds the 33-pixel width.
    for (const BlurCase c : {BlurCase{77, 45, 1}, BlurCase{77, 45, 12}, BlurCase{130, 67, 6}, BlurCase{33, 70, 40}}) {
        for (bool panorama : {false, true}) {
            Buffer2D<float> b = toBuffer(randomPlane(c.w, c.h, unsigned(c.w * 31 + c.radius)), c.w, c.h);
            if (panorama)
                tentBlurPanorama(b, c.radius);
            else
                tentBlur(b, c.radius);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    uint32_t bits;
                    // Copying the four bytes hashes the float's exact bit pattern, so any change
                    // shows, even one that ASSERT_NEAR would accept.
                    std::memcpy(&bits, &b.element(x, y), 4);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
        }
    }
    return hash;
}

} // namespace

TEST(TentBlur, GoldenPlanesAtOneAndManyThreads)
{
    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scope(threads);
        // The same fixed hash is required at one and eight threads, so a change in the blur's
        // arithmetic or summing order fails here.
        EXPECT_EQ(tentFingerprint(), 0x8d02fd5d1e1c617aull) << threads << " threads";
    }
}
