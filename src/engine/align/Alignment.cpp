#include "engine/align/Alignment.h"

#include "engine/common/EngineThreads.h"
#include "engine/align/MatchCosts.h"
#include "engine/align/PyramidLanes.h"
#include "engine/common/KernelTarget.h"
#include "image/Float4.h"
#include "image/Progress.h"
#include "image/PixelBlocks.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

namespace {

// Luminance of the current exposure at and above which a pixel is saturated.
constexpr unsigned kSaturated = 61600;
// Differences above a fifth of the range are outliers of the first matching pass.
constexpr int kOutlier = 13107;
// The normalised planes span kFloor .. 65535.
constexpr unsigned kFloor = 8192;
constexpr unsigned kSpan = 65535 - kFloor;
constexpr int kStepsPerLevel = 10;
constexpr int kCornerLevelSide = 512;

// Calls f with the image as its ImageRGB type.
template <typename F>
void withColorImage(Image& image, F&& f)
{
    if (auto* i = dynamic_cast<ImageRgb8*>(&image))
        f(*i);
    else if (auto* i = dynamic_cast<ImageRgb16*>(&image))
        f(*i);
    else if (auto* i = dynamic_cast<ImageRgbFloat*>(&image))
        f(*i);
    else if (auto* i = dynamic_cast<ImageRgbx8*>(&image))
        f(*i);
    else
        throw std::runtime_error("Only plain RGB images can be aligned.");
}

template <typename F>
void withColorImage(const Image& image, F&& f)
{
    withColorImage(const_cast<Image&>(image), [&](auto& i) { f(static_cast<const std::decay_t<decltype(i)>&>(i)); });
}

// Writes the luminance of elements [0, w) x [0, h) of tile t of an image
// into the same elements of out (a tile of a plane of the image's size).
using TileLuminance = std::function<void(int t, int w, int h, unsigned short* out)>;

template <typename Color>
void tileLuminance(const ImageRGB<Color>& image, int t, int w, int h, unsigned short* out)
{
    const Color* in = image.tile(t).pixels;
    const pyramid_lanes::Kernels& k = pyramid_lanes::kernels();
    const auto row = forColor<Color>(k.luminanceRgb8, k.luminanceRgbx8, k.luminanceRgb16, k.luminanceRgbFloat);
    for (int j = 0; j < h; ++j)
        row(in + j * kTileSize, w, out + j * kTileSize);
}

TileLuminance tileLuminance(const Image& image)
{
    TileLuminance result;
    withColorImage(image, [&](const auto& typed) {
        const auto* source = &typed;
        result = [source](int t, int w, int h, unsigned short* out) { tileLuminance(*source, t, w, h, out); };
    });
    return result;
}

// Runs body(t, w, h) for every tile of a width x height buffer, w x h being
// the tile's part inside the picture; tasks take rows of tiles.
template <typename Body>
void forEachTile(int width, int height, int threads, Body&& body)
{
    const int tilesX = (width + kTileSize - 1) / kTileSize, tilesY = (height + kTileSize - 1) / kTileSize;
    parallelFor(0, tilesY, 1, [&](int ty) {
        const int h = std::min(kTileSize, height - ty * kTileSize);
        for (int tx = 0; tx < tilesX; ++tx)
            body(ty * tilesX + tx, std::min(kTileSize, width - tx * kTileSize), h);
    }, threads);
}

constexpr int kLevels = 65536;

// Counts of the 16-bit values, one table per worker, added up afterwards.
class LevelCounts {
public:
    LevelCounts(int threads) : threads(threads), tables(size_t(threads) * kLevels, 0) {}
    uint32_t* forWorker() { return &tables[size_t(threadWorkerIndex) * kLevels]; }
    // The sums over the workers, into the first table.
    const uint32_t* total()
    {
        parallelFor(0, threads, 1, [&](int part) {
            const int b0 = part * (kLevels / threads), b1 = part + 1 == threads ? kLevels : b0 + kLevels / threads;
            for (int w = 1; w < threads; ++w)
                for (int b = b0; b < b1; ++b)
                    tables[b] += tables[size_t(w) * kLevels + b];
        }, threads);
        return tables.data();
    }

private:
    int threads;
    std::vector<uint32_t> tables;
};

// Histogram matching without materialising the sorts: sorting the current
// luminances and the target values side by side puts the run of luminance k
// at the ranks after all smaller luminances, and the targets at those ranks
// are read off the targets' counts. table[k] = the truncated 64-bit mean of
// the targets over the ranks of luminance k (k present).
void matchCounts(const uint32_t* current, const uint32_t* target, unsigned short* table)
{
    int level = 0;
    uint64_t leftAtLevel = target[0];
    for (int k = 0; k < kLevels; ++k) {
        const uint64_t n = current[k];
        table[k] = 0;
        if (n == 0)
            continue;
        uint64_t sum = 0;
        for (uint64_t need = n; need > 0;) {
            while (leftAtLevel == 0)
                leftAtLevel = target[++level];
            const uint64_t take = std::min(need, leftAtLevel);
            sum += take * unsigned(level);
            need -= take;
            leftAtLevel -= take;
        }
        table[k] = static_cast<unsigned short>(sum / n);
    }
}

// The displacements of t divided by factor (they are multiples of it).
AlignmentTransform inLevelPixels(const AlignmentTransform& t, int factor)
{
    AlignmentTransform level;
    level.topLeftX = t.topLeftX / factor;
    level.topLeftY = t.topLeftY / factor;
    level.topRightX = t.topRightX / factor;
    level.topRightY = t.topRightY / factor;
    level.bottomRightX = t.bottomRightX / factor;
    level.bottomRightY = t.bottomRightY / factor;
    level.bottomLeftX = t.bottomLeftX / factor;
    level.bottomLeftY = t.bottomLeftY / factor;
    return level;
}

// Elements [x0, x1) of row y as floats, into out[x0 ..).
void planeRowToFloat(const match_costs::Kernels& kernels, const Buffer2D<unsigned short>& plane, int y, int x0,
                     int x1, float* out)
{
    for (int x = x0; x < x1;) {
        const int run = std::min(x1 - x, kTileSize - (x & (kTileSize - 1)));
        kernels.wordsToFloats(&plane.element(x, y), run, out + x);
        x += run;
    }
}

void addMargins(AlignmentTransform& t, const TransformMargins& m)
{
    t.marginLeft = std::max(t.marginLeft, m.left);
    t.marginRight = std::max(t.marginRight, m.right);
    t.marginTop = std::max(t.marginTop, m.top);
    t.marginBottom = std::max(t.marginBottom, m.bottom);
}

void addMoves(AlignmentTransform& t, const AlignmentTransform& move)
{
    t.topLeftX += move.topLeftX;
    t.topLeftY += move.topLeftY;
    t.topRightX += move.topRightX;
    t.topRightY += move.topRightY;
    t.bottomRightX += move.bottomRightX;
    t.bottomRightY += move.bottomRightY;
    t.bottomLeftX += move.bottomLeftX;
    t.bottomLeftY += move.bottomLeftY;
}

} // namespace

void alignExposures(std::vector<std::shared_ptr<Image>>& images, bool rawSource,
                    const std::function<bool()>& isCurrent, float* progress)
{
    const size_t n = images.size();
    if (n < 2 || (rawSource && n < 3))
        return;
    for (const auto& image : images) {
        if (!image)
            throw std::runtime_error("Only plain RGB images can be aligned.");
        withColorImage(*image, [](auto&) {});
        if (image->width() != images[0]->width() || image->height() != images[0]->height())
            throw std::runtime_error("The exposures differ in size.");
    }
    // The luminance counts of a pair are 32-bit.
    if (images[0]->width() > 65535 || images[0]->height() > 65535)
        throw std::runtime_error("Pictures wider or taller than 65535 pixels cannot be aligned.");
    for (auto& image : images)
        withColorImage(*image, [](auto& typed) {
            if (typed.lazy)
                typed.materialize(0, 0, typed.width(), typed.height(), typed.width(), typed.height());
        });
    ImageAligner aligner(images[0]->width(), images[0]->height(), isCurrent, progress);
    aligner.alignSeries(images, rawSource);
}

ImageAligner::ImageAligner(int width, int height, const std::function<bool()>& isCurrent, float* progress)
    : width(width), height(height), referencePlane(width, height, Buffer2DUninitialized{}),
      currentPlane(width, height, Buffer2DUninitialized{}), sourcePlane(width, height, Buffer2DUninitialized{}),
      progress(progress), isCurrent(isCurrent)
{
}

void ImageAligner::step()
{
    addProgress(progress, progressStep);
}

std::vector<AlignmentTransform> ImageAligner::alignSeries(std::vector<std::shared_ptr<Image>>& images, bool rawSource)
{
    const int n = static_cast<int>(images.size());
    const int first = rawSource ? 2 : 1;
    progressStep = 1.0f / static_cast<float>(10 * n - 9 * first - 1);
    std::stable_sort(images.begin(), images.end(),
                     [](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
                         return a->mean < b->mean;
                     });
    std::vector<AlignmentTransform> transforms(n);

    for (int o = first; o < n; ++o) {
        preparePair(*images[o - 1], *images[o]);
        if (!isCurrent())
            return transforms;
        transforms[o] = searchTransform(transforms[o - 1]);
        if (!isCurrent())
            return transforms;
        withColorImage(*images[o], [&](auto& typed) { warpImage(typed, transforms[o]); });
        if (!isCurrent())
            return transforms;
    }

    // Every image ends in the frame of image first - 1; the common area is
    // what no transform's margin spoils.
    TransformMargins common;
    for (int o = first; o < n; ++o) {
        const TransformMargins m = transformMargins(transforms[o]);
        common.left = std::max(common.left, m.left);
        common.right = std::max(common.right, m.right);
        common.top = std::max(common.top, m.top);
        common.bottom = std::max(common.bottom, m.bottom);
    }
    if (width - common.left - common.right <= 0 || height - common.top - common.bottom <= 0)
        throw std::runtime_error("The exposures could not be aligned: they have no area in common.");

    for (int k = 0; k < n; ++k) {
        std::shared_ptr<Image> cropped;
        withColorImage(*images[k], [&](const auto& typed) {
            cropped = cropImage(typed, common.left, common.right, common.top, common.bottom);
        });
        step();
        cropped->filePath = images[k]->filePath;
        cropped->computeMean();
        cropped->setColorProfile(images[k]->colorProfile);
        images[k] = std::move(cropped);
        if (!isCurrent())
            return transforms;
    }
    return transforms;
}

void ImageAligner::preparePair(const Image& reference, const Image& current)
{
    // Sorting every pixel by luminance and giving each run of equal luminance
    // the mean of the sorted targets at its ranks is a function of the
    // luminance alone: both histogram-matching passes are lookup tables built
    // from counts, and only the counting part of the counting sorts is needed.
    const int threads = engineThreadCount();
    const TileLuminance referenceLuminance = tileLuminance(reference);
    const TileLuminance currentLuminance = tileLuminance(current);
    LevelCounts currentCounts(threads), targetCounts(threads);
    forEachTile(width, height, threads, [&](int t, int w, int h) {
        unsigned short* r = referencePlane.tile(t).pixels;
        unsigned short* c = sourcePlane.tile(t).pixels;
        referenceLuminance(t, w, h, r);
        currentLuminance(t, w, h, c);
        uint32_t* ownCurrent = currentCounts.forWorker();
        uint32_t* ownTarget = targetCounts.forWorker();
        for (int j = 0; j < h; ++j)
            for (int i = j * kTileSize; i < j * kTileSize + w; ++i) {
                ++ownCurrent[c[i]];
                ++ownTarget[std::min(r[i], c[i])];
            }
    });
    const uint32_t* currentTotal = currentCounts.total();
    if (!isCurrent())
        return;
    step();

    // Pass 0: the targets are min(reference, current).
    std::vector<unsigned short> matched(kLevels);
    matchCounts(currentTotal, targetCounts.total(), matched.data());
    if (!isCurrent())
        return;
    step();

    // Pass 1: the targets are the reference, its outliers against the first
    // match replaced by the matched value.
    LevelCounts referenceCounts(threads);
    forEachTile(width, height, threads, [&](int t, int w, int h) {
        const unsigned short* r = referencePlane.tile(t).pixels;
        const unsigned short* c = sourcePlane.tile(t).pixels;
        uint32_t* own = referenceCounts.forWorker();
        for (int j = 0; j < h; ++j)
            for (int i = j * kTileSize; i < j * kTileSize + w; ++i) {
                const unsigned short m = matched[c[i]];
                ++own[std::abs(int(r[i]) - int(m)) > kOutlier ? m : r[i]];
            }
    });
    if (!isCurrent())
        return;
    step();
    matchCounts(currentTotal, referenceCounts.total(), matched.data());
    if (!isCurrent())
        return;
    step();
    if (!isCurrent())
        return;
    step();

    // The peak of the matched luminance over the unsaturated pixels, and the
    // normalisation of both planes as tables.
    unsigned peak = 1;
    for (unsigned k = 0; k < kSaturated; ++k)
        if (currentTotal[k])
            peak = std::max<unsigned>(peak, matched[k]);
    std::vector<unsigned short> currentTable(kLevels), referenceTable(kLevels);
    for (unsigned k = 0; k < unsigned(kLevels); ++k) {
        const unsigned v = k < kSaturated ? unsigned(matched[k]) * kSpan / peak : 65535u;
        currentTable[k] = static_cast<unsigned short>(std::min(v + kFloor, 65535u));
        referenceTable[k] = static_cast<unsigned short>(std::min(k * kSpan / peak + kFloor, 65535u));
    }
    forEachTile(width, height, threads, [&](int t, int w, int h) {
        unsigned short* r = referencePlane.tile(t).pixels;
        unsigned short* s = sourcePlane.tile(t).pixels;
        unsigned short* c = currentPlane.tile(t).pixels;
        for (int j = 0; j < h; ++j)
            for (int i = j * kTileSize; i < j * kTileSize + w; ++i) {
                r[i] = referenceTable[r[i]];
                c[i] = s[i] = currentTable[s[i]];
            }
    });
    step();
}

AlignmentTransform ImageAligner::searchTransform(AlignmentTransform& previous)
{
    AlignmentTransform t;
    const int top = static_cast<int>(std::log(static_cast<float>(std::min(width, height)) + 0.1f) / std::log(2.0f)) - 5;
    if (top < 0)
        return t;
    std::vector<Buffer2D<unsigned short>> referenceLevels = downscalePyramid(referencePlane, top);
    std::vector<Buffer2D<unsigned short>> sourceLevels = downscalePyramid(sourcePlane, top);
    for (int level = top; level >= 0; --level) {
        const int factor = 1 << level;
        // Coarse levels warp a box-averaged copy of the source by the
        // transform in level pixels (every move so far is a whole number of
        // them), which costs 1 / factor^2 of warping the full plane and
        // averaging it again; level 0 works on the planes themselves.
        Buffer2D<unsigned short> currentLevel;
        const Buffer2D<unsigned short>& referenceLevel = referenceLevels[level];
        const Buffer2D<unsigned short>& sourceLevel = sourceLevels[level];
        if (factor > 1)
            currentLevel = downscale(sourceLevel, 1);
        const Buffer2D<unsigned short>& reference = factor > 1 ? referenceLevel : referencePlane;
        Buffer2D<unsigned short>& current = factor > 1 ? currentLevel : currentPlane;
        auto rewarp = [&] {
            if (factor > 1)
                warpPlane(sourceLevel, currentLevel, inLevelPixels(t, factor));
            else
                warpPlane(sourcePlane, currentPlane, t);
        };
        if (!t.isIdentity())
            rewarp();

        float best[4];
        // First the picture moves as a whole, then each corner on its own.
        // Corners moved apart cannot be brought back together by whole-picture
        // candidates, and on small planes the costs of single corners are too
        // noisy to split them safely: corners move alone only on the finest
        // level and on levels whose shorter side has kCornerLevelSide pixels.
        const bool cornersAlone = level == 0 || std::min(width, height) / factor >= kCornerLevelSide;
        for (const bool wholePicture : {true, false}) {
            if (!wholePicture && !cornersAlone)
                continue;
            std::fill(best, best + 4, FLT_MAX);
            for (int i = 0; i < kStepsPerLevel; ++i) {
                const AlignmentTransform move =
                    matchStep(reference, current, factor, previous.marginLeft, previous.marginRight,
                              previous.marginTop, previous.marginBottom, &best[0], &best[1], &best[2], &best[3],
                              wholePicture);
                if (move.isIdentity())
                    break;
                addMoves(t, move);
                const TransformMargins m = transformMargins(t);
                addMargins(previous, m);
                addMargins(t, m);
                rewarp();
                if (!isCurrent())
                    return t;
            }
        }
        if (!isCurrent())
            return t;
        if (level <= 2)
            step();
    }
    return t;
}

namespace {

// The pixels a matching step compares: the window the margins of both
// transforms leave (xS .. xE, yS .. yE, which give the corner weights) less
// its border, so that every candidate lies on the plane.
struct MatchWindow {
    int xS, xE, yS, yE;
    int x0, x1, y0, y1;

    MatchWindow(int w, int h, int factor, int left, int right, int top, int bottom)
        : xS(left / factor + 1), xE(w - right / factor - 3), yS(top / factor + 1), yE(h - bottom / factor - 3),
          x0(std::max(xS + 1, 1)), x1(std::min(xE - 1, w - 1)), y0(std::max(yS + 1, 1)), y1(std::min(yE - 1, h - 1))
    {
    }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int rows() const { return y1 - y0; }
};

// The costs of every row of the window: 12 records a row, per corner and dy
// the three dx side by side in the lanes (the whole picture: the first three
// only). Summed by the caller in row order, so that the result does not
// depend on which worker took which row.
std::vector<Float4> rowCostsOf(const Buffer2D<unsigned short>& reference, const Buffer2D<unsigned short>& current,
                               const MatchWindow& m, bool wholePicture)
{
    const int w = reference.width;
    const int x0 = m.x0, x1 = m.x1, y0 = m.y0, y1 = m.y1;
    const float norm = std::fabs(static_cast<float>(m.yS + m.yE) * static_cast<float>(m.xS + m.xE) * 0.25f);
    const float inverseArea = 1.0f / (static_cast<float>(m.xE - m.xS) * static_cast<float>(m.yE - m.yS));
    const int threads = engineThreadCount();
    const match_costs::Kernels& kernels =
        kernelTable(match_costs::sse2::kKernels, match_costs::avx2::kKernels, match_costs::avx512::kKernels);

    std::vector<Float4> rowCosts(size_t(m.rows()) * 12);
    // Four float rows per worker (reference, and current at y - 1, y, y + 1),
    // with a spare element so that a four-lane load at x - 1 stays inside.
    const int stride = w + 4;
    std::vector<float> scratch(size_t(threads) * 4 * stride, 0.0f);
    // Tasks take blocks of rows so that each current row is converted once
    // per block, not three times.
    constexpr int kBlockRows = 16;
    // The column factors of the corner weights, shared by every row (and
    // three spare columns, for the widest kernel's last loads).
    std::vector<Float4> columnWeights(size_t(x1 - x0) + 3);
    for (int x = x0; x < x1; ++x) {
        const float fromRight = static_cast<float>(m.xE - x), fromLeft = static_cast<float>(m.xS - x);
        columnWeights[x - x0] = Float4(fromRight, fromLeft, fromLeft, fromRight);
    }
    const float* weights = reinterpret_cast<const float*>(columnWeights.data());
    parallelFor(0, (m.rows() + kBlockRows - 1) / kBlockRows, 1, [&](int block) {
        float* ref = &scratch[size_t(threadWorkerIndex) * 4 * stride];
        float* cur[3] = {ref + stride, ref + 2 * stride, ref + 3 * stride};
        const int firstRow = y0 + block * kBlockRows, endRow = std::min(y1, firstRow + kBlockRows);
        planeRowToFloat(kernels, current, firstRow - 1, x0 - 1, x1 + 1, cur[0]);
        planeRowToFloat(kernels, current, firstRow, x0 - 1, x1 + 1, cur[1]);
        for (int y = firstRow; y < endRow; ++y) {
            if (y > firstRow)
                std::rotate(cur, cur + 1, cur + 3);
            planeRowToFloat(kernels, current, y + 1, x0 - 1, x1 + 1, cur[2]);
            planeRowToFloat(kernels, reference, y, x0 - 1, x1 + 1, ref);
            const float* up = cur[0];
            const float* mid = cur[1];
            const float* down = cur[2];
            const float fromBottom = static_cast<float>(m.yE - y), fromTop = static_cast<float>(m.yS - y);
            const float rowWeights[4] = {fromBottom, fromBottom, fromTop, fromTop};
            Float4* out = &rowCosts[size_t(y - y0) * 12];
            if (wholePicture) {
                // The three dx side by side in the lanes.
                Float4 cost[3];
                kernels.addWholeCosts(ref, up, mid, down, weights, x0, x1, rowWeights, norm,
                                      reinterpret_cast<float*>(cost));
                for (int dy = 0; dy < 3; ++dy)
                    out[dy] = cost[dy];
                continue;
            }
            // The four corners side by side in the lanes: all 36 lanes carry a
            // candidate, and the weights need no broadcasts.
            Float4 cost[3][3];
            kernels.addCornerCosts(ref, up, mid, down, weights, x0, x1, rowWeights, norm, inverseArea,
                                   reinterpret_cast<float*>(&cost[0][0]));
            // Back to the layout of the totals: per corner and dy, dx in the lanes.
            for (int dy = 0; dy < 3; ++dy) {
                Float4 lanes[4] = {cost[dy][0], cost[dy][1], cost[dy][2], Float4()};
                transpose(lanes);
                for (int c = 0; c < 4; ++c)
                    out[c * 3 + dy] = lanes[c];
            }
        }
    }, threads);
    return rowCosts;
}

// Per corner c and dy, the three dx's costs over the window: the rows'
// costs summed in row order (the whole picture's for every corner).
struct StepCosts {
    Float4 total[4][3];
};
StepCosts sumRowCosts(const std::vector<Float4>& rowCosts, int rows, bool wholePicture)
{
    StepCosts costs;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < (wholePicture ? 1 : 4); ++c)
            for (int dy = 0; dy < 3; ++dy)
                costs.total[c][dy] += rowCosts[size_t(r) * 12 + c * 3 + dy];
    if (wholePicture)
        for (int c = 1; c < 4; ++c)
            for (int dy = 0; dy < 3; ++dy)
                costs.total[c][dy] = costs.total[0][dy];
    return costs;
}

// Each corner's move of least cost, in plane pixels (factor per step),
// where it beats the least mean cost bests[c] seen on the level; that is
// then lowered to it.
AlignmentTransform cheapestMoves(const StepCosts& costs, float perPixel, int factor, float* const bests[4],
                                 bool wholePicture)
{
    AlignmentTransform moves;
    int* fields[4][2] = {{&moves.topLeftX, &moves.topLeftY},
                         {&moves.topRightX, &moves.topRightY},
                         {&moves.bottomRightX, &moves.bottomRightY},
                         {&moves.bottomLeftX, &moves.bottomLeftY}};
    for (int c = 0; c < 4; ++c) {
        // The zero move is the first candidate, so that on equal costs the
        // corner stays where it is (flat or identical planes give no move),
        // and a move must do better than staying in the present state.
        float best = costs.total[c][1][1];
        int bestX = 0, bestY = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const float cost = costs.total[c][dy + 1][dx + 1];
                if (cost < best) {
                    best = cost;
                    bestX = dx;
                    bestY = dy;
                }
            }
        // A corner moving on its own is judged by an approximation, which can
        // favour a move and then its reverse: its move must also beat the
        // least mean cost seen on the level.
        const float mean = best * perPixel;
        if (!wholePicture && !(mean < *bests[c]))
            continue;
        *bests[c] = mean;
        *fields[c][0] = bestX * factor;
        *fields[c][1] = bestY * factor;
    }
    return moves;
}

} // namespace

AlignmentTransform ImageAligner::matchStep(const Buffer2D<unsigned short>& reference,
                                           const Buffer2D<unsigned short>& current, int factor, int left, int right,
                                           int top, int bottom, float* best0, float* best1, float* best2,
                                           float* best3, bool wholePicture)
{
    const MatchWindow window(reference.width, reference.height, factor, left, right, top, bottom);
    if (window.empty())
        return AlignmentTransform();
    const std::vector<Float4> rowCosts = rowCostsOf(reference, current, window, wholePicture);
    const StepCosts costs = sumRowCosts(rowCosts, window.rows(), wholePicture);
    const float perPixel = 1.0f / static_cast<float>(window.rows() * (window.x1 - window.x0));
    float* const bests[4] = {best0, best1, best2, best3};
    return cheapestMoves(costs, perPixel, factor, bests, wholePicture);
}

Buffer2D<unsigned short> ImageAligner::downscale(const Buffer2D<unsigned short>& plane, int factor)
{
    if (factor == 1) {
        Buffer2D<unsigned short> copy(plane.width, plane.height, Buffer2DUninitialized{});
        copyPlane(plane, copy);
        return copy;
    }
    const int w = plane.width / factor, h = plane.height / factor;
    Buffer2D<unsigned short> out(w, h, Buffer2DUninitialized{});
    int shift = 0;
    while ((1 << shift) < factor)
        ++shift;
    if ((1 << shift) != factor)
        throw std::invalid_argument("downscale: the factor must be a power of two");
    const int threads = engineThreadCount();
    std::vector<uint64_t> sums(size_t(threads) * w);
    parallelFor(0, h * factor, factor, [&](int y) {
        uint64_t* sum = &sums[size_t(threadWorkerIndex) * w];
        std::fill(sum, sum + w, 0);
        for (int j = 0; j < factor; ++j) {
            for (int x = 0; x < w * factor; x += kTileSize) {
                const unsigned short* row = &plane.element(x, y + j);
                const int end = std::min(kTileSize, w * factor - x);
                for (int i = 0; i < end; ++i)
                    sum[(x + i) >> shift] += row[i];
            }
        }
        // The area is a power of two: a shift, not a 64-bit division per element.
        for (int x = 0; x < w; ++x)
            out.element(x, y / factor) = static_cast<unsigned short>(sum[x] >> (2 * shift));
    }, threads);
    return out;
}

namespace {

// Sums of the 2 x 2 blocks of a w x h array of sums (row-major), into
// (w / 2) x (h / 2) sums; out(x, y) >> shift is written into level (x, y).
template <typename In, typename Out>
void sumBlocks(const In* in, int w, int h, Out* out, Buffer2D<unsigned short>& level, int shift, int threads)
{
    const int w2 = w / 2, h2 = h / 2;
    parallelFor(0, h2, 1, [&](int y) {
        const In* a = in + size_t(2 * y) * w;
        const In* b = a + w;
        Out* o = out + size_t(y) * w2;
        for (int x = 0; x < w2; ++x)
            o[x] = Out(a[2 * x]) + Out(a[2 * x + 1]) + Out(b[2 * x]) + Out(b[2 * x + 1]);
        for (int x = 0; x < w2; x += kTileSize) {
            unsigned short* row = &level.element(x, y);
            const int end = std::min(kTileSize, w2 - x);
            for (int i = 0; i < end; ++i)
                row[i] = static_cast<unsigned short>(o[x + i] >> shift);
        }
    }, threads);
}

} // namespace

std::vector<Buffer2D<unsigned short>> ImageAligner::downscalePyramid(const Buffer2D<unsigned short>& plane, int top)
{
    std::vector<Buffer2D<unsigned short>> levels(std::max(top, 0) + 1);
    if (top < 1)
        return levels;
    const int threads = engineThreadCount();
    // Level 1 from the plane, every further level from the exact block sums
    // of the one below: each level is the truncated mean of its own blocks,
    // as downscale computes it, for one read of the plane. Level 1 sums fit
    // 32 bits; the others take 64 (blocks of up to 65535^2 pixels).
    int w = plane.width / 2, h = plane.height / 2;
    const PixelArray<uint32_t> firstSums = allocatePixelArray<uint32_t>(size_t(w) * h);
    levels[1] = Buffer2D<unsigned short>(w, h, Buffer2DUninitialized{});
    const auto firstLevel = pyramid_lanes::kernels().firstLevel;
    parallelFor(0, h, 1, [&](int y) {
        uint32_t* o = &firstSums[size_t(y) * w];
        // An input tile's row gives half an output tile's row.
        for (int x = 0; x < 2 * w; x += kTileSize)
            firstLevel(&plane.element(x, 2 * y), &plane.element(x, 2 * y + 1), std::min(kTileSize, 2 * w - x),
                       o + x / 2, &levels[1].element(x / 2, y));
    }, threads);
    PixelArray<uint64_t> sums;
    for (int level = 2; level <= top; ++level) {
        PixelArray<uint64_t> next = allocatePixelArray<uint64_t>(size_t(w / 2) * (h / 2));
        levels[level] = Buffer2D<unsigned short>(w / 2, h / 2, Buffer2DUninitialized{});
        if (level == 2)
            sumBlocks(firstSums.get(), w, h, next.get(), levels[level], 2 * level, threads);
        else
            sumBlocks(sums.get(), w, h, next.get(), levels[level], 2 * level, threads);
        sums = std::move(next);
        w /= 2;
        h /= 2;
    }
    return levels;
}
