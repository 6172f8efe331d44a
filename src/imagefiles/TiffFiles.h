// libtiff access shared by the TIFF reader and writer.
#pragma once

#include <tiffio.h>

#include <QString>

#include <memory>

// Opens with libtiff's diagnostics silenced for this file: the reader and
// writer report failures through their own texts, not on the console.
TIFF* openTiffQuietly(const QString& path, const char* mode);

// Replaces libtiff's process-wide warning and error handlers (which print to
// the standard error stream) by ones that drop the message, for the files
// Qt's TIFF plugin opens too. Once per process, before any file is opened
// through the call that needs it; any thread may call it.
void installTiffMessageHandlers();

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct TiffBufferFree {
    void operator()(void* p) const { _TIFFfree(p); }
};
using TiffBuffer = std::unique_ptr<void, TiffBufferFree>;
