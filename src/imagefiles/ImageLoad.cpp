// Image::load and the readers chosen by file suffix.
#include "image/Image.h"
#include "image/ThreadPool.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/JpegReader.h"
#include "imagefiles/LibraryMessages.h"
#include "imagefiles/LoadMemory.h"
#include "imagefiles/PngCheck.h"
#include "imagefiles/RadianceReader.h"
#include "imagefiles/RawDecoder.h"
#include "imagefiles/StoreRows.h"
#include "imagefiles/TiffFiles.h"

#include <tinyexr.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace {

std::shared_ptr<Image> errorImage(const QString& text, const QString& path)
{
    std::shared_ptr<Image> image = ImageRgb8::create(0, 0);
    image->errorText = text;
    image->filePath = path;
    return image;
}

// A JPEG stream is complete when its markers lead to the end-of-image marker;
// libjpeg pads a cut-off file with grey and reports success. Bytes outside
// the segments are skipped as libjpeg skips them (the reader judges them).
bool jpegIsComplete(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 2;  // past the start-of-image marker
    while (i + 1 < size) {
        const unsigned char marker = data[i + 1];
        if (data[i] != 0xFF || marker == 0xFF) {  // a stray byte, or a fill byte before a marker
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0x00)
            continue;  // not a marker: libjpeg skips it with the stray bytes
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // markers without a length
        if (i + 1 >= size)
            return false;
        const int length = (data[i] << 8) | data[i + 1];
        if (length < 2)
            return false;
        i += length;
        if (marker == 0xDA) {
            // Entropy-coded data: a 0xFF is either stuffed (00) or a restart marker.
            while (i + 1 < size) {
                if (data[i] == 0xFF && data[i + 1] != 0x00 && !(data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7))
                    break;
                ++i;
            }
        }
    }
    return false;
}

// Turns the picture as the file's orientation says, in the order Qt's own
// reader applies the flags.
void applyOrientation(QImage& image, QImageIOHandler::Transformations orientation)
{
    if (orientation == QImageIOHandler::TransformationNone)
        return;
    if (orientation == QImageIOHandler::TransformationRotate270) {
        image = image.transformed(QTransform().rotate(270));
        return;
    }
    image = image.mirrored(orientation & QImageIOHandler::TransformationMirror,
                           orientation & QImageIOHandler::TransformationFlip);
    if (orientation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
}

// Qt's BMP reader leaves the rows it could not read uninitialised: a file
// whose pixel data is shorter than its header says is refused. Uncompressed
// rows have a size known from the header; run-length data states its own.
bool bmpHoldsItsPixels(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 size = bytes.size();
    auto u16 = [data](int at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
    auto u32 = [&u16](int at) { return u16(at) | u16(at + 2) << 16; };
    if (size < 26)
        return false;
    const qint64 offset = u32(10);
    const uint32_t headerSize = u32(14);
    qint64 width = 0, height = 0, bits = 0, compression = 0, dataSize = 0;
    if (headerSize == 12) {  // the old OS/2 header
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (size < 38)
            return false;
        width = std::abs(qint64(int32_t(u32(18))));
        height = std::abs(qint64(int32_t(u32(22))));
        bits = u16(28);
        compression = u32(30);
        dataSize = u32(34);
    }
    enum { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };
    if (offset > size)
        return false;
    const qint64 available = size - offset;
    if (compression == kRgb || compression == kBitFields || compression == kAlphaBitFields) {
        const qint64 rowBytes = (width * bits + 31) / 32 * 4;  // at most 2^45: no overflow
        return rowBytes == 0 || height <= available / rowBytes;
    }
    if (compression == kRle8 || compression == kRle4)
        return dataSize <= available;
    return true;  // other kinds are Qt's to refuse
}

// No compression of ours packs a strip more than 4096:1 (LZW's longest code
// stands for 4096 bytes); a file whose strips, as far as they lie inside it,
// cannot hold the pixels its header claims is refused before the image is
// allocated for them.
bool stripsCanHoldThePixels(TIFF* tif, uint64_t fileSize, uint64_t decodedBytes)
{
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts)
        return false;
    uint64_t stored = 0;
    for (uint32_t i = 0; i < strips; ++i)
        if (offsets[i] < fileSize)
            stored += std::min(counts[i], fileSize - offsets[i]);
    return stored >= decodedBytes / 4096;
}

std::shared_ptr<Image> readTiff(const QString& path)
{
    TiffHandle tif(openTiffQuietly(path, "rm"));
    if (!tif)
        return errorImage(Image::tr("Cannot open the image file."), path);

    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 1;

    const bool rgb = samples == 3 || samples == 4;
    if (rgb && bits == 8) {
        // 8-bit RGB and RGBA are Qt's business (it also reads their other layouts).
        tif.reset();
        return loadQtImage(path);
    }
    // Only what the copy below decodes correctly: contiguous RGB(A) of
    // unsigned 16-bit or IEEE float 32-bit samples, in whole scanlines.
    const bool sixteen = bits == 16 && sampleFormat == SAMPLEFORMAT_UINT;
    const bool floats = bits == 32 && sampleFormat == SAMPLEFORMAT_IEEEFP;
    const tmsize_t bytesPerRow = tmsize_t(width) * samples * (bits / 8);
    if (!rgb || !(sixteen || floats) || planar != PLANARCONFIG_CONTIG || !hasPhotometric ||
        photometric != PHOTOMETRIC_RGB || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        TIFFIsTiled(tif.get()) || TIFFScanlineSize(tif.get()) < bytesPerRow ||
        !stripsCanHoldThePixels(tif.get(), uint64_t(QFileInfo(path).size()), uint64_t(bytesPerRow) * height))
        return errorImage(Image::tr("Error reading image."), path);

    // Outside the copy's own handler: the claim's refusal is no read error.
    claimReadMemory(width, height, sixteen ? kLoadTiff16 : kLoadTiffFloat);
    TiffBuffer buffer(_TIFFmalloc(TIFFScanlineSize(tif.get())));
    if (!buffer)
        return errorImage(Image::tr("Out of memory."), path);

    // libtiff decodes scanlines in order, so the rows are read one by one.
    const int channels = samples;
    std::shared_ptr<Image> image;
    try {
        if (sixteen) {
            auto typed = ImageRgb16::create(int(width), int(height));
            const auto* row = static_cast<const unsigned short*>(buffer.get());
            for (uint32_t y = 0; y < height; ++y) {
                if (TIFFReadScanline(tif.get(), buffer.get(), y, 0) < 0)
                    return errorImage(Image::tr("Error reading image."), path);
                storeRow(*typed, int(y), [row, channels](int x) {
                    const unsigned short* p = row + size_t(x) * channels;
                    return ColorRgb16{p[0], p[1], p[2]};
                });
            }
            image = typed;
        } else {
            auto typed = ImageRgbFloat::create(int(width), int(height));
            const auto* row = static_cast<const float*>(buffer.get());
            for (uint32_t y = 0; y < height; ++y) {
                if (TIFFReadScanline(tif.get(), buffer.get(), y, 0) < 0)
                    return errorImage(Image::tr("Error reading image."), path);
                storeRow(*typed, int(y), [row, channels](int x) {
                    const float* p = row + size_t(x) * channels;
                    return ColorRgbFloat{p[0], p[1], p[2]};
                });
            }
            image = typed;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("Error", stderr);
        return errorImage(Image::tr("Out of memory."), path);
    }
    image->filePath = path;
    return image;
}

// The header and image records of one EXR read. TinyEXR fills the header's
// arrays even when parsing fails, so the header is always released; a failed
// image load releases its own memory (without clearing the pointers).
struct ExrResources {
    EXRHeader header;
    EXRImage image;
    bool imageLoaded = false;
    ExrResources()
    {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrResources()
    {
        if (imageLoaded)
            FreeEXRImage(&image);
        FreeEXRHeader(&header);
    }
};

// TinyEXR asserts (and so aborts the process) on a "type" attribute it does
// not know or that contradicts the version flags, and on tile descriptions in
// a scanline file, and overflows int on a data window wider than 2^31: such
// headers are refused before it sees them. Walks the attribute list of a
// single-part header within the buffer.
bool exrHeaderIsPlainScanline(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype at = 8;  // magic and version
    auto readString = [&](QByteArray& out) {
        const qsizetype end = bytes.indexOf('\0', at);
        if (end < 0 || end - at > 255)
            return false;
        out = QByteArray(data + at, int(end - at));
        at = end + 1;
        return true;
    };
    auto int32At = [&](qsizetype offset) {
        return int32_t(uint32_t(uchar(data[offset])) | uint32_t(uchar(data[offset + 1])) << 8 |
                       uint32_t(uchar(data[offset + 2])) << 16 | uint32_t(uchar(data[offset + 3])) << 24);
    };
    for (;;) {
        QByteArray name, type;
        if (!readString(name))
            return false;
        if (name.isEmpty())
            return true;
        if (!readString(type) || size - at < 4)
            return false;
        const uint32_t length = uint32_t(int32At(at));
        at += 4;
        if (length > uint64_t(size - at))
            return false;
        if (name == "tiles")
            return false;
        if (name == "dataWindow" || name == "displayWindow") {
            if (length != 16)
                return false;
            const int64_t minX = int32At(at), minY = int32At(at + 4), maxX = int32At(at + 8), maxY = int32At(at + 12);
            if (maxX < minX || maxY < minY || maxX - minX >= (int64_t(1) << 30) || maxY - minY >= (int64_t(1) << 30))
                return false;
        }
        if (name == "type" && QByteArray(data + at, int(length)) != QByteArray("scanlineimage", 14) &&
            QByteArray(data + at, int(length)) != QByteArray("scanlineimage"))
            return false;
        at += qsizetype(length);
    }
}

}  // namespace

std::shared_ptr<Image> Image::load(const QString& path, bool rawHighlightBlend, const IccProfile& rawProfile)
{
    try {
        std::shared_ptr<Image> result;
        const QFileInfo info(path);
        if (!info.exists() || !info.isFile())
            result = errorImage(tr("The image file not exist."), path);
        if (info.suffix().isNull())
            result = errorImage(tr("Unknown file type."), path);
        if (!result) {
            if (isTiffFile(path))
                result = loadTiffImage(path);
            else if (isRawFile(path))
                result = loadRawImage(path, rawHighlightBlend, rawProfile);
            else if (isExrFile(path))
                result = loadExrImage(path);
            else if (isHdrFile(path))
                result = loadRadianceImage(path);
            else
                result = loadQtImage(path);
        }
        if (result->width() != 0)
            result->computeMean();
        return result;
    } catch (const std::bad_alloc&) {
        return errorImage(tr("Out of memory."), path);
    } catch (const std::exception& e) {
        return errorImage(QString::fromLocal8Bit(e.what()), path);
    } catch (...) {
        return errorImage(tr("Unknown error."), path);
    }
}

bool Image::isHdrSource() const
{
    return isHdrFile(filePath);
}

bool Image::isRawSource() const
{
    return isRawFile(filePath);
}

std::shared_ptr<Image> loadTiffImage(const QString& path)
{
    return readTiff(path);
}

std::shared_ptr<Image> loadExrImage(const QString& path)
{
    const QString cannotOpen = Image::tr("Cannot open the image file.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorImage(cannotOpen, path);
    QByteArray bytes = file.readAll();
    file.close();
    const size_t size = size_t(bytes.size());
    // TinyEXR's PIZ decoder copies a chunk's bitmap (up to 8 KB) before it
    // checks the chunk's length, so a damaged last chunk makes it read past
    // the end of the file's bytes. Zeros after them keep such reads inside
    // the buffer; the library still sees the file's size and refuses the
    // chunk afterwards.
    constexpr int kReadSlack = 16 * 1024;
    bytes.append(QByteArray(kReadSlack, '\0'));
    const auto* memory = reinterpret_cast<const unsigned char*>(bytes.constData());

    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, memory, size) != TINYEXR_SUCCESS || version.version != 2 ||
        version.tiled || version.long_name || version.non_image || version.multipart ||
        !exrHeaderIsPlainScanline(QByteArray::fromRawData(bytes.constData(), int(size))))
        return errorImage(cannotOpen, path);

    // TinyEXR's decoders index empty vectors with at() on some damaged
    // chunks: the exception's text is the C++ library's, not a reader's.
    // A lack of memory goes on to Image::load.
    auto guarded = [](auto&& call) -> int {
        try {
            return call();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            return TINYEXR_ERROR_INVALID_DATA;
        }
    };
    ExrResources exr;
    const char* message = nullptr;
    if (guarded([&] { return ParseEXRHeaderFromMemory(&exr.header, &version, memory, size, &message); }) !=
        TINYEXR_SUCCESS) {
        FreeEXRErrorMessage(message);
        return errorImage(cannotOpen, path);
    }
    for (int c = 0; c < exr.header.num_channels; ++c)
        if (exr.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            exr.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
    const EXRBox2i& window = exr.header.data_window;
    claimReadMemory(int64_t(window.max_x) - window.min_x + 1, int64_t(window.max_y) - window.min_y + 1,
                    exrLoadBytes(std::max(exr.header.num_channels, 3)));
    message = nullptr;
    if (guarded([&] { return LoadEXRImageFromMemory(&exr.image, &exr.header, memory, size, &message); }) !=
        TINYEXR_SUCCESS) {
        FreeEXRErrorMessage(message);
        return errorImage(cannotOpen, path);
    }
    exr.imageLoaded = true;

    int channel[3] = {-1, -1, -1};
    for (int c = 0; c < exr.header.num_channels; ++c) {
        const EXRChannelInfo& info = exr.header.channels[c];
        for (int k = 0; k < 3; ++k)
            if (std::strcmp(info.name, k == 0 ? "R" : k == 1 ? "G" : "B") == 0)
                channel[k] = c;
    }
    const int width = exr.image.width;
    const int height = exr.image.height;
    if (channel[0] < 0 || channel[1] < 0 || channel[2] < 0 || !exr.image.images || exr.image.tiles || width <= 0 ||
        height <= 0)
        return errorImage(cannotOpen, path);
    const unsigned char* planes[3];
    bool isUint[3];
    for (int k = 0; k < 3; ++k) {
        const EXRChannelInfo& info = exr.header.channels[channel[k]];
        // A subsampled plane holds fewer than width x height values.
        if (info.x_sampling > 1 || info.y_sampling > 1 || !exr.image.images[channel[k]])
            return errorImage(cannotOpen, path);
        planes[k] = exr.image.images[channel[k]];
        isUint[k] = exr.header.requested_pixel_types[channel[k]] == TINYEXR_PIXELTYPE_UINT;
    }

    std::shared_ptr<ImageRgbFloat> image;
    try {
        image = ImageRgbFloat::create(width, height);
    } catch (const std::bad_alloc&) {
        return errorImage(Image::tr("Out of memory."), path);
    } catch (...) {
        return errorImage(cannotOpen, path);
    }
    // Integer channels are converted to their values; negatives and NaN become 0.
    auto value = [&](int k, size_t index) -> float {
        float v;
        if (isUint[k])
            v = float(reinterpret_cast<const uint32_t*>(planes[k])[index]);
        else
            v = reinterpret_cast<const float*>(planes[k])[index];
        return v > 0.0f ? v : 0.0f;
    };
    storeAllRows(*image, [&](int x, int y) {
        const size_t index = size_t(y) * size_t(width) + size_t(x);
        return ColorRgbFloat{value(0, index), value(1, index), value(2, index)};
    });
    image->filePath = path;
    return image;
}

std::shared_ptr<Image> loadQtImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorImage(Image::tr("Cannot open the image file."), path);
    const QByteArray bytes = file.readAll();
    file.close();
    QImage qimage;
    if (looksLikeJpeg(bytes)) {
        if (!jpegIsComplete(bytes))
            return errorImage(Image::tr("Error reading image."), path);
        JpegFailure failure = JpegFailure::None;
        QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone;
        qimage = decodeJpeg(bytes, &failure, &orientation);
        if (failure == JpegFailure::OutOfMemory)
            return errorImage(Image::tr("Out of memory."), path);
        if (failure != JpegFailure::None)
            return errorImage(Image::tr("Error reading image."), path);
        applyOrientation(qimage, orientation);
        if (qimage.isNull())
            return errorImage(Image::tr("Out of memory."), path);
    } else {
        if (bytes.startsWith("BM") && !bmpHoldsItsPixels(bytes))
            return errorImage(Image::tr("Error reading image."), path);
        // Qt's PNG plugin leaves libpng's errors to libpng, which prints them.
        if (looksLikePng(bytes) && !pngReadsCleanly(bytes))
            return errorImage(Image::tr("Error reading image."), path);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        installTiffMessageHandlers();  // Qt's TIFF plugin reads through libtiff
        reader.setAutoTransform(true);
        {
            // The PNG plugin hands libpng's warnings and errors to qWarning;
            // the reader's error string says what the user needs.
            QuietLibraryMessages quiet;
            const QSize size = reader.size();  // from the header
            if (size.isValid())
                claimReadMemory(size.width(), size.height(), kLoadQt);
            qimage = reader.read();
        }
        if (qimage.isNull())
            return errorImage(reader.errorString(), path);
    }
    // Only these two formats are 0xAARRGGBB words with straight colour; every
    // other layout (premultiplied, RGBA byte order, 64-bit) is converted.
    if (qimage.format() != QImage::Format_RGB32 && qimage.format() != QImage::Format_ARGB32)
        qimage = qimage.convertToFormat(QImage::Format_RGB32);
    if (qimage.isNull())
        return errorImage(Image::tr("Out of memory."), path);
    std::shared_ptr<ImageRgb8> image;
    try {
        image = ImageRgb8::create(qimage.width(), qimage.height());
    } catch (const std::bad_alloc&) {
        return errorImage(Image::tr("Out of memory."), path);
    }
    const QImage& source = qimage;  // const: scan lines are read without detaching
    storeAllRows(*image, [&source](int x, int y) {
        const QRgb word = reinterpret_cast<const QRgb*>(source.constScanLine(y))[x];
        return ColorRgb8{static_cast<unsigned char>(qRed(word)), static_cast<unsigned char>(qGreen(word)),
                         static_cast<unsigned char>(qBlue(word))};
    });
    image->filePath = path;
    return image;
}
