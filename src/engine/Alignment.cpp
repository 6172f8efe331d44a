#include "engine/Alignment.h"

#include "engine/EngineThreads.h"
#include "image/Float4.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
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

// trunc(((0.587 G + 0.299 R) + 0.114 B) * 65535 * k) in single precision,
// k scaling the channels to 0..1; float channels outside 0..1 are clamped.
template <typename Color>
inline unsigned short luminance16(const Color& c)
{
    using Channel = typename ColorTraits<Color>::Channel;
    const float k = std::is_same<Channel, unsigned char>::value    ? kInverse255
                    : std::is_same<Channel, unsigned short>::value ? kInverse65535
                                                                   : 1.0f;
    const float y = ((0.587f * static_cast<float>(c.g) + 0.299f * static_cast<float>(c.r)) +
                     0.114f * static_cast<float>(c.b)) * 65535.0f * k;
    if (!(y > 0.0f))
        return 0;
    return static_cast<unsigned short>(std::min(y, 65535.0f));
}

// Writes the luminance of row y of an image into out[0 .. width).
using RowLuminance = std::function<void(int y, unsigned short* out)>;

RowLuminance rowLuminance(const Image& image)
{
    RowLuminance result;
    withColorImage(image, [&](const auto& typed) {
        const auto* source = &typed;
        result = [source](int y, unsigned short* out) {
            const int w = source->width();
            for (int x = 0; x < w; ++x)
                out[x] = luminance16(source->element(x, y));
        };
    });
    return result;
}

unsigned short& at(Buffer2D<unsigned short>& plane, int x, int y) { return plane.element(x, y); }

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
void planeRowToFloat(const Buffer2D<unsigned short>& plane, int y, int x0, int x1, float* out)
{
    for (int x = x0; x < x1;) {
        const int run = std::min(x1 - x, kTileSize - (x & (kTileSize - 1)));
        const unsigned short* in = &plane.element(x, y);
        int i = 0;
        for (; i + 4 <= run; i += 4)
            loadWords(in + i).store(out + x + i);
        for (; i < run; ++i)
            out[x + i] = in[i];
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
    // Pixel records keep 16-bit coordinates.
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
      rankValues(size_t(width) * height), sortedPixels(size_t(width) * height), pixels(size_t(width) * height),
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
    const int threads = engineThreadCount();
    const RowLuminance referenceRow = rowLuminance(reference);
    const RowLuminance currentRow = rowLuminance(current);
    // Two rows of scratch per worker, allocated once.
    std::vector<unsigned short> scratch(size_t(threads) * 2 * width);
    parallelFor(0, height, 1, [&](int y) {
        unsigned short* r = &scratch[size_t(threadWorkerIndex) * 2 * width];
        unsigned short* c = r + width;
        referenceRow(y, r);
        currentRow(y, c);
        PixelRecord* records = &pixels[size_t(y) * width];
        for (int x = 0; x < width; ++x) {
            at(referencePlane, x, y) = r[x];
            at(currentPlane, x, y) = c[x];
            at(sourcePlane, x, y) = c[x];
            records[x] = {static_cast<unsigned short>(x), static_cast<unsigned short>(y), c[x]};
        }
    }, threads);

    countingSortRecords(pixels.data(), pixels.data() + pixels.size(), sortedPixels.data());
    if (!isCurrent())
        return;
    step();

    const size_t count = sortedPixels.size();
    for (int pass = 0; pass < 2; ++pass) {
        parallelFor(0, height, 1, [&](int y) {
            unsigned short* out = &rankValues[size_t(y) * width];
            for (int x = 0; x < width; ++x)
                out[x] = pass == 0 ? std::min(at(referencePlane, x, y), at(sourcePlane, x, y))
                                   : at(referencePlane, x, y);
        }, threads);
        countingSort(rankValues.data(), rankValues.data() + count);
        if (!isCurrent())
            return;
        step();

        // Each pixel takes the target value of its rank; pixels of one
        // luminance share the mean over their run of ranks.
        matchSortedRuns(sortedPixels.data(), count, rankValues.data(), [](const PixelRecord& r) { return r.value; },
                        [&](const PixelRecord& r, unsigned short mean) { at(currentPlane, r.x, r.y) = mean; });

        if (pass == 0) {
            parallelFor(0, referencePlane.tileCount(), 1, [&](int t) {
                unsigned short* ref = referencePlane.tile(t).pixels;
                const unsigned short* cur = currentPlane.tile(t).pixels;
                for (int i = 0; i < kTileElements; ++i)
                    if (std::abs(int(ref[i]) - int(cur[i])) > kOutlier)
                        ref[i] = cur[i];
            }, threads);
        }
        if (!isCurrent())
            return;
        step();
    }

    std::vector<unsigned> peaks(threads, 1);
    parallelFor(0, height, 1, [&](int y) {
        unsigned& peak = peaks[threadWorkerIndex];
        for (int x = 0; x < width; ++x)
            if (at(sourcePlane, x, y) < kSaturated)
                peak = std::max<unsigned>(peak, at(currentPlane, x, y));
    }, threads);
    const unsigned peak = *std::max_element(peaks.begin(), peaks.end());

    // The reference is normalised from the image afresh, which also undoes
    // the outlier replacement of the first matching pass.
    parallelFor(0, height, 1, [&](int y) {
        unsigned short* r = &scratch[size_t(threadWorkerIndex) * 2 * width];
        referenceRow(y, r);
        for (int x = 0; x < width; ++x) {
            const unsigned source = at(sourcePlane, x, y);
            unsigned v = source < kSaturated ? unsigned(at(currentPlane, x, y)) * kSpan / peak : 65535u;
            v = std::min(v + kFloor, 65535u);
            at(currentPlane, x, y) = static_cast<unsigned short>(v);
            at(sourcePlane, x, y) = static_cast<unsigned short>(v);
            const unsigned reference = std::min(unsigned(r[x]) * kSpan / peak + kFloor, 65535u);
            at(referencePlane, x, y) = static_cast<unsigned short>(reference);
        }
    }, threads);
    step();
}

AlignmentTransform ImageAligner::searchTransform(AlignmentTransform& previous)
{
    AlignmentTransform t;
    const int top = static_cast<int>(std::log(static_cast<float>(std::min(width, height)) + 0.1f) / std::log(2.0f)) - 5;
    if (top < 0)
        return t;
    for (int level = top; level >= 0; --level) {
        const int factor = 1 << level;
        // Coarse levels warp a box-averaged copy of the source by the
        // transform in level pixels (every move so far is a whole number of
        // them), which costs 1 / factor^2 of warping the full plane and
        // averaging it again; level 0 works on the planes themselves.
        Buffer2D<unsigned short> referenceLevel, sourceLevel, currentLevel;
        if (factor > 1) {
            referenceLevel = downscale(referencePlane, factor);
            sourceLevel = downscale(sourcePlane, factor);
            currentLevel = downscale(sourceLevel, 1);
        }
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

AlignmentTransform ImageAligner::matchStep(const Buffer2D<unsigned short>& reference,
                                           const Buffer2D<unsigned short>& current, int factor, int left, int right,
                                           int top, int bottom, float* best0, float* best1, float* best2,
                                           float* best3, bool wholePicture)
{
    AlignmentTransform moves;
    const int w = reference.width, h = reference.height;
    const int xS = left / factor + 1, xE = w - right / factor - 3;
    const int yS = top / factor + 1, yE = h - bottom / factor - 3;
    // Pixels spoilt by the margins of both transforms are left out, and every
    // candidate must lie on the plane.
    const int x0 = std::max(xS + 1, 1), x1 = std::min(xE - 1, w - 1);
    const int y0 = std::max(yS + 1, 1), y1 = std::min(yE - 1, h - 1);
    if (x1 <= x0 || y1 <= y0)
        return moves;
    const float norm = std::fabs(static_cast<float>(yS + yE) * static_cast<float>(xS + xE) * 0.25f);
    const float inverseArea = 1.0f / (static_cast<float>(xE - xS) * static_cast<float>(yE - yS));
    const int threads = engineThreadCount();

    // Costs per row (4 corners x 3 dy, the three dx side by side in the
    // lanes), summed in row order afterwards so that the result does not
    // depend on which worker took which row.
    const int rows = y1 - y0;
    std::vector<Float4> rowCosts(size_t(rows) * 12);
    // Four float rows per worker (reference, and current at y - 1, y, y + 1),
    // with a spare element so that a four-lane load at x - 1 stays inside.
    const int stride = w + 4;
    std::vector<float> scratch(size_t(threads) * 4 * stride, 0.0f);
    // Tasks take blocks of rows so that each current row is converted once
    // per block, not three times.
    constexpr int kBlockRows = 8;
    parallelFor(0, (rows + kBlockRows - 1) / kBlockRows, 1, [&](int block) {
        float* ref = &scratch[size_t(threadWorkerIndex) * 4 * stride];
        float* cur[3] = {ref + stride, ref + 2 * stride, ref + 3 * stride};
        const int firstRow = y0 + block * kBlockRows, endRow = std::min(y1, firstRow + kBlockRows);
        planeRowToFloat(current, firstRow - 1, x0 - 1, x1 + 1, cur[0]);
        planeRowToFloat(current, firstRow, x0 - 1, x1 + 1, cur[1]);
        for (int y = firstRow; y < endRow; ++y) {
            if (y > firstRow)
                std::rotate(cur, cur + 1, cur + 3);
            planeRowToFloat(current, y + 1, x0 - 1, x1 + 1, cur[2]);
            planeRowToFloat(reference, y, x0 - 1, x1 + 1, ref);
            Float4 cost[4][3];
            const float fromBottom = static_cast<float>(yE - y), fromTop = static_cast<float>(yS - y);
            const Float4 fullWeight(1.0f), halfWeight(0.5f), normWeight(norm), areaShare(inverseArea);
            const Float4 rowWeight(fromBottom, fromBottom, fromTop, fromTop);
            for (int x = x0; x < x1; ++x) {
                const float fromRight = static_cast<float>(xE - x), fromLeft = static_cast<float>(xS - x);
                // Bilinear weights of the corners top-left, top-right,
                // bottom-right, bottom-left; squared, and a quarter near the middle.
                const Float4 weight = Float4(fromRight, fromLeft, fromLeft, fromRight) * rowWeight;
                const Float4 scaled = weight * select(abs(weight) > normWeight, fullWeight, halfWeight);
                const Float4 squared = scaled * scaled;
                const Float4 r(ref[x]);
                if (wholePicture) {
                    // One weight for the whole picture: the sum of the corners'.
                    const Float4 total = broadcastLane<0>(squared) + broadcastLane<1>(squared) +
                                         broadcastLane<2>(squared) + broadcastLane<3>(squared);
                    for (int dy = 0; dy < 3; ++dy)
                        cost[0][dy] += abs(r - Float4::load(&cur[dy][x - 1])) * total;
                    continue;
                }
                const Float4 cornerWeight[4] = {broadcastLane<0>(squared), broadcastLane<1>(squared),
                                                broadcastLane<2>(squared), broadcastLane<3>(squared)};
                // Moving one corner moves this pixel by the corner's share of the
                // move: the candidate is interpolated between staying and moving.
                const Float4 shares = abs(weight) * areaShare;
                const Float4 share[4] = {broadcastLane<0>(shares), broadcastLane<1>(shares), broadcastLane<2>(shares),
                                         broadcastLane<3>(shares)};
                const Float4 here(cur[1][x]);
                const Float4 difference = r - here;
                for (int dy = 0; dy < 3; ++dy) {
                    const Float4 delta = Float4::load(&cur[dy][x - 1]) - here;
                    for (int c = 0; c < 4; ++c)
                        cost[c][dy] += abs(difference - delta * share[c]) * cornerWeight[c];
                }
            }
            Float4* out = &rowCosts[size_t(y - y0) * 12];
            for (int c = 0; c < 4; ++c)
                for (int dy = 0; dy < 3; ++dy)
                    out[c * 3 + dy] = cost[c][dy];
        }
    }, threads);

    Float4 total[4][3];
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c)
            for (int dy = 0; dy < 3; ++dy)
                total[c][dy] += rowCosts[size_t(r) * 12 + c * 3 + dy];
    if (wholePicture)
        for (int c = 1; c < 4; ++c)
            for (int dy = 0; dy < 3; ++dy)
                total[c][dy] = total[0][dy];

    const float perPixel = 1.0f / static_cast<float>(rows * (x1 - x0));
    float* bests[4] = {best0, best1, best2, best3};
    int* fields[4][2] = {{&moves.topLeftX, &moves.topLeftY},
                         {&moves.topRightX, &moves.topRightY},
                         {&moves.bottomRightX, &moves.bottomRightY},
                         {&moves.bottomLeftX, &moves.bottomLeftY}};
    for (int c = 0; c < 4; ++c) {
        // The zero move is the first candidate, so that on equal costs the
        // corner stays where it is (flat or identical planes give no move),
        // and a move must do better than staying in the present state.
        float best = total[c][1][1];
        int bestX = 0, bestY = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const float cost = total[c][dy + 1][dx + 1];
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
