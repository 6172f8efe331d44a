// The TIFF path of the reader (libtiff, our checks and the row copy).
#include "FuzzInput.h"

#include "image/Image.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".tif");
    const std::shared_ptr<Image> image = loadTiffImage(path);
    if (!image || (image->width() == 0 && image->errorText.isEmpty()))
        __builtin_trap();  // the reader's promise: an image or an error text
    return 0;
}
