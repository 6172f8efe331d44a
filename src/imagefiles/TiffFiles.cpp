/*
 * Silences libtiff: handlers installed once for the whole process, and per-file handlers on every
 * file opened through openTiffQuietly.
 */
#include "imagefiles/TiffFiles.h"

#include <QFile>

#include <mutex>

namespace {

int ignoreTiffMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;  // handled: nothing reaches libtiff's global handlers
}

void ignoreTiffMessage(const char*, const char*, va_list) {}

}  // namespace

void installTiffMessageHandlers()
{
    static std::once_flag installed;
    // call_once installs the handlers exactly once even when several threads make the first call
    // together.
    std::call_once(installed, [] {
        TIFFSetWarningHandler(ignoreTiffMessage);
        TIFFSetErrorHandler(ignoreTiffMessage);
    });
}

TIFF* openTiffQuietly(const QString& path, const char* mode)
{
    installTiffMessageHandlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, ignoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffMessage, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
    // The options are needed only during the open and are freed whether or not it succeeded; a
    // null result means the open failed.
    TIFFOpenOptionsFree(options);
    return tif;
}
