// The OpenEXR path of the reader, with TinyEXR itself instrumented.
#include "FuzzInput.h"

#include "image/Image.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".exr");
    const std::shared_ptr<Image> image = loadExrImage(path);
    if (!image || (image->width() == 0 && image->errorText.isEmpty()))
        __builtin_trap();
    return 0;
}
