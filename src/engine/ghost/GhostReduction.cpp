#include "engine/ghost/GhostReduction.h"

#include "engine/ghost/CountingSort.h"
#include "engine/common/EngineThreads.h"
#include "engine/ghost/GhostDarkening.h"
#include "engine/ghost/GhostPixels.h"
#include "engine/ghost/TentBlur.h"
#include "image/Float4.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

// Luminance differences above a fifth of the range are outliers.
constexpr int kOutlier = 13107;

} // namespace

namespace {

class GhostReducer {
public:
    GhostReducer(int width, int height, bool panorama, const std::function<bool()>& keepRunning, float* progress,
                 float progressStep)
        : width(width), height(height), panorama(panorama), highlightMask(width, height, Buffer2DUninitialized{}),
          luminance(width, height, Buffer2DUninitialized{}), prediction(width, height, Buffer2DUninitialized{}),
          keyPlane(width, height, Buffer2DUninitialized{}), progress(progress), progressStep(progressStep),
          keepRunning(keepRunning), threads(engineThreadCount()), workerCounts(size_t(threads) * 2 * kValues),
          keyCounts(kValues), valueCounts(kValues), keyMeans(kValues)
    {
        // The passes write the picture's elements before reading them; only
        // the replacement reads the prediction beyond the picture, along whole
        // edge tiles, where it stays 0.
        parallelFor(0, prediction.tileCount(), 1, [this](int t) {
            if (t % prediction.tilesX == prediction.tilesX - 1 || t / prediction.tilesX == prediction.tilesY - 1)
                std::memset(prediction.tile(t).pixels, 0, kTileElements * sizeof(unsigned short));
        }, threads);
    }

    void reducePair(Image& current, Image& reference)
    {
        if (auto* c = dynamic_cast<ImageRgb8*>(&current)) {
            if (auto* r = dynamic_cast<ImageRgb8*>(&reference))
                reduce(*c, *r);
        } else if (auto* c = dynamic_cast<ImageRgb16*>(&current)) {
            if (auto* r = dynamic_cast<ImageRgb16*>(&reference))
                reduce(*c, *r);
        }
    }

private:
    template <typename Color>
    void reduce(ImageRGB<Color>& current, const ImageRGB<Color>& reference)
    {
        buildHighlightMask(reference);
        if (!keepRunning())
            return;
        predictLuminance(current, reference);
        if (!keepRunning())
            return;
        replaceFromReference(current, reference);
    }

    void step() { addProgress(progress, progressStep); }

    void blurMask(int radius)
    {
        if (panorama)
            tentBlurPanorama(highlightMask, radius);
        else
            tentBlur(highlightMask, radius);
    }

    // Weights of the reference's highlights: 0 up to 70 % of the range, then
    // steeply rising, blurred twice so that the blend follows soft edges.
    template <typename Color>
    void buildHighlightMask(const ImageRGB<Color>& reference)
    {
        const Float4 scale(Channels<Color>::kScale), knee(0.7f), ten(10.0f), two(2.0f), zero(0.0f);
        parallelFor(0, highlightMask.tileCount(), 1, [&](int t) {
            const Color* pixels = reference.tile(t).pixels;
            float* mask = highlightMask.tile(t).pixels;
            for (int e = 0; e < kTileElements; e += 4) {
                Float4 r, g, b;
                loadPixels(pixels + e, r, g, b);
                const Float4 d = max(r, max(g, b)) * scale - knee;
                Float4 h = select(d > zero, ten * d, zero);
                const Float4 h2 = h * h, h4 = h2 * h2;
                h = select(h > two, h4 * h4, h);
                h.storeAligned(mask + e);
            }
        }, threads);
        blurMask(12);
        parallelFor(0, highlightMask.tileCount(), 1, [&](int t) {
            float* mask = highlightMask.tile(t).pixels;
            for (int e = 0; e < kTileElements; e += 4) {
                Float4 v = min(Float4::loadAligned(mask + e), two);
                select(v > zero, v, zero).storeAligned(mask + e);
            }
        }, threads);
        blurMask(32);
        step();
    }

    // Calls run(t, offset, n) for the picture's part of every row of every
    // tile t: n elements from offset. Tile by tile, the walk reads and writes
    // whole blocks where rows would stride across a tile row's blocks.
    template <typename Run>
    void forEachTileRun(const Run& run)
    {
        const int tilesX = keyPlane.tilesX;
        parallelFor(0, keyPlane.tileCount(), 1, [&](int t) {
            const int x0 = (t % tilesX) * kTileSize, y0 = (t / tilesX) * kTileSize;
            const int n = std::min(kTileSize, width - x0), rows = std::min(kTileSize, height - y0);
            for (int j = 0; j < rows; ++j)
                run(t, j * kTileSize, n);
        }, threads);
    }

    // Counts of the 16-bit values that countRun(t, offset, n, keyTable,
    // valueTable) adds to a worker's two tables over every tile run
    // (forEachTileRun), summed over the workers into keyCounts (when
    // countKeys) and valueCounts.
    template <typename CountRun>
    void countValues(bool countKeys, const CountRun& countRun)
    {
        std::fill(workerCounts.begin(), workerCounts.end(), uint64_t(0));
        forEachTileRun([&](int t, int offset, int n) {
            uint64_t* tables = workerCounts.data() + size_t(threadWorkerIndex) * 2 * kValues;
            countRun(t, offset, n, tables, tables + kValues);
        });
        const auto sum = [this](int which, std::vector<uint64_t>& total) {
            total.assign(kValues, 0);
            for (int w = 0; w < threads; ++w) {
                const uint64_t* table = workerCounts.data() + (size_t(w) * 2 + which) * kValues;
                for (int v = 0; v < kValues; ++v)
                    total[v] += table[v];
            }
        };
        if (countKeys)
            sum(0, keyCounts);
        sum(1, valueCounts);
    }

    // Histogram matching: with the pixels sorted by key and the values sorted
    // ascending, the pixels of one key occupy ranks [a, b), and their
    // prediction is the truncated mean of the values at those ranks. That mean
    // depends on the key alone, so it comes from the two histograms: the
    // values at ranks [a, b) are taken from the value counts in ascending order.
    void meansOfKeyRanks()
    {
        int v = 0;
        uint64_t taken = 0; // of value v, by lower keys
        for (int key = 0; key < kValues; ++key) {
            uint64_t need = keyCounts[key];
            if (need == 0)
                continue;
            uint64_t sum = 0;
            while (need > 0) {
                while (taken == valueCounts[v]) {
                    ++v;
                    taken = 0;
                }
                const uint64_t t = std::min(need, valueCounts[v] - taken);
                sum += t * uint64_t(v);
                taken += t;
                need -= t;
            }
            keyMeans[key] = static_cast<unsigned short>(sum / keyCounts[key]);
        }
    }

    template <typename Color>
    void predictLuminance(const ImageRGB<Color>& current, const ImageRGB<Color>& reference)
    {
        using C = Channels<Color>;
        // The keys and the first round's values (the smaller of luminance and
        // key) are counted as the keys are made. The lumas and their
        // truncations come a vector of pixels at a time (a run's last one may
        // read past the picture, inside its tile row, and is counted only up
        // to the run's end).
        const auto runLumas = ghost_darkening::kernels().runLumas(static_cast<const Color*>(nullptr));
        countValues(true, [&](int t, int offset, int n, uint64_t* keys, uint64_t* values) {
            alignas(32) int32_t lumLanes[kTileSize], referenceLanes[kTileSize], currentLanes[kTileSize];
            const Color* currentRun = current.tile(t).pixels + offset;
            const Color* referenceRun = reference.tile(t).pixels + offset;
            unsigned short* luminanceRun = luminance.tile(t).pixels + offset;
            unsigned short* keyRun = keyPlane.tile(t).pixels + offset;
            runLumas(currentRun, referenceRun, n, lumLanes, referenceLanes, currentLanes);
            for (int i = 0; i < n; ++i) {
                const unsigned lum = std::min(65535u, static_cast<unsigned>(lumLanes[i]));
                // 63487 parts of the key come from the reference's luminance,
                // 2048 from the current image's.
                const unsigned fromReference =
                    std::min(C::kMaximumInt, static_cast<unsigned>(referenceLanes[i])) * 63487u / C::kMaximumInt;
                const unsigned fromCurrent = static_cast<unsigned>(currentLanes[i]);
                const unsigned short key =
                    static_cast<unsigned short>(std::min(65535u, fromReference + fromCurrent));
                luminanceRun[i] = static_cast<unsigned short>(lum);
                keyRun[i] = key;
                ++keys[key];
                ++values[std::min(static_cast<unsigned short>(lum), key)];
            }
        });
        if (!keepRunning())
            return;
        step();
        if (!keepRunning())
            return;
        step();

        for (int k = 0; k < 3; ++k) {
            meansOfKeyRanks();
            if (k == 2) {
                forEachTileRun([&](int t, int offset, int n) {
                    const unsigned short* key = keyPlane.tile(t).pixels + offset;
                    unsigned short* predicted = prediction.tile(t).pixels + offset;
                    for (int i = 0; i < n; ++i)
                        predicted[i] = keyMeans[key[i]];
                });
                if (!keepRunning())
                    return;
                step();
                break;
            }
            // The prediction; outliers of the luminance replaced by it; the
            // next round's values (the luminance) counted.
            countValues(false, [&](int t, int offset, int n, uint64_t*, uint64_t* values) {
                const unsigned short* key = keyPlane.tile(t).pixels + offset;
                unsigned short* predicted = prediction.tile(t).pixels + offset;
                unsigned short* lum = luminance.tile(t).pixels + offset;
                for (int i = 0; i < n; ++i) {
                    const unsigned short mean = keyMeans[key[i]];
                    predicted[i] = mean;
                    if (std::abs(int(lum[i]) - int(mean)) > kOutlier)
                        lum[i] = mean;
                    ++values[lum[i]];
                }
            });
            if (!keepRunning())
                return;
            step();
            if (!keepRunning())
                return;
            step();
        }
    }

    // The reference's colour brought to the predicted luminance, blended with
    // the current pixel where the reference is near saturation.
    template <typename Color>
    void replaceFromReference(ImageRGB<Color>& current, const ImageRGB<Color>& reference)
    {
        const ghost_darkening::Kernels& kernels = ghost_darkening::kernels();
        const auto prepareReplacement = kernels.prepareReplacement(static_cast<const Color*>(nullptr));
        const auto finishReplacement = kernels.finishReplacement(static_cast<const Color*>(nullptr));
        // Per worker: one tile's search arrays (target, three channels, mask, k, luma).
        constexpr int kArrays = 7;
        std::unique_ptr<float, void (*)(void*)> block(
            static_cast<float*>(std::aligned_alloc(64, size_t(threads) * kArrays * kTileElements * sizeof(float))),
            std::free);
        if (!block)
            throw std::bad_alloc();
        parallelFor(0, current.tileCount(), 1, [&](int t) {
            Color* pixels = current.tile(t).pixels;
            const Color* referencePixels = reference.tile(t).pixels;
            const float* mask = highlightMask.tile(t).pixels;
            const unsigned short* predicted = prediction.tile(t).pixels;
            float* arrays = block.get() + size_t(threadWorkerIndex) * kArrays * kTileElements;
            const auto array = [arrays](int a) { return arrays + a * kTileElements; };
            const ReplacementArrays filled{
                {array(0), {array(1), array(2), array(3)}, array(4), array(5), array(6), kTileElements},
                array(0),
                {array(1), array(2), array(3)},
                array(4)};
            const DarkeningSearch& search = filled.search;

            if (prepareReplacement(referencePixels, predicted, filled))
                kernels.search(search);
            finishReplacement(pixels, mask, search);
        }, threads);
        step();
    }

    int width;
    int height;
    bool panorama;
    Buffer2D<float> highlightMask;
    Buffer2D<unsigned short> luminance;
    Buffer2D<unsigned short> prediction;
    Buffer2D<unsigned short> keyPlane;
    float* progress;
    float progressStep;
    const std::function<bool()>& keepRunning;
    int threads;
    // Histograms of the 16-bit keys and values: two tables per worker, and
    // their sums; the mean prediction of each key.
    static constexpr int kValues = 65536;
    std::vector<uint64_t> workerCounts;
    std::vector<uint64_t> keyCounts;
    std::vector<uint64_t> valueCounts;
    std::vector<unsigned short> keyMeans;
};

} // namespace

void sortEntriesByKey(const std::vector<PixelKey>& entries, std::vector<PixelKey>& sortedEntries)
{
    sortedEntries.resize(entries.size());
    countingSortRecordsBy(entries.data(), entries.data() + entries.size(), sortedEntries.data(),
                          [](const PixelKey& e) { return e.key; });
}

void reduceGhosts(std::vector<std::shared_ptr<Image>>& images, bool panorama,
                  const std::function<bool()>& keepRunning, float* progress)
{
    const size_t n = images.size();
    if (n < 2)
        return;
    for (const auto& image : images) {
        if (!image || image->width() != images[0]->width() || image->height() != images[0]->height())
            throw std::runtime_error("The exposures differ in size.");
    }
    // Sides above 65536 pixels are passed over: PixelKey holds 16-bit coordinates.
    if (images[0]->width() > 65536 || images[0]->height() > 65536)
        return;
    const float progressStep = 1.0f / static_cast<float>(10 * n - 10);
    for (auto& image : images) {
        if (auto* i8 = dynamic_cast<ImageRgb8*>(image.get()); i8 && i8->lazy)
            i8->materialize(0, 0, i8->width(), i8->height(), i8->width(), i8->height());
        if (auto* i16 = dynamic_cast<ImageRgb16*>(image.get()); i16 && i16->lazy)
            i16->materialize(0, 0, i16->width(), i16->height(), i16->width(), i16->height());
    }
    GhostReducer reducer(images[0]->width(), images[0]->height(), panorama, keepRunning, progress, progressStep);
    std::stable_sort(images.begin(), images.end(),
                     [](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) {
                         return a->mean > b->mean;
                     });
    for (size_t i = 1; i < n; ++i) {
        reducer.reducePair(*images[i], *images[i - 1]);
        if (!keepRunning())
            break;
    }
}
