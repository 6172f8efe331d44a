#include "imagefiles/TiffFiles.h"

#include <QFile>

namespace {

int ignoreTiffMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;  // handled: nothing reaches libtiff's global handlers
}

}  // namespace

TIFF* openTiffQuietly(const QString& path, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ignoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffMessage, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}
