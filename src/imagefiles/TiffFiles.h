// libtiff access shared by the TIFF reader and writer.
#pragma once

#include <tiffio.h>

#include <QString>

#include <memory>

// Opens with libtiff's diagnostics silenced for this file: the reader and
// writer report failures through their own texts, not on the console.
TIFF* openTiffQuietly(const QString& path, const char* mode);

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct TiffBufferFree {
    void operator()(void* p) const { _TIFFfree(p); }
};
using TiffBuffer = std::unique_ptr<void, TiffBufferFree>;
