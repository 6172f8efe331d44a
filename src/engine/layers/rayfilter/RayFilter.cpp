// Directional ray filter over 96 x 96 tiles with a 16-pixel apron.
//
// Response of pixel p, on the working scale (16-bit value / 257):
//   c = val(p) / 257 + 0.001 (the offset keeps c above 0 and is what makes a
//   flat region come out one unit low);
//   per direction r = 16 c - sum over k = 1..16 of
//       (32/k) (c - s_k) min(c, s_k) / (((c - s_k)^2 + 4) max(c, s_k)),
//   s_k the k-th sample along the ray (clamped to the picture);
//   word 7 = trunc(clamp(sum of r / 128, 0, 255) * 257).
// Small differences pull the result toward the neighbour; large ones (edges)
// contribute almost nothing.
#include "engine/layers/rayfilter/RayFilter.h"

#include "engine/common/EngineThreads.h"
#include "engine/common/KernelTarget.h"
#include "engine/layers/rayfilter/RayFilterWindow.h"
#include "image/Float4.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

using namespace ray_filter;

template <typename T>
T* allocateBlocks(size_t count)
{
    return static_cast<T*>(allocateWorkBlock(count * sizeof(T)));
}

// Calls store(index, word 3) for the 128 x 128 input samples of the tile at
// (x, y): picture pixel clamp(x - 16 + u, y - 16 + v) at index v * 128 + u.
template <typename Store>
void forEachInputSample(const Buffer2D<PointHDR>& picture, int x, int y, const Store& store)
{
    const int w = picture.width, h = picture.height;
    int columns[kSide];
    for (int u = 0; u < kSide; ++u)
        columns[u] = std::min(std::max(x - kApron + u, 0), w - 1);
    for (int v = 0; v < kSide; ++v) {
        const int row = std::min(std::max(y - kApron + v, 0), h - 1);
        const TileBuffer<PointHDR>* rowTiles = picture.tiles.get() + (row / kTileSize) * picture.tilesX;
        const int rowOffset = (row % kTileSize) * kTileSize;
        for (int u = 0; u < kSide; ++u) {
            const int col = columns[u];
            store(v * kSide + u, rowTiles[col / kTileSize].pixels[rowOffset + col % kTileSize].layer3);
        }
    }
}

float workingScale(uint16_t value)
{
    return static_cast<float>(value) / 257.0f;
}

} // namespace

void applyRayFilter(Buffer2D<PointHDR>& picture, Buffer2D<uint16_t>* luminance)
{
    RayFilter filter(picture, luminance);
    filter.run();
}

RayFilter::RayFilter(Buffer2D<PointHDR>& picture_, Buffer2D<uint16_t>* luminance_)
    : picture(picture_), luminance(luminance_),
      kernels(kernelTable(ray_filter::sse2::kKernels, ray_filter::avx2::kKernels, ray_filter::avx512::kKernels)),
      threadCount(std::max(engineThreadCount(), 2)),
      freeInputs(2 * threadCount, kSide * kSide * sizeof(uint16_t)),
      freeOutputs(2 * threadCount, kTile * kTile * sizeof(uint16_t)),
      windows(allocateBlocks<float>(static_cast<size_t>(threadCount) * kSide * kSide), std::free),
      edgeOutputs(allocateBlocks<uint16_t>(static_cast<size_t>(threadCount) * kTile * kTile), std::free)
{
    if (luminance && (luminance->width != picture.width || luminance->height != picture.height))
        throw std::invalid_argument("applyRayFilter: the luminance plane is not the picture's size");
    tilesX = (picture.width + kTile - 1) / kTile;
    tilesY = (picture.height + kTile - 1) / kTile;
    partialX = picture.width % kTile != 0;
    partialY = picture.height % kTile != 0;
}

RayFilter::~RayFilter() = default;

void RayFilter::run()
{
    if (picture.width <= 0 || picture.height <= 0)
        return;
    parallelFor(0, tilesX * tilesY, 1, [this](int t) { processTile(t); }, threadCount);
}

void RayFilter::processTile(int t)
{
    const int column = t % tilesX, row = t / tilesX;
    const int x = kTile * column, y = kTile * row;
    if ((column == tilesX - 1 && partialX) || (row == tilesY - 1 && partialY)) {
        filterEdgeTile(x, y);
    } else {
        auto* input = static_cast<uint16_t*>(freeInputs.take());
        fillInput(x, y, input);
        submitTile(x, y, input);
    }
    work.drain(freeOutputs, [this](const TileJob& result) {
        writeOutput(result.x, result.y, static_cast<const uint16_t*>(result.output));
    });
}

void RayFilter::submitTile(int x, int y, uint16_t* input)
{
    TileJob job;
    job.x = x;
    job.y = y;
    job.input = input;
    work.submitAndHelp(job, freeInputs, freeOutputs, [this](const TileJob& j) {
        filterTile(static_cast<const uint16_t*>(j.input), static_cast<uint16_t*>(j.output));
    });
}

void RayFilter::filterTile(const uint16_t* input, uint16_t* output)
{
    float* window = windows.get() + static_cast<size_t>(threadWorkerIndex) * kSide * kSide;
    for (int i = 0; i < kSide * kSide; ++i)
        window[i] = workingScale(input[i]);
    kernels.filterWindow(window, output, kTile / 4, kTile);
}

void RayFilter::filterEdgeTile(int x, int y)
{
    // The window is filled with clamped coordinates exactly as an input tile
    // is, so both paths see the same samples.
    float* window = windows.get() + static_cast<size_t>(threadWorkerIndex) * kSide * kSide;
    forEachInputSample(picture, x, y, [window](int i, uint16_t value) { window[i] = workingScale(value); });
    uint16_t* output = edgeOutputs.get() + static_cast<size_t>(threadWorkerIndex) * kTile * kTile;
    const int columns = std::min(kTile, picture.width - x);
    const int rows = std::min(kTile, picture.height - y);
    kernels.filterWindow(window, output, (columns + 3) / 4, rows);
    writeOutput(x, y, output);
}

void RayFilter::fillInput(int x, int y, uint16_t* input) const
{
    // Row by row: the clamped ends repeat the border pixel, and between them
    // the samples are runs of records of one tile row each, copied without
    // per-sample addressing. The records are first touched here, in runs too
    // short for the hardware's prefetcher: those of a row a few rows on are
    // asked for as each row is copied.
    const int w = picture.width, h = picture.height;
    const int first = std::max(x - kApron, 0), last = std::min(x - kApron + kSide - 1, w - 1);
    const int left = first - (x - kApron), right = last - (x - kApron); // the unclamped u
    auto rowRecords = [&](int row, int col) {
        return picture.tiles.get()[(row / kTileSize) * picture.tilesX + col / kTileSize].pixels +
               (row % kTileSize) * kTileSize + col % kTileSize;
    };
    constexpr int kAheadRows = 4;
    for (int v = 0; v < kSide; ++v) {
        const int row = std::min(std::max(y - kApron + v, 0), h - 1);
        const int ahead = y - kApron + v + kAheadRows;
        if (ahead >= 0 && ahead < h && ahead < y - kApron + kSide)
            for (int col = first; col <= last; col += 2)
                __builtin_prefetch(rowRecords(ahead, col));
        uint16_t* out = input + v * kSide;
        const uint16_t firstValue = rowRecords(row, first)->layer3, lastValue = rowRecords(row, last)->layer3;
        for (int u = 0; u < left; ++u)
            out[u] = firstValue;
        for (int col = first; col <= last;) {
            const int end = std::min(last + 1, (col / kTileSize + 1) * kTileSize);
            const PointHDR* run = rowRecords(row, col);
            uint16_t* to = out + (col - (x - kApron));
            for (int i = 0; i < end - col; ++i)
                to[i] = run[i].layer3;
            col = end;
        }
        for (int u = right + 1; u < kSide; ++u)
            out[u] = lastValue;
    }
}

// Word 7 of the picture pixels of the tile at (x, y), and the plane's words
// there, from a 96 x 96 result; in runs of one tile row of the records (x is
// a multiple of their tile side).
void RayFilter::writeOutput(int x, int y, const uint16_t* output)
{
    static_assert(kTile % kTileSize == 0, "result tiles start on record tiles");
    const int columns = std::min(kTile, picture.width - x);
    const int rows = std::min(kTile, picture.height - y);
    for (int v = 0; v < rows; ++v) {
        const int row = y + v;
        const int first = (row / kTileSize) * picture.tilesX, rowOffset = (row % kTileSize) * kTileSize;
        for (int u = 0; u < columns; u += kTileSize) {
            const int t = first + (x + u) / kTileSize, n = std::min(kTileSize, columns - u);
            const uint16_t* from = output + v * kTile + u;
            PointHDR* records = picture.tile(t).pixels + rowOffset;
            for (int i = 0; i < n; ++i)
                records[i].y = from[i];
            if (luminance)
                std::memcpy(luminance->tile(t).pixels + rowOffset, from, n * sizeof(uint16_t));
        }
    }
}
