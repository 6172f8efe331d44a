// The tone-mapping tile kernels at eight lanes (see ToneMapPipeline.h).
#include "hdrimage/ToneMapPipeline.h"

namespace tonemap {

// Each wrapper instantiates the shared tile template at Float8; the dispatchers in
// ToneMapKernel.cpp reach them only when vectorLevel() reports Avx2 or above but below Avx512.
void toneMapTileRgbx8Avx2(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    tileRgbx8<Float8>(setup, source, target);
}
void toneMapTileRgb8Avx2(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    tileRgb8<Float8>(setup, source, target);
}
void toneMapTileRgb16Avx2(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target)
{
    tileRgb16<Float8>(setup, source, target);
}
void toneMapTileRgbFloatAvx2(const ToneMapSetup& setup, const PointHDR* source, float* target)
{
    tileRgbFloat<Float8>(setup, source, target);
}

} // namespace tonemap
