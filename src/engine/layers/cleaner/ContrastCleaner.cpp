/*
 * Cleans a picture in two stages of five direction pairs each. Each pair cleans along one family
 * of lines in direction a and limits along the crossing family in direction b = -a, then sweeps
 * the pixels by rows and columns into per-pixel sums. Line sets are gathered into pool records,
 * cleaned by jobs and written back into the scratch layers. A stage's last pair turns the sums
 * into the final layers. If a stage ends before that, its destructor writes them instead. The pool
 * holds three records per thread, and each record serves a cleaning set, a limiting job or a sweep
 * job.
 */
#include "engine/layers/cleaner/ContrastCleaner.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"
#include "engine/layers/cleaner/CleanerWindow.h"
#include "engine/layers/cleaner/CleanerLines.h"
#include "engine/layers/cleaner/CleanerSweep.h"

#include "engine/common/EngineThreads.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Lane weights of the allowance along lines for (Y, L0, L2, L1).
const float kCoefficients[4] = {0.0625f, 0.0625f, 0.125f, 0.25f};


// One direction pair: a is the slope the lines are cleaned along, and b is the slope the crossing
// family is limited along.
struct Pair {
    bool shallowFirst; // clean along shallow lines, limit along steep ones
    int a;             // cleaning direction
    int b;             // limiting direction
};
// run uses entries 0-4 in the first stage and 5-9 in the second. In every entry b is the negation
// of a.
const Pair kPairs[10] = {
    {true, 5, -5},  {false, 1, -1}, {false, 5, -5}, {false, -2, 2}, {true, -2, 2},
    {true, 2, -2},  {false, 2, -2}, {false, -6, 6}, {false, -1, 1}, {true, -6, 6},
};

// Lanes (Y, L0, L2, L1) into the scratch layers S0, S2, S1.
inline void storeLayers(PointHDR& p, Float4 lanes)
{
    // Lane 0 (Y) is not stored; lanes 1, 2 and 3 go to scratch layers 0, 2 and 1, matching the
    // lane order (Y, L0, L2, L1).
    ContrastCleaner::setScratch(p, 0, lane<1>(lanes));
    ContrastCleaner::setScratch(p, 2, lane<2>(lanes));
    ContrastCleaner::setScratch(p, 1, lane<3>(lanes));
}

} // namespace

namespace cleaner_lines {

// X, V and D, then the rows, each at a 64-byte boundary.
size_t setBytes(int lines, int longest)
{
    // Each line takes 16 bytes (one Float4) per position. X and V hold L + 2 positions, D holds L
    // / 2 + 2, and the rows hold L + 24 floats per line. Each block is rounded up to 64 bytes, and
    // the extra leading 64 bytes cover the alignment shift in setIn. For example, a 100-byte block
    // rounds to 128.
    const size_t position = 16 * size_t(lines), L = size_t(longest);
    auto rounded = [](size_t bytes) { return (bytes + 63) & ~size_t(63); };
    return 64 + 2 * rounded((L + 2) * position) + rounded((L / 2 + 2) * position) +
           rounded((L + 24) * sizeof(float) * size_t(lines));
}

Set setIn(void* area, int lines, int longest)
{
    const size_t position = 16 * size_t(lines), L = size_t(longest);
    auto rounded = [](size_t bytes) { return (bytes + 63) & ~size_t(63); };
    // Rounding the area up to a 64-byte boundary moves it by at most 63 bytes, which setBytes
    // reserves.
    char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(area) + 63) & ~uintptr_t(63));
    // Value-initialised, so counts and destinations start empty; runCleaningJob fills them in
    // before cleaning.
    Set set{};
    set.X = reinterpret_cast<float*>(at);
    at += rounded((L + 2) * position);
    set.V = reinterpret_cast<float*>(at);
    at += rounded((L + 2) * position);
    set.D = reinterpret_cast<float*>(at);
    at += rounded((L / 2 + 2) * position);
    set.rows = reinterpret_cast<float*>(at);
    return set;
}

} // namespace cleaner_lines

void ContrastCleaner::run(Buffer2D<PointHDR>& picture, const std::function<bool()>& check, float* progress,
                          float progressStep, const FinishedRecords& finished)
{
    // An empty check is rejected before any work; an empty picture then does nothing.
    if (!check)
        throw std::bad_function_call();
    if (picture.width <= 0 || picture.height <= 0)
        return;
    // The scratch layers a pair leaves are cleaned anew by the next pair;
    // only the last pair's stay in the records.
    auto runPair = [](ContrastCleaner& stage, const Pair& pair, bool last, bool keepScratch = false) {
        if (pair.shallowFirst) {
            stage.shallowLinesFromSide(pair.a);
            stage.shallowLinesFromEdge(pair.a);
            stage.steepLimitFromEdge(pair.b);
            stage.steepLimitFromSide(pair.b);
        } else {
            stage.steepLinesFromEdge(pair.a);
            stage.steepLinesFromSide(pair.a);
            stage.shallowLimitFromSide(pair.b);
            stage.shallowLimitFromEdge(pair.b);
        }
        stage.pixelPasses(last, keepScratch);
    };
    // The second stage takes over the first one's sums: its pages are mapped
    // and in use already.
    Buffer2D<PackOutput> sums;
    {
        ContrastCleaner stage(picture, kCoefficients, check, progress, progressStep);
        // The first stage's sums buffer is kept here so that it can be handed to the second
        // stage's constructor, which takes it over when the sizes match.
        sums = Buffer2D<PackOutput>(stage.sums.shallowCopy(), false);
        // A cancel returns from inside this block, so the stage's destructor runs and writes the
        // layers from whatever sums exist.
        for (int p = 0; p < 5; ++p) {
            runPair(stage, kPairs[p], p == 4);
            if (!check())
                return;
        }
    }
    // The second stage cleans what the first one wrote.
    ContrastCleaner stage(picture, kCoefficients, check, progress, progressStep, std::move(sums));
    if (finished)
        stage.finished = &finished;
    // After the last pair there is nothing left to cancel, so the check is skipped for p == 9.
    for (int p = 5; p < 10; ++p) {
        runPair(stage, kPairs[p], p == 9, p == 9);
        if (p < 9 && !check())
            return;
    }
}

// The reused buffer is taken only when its width and height match the picture's; otherwise a new
// uninitialised one is allocated. progressStep is split over about a tenth of width + height, plus
// 2.
ContrastCleaner::ContrastCleaner(Buffer2D<PointHDR>& picture_, const float coefficients_[4],
                                 const std::function<bool()>& check_, float* progress_, float step,
                                 Buffer2D<PackOutput> reuse)
    : picture(picture_),
      sums(reuse.width == picture_.width && reuse.height == picture_.height
               ? std::move(reuse)
               : Buffer2D<PackOutput>(picture_.width, picture_.height, Buffer2DUninitialized{})),
      longerSide(std::max(picture_.width, picture_.height)), progress(progress_),
      progressStep(step / (float(picture_.width + picture_.height) * 0.1f + 2.0f)), check(&check_),
      coefficients(coefficients_[0], coefficients_[1], coefficients_[2], coefficients_[3]),
      threadCount(std::max(engineThreadCount(), 2)), width(picture_.width), height(picture_.height),
      lineKernels(&cleaner_lines::kernels())
{
    // An empty picture leaves the pool unset, and runFamily and pixelPasses then return at once.
    if (width <= 0 || height <= 0)
        return;
    // A record serves a cleaning set (its output: the records' addresses), a
    // limiting job and a pixel-sweep job.
    const size_t L = size_t(longerSide);
    const int lines = lineKernels->lines;
    size_t inputBytes = std::max(cleaner_lines::setBytes(lines, longerSide), cleaner_lines::limitBytes(longerSide));
    inputBytes = std::max(inputBytes, size_t(lineKernels->sweepBytes) * L + 192);
    // Each record's input is sized for the largest of its three uses, and its output holds one
    // address per position of every line in a set.
    pool = std::make_unique<WorkRecordPool>(3 * threadCount, inputBytes, L * lines * sizeof(uintptr_t));
}

ContrastCleaner::~ContrastCleaner()
{
    // Nothing is left to do when the final sweep already wrote the layers.
    if (width <= 0 || height <= 0 || layersWritten)
        return;
    const Buffer2D<PackOutput>& packed = sums;
    Buffer2D<PointHDR>& pixels = picture;
    const int W = width, H = height;
    // Sums never started are read as zero, so each layer gets finalLayer(0, Y).
    const bool started = sumsStarted; // else the sums are zero
    const FinishedRecords* hook = finished;
    // Tile by tile (the sums are tiled like the picture), a tile row at a time.
    parallelFor(0, pixels.tileCount(), 1, [&packed, &pixels, W, H, started, hook](int t) {
        const int x0 = (t % pixels.tilesX) * kTileSize, y0 = (t / pixels.tilesX) * kTileSize;
        const int columns = std::min(kTileSize, W - x0);
        PointHDR* tile = pixels.tile(t).pixels;
        const PackOutput* tileSums = packed.tile(t).pixels;
        for (int v = 0; v < kTileSize && y0 + v < H; ++v) {
            PointHDR* p = tile + v * kTileSize;
            const PackOutput* s = tileSums + v * kTileSize;
            int x = 0;
            // Four pixels at a time when sums exist; the loop below takes the remaining columns,
            // or every column when the sums were never started.
            if (started)
                for (; x + 4 <= columns; x += 4) {
                    const Float4 Y = gatherWords<16>(&p[x].y);
                    const PackOutput* q = s + x;
                    scatterWords<16>(&p[x].layer0,
                                     finalLayers(Float4(q[0].sum0, q[1].sum0, q[2].sum0, q[3].sum0), Y));
                    scatterWords<16>(&p[x].layer1,
                                     finalLayers(Float4(q[0].sum1, q[1].sum1, q[2].sum1, q[3].sum1), Y));
                    scatterWords<16>(&p[x].layer2,
                                     finalLayers(Float4(q[0].sum2, q[1].sum2, q[2].sum2, q[3].sum2), Y));
                }
            for (; x < columns; ++x) {
                const float Y = float(p[x].y);
                p[x].layer0 = finalLayer(started ? s[x].sum0 : 0.0f, Y);
                p[x].layer1 = finalLayer(started ? s[x].sum1 : 0.0f, Y);
                p[x].layer2 = finalLayer(started ? s[x].sum2 : 0.0f, Y);
            }
            // The hook sees each tile row once its layers are final.
            if (hook)
                (*hook)(p, columns);
        }
    }, threadCount);
}

// ---------------------------------------------------------------------------
// Lines

ContrastCleaner::Line ContrastCleaner::line(Family family, int a, int s) const
{
    // Lines with a > 0 advance in the positive direction. Steep lines start on the top edge or on
    // a side, and shallow lines start on the left side or on an edge.
    Line l;
    l.sigma = a > 0 ? 1 : -1;
    l.step = std::abs(a);
    l.steep = family == Family::SteepFromEdge || family == Family::SteepFromSide;
    switch (family) {
    case Family::SteepFromEdge: l.x = s; l.y = 0; break;
    case Family::SteepFromSide: l.x = a > 0 ? 0 : width - 1; l.y = s; break;
    case Family::ShallowFromSide: l.x = 0; l.y = s; break;
    case Family::ShallowFromEdge: l.x = s; l.y = a > 0 ? 0 : height - 1; break;
    }
    // The length is the smaller of the span left along the line's main axis and the room left
    // across it times step. It is computed in long long so that room * k cannot overflow int. For
    // example, a steep line with width 10, x 3, a 2, y 0 and height 20 has room 7, so its length
    // is min(20, 14) = 14.
    const long long k = l.step;
    if (l.steep) {
        const long long room = l.sigma > 0 ? width - l.x : l.x + 1;
        l.length = int(std::min<long long>(height - l.y, room * k));
    } else {
        const long long room = l.sigma > 0 ? height - l.y : l.y + 1;
        l.length = int(std::min<long long>(width - l.x, room * k));
    }
    return l;
}

void ContrastCleaner::steepLinesFromEdge(int a) { runFamily(Family::SteepFromEdge, a, true); }
void ContrastCleaner::steepLinesFromSide(int a) { runFamily(Family::SteepFromSide, a, true); }
void ContrastCleaner::shallowLinesFromSide(int a) { runFamily(Family::ShallowFromSide, a, true); }
void ContrastCleaner::shallowLinesFromEdge(int a) { runFamily(Family::ShallowFromEdge, a, true); }
void ContrastCleaner::steepLimitFromEdge(int b) { runFamily(Family::SteepFromEdge, b, false); }
void ContrastCleaner::steepLimitFromSide(int b) { runFamily(Family::SteepFromSide, b, false); }
void ContrastCleaner::shallowLimitFromSide(int b) { runFamily(Family::ShallowFromSide, b, false); }
void ContrastCleaner::shallowLimitFromEdge(int b) { runFamily(Family::ShallowFromEdge, b, false); }

int ContrastCleaner::lineStep(Family family, int a)
{
    // Neighbouring lines of these two families start |a| positions apart; the others start one
    // apart.
    return family == Family::SteepFromSide || family == Family::ShallowFromEdge ? std::abs(a) : 1;
}

void ContrastCleaner::runFamily(Family family, int a, bool cleaning)
{
    const int k = std::abs(a);
    const int step = lineStep(family, a);
    int first = 0, last = 0;
    switch (family) {
    case Family::SteepFromEdge: last = width; break;
    // These families start at s = k.
    case Family::SteepFromSide: first = k; last = height; break;
    case Family::ShallowFromSide: last = height; break;
    case Family::ShallowFromEdge: first = k; last = width; break;
    }
    // A zero slope, an empty range or a missing pool runs nothing.
    if (a == 0 || first >= last || !pool)
        return;
    // Two neighbouring lines per body at least: steep neighbours share the
    // cache lines of their records, and two chains overlap.
    if (cleaning) {
        // A body takes at most four lines, and at most twice the lines one kernel set holds.
        const int count = std::min(4, 2 * lineKernels->lines);
        parallelFor(first, last, count * step, [this, family, a, step, last, count](int s) {
            cleanLines(family, a, s, step, last, count);
        }, threadCount);
    } else {
        const int count = lineKernels->limitLines;
        parallelFor(first, last, count * step, [this, family, a, step, last, count](int s) {
            limitLines(family, a, s, step, last, count);
        }, threadCount);
    }
}

int ContrastCleaner::topLevel(int count)
{
    // Computes floor(log2(count + 0.1)) - 7, truncated toward zero. For example, count 1000 gives
    // 9 - 7 = 2, count 256 gives 1, and count 100 gives -1.
    return static_cast<int>(std::log(float(count) + 0.1f) / std::log(2.0f)) - 7;
}

// Jobs: x is the index of the first line, y the number of lines x + j step.
void ContrastCleaner::submitSet(Family family, int a, int s, int step, int count)
{
    // The record goes to submitAndHelp with the gathered lines; the x and y fields below tell the
    // job which lines it holds.
    TileJob record = pool->take();
    Line l[4];
    for (int j = 0; j < count; ++j)
        l[j] = line(family, a, s + j * step);
    lineKernels->gather(picture, l, count,
                        cleaner_lines::setIn(record.input, lineKernels->lines, longerSide),
                        static_cast<uintptr_t*>(record.output));
    record.x = s;
    record.y = count;
    work.submitAndHelp(record, *pool, [this, family, a](const TileJob& job) { runCleaningJob(family, a, job); });
}

void ContrastCleaner::runCleaningJob(Family family, int a, const TileJob& job) const
{
    const int lines = lineKernels->lines;
    cleaner_lines::Set set = cleaner_lines::setIn(job.input, lines, longerSide);
    const int step = lineStep(family, a);
    for (int j = 0; j < lines; ++j)
        set.counts[j] = line(family, a, job.x + std::min(j, job.y - 1) * step).length;
    set.destinations = static_cast<const uintptr_t*>(job.output);
    lineKernels->clean(set, coefficients);
}

void ContrastCleaner::writeBackCleaning(Family family, int a, const TileJob& result)
{
    // The job wrote the positions all lines of the set have.
    const int lines = lineKernels->lines;
    const cleaner_lines::Set set = cleaner_lines::setIn(result.input, lines, longerSide);
    const int step = lineStep(family, a);
    Line l[4];
    int together = 0;
    for (int j = 0; j < result.y; ++j) {
        l[j] = line(family, a, result.x + j * step);
        // together is the shortest length in the set, the number of positions that every line of
        // the set has.
        together = j == 0 ? l[j].length : std::min(together, l[j].length);
    }
    for (int j = 0; j < result.y; ++j) {
        // Each position holds one Float4 per line, so line j's values sit at offset 4 j within a
        // stride of 4 lines floats.
        const float* output = set.V + 4 * j;
        const size_t stride = 4 * size_t(lines);
        l[j].forEachFrom(picture, together, [output, stride](int i, PointHDR& p) {
            storeLayers(p, Float4::load(output + stride * size_t(i)));
        });
    }
}

void ContrastCleaner::cleanLines(Family family, int a, int s, int step, int last, int count)
{
    // The lines asked for; neighbours of one topLevel go together.
    int index[4], top[4];
    int lines = 0, run = 0;
    // lines counts every line in the body for progress, including lines skipped because the check
    // failed.
    for (int j = 0; j < count && s + j * step < last; ++j) {
        ++lines;
        if ((*check)()) {
            index[run] = s + j * step;
            top[run] = topLevel(line(family, a, index[run]).length);
            ++run;
        }
    }
    // Each body holds at most two records at a time (3 per thread suffice:
    // a body waiting for a record holds none).
    auto drain = [this, family, a] {
        work.drain(*pool, [this, family, a](const TileJob& result) { writeBackCleaning(family, a, result); });
    };
    int pending = 0;
    for (int i = 0; i < run;) {
        int n = 1;
        // A set grows only while the indices stay consecutive in step, the topLevel stays the
        // same, and the set stays within the kernel's line count.
        while (n < lineKernels->lines && i + n < run && index[i + n] == index[i] + n * step && top[i + n] == top[i])
            ++n;
        submitSet(family, a, index[i], step, n);
        i += n;
        // Draining after every second submission keeps a body to at most two records.
        if (++pending == 2) {
            drain();
            pending = 0;
        }
    }
    drain();
    for (int i = 0; i < lines; ++i)
        addProgress(progress, progressStep);
}

void ContrastCleaner::limitLines(Family family, int a, int s, int step, int last, int count)
{
    Line l[4];
    int n = 0;
    // The loop stops at the first failed check, so only the lines before it are limited.
    while (n < count && s + n * step < last && (*check)()) {
        l[n] = line(family, a, s + n * step);
        ++n;
    }
    if (n == 0)
        return;
    TileJob record = pool->take();
    // Nothing is written back here; the record only supplies working space and returns to the pool
    // at once.
    lineKernels->limit(picture, l, n, record.input, coefficients);
    pool->push(record);
}

void ContrastCleaner::rankTransfer(LineRecord* lines, int M)
{
    if (M <= 0)
        return;
    // Indices are clamped to [0, M - 1], so near the ends the window repeats the end values.
    auto at = [lines, M](int i) { return lines[std::min(std::max(i, 0), M - 1)].D; };
    SortedWindow<Float4> window;
    Float4 first[kWindow];
    for (int t = 0; t < kWindow; ++t)
        first[t] = at(t - kWindowHalf);
    // The window starts around k = 0; each later step drops the value at k - 11 and adds the value
    // at k + 10.
    window.fill(first);
    for (int k = 0; k < M; ++k) {
        if (k > 0)
            window.replace(at(k - 1 - kWindowHalf), at(k + kWindowHalf));
        const float y = firstLane(at(k));
        int rank = 0;
        // rank counts the first-lane values in the window that are strictly below the centre's
        // first lane. Every lane then takes its own value of that rank. For example, if two Y
        // values are smaller, each lane gets its third smallest value.
        for (int t = -kWindowHalf; t <= kWindowHalf; ++t)
            rank += firstLane(at(k + t)) < y;
        lines[k].V = window.at(rank);
    }
}


// ---------------------------------------------------------------------------
// Pixel passes

void ContrastCleaner::sweepPixels(bool alongRows, Sums sumsMode, bool storeLayer)
{
    // Four rows (or columns) side by side, one per lane; on the sixteen-lane
    // path sets of four rows or eight columns, a job's sets in a pipeline
    // (CleanerLinesKernel.cpp). Sets reaching past the picture work in the
    // spare part of the edge tiles. The records of a position lie in one
    // tile, 32 records (rows) or 1 record apart.
    const int across = alongRows ? height : width;
    const int along = alongRows ? width : height;
    Buffer2D<PointHDR>& pixels = picture;
    Buffer2D<PackOutput>& packed = sums;
    WorkRecordPool& workRecords = *pool;
    const PixelSweep sweep{along, across, sumsMode != Sums::Keep, sumsMode == Sums::Start, sumsMode == Sums::Final,
                           storeLayer};
    const FinishedRecords* hook = finished;
    // The rows' records are still in the cache: hand them over.
    struct Handover {
        const FinishedRecords* hook;
        Buffer2D<PointHDR>* pixels;
        int along, across;
    };
    // The hook is handed on only for row sweeps that write layers.
    const Handover handover{sweep.writeLayers && alongRows ? hook : nullptr, &pixels, along, across};
    auto handOver = [](const void* context, int t) {
        const Handover& h = *static_cast<const Handover*>(context);
        if (h.hook)
            for (int j = 0; j < std::min(4, h.across - t); ++j)
                for (int x = 0; x < h.along; x += kTileSize)
                    (*h.hook)(&elementAt(*h.pixels, x, t + j), std::min(kTileSize, h.along - x));
    };
    const cleaner_lines::Kernels& kernels = *lineKernels;
    const int lines = alongRows ? kernels.sweepRows : kernels.sweepColumns;
    parallelFor(0, (across + lines - 1) / lines * lines, lines,
                [&pixels, &packed, &workRecords, &sweep, alongRows, &handover, handOver, &kernels](int t) {
        TileJob record = workRecords.take();
        kernels.sweep(pixels, packed, sweep, alongRows, t, record.input, handOver, &handover);
        workRecords.push(record);
    }, threadCount);
}

void ContrastCleaner::pixelPasses(bool writeLayers, bool keepScratch)
{
    if (!pool)
        return;
    // Rows and then columns are swept without touching the sums before the pass that changes them.
    sweepPixels(true, Sums::Keep);
    sweepPixels(false, Sums::Keep);
    // Words 0-2 from the sums need every pixel's sums started.
    if (writeLayers && sumsStarted) {
        sweepPixels(true, Sums::Final, keepScratch);
        layersWritten = true;
        return;
    }
    // The first call starts the sums, and each later call adds to them.
    sweepPixels(true, sumsStarted ? Sums::Add : Sums::Start, keepScratch);
    sumsStarted = true;
}
