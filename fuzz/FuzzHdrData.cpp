// The HDR data section reader on arbitrary bytes, as the batch hand-off
// receives them: HDRImage::fromByteArray.
#include "hdrimage/HDRImage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    try {
        const std::shared_ptr<HDRImage> picture = HDRImage::fromByteArray(bytes);
        if (!picture)
            __builtin_trap();
    } catch (const std::bad_alloc&) {
        // A section may describe a large picture in few bytes; refusing it
        // for memory is a clean outcome.
    }
    return 0;
}
