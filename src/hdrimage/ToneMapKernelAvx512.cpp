// The tone-mapping tile kernels at sixteen lanes (see ToneMapPipeline.h).
#include "hdrimage/ToneMapPipeline.h"

namespace tonemap {

// Each wrapper instantiates the shared tile template at Float16; the dispatchers in
// ToneMapKernel.cpp reach them only when vectorLevel() reports Avx512 or above.
void toneMapTileRgbx8Avx512(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    tileRgbx8<Float16>(setup, source, target);
}
void toneMapTileRgb8Avx512(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    tileRgb8<Float16>(setup, source, target);
}
void toneMapTileRgb16Avx512(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target)
{
    tileRgb16<Float16>(setup, source, target);
}
void toneMapTileRgbFloatAvx512(const ToneMapSetup& setup, const PointHDR* source, float* target)
{
    tileRgbFloat<Float16>(setup, source, target);
}

} // namespace tonemap
