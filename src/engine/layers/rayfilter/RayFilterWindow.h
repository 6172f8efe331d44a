// The ray filter's kernel over one 128 x 128 window of samples on the working
// scale (RayFilterKernel.cpp, one kernel at every width of lanes) and the
// window's geometry.
#pragma once

#include "engine/common/KernelTarget.h"
#include "engine/layers/rayfilter/RayFilter.h"

#include <cstdint>

namespace ray_filter {

constexpr int kTile = RayFilter::kTile;
constexpr int kApron = RayFilter::kApron;
constexpr int kSide = RayFilter::kInputSide;
constexpr int kRayLength = 16;

// (dx, dy) of the eight rays, x to the right and y downwards; the order fixes
// the order of the sums.
constexpr int kDirections[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

struct Kernels {
    // Filters `rows` rows of the groups of four pixels 0 .. quads - 1, whose
    // centres sit at window (16 + i, 16 + j); the window holds 128 samples
    // per row. Writes row j, pixel i to output[j * 96 + i].
    void (*filterWindow)(const float* window, uint16_t* output, int quads, int rows);
};

// The table of each target.
VUO_KERNEL_TABLES(Kernels)

} // namespace ray_filter
