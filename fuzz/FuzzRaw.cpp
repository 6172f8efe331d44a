// The RAW path: our option handling and row delivery around LibRaw, on
// mutated camera files (seed the corpus with real RAW files).
#include "FuzzInput.h"

#include "image/Image.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/RawDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".dng");
    const std::shared_ptr<Image> image = loadRawImage(path, false, IccProfile());
    if (!image || (image->width() == 0 && image->errorText.isEmpty()))
        __builtin_trap();
    return 0;
}
