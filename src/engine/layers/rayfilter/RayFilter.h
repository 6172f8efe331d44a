// Directional ray filter: the edge-preserving smoothing that opens the layer
// pipeline.
//
// For every pixel, word 7 (y) := the filtered value of word 3 (the merged
// luminance) along eight rays of sixteen steps; samples beyond the picture
// repeat the border pixel. No other word is written and nothing outside the
// picture's width and height is read or written. On a flat region of value
// v >= 1 the result is v - 1 (0 stays 0). Given a plane of words tiled like
// the picture (the contrast increaser's luminance copy), the results go there
// too, so that nobody reads them back out of the records.
//
// The work runs in 96 x 96 tiles on max(engineThreadCount(), 2) workers,
// results independent of the count. Scratch memory is fixed per worker and
// allocated up front: std::bad_alloc leaves the picture untouched. There is no
// cancellation or progress inside the pass.
#pragma once

#include "image/PointHDR.h"
#include "engine/common/TileQueue.h"
#include "image/Buffer2D.h"

#include <cstdint>
#include <memory>

// std::invalid_argument, before anything is written, for a plane of another
// size than the picture.
void applyRayFilter(Buffer2D<PointHDR>& picture, Buffer2D<uint16_t>* luminance = nullptr);

// The pass object of one applyRayFilter call. Full tiles are copied into
// compact input tiles, queued and filtered by whichever worker is free; tiles
// at a partial right or bottom edge are filtered by their own body.
namespace ray_filter {
struct Kernels;
}

class RayFilter {
public:
    static constexpr int kTile = 96;
    static constexpr int kApron = 16;
    static constexpr int kInputSide = kTile + 2 * kApron; // 128

    explicit RayFilter(Buffer2D<PointHDR>& picture, Buffer2D<uint16_t>* luminance = nullptr);
    ~RayFilter();
    RayFilter(const RayFilter&) = delete;
    RayFilter& operator=(const RayFilter&) = delete;

    // Filters the whole picture.
    void run();

    // Body of the tile loop for tile index t (row-major over 96 x 96 tiles).
    void processTile(int t);
    // Submit and help with filterTile as the job function.
    void submitTile(int x, int y, uint16_t* input);
    // 96 x 96 results from a 128 x 128 input tile (word 3 of picture pixels
    // clamp(x - 16 + u, y - 16 + v)).
    void filterTile(const uint16_t* input, uint16_t* output);
    // Filters the tile at (x, y) from the picture itself; any tile may take
    // this path, with the same results.
    void filterEdgeTile(int x, int y);

private:
    void fillInput(int x, int y, uint16_t* input) const;
    void writeOutput(int x, int y, const uint16_t* output);

    Buffer2D<PointHDR>& picture;
    Buffer2D<uint16_t>* luminance;
    const ray_filter::Kernels& kernels; // of the processor's level
    int threadCount;
    int tilesX = 0;
    int tilesY = 0;
    bool partialX = false;
    bool partialY = false;
    WorkBufferPool freeInputs;
    WorkBufferPool freeOutputs;
    TileWork work;
    // Per worker: the input tile as working-scale floats, and an output tile
    // for the edge path.
    std::unique_ptr<float, void (*)(void*)> windows;
    std::unique_ptr<uint16_t, void (*)(void*)> edgeOutputs;
};
