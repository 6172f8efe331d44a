// The JPEG and TIFF writers of every Image: render or convert into a work
// folder, let ExifTool add the profile and metadata, then replace the target.
#include "image/Image.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/IccConverter.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/JpegWriter.h"
#include "imagefiles/SaveTarget.h"
#include "imagefiles/TemporaryFolder.h"
#include "imagefiles/TiffFiles.h"

#include <QImage>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

const char* const kSoftware = "VUO-HDR Wenda 2.7";

// The save parameters a failed or side save must leave as they were.
struct SaveState {
    QString filePath;
    int quality;
    bool sixteenBit, copyMetadata, keepGps, convertToSrgb, saved;

    explicit SaveState(const Image& image)
        : filePath(image.filePath), quality(image.quality), sixteenBit(image.sixteenBit),
          copyMetadata(image.copyMetadata), keepGps(image.keepGps), convertToSrgb(image.convertToSrgb),
          saved(image.saved)
    {
    }
    void restore(Image& image) const
    {
        image.filePath = filePath;
        image.quality = quality;
        image.sixteenBit = sixteenBit;
        image.copyMetadata = copyMetadata;
        image.keepGps = keepGps;
        image.convertToSrgb = convertToSrgb;
        image.saved = saved;
    }
};

// The picture rendered to 8-bit words, converted to sRGB when asked; a null
// QImage when it cannot be allocated.
QImage renderToQImage(Image& image, bool convertToSrgb)
{
    QImage rendered(image.width(), image.height(), QImage::Format_RGB32);
    if (rendered.isNull())
        return rendered;
    // 300 ppi in the file's own header too (JFIF, TIFF), not only in the EXIF
    // tags ExifTool writes, so that no reader sees two resolutions.
    const int dotsPerMeter = qRound(300.0 / 0.0254);
    rendered.setDotsPerMeterX(dotsPerMeter);
    rendered.setDotsPerMeterY(dotsPerMeter);
    Image::Transform transform;
    if (convertToSrgb)
        transform = makeIccConverter(image.colorProfile, srgbProfile());
    image.renderArgb32All([&rendered](int row) { return rendered.scanLine(row); }, transform);
    return rendered;
}

// Uncompressed RGB of 8 or 16 bits per sample, 300 ppi, written through
// libtiff with its messages silenced: every failed write, the last strip's
// on closing among them, fails the save. `fillRow` puts row y into the
// buffer. Returns the error text, empty on success.
QString writeTiffRows(const QString& path, int width, int height, int bits,
                      const std::function<void(int y, void* row)>& fillRow)
{
    TiffHandle tif(openTiffQuietly(path, "w"));
    if (!tif)
        return Image::tr("Error saving image.");
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    TIFFSetField(tif.get(), TIFFTAG_SOFTWARE, kSoftware);

    const tmsize_t rowBytes = tmsize_t(width) * 3 * (bits / 8);
    if (TIFFScanlineSize(tif.get()) < rowBytes)
        return Image::tr("Error saving image.");
    TiffBuffer buffer(_TIFFmalloc(TIFFScanlineSize(tif.get())));
    if (!buffer)
        return Image::tr("Error saving image.");
    for (int y = 0; y < height; ++y) {
        fillRow(y, buffer.get());
        if (TIFFWriteScanline(tif.get(), buffer.get(), uint32_t(y), 0) < 0)
            return Image::tr("Error saving image.");
    }
    // Closing writes the directory: a full disk shows only here.
    if (!TIFFFlush(tif.get()))
        return Image::tr("Error saving image.");
    return QString();
}

QString writeTiff16(Image& image, const QString& path, bool convertToSrgb)
{
    try {
        ImageRgb16 converted(image.width(), image.height(), Buffer2DUninitialized{});
        image.convertToRgb16(converted);
        if (convertToSrgb)
            converted.convertColorProfile(image.colorProfile, srgbProfile());
        return writeTiffRows(path, image.width(), image.height(), 16, [&converted](int y, void* buffer) {
            auto* row = static_cast<unsigned short*>(buffer);
            for (int x = 0; x < converted.width(); ++x) {
                const ColorRgb16& p = converted.pixel(x, y);
                row[x * 3] = p.r;
                row[x * 3 + 1] = p.g;
                row[x * 3 + 2] = p.b;
            }
        });
    } catch (const std::bad_alloc&) {
        return Image::tr("Out of memory.");
    }
}

QString writeTiff8(Image& image, const QString& path, bool convertToSrgb)
{
    const QImage rendered = renderToQImage(image, convertToSrgb);
    if (rendered.isNull())
        return Image::tr("Error saving image.");
    return writeTiffRows(path, rendered.width(), rendered.height(), 8, [&rendered](int y, void* buffer) {
        auto* row = static_cast<unsigned char*>(buffer);
        const auto* words = reinterpret_cast<const QRgb*>(rendered.constScanLine(y));
        for (int x = 0; x < rendered.width(); ++x) {
            row[x * 3] = uchar(qRed(words[x]));
            row[x * 3 + 1] = uchar(qGreen(words[x]));
            row[x * 3 + 2] = uchar(qBlue(words[x]));
        }
    });
}

}  // namespace

bool Image::saveJpegAs(const QString& path, int quality, bool copyMetadata, bool keepGps, bool convertToSrgb,
                       bool panorama)
{
    const SaveState before(*this);
    filePath = path;
    this->quality = quality;
    this->copyMetadata = copyMetadata;
    this->keepGps = keepGps;
    this->convertToSrgb = convertToSrgb;
    bool ok = false;
    try {
        ok = saveJpeg(panorama);
    } catch (...) {
        before.restore(*this);
        throw;
    }
    if (!ok)
        before.restore(*this);
    return ok;
}

bool Image::saveTiffAs(const QString& path, bool eightBit, bool copyMetadata, bool keepGps, bool convertToSrgb,
                       bool panorama, bool restoreSettings)
{
    const SaveState before(*this);
    filePath = path;
    sixteenBit = !eightBit;
    this->copyMetadata = copyMetadata;
    this->keepGps = keepGps;
    this->convertToSrgb = convertToSrgb;
    bool ok = false;
    try {
        ok = saveTiff(panorama);
    } catch (...) {
        before.restore(*this);
        throw;
    }
    if (restoreSettings || !ok)
        before.restore(*this);
    return ok;
}

bool Image::resave(bool panorama)
{
    switch (savedFormat()) {
    case 1:
        return saveJpeg(panorama);
    case 2:
        return saveTiff(panorama);
    default:
        throw std::runtime_error(tr("Parameters for saving not exist.").toStdString());
    }
}

int Image::savedFormat() const
{
    if (!saved)
        return 0;
    if (isJpegFile(filePath))
        return 1;
    if (isTiffFile(filePath))
        return 2;
    if (isProjectFile(filePath))
        return 3;
    return 0;
}

bool Image::saveJpeg(bool panorama)
{
    const TemporaryFolder folder(filePath);
    bool ok = false;
    // A target that may not be replaced is refused before any work; the
    // final move checks it again.
    if (folder.isValid() && examineSaveTarget(filePath).allowed) {
        {
            // The rendered rows go before ExifTool starts beside the program.
            const QImage rendered = renderToQImage(*this, convertToSrgb);
            ok = !rendered.isNull() && writeJpeg(rendered, folder.imagePath(), quality);
        }
        ok = ok && writeMetadata(folder, convertToSrgb ? srgbProfile().data : colorProfile.data, metadata,
                                 copyMetadata, keepGps, panorama, true);
    }
    if (!ok) {
        errorText = tr("Error saving image.");
        return false;
    }
    saved = true;
    return true;
}

bool Image::saveTiff(bool panorama)
{
    const TemporaryFolder folder(filePath);
    if (!folder.isValid() || !examineSaveTarget(filePath).allowed) {
        errorText = tr("Error saving image.");
        return false;
    }
    const QString failure = sixteenBit ? writeTiff16(*this, folder.imagePath(), convertToSrgb)
                                       : writeTiff8(*this, folder.imagePath(), convertToSrgb);
    if (!failure.isEmpty()) {
        errorText = failure;
        return false;
    }
    if (!writeMetadata(folder, convertToSrgb ? srgbProfile().data : colorProfile.data, metadata, copyMetadata,
                       keepGps, panorama, true)) {
        errorText = tr("Error saving image.");
        return false;
    }
    saved = true;
    return true;
}
