// The picture interface of the whole system and its typed implementation.
//
// Image carries, besides the pixels, everything that travels with a picture:
// path, colour profile, metadata, last save parameters, mean and histogram.
// ImageRGB<ColorRGB<T, N>> is a plain image over one of the four pixel
// formats, stored in 32 x 32 tiles (Buffer2D, first base); the HDR picture is
// the other implementation. Images are not locked: callers never run two
// writing operations on one image at the same time. Parallel operations return
// when all their tasks are done.
#pragma once

#include "image/Buffer2D.h"
#include "image/ColorRGB.h"
#include "imagefiles/IccProfile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

template <typename Color>
class ImageRGB;

using ImageRgb8 = ImageRGB<ColorRgb8>;
using ImageRgbx8 = ImageRGB<ColorRgbx8>;
using ImageRgb16 = ImageRGB<ColorRgb16>;
using ImageRgbFloat = ImageRGB<ColorRgbFloat>;

// Statistics of an image; all zero (valid false) until computed.
struct Histogram {
    float bins[256][4];    // per 8-bit level: R, G, B, luminance counts after 3-tap smoothing
    float normalizers[5];  // R, G and B together; R; G; B; luminance (bin * normaliser = 1 where drawing clips)
    bool valid;
};

class Image {
    Q_DECLARE_TR_FUNCTIONS(Image)

public:
    // Returns the output memory of destination row `row` (0-based in the region).
    using Rows = std::function<unsigned char*(int row)>;
    // Converts pixelCount interleaved 16-bit (or float) R, G, B triples in place.
    using Transform = std::function<void(unsigned short* rgb, int pixelCount)>;
    using TransformFloat = std::function<void(float* rgb, int pixelCount)>;

    float mean = 0.0f;         // mean luminance, 0..1 for displayable values; 0 until computed
    Histogram histogramData{}; // returned by histogram()
    QString filePath;          // file read from, later last saved to
    QString projectPath;
    bool saved = false;        // the save parameters below are valid
    bool projectFile = false;
    QString errorText;         // message of the last failed read or write
    IccProfile colorProfile;
    QByteArray metadata;       // EXIF/GPS block written by the metadata tool
    // Last save parameters, meaningful only while `saved` is true.
    int quality = 0;
    bool sixteenBit = false;
    bool copyMetadata = false;
    bool keepGps = false;
    bool convertToSrgb = false;

    // mean 0, zero histogram, empty texts, a copy of the built-in sRGB record.
    Image();
    Image(const Image& other) = default;
    Image& operator=(const Image&) = delete;

    // The 34 virtual operations, in this order.
    virtual ~Image();
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int pixelFormat() const = 0;

    // Rendering rows. Region (x, y, w, h) in destination pixels; source pixel
    // (trunc((x + i) * scale), trunc((y + j) * scale)). ARGB32 words are
    // 0xFF000000 | R << 16 | G << 8 | B, or the lut entry of that index. rows
    // and transform are called from several workers at once.
    virtual void renderArgb32(Rows rows, int x, int y, int w, int h, float scale, Transform transform) = 0;
    virtual void renderArgb32LutFrom(Rows rows, int fromCol, int fromRow, int x, int y, int w, int h, float scale,
                                     const unsigned int* lut) = 0;
    virtual void renderRgb16(Rows rows, int x, int y, int w, int h, float scale, Transform transform) = 0;
    virtual void renderRgbFloat(Rows rows, int x, int y, int w, int h, float scale, TransformFloat transform) = 0;
    // By default renderArgb32Lut is renderArgb32LutFrom from column and row 0,
    // and the *All forms render the whole image at scale 1.
    virtual void renderArgb32Lut(Rows rows, int x, int y, int w, int h, float scale, const unsigned int* lut);
    virtual void renderArgb32All(Rows rows, Transform transform);
    virtual void renderArgb32LutAll(Rows rows, const unsigned int* lut);
    virtual void renderRgb16All(Rows rows, Transform transform);
    virtual void renderRgbFloatAll(Rows rows, TransformFloat transform);

    // Region (x, y, w, h) of this image into the top-left corner of destination.
    virtual void copyRegionToRgbFloat(ImageRgbFloat& destination, int x, int y, int w, int h) const = 0;
    virtual void copyRegionToRgb16(ImageRgb16& destination, int x, int y, int w, int h) const = 0;
    virtual void copyRegionToRgbx8(ImageRgbx8& destination, int x, int y, int w, int h) const = 0;
    virtual void copyRegionToRgb8(ImageRgb8& destination, int x, int y, int w, int h) const = 0;
    // Fills destination (of the scaled size) from this image scaled by `scale`.
    virtual void scaleToRgbFloat(ImageRgbFloat& destination, float scale, bool highQuality) const = 0;
    virtual void scaleToRgb16(ImageRgb16& destination, float scale, bool highQuality) const = 0;
    virtual void scaleToRgbx8(ImageRgbx8& destination, float scale, bool highQuality) const = 0;
    virtual void scaleToRgb8(ImageRgb8& destination, float scale, bool highQuality) const = 0;
    // Same-size conversion into a destination of this image's size.
    virtual void convertToRgbFloat(ImageRgbFloat& destination) const = 0;
    virtual void convertToRgb16(ImageRgb16& destination) const = 0;
    virtual void convertToRgbx8(ImageRgbx8& destination) const = 0;
    virtual void convertToRgb8(ImageRgb8& destination) const = 0;

    // Converts the pixels in place; colorProfile is left as it is.
    virtual void convertColorProfile(const IccProfile& from, const IccProfile& to) = 0;
    // Eager copy carrying this image's Image part; lazy view with a new one.
    virtual std::shared_ptr<Image> scaledCopy(float scale, bool highQuality) const = 0;
    virtual std::shared_ptr<Image> scaledView(float scale, bool highQuality) const = 0;
    virtual void computeMean() = 0;
    virtual void computeHistogram() = 0;
    virtual const Histogram* histogram() const;
    virtual void invalidate() = 0;
    // Changes only the reported size; callers stay within the existing tiles.
    virtual void setSize(int width, int height) = 0;
    virtual void setColorProfile(const IccProfile& profile);

    bool isSaved() const { return saved; }
    bool hasProjectFile() const { return projectFile; }
    void setMetadata(const QByteArray& bytes) { metadata = bytes; }

    // Defined with the image readers and writers (imagefiles/).
    // Never throws, never null: a failed read is a 0 x 0 Rgb8 image with errorText.
    static std::shared_ptr<Image> load(const QString& path, bool rawHighlightBlend, const IccProfile& rawProfile);
    bool isHdrSource() const;
    bool isRawSource() const;
    bool saveJpegAs(const QString& path, int quality, bool copyMetadata, bool keepGps, bool convertToSrgb,
                    bool panorama);
    bool saveTiffAs(const QString& path, bool eightBit, bool copyMetadata, bool keepGps, bool convertToSrgb,
                    bool panorama, bool restoreSettings);
    bool resave(bool panorama);
    bool saveJpeg(bool panorama);
    bool saveTiff(bool panorama);
    int savedFormat() const;
};

// Readers by file type, defined in imagefiles/ with Image::load.
std::shared_ptr<Image> loadTiffImage(const QString& path);
std::shared_ptr<Image> loadExrImage(const QString& path);
std::shared_ptr<Image> loadQtImage(const QString& path);

// A typed image over one ColorRGB format. Width and height are the buffer's.
template <typename Color>
class ImageRGB : public Buffer2D<Color>, public Image {
public:
    using Channel = typename ColorTraits<Color>::Channel;
    // Rgb8 rows are 32-bit words 0xAARRGGBB (a Qt RGB32/ARGB32 scan line);
    // Rgb16 and RgbFloat rows hold 3 values per pixel, or 4 with fourChannels.
    using RowSource = std::function<const Channel*(int row)>;

    // Zeroed pixels, a new Image part.
    ImageRGB(int width, int height);
    ImageRGB(int width, int height, Buffer2DUninitialized);
    ImageRGB(int width, int height, Buffer2DSparse);
    // trunc(float(w) * scale) x trunc(float(h) * scale), the source's Image
    // part, filled by the source's scaleTo operation for this format.
    ImageRGB(const Image& source, float scale, bool highQuality);
    // Copies rows 0..height-1; a null row ends the copy (later rows stay zero).
    ImageRGB(const RowSource& rows, int width, int height, bool fourChannels = false);
    ~ImageRGB() override;

    static std::shared_ptr<ImageRGB> create(const int& width, const int& height);
    static std::shared_ptr<ImageRGB> createFromRows(const RowSource& rows, int width, int height,
                                                    bool fourChannels = false);
    static std::shared_ptr<ImageRGB> createScaled(const ImageRGB& source, const float& scale, const bool& highQuality);
    // A lazy view: tiles are computed when first read; it shares the source's
    // pixel memory and outlives the source. Its Image part is new (sRGB, no path).
    static std::shared_ptr<ImageRGB> createScaledView(const ImageRGB& source, const float& scale,
                                                      const bool& highQuality);

    // Pixel access without generating lazy tiles.
    Color& pixel(int x, int y) { return this->element(x, y); }
    const Color& pixel(int x, int y) const { return this->element(x, y); }

    int width() const override { return Buffer2D<Color>::width; }
    int height() const override { return Buffer2D<Color>::height; }
    int pixelFormat() const override { return ColorTraits<Color>::kFormat; }

    void renderArgb32(Rows rows, int x, int y, int w, int h, float scale, Transform transform) override;
    void renderArgb32LutFrom(Rows rows, int fromCol, int fromRow, int x, int y, int w, int h, float scale,
                             const unsigned int* lut) override;
    void renderRgb16(Rows rows, int x, int y, int w, int h, float scale, Transform transform) override;
    void renderRgbFloat(Rows rows, int x, int y, int w, int h, float scale, TransformFloat transform) override;

    void copyRegionToRgbFloat(ImageRgbFloat& destination, int x, int y, int w, int h) const override;
    void copyRegionToRgb16(ImageRgb16& destination, int x, int y, int w, int h) const override;
    void copyRegionToRgbx8(ImageRgbx8& destination, int x, int y, int w, int h) const override;
    void copyRegionToRgb8(ImageRgb8& destination, int x, int y, int w, int h) const override;
    void scaleToRgbFloat(ImageRgbFloat& destination, float scale, bool highQuality) const override;
    void scaleToRgb16(ImageRgb16& destination, float scale, bool highQuality) const override;
    void scaleToRgbx8(ImageRgbx8& destination, float scale, bool highQuality) const override;
    void scaleToRgb8(ImageRgb8& destination, float scale, bool highQuality) const override;
    void convertToRgbFloat(ImageRgbFloat& destination) const override;
    void convertToRgb16(ImageRgb16& destination) const override;
    void convertToRgbx8(ImageRgbx8& destination) const override;
    void convertToRgb8(ImageRgb8& destination) const override;

    void convertColorProfile(const IccProfile& from, const IccProfile& to) override;
    std::shared_ptr<Image> scaledCopy(float scale, bool highQuality) const override;
    std::shared_ptr<Image> scaledView(float scale, bool highQuality) const override;
    void computeMean() override;
    void computeHistogram() override;
    void invalidate() override {}
    void setSize(int width, int height) override
    {
        Buffer2D<Color>::width = width;
        Buffer2D<Color>::height = height;
    }

private:
    struct ViewTag {};
    ImageRGB(LazyBuffer2D<Color>&& view, ViewTag);
};

extern template class ImageRGB<ColorRgb8>;
extern template class ImageRGB<ColorRgbx8>;
extern template class ImageRGB<ColorRgb16>;
extern template class ImageRGB<ColorRgbFloat>;
