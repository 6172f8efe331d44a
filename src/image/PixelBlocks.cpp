#include "image/PixelBlocks.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// Below this the rounding to whole huge pages would waste too large a share.
constexpr size_t kHugeBlockMinimum = 2 * kHugePage;

} // namespace

void* allocatePixelBlock(size_t bytes)
{
    if (bytes < kHugeBlockMinimum)
        return std::aligned_alloc(64, (bytes + 63) & ~size_t(63));
    if (bytes > SIZE_MAX - kHugePage)
        return nullptr;
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    // Advice only: where huge pages are off or unsupported, 4 KB pages serve.
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}
