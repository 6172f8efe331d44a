// The colour-cache kernel at eight lanes (see ColorCacheKernel.h).
#include "hdrimage/ColorCacheKernel.h"

namespace colorcache {

void cacheTileAvx2(const Inputs& in, PointHDR* pixels) { cacheTileAt<Float8>(in, pixels); }

} // namespace colorcache
