/*
 * Checks tent blurs of one 16-bit word of PointHDR records against a direct weighted-sum reference
 * and against each other. referencePass rebuilds a whole pass through referenceLine: first along
 * rows, then down columns of the destination word. Line ends are mirrored, or, for panoramas, rows
 * wrap with period width minus padX and columns continue over the pole from the column half a
 * period away. The tests compare the plain, panorama, paired and plane entry points with that
 * reference, with the passes run one after another, and with themselves across thread counts and
 * vector levels. They also check that prepare and finishing callbacks see each record or group
 * once, at the right moment.
 */
#include "engine/layers/blur/LayerBlurs.h"
#include "engine/common/EngineThreads.h"
#include "image/VectorLevel.h"
#include "VectorLevels.h"
#include "PointHDRFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace {

using Buffer = Buffer2D<PointHDR>;
// Pairs a pass's word selection with a printable name for SCOPED_TRACE messages.
struct NamedPass {
    const char* name;
    LayerBlurWords words;
};

// Every predefined pass checked against the reference; WideRadiusMatchesTheDirectSums uses
// kPasses[0] as the reference for a kBlurYToWord9 call, so that entry must stay first.
const NamedPass kPasses[] = {
    {"kBlurYToWord9", kBlurYToWord9},
    {"kBlurWord9", kBlurWord9},
    {"kBlurLayer3ToWord4", kBlurLayer3ToWord4},
    {"kBlurLayer2ToLayer3", kBlurLayer2ToLayer3},
    {"kBlurLayer1ToLayer3", kBlurLayer1ToLayer3},
    {"kBlurLayer0ToLayer3", kBlurLayer0ToLayer3},
    {"kBlurLayer3", kBlurLayer3},
};

// Reads one word either signed or unsigned, so signed results such as -4 compare as negatives
// rather than as large unsigned words.
int readWord(const Buffer& b, int x, int y, int word, bool isSigned)
{
    const PointHDR& p = b.element(x, y);
    return isSigned ? p.signedWord(word) : p.word(word);
}

// The cast keeps value modulo 2^16, so a negative signed result is stored as its two's-complement
// bit pattern.
void writeWord(Buffer& b, int x, int y, int word, int value)
{
    b.element(x, y).word(word) = static_cast<uint16_t>(value);
}

// Every byte of every record (edge tiles whole) random.
void fillRandom(Buffer& b, unsigned seed)
{
    // Seeded engine, so each case is reproducible and consecutive seeds give src and dst different
    // contents.
    std::mt19937 rng(seed);
    fillRandomRecords(b, rng);
}

// What a line position maps to outside the line: one of its own samples, or a
// value from elsewhere (the other side of the pole).
struct Mapped {
    // True when the position reads a sample of this same line at index; false when it reads value,
    // a number taken from elsewhere that never sees this line's stored results.
    bool own;
    int index;
    int value;
};

// The blur of one line as a direct weighted sum, with the reading order of the
// running sums: the initial window (positions up to r) sees the input; a later
// position p is read once output p - r - 1 is stored, so in place an own
// sample at or before that output reads the result.
std::vector<int> referenceLine(const std::vector<int>& in, int r, bool isSigned, bool inPlace,
                               const std::function<Mapped(int)>& outside)
{
    const int n = static_cast<int>(in.size());
    std::vector<int> out(n);
    // The value output x sees at position p. Positions up to r form the initial window and read
    // input, clamped to the last sample when the line is shorter than r: with n = 3 and r = 5,
    // positions 1..5 read samples 1, 2, 2, 2, 2.
    auto value = [&](int p) -> long long {
        if (p <= r) {
            if (p < 0) {
                const Mapped m = outside(p);
                return m.own ? in[m.index] : m.value;
            }
            return in[std::min(p, n - 1)];
        }
        // Highest output already stored when position p enters the running sum: for r = 1 and p =
        // 4 that is output 2.
        const int storedUpTo = p - r - 1;
        const Mapped m = p < n ? Mapped{true, p, 0} : outside(p);
        if (!m.own)
            return m.value;
        // Worked case {0, 0, 0, 9} in place with r = 1. Output 3 reads the mirrored p = 4 as
        // sample 2, and 2 <= storedUpTo 2, so it takes the stored result 2: (0 + 2 * 9 + 2) / 4 =
        // 5.
        return inPlace && m.index <= storedUpTo ? out[m.index] : in[m.index];
    };
    // The weights r + 1 - |k| sum to (r + 1)^2, so a constant line keeps its value up to float
    // rounding of q; for r = 1 the weights 1, 2, 1 are scaled by 1/4.
    const float q = 1.0f / static_cast<float>((r + 1) * (r + 1));
    for (int x = 0; x < n; ++x) {
        long long sum = 0;
        for (int k = -r; k <= r; ++k)
            sum += (r + 1 - std::abs(k)) * value(x + k);
        float v = static_cast<float>(sum) * q;
        // Clamp to the word's range, then the cast truncates toward zero: a signed -18 / 4 = -4.5
        // becomes -4, as SmallLinesGiveTheWorkedValues expects.
        v = std::min(std::max(v, isSigned ? -32768.0f : 0.0f), isSigned ? 32767.0f : 65535.0f);
        out[x] = static_cast<int>(v);
    }
    return out;
}

// Reflects j about the end samples without repeating them (n = 4: -1 gives 1, 4 gives 2), then
// clamps into the line, so radii longer than the line keep reading the far end sample.
Mapped mirror(int j, int n)
{
    return {true, j < 0 ? std::min(-j, n - 1) : std::max(0, 2 * (n - 1) - j), 0};
}

// Reference of a whole pass on copies of the words it reads.
void referencePass(const Buffer& src, Buffer& dst, bool sameBuffer, const NamedPass& pass, int r, bool panorama,
                   int padX, int padY)
{
    const int w = src.width, h = src.height;
    // Panorama rows repeat with this period, the last padX samples duplicating the first: w = 8
    // and padX = 2 wrap position -1 to sample 5 and position 8 to sample 2.
    const int period = w - padX;
    // The row step reads back its own results only when it writes the very word it reads in the
    // same buffer; otherwise its source word stays intact through the whole row.
    const bool rowInPlace = sameBuffer && pass.words.sourceWord == pass.words.destinationWord;
    for (int y = 0; y < h; ++y) {
        std::vector<int> in(w);
        for (int x = 0; x < w; ++x)
            in[x] = readWord(src, x, y, pass.words.sourceWord, pass.words.isSigned);
        auto outside = [&](int j) -> Mapped {
            if (!panorama)
                return mirror(j, w);
            // Wrapped indices are clamped into the line, so a period shorter than the radius still
            // reads an existing sample.
            return {true, j < 0 ? std::max(0, period + j) : std::min(j - period, w - 1), 0};
        };
        const std::vector<int> out = referenceLine(in, r, pass.words.isSigned, rowInPlace, outside);
        for (int x = 0; x < w; ++x)
            writeWord(dst, x, y, pass.words.destinationWord, out[x]);
    }
    // Snapshot of the row-step results. A column continuing over a pole reads another column as it
    // was before any column step, so those reads are values (own false) and never stored column
    // results.
    Buffer before(w, h);
    copyBuffer(dst, before);
    for (int x = 0; x < w; ++x) {
        std::vector<int> in(h);
        for (int y = 0; y < h; ++y)
            in[y] = readWord(dst, x, y, pass.words.destinationWord, pass.words.isSigned);
        // The column half a period away, skipping the duplicated pad columns: with w = 100 and
        // padX = 20 (period 80), column 10 maps to 50, and column 70 maps to (110 + 20) % 100 =
        // 30.
        const int shifted = x + period / 2 < w ? x + period / 2 : (x + period / 2 + padX) % w;
        auto outside = [&](int j) -> Mapped {
            if (!panorama)
                return mirror(j, h);
            // Above row 0 the column continues into rows padY + 1, padY + 2, ... of the shifted
            // column (padY = 8 gives row 9 for j = -1); the bottom reflects likewise, padY rows in
            // from the end; both clamp into the column.
            const int row = j < 0 ? std::min(padY - j, h - 1) : std::max(0, 2 * (h - 1) - padY - j);
            return {false, 0, readWord(before, shifted, row, pass.words.destinationWord, pass.words.isSigned)};
        };
        // Columns always run in place: they read the destination word that the row step just
        // wrote.
        const std::vector<int> out = referenceLine(in, r, pass.words.isSigned, true, outside);
        for (int y = 0; y < h; ++y)
            writeWord(dst, x, y, pass.words.destinationWord, out[y]);
    }
}

// Compares only the given word and stops at the first mismatch, reporting its coordinates.
void expectWordsEqual(const Buffer& expected, const Buffer& actual, int word, bool isSigned)
{
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            ASSERT_EQ(readWord(actual, x, y, word, isSigned), readWord(expected, x, y, word, isSigned))
                << "at " << x << ", " << y;
}

// A one-row buffer whose `word` reads `values`.
Buffer rowOf(const std::vector<int>& values, int word)
{
    // Height 1, so each pass's column step sees single-sample columns. These mirror onto
    // themselves, so each column sum is the row result times (r + 1)^2 before q scales it back.
    Buffer b(static_cast<int>(values.size()), 1);
    for (size_t x = 0; x < values.size(); ++x)
        writeWord(b, static_cast<int>(x), 0, word, values[x]);
    return b;
}

// Reads row 0 only; these helpers build one-row buffers.
std::vector<int> rowValues(const Buffer& b, int word, bool isSigned)
{
    std::vector<int> v;
    for (int x = 0; x < b.width; ++x)
        v.push_back(readWord(b, x, 0, word, isSigned));
    return v;
}

} // namespace

TEST(LayerBlurs, SmallLinesGiveTheWorkedValues)
{
    using V = std::vector<int>;
    {
        // Word 7 into word 9, so every read sees input: x = 1 sums 0 + 0 + 9 = 9, which truncates
        // to 9 / 4 = 2, and x = 2 gives 18 / 4 = 4.
        Buffer b = rowOf({0, 0, 9, 0, 0}, 7);
        tentBlurWords(b, b, kBlurYToWord9, 1);
        EXPECT_EQ(rowValues(b, 9, false), (V{0, 2, 4, 2, 0}));
    }
    {
        // The end sample mirrors onto its neighbour, not onto itself: x = 0 sums 1 * 0 + 2 * 8 + 1
        // * 0 = 16, giving 4. The second buffer is the reflection of the first.
        Buffer b = rowOf({8, 0, 0, 0}, 7);
        tentBlurWords(b, b, kBlurYToWord9, 1);
        EXPECT_EQ(rowValues(b, 9, false), (V{4, 2, 0, 0}));
        Buffer c = rowOf({0, 0, 0, 8}, 7);
        tentBlurWords(c, c, kBlurYToWord9, 1);
        EXPECT_EQ(rowValues(c, 9, false), (V{0, 0, 2, 4}));
    }
    {
        // Signed word 2 into word 3: -18 / 4 = -4.5 and -9 / 4 = -2.25 truncate toward zero to -4
        // and -2.
        Buffer b = rowOf({-9, 0, 0, 0}, 2);
        tentBlurWords(b, b, kBlurLayer2ToLayer3, 1);
        EXPECT_EQ(rowValues(b, 3, true), (V{-4, -2, 0, 0}));
    }
    {
        // The mirrored read for the last sample takes the 2 already stored.
        Buffer b = rowOf({0, 0, 0, 9}, 3);
        tentBlurWords(b, b, kBlurLayer3, 1);
        EXPECT_EQ(rowValues(b, 3, false), (V{0, 0, 2, 5}));
    }
    {
        // A line of 3 samples with radius 5 stays inside the line.
        Buffer b = rowOf({300, 0, 0}, 7);
        // The row sum for sample 0 is 6 * 300. The expected value applies q to it as the code
        // does, so float rounding of q is matched rather than assumed.
        tentBlurWords(b, b, kBlurYToWord9, 5);
        const float q = 1.0f / 36.0f;
        // Offsets -5..5 of sample 0 map to samples 2,2,2,2,1 | 0 | 1,2,2,2,2: only sample 0 is non-zero.
        EXPECT_EQ(readWord(b, 0, 0, 9, false), static_cast<int>(6 * 300 * q));
    }
    {
        // Periodic panorama row, period 6. Every row alike, so rows far from
        // the poles keep the row step's result through the column step.
        const V row{10, 20, 30, 40, 50, 60, 10, 20};
        Buffer b(8, 9);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 8; ++x)
                writeWord(b, x, y, 7, row[x]);
        // Arguments are padX 2, padY 0 and radius 1. x = 0 wraps -1 to sample 5: (60 + 2 * 10 +
        // 20) / 4 = 25. x = 7 wraps 8 to sample 2: (10 + 2 * 20 + 30) / 4 = 20.
        tentBlurWordsPanorama(b, b, kBlurYToWord9, 2, 0, 1);
        V middle;
        for (int x = 0; x < 8; ++x)
            middle.push_back(readWord(b, x, 4, 9, false));
        EXPECT_EQ(middle, (V{25, 20, 30, 40, 50, 45, 25, 20}));
    }
}

TEST(LayerBlurs, ConstantsSurviveRadiiBelowTenAndLoseOneAtTen)
{
    // 65535 * 121 is still below 2^24, so even the largest word sums exactly in floats up to
    // radius 10.
    for (int value : {1, 1000, 65535}) {
        for (int r = 1; r <= 10; ++r) {
            Buffer b(37, 23);
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x)
                    writeWord(b, x, y, 3, value);
            tentBlurWords(b, b, kBlurLayer3, r);
            // q just below 1/121 at radius 10: each step truncates one unit away.
            const int expected = r < 10 ? value : std::max(0, value - 2);
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x)
                    ASSERT_EQ(readWord(b, x, y, 3, false), expected) << value << " r " << r;
        }
    }
}

namespace {

// Every pass against the direct weighted sums, in place and into another
// buffer, on lines shorter and longer than the radius.
void checkEveryPassAgainstDirectSums(bool panorama)
{
    struct Size {
        int w, h;
    };
    // Sizes from a single record up to lines well past radius 14, so some lines are shorter than
    // the radius and others longer.
    const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {5, 3}, {33, 40}, {70, 37}};
    // Each case consumes two seeds, so no two cases share contents.
    unsigned seed = 1;
    for (const NamedPass& pass : kPasses) {
        for (const Size& s : sizes) {
            for (int r : {1, 3, 14}) {
                {
                    for (bool sameBuffer : {true, false}) {
                        SCOPED_TRACE(testing::Message() << pass.name << (panorama ? " panorama " : " ") << s.w << "x"
                                                        << s.h << " r " << r << (sameBuffer ? " in place" : ""));
                        // The pads scale with the size, so small sizes get padX or padY of 0. A
                        // zero padY makes row -1 read row 1 of the shifted column.
                        const int padX = panorama ? s.w / 4 : 0;
                        const int padY = panorama ? s.h / 5 : 0;
                        Buffer src(s.w, s.h), dst(s.w, s.h);
                        fillRandom(src, seed++);
                        fillRandom(dst, seed++);
                        Buffer expected(s.w, s.h);
                        Buffer expectedSrc(s.w, s.h);
                        // The reference starts from the buffer the engine writes, so every word
                        // but the destination starts identical. When not in place, it reads a
                        // separate copy of src, so its source stays untouched.
                        copyBuffer(sameBuffer ? src : dst, expected);
                        copyBuffer(src, expectedSrc);
                        // With sameBuffer the reference reads and writes one copy, so the in-place
                        // reading rules apply exactly as they do for the engine.
                        referencePass(sameBuffer ? expected : expectedSrc, expected, sameBuffer, pass, r, panorama,
                                      padX, padY);

                        Buffer& out = sameBuffer ? src : dst;
                        if (panorama)
                            tentBlurWordsPanorama(src, out, pass.words, padX, padY, r);
                        else
                            tentBlurWords(src, out, pass.words, r);
                        expectWordsEqual(expected, out, pass.words.destinationWord, pass.words.isSigned);
                        // Nothing but the destination word changes, edge tiles included.
                        for (int t = 0; t < out.tileCount(); ++t) {
                            for (int i = 0; i < kTileElements; ++i) {
                                PointHDR a = out.tile(t).pixels[i], e = expected.tile(t).pixels[i];
                                // Zeroing the destination word on both copies lets one memcmp
                                // check every other byte, including records of edge tiles past the
                                // width or height.
                                a.word(pass.words.destinationWord) = e.word(pass.words.destinationWord) = 0;
                                ASSERT_EQ(std::memcmp(&a, &e, sizeof a), 0) << "tile " << t << " element " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace

TEST(LayerBlurs, PlainPassesMatchTheDirectSums)
{
    checkEveryPassAgainstDirectSums(false);
}

TEST(LayerBlurs, PanoramaPassesMatchTheDirectSums)
{
    checkEveryPassAgainstDirectSums(true);
}

// Larger radii (running sums no longer exact in floats) with small values:
// still exact while every partial sum stays below 2^24.
TEST(LayerBlurs, WideRadiusMatchesTheDirectSums)
{
    for (bool panorama : {false, true}) {
        Buffer b(90, 64);
        std::mt19937 rng(7);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                writeWord(b, x, y, 7, static_cast<int>(rng() % 1000));
        Buffer expected(b.width, b.height);
        copyBuffer(b, expected);
        // kPasses[0] is kBlurYToWord9, run with radius 40, padX 20 and padY 8 to match the engine
        // call below. The largest partial sum is 999 * 41^2 = 1,679,319, below 2^24.
        referencePass(expected, expected, true, kPasses[0], 40, panorama, 20, 8);
        if (panorama)
            tentBlurWordsPanorama(b, b, kBlurYToWord9, 20, 8, 40);
        else
            tentBlurWords(b, b, kBlurYToWord9, 40);
        expectWordsEqual(expected, b, 9, false);
    }
}

TEST(LayerBlurs, PanoramaColumnsContinueOverThePole)
{
    // W = 100, padX = 20 (L = 80), padY = 8: above row 0, column 10 reads row 9
    // of column 50, and column 70 reads row 9 of column 30.
    Buffer b(100, 12);
    writeWord(b, 50, 9, 9, 4000);
    writeWord(b, 30, 9, 9, 8000);
    tentBlurWordsPanorama(b, b, kBlurWord9, 20, 8, 1);
    // Row step: (50, 9) -> 2000 and (30, 9) -> 4000; column step, offset -1 has weight 1 of 4.
    EXPECT_EQ(readWord(b, 10, 0, 9, false), 500);
    EXPECT_EQ(readWord(b, 70, 0, 9, false), 1000);
    // Column 11 maps to 51, which got 4000 / 4 = 1000 from its neighbour 50 in the row step; the
    // pole read then gives 1000 / 4 = 250.
    EXPECT_EQ(readWord(b, 11, 0, 9, false), 250);
    // Column 20 maps to column 60, empty after the row step, so nothing crosses the pole there.
    EXPECT_EQ(readWord(b, 20, 0, 9, false), 0);
}

TEST(LayerBlurs, ResultsDoNotDependOnTheThreadCount)
{
    for (bool panorama : {false, true}) {
        Buffer one(203, 151), many(203, 151);
        fillRandom(one, 99);
        copyBuffer(one, many);
        {
            // Same input and radius 30, with 1 thread versus 7. Whole tiles are compared, so
            // scheduling may change neither the results nor the bytes past the width.
            ScopedEngineThreadCount threads(1);
            panorama ? tentBlurWordsPanorama(one, one, kBlurWord9, 32, 32, 30)
                     : tentBlurWords(one, one, kBlurWord9, 30);
        }
        {
            ScopedEngineThreadCount threads(7);
            panorama ? tentBlurWordsPanorama(many, many, kBlurWord9, 32, 32, 30)
                     : tentBlurWords(many, many, kBlurWord9, 30);
        }
        for (int t = 0; t < one.tileCount(); ++t)
            ASSERT_EQ(std::memcmp(one.tile(t).pixels, many.tile(t).pixels, kTileElements * sizeof(PointHDR)), 0);
    }
}

TEST(LayerBlurs, MirroredPictureGivesMirroredResult)
{
    // Rows mirror alike at both ends, and columns are blurred independently,
    // so a left-right mirror commutes with a pass that reads another word.
    Buffer a(45, 20), m(45, 20);
    std::mt19937 rng(3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const int v = static_cast<int>(rng() % 65536);
            writeWord(a, x, y, 7, v);
            writeWord(m, a.width - 1 - x, y, 7, v);
        }
    tentBlurWords(a, a, kBlurYToWord9, 6);
    tentBlurWords(m, m, kBlurYToWord9, 6);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            ASSERT_EQ(readWord(a, x, y, 9, false), readWord(m, a.width - 1 - x, y, 9, false));
}

TEST(LayerBlurs, RejectsMismatchedBuffersAndPadding)
{
    Buffer a(10, 10), b(11, 10);
    EXPECT_THROW(tentBlurWords(a, b, kBlurLayer3, 2), std::invalid_argument);
    // padX equal to the width leaves a period of 0; that throws, as does a negative pad.
    EXPECT_THROW(tentBlurWordsPanorama(a, a, kBlurLayer3, 10, 0, 2), std::invalid_argument);
    EXPECT_THROW(tentBlurWordsPanorama(a, a, kBlurLayer3, -1, 0, 2), std::invalid_argument);
    Buffer empty(0, 0);
    // An empty buffer returns without throwing, even with a positive radius.
    EXPECT_NO_THROW(tentBlurWords(empty, empty, kBlurLayer3, 3));
}

TEST(LayerBlurs, PairedPassesEqualTheTwoPassesInTurn)
{
    // The second pass reads (or writes) the word the first one reads; rows
    // and columns shorter than the radii mirror back over their own results.
    struct Case {
        int w, h;
        LayerBlurWords first;
        int firstRadius;
        LayerBlurWords second;
        int secondRadius;
    };
    const LayerBlurWords layer3ToWord4{3, 4, false}, layer2ToLayer3{2, 3, true}, layer0ToLayer3{0, 3, true},
        word9{9, 9, false};
    for (const Case& c : {Case{203, 151, layer3ToWord4, 30, layer2ToLayer3, 30},
                          Case{37, 70, layer3ToWord4, 9, layer0ToLayer3, 40},
                          Case{5, 3, word9, 7, layer3ToWord4, 1}}) {
        ScopedEngineThreadCount threads(5);
        // Both buffers start from seed 11, and 5 threads exercise the paired call's scheduling.
        Buffer inTurn(c.w, c.h), paired(c.w, c.h);
        fillRandom(inTurn, 11);
        copyBuffer(inTurn, paired);
        tentBlurWords(inTurn, inTurn, c.first, c.firstRadius);
        tentBlurWords(inTurn, inTurn, c.second, c.secondRadius);
        // One call doing both passes must match them run one after the other, byte for byte over
        // whole tiles.
        tentBlurWordsTwice(paired, c.first, c.firstRadius, c.second, c.secondRadius);
        for (int t = 0; t < inTurn.tileCount(); ++t)
            ASSERT_EQ(std::memcmp(inTurn.tile(t).pixels, paired.tile(t).pixels, kTileElements * sizeof(PointHDR)), 0)
                << c.w << "x" << c.h << " tile " << t;
    }
    // The second pass may not touch the first one's result.
    Buffer b(10, 10);
    // The second pass reads word 4, the first pass's result.
    EXPECT_THROW(tentBlurWordsTwice(b, layer3ToWord4, 2, {4, 2, false}, 2), std::invalid_argument);
    // The first pass writes layer 3, which the second then reads.
    EXPECT_THROW(tentBlurWordsTwice(b, layer2ToLayer3, 2, layer3ToWord4, 2), std::invalid_argument);
}

TEST(LayerBlurs, WordNineHandedOverInAPlaneGivesTheTwoPassesInTurn)
{
    // The prepare call mixes the first pass's result with layer 2, flips
    // layer 1 and counts its visits in word 12; in turn it reads and writes
    // word 9 in the records. Rows and columns shorter than the radii mirror
    // back over their own results.
    auto mix = [](PointHDR& p, uint16_t& w9) {
        // (3 * w9 + layer2) / 4 in integers, kept to 16 bits. It depends on the first pass's
        // result, so when the hand-over happens matters.
        w9 = uint16_t((w9 * 3 + p.layer2) >> 2);
        p.layer1 = uint16_t(~p.layer1);
        // Counts visits, so byte equality also shows each record was prepared once, as in the
        // in-turn run.
        ++p.word(12);
    };
    // Width, height, first radius, second radius; {66, 33, 0, 2} has a first radius of 0.
    const int sizes[][4] = {{203, 151, 8, 40}, {37, 70, 3, 45}, {5, 3, 1, 7}, {66, 33, 0, 2}};
    for (const auto& size : sizes)
        for (int threads : {1, 5}) {
            const int w = size[0], h = size[1], radiusY = size[2], radius9 = size[3];
            ScopedEngineThreadCount scoped(threads);
            Buffer inTurn(w, h), handed(w, h);
            fillRandom(inTurn, 23);
            copyBuffer(inTurn, handed);
            tentBlurWords(inTurn, inTurn, kBlurYToWord9, radiusY);
            // In turn, the prepare call reads and writes word 9 inside the records themselves.
            tentBlurWords(inTurn, inTurn, kBlurWord9, radius9, [&](PointHDR* run, int count) {
                for (int i = 0; i < count; ++i)
                    mix(run[i], run[i].word(9));
            });
            // Here word 9 arrives in a separate array, words[i] pairing with run[i], at most 32
            // per call; mix writes it there.
            blurYToWord9ThenWord9(handed, radiusY, radius9, [&](PointHDR* run, uint16_t* words, int count) {
                ASSERT_LE(count, 32);
                for (int i = 0; i < count; ++i)
                    mix(run[i], words[i]);
            });
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(std::memcmp(&inTurn.element(x, y), &handed.element(x, y), sizeof(PointHDR)), 0)
                        << w << "x" << h << " threads " << threads << " at " << x << "," << y;
        }
    Buffer b(10, 10);
    // A null prepare call is rejected for this entry point.
    EXPECT_THROW(blurYToWord9ThenWord9(b, 2, 2, nullptr), std::invalid_argument);
}

TEST(LayerBlurs, PairFinishingSeesEveryRecordOnceAfterBothPasses)
{
    // The finishing overwrites both passes' results (which they read back at
    // the far ends of short columns) and counts its visits in word 12: the
    // result must equal the pair and then the finishing on every pixel.
    auto finishRecord = [](PointHDR& p) {
        p.word(12) = uint16_t(p.word(12) + 1);
        p.layer3 = uint16_t(p.layer3 ^ 0x5A5A);
        p.work = uint16_t(p.work * 3 + p.layer3);
    };
    const int sizes[][4] = {{203, 151, 30, 60}, {37, 70, 9, 40}, {5, 3, 1, 7}, {66, 33, 0, 2}};
    for (const auto& size : sizes)
        for (int threads : {1, 5}) {
            const int w = size[0], h = size[1], r3 = size[2], r0 = size[3];
            ScopedEngineThreadCount scoped(threads);
            Buffer inTurn(w, h), finished(w, h);
            fillRandom(inTurn, 31);
            copyBuffer(inTurn, finished);
            blurLayer3ToWord4ThenLayer0ToLayer3(inTurn, r3, r0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    finishRecord(inTurn.element(x, y));
            // The callback may run on several threads, so the flag is set under a lock.
            std::mutex lock;
            bool wrongRun = false;
            blurLayer3ToWord4ThenLayer0ToLayer3(finished, r3, r0, [&](PointHDR* run, int column, int row, int count) {
                // A run must hold 1 to 16 records of one row, stay inside the width, and start at
                // the record for (column, row).
                if (count < 1 || count > 16 || column + count > w || run != &finished.element(column, row)) {
                    const std::lock_guard<std::mutex> guard(lock);
                    wrongRun = true;
                    return;
                }
                for (int i = 0; i < count; ++i)
                    finishRecord(run[i]);
            });
            ASSERT_FALSE(wrongRun);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(std::memcmp(&inTurn.element(x, y), &finished.element(x, y), sizeof(PointHDR)), 0)
                        << w << "x" << h << " threads " << threads << " at " << x << "," << y;
        }
}

TEST(LayerBlurs, PreparedRecordsAreThoseTheBlurReads)
{
    // The prepare call inverts the source word and counts its visits in word
    // 12: the result must equal that done to every pixel first, then the blur.
    const LayerBlurWords layer2ToLayer3{2, 3, true}, layer3ToWord4{3, 4, false};
    auto invert = [](PointHDR& p, int word) {
        p.word(word) = uint16_t(65535 - p.word(word));
        ++p.word(12);
    };
    enum Kind { Plain, Panorama, Twice };
    for (Kind kind : {Plain, Panorama, Twice}) {
        ScopedEngineThreadCount threads(4);
        const int w = 77, h = 45, radius = 9;
        // Twice prepares the first pass's source word; the other kinds prepare the source of
        // layer2ToLayer3.
        const int word = kind == Twice ? layer3ToWord4.sourceWord : layer2ToLayer3.sourceWord;
        Buffer expected(w, h), prepared(w, h);
        fillRandom(expected, 5);
        copyBuffer(expected, prepared);
        // Expected: every record prepared up front, word 12 counting one visit, then the same blur
        // with no callback.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                invert(expected.element(x, y), word);
        const LayerBlurPrepare prepare = [&](PointHDR* run, int count) {
            ASSERT_LE(count, 32);
            for (int i = 0; i < count; ++i)
                invert(run[i], word);
        };
        switch (kind) {
        case Plain:
            tentBlurWords(expected, expected, layer2ToLayer3, radius);
            tentBlurWords(prepared, prepared, layer2ToLayer3, radius, prepare);
            break;
        case Panorama:
            tentBlurWordsPanorama(expected, expected, layer2ToLayer3, 12, 6, radius);
            tentBlurWordsPanorama(prepared, prepared, layer2ToLayer3, 12, 6, radius, prepare);
            break;
        case Twice:
            // radius + 4 gives the second pass a radius different from the first.
            tentBlurWordsTwice(expected, layer3ToWord4, radius, layer2ToLayer3, radius + 4);
            tentBlurWordsTwice(prepared, layer3ToWord4, radius, layer2ToLayer3, radius + 4, prepare);
            break;
        }
        for (int t = 0; t < expected.tileCount(); ++t)
            ASSERT_EQ(std::memcmp(expected.tile(t).pixels, prepared.tile(t).pixels, kTileElements * sizeof(PointHDR)),
                      0)
                << kind << " tile " << t;
    }
}

TEST(LayerBlurs, AnyPassHandsItsFinalResultsToTheFinishing)
{
    // A signed pass from another word: the finishing copies each result it is
    // handed into word 12 and wrecks the source word (read by the row step
    // only). Results must equal the plain pass's, and word 12 every result.
    const LayerBlurWords layer1ToLayer3{1, 3, true};
    for (bool panorama : {false, true}) {
        ScopedEngineThreadCount threads(3);
        const int w = 45, h = 38, radius = 7;
        Buffer expected(w, h), finishing(w, h);
        fillRandom(expected, 21);
        copyBuffer(expected, finishing);
        // One counter per group of four columns in each row: w = 45 gives 12 groups, the last
        // holding column 44 alone.
        std::vector<int> calls(size_t((w + 3) / 4) * h, 0);
        const LayerBlurFinish finish = [&](PointHDR* p, int column, int row) {
            ++calls[size_t(row) * ((w + 3) / 4) + column / 4];
            // Stops at the width, so records past it in the last group are left as they were.
            for (int i = 0; i < 4 && column + i < w; ++i) {
                p[i].word(12) = p[i].layer3;
                p[i].layer1 = uint16_t(0xBEEF + i);
            }
        };
        if (panorama) {
            tentBlurWordsPanorama(expected, expected, layer1ToLayer3, 8, 4, radius);
            tentBlurWordsPanorama(finishing, finishing, layer1ToLayer3, 8, 4, radius, nullptr, finish);
        } else {
            tentBlurWords(expected, expected, layer1ToLayer3, radius);
            tentBlurWords(finishing, finishing, layer1ToLayer3, radius, nullptr, finish);
        }
        // Each group of each row is handed over exactly once.
        for (int c : calls)
            ASSERT_EQ(c, 1) << panorama;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(finishing.element(x, y).layer3, expected.element(x, y).layer3) << panorama << x << "," << y;
                ASSERT_EQ(finishing.element(x, y).word(12), expected.element(x, y).layer3) << panorama;
            }
    }
}

TEST(LayerBlurs, FinishingSeesEachGroupOnceWithItsFinalResults)
{
    // The hook wrecks word 3 of the records it is handed: results still equal
    // blurLayer3's only if the blur never reads a finished group again (the
    // far end of a column reads back results it stored).
    struct Case {
        int w, h, radius;
        bool panorama;
    };
    for (const Case& c : {Case{37, 41, 2, false}, Case{37, 41, 6, false}, Case{13, 3, 5, false},
                          Case{9, 1, 1, false}, Case{50, 45, 6, true}, Case{40, 9, 4, true}}) {
        ScopedEngineThreadCount threads(3);
        const int padX = c.panorama ? 8 : 0, padY = c.panorama ? 4 : 0;
        Buffer expected(c.w, c.h), finishing(c.w, c.h);
        fillRandom(expected, 7);
        // Same seed as expected, so both buffers start identical.
        fillRandom(finishing, 7);
        if (c.panorama)
            tentBlurWordsPanorama(expected, expected, kBlurLayer3, padX, padY, c.radius);
        else
            tentBlurWords(expected, expected, kBlurLayer3, c.radius);

        const int groups = (c.w + 3) / 4;
        std::vector<int> calls(size_t(groups) * c.h, 0);
        std::vector<uint16_t> seen(size_t(c.w) * c.h, 0);
        const LayerBlurFinish finish = [&](PointHDR* p, int column, int row) {
            // Groups start on multiples of 4, and p points at the group's first record.
            ASSERT_EQ(column % 4, 0);
            ASSERT_EQ(p, &finishing.element(column, row));
            ++calls[size_t(row) * groups + column / 4];
            for (int i = 0; i < 4 && column + i < c.w; ++i) {
                // Records what the blur left before overwriting it; compared with expected below.
                seen[size_t(row) * c.w + column + i] = p[i].layer3;
                p[i].layer3 = uint16_t(0xBEEF + i);
            }
        };
        if (c.panorama)
            tentBlurWordsPanorama(finishing, finishing, kBlurLayer3, padX, padY, c.radius, nullptr, finish);
        else
            tentBlurWords(finishing, finishing, kBlurLayer3, c.radius, nullptr, finish);

        for (int y = 0; y < c.h; ++y) {
            for (int g = 0; g < groups; ++g)
                ASSERT_EQ(calls[size_t(y) * groups + g], 1) << c.w << "x" << c.h << " row " << y << " group " << g;
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(seen[size_t(y) * c.w + x], expected.element(x, y).layer3)
                    << c.w << "x" << c.h << " r" << c.radius << " at " << x << "," << y;
        }
    }
}

TEST(LayerBlurs, BlursInPlanesGiveTheWordsOfFinishingRoundsOnTheRecords)
{
    // Rounds of shrinking radius, the first one prepared, each finishing call
    // setting layer 3 and word 8 of its pixels from both (not of the records
    // past the width), as the layer pipeline's does. The same rounds in
    // planes, from the prepared records' layer 3 and word 8, setting the
    // planes' words after each blur, must end equal to the records' rounds
    // words, at every level, and leave the records untouched.
    const LayerBlurPrepare prepare = [](PointHDR* records, int count) {
        for (int i = 0; i < count; ++i)
            records[i].layer3 = uint16_t(records[i].layer3 ^ 0x0FF0);
    };
    auto smooth = [](uint16_t& layer3, uint16_t& word8) {
        layer3 = uint16_t(layer3 * 5 + word8);
        word8 = uint16_t(word8 + 1);
    };
    const int sizes[][2] = {{1, 9}, {9, 1}, {7, 5}, {37, 41}, {66, 3}, {130, 97}};
    // Radius 0 and radius 45, longer than most sizes, are included; only the first round is
    // prepared.
    const int radii[] = {6, 5, 0, 1, 45};
    ScopedEngineThreadCount threads(3);
    unsigned seed = 40;
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        ++seed;
        // The record rounds run at the SSE2 level give the expected words for every level.
        const Buffer expected = atVectorLevel(VectorLevel::Sse2, [&] {
            Buffer b = randomBuffer(w, h, seed);
            const LayerBlurFinish finish = [&](PointHDR* p, int column, int) {
                for (int i = 0; i < 4 && column + i < w; ++i)
                    smooth(p[i].layer3, p[i].word(8));
            };
            for (int r : radii)
                tentBlurWords(b, b, kBlurLayer3, r, r == radii[0] ? prepare : LayerBlurPrepare(), finish);
            return b;
        });
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        atEveryVectorLevel([&](VectorLevel) {
            // b only shapes the planes. prepared is prepared up front because the plane rounds
            // take no prepare call, and it must come through them unchanged.
            Buffer b = randomBuffer(w, h, seed), prepared = randomBuffer(w, h, seed);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    prepare(&prepared.element(x, y), 1);
            WordPlane layer3(b), word8(b), results(b);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    *layer3.at(x, y) = prepared.element(x, y).layer3;
                    *word8.at(x, y) = prepared.element(x, y).word(8);
                }
            Buffer before(w, h);
            copyBuffer(prepared, before);
            for (int r : radii) {
                // Reads the layer 3 plane and writes results; the records' unchanged bytes are
                // checked after all rounds.
                blurLayer3InPlanes(prepared, r, layer3, results);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        uint16_t blurred = *results.at(x, y);
                        // smooth takes the blurred value and the old word 8, then steps word 8, as
                        // the finishing does in the record rounds.
                        smooth(blurred, *word8.at(x, y));
                        *layer3.at(x, y) = blurred;
                    }
            }
            for (int t = 0; t < b.tileCount(); ++t)
                ASSERT_EQ(std::memcmp(prepared.tile(t).pixels, before.tile(t).pixels, kTileElements * sizeof(PointHDR)), 0)
                    << "tile " << t;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(*layer3.at(x, y), expected.element(x, y).layer3) << x << "," << y;
                    ASSERT_EQ(*word8.at(x, y), expected.element(x, y).word(8)) << x << "," << y;
                }
        });
    }
}

TEST(LayerBlurs, BlursInPlanesRejectPlanesOfAnotherBuffer)
{
    Buffer b(40, 40), other(70, 40);
    WordPlane plane(b), otherPlane(other);
    // A plane built from a buffer of another width throws in either position.
    EXPECT_THROW(blurLayer3InPlanes(b, 2, otherPlane, plane), std::invalid_argument);
    EXPECT_THROW(blurLayer3InPlanes(b, 2, plane, otherPlane), std::invalid_argument);
}

namespace {

// One blur entry point on a copy of the inputs: src and dst whole (edge tiles
// too), and for the callbacks the rows handed to each column group, in order.
struct BlurRun {
    // Both buffers after the call, compared whole.
    Buffer src, dst;
    // Indexed by column group (column / 4); each inner list holds that group's finished rows in
    // call order.
    std::vector<std::vector<int>> finishedRows;
};

using BlurCall = std::function<void(Buffer& src, Buffer& dst, const LayerBlurPrepare&, const LayerBlurFinish&)>;

BlurRun runBlur(const BlurCall& call, int w, int h, unsigned seed)
{
    // Uses seeds seed and seed + 1, so the caller steps seed by 2 per run.
    BlurRun run{randomBuffer(w, h, seed), randomBuffer(w, h, seed + 1), {}};
    run.finishedRows.resize(size_t((w + 3) / 4));
    // Finishing may run on several threads; the lock guards finishedRows.
    std::mutex lock;
    // The prepare call inverts layer 1 and layer 3 (read by the passes below);
    // the finishing notes its group's row and overwrites words 3 and 12.
    const LayerBlurPrepare prepare = [](PointHDR* records, int count) {
        for (int i = 0; i < count; ++i) {
            records[i].layer1 = uint16_t(~records[i].layer1);
            records[i].layer3 = uint16_t(~records[i].layer3);
        }
    };
    const LayerBlurFinish finish = [&](PointHDR* records, int column, int row) {
        {
            const std::lock_guard<std::mutex> guard(lock);
            run.finishedRows[size_t(column / 4)].push_back(row);
        }
        // Writes all four records of the group, including any past the width, so those edge-tile
        // bytes are compared too.
        for (int i = 0; i < 4; ++i) {
            records[i].word(12) = uint16_t(records[i].layer3 * 3 + 1);
            records[i].layer3 = uint16_t(records[i].layer3 ^ 0x5A5A);
        }
    };
    call(run.src, run.dst, prepare, finish);
    return run;
}

} // namespace

TEST(LayerBlurs, EveryEntryPointGivesTheSameWordsAtEveryVectorLevel)
{
    const LayerBlurWords yToWord9{7, 9, false}, word9{9, 9, false}, layer3ToWord4{3, 4, false},
        layer2ToLayer3{2, 3, true}, layer1ToLayer3{1, 3, true}, layer3{3, 3, false};
    struct Named {
        const char* name;
        std::function<void(int padX, int padY, int radius, Buffer&, Buffer&, const LayerBlurPrepare&,
                           const LayerBlurFinish&)>
            call;
    };
    // Each entry ignores the arguments it does not use; the panorama entries take padX = w / 4 and
    // padY = h / 5.
    const Named calls[] = {
        {"unsigned into another word", [&](int, int, int r, Buffer& s, Buffer& d, auto&, auto&) {
             tentBlurWords(s, d, yToWord9, r);
         }},
        {"unsigned in place", [&](int, int, int r, Buffer& s, Buffer&, auto&, auto&) { tentBlurWords(s, s, word9, r); }},
        {"signed in place", [&](int, int, int r, Buffer& s, Buffer&, auto&, auto&) {
             tentBlurWords(s, s, layer2ToLayer3, r);
         }},
        {"same word into another buffer", [&](int, int, int r, Buffer& s, Buffer& d, auto&, auto&) {
             tentBlurWords(s, d, layer3, r);
         }},
        {"prepared and finished", [&](int, int, int r, Buffer& s, Buffer&, auto& prepare, auto& finish) {
             tentBlurWords(s, s, layer1ToLayer3, r, prepare, finish);
         }},
        {"twice", [&](int, int, int r, Buffer& s, Buffer&, auto& prepare, auto&) {
             tentBlurWordsTwice(s, layer3ToWord4, r, layer2ToLayer3, r + 3, prepare);
         }},
        {"finishing", [&](int, int, int r, Buffer& s, Buffer&, auto& prepare, auto& finish) {
             tentBlurWords(s, s, kBlurLayer3, r, prepare, finish);
         }},
        {"word 9 handed over in a plane", [&](int, int, int r, Buffer& s, Buffer&, auto& prepare, auto&) {
             // The first radius is r / 3; the callback prepares the run, then mixes each word 9
             // with layer 3.
             blurYToWord9ThenWord9(s, r / 3, r, [&prepare](PointHDR* run, uint16_t* words, int count) {
                 prepare(run, count);
                 for (int i = 0; i < count; ++i)
                     words[i] = uint16_t(words[i] ^ run[i].layer3);
             });
         }},
        {"twice, finished record by record", [&](int, int, int r, Buffer& s, Buffer&, auto&, auto&) {
             // Second radius r + 5. The finishing writes word 12 from layer 3, the work word and
             // the position, so a wrong column or row changes the bytes.
             blurLayer3ToWord4ThenLayer0ToLayer3(s, r, r + 5, [](PointHDR* run, int column, int row, int count) {
                 for (int i = 0; i < count; ++i)
                     run[i].word(12) = uint16_t(run[i].layer3 * 7 + run[i].work + (column + i) * 3 + row);
             });
         }},
        {"panorama into another buffer", [&](int padX, int padY, int r, Buffer& s, Buffer& d, auto&, auto&) {
             tentBlurWordsPanorama(s, d, yToWord9, padX, padY, r);
         }},
        {"panorama in place", [&](int padX, int padY, int r, Buffer& s, Buffer&, auto&, auto&) {
             tentBlurWordsPanorama(s, s, layer3, padX, padY, r);
         }},
        {"panorama signed, prepared and finished",
         [&](int padX, int padY, int r, Buffer& s, Buffer&, auto& prepare, auto& finish) {
             tentBlurWordsPanorama(s, s, layer1ToLayer3, padX, padY, r, prepare, finish);
         }},
        {"panorama finishing", [&](int padX, int padY, int r, Buffer& s, Buffer&, auto& prepare, auto& finish) {
             tentBlurWordsPanorama(s, s, kBlurLayer3, padX, padY, r, prepare, finish);
         }},
    };
    const int sizes[][2] = {{1, 9}, {9, 1}, {7, 5}, {37, 41}, {61, 34}, {66, 3}, {130, 97}};
    ScopedEngineThreadCount threads(3);
    unsigned seed = 1;
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        // Radius 0 and radius 45, the latter longer than most of the sizes.
        for (int r : {0, 1, 6, 45}) {
            for (const Named& named : calls) {
                const BlurCall call = [&](Buffer& s, Buffer& d, auto& prepare, auto& finish) {
                    named.call(w / 4, h / 5, r, s, d, prepare, finish);
                };
                // Two seeds per run, matching runBlur.
                seed += 2;
                SCOPED_TRACE(testing::Message() << named.name << " " << w << "x" << h << " r " << r);
                const auto blurred = [&] { return runBlur(call, w, h, seed); };
                // Between the baseline run and a wider one, the comparison demands identical
                // source and destination tiles and identical finished-row lists per group.
                compareWiderVectorLevelsWithTheBaseline(blurred, [](const BlurRun& baseline, const BlurRun& wide) {
                    for (int t = 0; t < baseline.src.tileCount(); ++t) {
                        ASSERT_EQ(std::memcmp(baseline.src.tile(t).pixels, wide.src.tile(t).pixels,
                                              kTileElements * sizeof(PointHDR)), 0) << "source tile " << t;
                        ASSERT_EQ(std::memcmp(baseline.dst.tile(t).pixels, wide.dst.tile(t).pixels,
                                              kTileElements * sizeof(PointHDR)), 0) << "destination tile " << t;
                    }
                    // Rows must reach each group in the same order, not merely as the same set.
                    ASSERT_EQ(baseline.finishedRows, wide.finishedRows);
                });
            }
        }
    }
}
