// The ray filter's kernel at sixteen lanes (RayFilterKernel.h).
#include "engine/layers/rayfilter/RayFilterKernel.h"

void ray_filter::filterWindowAvx512(const float* window, uint16_t* output, int quads, int rows)
{
    filterQuads<Float16>(window, output, 0, quads, rows);
}
