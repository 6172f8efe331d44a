// The ray filter's kernel over one 128 x 128 window of samples on the working
// scale: at the baseline, and two (RayFilterWindowAvx2.cpp) or four
// (RayFilterWindowAvx512.cpp) groups of four pixels per vector, with the same
// operations per pixel.
#pragma once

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

// Filters `rows` rows of the groups of four pixels firstQuad .. quads - 1,
// whose centres sit at window (16 + i, 16 + j); the window holds 128 samples
// per row. Writes row j, pixel i to output[j * 96 + i].
void filterWindow(const float* window, uint16_t* output, int firstQuad, int quads, int rows);
// The same for an even number of groups from 0, two per vector.
void filterWindowAvx2(const float* window, uint16_t* output, int quads, int rows);
// The same for a multiple of four groups from 0, four per vector.
void filterWindowAvx512(const float* window, uint16_t* output, int quads, int rows);

} // namespace ray_filter
