// Layer preparation: from the merged luminance and chroma to the finished
// PointHDR records that tone mapping reads.
//
// buildPointHdr writes every record whole (writeBuiltPointHdr: words 3, 7 and 8 :=
// luminance, cr and cb := chroma, every other byte zero) and zeroes the
// elements of edge tiles outside the picture, so the destination may start
// uninitialised (the plain build; a panorama uses buildPointHdrPadded).
//
// prepareLayers then runs, in place, the fixed sequence of passes: the ray
// filter, ContrastIncreaser, tent blurs and per-pixel passes, ContrastCleaner,
// the final layers and the edge-limited smoothing of the base. On return,
// unless cancelled, every record of the picture holds its final layer0 ..
// layer3, y equal to the merged luminance, cr and cb unchanged, and bytes
// 16-31 zero (word 4 is left as work data).
//
// Panorama mode: the buffer is the padded one (padX wrapped columns on the
// left, padY pole rows above and below) and every blur takes its panorama form.
// Cancellation: `cancel` is called between passes (and by the contrast passes
// inside); once it answers false the pipeline returns at once, leaving an
// unfinished buffer that must be discarded. An empty function throws
// std::bad_function_call. Progress: adds progressStep at 22 points plus the
// contrast passes' own steps (progress may be null). Failure: std::bad_alloc
// from the passes, with the buffer partly prepared; std::invalid_argument,
// with the buffer untouched, for panorama padding that does not fit it.
#pragma once

#include "engine/common/EngineThreads.h"
#include "image/PointHDR.h"
#include "image/Buffer2D.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

// Chroma is any element type with unsigned 16-bit members cr and cb.
// Throws std::invalid_argument when the three sizes differ.
template <typename Chroma>
void buildPointHdr(const LazyBuffer2D<unsigned short>& luminance, const LazyBuffer2D<Chroma>& chroma,
                   Buffer2D<PointHDR>& destination);

void prepareLayers(Buffer2D<PointHDR>& buffer, bool panoramaMode, int padX, int padY,
                   const std::function<bool()>& cancel, float* progress, float progressStep);

// Blur radius of the pipeline: max(1, fraction * min(width, height) / 1416),
// 1 in place of anything below 2.
int layerBlurRadius(int fraction, int width, int height);

// ---------------------------------------------------------------------------

template <typename Chroma>
void buildPointHdr(const LazyBuffer2D<unsigned short>& luminance, const LazyBuffer2D<Chroma>& chroma,
                   Buffer2D<PointHDR>& destination)
{
    if (luminance.width != destination.width || luminance.height != destination.height ||
        chroma.width != destination.width || chroma.height != destination.height)
        throw std::invalid_argument("buildPointHdr: sizes differ");
    const int W = destination.width, H = destination.height;
    // The three buffers have one size, so tile t of each holds the same pixels.
    parallelFor(0, destination.tileCount(), 1, [&](int t) {
        const int x0 = (t % destination.tilesX) * kTileSize, y0 = (t / destination.tilesX) * kTileSize;
        const int columns = std::min(kTileSize, W - x0), rows = std::min(kTileSize, H - y0);
        PointHDR* points = destination.tile(t).pixels;
        const unsigned short* lums = luminance.tile(t).pixels;
        const Chroma* chromas = chroma.tile(t).pixels;
        for (int v = 0; v < kTileSize; ++v)
            for (int u = 0; u < kTileSize; ++u) {
                const int i = v * kTileSize + u;
                if (u < columns && v < rows)
                    writeBuiltPointHdr(points[i], lums[i], chromas[i].cr, chromas[i].cb);
                else
                    points[i] = PointHDR{};
            }
    }, engineThreadCount());
}
