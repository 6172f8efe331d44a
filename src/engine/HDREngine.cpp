#include "engine/HDREngine.h"

#include "engine/align/Alignment.h"
#include "engine/common/EngineThreads.h"
#include "engine/ghost/GhostReduction.h"
#include "engine/layers/LayerPipeline.h"
#include "engine/layers/Panorama.h"
#include "image/PointHDR.h"
#include "hdrimage/HDRImage.h"
#include "image/Buffer2D.h"
#include "image/Dispatcher.h"
#include "image/Image.h"
#include "image/MemoryBudget.h"
#include "image/PixelBlocks.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <thread>

namespace {

QString noSourceImagesText()
{
    return HDRImage::tr("No source images.");
}

// Scales every element of a float plane, whole tiles at a time.
void scalePlane(Buffer2D<float>& plane, float factor)
{
    TileBuffer<float>* table = plane.tiles.get();
    parallelFor(0, plane.tileCount(), 1, [table, factor](int t) {
        float* p = table[t].pixels;
        for (int i = 0; i < kTileElements; ++i)
            p[i] *= factor;
    }, engineThreadCount());
}

// The merged luminance as 16-bit words: value * 65535 truncated toward zero.
// Merged values lie in 0..1; the clamp keeps a stray value from wrapping.
void luminanceToWords(const Buffer2D<float>& luminance, Buffer2D<unsigned short>& words)
{
    TileBuffer<float>* from = luminance.tiles.get();
    TileBuffer<unsigned short>* to = words.tiles.get();
    parallelFor(0, luminance.tileCount(), 1, [from, to](int t) {
        const float* src = from[t].pixels;
        unsigned short* dst = to[t].pixels;
        for (int i = 0; i < kTileElements; ++i) {
            const float v = src[i] * 65535.0f;
            dst[i] = static_cast<unsigned short>(v > 0.0f ? (v < 65535.0f ? v : 65535.0f) : 0.0f);
        }
    }, engineThreadCount());
}

size_t elementBytes(const Image& image)
{
    switch (image.pixelFormat()) {
    case Rgb8:
        return sizeof(ColorRgb8);
    case Rgb16:
        return sizeof(ColorRgb16);
    case RgbFloat:
        return sizeof(ColorRgbFloat);
    default:
        return 0;
    }
}

// The pixel-block bytes of the sources the engine holds alone: they are
// freed before the creation builds the points.
size_t sourceBytesFreed(const std::vector<std::shared_ptr<Image>>& sources, int width, int height)
{
    size_t freed = 0;
    for (const auto& image : sources)
        if (image.use_count() == 1)
            freed += pooledBufferBytes(width, height, elementBytes(*image));
    return freed;
}

// The pixel-block bytes the creation will hold when it builds the points,
// for a thread of its own to fault in while the ghost reduction and the merge
// run: the points, the chroma and the luminance words, less the sources'
// blocks, which are freed by then. The ghost reduction and the merge take
// their blocks from these pages, and the workers of every step meet fewer
// faults. 0 when nothing fresh is needed.
size_t creationReserveTotal(const std::vector<std::shared_ptr<Image>>& sources, int width, int height, int padX,
                            int padY)
{
    const size_t freed = sourceBytesFreed(sources, width, height);
    const size_t need = pooledBufferBytes(width + padX, height + 2 * padY, sizeof(PointHDR)) +
                        pooledBufferBytes(width, height, sizeof(HDREngineMerge::UV)) +
                        pooledBufferBytes(width, height, sizeof(unsigned short));
    return need <= freed ? 0 : heldPixelBlockBytes() + (need - freed);
}

// The most the creation adds to what the process holds when it starts: the
// buffers it holds at once (while merging, the luminance and the chroma
// beside the sources; in the layer pipeline the points beside the cleaner's
// sums, the sources gone by then where the engine holds them alone, and 3 MB
// a worker) and 2 bytes a pixel of the passes' scratch beyond them. Resident
// peaks measured at 6 and 24 megapixels, 1 to 8 workers (8-bit, 16-bit and
// float sources, one to three): 36.0 bytes a pixel beyond three 8-bit
// sources, and 2.5 MB a worker.
uint64_t creationNeed(const std::vector<std::shared_ptr<Image>>& sources, int width, int height, int padX, int padY)
{
    const uint64_t freed = sourceBytesFreed(sources, width, height);
    const uint64_t plane = pooledBufferBytes(width, height, sizeof(float));
    const uint64_t chroma = pooledBufferBytes(width, height, sizeof(HDREngineMerge::UV));
    uint64_t merging = plane + chroma;
    uint64_t afterSources = pooledBufferBytes(width + padX, height + 2 * padY, sizeof(PointHDR)) + 3 * plane;
    if (sources.front()->pixelFormat() == RgbFloat) {
        // Float sources are summed in colour, and the chroma is built from
        // the sums once the sources are gone; beside the sources a series
        // was measured at the sums and three planes.
        const uint64_t colourSums = pooledBufferBytes(width, height, sizeof(HDREngineMerge::RGBY));
        merging = 3 * plane + colourSums;
        afterSources = std::max(afterSources, plane + colourSums + chroma);
    }
    const uint64_t scratch = pixelBytes(width, height, 2.0);
    const uint64_t workers = uint64_t(engineThreadCount()) * (3 << 20);
    return std::max(merging, (afterSources > freed ? afterSources - freed : 0) + workers) + scratch;
}

// The most the alignment adds: the luminance planes of a pair and their
// pyramids (about 8 bytes a pixel) and the warped copy of an exposure. The
// darkest exposure is never warped, so one copy at a time; measured 9.8 to
// 11.8 bytes a pixel beside 8-bit sources.
uint64_t alignmentNeed(const Image& source)
{
    return pixelBytes(source.width(), source.height(), 9.0) +
           pooledBufferBytes(source.width(), source.height(), elementBytes(source)) +
           uint64_t(engineThreadCount()) * (3 << 20);
}

} // namespace

HDREngine::HDREngine(float* progressTarget)
    : lastError(noSourceImagesText()), progress(progressTarget)
{
}

HDREngine::~HDREngine()
{
    ++generation;
    waitForWorker();
    if (worker.joinable())
        std::terminate();
}

bool HDREngine::setSourceImages(const std::vector<std::shared_ptr<Image>>& images)
{
    clearSourceImages();
    sourceImages = images;
    if (images.empty())
        return false;
    lastError.clear();
    hdrSource = images.front()->isHdrSource();
    rawSource = images.front()->isRawSource();
    singleImage = images.size() == 1 || (rawSource && images.size() == 2);
    return singleImage;
}

void HDREngine::clearSourceImages()
{
    ++generation;
    waitForWorker();
    hdrImage.reset();
    sourceImages.clear();
    lastError = noSourceImagesText();
}

void HDREngine::setProgressTarget(float* target)
{
    progress = target;
}

void HDREngine::waitForWorker()
{
    if (worker.joinable())
        worker.join();
}

// A job without its thread fails as one without memory: the system refused
// the thread (a limit on tasks) even after the idle pools gave theirs back.
bool HDREngine::startWorker(std::function<void()> job)
{
    try {
        worker = startThread(std::move(job));
        return true;
    } catch (const std::bad_alloc&) {
        lastError = HDRImage::tr("Out of memory.");
        return false;
    }
}

std::function<bool()> HDREngine::keepRunning(int startGeneration) const
{
    return [this, startGeneration] { return generation.load(std::memory_order_relaxed) == startGeneration; };
}

uint64_t HDREngine::creationMemory(const std::vector<std::shared_ptr<Image>>& sources, bool panoramaMode)
{
    if (sources.empty())
        return 0;
    const int width = sources.front()->width(), height = sources.front()->height();
    int padX, padY;
    panoramaPadding(width, height, panoramaMode, padX, padY);
    return creationNeed(sources, width, height, padX, padY);
}

void HDREngine::panoramaPadding(int width, int height, bool panoramaMode, int& padX, int& padY)
{
    padX = padY = 0;
    if (panoramaMode && width > 32 && height > 32) {
        padX = ((width / 40) + 31) / 32 * 32;
        padY = ((height / 40) + 31) / 32 * 32;
    }
}

bool HDREngine::guarded(const std::function<bool()>& job)
{
    try {
        return job();
    } catch (const std::bad_alloc&) {
        lastError = HDRImage::tr("Out of memory.");
    } catch (const std::exception& e) {
        lastError = QString::fromUtf8(e.what());
    } catch (...) {
        lastError = HDRImage::tr("Unknown error.");
    }
    return false;
}

// A series must share one size and one pixel format: the passes read every
// exposure with the first one's geometry.
bool HDREngine::sourcesAreUniform()
{
    const Image& first = *sourceImages.front();
    for (const auto& image : sourceImages) {
        if (image->width() != first.width() || image->height() != first.height()) {
            lastError = HDRImage::tr("Different size of images.");
            return false;
        }
        if (image->pixelFormat() != first.pixelFormat()) {
            lastError = HDRImage::tr("Different pixel formats of images.");
            return false;
        }
    }
    if (first.width() <= 0 || first.height() <= 0) {
        lastError = HDRImage::tr("Error reading image.");
        return false;
    }
    return true;
}

void HDREngine::alignSourceImages()
{
    waitForWorker();
    const int startGeneration = generation;
    QPointer<HDREngine> self(this);
    auto complete = [self, startGeneration](bool result) {
        Dispatcher::post([self, startGeneration, result] {
            if (self && self->generation == startGeneration)
                emit self->alignSourceImagesCompleted(result);
        });
    };
    if (!startWorker([this, startGeneration, complete] { complete(alignSourceImagesJob(startGeneration)); }))
        complete(false);
}

bool HDREngine::alignSourceImagesSync()
{
    return alignSourceImagesJob(generation);
}

bool HDREngine::alignSourceImagesJob(int startGeneration)
{
    if (sourceImages.empty()) {
        lastError = noSourceImagesText();
        return false;
    }
    const bool aligned = guarded([&] {
        if (!sourcesAreUniform())
            return false;
        // The merge that follows is claimed here too: an alignment whose
        // merge cannot fit is not begun.
        const MemoryClaim claim =
            claimMemory(std::max(alignmentNeed(*sourceImages.front()), creationMemory(sourceImages)));
        alignExposures(sourceImages, rawSource, keepRunning(startGeneration), progress);
        return true;
    });
    // The steps' freed blocks are kept for reuse; an idle program holds none.
    trimPixelBlocks();
    return aligned;
}

void HDREngine::createHDRImage(bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    waitForWorker();
    const int startGeneration = generation;
    QPointer<HDREngine> self(this);
    auto complete = [self, startGeneration](bool result) {
        Dispatcher::post([self, startGeneration, result] {
            if (self && self->generation == startGeneration)
                emit self->createHDRImageCompleted(result);
        });
    };
    if (!startWorker([this, startGeneration, removeGhosts, panoramaMode, autoLuminance, complete] {
            complete(createHDRImageJob(startGeneration, removeGhosts, panoramaMode, autoLuminance));
        }))
        complete(false);
}

bool HDREngine::createHDRImageSync(bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    return createHDRImageJob(generation, removeGhosts, panoramaMode, autoLuminance);
}

bool HDREngine::createHDRImageJob(int startGeneration, bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    if (sourceImages.empty()) {
        lastError = noSourceImagesText();
        return false;
    }
    const bool created =
        guarded([&] { return createHDRImageSteps(startGeneration, removeGhosts, panoramaMode, autoLuminance); });
    trimPixelBlocks();
    return created;
}

bool HDREngine::createHDRImageSteps(int startGeneration, bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    if (!sourcesAreUniform())
        return false;
    // Refused before the first buffer when it cannot fit: the system would
    // let the allocations succeed and end the process once memory ran out.
    const MemoryClaim claim = claimMemory(creationMemory(sourceImages, panoramaMode));
    const std::function<bool()> isCurrent = keepRunning(startGeneration);
    const auto stale = [&] { return generation.load(std::memory_order_relaxed) != startGeneration; };

    int padX, padY;
    panoramaPadding(sourceImages.front()->width(), sourceImages.front()->height(), panoramaMode, padX, padY);
    const PixelBlockReserve reserve(creationReserveTotal(sourceImages, sourceImages.front()->width(),
                                                        sourceImages.front()->height(), padX, padY));

    int n = static_cast<int>(sourceImages.size());
    const bool floatSource = sourceImages.front()->pixelFormat() == RgbFloat;
    float mergeStep;
    if (removeGhosts && !singleImage && !floatSource) {
        reduceGhosts(sourceImages, panoramaMode, isCurrent, progress);
        mergeStep = 1.0f / (10.0f * float(n - 1));
    } else {
        mergeStep = n >= 2 ? 1.0f / float(n - 1) : 1.0f;
    }
    if (stale())
        return false;

    // The loader computes every mean; a series handed over otherwise gets them here.
    for (auto& image : sourceImages)
        if (image->mean == 0.0f)
            image->computeMean();
    std::stable_sort(sourceImages.begin(), sourceImages.end(), [](const auto& a, const auto& b) {
        return a->mean < b->mean;
    });

    const int width = sourceImages.front()->width();
    const int height = sourceImages.front()->height();
    std::optional<Buffer2D<float>> luminance(std::in_place, width, height, Buffer2DUninitialized{});
    std::optional<Buffer2D<UV>> chroma;
    std::optional<Buffer2D<float>> plainSums;
    std::optional<Buffer2D<RGBY>> colourSums;

    if (floatSource) {
        // Exposure 0 starts the sums.
        colourSums.emplace(width, height, Buffer2DUninitialized{});
        auto& source = static_cast<ImageRgbFloat&>(*sourceImages.front());
        n = mergeFloatImage(source, *colourSums, *luminance, isCurrent, progress, hdrSource);
        if (stale())
            return false;
        addProgress(progress, mergeStep);
    } else {
        // The colour sums never exist for the whole picture: the sources,
        // the luminance and the chroma are all this step holds.
        chroma.emplace(width, height, Buffer2DUninitialized{});
        if (!autoLuminance)
            plainSums.emplace(width, height, Buffer2DUninitialized{});
        std::vector<float> means;
        for (const auto& image : sourceImages)
            means.push_back(image->mean);
        Buffer2D<float>* plain = plainSums ? &*plainSums : nullptr;
        const int format = sourceImages.front()->pixelFormat();
        if (format == Rgb8) {
            std::vector<const Buffer2D<ColorRgb8>*> exposures;
            for (const auto& image : sourceImages)
                exposures.push_back(&static_cast<ImageRgb8&>(*image));
            mergeExposures(exposures, means, *luminance, *chroma, plain, hdrSource);
        } else if (format == Rgb16) {
            std::vector<const Buffer2D<ColorRgb16>*> exposures;
            for (const auto& image : sourceImages)
                exposures.push_back(&static_cast<ImageRgb16&>(*image));
            mergeExposures(exposures, means, *luminance, *chroma, plain, hdrSource);
        }
        if (stale())
            return false;
        for (int i = 0; i < n; ++i)
            addProgress(progress, mergeStep);
    }

    {
        QPointer<HDREngine> self(this);
        Dispatcher::post([self, startGeneration] {
            if (self && self->generation == startGeneration)
                emit self->mergeSourceImagesCompleted();
        });
    }
    sourceImages.clear();
    progressStep = 1.0f / 153.0f;

    if (stale())
        return false;
    if (colourSums)
        scalePlane(*luminance, 1.0f / float(n));
    if (stale())
        return false;
    addProgress(progress, progressStep);

    if (colourSums) {
        chroma.emplace(buildChroma(*colourSums, *luminance));
        colourSums.reset();
    }
    if (stale())
        return false;
    addProgress(progress, progressStep);

    if (autoLuminance || !floatSource)
        normalizeLuminance(*luminance, *chroma, plainSums ? &*plainSums : nullptr, rawSource, hdrSource, singleImage);
    plainSums.reset();
    if (stale())
        return false;
    addProgress(progress, progressStep);

    std::optional<Buffer2D<unsigned short>> words(std::in_place, width, height, Buffer2DUninitialized{});
    luminanceToWords(*luminance, *words);
    luminance.reset();
    if (stale())
        return false;
    addProgress(progress, progressStep);

    // Both builds write every byte of every tile.
    Buffer2D<PointHDR> points(width + padX, height + 2 * padY, Buffer2DUninitialized{});
    if (panoramaMode)
        buildPointHdrPadded(points, *words, *chroma, padX, padY);
    else
        buildPointHdr(*words, *chroma, points);
    words.reset();
    chroma.reset();
    if (stale())
        return false;
    addProgress(progress, progressStep);

    prepareLayers(points, panoramaMode, padX, padY, isCurrent, progress, progressStep);
    if (stale())
        return false;
    if (panoramaMode)
        blendPanoramaSeam(points, padX, padY);
    if (stale())
        return false;
    addProgress(progress, progressStep);

    std::shared_ptr<HDRImage> picture = HDRImage::create(points, panoramaMode);
    picture->quantize();
    if (rawSource) {
        picture->linearSourceFactor = 0.2f;
        picture->rawSourceFactor = 0.2f;
    } else if (hdrSource) {
        picture->linearSourceFactor = 0.2f;
    }
    hdrImage = std::move(picture);
    addProgress(progress, progressStep);
    return true;
}
