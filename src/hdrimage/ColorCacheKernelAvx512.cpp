// The colour-cache kernel at sixteen lanes (see ColorCacheKernel.h).
#include "hdrimage/ColorCacheKernel.h"

namespace colorcache {

void cacheTileAvx512(const Inputs& in, PointHDR* pixels) { cacheTileAt<Float16>(in, pixels); }

} // namespace colorcache
