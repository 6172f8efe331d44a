#include "engine/layers/LayerPipeline.h"

#include "engine/layers/cleaner/ContrastCleaner.h"
#include "engine/layers/increaser/ContrastIncreaser.h"
#include "engine/layers/blur/LayerBlurs.h"
#include "engine/layers/LayerPassKernel.h"
#include "engine/layers/LayerSmoothing.h"
#include "engine/layers/rayfilter/RayFilter.h"
#include "engine/common/TileAddress.h"
#include "image/Float4.h"
#include "image/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace layerpass;
using Buffer = Buffer2D<PointHDR>;

// Word `from` of one row at columns x - 1 .. x + 4, clamped into the picture,
// as the left neighbours, centres and right neighbours of four pixels. run
// points at the record of column x; records in its tile are found without
// the tile table.
struct NeighbourRow {
    Float4 left, centre, right;
};

// Inlined: called, it returns its three vectors through memory that passI
// then reads back and copies again.
__attribute__((always_inline)) inline NeighbourRow neighbourRow(const Buffer& buffer, const PointHDR* run, int x, int line, int n, int from)
{
    const int W = buffer.width;
    const float left = float(x == 0 ? run[0].word(from)
                                    : (x & 31) != 0 ? run[-1].word(from) : elementAt(buffer, x - 1, line).word(from));
    Float4 centre;
    float right;
    if (n == 4) {
        centre = gatherWords<16>(reinterpret_cast<const uint16_t*>(run) + from);
        right = x + 4 >= W ? float(run[3].word(from))
                           : float(((x + 4) & 31) != 0 ? run[4].word(from) : elementAt(buffer, x + 4, line).word(from));
    } else {
        float v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = float(run[std::min(i, n - 1)].word(from));
        centre = Float4(v[0], v[1], v[2], v[3]);
        right = v[n - 1];
    }
    return {shiftInFirst(left, centre), centre, shiftInLast(centre, right)};
}

// The rows above, at and below the last group a worker smoothed: the blur
// hands a column group's rows to one worker in increasing order, so the next
// row needs only the row below read. Each worker's window has cache lines of
// its own: the windows sit side by side and are written at every group.
struct alignas(64) NeighbourWindow {
    int round = -1, x = -1, y = -1;
    NeighbourRow rows[3];
    // Groups gathered for one call of the smoothing.
    SmoothBatch batch;
};

// One round of the smoothing: its k, the words of the blurred base it reads
// and writes, and where its words go besides the records.
struct SmoothingRound {
    int k, from, to;
    // Plain rounds (smoothInPlanes): the base read here and its result
    // written into smoothed.
    const WordPlane* base = nullptr;
    WordPlane* smoothed = nullptr;
    // The blurred base read there (the neighbours' and the centre), not in
    // word `from`.
    const WordPlane* fromPlane = nullptr;
    WordPlane* toPlane = nullptr; // the blurred base also there
    // Pass K on each group as soon as it is smoothed: the last round, whose
    // base is read in fromPlane, so that clearing the work words of a group
    // takes no neighbour's input away.
    bool last = false;
    // The smoothing at the processor's level.
    const layerpass::Kernels* kernels = nullptr;
};

// blurredWord: where the last round left the blurred base.
void passK(Group& g, int blurredWord)
{
    finalLayer3(g, g.u(8), g.u(blurredWord));
}

void smoothBatch(SmoothBatch& batch, const SmoothingRound& round)
{
    PointHDR* records[4];
    int counts[4];
    const int size = batch.size;
    for (int i = 0; i < size; ++i) {
        records[i] = batch.records[i];
        counts[i] = batch.counts[i];
    }
    round.kernels->smoothBatch(batch, round.k, round.to);
    if (round.last)
        for (int i = 0; i < size; ++i) {
            Group group{records[i], counts[i]};
            passK(group, round.to);
        }
}

// Smooths the groups left waiting, if any.
void flushWaiting(NeighbourWindow& window, const SmoothingRound& round)
{
    if (window.batch.size > 0)
        smoothBatch(window.batch, round);
}

// neighbourRow for a plane's words (pointer at column x of the row).
__attribute__((always_inline)) inline NeighbourRow neighbourRowOf(const WordPlane& plane, const uint16_t* run, int x,
                                                                  int line, int n, int W)
{
    const float left = float(x == 0 ? run[0] : (x & 31) != 0 ? run[-1] : *plane.at(x - 1, line));
    Float4 centre;
    float right;
    if (n == 4) {
        centre = loadWords(run);
        right = x + 4 >= W ? float(run[3]) : float(((x + 4) & 31) != 0 ? run[4] : *plane.at(x + 4, line));
    } else {
        float v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = float(run[std::min(i, n - 1)]);
        centre = Float4(v[0], v[1], v[2], v[3]);
        right = v[n - 1];
    }
    return {shiftInFirst(left, centre), centre, shiftInLast(centre, right)};
}

// Edge-limited smoothing of the base (words 3 and 8) against the blurred
// base in word `from`, for the four records p of row y from column x (a
// multiple of 4); then the next round's blurred base, (k * blurred +
// result) / (k + 1), into word `to`. Neighbours are read in word `from` only,
// which no group writes, so groups may run in any order. A group may be left
// waiting in the window's batch for the next rows' (the smoothing takes
// several at once); flushWaiting finishes it. The round says where
// else words are read and written.
//
// Every value here is an integer below 2^19 in magnitude, exact in a float,
// so the float minima, maxima and comparisons are the integer ones, and a
// quotient by 2 .. 6 truncated is the integer quotient: the float division
// rounds to within 2^-6 of the true value, which lies at least 1/6 from the
// next integer up.
void passI(const Buffer& buffer, PointHDR* p, int x, int y, const SmoothingRound& round, NeighbourWindow& window)
{
    const int W = buffer.width, H = buffer.height;
    const int k = round.k, from = round.from;
    const int n = std::min(4, W - x);
    const int below = std::min(y + 1, H - 1);
    uint16_t* const base = round.toPlane ? round.toPlane->at(x, y) : nullptr;
    NeighbourRow* rows = window.rows;
    const bool follows = window.round == k && window.x == x && window.y == y - 1;
    if (!follows)
        flushWaiting(window, round);
    if (round.fromPlane) {
        const WordPlane& in = *round.fromPlane;
        if (follows) {
            rows[0] = rows[1];
            rows[1] = rows[2];
        } else {
            const int above = std::max(y - 1, 0);
            rows[0] = neighbourRowOf(in, in.at(x, above), x, above, n, W);
            rows[1] = neighbourRowOf(in, in.at(x, y), x, y, n, W);
        }
        rows[2] = neighbourRowOf(in, in.at(x, below), x, below, n, W);
    } else {
        const PointHDR* belowRun = y == H - 1 ? p : (y & 31) != 31 ? p + kTileSize : &elementAt(buffer, x, y + 1);
        if (follows) {
            rows[0] = rows[1];
            rows[1] = rows[2];
        } else {
            const PointHDR* aboveRun = y == 0 ? p : (y & 31) != 0 ? p - kTileSize : &elementAt(buffer, x, y - 1);
            rows[0] = neighbourRow(buffer, aboveRun, x, std::max(y - 1, 0), n, from);
            rows[1] = neighbourRow(buffer, p, x, y, n, from);
        }
        // The neighbour columns' records belong to other workers' column
        // groups (their lines are written meanwhile): asked for some rows
        // ahead, they are in the cache when their row comes.
        {
            constexpr int kAhead = 6;
            const int ahead = std::min(y + 1 + kAhead, H - 1);
            __builtin_prefetch(&elementAt(buffer, std::max(x - 1, 0), ahead));
            __builtin_prefetch(&elementAt(buffer, std::min(x + 4, W - 1), ahead));
        }
        rows[2] = neighbourRow(buffer, belowRun, x, below, n, from);
    }
    window.round = k;
    window.x = x;
    window.y = y;

    // Several groups per call (the column group's next rows, mostly).
    SmoothBatch& batch = window.batch;
    const int i = batch.size;
    for (int r = 0; r < 3; ++r) {
        rows[r].left.storeAligned(batch.rows[r][0] + 4 * i);
        rows[r].centre.storeAligned(batch.rows[r][1] + 4 * i);
        rows[r].right.storeAligned(batch.rows[r][2] + 4 * i);
    }
    batch.records[i] = p;
    batch.blurred[i] = base;
    batch.counts[i] = n;
    batch.size = i + 1;
    if (batch.size == round.kernels->batchGroups || y == H - 1)
        smoothBatch(batch, round);
}

// A round's smoothing (passI's, then pass K in the last round) on planes
// after its blur: the blurred layer 3 in `layer3`, the base in round.base
// and round.smoothed, the blurred base in round.fromPlane and round.toPlane. The
// planes hold 2 bytes of each pixel: a sweep of its own costs little, and
// whole rows go through the lanes with no gathering of neighbours. A
// task per tile row; each row's neighbour rows of the blurred base are
// copied into lines, their ends repeated.
void smoothInPlanes(Buffer& buffer, const SmoothingRound& round, const WordPlane& layer3)
{
    const int W = buffer.width, H = buffer.height;
    const size_t lineWords = static_cast<size_t>(W) + 2 + 16;
    const WordPlane& from = *round.fromPlane;
    parallelFor(0, buffer.tilesY, 1, [&](int tileRow) {
        std::vector<uint16_t> store(3 * lineWords, 0);
        uint16_t* lines[3] = {store.data(), store.data() + lineWords, store.data() + 2 * lineWords};
        auto fill = [&](uint16_t* line, int y) {
            // Whole tiles in copies of a constant size: a copy of a size
            // known only at run time goes eight bytes at a time.
            int x = 0;
            for (; x + kTileSize <= W; x += kTileSize)
                std::memcpy(line + 1 + x, from.at(x, y), sizeof(uint16_t) * kTileSize);
            if (x < W)
                std::memcpy(line + 1 + x, from.at(x, y), sizeof(uint16_t) * size_t(W - x));
            line[0] = line[1];
            line[W + 1] = line[W];
        };
        const int y0 = tileRow * kTileSize, y1 = std::min(y0 + kTileSize, H);
        fill(lines[0], std::max(y0 - 1, 0));
        fill(lines[1], y0);
        for (int y = y0; y < y1; ++y) {
            fill(lines[2], std::min(y + 1, H - 1));
            const size_t offset = size_t(y >> 5) * layer3.tilesX * kTileElements + size_t(y & 31) * kTileSize;
            const uint16_t* const base = round.base->words.get();
            uint16_t* const smoothed = round.smoothed->words.get();
            uint16_t* const blurred = round.toPlane->words.get();
            const SmoothRow row{{lines[0], lines[1], lines[2]}, layer3.words.get(), base, smoothed, blurred, offset, W};
            round.kernels->smoothRow(row, round.k);
            if (round.last)
                for (int x = 0; x < W; x += kTileSize) {
                    // A row's records lie in runs of 32, a tile apart: the
                    // hardware's prefetcher barely starts on each.
                    constexpr int kAheadTiles = 2;
                    if (x + kAheadTiles * kTileSize < W) {
                        const PointHDR* ahead = &elementAt(buffer, x + kAheadTiles * kTileSize, y);
                        for (int k = 0; k < kTileSize; k += 2)
                            __builtin_prefetch(ahead + k, 1);
                    }
                    PointHDR* run = &elementAt(buffer, x, y);
                    const int count = std::min(kTileSize, W - x);
                    const size_t at = offset + size_t(x >> 5) * kTileElements;
                    round.kernels->passK(run, smoothed + at, blurred + at, count);
                }
            std::swap(lines[0], lines[1]);
            std::swap(lines[1], lines[2]);
        }
    }, engineThreadCount());
}

// What every step of the pipeline works with: the buffer and its form, the
// blur radii, the cancel function and the progress target.
struct Pipeline {
    Buffer& buffer;
    bool panoramaMode;
    int padX, padY;
    const std::function<bool()>& cancel;
    float* progress;
    float progressStep;
    int r25, r100, r200;
    // The per-record passes and the smoothing (LayerPassesKernel.cpp) at the
    // processor's level, read once per run.
    const layerpass::Kernels& kernels;
    // Workers faulting in fresh pages at once stall one another: a thread of
    // its own faults in the pages of the contrast passes' picture-sized
    // buffers for less, the increaser's while the ray filter runs and the
    // rest of the cleaner's while the blurs between them run. Each pass
    // writes every page of those buffers, so the peak stays as it was; the
    // passes' work records are left to take fresh pages: their tails past
    // the longest line are never touched, and faulted in they would add to
    // the peak.
    std::optional<PixelBlockReserve> reserve;

    void step() const { addProgress(progress, progressStep); }
};

// 1. Edge-preserving smoothing of the merged luminance into y, and into the
// increaser's copy of y; 2. three local-contrast layers from y. False when
// cancelled.
bool contrastLayers(Pipeline& p)
{
    Buffer& buffer = p.buffer;
    Buffer2D<uint16_t> filtered(buffer.width, buffer.height, Buffer2DUninitialized{});
    applyRayFilter(buffer, &filtered);
    if (!p.cancel())
        return false;
    p.step();
    ContrastIncreaser::run(buffer, p.panoramaMode, p.padX, p.padY, p.cancel, p.progress, p.progressStep,
                           std::move(filtered));
    if (!p.cancel())
        return false;
    p.reserve.emplace(lentPixelBlockBytes() + ContrastCleaner::bufferBytes(buffer.width, buffer.height));
    return true;
}

// 3. Edge measure in word 9, pulling layer 2 towards y where it is low;
// 4. layer 2 as a signed detail (pass C), blended with its blur by local
// contrast (D); 5. layer 1 likewise (E, F). The per-record passes (each
// works on its own record only) run inside the row step of the blur that
// follows them, a row task's records just before it reads them; passes with
// no blur between them share that walk. False when cancelled.
bool detailLayers(Pipeline& p)
{
    Buffer& buffer = p.buffer;
    const LayerBlurPrepare prepareA = p.kernels.passA, prepareBC = p.kernels.passBC, prepareDE = p.kernels.passDE;
    p.step();
    if (p.panoramaMode) {
        tentBlurWordsPanorama(buffer, buffer, kBlurYToWord9, p.padX, p.padY, p.r25);
        tentBlurWordsPanorama(buffer, buffer, kBlurWord9, p.padX, p.padY, p.r200, prepareA);
    } else {
        // Pass A on the first blur's results in its plane.
        blurYToWord9ThenWord9(buffer, p.r25, p.r200, p.kernels.passAInPlane);
    }
    if (!p.cancel())
        return false;
    p.step();
    p.step();
    if (p.panoramaMode) {
        tentBlurWordsPanorama(buffer, buffer, kBlurLayer3ToWord4, p.padX, p.padY, p.r100, prepareBC);
        p.step();
        tentBlurWordsPanorama(buffer, buffer, kBlurLayer2ToLayer3, p.padX, p.padY, p.r100);
    } else {
        // One walk of each line for both.
        tentBlurWordsTwice(buffer, kBlurLayer3ToWord4, p.r100, kBlurLayer2ToLayer3, p.r100, prepareBC);
        p.step();
    }
    p.step();
    if (!p.cancel())
        return false;
    p.step();
    // Pass F on each group of records as the column step leaves its blur.
    const int width = buffer.width;
    const LayerBlurFinish finishF = [width](PointHDR* records, int column, int) {
        Group g{records, std::min(4, width - column)};
        passF(g);
    };
    if (p.panoramaMode)
        tentBlurWordsPanorama(buffer, buffer, kBlurLayer1ToLayer3, p.padX, p.padY, p.r100, prepareDE, finishF);
    else
        tentBlurWords(buffer, buffer, kBlurLayer1ToLayer3, p.r100, prepareDE, finishF);
    p.step();
    return true;
}

// 5. (end) The cleaning of all three layers; 6. pass G on each record as the
// cleaning writes its final layers. False when cancelled.
bool cleanLayers(Pipeline& p)
{
    ContrastCleaner::run(p.buffer, p.cancel, p.progress, p.progressStep, p.kernels.passG);
    return p.cancel();
}

// 7. The final layers (then pass H: in the plain form on the records the
// blurs' column step leaves, the base also into `base`, the first plane of
// step 8; in a panorama in the first round of step 8). False when cancelled.
bool finalLayers(Pipeline& p, std::optional<WordPlane>& base)
{
    Buffer& buffer = p.buffer;
    p.step();
    if (p.panoramaMode) {
        tentBlurWordsPanorama(buffer, buffer, kBlurLayer3ToWord4, p.padX, p.padY, p.r100);
        p.step();
        tentBlurWordsPanorama(buffer, buffer, kBlurLayer0ToLayer3, p.padX, p.padY, p.r200);
    } else {
        base.emplace(buffer);
        WordPlane& words = *base;
        const auto passHToPlane = p.kernels.passHToPlane;
        blurLayer3ToWord4ThenLayer0ToLayer3(buffer, p.r100, p.r200,
                                            [&words, passHToPlane](PointHDR* run, int x, int y, int count) {
                                                passHToPlane(run, words.at(x, y), count);
                                            });
        p.step();
    }
    p.step();
    return p.cancel();
}

// 8. Edge-limited smoothing of the base, five rounds of shrinking radius, in
// the plain form. The rounds blur and smooth planes of words instead of the
// records, 2 bytes of each pixel instead of its 32: the blur's results, the
// base, and the blurred base in two (read by one round, written by the next).
// The records are read and written by pass K in the last round's smoothing
// only; the first round's base (words 3, 8 and 9, set by pass H) comes in
// the plane step 7 left it in (`firstBase`). 9. (layer3 from the base and its
// detail; the work words cleared) runs in the last round.
void smoothBase(Pipeline& p, WordPlane& firstBase)
{
    Buffer& buffer = p.buffer;
    p.step();
    WordPlane results(buffer), smoothed(buffer), secondBase(buffer);
    WordPlane* blurredBase[2] = {&firstBase, &secondBase};
    for (int k = 5; k >= 1; --k) {
        SmoothingRound round{k, 0, 0};
        round.kernels = &p.kernels;
        round.smoothed = &smoothed;
        round.toPlane = blurredBase[k & 1];
        round.last = k == 1;
        if (k == 5) {
            blurLayer3InPlanes(buffer, k + 1, firstBase, results);
            round.base = &firstBase;
            round.fromPlane = &firstBase;
        } else {
            blurLayer3InPlanes(buffer, k + 1, smoothed, results);
            round.base = &smoothed;
            round.fromPlane = blurredBase[(k + 1) & 1];
        }
        smoothInPlanes(buffer, round, results);
        p.step();
        if (!p.cancel())
            return;
        p.step();
    }
}

// 8. and 9. in a panorama: the rounds work on the records (their blur has no
// plane form), each round's smoothing inside the blur's column step, group
// by group as the blurred base becomes final, the first round after pass H
// in the blur's row step. The blurred base alternates between word 9 and
// word 10, starting in word 9; the last round reads it in a plane, so that
// it can clear the work words of each group (pass K) as soon as it is
// smoothed, without a sweep of its own.
void smoothBasePanorama(Pipeline& p)
{
    Buffer& buffer = p.buffer;
    const LayerBlurPrepare prepareH = p.kernels.passH;
    p.step();
    // Two windows per worker: a blur task hands two column groups over, row by
    // row, each to its own window.
    std::vector<NeighbourWindow> windows(2 * static_cast<size_t>(engineThreadCount()));
    WordPlane lastBase(buffer);
    int blurredWord = 9;
    for (int k = 5; k >= 1; --k) {
        const int from = blurredWord, to = 19 - blurredWord;
        SmoothingRound round{k, from, to};
        round.kernels = &p.kernels;
        round.last = k == 1;
        if (k == 2)
            round.toPlane = &lastBase;
        else if (k == 1)
            round.fromPlane = &lastBase;
        const LayerBlurFinish smooth = [&buffer, &windows, &round](PointHDR* records, int x, int y) {
            passI(buffer, records, x, y, round, windows[2 * size_t(threadWorkerIndex) + ((x >> 2) & 1)]);
        };
        const LayerBlurPrepare& prepare = k == 5 ? prepareH : LayerBlurPrepare();
        tentBlurWordsPanorama(buffer, buffer, kBlurLayer3, p.padX, p.padY, k + 1, prepare, smooth);
        for (NeighbourWindow& window : windows)
            flushWaiting(window, round);
        p.step();
        blurredWord = to;
        if (!p.cancel())
            return;
        p.step();
    }
}

} // namespace

int layerBlurRadius(int fraction, int width, int height)
{
    const long long m = std::min(width, height);
    const int r = int(fraction * m / 1416);
    return r < 2 ? 1 : r;
}

void prepareLayers(Buffer& buffer, bool panoramaMode, int padX, int padY, const std::function<bool()>& cancel,
                   float* progress, float progressStep)
{
    if (!cancel)
        throw std::bad_function_call();
    if (buffer.width <= 0 || buffer.height <= 0)
        return;
    if (panoramaMode && (padX < 0 || padX >= buffer.width || padY < 0))
        throw std::invalid_argument("prepareLayers: panorama padding does not fit the buffer");
    Pipeline p{buffer,
               panoramaMode,
               padX,
               padY,
               cancel,
               progress,
               progressStep,
               layerBlurRadius(25, buffer.width, buffer.height),
               layerBlurRadius(100, buffer.width, buffer.height),
               layerBlurRadius(200, buffer.width, buffer.height),
               layerpass::kernels(),
               std::nullopt};
    p.reserve.emplace(lentPixelBlockBytes() + ContrastIncreaser::bufferBytes(buffer.width, buffer.height));

    if (!contrastLayers(p) || !detailLayers(p) || !cleanLayers(p))
        return;
    std::optional<WordPlane> firstBase;
    if (!finalLayers(p, firstBase))
        return;
    if (panoramaMode)
        smoothBasePanorama(p);
    else
        smoothBase(p, *firstBase);
}
