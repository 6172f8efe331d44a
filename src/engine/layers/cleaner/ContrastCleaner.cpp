#include "engine/layers/cleaner/ContrastCleaner.h"
#include "engine/layers/cleaner/ContrastCleanerInternal.h"
#include "engine/layers/cleaner/CleanerKernel.h"
#include "engine/layers/cleaner/CleanerSweep.h"

#include "engine/common/EngineThreads.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"
#include "image/VectorLevel.h"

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


struct Pair {
    bool shallowFirst; // clean along shallow lines, limit along steep ones
    int a;             // cleaning direction
    int b;             // limiting direction
};
const Pair kPairs[10] = {
    {true, 5, -5},  {false, 1, -1}, {false, 5, -5}, {false, -2, 2}, {true, -2, 2},
    {true, 2, -2},  {false, 2, -2}, {false, -6, 6}, {false, -1, 1}, {true, -6, 6},
};

// The areas of a work record on the eight-lane path: two pairs of lines
// (records at a 64-byte boundary), then the rank rows of each pair. On the
// sixteen-lane path a job of four lines has the quads of X, V and D in the
// place of the two pairs (fewer bytes) and the four rows of both pairs.
ContrastCleaner::LinePairRecord* pairLines(void* input, int longerSide, int pair)
{
    auto* first = reinterpret_cast<ContrastCleaner::LinePairRecord*>((reinterpret_cast<uintptr_t>(input) + 63) &
                                                                     ~uintptr_t(63));
    return first + pair * (longerSide + 2);
}
float* pairRows(void* input, int longerSide, int pair)
{
    return pairLines(input, longerSide, 2)->X + pair * 2 * (longerSide + 22);
}
// Array 0, 1 or 2 (X, V, D) of a job of four lines.
ContrastCleaner::LineQuad* quadLines(void* input, int longerSide, int array)
{
    static_assert(sizeof(ContrastCleaner::LineQuad) * 3 <= 2 * sizeof(ContrastCleaner::LinePairRecord),
                  "the arrays of four lines in the place of two pairs");
    return reinterpret_cast<ContrastCleaner::LineQuad*>(pairLines(input, longerSide, 0)) + array * (longerSide + 2);
}
size_t pairAreaBytes(int longerSide)
{
    const size_t L = size_t(longerSide);
    return 64 + 2 * (L + 2) * sizeof(ContrastCleaner::LinePairRecord) + 4 * (L + 22) * sizeof(float);
}

// Lanes (Y, S0, S2, S1) of a record: the luminance, the scratch layers in one
// load.
inline Float4 limitingInput(const PointHDR& p)
{
    const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(&p) + 16));
    return _mm_cvtsi32_ss(_mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 3, 1, 0)), p.y);
}

// Lanes (Y, L0, L2, L1) into the scratch layers S0, S2, S1.
inline void storeLayers(PointHDR& p, Float4 lanes)
{
    ContrastCleaner::setScratch(p, 0, lane<1>(lanes));
    ContrastCleaner::setScratch(p, 2, lane<2>(lanes));
    ContrastCleaner::setScratch(p, 1, lane<3>(lanes));
}

} // namespace

void ContrastCleaner::run(Buffer2D<PointHDR>& picture, const std::function<bool()>& check, float* progress,
                          float progressStep, const FinishedRecords& finished)
{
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
        sums = Buffer2D<PackOutput>(stage.sums.shallowCopy(), false);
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
    for (int p = 5; p < 10; ++p) {
        runPair(stage, kPairs[p], p == 9, p == 9);
        if (p < 9 && !check())
            return;
    }
}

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
      pairs(vectorLevel() >= VectorLevel::Avx2), quads(vectorLevel() >= VectorLevel::Avx512)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t L = size_t(longerSide);
    if (pairs) // lines of the eight-lane path keep their output in place; the
               // sixteen-lane path's pixel sweeps keep two areas of 64 bytes a
               // position, its quads of lines their records' addresses
        pool = std::make_unique<WorkRecordPool>(
            3 * threadCount, std::max({pairAreaBytes(longerSide), (L + 2) * sizeof(LineRecord), 128 * L + 192}),
            L * (quads ? 4 * sizeof(uintptr_t) : sizeof(Float4)));
    else
        pool = std::make_unique<WorkRecordPool>(3 * threadCount, (L + 2) * sizeof(LineRecord), L * sizeof(Float4));
}

ContrastCleaner::~ContrastCleaner()
{
    if (width <= 0 || height <= 0 || layersWritten)
        return;
    const Buffer2D<PackOutput>& packed = sums;
    Buffer2D<PointHDR>& pixels = picture;
    const int W = width, H = height;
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
            if (hook)
                (*hook)(p, columns);
        }
    }, threadCount);
}

// ---------------------------------------------------------------------------
// Lines

ContrastCleaner::Line ContrastCleaner::line(Family family, int a, int s) const
{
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
    return family == Family::SteepFromSide || family == Family::ShallowFromEdge ? std::abs(a) : 1;
}

void ContrastCleaner::runFamily(Family family, int a, bool cleaning)
{
    const int k = std::abs(a);
    const int step = lineStep(family, a);
    int first = 0, last = 0;
    switch (family) {
    case Family::SteepFromEdge: last = width; break;
    case Family::SteepFromSide: first = k; last = height; break;
    case Family::ShallowFromSide: last = height; break;
    case Family::ShallowFromEdge: first = k; last = width; break;
    }
    if (a == 0 || first >= last || !pool)
        return;
    // Two neighbouring lines per body: steep neighbours share the cache lines
    // of their records, and two limiting sweeps overlap their chains.
    if (cleaning && pairs) // two pairs of lines side by side overlap their chains
        parallelFor(first, last, 4 * step, [this, family, a, step, last](int s) {
            cleanFourLines(family, a, s, step, last);
        }, threadCount);
    else if (cleaning)
        parallelFor(first, last, 2 * step, [this, family, a, step, last](int s) {
            cleanBody(family, a, s, s + step < last ? s + step : -1);
        }, threadCount);
    else if (pairs) // two chains of two lines each overlap
        parallelFor(first, last, 4 * step, [this, family, a, step, last](int s) {
            limitFourLines(family, a, s, step, last);
        }, threadCount);
    else
        parallelFor(first, last, 2 * step, [this, family, a, step, last](int s) {
            limitBody(family, a, s, s + step < last ? s + step : -1);
        }, threadCount);
}

namespace {

// The values a line is cleaned from: lanes (Y, L0, L2, L1), each layer
// amplified around the luminance.
// Words 0-7 in one load: a line's walk is short of loads in flight, not of
// arithmetic.
inline Float4 cleaningInput(const PointHDR& p)
{
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p));
    const __m128i zero = _mm_setzero_si128();
    const __m128 layers = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    const Float4 Y = _mm_cvtepi32_ps(_mm_shuffle_epi32(_mm_unpackhi_epi16(words, zero), _MM_SHUFFLE(3, 3, 3, 3)));
    const Float4 L = _mm_shuffle_ps(layers, layers, _MM_SHUFFLE(1, 2, 0, 0));
    const Float4 amplified = Y + Float4(kAmplification) * (L - Y);
    return _mm_move_ss(amplified.v, Y.v);
}

} // namespace

int ContrastCleaner::topLevel(int count)
{
    return static_cast<int>(std::log(float(count) + 0.1f) / std::log(2.0f)) - 7;
}

// Jobs: x is the index of the (first) line; y its count, or for a job of the
// eight-lane path -n, n lines x + j step (j < n) in pairs.
void ContrastCleaner::submitLine(Family family, int a, int s)
{
    const Line l = line(family, a, s);
    TileJob record = pool->take();
    LineRecord* lines = static_cast<LineRecord*>(record.input);
    l.forEach(picture, [lines](int i, const PointHDR& p) { lines[i].X = cleaningInput(p); });
    record.x = s;
    record.y = l.length;
    work.submitAndHelp(record, *pool, [this, family, a](const TileJob& job) { runCleaningJob(family, a, job); });
}

void ContrastCleaner::submitLines(Family family, int a, int s, int step, int count)
{
    TileJob record = pool->take();
    // Line j's lanes of record i: four lines side by side in one record, or
    // in pairs (one record per pair). The lanes of a shorter line run along
    // with the longest one of its record; they work on copies of its last
    // values, never read back.
    const bool quad = quads && count == 4;
    LineQuad* quadX = quadLines(record.input, longerSide, 0);
    LinePairRecord* pairRecords[2] = {pairLines(record.input, longerSide, 0), pairLines(record.input, longerSide, 1)};
    auto lanes = [quad, quadX, &pairRecords](int j, int i) {
        return quad ? quadX[i].lanes + 4 * j : pairRecords[j / 2][i].X + 4 * (j & 1);
    };
    Line l[4];
    for (int j = 0; j < count; ++j)
        l[j] = line(family, a, s + j * step);
    // Four lines go together as far as all of them run; each goes on alone.
    int together = 0;
    if (quad) {
        together = std::min(std::min(l[0].length, l[1].length), std::min(l[2].length, l[3].length));
        gatherQuadCleaning(l, quadX, static_cast<uintptr_t*>(record.output), together);
    }
    for (int j = 0; j < count; ++j) {
        l[j].forEachFrom(picture, together,
                         [&lanes, j](int i, const PointHDR& p) { cleaningInput(p).store(lanes(j, i)); });
        const int first = quad ? 0 : j & ~1, last = quad ? 3 : j | 1;
        int longest = 0;
        for (int t = first; t <= last; ++t)
            longest = std::max(longest, l[t].length);
        for (int i = l[j].length; i < longest; ++i)
            std::memcpy(lanes(j, i), lanes(j, l[j].length - 1), 4 * sizeof(float));
    }
    record.x = s;
    record.y = -count;
    work.submitAndHelp(record, *pool, [this, family, a](const TileJob& job) { runCleaningJob(family, a, job); });
}

void ContrastCleaner::runCleaningJob(Family family, int a, const TileJob& job) const
{
    if (job.y >= 0) {
        cleanLine(static_cast<LineRecord*>(job.input), static_cast<Float4*>(job.output), job.y);
        return;
    }
    const int step = lineStep(family, a);
    int counts[4];
    for (int j = 0; j < -job.y; ++j)
        counts[j] = line(family, a, job.x + j * step).length;
    LinePairRecord* lines0 = pairLines(job.input, longerSide, 0);
    float* rows0 = pairRows(job.input, longerSide, 0);
    if (quads && job.y == -4)
        cleanLineQuad(quadLines(job.input, longerSide, 0), quadLines(job.input, longerSide, 1),
                      quadLines(job.input, longerSide, 2), rows0, counts, static_cast<const uintptr_t*>(job.output));
    else if (job.y == -2)
        cleanLinePair(lines0, rows0, counts[0], counts[1]);
    else
        cleanLinePairs(lines0, rows0, counts[0], counts[1], pairLines(job.input, longerSide, 1),
                       pairRows(job.input, longerSide, 1), counts[2], counts[3]);
}

void ContrastCleaner::writeBackCleaning(Family family, int a, const TileJob& result)
{
    if (result.y >= 0) {
        const Line done = line(family, a, result.x);
        const Float4* output = static_cast<const Float4*>(result.output);
        done.forEach(picture, [output](int i, PointHDR& p) { storeLayers(p, output[i]); });
        return;
    }
    const int step = lineStep(family, a);
    if (quads && result.y == -4) {
        const LineQuad* output = quadLines(result.input, longerSide, 1);
        Line l[4];
        for (int j = 0; j < 4; ++j)
            l[j] = line(family, a, result.x + j * step);
        // The job wrote the positions all four lines have.
        const int together = std::min(std::min(l[0].length, l[1].length), std::min(l[2].length, l[3].length));
        for (int j = 0; j < 4; ++j)
            l[j].forEachFrom(picture, together, [output, j](int i, PointHDR& p) {
                storeLayers(p, Float4::load(output[i].lanes + 4 * j));
            });
        return;
    }
    for (int j = 0; j < -result.y; ++j) {
        const Line done = line(family, a, result.x + j * step);
        const LinePairRecord* lines = pairLines(result.input, longerSide, j / 2);
        const int half = 4 * (j & 1);
        done.forEach(picture, [lines, half](int i, PointHDR& p) { storeLayers(p, Float4::load(lines[i].V + half)); });
    }
}

void ContrastCleaner::cleanBody(Family family, int a, int s, int t)
{
    int lines = 0;
    for (int index : {s, t})
        if (index >= 0) {
            ++lines;
            if ((*check)())
                submitLine(family, a, index);
        }
    work.drain(*pool, [this, family, a](const TileJob& result) { writeBackCleaning(family, a, result); });
    for (int i = 0; i < lines; ++i)
        addProgress(progress, progressStep);
}

void ContrastCleaner::cleanFourLines(Family family, int a, int s, int step, int last)
{
    // The lines asked for; neighbours of one topLevel go in pairs, and two
    // pairs of one topLevel in one job.
    int index[4], top[4];
    int lines = 0, run = 0;
    for (int j = 0; j < 4 && s + j * step < last; ++j) {
        ++lines;
        if ((*check)()) {
            index[run] = s + j * step;
            top[run] = topLevel(line(family, a, index[run]).length);
            ++run;
        }
    }
    // Each job's result is written back before the next job takes a record:
    // a body waiting for a record holds none (3 per thread suffice).
    auto drain = [this, family, a] {
        work.drain(*pool, [this, family, a](const TileJob& result) { writeBackCleaning(family, a, result); });
    };
    auto pairs = [&](int i) { return index[i + 1] == index[i] + step && top[i] >= 0 && top[i] == top[i + 1]; };
    if (run == 4 && pairs(0) && pairs(2) && top[0] == top[2]) {
        submitLines(family, a, s, step, 4);
        drain();
    } else {
        for (int i = 0; i < run;) {
            if (i + 1 < run && pairs(i)) {
                submitLines(family, a, index[i], step, 2);
                i += 2;
            } else {
                submitLine(family, a, index[i]);
                i += 1;
            }
            drain();
        }
    }
    for (int i = 0; i < lines; ++i)
        addProgress(progress, progressStep);
}

void ContrastCleaner::limitBody(Family family, int a, int s, int t)
{
    Line l[2];
    TileJob record[2];
    LineRecord* lines[2] = {};
    int n = 0;
    for (int index : {s, t}) {
        if (index < 0 || !(*check)())
            break;
        l[n] = line(family, a, index);
        record[n] = pool->take();
        lines[n] = static_cast<LineRecord*>(record[n].input);
        LineRecord* target = lines[n];
        l[n].forEach(picture, [target](int i, const PointHDR& p) {
            target[i].X = limitingInput(p);
        });
        ++n;
    }
    if (n == 2)
        limitAlongLines(lines[0], l[0].length, lines[1], l[1].length);
    else if (n == 1)
        limitAlongLine(lines[0], l[0].length);
    for (int j = 0; j < n; ++j) {
        const LineRecord* source = lines[j];
        l[j].forEach(picture, [source](int i, PointHDR& p) { storeLayers(p, source[i].X); });
        pool->push(record[j]);
    }
}

void ContrastCleaner::limitFourLines(Family family, int a, int s, int step, int last)
{
    Line l[4];
    int n = 0;
    while (n < 4 && s + n * step < last && (*check)()) {
        l[n] = line(family, a, s + n * step);
        ++n;
    }
    if (n == 0)
        return;
    TileJob record = pool->take();
    LinePairRecord* lines = pairLines(record.input, longerSide, 0);
    if (quads && n == 4) {
        limitQuadAlongWalk(l, lines);
        pool->push(record);
        return;
    }
    // Line j in lanes 4 (j & 1) of X (j < 2) or D; a missing second line of
    // a pair is a copy of the first, not written back.
    auto lanes = [lines](int j, int i) { return (j < 2 ? lines[i].X : lines[i].D) + 4 * (j & 1); };
    const int pairCount = (n + 1) / 2;
    int counts[4] = {};
    for (int j = 0; j < 2 * pairCount; ++j) {
        const Line& from = l[j < n ? j : j - 1];
        counts[j] = from.length;
        from.forEach(picture, [&lanes, j](int i, const PointHDR& p) {
            limitingInput(p).store(lanes(j, i));
        });
    }
    for (int j = 0; j < 2 * pairCount; ++j) {
        const int longer = std::max(counts[j], counts[j ^ 1]);
        for (int i = counts[j]; i < longer; ++i)
            std::memcpy(lanes(j, i), lanes(j, counts[j] - 1), 4 * sizeof(float));
    }
    limitAlongLinePairs(lines, counts, pairCount);
    for (int j = 0; j < n; ++j)
        l[j].forEach(picture, [&lanes, j](int i, PointHDR& p) { storeLayers(p, Float4::load(lanes(j, i))); });
    pool->push(record);
}

// ---------------------------------------------------------------------------
// Line operations

namespace {

// The limiting sweeps of one line, a position at a time. Target: the
// luminance (lane 0); allowance from its step to the neighbour. The treated
// neighbour stays in a register: no reload of what was just stored. The rule
// never moves lane 0, so the neighbour's luminance is taken from its loaded
// value: the allowance stays off the chain from one position to the next.
struct LineSweep {
    ContrastCleaner::LineRecord* lines;
    int count;
    Float4 coefficients;
    Float4 P, previousY;

    LineSweep(ContrastCleaner::LineRecord* lines_, int count_, Float4 coefficients_)
        : lines(lines_), count(count_), coefficients(coefficients_), P(lines_[0].X), previousY(broadcastFirst(P))
    {
    }

    // Treats position k (forwards: 1 .. count-1, then backwards: count-2 .. 0).
    void at(int k)
    {
        const Float4 X = lines[k].X;
        const Float4 Y = broadcastFirst(X);
        const Float4 G = abs(Y - previousY);
        P = ContrastCleaner::limit(X, P, Y, G * (coefficients * G + Float4(1.0f)));
        lines[k].X = P;
        previousY = Y;
    }
};

} // namespace

void ContrastCleaner::limitAlongLine(LineRecord* lines, int count) const
{
    if (count <= 0)
        return;
    LineSweep sweep(lines, count, coefficients);
    for (int k = 1; k < count; ++k)
        sweep.at(k);
    for (int k = count - 2; k >= 0; --k)
        sweep.at(k);
}

void ContrastCleaner::limitAlongLines(LineRecord* lines0, int count0, LineRecord* lines1, int count1) const
{
    // The two chains side by side, then what is left of the longer line.
    if (count0 <= 0 || count1 <= 0) {
        limitAlongLine(lines0, count0);
        limitAlongLine(lines1, count1);
        return;
    }
    LineSweep a(lines0, count0, coefficients), b(lines1, count1, coefficients);
    const int common = std::min(count0, count1);
    for (int k = 1; k < common; ++k) {
        a.at(k);
        b.at(k);
    }
    for (int k = common; k < count0; ++k)
        a.at(k);
    for (int k = common; k < count1; ++k)
        b.at(k);
    for (int j = 0; j + 1 < common; ++j) {
        a.at(count0 - 2 - j);
        b.at(count1 - 2 - j);
    }
    for (int k = count0 - 1 - common; k >= 0; --k)
        a.at(k);
    for (int k = count1 - 1 - common; k >= 0; --k)
        b.at(k);
}

namespace {

// The lane-0 values of a level's window positions, D[clamp(j - 10, 0, M - 1)]
// at j: the window of position k is [k, k + 20]. The rank counts in this
// unsorted copy (the same values), off the window's update.
struct LuminanceRow {
    std::vector<float> values;

    void fill(const ContrastCleaner::LineRecord* lines, Float4 ContrastCleaner::LineRecord::*D, int M)
    {
        values.resize(size_t(M) + 2 * kWindowHalf);
        for (int j = 0; j < M + 2 * kWindowHalf; ++j)
            values[j] = firstLane(lines[std::min(std::max(j - kWindowHalf, 0), M - 1)].*D);
    }

    // Number of entries in the window of position k below its own value.
    int rank(int k) const
    {
        static_assert(kWindow == 21, "five groups of four and one");
        const float* w = values.data() + k;
        const float y = w[kWindowHalf];
        const Float4 Y(y);
        const Int4 below = maskBits(Float4::load(w) < Y) + maskBits(Float4::load(w + 4) < Y) +
                           maskBits(Float4::load(w + 8) < Y) + maskBits(Float4::load(w + 12) < Y) +
                           maskBits(Float4::load(w + 16) < Y);
        return int(w[20] < y) - sumLanes(below);
    }
};

} // namespace

namespace {

// Calls onValue(k, V[k]) for k = 0 .. M-1 in order, V[k] the rank transfer of
// the values lines[k].*D (M > 0).
template <typename OnValue>
inline void transferRanks(const ContrastCleaner::LineRecord* lines, Float4 ContrastCleaner::LineRecord::*D, int M,
                          LuminanceRow& row, OnValue&& onValue)
{
    row.fill(lines, D, M);
    SortedWindow<Float4> window;
    {
        Float4 first[kWindow];
        for (int t = 0; t < kWindow; ++t)
            first[t] = lines[std::min(std::max(t - kWindowHalf, 0), M - 1)].*D;
        window.fill(first);
    }
    onValue(0, window.at(row.rank(0)));
    for (int k = 1; k < M; ++k) {
        window.replace(lines[std::max(k - 1 - kWindowHalf, 0)].*D, lines[std::min(k + kWindowHalf, M - 1)].*D);
        onValue(k, window.at(row.rank(k)));
    }
}

} // namespace

void ContrastCleaner::rankTransfer(LineRecord* lines, int M)
{
    if (M <= 0)
        return;
    LuminanceRow row;
    transferRanks(lines, &LineRecord::D, M, row, [lines](int k, Float4 V) { lines[k].V = V; });
}

void ContrastCleaner::cleanLine(LineRecord* lines, Float4* output, int count) const
{
    const int top = topLevel(count);
    if (top < 0) {
        for (int i = 0; i < count; ++i)
            output[i] = lines[i].X;
        return;
    }
    // The limiting sweeps are chains from one position to the next; each runs
    // fused with independent work that fills the wait: the forward sweep with
    // the rank window, the backward sweep with the correction of the positions
    // whose values it has just settled (at the last level, the output).
    const Float4 one(1.0f);
    LuminanceRow row;
    for (int n = top; n >= 0; --n) {
        // Downsample with a tent of radius 2h on a grid of step h; the last
        // level takes the values themselves.
        const int h = 1 << n;
        const int M = n == 0 ? count : (count >> n) + 2;
        Float4 LineRecord::*const D = n == 0 ? &LineRecord::X : &LineRecord::D;
        if (n > 0) {
            const Float4 norm(float((2 * h + 1) * (2 * h + 1)));
            std::vector<Float4> weights(4 * h + 1);
            for (int m = 0; m <= 4 * h; ++m)
                weights[m] = Float4(float(2 * h + 1 - std::abs(m - 2 * h)));
            for (int k = 0; k < M; ++k) {
                Float4 sum;
                const int first = (k - 2) * h;
                if (k + 3 < M && first >= 0 && first + 7 * h <= count - 1) {
                    // Four positions at once: four independent chains of sums,
                    // each added in its own order.
                    Float4 sum1, sum2, sum3;
                    const LineRecord* x = lines + first;
                    for (int m = 0; m <= 4 * h; ++m) {
                        const Float4 w = weights[m];
                        sum += w * x[m].X;
                        sum1 += w * x[m + h].X;
                        sum2 += w * x[m + 2 * h].X;
                        sum3 += w * x[m + 3 * h].X;
                    }
                    lines[k].D = sum / norm;
                    lines[k + 1].D = sum1 / norm;
                    lines[k + 2].D = sum2 / norm;
                    lines[k + 3].D = sum3 / norm;
                    k += 3;
                    continue;
                }
                if (first >= 0 && first + 4 * h <= count - 1) {
                    const LineRecord* x = lines + first;
                    for (int m = 0; m <= 4 * h; ++m)
                        sum += weights[m] * x[m].X;
                } else {
                    for (int m = 0; m <= 4 * h; ++m)
                        sum += weights[m] * lines[std::min(std::max(first + m, 0), count - 1)].X;
                }
                lines[k].D = sum / norm;
            }
        }

        // Rank transfer, and the limiting sweep forwards against the
        // downsampled luminance.
        Float4 previous, previousY;
        transferRanks(lines, D, M, row, [&](int k, Float4 V) {
            const Float4 y = broadcastFirst(lines[k].*D);
            if (k > 0) {
                const Float4 G = abs(y - previousY);
                V = limit(V, previous, y, G * (coefficients * G + one));
            }
            lines[k].V = V;
            previous = V;
            previousY = y;
        });

        // Backwards, then the correction: the change of this level,
        // interpolated back to every position i (k = i >> n) once V[k] and
        // V[k + 1] are final. At the last level the values are the output.
        if (n == 0) {
            output[M - 1] = previous;
            for (int k = M - 2; k >= 0; --k) {
                const Float4 y = broadcastFirst(lines[k].X);
                const Float4 G = abs(y - previousY);
                previous = limit(lines[k].V, previous, y, G * (coefficients * G + one));
                output[k] = previous;
                previousY = y;
            }
        } else {
            const float invH = 1.0f / float(h);
            for (int k = M - 2; k >= 0; --k) {
                const Float4 y = broadcastFirst(lines[k].D);
                const Float4 G = abs(y - previousY);
                const Float4 next = previous;
                previous = limit(lines[k].V, previous, y, G * (coefficients * G + one));
                previousY = y;
                const Float4 Dk = lines[k].D, Dnext = lines[k + 1].D;
                const int end = std::min((k + 1) * h, count);
                for (int i = k * h; i < end; ++i) {
                    const Float4 f(float(i - k * h) * invH);
                    const Float4 g = Float4(1.0f) - f;
                    lines[i].X = lines[i].X + g * previous + f * next - (g * Dk + f * Dnext);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Pixel passes

void ContrastCleaner::sweepPixels(bool alongRows, Sums sumsMode, bool storeLayer)
{
    // Four rows (or columns) side by side, one per lane; on the sixteen-lane
    // path sets of four rows or eight columns, a job's sets in a pipeline
    // (see sweepRowsAvx512). Sets reaching past the picture work in the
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
    const Handover handover{sweep.writeLayers && alongRows ? hook : nullptr, &pixels, along, across};
    auto handOver = [](const void* context, int t) {
        const Handover& h = *static_cast<const Handover*>(context);
        if (h.hook)
            for (int j = 0; j < std::min(4, h.across - t); ++j)
                for (int x = 0; x < h.along; x += kTileSize)
                    (*h.hook)(&elementAt(*h.pixels, x, t + j), std::min(kTileSize, h.along - x));
    };
    auto rule = [](Float4 V, Float4 P, Float4 T, Float4 m) { return limit(V, P, T, m); };
    if (quads) {
        // Jobs of kSweepSetsPerJob sets of four rows or eight columns.
        const int lines = (alongRows ? 4 : 8) * kSweepSetsPerJob;
        parallelFor(0, (across + lines - 1) / lines * lines, lines,
                    [this, &workRecords, &sweep, alongRows, &handover, handOver](int t) {
            TileJob record = workRecords.take();
            if (alongRows)
                sweepRowsAvx512(sweep, t, kSweepSetsPerJob, record.input, handOver, &handover);
            else
                sweepColumnsAvx512(sweep, t, kSweepSetsPerJob, record.input, handOver, &handover);
            workRecords.push(record);
        }, threadCount);
    } else {
        parallelFor(0, (across + 3) / 4 * 4, 4,
                    [&pixels, &packed, &workRecords, &sweep, alongRows, &handover, handOver, rule](int t) {
            TileJob record = workRecords.take();
            if (alongRows)
                sweepLines<true, 1, Float4>(pixels, packed, sweep, t, record.input, rule);
            else
                sweepLines<false, 1, Float4>(pixels, packed, sweep, t, record.input, rule);
            workRecords.push(record);
            handOver(&handover, t);
        }, threadCount);
    }
}

void ContrastCleaner::pixelPasses(bool writeLayers, bool keepScratch)
{
    if (!pool)
        return;
    sweepPixels(true, Sums::Keep);
    sweepPixels(false, Sums::Keep);
    // Words 0-2 from the sums need every pixel's sums started.
    if (writeLayers && sumsStarted) {
        sweepPixels(true, Sums::Final, keepScratch);
        layersWritten = true;
        return;
    }
    sweepPixels(true, sumsStarted ? Sums::Add : Sums::Start, keepScratch);
    sumsStarted = true;
}
