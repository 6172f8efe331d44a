// The JPEG and TIFF writers of every Image: render or convert into a work
// folder, let ExifTool add the profile and metadata, then replace the target.
#include "image/Image.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/IccConverter.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/SaveTarget.h"
#include "imagefiles/TemporaryFolder.h"
#include "imagefiles/TiffFiles.h"

#include <QImage>

#include <cstring>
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

// 16-bit RGB, uncompressed, 300 ppi. Returns the error text, empty on success.
QString writeTiff16(Image& image, const QString& path, bool convertToSrgb)
{
    TiffHandle tif(openTiffQuietly(path, "w"));
    if (!tif)
        return Image::tr("Error saving image.");
    const int width = image.width();
    const int height = image.height();
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    TIFFSetField(tif.get(), TIFFTAG_SOFTWARE, kSoftware);

    const tmsize_t rowBytes = tmsize_t(width) * 3 * 2;
    if (TIFFScanlineSize(tif.get()) < rowBytes)
        return Image::tr("Error saving image.");
    TiffBuffer buffer(_TIFFmalloc(TIFFScanlineSize(tif.get())));
    if (!buffer)
        return Image::tr("Error saving image.");
    try {
        ImageRgb16 converted(width, height, Buffer2DUninitialized{});
        image.convertToRgb16(converted);
        if (convertToSrgb)
            converted.convertColorProfile(image.colorProfile, srgbProfile());
        auto* row = static_cast<unsigned short*>(buffer.get());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const ColorRgb16& p = converted.pixel(x, y);
                row[x * 3] = p.r;
                row[x * 3 + 1] = p.g;
                row[x * 3 + 2] = p.b;
            }
            if (TIFFWriteScanline(tif.get(), row, uint32_t(y), 0) < 0)
                return Image::tr("Error saving image.");
        }
    } catch (const std::bad_alloc&) {
        return Image::tr("Out of memory.");
    }
    // Closing writes the directory: a full disk shows only here.
    if (!TIFFFlush(tif.get()))
        return Image::tr("Error saving image.");
    return QString();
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
    if (saveJpeg(panorama))
        return true;
    before.restore(*this);
    return false;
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
    const bool ok = saveTiff(panorama);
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
        const QImage rendered = renderToQImage(*this, convertToSrgb);
        ok = !rendered.isNull() && rendered.save(folder.imagePath(), "JPEG", quality) &&
             writeMetadata(folder, convertToSrgb ? srgbProfile().data : colorProfile.data, metadata, copyMetadata,
                           keepGps, panorama, true);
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
    if (sixteenBit) {
        const QString failure = writeTiff16(*this, folder.imagePath(), convertToSrgb);
        if (!failure.isEmpty()) {
            errorText = failure;
            return false;
        }
    } else {
        const QImage rendered = renderToQImage(*this, convertToSrgb);
        if (rendered.isNull() || !rendered.save(folder.imagePath(), "TIFF")) {
            errorText = tr("Error saving image.");
            return false;
        }
    }
    if (!writeMetadata(folder, convertToSrgb ? srgbProfile().data : colorProfile.data, metadata, copyMetadata,
                       keepGps, panorama, true)) {
        errorText = tr("Error saving image.");
        return false;
    }
    saved = true;
    return true;
}
