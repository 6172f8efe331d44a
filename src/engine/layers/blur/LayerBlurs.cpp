// Tent blurs of PointHDR words: a row step and a column step, each line blurred
// with running sums over a ring of its last 2r + 1 samples. The row step
// keeps its results in words of their own, where the column step reads them.
// The row step walks the lines of a task side by side in the kernel of the
// processor's level (LayerBlurLanesKernel.cpp: sixteen at AVX-512, eight
// below it), and so does the column step of paired passes and of results
// kept in a plane. The column step of a single pass on the records walks
// groups of four lines, one per lane of a Float4, eight to a task (four in a
// panorama).
#include "engine/layers/blur/LayerBlurs.h"

#include "engine/common/EngineThreads.h"
#include "engine/layers/blur/LayerBlurLanes.h"
#include "engine/layers/blur/TentSums.h"
#include "image/Float4.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace {

using Tile = TileBuffer<PointHDR>;

// Word `word` of four records `laneStride` records apart, as floats.
template <bool Signed, int LaneStride>
inline Float4 loadLanes(const PointHDR* p, int word)
{
    const uint16_t* w = reinterpret_cast<const uint16_t*>(p) + word;
    if (Signed)
        return gatherSignedWords<LaneStride * 16>(w);
    return gatherWords<LaneStride * 16>(w);
}

// Stores four values, already clamped to the word's range, truncated toward zero.
template <int LaneStride>
inline void storeLanes(PointHDR* p, int word, Float4 value)
{
    scatterWords<LaneStride * 16>(reinterpret_cast<uint16_t*>(p) + word, truncToInt(value));
}

constexpr int kMaxGroups = 2;

// Four columns starting at a multiple of 4: neighbouring records of one tile row.
struct ColumnLanes {
    static constexpr int laneStride = 1;
    static constexpr int prefetchCount = 2; // four records, two lines
    static constexpr bool readsAhead = false; // written at each step (the row step's results are read)
    const Tile* columnTiles;
    int tilesX;
    int columnOffset;
    ColumnLanes(const LazyBuffer2D<PointHDR>& b, int column)
        : columnTiles(b.tiles.get() + column / kTileSize), tilesX(b.tilesX), columnOffset(column % kTileSize)
    {
    }
    PointHDR* at(int row) const
    {
        return columnTiles[(row / kTileSize) * tilesX].pixels + (row % kTileSize) * kTileSize + columnOffset;
    }
};

// Blurs four lines of n samples. sample(j) gives the lanes' samples at
// index j of the line (j may lie outside 0..n-1: the caller's edge mapping);
// own(j) the lines' own samples for 0 <= j < n; store(x, v) writes output x;
// lanes.at(j) addresses sample j for prefetching. The ring has 2r + 1 entries.
template <int G, typename Lanes, typename Sample, typename Own, typename Store>
inline void blurLanes(int n, int r, Float4 q, Float4 lo, Float4 hi, Lines<G>* ring, const Lanes& lanes,
                      const Sample& sample, const Own& own, const Store& store)
{
    TentSums<Lines<G>, Float4> sums{ring, r, q, lo, hi};
    sums.start(n, sample, own);
    // Lines are walked across tiles, beyond what the hardware prefetcher
    // follows; asking a few samples ahead hides most of the memory latency.
    constexpr int kAhead = 32;
    for (int x = 0; x < n; ++x) {
        // Issued here rather than in a helper: GCC deems a helper that only
        // prefetches free of effects and drops the call.
        const int ahead = x + (Lanes::readsAhead ? r + 1 : 0) + kAhead;
        if (ahead < n) {
            const PointHDR* p = lanes.at(ahead);
            for (int k = 0; k < G * Lanes::prefetchCount; ++k)
                __builtin_prefetch(p + k * (Lanes::laneStride == 1 ? 2 : Lanes::laneStride), 1);
        }
        sums.step(x, sample, store);
    }
}

// One ring per worker, each on cache lines of its own (rings of the small
// radii are a few lines long and written at every step); entries of the
// kernel's lines.
struct RingBlock {
    std::unique_ptr<Float4, void (*)(void*)> block{nullptr, std::free};
    size_t stride = 0; // Float4s per worker
    RingBlock(int threadCount, int radius, int lines)
    {
        const size_t entries = 2 * static_cast<size_t>(radius) + 1;
        stride = (entries * static_cast<size_t>(std::max(lines / 4, kMaxGroups)) + 3) / 4 * 4;
        const size_t bytes = static_cast<size_t>(threadCount) * stride * sizeof(Float4);
        block.reset(static_cast<Float4*>(std::aligned_alloc(64, bytes)));
        if (!block)
            throw std::bad_alloc();
    }
    template <int G>
    Lines<G>* ring() const
    {
        static_assert(G <= kMaxGroups && sizeof(Lines<G>) == G * sizeof(Float4), "ring entries");
        return reinterpret_cast<Lines<G>*>(mine());
    }
    Float4* mine() const { return block.get() + static_cast<size_t>(threadWorkerIndex) * stride; }
};

// The row step's results, 16-bit words laid out tile by tile as the records
// (32 x 32 words a tile). The column step reads them there rather than from
// the records: the row step then writes no record line, and each line of
// the picture crosses the memory bus three times a pass instead of four.
// A WordPlane, when given, holds them instead.
struct RowResults {
    PixelArray<uint16_t> owned;
    uint16_t* words;
    int tilesX;
    RowResults(const Buffer2D<PointHDR>& b, WordPlane* plane)
        : owned(plane ? nullptr
                      : allocatePixelArray<uint16_t>(static_cast<size_t>(b.tilesX) * b.tilesY * kTileElements)),
          words(plane ? plane->words.get() : owned.get()), tilesX(b.tilesX)
    {
    }
    size_t offset(int x, int y) const
    {
        return (static_cast<size_t>(y / kTileSize) * tilesX + x / kTileSize) * kTileElements +
               (y % kTileSize) * kTileSize + x % kTileSize;
    }
    uint16_t* at(int x, int y) const { return words + offset(x, y); }
};

struct Pass {
    Buffer2D<PointHDR>& src;
    Buffer2D<PointHDR>& dst;
    int sourceWord;
    int destinationWord;
    int radius;
    int threadCount;
    bool isSigned;
    // The walks of lines side by side (LayerBlurLanesKernel.cpp) at the
    // processor's level, read once per pass: its row walk takes every row
    // task, its column walks the paired passes' column step and the plane's.
    const blur_lanes::Kernels& walks;
    int rowsPerTask;
    int rowPeriod = 0; // of a panorama's rows; 0: rows mirrored
    // The row step reads the word it writes: a row's far end reads results.
    bool rowReadsResults;
    Float4 q, lo, hi;
    RingBlock rings;
    RowResults rowResults;
    // The row step reads its source word in this plane (laid out as
    // rowResults), or in the records when null.
    const uint16_t* sourcePlane = nullptr;
    // The column step leaves its results in rowResults, where it also reads
    // back the stored ones, and writes no record.
    bool resultsInPlane = false;
    const LayerBlurFinish* finish = nullptr;
    const LayerBlurPrepare* prepare = nullptr;
    // Paired passes: the call on each run of a column task's records once
    // both walks are done with them.
    const LayerBlurPairFinish* pairFinish = nullptr;
    // Or a prepare call that also gets the source words in sourcePlane.
    const LayerBlurPrepareInPlane* prepareInPlane = nullptr;
    bool prepares() const { return prepare || prepareInPlane; }

    // The prepare call on every record of a row task's rows inside the
    // picture, a tile row at a time, before the task reads them.
    void prepareRows(int row) const
    {
        if (prepares())
            prepareRuns(row, 0, src.width);
    }
    // Columns [from, to) of them (from a multiple of 32).
    void prepareRuns(int row, int from, int to) const
    {
        const int w = src.width, end = std::min(row + rowsPerTask, src.height);
        for (int y = row; y < end; ++y)
            for (int x = from; x < to; x += kTileSize) {
                PointHDR* run = &src.element(x, y);
                const int count = std::min(kTileSize, w - x);
                if (prepareInPlane) {
                    (*prepareInPlane)(run, const_cast<uint16_t*>(sourcePlane) + rowResults.offset(x, y), count);
                    continue;
                }
                (*prepare)(run, count);
            }
    }
    static void prepareRunsOf(const void* pass, int row, int from, int to)
    {
        static_cast<const Pass*>(pass)->prepareRuns(row, from, to);
    }
    // The kernel's row walk of the task's rows from `row`, its prepare calls inside it
    // (plain form) or before it.
    void walkRows(int row, const LayerBlurLanes* second) const
    {
        LayerBlurLanes lanes = walkLanes(src, row, src.width, sourceWord, src.height);
        lanes.source = sourcePlane;
        if (prepares() && rowPeriod == 0) {
            lanes.prepareColumns = prepareRunsOf;
            lanes.preparing = this;
        } else {
            prepareRows(row);
        }
        walks.blurRowLanes(lanes, second);
    }

    // The column step's store: the four results of output x, then the
    // finishing call once the blur will read them no more. Far-end mirror
    // reads reach back to row h - r - 2, so rows from there on are finished
    // after the column is done (finishRest).
    int finishedBefore(int h) const { return std::max(0, h - radius - 2); }
    template <int G, typename Lanes>
    void storeAndFinish(const Lanes& lanes, int column, int h, int x, const Lines<G>& v) const
    {
        PointHDR* p = lanes.at(x);
        for (int g = 0; g < G; ++g)
            storeLanes<1>(p + 4 * g, destinationWord, v.v[g]);
        if (finish && x < finishedBefore(h))
            for (int g = 0; g < G; ++g)
                (*finish)(p + 4 * g, column + 4 * g, x);
    }
    template <int G, typename Lanes>
    void finishRest(const Lanes& lanes, int column, int h) const
    {
        if (finish)
            for (int x = finishedBefore(h); x < h; ++x)
                for (int g = 0; g < G; ++g)
                    (*finish)(lanes.at(x) + 4 * g, column + 4 * g, x);
    }

    Pass(Buffer2D<PointHDR>& s, Buffer2D<PointHDR>& d, const LayerBlurWords& words, int r, bool isSigned,
         WordPlane* plane = nullptr)
        : src(s), dst(d), sourceWord(words.sourceWord), destinationWord(words.destinationWord),
          radius(std::max(r, 0)), threadCount(engineThreadCount()), isSigned(isSigned),
          walks(blur_lanes::kernels()), rowsPerTask(walks.lines),
          rowReadsResults(s.tiles.get() == d.tiles.get() && words.sourceWord == words.destinationWord),
          q(1.0f / static_cast<float>(static_cast<long long>(radius + 1) * (radius + 1))),
          lo(isSigned ? -32768.0f : 0.0f), hi(isSigned ? 32767.0f : 65535.0f), rings(threadCount, radius, walks.lines),
          rowResults(d, plane)
    {
    }

    // The walk's lines (rowsPerTask) from `first`; groups of four whose first line lies past
    // `extent` are not written, as no baseline task writes them.
    LayerBlurLanes walkLanes(const Buffer2D<PointHDR>& in, int first, int n, int inWord, int extent) const
    {
        unsigned groups = 0;
        for (int g = 0; g < rowsPerTask / 4; ++g)
            if (first + 4 * g < extent)
                groups |= 1u << g;
        return LayerBlurLanes{in.tiles.get(), dst.tiles.get(), rowResults.words, dst.tilesX, first, n,
                              inWord, destinationWord, radius, q[0], lo[0], hi[0], isSigned, rowReadsResults,
                              rowPeriod, groups, reinterpret_cast<float*>(rings.mine())};
    }

    // Mirror about the first and last sample, clamped into the line.
    static int mirrorBefore(int k, int n) { return std::min(k, n - 1); }
    static int mirrorAfter(int j, int n) { return std::max(0, 2 * (n - 1) - j); }

    // Samples before and after the line are mapped into it; a mapped index
    // at or before the output last stored (j - r - 1) is read with stored(),
    // every other sample with own().
    template <int G, typename Lanes, typename Own, typename Stored, typename MapBefore, typename MapAfter,
              typename Store>
    void blurMapped(const Lanes& lanes, int n, const Own& own, const Stored& stored, const MapBefore& before,
                    const MapAfter& after, const Store& store) const
    {
        auto sample = [&](int j) __attribute__((always_inline)) {
            if (j < 0)
                return own(before(-j));
            if (j < n)
                return own(j);
            const int m = after(j);
            return m <= j - radius - 1 ? stored(m) : own(m);
        };
        blurLanes<G>(n, radius, q, lo, hi, rings.ring<G>(), lanes, sample, own, store);
    }

    // What the row step leaves in the records besides its results, as if it
    // wrote them there: the column step reads the words of columns past the
    // picture as they were, and rows past the picture blurred by a task keep
    // their results.
    void completeRows(int row) const
    {
        if (resultsInPlane)
            return;
        const int w = dst.width, h = dst.height, paddedWidth = dst.tilesX * kTileSize;
        const int end = std::min(row + rowsPerTask, (h + 3) / 4 * 4);
        for (int y = row; y < end; ++y) {
            if (y < h) {
                for (int x = w; x < paddedWidth; ++x)
                    *rowResults.at(x, y) = dst.element(x, y).word(destinationWord);
            } else {
                for (int x = 0; x < w; ++x)
                    dst.element(x, y).word(destinationWord) = *rowResults.at(x, y);
            }
        }
    }

    // Tasks of the row walk's lines (the kernel's edge mapping: mirrored, or
    // a panorama's period). Below sixteen lanes, a task whose last four lie
    // wholly below the picture blurs only its first four, as the lanes past
    // the picture always were.
    void rowTask(int row) const
    {
        walkRows(row, nullptr);
        completeRows(row);
    }
    void rowStep()
    {
        parallelFor(0, src.height, rowsPerTask, [&](int row) { rowTask(row); }, threadCount);
    }

    // The row step's results of G groups of four columns from `column`.
    template <bool Signed, int G>
    Lines<G> rowResultLanes(int column, int row) const
    {
        const uint16_t* p = rowResults.at(column, row);
        Lines<G> v;
        for (int g = 0; g < G; ++g)
            v.v[g] = Signed ? loadSignedWords(reinterpret_cast<const int16_t*>(p) + 4 * g) : loadWords(p + 4 * g);
        return v;
    }

    // Group g of G lies four columns on. The far end reads back the results
    // stored in the records.
    template <bool Signed, int G, typename Lanes, typename Store>
    void blurColumns(const Lanes& lanes, int column, const Store& store) const
    {
        const int h = dst.height;
        auto own = [&](int j) __attribute__((always_inline)) { return rowResultLanes<Signed, G>(column, j); };
        auto stored = [&](int j) __attribute__((always_inline)) {
            const PointHDR* p = lanes.at(j);
            Lines<G> v;
            for (int g = 0; g < G; ++g)
                v.v[g] = loadLanes<Signed, 1>(p + 4 * g, destinationWord);
            return v;
        };
        blurMapped<G>(lanes, h, own, stored, [h](int k) { return mirrorBefore(k, h); },
                      [h](int j) { return mirrorAfter(j, h); }, store);
    }
    template <bool Signed, int G>
    void blurColumns(int column) const
    {
        const ColumnLanes lanes(dst, column);
        blurColumns<Signed, G>(lanes, column, [&](int x, const Lines<G>& v) {
            PointHDR* p = lanes.at(x);
            for (int g = 0; g < G; ++g)
                storeLanes<1>(p + 4 * g, destinationWord, v.v[g]);
        });
    }

    template <bool Signed>
    void columnTask(int column) const
    {
        if (column + 4 < dst.width)
            blurColumns<Signed, kMaxGroups>(column);
        else
            blurColumns<Signed, 1>(column);
    }

    // This pass and then `second` (no prepare call) on the same buffer, each
    // task's lines walked by both while they are in the cache. The same results as one
    // after the other when `second` neither reads nor writes this pass's
    // destination word: a row (column) task touches only its own rows
    // (columns), and of each line this pass's walk comes first.
    void plainThen(const Pass& second)
    {
        const int n = src.width;
        parallelFor(0, src.height, rowsPerTask, [&](int row) {
            const LayerBlurLanes secondLanes = second.walkLanes(src, row, n, second.sourceWord, src.height);
            walkRows(row, &secondLanes);
            completeRows(row);
            second.completeRows(row);
        }, threadCount);
        parallelFor(0, n, rowsPerTask, [&](int column) {
            const int h = dst.height;
            LayerBlurLanes lanes = walkLanes(dst, column, h, destinationWord, n);
            if (pairFinish) {
                lanes.finishRow = finishRowOf;
                lanes.finishing = this;
                lanes.finishedBefore = std::max(0, h - std::max(radius, second.radius) - 2);
            }
            walks.blurColumnLanes(lanes, second.walkLanes(dst, column, h, second.destinationWord, n));
        }, threadCount);
    }
    // The pair's finishing call on the task's records of row y from column.
    void finishRow(int column, int y) const
    {
        const int count = std::min(rowsPerTask, dst.width - column);
        if (count > 0)
            (*pairFinish)(&dst.element(column, y), column, y, count);
    }
    static void finishRowOf(const void* pass, int column, int y)
    {
        static_cast<const Pass*>(pass)->finishRow(column, y);
    }

    template <bool Signed>
    void plain()
    {
        const int n = src.width;
        rowStep();
        if (!finish && !resultsInPlane) {
            // Tasks of eight columns, at every level: at eight threads the
            // sixteen-lane walk of sixteen columns took 10-15 % longer than
            // two of these (the walks wait on memory, not on arithmetic).
            // Walked here rather than by the kernel's groups of four: the same
            // walk compiled for AVX-512 took 3-11 % longer.
            parallelFor(0, n, 4 * kMaxGroups, [&](int column) { columnTask<Signed>(column); }, threadCount);
            return;
        }
        if (resultsInPlane) {
            parallelFor(0, n, rowsPerTask, [&](int column) {
                walks.blurPlaneColumns(walkLanes(dst, column, dst.height, destinationWord, n));
            }, threadCount);
            return;
        }
        // Finishing: a task's two column groups are handed to the finishing
        // row by row, so each group's rows come in increasing order on one
        // worker.
        parallelFor(0, n, 4 * kMaxGroups, [&](int column) {
            if (column + 4 < n) {
                finishColumns<Signed, kMaxGroups>(column);
            } else {
                finishColumns<Signed, 1>(column);
            }
        }, threadCount);
    }
    template <bool Signed, int G>
    void finishColumns(int column) const
    {
        const int h = dst.height;
        const ColumnLanes lanes(dst, column);
        blurColumns<Signed, G>(lanes, column,
                               [&](int x, const Lines<G>& v) { storeAndFinish<G>(lanes, column, h, x, v); });
        finishRest<G>(lanes, column, h);
    }

    template <bool Signed>
    void panorama(int padX, int padY)
    {
        const int w = src.width, h = src.height;
        const int period = w - padX;
        rowPeriod = period;
        rowStep();

        // Over the pole a column reads the row step's results of the column
        // half a turn away, which its own task does not change.
        auto shifted = [=](int x) {
            const int s = x + period / 2;
            return s < w ? s : (s + padX) % w;
        };
        auto topRow = [=](int k) { return std::min(padY + k, h - 1); };
        auto bottomRow = [=](int j) { return std::max(0, 2 * (h - 1) - padY - j); };

        parallelFor(0, w, 4, [&](int column) {
            const ColumnLanes lanes(dst, column);
            const int s0 = shifted(column), s1 = shifted(column + 1), s2 = shifted(column + 2),
                      s3 = shifted(column + 3);
            auto pole = [&](int row) {
                const uint16_t b0 = *rowResults.at(s0, row), b1 = *rowResults.at(s1, row),
                               b2 = *rowResults.at(s2, row), b3 = *rowResults.at(s3, row);
                if (Signed)
                    return Lines<1>{{Float4(static_cast<int16_t>(b0), static_cast<int16_t>(b1),
                                            static_cast<int16_t>(b2), static_cast<int16_t>(b3))}};
                return Lines<1>{{Float4(b0, b1, b2, b3)}};
            };
            auto own = [&](int j) { return rowResultLanes<Signed, 1>(column, j); };
            auto sample = [&](int j) {
                if (j < 0)
                    return pole(topRow(-j));
                if (j < h)
                    return own(j);
                return pole(bottomRow(j));
            };
            auto store = [&](int x, const Lines<1>& v) { storeAndFinish<1>(lanes, column, h, x, v); };
            blurLanes<1>(h, radius, q, lo, hi, rings.ring<1>(), lanes, sample, own, store);
            finishRest<1>(lanes, column, h);
        }, threadCount);
    }
};

void checkArguments(const Buffer2D<PointHDR>& src, const Buffer2D<PointHDR>& dst, const LayerBlurWords& words,
                    int radius)
{
    // Far beyond any picture side; keeps the ring size inside int.
    if (radius > (1 << 24))
        throw std::invalid_argument("tent blur: radius too large");
    if (dst.width != src.width || dst.height != src.height)
        throw std::invalid_argument("tent blur: source and destination sizes differ");
    if (words.sourceWord < 0 || words.sourceWord > 15 || words.destinationWord < 0 || words.destinationWord > 15)
        throw std::invalid_argument("tent blur: word index out of range");
}

// The panorama form's padding (see LayerBlurs.h).
struct Padding {
    int x, y;
};

// One pass in the plain form (panorama null) or the panorama form.
void runPass(Buffer2D<PointHDR>& src, Buffer2D<PointHDR>& dst, const LayerBlurWords& words, int radius,
             const LayerBlurPrepare& prepare, const LayerBlurFinish* finish, const Padding* panorama)
{
    checkArguments(src, dst, words, radius);
    if (src.width <= 0 || src.height <= 0)
        return;
    if (panorama && (panorama->x < 0 || panorama->x >= src.width || panorama->y < 0))
        throw std::invalid_argument("tent blur: panorama padding does not fit the buffer");
    Pass pass(src, dst, words, radius, words.isSigned);
    if (prepare)
        pass.prepare = &prepare;
    pass.finish = finish;
    if (panorama && words.isSigned)
        pass.panorama<true>(panorama->x, panorama->y);
    else if (panorama)
        pass.panorama<false>(panorama->x, panorama->y);
    else if (words.isSigned)
        pass.plain<true>();
    else
        pass.plain<false>();
}

} // namespace

void tentBlurWords(Buffer2D<PointHDR>& src, Buffer2D<PointHDR>& dst, const LayerBlurWords& words, int radius,
                   const LayerBlurPrepare& prepare, const LayerBlurFinish& finish)
{
    runPass(src, dst, words, radius, prepare, finish ? &finish : nullptr, nullptr);
}
void tentBlurWordsPanorama(Buffer2D<PointHDR>& src, Buffer2D<PointHDR>& dst, const LayerBlurWords& words, int padX,
                           int padY, int radius, const LayerBlurPrepare& prepare, const LayerBlurFinish& finish)
{
    const Padding padding{padX, padY};
    runPass(src, dst, words, radius, prepare, finish ? &finish : nullptr, &padding);
}

void tentBlurWordsTwice(Buffer2D<PointHDR>& buffer, const LayerBlurWords& first, int firstRadius,
                       const LayerBlurWords& second, int secondRadius, const LayerBlurPrepare& prepare)
{
    checkArguments(buffer, buffer, first, firstRadius);
    checkArguments(buffer, buffer, second, secondRadius);
    if (second.sourceWord == first.destinationWord || second.destinationWord == first.destinationWord)
        throw std::invalid_argument("tent blur: the second pass touches the first one's result");
    if (buffer.width <= 0 || buffer.height <= 0)
        return;
    Pass a(buffer, buffer, first, firstRadius, first.isSigned);
    if (prepare)
        a.prepare = &prepare;
    const Pass b(buffer, buffer, second, secondRadius, second.isSigned);
    a.plainThen(b);
}

void blurLayer3ToWord4ThenLayer0ToLayer3(Buffer2D<PointHDR>& buffer, int radius3, int radius0,
                                         const LayerBlurPairFinish& finish)
{
    if (!finish) {
        tentBlurWordsTwice(buffer, kBlurLayer3ToWord4, radius3, kBlurLayer0ToLayer3, radius0);
        return;
    }
    checkArguments(buffer, buffer, kBlurLayer3ToWord4, radius3);
    checkArguments(buffer, buffer, kBlurLayer0ToLayer3, radius0);
    if (buffer.width <= 0 || buffer.height <= 0)
        return;
    Pass a(buffer, buffer, kBlurLayer3ToWord4, radius3, false);
    a.pairFinish = &finish;
    const Pass b(buffer, buffer, kBlurLayer0ToLayer3, radius0, true);
    a.plainThen(b);
}

void blurYToWord9ThenWord9(Buffer2D<PointHDR>& buffer, int radiusY, int radius9,
                           const LayerBlurPrepareInPlane& prepare)
{
    checkArguments(buffer, buffer, kBlurYToWord9, radiusY);
    checkArguments(buffer, buffer, kBlurWord9, radius9);
    if (!prepare)
        throw std::invalid_argument("tent blur: no prepare call");
    if (buffer.width <= 0 || buffer.height <= 0)
        return;
    // The first pass's results stay in its plane, where the second pass's
    // prepare call takes them as its source and its row step blurs them in
    // place: the first pass writes no record and the prepare call need not.
    WordPlane plane(buffer);
    {
        Pass first(buffer, buffer, kBlurYToWord9, radiusY, false, &plane);
        first.resultsInPlane = true;
        first.plain<false>();
    }
    Pass second(buffer, buffer, kBlurWord9, radius9, false, &plane);
    second.sourcePlane = plane.words.get();
    second.prepareInPlane = &prepare;
    second.plain<false>();
}

WordPlane::WordPlane(const Buffer2D<PointHDR>& buffer)
    : words(allocatePixelArray<uint16_t>(static_cast<size_t>(buffer.tilesX) * buffer.tilesY * kTileElements)),
      tilesX(buffer.tilesX)
{
}

void blurLayer3InPlanes(const Buffer2D<PointHDR>& buffer, int radius, const WordPlane& source, WordPlane& results)
{
    if (source.tilesX != buffer.tilesX || results.tilesX != buffer.tilesX)
        throw std::invalid_argument("tent blur: a plane of another buffer");
    // The pass neither reads nor writes a record: its buffers only give the
    // sizes and tiles.
    Buffer2D<PointHDR>& records = const_cast<Buffer2D<PointHDR>&>(buffer);
    checkArguments(records, records, kBlurLayer3, radius);
    if (buffer.width <= 0 || buffer.height <= 0)
        return;
    Pass pass(records, records, kBlurLayer3, radius, false, &results);
    pass.sourcePlane = source.words.get();
    pass.resultsInPlane = true;
    pass.plain<false>();
}
