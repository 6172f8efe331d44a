// The Qt reader path (JPEGs through libjpeg with their damage checks, the BMP
// length check, format conversion, row copy).
#include "FuzzInput.h"

#include "image/Image.h"

#include <QCoreApplication>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);  // image plugins are found through it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".img");
    const std::shared_ptr<Image> image = loadQtImage(path);
    if (!image || (image->width() == 0 && image->errorText.isEmpty()))
        __builtin_trap();
    return 0;
}
