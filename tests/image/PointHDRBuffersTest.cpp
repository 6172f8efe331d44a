/*
 * Checks scaling of PointHDR record buffers, both eager Buffer2D copies and LazyBuffer2D views
 * whose tiles a generator fills on first access. Channels are read through one accessor over eight
 * words and sixteen bytes. Most results are checked against scalar arithmetic: truncated 2 x 2
 * means, float reciprocal scaling, bilinear doubling and the size rule. Other tests pin how
 * painted tile flags behave under copying, supersampling and clear(), and that a shallow copy of a
 * view shares its generated tiles.
 */
#include "image/PointHDRBuffers.h"
#include "PointHDRFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

namespace {

using Buffer = Buffer2D<PointHDR>;
using Lazy = LazyBuffer2D<PointHDR>;

// Channel k (0..23) of a record: words 0..7, then bytes 16..31.
int channel(const PointHDR& p, int k)
{
    // Indices 0..7 go through word() and 8..23 read raw bytes, so k = 8 is byte 16 and k = 23 is
    // byte 31.
    if (k < 8)
        return p.word(k);
    return reinterpret_cast<const uint8_t*>(&p)[16 + (k - 8)];
}

// The truncated mean of the aligned 2 x 2 block of every channel.
void expectHalfMeans(const Buffer& source, Lazy& result)
{
    ASSERT_EQ(result.width, source.width / 2);
    ASSERT_EQ(result.height, source.height / 2);
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) {
            const PointHDR& r = result.at(x, y);
            for (int k = 0; k < 24; ++k) {
                // The sum is an int, so four word or byte channels cannot overflow it. For
                // example, values 1, 2, 2, 2 sum to 7, and 7 / 4 expects 1.
                const int sum = channel(source.element(2 * x, 2 * y), k) + channel(source.element(2 * x + 1, 2 * y), k) +
                                channel(source.element(2 * x, 2 * y + 1), k) +
                                channel(source.element(2 * x + 1, 2 * y + 1), k);
                ASSERT_EQ(channel(r, k), sum / 4) << "channel " << k << " at " << x << ", " << y;
            }
        }
}

} // namespace

TEST(PointHDRBuffers, ScaleOneCopiesEveryRecordWhole)
{
    // Tiles are 32 elements wide (128 x 96 makes 4 x 3 tiles below), so 70 x 45 leaves partial
    // edge tiles on both axes.
    const Buffer source = randomBuffer(70, 45, 1);
    for (bool highQuality : {false, true}) {
        Buffer eager(source, 1.0f, highQuality);
        ASSERT_EQ(eager.width, 70);
        ASSERT_EQ(eager.height, 45);
        Lazy view(source, 1.0f, highQuality);
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x) {
                ASSERT_TRUE(sameRecord(eager.element(x, y), source.element(x, y)));
                ASSERT_TRUE(sameRecord(view.at(x, y), source.element(x, y)));
            }
        // The eager copy moves edge tiles whole, spare elements included.
        for (int t = 0; t < source.tileCount(); ++t)
            ASSERT_EQ(std::memcmp(eager.tile(t).pixels, source.tile(t).pixels, kTileElements * sizeof(PointHDR)), 0);
    }
    // The destination's painted flags are left as they were.
    Buffer destination(70, 45);
    // At scale 1, scaleBuffer copies pixels only. The preset flag on tile 1 survives and tile 0
    // stays unset, unlike supersampling below, which recomputes the flags.
    destination.tile(1).painted = true;
    scaleBuffer(source, destination, 1.0f, true);
    EXPECT_TRUE(destination.tile(1).painted);
    EXPECT_FALSE(destination.tile(0).painted);
}

TEST(PointHDRBuffers, HalfSizeAveragesEachChannelOfTheBlock)
{
    const Buffer source = randomBuffer(66, 40, 2);
    Buffer supersampled(source, 0.5f, true);
    expectHalfMeans(source, supersampled);
    Buffer resampled(source, 0.5f, false);
    expectHalfMeans(source, resampled);
    Lazy supersampledView(source, 0.5f, true);
    expectHalfMeans(source, supersampledView);
    Lazy resampledView(source, 0.5f, false);
    expectHalfMeans(source, resampledView);

    // Mask bytes 200, 201, 201, 201 give 200.
    Buffer masks(2, 2);
    masks.element(0, 0).mask[4] = 200;
    masks.element(1, 0).mask[4] = 201;
    masks.element(0, 1).mask[4] = 201;
    masks.element(1, 1).mask[4] = 201;
    // The sum is 803, and 803 / 4 = 200.75 truncates to 200; rounding to nearest would give 201.
    Buffer half(masks, 0.5f, true);
    EXPECT_EQ(half.element(0, 0).mask[4], 200);
}

TEST(PointHDRBuffers, SupersampledMeanIsScaledNotDivided)
{
    // At x 1/84 the first box holds 11 x 11 samples; 121 * float(1 / 121)
    // lies just below 1, so channels that are 1 everywhere come out 0.
    Buffer ones(168, 168);
    for (int t = 0; t < ones.tileCount(); ++t)
        for (int i = 0; i < kTileElements; ++i) {
            PointHDR& p = ones.tile(t).pixels[i];
            for (int k = 0; k < 8; ++k)
                p.word(k) = 1;
            std::memset(reinterpret_cast<uint8_t*>(&p) + 16, 1, 16);
        }
    // ASSERT_GE needs only one pixel, so float rounding of 168 x 1/84 in the size rule cannot
    // break the test.
    Buffer reduced(ones, 1.0f / 84.0f, true);
    ASSERT_GE(reduced.width, 1);
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(channel(reduced.element(0, 0), k), 0) << k;
}

TEST(PointHDRBuffers, BoxSumsAndMeansFollowTheScalarRulePerChannel)
{
    // Random records summed in the vector accumulator, against 24 scalar
    // sums and trunc(float(sum) * (1.0f / count)): words up to 65535 (past
    // the signed 16-bit range of the packing), bytes up to 255.
    std::mt19937 rng(11);
    // Counts run up to 400, and 400 records at 65535 sum to 26214000, far past 16 bits, so the
    // accumulator must hold wide sums.
    for (int count : {1, 2, 3, 7, 9, 12, 49, 121, 400}) {
        PixelTraits<PointHDR>::Sum sum{};
        uint64_t reference[24] = {};
        for (int n = 0; n < count; ++n) {
            PointHDR p;
            unsigned char* bytes = reinterpret_cast<unsigned char*>(&p);
            for (size_t b = 0; b < sizeof p; ++b)
                bytes[b] = static_cast<unsigned char>(n % 5 == 0 ? 255 : rng());
            PixelTraits<PointHDR>::add(sum, p);
            for (int k = 0; k < 24; ++k)
                reference[k] += static_cast<uint64_t>(channel(p, k));
        }
        const PointHDR mean = PixelTraits<PointHDR>::average(sum, count);
        // For example, count 3 and sum 7 give 7 * float(1/3) = 2.33, which truncates to 2.
        const float r = 1.0f / static_cast<float>(count);
        for (int k = 0; k < 24; ++k) {
            const uint32_t expected = static_cast<uint32_t>(static_cast<float>(reference[k]) * r);
            // The expectation is capped at 65535 for words and 255 for bytes, so a float product
            // that rounds past the top still expects the maximum.
            EXPECT_EQ(channel(mean, k), static_cast<int>(std::min<uint32_t>(expected, k < 8 ? 65535 : 255)))
                << "count " << count << " channel " << k;
        }
    }
}

TEST(PointHDRBuffers, SupersamplingCarriesPaintedFlagsAndViewsMatchCopies)
{
    Buffer source = randomBuffer(128, 96, 3); // 4 x 3 source tiles
    source.tile(0).painted = true;
    // At x 0.5, destination tile 0 samples source tiles 0, 1, 4 and 5, so it inherits tile 0's
    // flag. Tiles 1 and 2 sample only unpainted source tiles.
    Buffer eager(source, 0.5f, true);         // 2 x 2 destination tiles
    ASSERT_EQ(eager.tileCount(), 4);
    EXPECT_TRUE(eager.tile(0).painted);
    EXPECT_FALSE(eager.tile(1).painted);
    EXPECT_FALSE(eager.tile(2).painted);

    Buffer destination(64, 48);
    destination.tile(3).painted = true;
    // Supersampling overwrites destination flags. Tile 3 samples source tiles 10 and 11, neither
    // painted, so its preset flag is cleared.
    scaleBuffer(source, destination, 0.5f, true);
    EXPECT_FALSE(destination.tile(3).painted);

    const Buffer big = randomBuffer(203, 157, 4);
    for (float scale : {0.3f, 0.17f, 0.5f}) {
        Buffer copy(big, scale, true);
        Lazy view(big, scale, true);
        view.materialize(0, 0, view.width, view.height, view.width, view.height);
        ASSERT_EQ(view.width, copy.width);
        for (int t = 0; t < copy.tileCount(); ++t)
            EXPECT_EQ(view.tile(t).painted, copy.tile(t).painted);
        for (int y = 0; y < copy.height; ++y)
            for (int x = 0; x < copy.width; ++x)
                ASSERT_TRUE(sameRecord(view.element(x, y), copy.element(x, y))) << scale << " at " << x << ", " << y;
    }
}

TEST(PointHDRBuffers, DoublingInterpolatesEachWordAndRepeatsTheLastColumn)
{
    Buffer row(5, 1);
    for (int x = 0; x < 5; ++x) {
        row.element(x, 0).y = static_cast<uint16_t>(1000 * x);
        row.element(x, 0).mask[0] = static_cast<uint8_t>(50 * x);
    }
    for (bool lazy : {false, true}) {
        Lazy out = lazy ? Lazy(row, 2.0f, false) : Lazy(Buffer(row, 2.0f, false));
        ASSERT_EQ(out.width, 10);
        ASSERT_EQ(out.height, 2);
        for (int x = 0; x < 10; ++x) {
            // Even x lands on source x / 2 and odd x lies halfway between two neighbours. x = 9
            // lies past source column 4, so it repeats 4000. mask[0] follows at 1/20, e.g. x = 3
            // gives 1500 and 75.
            const int expected = x < 9 ? 500 * x : 4000;
            EXPECT_EQ(out.at(x, 0).y, expected) << x;
            EXPECT_EQ(out.at(x, 0).mask[0], expected / 20) << x;
            EXPECT_EQ(out.at(x, 1).y, expected) << x;
        }
    }
}

TEST(PointHDRBuffers, ScaledSizesFollowTheSizeRule)
{
    const Buffer source = randomBuffer(100, 75, 5);
    for (bool highQuality : {false, true}) {
        // 100 x 0.3 = 30 and 75 x 0.3 = 22.5, which truncates to 22.
        Buffer eager(source, 0.3f, highQuality);
        Lazy view(source, 0.3f, highQuality);
        EXPECT_EQ(eager.width, 30);
        EXPECT_EQ(eager.height, 22);
        EXPECT_EQ(view.width, 30);
        EXPECT_EQ(view.height, 22);
    }
}

TEST(PointHDRBuffers, AtGeneratesATileOnceAndShallowCopiesShareIt)
{
    const Buffer source = randomBuffer(64, 64, 6);
    Lazy view(source, 1.0f, false);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const Lazy::Generator copy = view.generator;
    // The wrapper calls the original generator held in copy, so pixels are unchanged and only
    // calls are counted. The shared_ptr lets every copy of the lambda count into one atomic.
    view.generator = [calls, copy](TileBuffer<PointHDR>& tile, int x, int y, int w, int h) {
        ++*calls;
        copy(tile, x, y, w, h);
    };
    EXPECT_TRUE(sameRecord(view.at(40, 3), source.element(40, 3)));
    EXPECT_EQ(calls->load(), 1);
    // (33, 31) lies in the same 32 x 32 tile as (40, 3), so nothing is generated. (0, 40) lies in
    // the tile below tile 0 and adds one call.
    EXPECT_TRUE(sameRecord(view.at(33, 31), source.element(33, 31)));
    EXPECT_EQ(calls->load(), 1);
    EXPECT_TRUE(sameRecord(view.at(0, 40), source.element(0, 40)));
    EXPECT_EQ(calls->load(), 2);

    // The shallow copy shares tiles, so a write through handle shows in view. The tile is already
    // ready, so neither object generates again.
    Lazy handle = view.shallowCopy();
    handle.at(40, 3).y = 12345;
    EXPECT_EQ(view.element(40, 3).y, 12345);
    EXPECT_EQ(calls->load(), 2);
}

TEST(PointHDRBuffers, ClearZeroesEveryTileWhole)
{
    // 33 x 33 one-byte elements make 2 x 2 tiles, so kTileElements bytes fill exactly one tile.
    Buffer2D<unsigned char> paint(33, 33);
    ASSERT_EQ(paint.tileCount(), 4);
    for (int t = 0; t < 4; ++t) {
        std::memset(paint.tile(t).pixels, 0xAB, kTileElements);
        paint.tile(t).painted = t == 2;
    }
    // clear() also zeroes the spare elements past row and column 32, but leaves painted flags
    // alone, so tile 2 stays painted.
    paint.clear();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < kTileElements; ++i)
            ASSERT_EQ(paint.tile(t).pixels[i], 0);
        EXPECT_EQ(paint.tile(t).painted, t == 2);
    }
}
