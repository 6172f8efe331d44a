/*
 * Checks the HDR merge engine against formulas written out here in doubles, and against itself.
 * The pieces under test are per-exposure accumulation into weighted colour sums and a luminance
 * recursion, the chroma plane built from those sums, luminance normalisation, the one-pass
 * mergeExposures and the float-image merge that makes its own exposures. The merge helper fixes
 * the order these steps need: accumulate exposures with rising index, divide luminance and plain
 * sums by the exposure count, build chroma, then normalise. Several tests compare raw bytes across
 * thread counts and vector levels. Others start buffers filled with 0xA5, so a result cannot
 * depend on what the memory held before.
 */
#include "engine/common/EngineThreads.h"
#include "engine/merge/HDREngineMerge.h"
#include "VectorLevels.h"
#include "image/VectorLevel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

namespace {

using RGBY = HDREngineMerge::RGBY;
using UV = HDREngineMerge::UV;

// Fills a new buffer by calling pixel once per picture position, row by row. Tile elements outside
// the picture stay as the Buffer2D constructor left them.
template <typename Color>
Buffer2D<Color> bufferOf(int w, int h, const std::function<Color(int, int)>& pixel)
{
    Buffer2D<Color> b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.element(x, y) = pixel(x, y);
    return b;
}

// The weight of a pixel as the merge defines it, in double precision.
double referenceWeight(double r, double g, double b)
{
    // mx, mn and md are the largest, smallest and middle channel. s(p, q) falls as the smaller of
    // two channels nears the larger and is 0 when both are zero. For white (1, 1, 1) every spread
    // term is 0, so j is the constant 0.01.
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), md = r + g + b - mn - mx;
    auto s = [](double p, double q) {
        const double hi = std::max(p, q), lo = std::min(p, q);
        return hi > 0 ? (hi - (lo * lo + lo) / 2) / hi : 0.0;
    };
    const double j = (mx > 0 ? (mx - md) / mx : 0) + s(r, g) + s(r, b) + s(g, b) + 0.01;
    // The first factor peaks at 0.6301 when the largest channel is 0.63 and falls linearly on both
    // sides. White gives (0.6301 - 0.37) x 0.0001 = 2.601e-5 and black gives 0.0001 x 0.0001 =
    // 1e-8.
    return (0.6301 - std::abs(0.63 - mx)) * j * j;
}

// One 8-bit exposure, index 0, with a 5 x 3 frame whose columns are five colours. Row 0 checks
// exact weights, row 1 checks luminance and plain sums, and row 2 checks every weight against
// referenceWeight.
TEST(AccumulateImage, OneExposureGivesLumaAndTheExposureWeight)
{
    const ColorRgb8 colors[] = {{255, 255, 255}, {0, 0, 0}, {200, 40, 10}, {90, 180, 250}, {128, 128, 128}};
    Buffer2D<ColorRgb8> source = bufferOf<ColorRgb8>(5, 3, [&](int x, int) { return colors[x]; });
    Buffer2D<RGBY> sums(5, 3);
    Buffer2D<float> luminance(5, 3), plain(5, 3);
    HDREngineMerge::accumulateImage8(source, sums, luminance, 0, 0.4f, &plain, false);

    // White: J = 0.01, w = 0.2601 x 0.0001. Black keeps a weight above zero.
    const float j2 = 0.01f * 0.01f;
    // The expected weight is written in float with the same steps, so exact equality requires the
    // engine to round the same way.
    EXPECT_EQ(sums.element(0, 0).weight, (0.6301f - (1.0f - 0.63f)) * j2);
    EXPECT_EQ(sums.element(1, 0).weight, (0.6301f - 0.63f) * j2);
    EXPECT_NEAR(sums.element(1, 0).weight, 1e-8f, 1e-11f);
    for (int x = 0; x < 5; ++x) {
        const double r = colors[x].r / 255.0, g = colors[x].g / 255.0, b = colors[x].b / 255.0;
        const RGBY s = sums.element(x, 2);
        // The tolerance is absolute for weights below 1 and relative above.
        EXPECT_NEAR(s.weight, referenceWeight(r, g, b), 1e-6 * std::max(1.0, referenceWeight(r, g, b))) << x;
        // Each colour sum is the weight times the channel scaled to 0..1.
        EXPECT_NEAR(s.r, s.weight * r, 1e-6) << x;
        EXPECT_NEAR(s.b, s.weight * b, 1e-6) << x;
        const float luma = 0.299f * (colors[x].r * kInverse255) + 0.587f * (colors[x].g * kInverse255) +
                           0.114f * (colors[x].b * kInverse255);
        // At index 0 no earlier exposure exists, so luminance and plain sums are the Rec.601 luma
        // itself, computed with kInverse255 in float to match bit for bit.
        EXPECT_EQ(luminance.element(x, 1), luma) << x;
        EXPECT_EQ(plain.element(x, 1), luma) << x;
    }
}

// Three 16-bit grey exposures of one pixel are accumulated with rising index, replaying the
// recursion alongside in doubles.
TEST(AccumulateImage, BrighterExposuresFollowTheRecursion)
{
    // Three 16-bit exposures of one pixel, against the recursion in doubles.
    const unsigned short levels[3] = {3000, 15000, 52000};
    const float means[3] = {0.05f, 0.25f, 0.7f};
    Buffer2D<RGBY> sums(1, 1);
    Buffer2D<float> luminance(1, 1), plain(1, 1);
    // l tracks the luminance sum and lp the plain sum. Index 0 sets both to the pixel's level.
    double l = 0, lp = 0;
    for (int i = 0; i < 3; ++i) {
        const unsigned short v = levels[i];
        Buffer2D<ColorRgb16> source = bufferOf<ColorRgb16>(1, 1, [&](int, int) { return ColorRgb16{v, v, v}; });
        HDREngineMerge::accumulateImage16(source, sums, luminance, i, means[i], &plain, false);
        const double y = v / 65535.0;
        if (i == 0) {
            l = lp = y;
            continue;
        }
        // p blends the new level with the running average l / i. r8 = (1 - y)^8 decides how much
        // of the result is pulled toward mean squared times (i + 1): at y = 15000 / 65535 = 0.229,
        // r8 = 0.771^8 = 0.125.
        const double p = y * (1 - y / 2) + (l / i) * (y / 2);
        const double r8 = std::pow(1 - y, 8);
        l = double(means[i]) * means[i] * (i + 1) * p * r8 + (l + p) * (1 - r8);
        // The plain sum uses the same p but drops the term toward the mean.
        lp = (lp + p) * (1 - r8);
    }
    EXPECT_NEAR(luminance.element(0, 0), l, 1e-5);
    EXPECT_NEAR(plain.element(0, 0), lp, 1e-5);

    // An HDR source drops the pull toward the mean: R8 = 0, the sums just add.
    Buffer2D<float> hdrLuminance(1, 1);
    Buffer2D<RGBY> hdrSums(1, 1);
    // Two exposures with hdrSource true and no plain buffer.
    for (int i = 0; i < 2; ++i) {
        Buffer2D<ColorRgb16> source =
            bufferOf<ColorRgb16>(1, 1, [&](int, int) { return ColorRgb16{levels[i], levels[i], levels[i]}; });
        HDREngineMerge::accumulateImage16(source, hdrSums, hdrLuminance, i, means[i], nullptr, true);
    }
    const double y0 = levels[0] / 65535.0, y1 = levels[1] / 65535.0;
    // After index 1 with R8 = 0, the sum is y0 + p, where p = y1(1 - y1/2) + (y0 / 1)(y1/2).
    EXPECT_NEAR(hdrLuminance.element(0, 0), y0 + y1 * (1 - y1 / 2) + y0 * (y1 / 2), 1e-6);
}

// A scene of colour ramps, exposed at three levels, as 16-bit and 8-bit frames.
struct Bracket {
    std::vector<Buffer2D<ColorRgb16>> frames16;
    std::vector<Buffer2D<ColorRgb8>> frames8;
    std::vector<float> means;
};

// For exposures 0.25, 1 and 4, radiance ramps with x and y and is tinted per channel (1, 0.8,
// 0.5). It is then gamma-encoded with 1/2.2 and clipped at 1. Radiance stays below 0.92, so the
// 0.25 exposure never clips and the 4 exposure clips its bright corner.
Bracket makeBracket(int w, int h)
{
    Bracket bracket;
    for (float exposure : {0.25f, 1.0f, 4.0f}) {
        auto channel = [&](int x, int y, float tint) {
            const float radiance = (0.02f + 0.9f * x / w) * (0.3f + 0.7f * y / h) * tint;
            return std::min(1.0f, std::pow(radiance * exposure, 1 / 2.2f));
        };
        bracket.frames16.push_back(bufferOf<ColorRgb16>(w, h, [&](int x, int y) {
            // 16-bit levels truncate channel x 65535.
            return ColorRgb16{static_cast<unsigned short>(channel(x, y, 1.0f) * 65535),
                              static_cast<unsigned short>(channel(x, y, 0.8f) * 65535),
                              static_cast<unsigned short>(channel(x, y, 0.5f) * 65535)};
        }));
        const Buffer2D<ColorRgb16>& f16 = bracket.frames16.back();
        bracket.frames8.push_back(bufferOf<ColorRgb8>(w, h, [&](int x, int y) {
            const ColorRgb16 c = f16.element(x, y);
            // Rounds 16-bit to 8-bit: 65535 gives 65663 / 257 = 255 and 128 gives 256 / 257 = 0.
            auto to8 = [](unsigned short v) { return static_cast<unsigned char>((v + 128) / 257); };
            return ColorRgb8{to8(c.r), to8(c.g), to8(c.b)};
        }));
        // The mean is the average Rec.601 luma of the 16-bit frame. The 8-bit frames share these
        // means, so 8- and 16-bit merges are fed identical means.
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const ColorRgb16 c = f16.element(x, y);
                sum += (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 65535.0;
            }
        bracket.means.push_back(static_cast<float>(sum / (w * h)));
    }
    return bracket;
}

struct Merged {
    Buffer2D<float> luminance;
    Buffer2D<UV> chroma;
};

// Runs the full merge in the order the engine needs. With autoLuminance true no plain buffer goes
// to accumulation or normalisation.
template <typename Color>
Merged merge(const std::vector<Buffer2D<Color>>& frames, const std::vector<float>& means, bool autoLuminance)
{
    const int w = frames[0].width, h = frames[0].height;
    Buffer2D<RGBY> sums(w, h);
    // Chroma starts empty and is replaced by the buildChroma result.
    Merged m{Buffer2D<float>(w, h), Buffer2D<UV>()};
    Buffer2D<float> plain(w, h);
    for (size_t i = 0; i < frames.size(); ++i) {
        if constexpr (std::is_same<Color, ColorRgb8>::value)
            HDREngineMerge::accumulateImage8(frames[i], sums, m.luminance, int(i), means[i],
                                             autoLuminance ? nullptr : &plain, false);
        else
            HDREngineMerge::accumulateImage16(frames[i], sums, m.luminance, int(i), means[i],
                                              autoLuminance ? nullptr : &plain, false);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The accumulated luminance is a sum over exposures, so this turns it and the plain
            // sum into averages before chroma is built from them.
            m.luminance.element(x, y) *= 1.0f / frames.size();
            plain.element(x, y) *= 1.0f / frames.size();
        }
    m.chroma = HDREngineMerge::buildChroma(sums, m.luminance);
    HDREngineMerge::normalizeLuminance(m.luminance, m.chroma, autoLuminance ? nullptr : &plain, false, false, false);
    return m;
}

// Same scene and means at both bit depths, with and without plain sums. Luminance must agree
// within 0.01, and chroma within 1% of its 16-bit range (655).
TEST(Merge, EightAndSixteenBitFramesOfOneSceneAgree)
{
    const Bracket bracket = makeBracket(97, 61);
    for (bool autoLuminance : {true, false}) {
        const Merged m8 = merge(bracket.frames8, bracket.means, autoLuminance);
        const Merged m16 = merge(bracket.frames16, bracket.means, autoLuminance);
        double worstY = 0, worstC = 0;
        for (int y = 0; y < 61; ++y)
            for (int x = 0; x < 97; ++x) {
                worstY = std::max(worstY, double(std::abs(m8.luminance.element(x, y) - m16.luminance.element(x, y))));
                worstC = std::max({worstC, double(std::abs(m8.chroma.element(x, y).cr - m16.chroma.element(x, y).cr)),
                                   double(std::abs(m8.chroma.element(x, y).cb - m16.chroma.element(x, y).cb))});
            }
        EXPECT_LT(worstY, 0.01) << autoLuminance;
        EXPECT_LT(worstC, 0.01 * 65535) << autoLuminance;
    }
}

// The 16-bit merge and the float merge must give identical floats with 1 and 8 threads.
TEST(Merge, ResultsDoNotDependOnTheThreadCount)
{
    const Bracket bracket = makeBracket(150, 70);
    auto run = [&](int threads) {
        ScopedEngineThreadCount scoped(threads);
        return merge(bracket.frames16, bracket.means, false);
    };
    const Merged one = run(1), many = run(8);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 150; ++x) {
            ASSERT_EQ(one.luminance.element(x, y), many.luminance.element(x, y));
            ASSERT_EQ(one.chroma.element(x, y).cr, many.chroma.element(x, y).cr);
            ASSERT_EQ(one.chroma.element(x, y).cb, many.chroma.element(x, y).cb);
        }

    const Buffer2D<ColorRgbFloat> hdr = bufferOf<ColorRgbFloat>(150, 70, [](int x, int y) {
        // The brightest pixel is x = 149 with y % 7 = 6: v = 10.43, giving luma 0.299 x 10.43 +
        // 0.587 x 5.215 + 0.114 x 2.608 = 6.48.
        const float v = 0.01f * x * (1 + y % 7);
        return ColorRgbFloat{v, v * 0.5f, v * 0.25f};
    });
    auto runFloat = [&](int threads) {
        ScopedEngineThreadCount scoped(threads);
        Buffer2D<RGBY> sums(150, 70);
        Buffer2D<float> luminance(150, 70);
        // The check callback returns true every time, so the merge runs every exposure it plans.
        const int k = HDREngineMerge::mergeFloatImage(hdr, sums, luminance, [] { return true; }, nullptr, true);
        EXPECT_EQ(k, 6); // the brightest luminance is about 6.5
        return luminance;
    };
    const Buffer2D<float> floatOne = runFloat(1), floatMany = runFloat(8);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(floatOne.element(x, y), floatMany.element(x, y));
}

// Kind 0 is 8-bit with plain sums, kind 1 is 16-bit without, and kind 2 is the float merge. Each
// runs once on zeroed tiles and once on tiles filled with 0xA5, and the picture's bytes must
// match.
TEST(Merge, FirstExposureStartsTheSumsWhateverTheyHeld)
{
    // The engine merges into uninitialised buffers: every byte of every tile
    // must be what a merge into zeroed ones leaves.
    const Bracket bracket = makeBracket(45, 37);
    const Buffer2D<ColorRgbFloat> hdr = bufferOf<ColorRgbFloat>(45, 37, [](int x, int y) {
        const float v = 0.05f * x * (1 + y % 5);
        return ColorRgbFloat{v, v * 0.5f, v * 0.25f};
    });
    struct Sums {
        Buffer2D<RGBY> colour;
        Buffer2D<float> luminance, plain;
    };
    const auto run = [&](int kind, int fill) {
        Sums s{Buffer2D<RGBY>(45, 37), Buffer2D<float>(45, 37), Buffer2D<float>(45, 37)};
        for (int t = 0; t < s.colour.tileCount(); ++t) {
            // Fills whole tiles, including elements outside the picture, so leftover values
            // anywhere could leak into the result.
            std::memset(static_cast<void*>(s.colour.tile(t).pixels), fill, kTileElements * sizeof(RGBY));
            std::memset(static_cast<void*>(s.luminance.tile(t).pixels), fill, kTileElements * sizeof(float));
            std::memset(static_cast<void*>(s.plain.tile(t).pixels), fill, kTileElements * sizeof(float));
        }
        // The kind < 2 condition skips accumulation for the float merge.
        for (int i = 0; kind < 2 && i < 3; ++i) {
            if (kind == 0)
                HDREngineMerge::accumulateImage8(bracket.frames8[i], s.colour, s.luminance, i, bracket.means[i],
                                                 &s.plain, false);
            else
                HDREngineMerge::accumulateImage16(bracket.frames16[i], s.colour, s.luminance, i, bracket.means[i],
                                                  nullptr, false);
        }
        if (kind == 2)
            HDREngineMerge::mergeFloatImage(hdr, s.colour, s.luminance, [] { return true; }, nullptr, true);
        return s;
    };
    // Every pixel (the float merge's synthetic exposures leave the tiles' outside
    // parts as they found them, so only the picture is compared).
    for (int kind : {0, 1, 2}) {
        const Sums zeroed = run(kind, 0), poisoned = run(kind, 0xA5);
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < 45; ++x) {
                ASSERT_EQ(0, std::memcmp(&zeroed.colour.element(x, y), &poisoned.colour.element(x, y), sizeof(RGBY)))
                    << kind << ": " << x << ", " << y;
                // Bytes are compared, not floats, so NaN or signed-zero differences also fail.
                ASSERT_EQ(0, std::memcmp(&zeroed.luminance.element(x, y), &poisoned.luminance.element(x, y), 4))
                    << kind << ": " << x << ", " << y;
                // Only kind 0 passes a plain buffer.
                if (kind == 0) {
                    ASSERT_EQ(0, std::memcmp(&zeroed.plain.element(x, y), &poisoned.plain.element(x, y), 4))
                        << x << ", " << y;
                }
            }
    }
}

// The one-pass merge against the passes it stands for: the accumulation of
// each exposure, the division by their count and the chroma build. Its
// buffers start poisoned, and every byte of every tile must match.
template <typename Color>
void expectOnePassMerge(const std::vector<Buffer2D<Color>>& frames, const std::vector<float>& means, size_t count,
                        bool withPlain, bool hdrSource)
{
    // The reference comes from the separate passes on freshly constructed buffers. The one-pass
    // merge then runs with 1 and 8 threads into outputs filled with 0xA5, and whole tiles are
    // compared bytewise. Only the first count means are passed.
    const int w = frames[0].width, h = frames[0].height;
    Buffer2D<RGBY> sums(w, h);
    Buffer2D<float> luminance(w, h), plain(w, h);
    std::vector<const Buffer2D<Color>*> exposures;
    for (size_t i = 0; i < count; ++i) {
        if constexpr (std::is_same<Color, ColorRgb8>::value)
            HDREngineMerge::accumulateImage8(frames[i], sums, luminance, int(i), means[i],
                                             withPlain ? &plain : nullptr, hdrSource);
        else
            HDREngineMerge::accumulateImage16(frames[i], sums, luminance, int(i), means[i],
                                              withPlain ? &plain : nullptr, hdrSource);
        exposures.push_back(&frames[i]);
    }
    for (int t = 0; t < luminance.tileCount(); ++t)
        for (int e = 0; e < kTileElements; ++e) {
            // Divides every element of every tile, not only the picture, because the comparison
            // covers whole tiles. The plain buffer is divided even when unused and is only
            // compared when withPlain is set.
            luminance.tile(t).pixels[e] *= 1.0f / float(count);
            plain.tile(t).pixels[e] *= 1.0f / float(count);
        }
    const Buffer2D<UV> chroma = HDREngineMerge::buildChroma(sums, luminance);

    for (int threads : {1, 8}) {
        ScopedEngineThreadCount scoped(threads);
        Buffer2D<float> onePassLuminance(w, h), onePassPlain(w, h);
        Buffer2D<UV> onePassChroma(w, h);
        for (int t = 0; t < luminance.tileCount(); ++t) {
            std::memset(static_cast<void*>(onePassLuminance.tile(t).pixels), 0xA5, kTileElements * sizeof(float));
            std::memset(static_cast<void*>(onePassPlain.tile(t).pixels), 0xA5, kTileElements * sizeof(float));
            std::memset(static_cast<void*>(onePassChroma.tile(t).pixels), 0xA5, kTileElements * sizeof(UV));
        }
        HDREngineMerge::mergeExposures(exposures, std::vector<float>(means.begin(), means.begin() + count),
                                       onePassLuminance, onePassChroma, withPlain ? &onePassPlain : nullptr,
                                       hdrSource);
        for (int t = 0; t < luminance.tileCount(); ++t) {
            ASSERT_EQ(0, std::memcmp(luminance.tile(t).pixels, onePassLuminance.tile(t).pixels,
                                     kTileElements * sizeof(float)))
                << count << " exposures, tile " << t << ", " << threads << " threads";
            ASSERT_EQ(0, std::memcmp(chroma.tile(t).pixels, onePassChroma.tile(t).pixels, kTileElements * sizeof(UV)))
                << count << " exposures, tile " << t << ", " << threads << " threads";
            if (withPlain) {
                ASSERT_EQ(0,
                          std::memcmp(plain.tile(t).pixels, onePassPlain.tile(t).pixels, kTileElements * sizeof(float)))
                    << count << " exposures, tile " << t << ", " << threads << " threads";
            }
        }
    }
}

// For 1 to 3 exposures: 8-bit with plain sums, 16-bit without, and 16-bit with plain sums as an
// HDR source.
TEST(MergeExposures, OnePassEqualsAccumulatingDividingAndBuildingChroma)
{
    const Bracket bracket = makeBracket(77, 45);
    for (size_t count : {1, 2, 3}) {
        expectOnePassMerge(bracket.frames8, bracket.means, count, true, false);
        expectOnePassMerge(bracket.frames16, bracket.means, count, false, false);
        expectOnePassMerge(bracket.frames16, bracket.means, count, true, true);
    }
}

TEST(MergeExposures, EveryVectorLevelGivesTheBaselineWords)
{
    // Widths that end tiles part way; 8- and 16-bit, with and without plain
    // sums, for the one-pass merge and for the separate passes, the latter
    // then remapped by auto luminance.
    const Bracket bracket = makeBracket(77, 45);
    // mergeExposures takes pointers to the frames, which bracket keeps alive through each run.
    std::vector<const Buffer2D<ColorRgb8>*> frames8;
    std::vector<const Buffer2D<ColorRgb16>*> frames16;
    for (int i = 0; i < 3; ++i) {
        frames8.push_back(&bracket.frames8[i]);
        frames16.push_back(&bracket.frames16[i]);
    }
    struct Result {
        Buffer2D<float> luminance, plain, separateLuminance;
        Buffer2D<UV> chroma, chroma16, separateChroma;
        Buffer2D<RGBY> sums;
    };
    // Each call builds a complete Result. compareWiderVectorLevelsWithTheBaseline hands its
    // comparator a baseline Result and a wide Result.
    const auto run = [&] {
        Result r{Buffer2D<float>(77, 45), Buffer2D<float>(77, 45), Buffer2D<float>(77, 45), Buffer2D<UV>(77, 45),
                 Buffer2D<UV>(77, 45),    Buffer2D<UV>(),          Buffer2D<RGBY>(77, 45)};
        HDREngineMerge::mergeExposures(frames8, bracket.means, r.luminance, r.chroma, &r.plain, false);
        Buffer2D<float> luminance16(77, 45);
        // Only the chroma of this HDR-source 16-bit merge is kept. Its luminance is local.
        HDREngineMerge::mergeExposures(frames16, bracket.means, luminance16, r.chroma16, nullptr, true);
        for (int i = 0; i < 3; ++i)
            HDREngineMerge::accumulateImage16(bracket.frames16[i], r.sums, r.separateLuminance, i, bracket.means[i],
                                              nullptr, false);
        r.separateChroma = HDREngineMerge::buildChroma(r.sums, r.separateLuminance);
        // The separate passes' result remapped as a RAW series' (blended).
        HDREngineMerge::normalizeLuminance(r.separateLuminance, r.separateChroma, nullptr, true, false, false);
        return r;
    };
    compareWiderVectorLevelsWithTheBaseline(run, [](const Result& baseline, const Result& wide) {
        for (int t = 0; t < baseline.luminance.tileCount(); ++t) {
            // Compares one whole tile, including elements outside the picture.
            const auto same = [t](const auto& a, const auto& b, size_t bytes) {
                return std::memcmp(a.tile(t).pixels, b.tile(t).pixels, bytes) == 0;
            };
            EXPECT_TRUE(same(baseline.luminance, wide.luminance, kTileElements * sizeof(float))) << t;
            EXPECT_TRUE(same(baseline.plain, wide.plain, kTileElements * sizeof(float))) << t;
            EXPECT_TRUE(same(baseline.chroma, wide.chroma, kTileElements * sizeof(UV))) << t;
            EXPECT_TRUE(same(baseline.chroma16, wide.chroma16, kTileElements * sizeof(UV))) << t;
            EXPECT_TRUE(same(baseline.sums, wide.sums, kTileElements * sizeof(RGBY))) << t;
            EXPECT_TRUE(same(baseline.separateLuminance, wide.separateLuminance, kTileElements * sizeof(float))) << t;
            EXPECT_TRUE(same(baseline.separateChroma, wide.separateChroma, kTileElements * sizeof(UV))) << t;
        }
    });
}

// Columns 0 to 2 are greys and column 3 a warm colour.
TEST(BuildChroma, GreyStaysNeutralAndColourKeepsItsSide)
{
    Buffer2D<RGBY> sums(4, 1);
    Buffer2D<float> luminance(4, 1);
    const float greys[3] = {0.1f, 0.5f, 0.9f};
    for (int x = 0; x < 3; ++x) {
        // The first value is the weight (0.02) and the other three are weight times the grey, so
        // the ratio colour is that grey.
        sums.element(x, 0) = {0.02f, 0.02f * greys[x], 0.02f * greys[x], 0.02f * greys[x]};
        // Column 0 has ratio 0.1 with luminance 0.9 and column 2 has ratio 0.9 with luminance 0.1.
        // Both must still come out neutral.
        luminance.element(x, 0) = greys[2 - x]; // brighter and darker than the ratio colour
    }
    // Weight 1 with channels 0.8, 0.2 and 0.1, a red-leaning colour.
    sums.element(3, 0) = {1.0f, 0.8f, 0.2f, 0.1f};
    luminance.element(3, 0) = 0.4f;
    const Buffer2D<UV> chroma = HDREngineMerge::buildChroma(sums, luminance);
    for (int x = 0; x < 3; ++x) {
        EXPECT_NEAR(chroma.element(x, 0).cr, 32767, 2) << x;
        EXPECT_NEAR(chroma.element(x, 0).cb, 32767, 2) << x;
    }
    EXPECT_GT(chroma.element(3, 0).cr, 32767 + 1000); // red
    EXPECT_LT(chroma.element(3, 0).cb, 32767 - 1000); // not blue

    // No exposure accumulated: ratio colour 0, neutral chroma.
    Buffer2D<RGBY> empty(2, 2);
    Buffer2D<float> dark(2, 2);
    // Zero weights and zero sums must still give neutral chroma rather than an error value.
    EXPECT_NEAR(HDREngineMerge::buildChroma(empty, dark).element(1, 1).cr, 32767, 1);
}

TEST(MergeFloatImage, ExposureCountBringsTheBrightestPixelIntoRange)
{
    struct Case {
        float brightest;
        int exposures;
    };
    // Each case sets the brightest grey level and the exposure count mergeFloatImage must choose
    // for it.
    for (const Case c : {Case{0.5f, 1}, Case{4.0f, 5}, Case{1.0f, 1}, Case{1.01f, 2}, Case{0.0f, 1}}) {
        Buffer2D<ColorRgbFloat> source = bufferOf<ColorRgbFloat>(6, 5, [&](int x, int y) {
            // One pixel holds the brightest value. The rest is a ramp up to 0.05, or all zero when
            // brightest is 0.
            const float v = x == 3 && y == 2 ? c.brightest : 0.01f * x * (c.brightest > 0);
            return ColorRgbFloat{v, v, v};
        });
        Buffer2D<RGBY> sums(6, 5);
        Buffer2D<float> luminance(6, 5);
        float progress = 0.0f;
        const int k = HDREngineMerge::mergeFloatImage(source, sums, luminance, [] { return true; }, &progress, true);
        EXPECT_EQ(k, c.exposures) << c.brightest;
        // A conversion and a completed exposure each add 1 / (2k - 1).
        EXPECT_NEAR(progress, 2.0f * k / (2 * k - 1), 1e-5) << c.brightest;
    }
}

// Levels up to 6 would need more than one exposure if the merge were not cancelled.
TEST(MergeFloatImage, CancelStopsAfterOneExposureAndEmptyCheckThrows)
{
    Buffer2D<ColorRgbFloat> source = bufferOf<ColorRgbFloat>(4, 4, [](int x, int) {
        const float v = x * 2.0f;
        return ColorRgbFloat{v, v, v};
    });
    Buffer2D<RGBY> sums(4, 4);
    Buffer2D<float> luminance(4, 4);
    int checks = 0;
    // ++checks < 0 is false on every call, so the check asks the merge to stop at its first call.
    const int k = HDREngineMerge::mergeFloatImage(source, sums, luminance, [&] { return ++checks < 0; }, nullptr, true);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(checks, 1);
    EXPECT_GT(sums.element(1, 1).weight, 0.0f); // the first exposure was accumulated
    // An empty std::function throws std::bad_function_call when called, so the check is called
    // rather than skipped.
    EXPECT_THROW(HDREngineMerge::mergeFloatImage(source, sums, luminance, std::function<bool()>(), nullptr, true),
                 std::bad_function_call);
}

// A grey plane and its neutral chroma.
Merged greyPlane(int w, int h, const std::function<float(int, int)>& luma)
{
    Merged m{Buffer2D<float>(w, h), Buffer2D<UV>(w, h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            m.luminance.element(x, y) = luma(x, y);
            m.chroma.element(x, y) = {32768, 32768};
        }
    return m;
}

TEST(NormalizeLuminance, StretchesAGreyRampBetweenItsBlackAndWhite)
{
    Merged m = greyPlane(64, 40, [](int x, int) { return 0.1f + 0.7f * x / 63.0f; });
    HDREngineMerge::normalizeLuminance(m.luminance, m.chroma, nullptr, false, false, false);
    for (int x = 0; x < 64; ++x) {
        // Grey: X = Y, so black = 0.1, white = 0.8 and scale = 1 / 0.7.
        EXPECT_NEAR(m.luminance.element(x, 5), x / 63.0f, 2e-4) << x;
        EXPECT_NEAR(m.chroma.element(x, 5).cr, 32767, 2) << x;
        EXPECT_NEAR(m.chroma.element(x, 5).cb, 32767, 2) << x;
    }

    // With plain sums only the black level moves, to their minimum; white stays.
    Merged p = greyPlane(64, 40, [](int x, int) { return 0.1f + 0.7f * x / 63.0f; });
    Buffer2D<float> plain(64, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            plain.element(x, y) = 0.05f + x * 0.01f;
    HDREngineMerge::normalizeLuminance(p.luminance, p.chroma, &plain, false, false, false);
    // The expected ends are 0.05 at the dark end and 0.8 at the bright end.
    EXPECT_NEAR(p.luminance.element(0, 0), 0.05f, 1e-5);
    EXPECT_NEAR(p.luminance.element(63, 0), 0.8f, 1e-4);
}

// The ramp runs 0.5 to 0.55. The pixel at (0, 0) is replaced by -0.2, and the brightest pixel is
// given saturated chroma.
TEST(NormalizeLuminance, SaturatedColourRaisesWhiteAndNonPositiveBlackStaysZero)
{
    Merged m = greyPlane(20, 20, [](int x, int) { return 0.05f * x / 19.0f + 0.5f; });
    m.chroma.element(19, 19) = {60000, 20000}; // a saturated red at the brightest luminance
    m.luminance.element(0, 0) = -0.2f;
    HDREngineMerge::normalizeLuminance(m.luminance, m.chroma, nullptr, false, false, false);
    // The -0.2 input maps exactly to 0.
    EXPECT_EQ(m.luminance.element(0, 0), 0.0f);
    EXPECT_LT(m.luminance.element(19, 19), 0.9f); // the brightest luminance maps below 1
    EXPECT_GT(m.luminance.element(19, 19), 0.3f);
}

TEST(NormalizeLuminance, StatisticsComeFromACopyReducedToAShorterSideOf500)
{
    // One dark pixel in a mid-grey field: at full size it is the black level;
    // averaged over a 2 x 2 box of the reduced copy it is not.
    struct Case {
        int w, h;
        float black;
    };
    // 500 x 400 has a shorter side of 400, so statistics come from full size and black is 0.2.
    // 2000 x 1000 is halved, and the dark pixel's 2 x 2 box averages to (0.2 + 3 x 0.6) / 4 = 0.5.
    for (const Case c : {Case{500, 400, 0.2f}, Case{2000, 1000, (0.2f + 3 * 0.6f) / 4}}) {
        Merged m = greyPlane(c.w, c.h, [&](int x, int y) {
            // The right 20 columns hold white at 0.8. 1980 is even, so at half size they still
            // form whole 2 x 2 boxes of 0.8.
            return x == 10 && y == 10 ? 0.2f : x >= c.w - 20 ? 0.8f : 0.6f;
        });
        HDREngineMerge::normalizeLuminance(m.luminance, m.chroma, nullptr, false, false, false);
        const float white = 0.8f;
        // (0.6 - 0.5) / (0.8 - 0.5) = 0.333 in the reduced case and (0.6 - 0.2) / 0.6 = 0.667 in
        // the full-size one.
        EXPECT_NEAR(m.luminance.element(100, 100), (0.6f - c.black) / (white - c.black), 2e-3) << c.w;
    }
}

} // namespace
