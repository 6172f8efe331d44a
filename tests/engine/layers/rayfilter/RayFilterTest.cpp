#include "engine/layers/rayfilter/RayFilter.h"
#include "engine/common/EngineThreads.h"
#include "VectorLevels.h"
#include "image/VectorLevel.h"
#include "engine/WithTimeout.h"
#include "PointHDRFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

namespace {

using Buffer = Buffer2D<PointHDR>;

// The response of one pixel straight from its definition, in scalar floats.
uint16_t referenceResponse(const Buffer& b, int px, int py)
{
    static const int directions[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    auto val = [&](int x, int y) {
        x = std::min(std::max(x, 0), b.width - 1);
        y = std::min(std::max(y, 0), b.height - 1);
        return static_cast<float>(b.element(x, y).layer3);
    };
    const float c = val(px, py) / 257.0f + 0.001f;
    float sum = 0.0f;
    for (const auto& d : directions) {
        float r = 16.0f * c;
        for (int k = 1; k <= 16; ++k) {
            const float s = val(px + k * d[0], py + k * d[1]) / 257.0f;
            const float w = 32.0f / static_cast<float>(k);
            r -= w * (c - s) * std::min(c, s) / (((c - s) * (c - s) + 4.0f) * std::max(c, s));
        }
        sum += r;
    }
    float v = sum * (1.0f / 128.0f);
    if (v > 255.0f)
        v = 255.0f;
    if (!(v > 0.0f))
        v = 0.0f;
    return static_cast<uint16_t>(v * 257.0f);
}

// Random records; word 3 a mix of noise, smooth ramps and flat patches, so
// both small differences (pulled in) and edges (ignored) occur.
Buffer randomPicture(int w, int h, unsigned seed)
{
    Buffer b(w, h);
    std::mt19937 rng(seed);
    fillRandomRecords(b, rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int region = (x / 13 + y / 11) % 3;
            uint16_t v = static_cast<uint16_t>(rng());
            if (region == 1)
                v = static_cast<uint16_t>(20000 + 37 * x + 11 * y + rng() % 300);
            else if (region == 2)
                v = static_cast<uint16_t>(x < w / 2 ? 300 : 0);
            b.element(x, y).layer3 = v;
        }
    return b;
}

Buffer copyOf(const Buffer& b)
{
    Buffer c(b.width, b.height);
    copyBuffer(b, c);
    return c;
}

// Word 7 of every picture pixel equals the reference; every other byte of
// every record (spare elements of edge tiles whole) is unchanged.
void expectFiltered(const Buffer& before, const Buffer& after)
{
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            ASSERT_EQ(after.element(x, y).y, referenceResponse(before, x, y)) << "at " << x << ", " << y;
    for (int t = 0; t < before.tileCount(); ++t)
        for (int i = 0; i < kTileElements; ++i) {
            PointHDR a = after.tile(t).pixels[i], e = before.tile(t).pixels[i];
            const int x = (t % before.tilesX) * kTileSize + i % kTileSize;
            const int y = (t / before.tilesX) * kTileSize + i / kTileSize;
            if (x < before.width && y < before.height)
                a.y = e.y = 0;
            ASSERT_EQ(std::memcmp(&a, &e, sizeof a), 0) << "record " << x << ", " << y;
        }
}

} // namespace

// Multiples of 96 (buffered tiles only), smaller than a tile (edge tiles only),
// mixed, and one pixel wide or high.
TEST(RayFilter, MatchesTheDefinitionOnEverySize)
{
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{96, 96}, {192, 96}, {100, 197}, {50, 30}, {1, 40}, {40, 1}, {1, 1}, {3, 130}, {97, 2}};
    unsigned seed = 5;
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        const Buffer before = randomPicture(s.w, s.h, seed++);
        Buffer picture = copyOf(before);
        applyRayFilter(picture);
        expectFiltered(before, picture);
    }
}

TEST(RayFilter, ConstantPictureComesOutOneLow)
{
    for (int v : {0, 1, 2, 257, 1000, 32768, 65534, 65535}) {
        Buffer b(130, 100);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                b.element(x, y).layer3 = static_cast<uint16_t>(v);
        applyRayFilter(b);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) {
                ASSERT_EQ(b.element(x, y).y, v == 0 ? 0 : v - 1) << v << " at " << x << ", " << y;
                ASSERT_EQ(b.element(x, y).layer3, v);
            }
    }
}

TEST(RayFilter, BufferedPathEqualsEdgePath)
{
    const Buffer before = randomPicture(192, 288, 11);
    Buffer buffered = copyOf(before);
    applyRayFilter(buffered);
    Buffer direct = copyOf(before);
    {
        RayFilter filter(direct);
        for (int y = 0; y < direct.height; y += RayFilter::kTile)
            for (int x = 0; x < direct.width; x += RayFilter::kTile)
                filter.filterEdgeTile(x, y);
    }
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            ASSERT_EQ(direct.element(x, y).y, buffered.element(x, y).y) << "at " << x << ", " << y;
}

// Many more tiles than queue buffers, on the smallest pools (2 and 3 workers)
// and a wide one: the pass completes and gives the same result every time.
TEST(RayFilter, ManyTilesOnFewWorkersCompleteIdentically)
{
    const Buffer before = randomPicture(96 * 6 + 17, 96 * 4, 23);
    Buffer reference = copyOf(before);
    runWithTimeout([&] {
        ScopedEngineThreadCount threads(1);
        applyRayFilter(reference);
    });
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        Buffer picture = copyOf(before);
        runWithTimeout([&] {
            ScopedEngineThreadCount scoped(threads);
            applyRayFilter(picture);
        });
        for (int t = 0; t < picture.tileCount(); ++t)
            ASSERT_EQ(std::memcmp(picture.tile(t).pixels, reference.tile(t).pixels, kTileElements * sizeof(PointHDR)),
                      0);
    }
    // Spot-check the shared result against the definition.
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 97) % before.width, y = (i * 61) % before.height;
        ASSERT_EQ(reference.element(x, y).y, referenceResponse(before, x, y));
    }
}

// The plane gets word 7 of every pixel, in its own tiling, on sizes with
// partial edge tiles; the records are filtered as without it. A plane of
// another size is refused before anything is written.
TEST(RayFilter, WritesTheLuminancePlaneToo)
{
    for (const auto& size : {std::pair{96 * 2 + 17, 96 + 40}, std::pair{33, 5}}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        const Buffer before = randomPicture(size.first, size.second, 7);
        Buffer picture = copyOf(before);
        Buffer2D<uint16_t> plane(before.width, before.height, Buffer2DUninitialized{});
        applyRayFilter(picture, &plane);
        expectFiltered(before, picture);
        for (int y = 0; y < before.height; ++y)
            for (int x = 0; x < before.width; ++x)
                ASSERT_EQ(plane.element(x, y), picture.element(x, y).y) << "at " << x << ", " << y;
    }
    const Buffer before = randomPicture(50, 40, 8);
    Buffer picture = copyOf(before);
    Buffer2D<uint16_t> wrong(50, 41);
    EXPECT_THROW(applyRayFilter(picture, &wrong), std::invalid_argument);
    for (int t = 0; t < before.tileCount(); ++t)
        ASSERT_EQ(std::memcmp(picture.tile(t).pixels, before.tile(t).pixels, kTileElements * sizeof(PointHDR)), 0);
}

TEST(RayFilter, EmptyPictureIsLeftAlone)
{
    Buffer empty(0, 0);
    EXPECT_NO_THROW(applyRayFilter(empty));
    Buffer noRows(10, 0);
    EXPECT_NO_THROW(applyRayFilter(noRows));
}

// The baseline's kernel does every group of the picture only when the level
// is capped; whole tiles and odd remainders at each level (edge tiles of one
// group and of seven: four at sixteen lanes, three left over).
TEST(RayFilter, MatchesTheDefinitionAtEveryVectorLevel)
{
    atEveryVectorLevel([](VectorLevel) {
        for (const int width : {196, 124}) {
            SCOPED_TRACE(testing::Message() << "width " << width);
            const Buffer before = randomPicture(width, 101, 41);
            Buffer picture = copyOf(before);
            applyRayFilter(picture);
            expectFiltered(before, picture);
        }
    });
}
