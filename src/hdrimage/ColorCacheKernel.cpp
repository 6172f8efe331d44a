// The colour-cache kernel at four lanes and the choice of width (see
// ColorCacheKernel.h).
#include "hdrimage/ColorCacheKernel.h"

#include "image/VectorLevel.h"

namespace colorcache {

void cacheTile(const Inputs& in, PointHDR* pixels)
{
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        cacheTileAvx512(in, pixels);
    else if (level >= VectorLevel::Avx2)
        cacheTileAvx2(in, pixels);
    else
        cacheTileAt<Float4>(in, pixels);
}

} // namespace colorcache
