// The ray filter's kernel at eight lanes (RayFilterKernel.h).
#include "engine/layers/rayfilter/RayFilterKernel.h"

void ray_filter::filterWindowAvx2(const float* window, uint16_t* output, int quads, int rows)
{
    filterQuads<Float8>(window, output, 0, quads, rows);
}
