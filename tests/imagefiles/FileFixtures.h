// Small image files written by the tests themselves.
#pragma once

#include "imagefiles/ExifTool.h"

#include <tiffio.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

struct TiffLayout {
    int width = 4;
    int height = 3;
    uint16_t samples = 3;
    uint16_t bits = 16;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_RGB;
};

// Writes a strip TIFF whose scanlines are the given bytes (one row after the
// other, each TIFFScanlineSize long). Planar files get one plane after the other.
inline bool writeTestTiff(const QString& path, const TiffLayout& layout, const std::vector<unsigned char>& bytes)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(layout.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(layout.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    if (layout.samples == 4 || layout.samples == 2) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    bool ok = true;
    size_t offset = 0;
    for (int plane = 0; plane < planes && ok; ++plane)
        for (int y = 0; y < layout.height && ok; ++y) {
            if (offset + size_t(rowBytes) > bytes.size()) {
                ok = false;
                break;
            }
            ok = TIFFWriteScanline(tif, const_cast<unsigned char*>(bytes.data() + offset), uint32_t(y),
                                   uint16_t(plane)) >= 0;
            offset += size_t(rowBytes);
        }
    TIFFClose(tif);
    return ok;
}

template <typename T>
std::vector<unsigned char> asBytes(const std::vector<T>& values)
{
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the real exiftool (never through a shell) and returns its standard output.
inline QByteArray runExifToolForTest(const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess p;
    p.start(exifToolProgram(), arguments);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

// Replaces ExifTool by a program that succeeds at once, for tests that check
// pixels or bookkeeping rather than metadata (each real run costs ~0.2 s).
class QuickExifTool {
public:
    QuickExifTool() { overrideExifToolProgram(QStringLiteral("/bin/true")); }
    ~QuickExifTool() { overrideExifToolProgram(QString()); }
};

#define REQUIRE_EXIFTOOL()                                           \
    do {                                                             \
        if (exifToolProgram().isEmpty())                             \
            GTEST_SKIP() << "exiftool is not installed";             \
    } while (0)

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
