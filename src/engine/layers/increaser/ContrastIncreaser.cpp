#include "engine/layers/increaser/ContrastIncreaser.h"
#include "engine/layers/increaser/ContrastIncreaserInternal.h"
#include "engine/layers/increaser/IncreaserLanes.h"
#include "engine/common/TileAddress.h"

#include "engine/common/EngineThreads.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using LineRecord = ContrastIncreaser::LineRecord;
using OutputRecord = ContrastIncreaser::OutputRecord;

// Envelope entries the operator reads past a window's end: the last
// vector of a block may hold up to three positions beyond the line.
constexpr int kSpare = 3;

// Positions of the line buffer before the first sample of a line: the
// backward margin is minSide + 64 long, the forward one minSide + 96.
int firstPosition(int minSide) { return minSide + 64; }
int lineLength(int count, int minSide) { return count + 2 * minSide + 128; }

// Where pyramid level s (1..) of a line of L positions lies in minSlot/maxSlot.
struct PyramidLayout {
    int offset[32];
    int length[32];

    PyramidLayout(int L, int levels)
    {
        offset[0] = 0;
        length[0] = L;
        int next = 0;
        for (int s = 1; s <= levels && s < 32; ++s) {
            offset[s] = next;
            length[s] = length[s - 1] / 2;
            next += length[s];
        }
    }
};

// The largest radius that each pyramid level serves (0: none).
struct LevelReach {
    int radius[32] = {};

    LevelReach(const ContrastIncreaser::Radius* radii, int count)
    {
        for (int j = 0; j < count; ++j)
            if (radii[j].level < 32)
                radius[radii[j].level] = std::max(radius[radii[j].level], radii[j].radius);
    }
};

} // namespace

struct ContrastIncreaser::LineStarts {
    bool steep;  // a line advances one row per sample (else one column)
    int sigma;   // +1 or -1: direction of the minor coordinate
    int step;    // samples between moves of the minor coordinate
    int x[4], y[4];
    int length[4]; // samples inside the buffer
    bool inside[4];
};

void ContrastIncreaser::run(Buffer2D<PointHDR>& picture, bool panorama, int padX, int padY,
                            const std::function<bool()>& cancel, float* progress, float progressStep,
                            Buffer2D<uint16_t> filtered)
{
    if (!cancel)
        throw std::bad_function_call();
    ContrastIncreaser context(picture, panorama, padX, padY, cancel, progress, progressStep, std::move(filtered));
    if (picture.width <= 0 || picture.height <= 0)
        return;
    context.runDirections();
}

void ContrastIncreaser::runDirection(int d)
{
    // Shallow directions run the side family first, steep ones the edge family.
    static const int directions[10] = {5, 2, 1, 2, 5, -6, -2, -1, -2, -6};
    static const bool steep[10] = {false, false, true, true, true, true, true, true, false, false};
    const int a = directions[d];
    if (steep[d]) {
        steepLinesFromEdge(a);
        steepLinesFromSide(a);
    } else {
        shallowLinesFromSide(a);
        shallowLinesFromEdge(a);
    }
}

int ContrastIncreaser::runDirections()
{
    int d = 0;
    while (d < 10) {
        runDirection(d++);
        if (!(*cancel)())
            break;
    }
    return d;
}

namespace {

// body(t, row, n) for every row of every tile of the picture: the row's
// first element in tile t and its n elements inside the picture. The
// luminance copy and the sums are tiled like the picture; tile by tile, each
// walks its memory in order, which the hardware prefetchers follow (row by
// row, each tile's row was a short run of its own).
template <typename Body>
void forEachTileRow(const Buffer2D<PointHDR>& picture, int threadCount, Body body)
{
    const int W = picture.width, H = picture.height;
    parallelFor(0, W > 0 && H > 0 ? picture.tileCount() : 0, 1, [&picture, &body, W, H](int t) {
        const int x0 = (t % picture.tilesX) * kTileSize, y0 = (t / picture.tilesX) * kTileSize;
        const int n = std::min(kTileSize, W - x0);
        for (int v = 0; v < kTileSize && y0 + v < H; ++v)
            body(t, v * kTileSize, n);
    }, threadCount);
}

} // namespace

ContrastIncreaser::ContrastIncreaser(Buffer2D<PointHDR>& pixels_, bool panorama_, int padX_, int padY_,
                                     const std::function<bool()>& cancel_, float* progress_, float progressStep,
                                     Buffer2D<uint16_t> filtered)
    : panorama(panorama_), padX(padX_), padY(padY_), pixels(&pixels_), luminance(std::move(filtered)),
      sums(pixels_.width, pixels_.height), offsets(pixels_.width, pixels_.height),
      progress(progress_), cancel(&cancel_), threadCount(std::max(engineThreadCount(), 2))
{
    width = pixels_.width;
    height = pixels_.height;
    if (panorama && width > 0 && (padX < 0 || padX >= width || padY < 0))
        throw std::invalid_argument("ContrastIncreaser: panorama padding does not fit the buffer");
    minSide = std::min(width, height);
    maxSide = std::max(width, height);
    filterSide = minSide;
    progressIncrement = progressStep / (float(width + height) * 0.033333335f + 2.0f);

    const bool given = luminance.width != 0 || luminance.height != 0;
    if (given && (luminance.width != width || luminance.height != height))
        throw std::invalid_argument("ContrastIncreaser: the filtered luminance is not the picture's size");
    if (!given) {
        luminance = Buffer2D<uint16_t>(width, height, Buffer2DUninitialized{});
        Buffer2D<uint16_t>& lum = luminance;
        forEachTileRow(pixels_, threadCount, [&pixels_, &lum](int t, int row, int n) {
            const PointHDR* from = pixels_.tile(t).pixels + row;
            uint16_t* to = lum.tile(t).pixels + row;
            for (int i = 0; i < n; ++i)
                to[i] = from[i].y;
        });
    }

    // Radii grow geometrically (factor 1.55 per step) from 1 up to the shorter
    // side; a level's pyramid shift grows with log2 of its radius.
    if (minSide > 1) {
        const double scale = std::max(filterSide, 1066) / 1066.0;
        double e = scale;
        double r = 1.0;
        do {
            const int radius = static_cast<int>(r);
            const int log2 = static_cast<int>(std::log(radius + 0.1) / std::log(2.0));
            const int level = log2 < 3 ? 0 : log2 - 2;
            maxLevel = std::max(maxLevel, level);
            radii[radiusCount++] = {level, radius};
            e *= 1.55;
            r += e;
            if (r < minSide / 4)
                ++nearCount;
        } while (r < minSide && radiusCount < 256);
    }

    // A level's envelopes reach its largest radius beyond both ends of the
    // line (and kSpare entries further for the operator's last vector).
    const LevelReach reach(radii, radiusCount);
    for (int s = 0; s < 32; ++s)
        if (reach.radius[s] > 0)
            envelopeCount += static_cast<size_t>(maxSide) + 2 * static_cast<size_t>(reach.radius[s]) + kSpare;
    // Room for the operator's windows to start on whole cache lines (up
    // to 3 entries each, at most a window per radius and side and one per
    // level), and the three arrays to start on them too.
    if (envelopeCount > 0)
        envelopeCount = (envelopeCount + 3 * (2 * static_cast<size_t>(radiusCount) + 32) + 3) & ~size_t(3);
    lanes = &increaser_lanes::kernels();

    lineRecordCount = static_cast<size_t>(maxSide) + 2 * static_cast<size_t>(minSide) + 160;
    if (width > 0 && height > 0) {
        pool = std::make_unique<WorkRecordPool>(3 * threadCount, lineRecordCount * sizeof(LineRecord),
                                                static_cast<size_t>(maxSide) * sizeof(OutputRecord));
        // One table per thread that can run the operator at a time: a table
        // is needed only while processLines runs.
        if (envelopeCount > 0)
            envelopeTables = std::make_unique<WorkBufferPool>(threadCount,
                                                              envelopeCount * 3 * sizeof(Float4));
    }
}

ContrastIncreaser::~ContrastIncreaser()
{
    // Written also after a cancel: the means of the directions that ran.
    Buffer2D<PointHDR>& picture = *pixels;
    const Buffer2D<PackOutput>& packed = sums;
    forEachTileRow(picture, threadCount, [&picture, &packed](int t, int row, int n) {
        const PackOutput* from = packed.tile(t).pixels + row;
        PointHDR* to = picture.tile(t).pixels + row;
        for (int i = 0; i < n; ++i) {
            const PackOutput s = from[i];
            to[i].layer0 = static_cast<uint16_t>(s.layer0Sum() / 10);
            to[i].layer1 = static_cast<uint16_t>(s.layer1Sum() / 10);
            to[i].layer2 = static_cast<uint16_t>(s.layer2Sum() / 10);
        }
    });
}

// ---------------------------------------------------------------------------
// Families and line groups

void ContrastIncreaser::shallowLinesFromSide(int a) { runFamily(Family::ShallowFromSide, a); }
void ContrastIncreaser::shallowLinesFromEdge(int a) { runFamily(Family::ShallowFromEdge, a); }
void ContrastIncreaser::steepLinesFromEdge(int a) { runFamily(Family::SteepFromEdge, a); }
void ContrastIncreaser::steepLinesFromSide(int a) { runFamily(Family::SteepFromSide, a); }

void ContrastIncreaser::runFamily(Family family, int a)
{
    const int k = std::abs(a);
    int first = 0, last = 0, step = 4;
    switch (family) {
    case Family::ShallowFromSide: last = height; break;
    case Family::SteepFromEdge: last = width; break;
    case Family::ShallowFromEdge: first = k; last = width; step = 4 * k; break;
    case Family::SteepFromSide: first = k; last = height; step = 4 * k; break;
    }
    if (a == 0 || first >= last || !pool)
        return;
    parallelFor(first, last, step, [this, family, a](int t) { lineGroup(family, a, t); }, threadCount);
}

ContrastIncreaser::LineStarts ContrastIncreaser::lineStarts(Family family, int a, int t) const
{
    LineStarts s;
    s.steep = family == Family::SteepFromEdge || family == Family::SteepFromSide;
    s.sigma = a > 0 ? 1 : -1;
    s.step = std::abs(a);
    const int k = s.step;
    for (int j = 0; j < 4; ++j) {
        int x = 0, y = 0;
        switch (family) {
        case Family::ShallowFromSide: x = 0; y = t + j; break;
        case Family::ShallowFromEdge: x = t + j * k; y = s.sigma > 0 ? 0 : height - 1; break;
        case Family::SteepFromEdge: x = t + j; y = 0; break;
        case Family::SteepFromSide: x = s.sigma > 0 ? 0 : width - 1; y = t + j * k; break;
        }
        s.inside[j] = x < width && y < height;
        if (!s.inside[j]) {
            // Repeats lane 0 (always inside) and is never scattered.
            x = s.x[0];
            y = s.y[0];
        }
        s.x[j] = x;
        s.y[j] = y;
        if (s.steep) {
            const int minorRoom = s.sigma > 0 ? width - x : x + 1;
            s.length[j] = static_cast<int>(std::min<long long>(height - y, static_cast<long long>(minorRoom) * k));
        } else {
            const int minorRoom = s.sigma > 0 ? height - y : y + 1;
            s.length[j] = static_cast<int>(std::min<long long>(width - x, static_cast<long long>(minorRoom) * k));
        }
    }
    return s;
}

void ContrastIncreaser::lineGroup(Family family, int a, int t)
{
    if ((*cancel)()) {
        const LineStarts starts = lineStarts(family, a, t);
        TileJob record = pool->take();
        try {
            int count = 0;
            gather(starts, static_cast<LineRecord*>(record.input), count);
            record.x = t;
            record.y = count;
            prepareLines(static_cast<LineRecord*>(record.input), count);
        } catch (...) {
            pool->push(record);
            throw;
        }
        submitLines(record);
        work.drain(*pool, [this, family, a](const TileJob& result) {
            LineRecord* lines = static_cast<LineRecord*>(result.input);
            OutputRecord* output = static_cast<OutputRecord*>(result.output);
            finishLines(lines, output, result.y);
            scatter(lineStarts(family, a, result.x), output, result.y);
        });
    }
    addProgress(progress, progressIncrement);
}

void ContrastIncreaser::submitLines(const TileJob& record)
{
    work.submitAndHelp(record, *pool, [this](const TileJob& job) {
        processLines(static_cast<const LineRecord*>(job.input), static_cast<OutputRecord*>(job.output), job.y);
    });
}

// ---------------------------------------------------------------------------
// Gathering the samples of four lines and scattering the results

namespace {

// A position walking along a line beyond its ends, folded back into the
// buffer: mirrored about the edges in an ordinary picture; in a panorama
// wrapped around the width and continued over the poles half a turn away.
struct LineWalker {
    int x, y;
    int sx, sy; // current direction of each coordinate (+1 or -1)
    bool steep;
    int step;
    int phase; // sample index modulo step
    int W, H;
    bool panorama;
    int padY, period;

    static int mirror(int v, int n, int& direction)
    {
        if (v < 0) {
            direction = -direction;
            return n > 1 ? -v : 0;
        }
        if (v > n - 1) {
            direction = -direction;
            return n > 1 ? 2 * (n - 1) - v : 0;
        }
        return v;
    }

    void fold()
    {
        if (!panorama) {
            x = mirror(x, W, sx);
            y = mirror(y, H, sy);
            return;
        }
        if (y < 0 || y > H - 1) {
            y = y < 0 ? std::min(padY, H - 1) : std::max(H - padY - 1, 0);
            sy = -sy;
            x += period / 2;
        }
        while (x < 0)
            x += period;
        while (x > W - 1)
            x -= period;
    }

    // From sample index i to i + 1.
    void forward()
    {
        const bool minorMoves = ++phase == step;
        if (minorMoves)
            phase = 0;
        if (steep) {
            y += sy;
            if (minorMoves)
                x += sx;
        } else {
            x += sx;
            if (minorMoves)
                y += sy;
        }
        fold();
    }

    // From sample index i to i - 1.
    void backward()
    {
        const bool minorMoves = phase == 0;
        phase = minorMoves ? step - 1 : phase - 1;
        if (steep) {
            y -= sy;
            if (minorMoves)
                x -= sx;
        } else {
            x -= sx;
            if (minorMoves)
                y -= sy;
        }
        fold();
    }
};

} // namespace

namespace {

// Scattering adds at positions this far ahead of a prefetch: a steep line
// reaches a new cache line at every sample, and the loop does too little per
// sample to hide the wait. (Gathering does without: its reads do not wait on
// each other, and prefetches there cost more than they save.)
constexpr int kPrefetchAhead = 32;

// One sample along a line inside the buffer: the major coordinate moves every
// sample, the minor one every k samples.
inline void stepAlong(int& x, int& y, int& phase, bool steep, int sigma, int k)
{
    if (++phase == k) {
        phase = 0;
        (steep ? x : y) += sigma;
    }
    ++(steep ? y : x);
}

} // namespace

namespace {

// Steps a walker can take (forward or backward) before either coordinate
// leaves the buffer, that is without folding.
int stepsInside(const LineWalker& w, bool forward)
{
    const int sMajor = forward ? (w.steep ? w.sy : w.sx) : -(w.steep ? w.sy : w.sx);
    const int sMinor = forward ? (w.steep ? w.sx : w.sy) : -(w.steep ? w.sx : w.sy);
    const int major = w.steep ? w.y : w.x, majorSize = w.steep ? w.H : w.W;
    const int minor = w.steep ? w.x : w.y, minorSize = w.steep ? w.W : w.H;
    const int majorRoom = sMajor > 0 ? majorSize - 1 - major : major;
    const int minorRoom = sMinor > 0 ? minorSize - 1 - minor : minor;
    // n steps move the minor coordinate floor((n + p) / step) times.
    const int p = forward ? w.phase : w.step - 1 - w.phase;
    const long long minorSteps = (static_cast<long long>(minorRoom) + 1) * w.step - p - 1;
    return static_cast<int>(std::min<long long>(majorRoom, minorSteps));
}

// The elements of four lines at n successive positions, walked together
// (forward or backward) from the walkers' current ones: emit(i, at) gets the
// elements at[j] of the lanes at the i-th position after them, or
// emitRow(i, at) the first of four side by side in memory. The walkers
// share their phase. Between folds, which are rare, the walk needs no
// tests: each lane moves by its own directions, all at the same steps.
template <bool steep, bool forward, typename Emit, typename EmitRow>
void walkLanes(LineWalker* w, int n, const TileBlock<const uint16_t>& lum, Emit emit, EmitRow emitRow)
{
    for (int i = 0; i < n;) {
        int free = n - i;
        for (int j = 0; j < 4; ++j)
            free = std::min(free, stepsInside(w[j], forward));
        if (free == 0) {
            const uint16_t* at[4];
            for (int j = 0; j < 4; ++j) {
                if (forward)
                    w[j].forward();
                else
                    w[j].backward();
                at[j] = &lum(w[j].x, w[j].y);
            }
            emit(i++, at);
            continue;
        }
        int x[4], y[4], dx[4], dy[4];
        for (int j = 0; j < 4; ++j) {
            x[j] = w[j].x;
            y[j] = w[j].y;
            dx[j] = forward ? w[j].sx : -w[j].sx;
            dy[j] = forward ? w[j].sy : -w[j].sy;
        }
        const int k = w[0].step;
        int phase = w[0].phase;
        // One step of the shared phase: whether the minor coordinate moves.
        const auto advance = [&phase, k] {
            bool minorMoves;
            if (forward) {
                minorMoves = ++phase == k;
                if (minorMoves)
                    phase = 0;
            } else {
                minorMoves = phase == 0;
                phase = minorMoves ? k - 1 : phase - 1;
            }
            return minorMoves;
        };
        // Lanes side by side across the line (a steep family from the
        // edge, a shallow one from the side) that move alike stay so: while
        // lane 0 is not among the last three of its tile's row (column),
        // the others' elements follow its own in memory.
        bool adjacent = true;
        for (int j = 1; j < 4; ++j)
            adjacent = adjacent && dx[j] == dx[0] && dy[j] == dy[0] && x[j] == x[0] + (steep ? j : 0) &&
                       y[j] == y[0] + (steep ? 0 : j);
        if (adjacent) {
            constexpr int across = steep ? 1 : kTileSize;
            for (const int end = i + free; i < end; ++i) {
                const bool minorMoves = advance();
                if (steep) {
                    y[0] += dy[0];
                    if (minorMoves)
                        x[0] += dx[0];
                } else {
                    x[0] += dx[0];
                    if (minorMoves)
                        y[0] += dy[0];
                }
                const uint16_t* at[4];
                at[0] = &lum(x[0], y[0]);
                if (steep && (x[0] & (kTileSize - 1)) <= kTileSize - 4) {
                    emitRow(i, at[0]);
                    continue;
                }
                if (((steep ? x[0] : y[0]) & (kTileSize - 1)) <= kTileSize - 4) {
                    at[1] = at[0] + across;
                    at[2] = at[0] + 2 * across;
                    at[3] = at[0] + 3 * across;
                } else {
                    for (int j = 1; j < 4; ++j)
                        at[j] = steep ? &lum(x[0] + j, y[0]) : &lum(x[0], y[0] + j);
                }
                emit(i, at);
            }
            for (int j = 0; j < 4; ++j) {
                w[j].x = x[0] + (steep ? j : 0);
                w[j].y = y[0] + (steep ? 0 : j);
                w[j].phase = phase;
            }
            continue;
        }
        for (const int end = i + free; i < end; ++i) {
            const bool minorMoves = advance();
            const uint16_t* at[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                if (steep) {
                    y[j] += dy[j];
                    if (minorMoves)
                        x[j] += dx[j];
                } else {
                    x[j] += dx[j];
                    if (minorMoves)
                        y[j] += dy[j];
                }
                at[j] = &lum(x[j], y[j]);
            }
            emit(i, at);
        }
        for (int j = 0; j < 4; ++j) {
            w[j].x = x[j];
            w[j].y = y[j];
            w[j].phase = phase;
        }
    }
}

} // namespace

void ContrastIncreaser::gather(const LineStarts& s, LineRecord* lines, int& count) const
{
    const int P0 = firstPosition(minSide);
    count = 0;
    for (int j = 0; j < 4; ++j)
        count = std::max(count, s.length[j]);
    // Every lane is filled up to the same end, so no stale value of an earlier
    // use of the block enters the operator.
    const int forwardEnd = count + minSide + 96;
    const TileBlock<const uint16_t> lum(luminance, offsets);

    // The four lines a record at a time: a record is written once, not once
    // per lane, and neighbouring lines read the same cache lines together.
    // A lane outside the buffer starts where lane 0 does and repeats it.
    // Only the samples: the pre-filter keeps their unfiltered copy itself.
    LineWalker walkers[4];
    const auto start = [&] {
        for (int j = 0; j < 4; ++j)
            walkers[j] = LineWalker{s.x[j], s.y[j], s.steep ? s.sigma : 1, s.steep ? 1 : s.sigma, s.steep, s.step,
                                    0, width, height, panorama, padY, width - padX};
    };
    // The four words joined in a vector and converted at once (exact: they
    // are below 2^16): no conversion per lane and one store.
    const auto store = [lines, P0](int i, const uint16_t* const* at) {
        __m128i words = _mm_cvtsi32_si128(*at[0]);
        words = _mm_insert_epi16(words, *at[1], 2);
        words = _mm_insert_epi16(words, *at[2], 4);
        words = _mm_insert_epi16(words, *at[3], 6);
        _mm_store_ps(lines[P0 + i].vec[LineRecord::Value], _mm_cvtepi32_ps(words));
    };
    start();
    const uint16_t* first[4];
    for (int j = 0; j < 4; ++j)
        first[j] = &lum(s.x[j], s.y[j]);
    store(0, first);
    // Four words side by side: one load, widened.
    const auto storeRow = [lines, P0](int i, const uint16_t* at) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
        _mm_store_ps(lines[P0 + i].vec[LineRecord::Value],
                     _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())));
    };
    const auto after = [store](int i, const uint16_t* const* at) { store(i + 1, at); };
    const auto before = [store](int i, const uint16_t* const* at) { store(-1 - i, at); };
    const auto rowAfter = [storeRow](int i, const uint16_t* at) { storeRow(i + 1, at); };
    const auto rowBefore = [storeRow](int i, const uint16_t* at) { storeRow(-1 - i, at); };
    if (s.steep)
        walkLanes<true, true>(walkers, forwardEnd - 1, lum, after, rowAfter);
    else
        walkLanes<false, true>(walkers, forwardEnd - 1, lum, after, rowAfter);
    start();
    if (s.steep)
        walkLanes<true, false>(walkers, P0, lum, before, rowBefore);
    else
        walkLanes<false, false>(walkers, P0, lum, before, rowBefore);
}

void ContrastIncreaser::scatter(const LineStarts& s, const OutputRecord* output, int count)
{
    const int k = s.step;
    // Lanes outside the buffer (they repeat lane 0 and are not scattered)
    // come after the others.
    int lanes = 0;
    while (lanes < 4 && s.inside[lanes])
        ++lanes;
    int len[4];
    int shortest = count;
    for (int j = 0; j < lanes; ++j) {
        len[j] = std::min(s.length[j], count);
        shortest = std::min(shortest, len[j]);
    }
    // The three outputs of each lane as PackOutput::add packs them. They lie
    // in 0 .. 65535 (finishLines clamps them), where the vector conversion
    // truncates as the unsigned one does. Their fields do not overlap, so
    // each lane's low and high halves are built at 32 bits with ors and only
    // joined into words at the end.
    const auto pack = [output](int i, uint64_t* words) {
        const __m128i out0 = truncToInt(output[i].get(0)).v, out1 = truncToInt(output[i].get(1)).v,
                      out2 = truncToInt(output[i].get(2)).v;
        const __m128i low = _mm_or_si128(out0, _mm_slli_epi32(out2, 20));
        const __m128i high = _mm_or_si128(_mm_srli_epi32(out2, 12), _mm_slli_epi32(out1, 8));
        _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_unpacklo_epi32(low, high));
        _mm_store_si128(reinterpret_cast<__m128i*>(words + 2), _mm_unpackhi_epi32(low, high));
    };
    const TileBlock<PackOutput> at(sums, offsets);

    // While every lane is inside the lanes move alike: one walk, each lane at
    // a fixed offset from it.
    int dx[4], dy[4];
    for (int j = 0; j < 4; ++j) {
        dx[j] = s.x[j] - s.x[0];
        dy[j] = s.y[j] - s.y[0];
    }
    // Four lanes side by side across the line (as the gather finds them):
    // while lane 0 is not among the last three of its tile's row (column),
    // the others' elements follow its own.
    bool adjacent = lanes == 4;
    for (int j = 1; j < 4; ++j)
        adjacent = adjacent && dx[j] == (s.steep ? j : 0) && dy[j] == (s.steep ? 0 : j);
    const int across = s.steep ? 1 : kTileSize;
    int x = s.x[0], y = s.y[0], phase = 0;
    int aheadX = x, aheadY = y, aheadPhase = 0;
    for (int i = 0; i < kPrefetchAhead; ++i)
        stepAlong(aheadX, aheadY, aheadPhase, s.steep, s.sigma, k);
    alignas(16) uint64_t words[4];
    int i = 0;
    for (; i < shortest; ++i) {
        if (i + kPrefetchAhead < shortest) {
            if (adjacent && ((s.steep ? aheadX : aheadY) & (kTileSize - 1)) <= kTileSize - 4) {
                // Side by side in a row the four lie in lane 0's cache line or
                // lane 3's.
                const PackOutput* ahead = &at(aheadX, aheadY);
                __builtin_prefetch(ahead, 1);
                if (s.steep) {
                    __builtin_prefetch(ahead + 3, 1);
                } else {
                    __builtin_prefetch(ahead + kTileSize, 1);
                    __builtin_prefetch(ahead + 2 * kTileSize, 1);
                    __builtin_prefetch(ahead + 3 * kTileSize, 1);
                }
            } else {
#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
                    if (j < lanes)
                        __builtin_prefetch(&at(aheadX + dx[j], aheadY + dy[j]), 1);
            }
            stepAlong(aheadX, aheadY, aheadPhase, s.steep, s.sigma, k);
        }
        pack(i, words);
        if (adjacent && ((s.steep ? x : y) & (kTileSize - 1)) <= kTileSize - 4) {
            PackOutput* to = &at(x, y);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                to[j * across].bits += words[j];
        } else {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                if (j < lanes)
                    at(x + dx[j], y + dy[j]).bits += words[j];
        }
        stepAlong(x, y, phase, s.steep, s.sigma, k);
    }
    for (int j = 0; j < lanes; ++j) {
        int lx = x + dx[j], ly = y + dy[j], lphase = phase;
        for (int li = i; li < len[j]; ++li) {
            pack(li, words);
            at(lx, ly).bits += words[j];
            stepAlong(lx, ly, lphase, s.steep, s.sigma, k);
        }
    }
}

// ---------------------------------------------------------------------------
// Line operations

void ContrastIncreaser::prepareLines(LineRecord* lines, int count) const
{
    // The samples pre-filtered towards their blurred surround, the pyramid's
    // first level built as they come; then each level from the one before.
    const int L = lineLength(count, minSide);
    const int r = std::max(minSide / 4, 1);
    std::unique_ptr<Float4[]> scratch(new Float4[blurScratchEntries(r)]);
    lanes->compress(lines, L, r, scratch.get(), maxLevel >= 1);
    const PyramidLayout layout(L, maxLevel);
    for (int s = 1; s < maxLevel; ++s)
        lanes->pyramidLevel(lines + layout.offset[s], lines + layout.offset[s + 1], layout.length[s + 1]);
}

void ContrastIncreaser::processLines(const LineRecord* lines, OutputRecord* output, int count) const
{
    const int n = radiusCount;
    const float e = 1.0f / (static_cast<float>(std::max(minSide, 700)) * 0.0009380863f * 12.0f);

    // Envelope i + r of one position is envelope i' - r of position i' = i + 2r:
    // each level's envelopes are computed once per chunk of the line, into
    // the table (minima, maxima and, for the levels that serve short radii,
    // detail envelopes: short radii come first, so their levels do too). The
    // table is the context's, borrowed for the call.
    struct Lease {
        WorkBufferPool* tables;
        void* block;
        ~Lease()
        {
            if (block)
                tables->push(block);
        }
    } lease{envelopeTables.get(), n > 0 && envelopeTables ? envelopeTables->take() : nullptr};
    Float4* table = static_cast<Float4*>(lease.block);
    const int shortEnd = std::min(nearCount, n);
    const int shortLevels = shortEnd > 0 ? radii[shortEnd - 1].level : -1;
    operatorByChunks(lines, output, count, table, table + 2 * envelopeCount, shortLevels, e);
}

void ContrastIncreaser::operatorByChunks(const LineRecord* lines, OutputRecord* output, int count, Float4* mnArray,
                                     Float4* middle, int shortLevels, float e) const
{
    // A chunk of the line at a time, with the envelopes it reads: a level
    // whose radii reach little beyond the chunk in one window around it, one
    // of longer reach in a window per radius and side. The table then stays
    // in the second-level cache; a whole line's, megabytes, left the fill and
    // the radius loop waiting on memory once every thread ran them. The
    // minima, maxima and detail envelopes lie in three arrays, and each
    // window holds kSpare entries more for the last vector of the chunk.
    // Whatever the chunk, a level's windows need no more entries than its
    // table for the whole line would (count + 2 reach + kSpare).
    constexpr int kChunk = 128; // a multiple of the operator's block
    const int P0 = firstPosition(minSide);
    const int n = radiusCount;
    Float4* mxArray = mnArray + envelopeCount;
    const LevelReach reach(radii, radiusCount);
    const PyramidLayout layout(lineLength(count, minSide), maxLevel);
    const auto fill = lanes->envelopes;
    const int longest = std::min(count, kChunk);
    int radiiAt[32] = {};
    for (int j = 0; j < n; ++j)
        if (radii[j].level < 32)
            ++radiiAt[radii[j].level];
    bool shared[32];
    for (int s = 0; s < 32; ++s)
        shared[s] = 2LL * reach.radius[s] + longest + kSpare <= 2LL * radiiAt[s] * (longest + kSpare);

    int right[256], left[256];
    Float4 stepScale[256];
    for (int j = 0; j < n; ++j)
        stepScale[j] = Float4(static_cast<float>(radii[j].radius) * e);
    const OperatorTables tables{mnArray, mxArray, middle, right, left, stepScale, n, nearCount, e};
    for (int c = P0; c < P0 + count; c += kChunk) {
        const int m = std::min(kChunk, P0 + count - c);
        int used = 0;
        for (int s = 0; s <= maxLevel && s < 32; ++s) {
            if (reach.radius[s] == 0)
                continue;
            // Positions [from, to) into the next entries; the table index of
            // position 0.
            const auto window = [&](int from, int to) {
                // The fill stores whole vectors of four positions from a
                // multiple of four on: each then fills one cache line.
                used += (from - used) & 3;
                fill(s == 0 ? lines : lines + layout.offset[s], s, layout.length[s] - 1, from, to, mnArray + used,
                     mxArray + used, s <= shortLevels ? middle + used : nullptr);
                const int start = used - from;
                used += to - from;
                return start;
            };
            if (shared[s]) {
                const int start = window(c - reach.radius[s], c + m + reach.radius[s] + kSpare);
                for (int j = 0; j < n; ++j)
                    if (radii[j].level == s) {
                        right[j] = start + radii[j].radius;
                        left[j] = start - radii[j].radius;
                    }
                continue;
            }
            for (int j = 0; j < n; ++j)
                if (radii[j].level == s) {
                    const int r = radii[j].radius;
                    right[j] = window(c + r, c + r + m + kSpare) + r;
                    left[j] = window(c - r, c - r + m + kSpare) - r;
                }
        }
        lanes->operatorLoop(tables, lines, output + (c - P0), m, c);
    }
}

void ContrastIncreaser::finishLines(LineRecord* lines, OutputRecord* output, int count) const
{
    if (count <= 0)
        return;
    LineRecord* line = lines + firstPosition(minSide);
    const int R = std::max(filterSide / 15, 1);
    std::unique_ptr<Float4[]> scratch(new Float4[finishScratchEntries(R)]);
    lanes->finish(line, output, count, R, scratch.get());
}
