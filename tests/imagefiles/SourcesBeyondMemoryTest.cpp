// Source pictures the process has no memory for, under a limit on the test's
// own address space: each reader refuses its picture from the header with
// "Out of memory.", before it allocates for the pixels and without a word
// of any library.
#include "imagefiles/ImageLoader.h"

#include "image/PixelBlocks.h"
#include "imagefiles/TiffFiles.h"

#include "DngFixtures.h"
#include "ExrFixtures.h"
#include "FileFixtures.h"
#include "MemoryLimit.h"
#include "StandardErrorCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <QImage>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <vector>

#include <malloc.h>

namespace {

constexpr uint64_t kMebibyte = uint64_t(1) << 20;

// A flat 16-bit RGB TIFF in deflated strips of 100 rows, compressed once.
bool writeFlatTiff16(const QString& path, int width, int height)
{
    TiffHandle tif(openTiffQuietly(path, "w8"));
    if (!tif)
        return false;
    const int rowsPerStrip = 100;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    const QByteArray strip(width * 6 * rowsPerStrip, '\x40');
    QByteArray packed(int(compressBound(uLong(strip.size()))), '\0');
    uLongf packedSize = uLongf(packed.size());
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(strip.constData()), uLong(strip.size()), 9) != Z_OK)
        return false;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s)
        if (TIFFWriteRawStrip(tif.get(), s, packed.data(), tmsize_t(packedSize)) < 0)
            return false;
    return true;
}

// A flat 8-bit BMP coded in runs of 255 pixels (RLE8), a grey palette.
QByteArray flatRle8Bmp(int width, int height)
{
    QByteArray row;
    for (int left = width; left > 0; left -= 255)
        row += QByteArray(1, char(std::min(left, 255))) + '\x80';
    row += QByteArray("\0\0", 2);
    QByteArray data;
    for (int y = 0; y < height; ++y)
        data += row;
    data += QByteArray("\0\x01", 2);
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette += QByteArray(3, char(i)) + '\0';
    auto le32 = [](uint32_t v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (8 * i));
        return b;
    };
    const uint32_t offset = 14 + 40 + uint32_t(palette.size());
    return "BM" + le32(offset + uint32_t(data.size())) + le32(0) + le32(offset) + le32(40) + le32(uint32_t(width)) +
           le32(uint32_t(height)) + QByteArray("\x01\0\x08\0", 4) + le32(1) + le32(uint32_t(data.size())) +
           le32(2835) + le32(2835) + le32(256) + le32(0) + palette + data;
}

} // namespace

TEST(SourcesBeyondMemory, EachReaderRefusesAPictureThatCannotFitFromItsHeader)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QString file;
        std::function<bool(const QString&)> write;
        uint64_t headroom;  // well below what the picture takes
    };
    std::vector<Case> cases = {
        // 200 megapixels: 4.8 GB of float rows and image.
        {"Radiance", dir.filePath("flat.hdr"),
         [](const QString& path) { return writeBytes(path, flatRadiance(20000, 10000)); }, 1024 * kMebibyte},
        // 300 megapixels: a 1.8 GB image.
        {"16-bit TIFF", dir.filePath("flat.tif"), [](const QString& path) { return writeFlatTiff16(path, 20000, 15000); },
         1024 * kMebibyte},
        // 100 megapixels: 0.7 GB for Qt's picture and the image.
        {"BMP read by Qt", dir.filePath("flat.bmp"),
         [](const QString& path) { return writeBytes(path, flatRle8Bmp(10000, 10000)); }, 400 * kMebibyte},
        // 48 megapixels (grey, which codes fastest): 0.34 GB for libjpeg's
        // picture and the image.
        {"JPEG", dir.filePath("flat.jpg"),
         [](const QString& path) {
             QImage flat(8000, 6000, QImage::Format_Grayscale8);
             flat.fill(90);
             return flat.save(path, "JPEG", 50);
         },
         100 * kMebibyte},
        // 12 megapixels: 0.29 GB of float planes and image.
        {"OpenEXR", dir.filePath("flat.exr"), [](const QString& path) { return writeFlatExr(path, 4000, 3000); },
         100 * kMebibyte},
    };
    // 12 megapixels of camera RAW: 260 MB for LibRaw's buffers and the image.
    if (!dng::sharedFile().isEmpty())
        cases.push_back({"camera RAW", dir.filePath("large.dng"),
                         [](const QString& path) { return dng::saveLargeDng(path, 4000, 3000); }, 100 * kMebibyte});
    ImageLoader loader;
    {
        // The loader's threads exist before the limit is set.
        QImage small(8, 8, QImage::Format_RGB32);
        small.fill(Qt::gray);
        ASSERT_TRUE(small.save(dir.filePath("small.png")));
        ASSERT_TRUE(loader.load({dir.filePath("small.png")}, IccProfile(), 1.0f));
        loader.clear();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.write(c.file));
        // What the fixtures freed goes back: the limit counts from what is
        // mapped, and memory kept mapped would be reused beyond it.
        trimPixelBlocks();
        malloc_trim(0);
        bool loaded = true;
        const QByteArray said = standardErrorOf([&] {
            const AddressSpaceHeadroom limit(c.headroom);
            if (!limit.active())
                return;
            loaded = loader.load({c.file}, IccProfile(), 1.0f);
        });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loader.errorText, QStringLiteral("Out of memory."));
        EXPECT_TRUE(said.isEmpty()) << said.constData();
        QFile::remove(c.file);
    }
}
