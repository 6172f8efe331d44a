/*
 * The typed image hands almost every operation to free template routines: rendering to the
 * RenderRows functions, region copies to copyBufferRegion, scaling to scaleBuffer, same-size
 * conversion to copyBuffer, profile conversion to an ICC converter, and statistics to
 * ImageStatistics. Each constructor builds the Buffer2D base first. The scaling constructor then
 * asks the source, through the virtual scaleTo call for this Color, to fill it. The view
 * constructor wraps a LazyBuffer2D instead. The four formats are instantiated at the end to match
 * the header's extern declarations.
 */
#include "image/Image.h"

#include "image/ConvertColorProfile.h"
#include "image/ImageStatistics.h"
#include "image/RenderRows.h"
#include "image/ScaleBuffer.h"
#include "imagefiles/IccConverter.h"

#include <cstring>

template <typename Color>
ImageRGB<Color>::ImageRGB(int width, int height) : Buffer2D<Color>(width, height)
{
}

template <typename Color>
ImageRGB<Color>::ImageRGB(int width, int height, Buffer2DUninitialized u) : Buffer2D<Color>(width, height, u)
{
}

template <typename Color>
ImageRGB<Color>::ImageRGB(int width, int height, Buffer2DSparse s) : Buffer2D<Color>(width, height, s)
{
}

// The base gets its scaled size before the body runs, so the destination already has that size
// when the source's scaleTo fills it. Image(source) copies the source's whole Image part. The
// constexpr chain picks the one scaleTo whose destination type is this Color, with Rgb8 as the
// final branch.
template <typename Color>
ImageRGB<Color>::ImageRGB(const Image& source, float scale, bool highQuality)
    : Buffer2D<Color>(scaledSize(source.width(), scale), scaledSize(source.height(), scale)), Image(source)
{
    if constexpr (std::is_same<Color, ColorRgbFloat>::value)
        source.scaleToRgbFloat(*this, scale, highQuality);
    else if constexpr (std::is_same<Color, ColorRgb16>::value)
        source.scaleToRgb16(*this, scale, highQuality);
    else if constexpr (std::is_same<Color, ColorRgbx8>::value)
        source.scaleToRgbx8(*this, scale, highQuality);
    else
        source.scaleToRgb8(*this, scale, highQuality);
}

template <typename Color>
ImageRGB<Color>::ImageRGB(const RowSource& rows, int width, int height, bool fourChannels)
    : Buffer2D<Color>(width, height)
{
    // Rows are read top to bottom. The first null row returns at once, so it and every later row
    // keep the zeros the base constructor gave them.
    for (int y = 0; y < height; ++y) {
        const Channel* row = rows(y);
        if (!row)
            return;
        for (int x = 0; x < width; ++x) {
            Color& c = this->element(x, y);
            if constexpr (std::is_same<Channel, unsigned char>::value) {
                // A Qt RGB32 word 0xAARRGGBB in host order.
                uint32_t word;
                // memcpy reads the word without needing 4-byte alignment. Shifting the host-order
                // value picks the channels whatever the byte order, and alpha is dropped:
                // 0xFF102030 gives r 0x10, g 0x20, b 0x30.
                std::memcpy(&word, row + 4 * static_cast<size_t>(x), sizeof word);
                c.r = static_cast<unsigned char>(word >> 16);
                c.g = static_cast<unsigned char>(word >> 8);
                c.b = static_cast<unsigned char>(word);
            } else {
                // The stride is 3 or 4 channels. With fourChannels the fourth value is skipped, so
                // pixel 5 starts at channel 20 instead of 15. The offset is computed in size_t.
                const Channel* p = row + static_cast<size_t>(x) * (fourChannels ? 4 : 3);
                c.r = p[0];
                c.g = p[1];
                c.b = p[2];
            }
        }
    }
}

// Image is not in the initialiser list, so the view gets a default Image part: a fresh sRGB
// record, no path and zero statistics.
template <typename Color>
ImageRGB<Color>::ImageRGB(LazyBuffer2D<Color>&& view, ViewTag) : Buffer2D<Color>(std::move(view), true)
{
}

template <typename Color>
ImageRGB<Color>::~ImageRGB() = default;

template <typename Color>
std::shared_ptr<ImageRGB<Color>> ImageRGB<Color>::create(const int& width, const int& height)
{
    return std::make_shared<ImageRGB>(width, height);
}

template <typename Color>
std::shared_ptr<ImageRGB<Color>> ImageRGB<Color>::createFromRows(const RowSource& rows, int width, int height,
                                                                 bool fourChannels)
{
    return std::make_shared<ImageRGB>(rows, width, height, fourChannels);
}

template <typename Color>
std::shared_ptr<ImageRGB<Color>> ImageRGB<Color>::createScaled(const ImageRGB& source, const float& scale,
                                                               const bool& highQuality)
{
    // Uses the scaling constructor, so the copy is filled eagerly and carries the source's path,
    // profile and metadata.
    return std::make_shared<ImageRGB>(static_cast<const Image&>(source), scale, highQuality);
}

template <typename Color>
std::shared_ptr<ImageRGB<Color>> ImageRGB<Color>::createScaledView(const ImageRGB& source, const float& scale,
                                                                   const bool& highQuality)
{
    // The view is built from the source's LazyBuffer2D part. Plain new is used because make_shared
    // cannot reach the private ViewTag constructor.
    LazyBuffer2D<Color> view(static_cast<const LazyBuffer2D<Color>&>(source), scale, highQuality);
    return std::shared_ptr<ImageRGB>(new ImageRGB(std::move(view), ViewTag{}));
}

template <typename Color>
void ImageRGB<Color>::renderArgb32(Rows rows, int x, int y, int w, int h, float scale, Transform transform)
{
    renderRowsArgb32<Color>(*this, rows, x, y, w, h, scale, transform);
}

template <typename Color>
void ImageRGB<Color>::renderArgb32LutFrom(Rows rows, int fromCol, int fromRow, int x, int y, int w, int h,
                                          float scale, const unsigned int* lut)
{
    renderRowsArgb32Lut<Color>(*this, rows, fromCol, fromRow, x, y, w, h, scale, lut);
}

template <typename Color>
void ImageRGB<Color>::renderRgb16(Rows rows, int x, int y, int w, int h, float scale, Transform transform)
{
    renderRowsRgb16<Color>(*this, rows, x, y, w, h, scale, transform);
}

template <typename Color>
void ImageRGB<Color>::renderRgbFloat(Rows rows, int x, int y, int w, int h, float scale, TransformFloat transform)
{
    renderRowsRgbFloat<Color>(*this, rows, x, y, w, h, scale, transform);
}

template <typename Color>
void ImageRGB<Color>::copyRegionToRgbFloat(ImageRgbFloat& destination, int x, int y, int w, int h) const
{
    copyBufferRegion<Color, ColorRgbFloat>(*this, destination, x, y, w, h);
}

template <typename Color>
void ImageRGB<Color>::copyRegionToRgb16(ImageRgb16& destination, int x, int y, int w, int h) const
{
    copyBufferRegion<Color, ColorRgb16>(*this, destination, x, y, w, h);
}

template <typename Color>
void ImageRGB<Color>::copyRegionToRgbx8(ImageRgbx8& destination, int x, int y, int w, int h) const
{
    copyBufferRegion<Color, ColorRgbx8>(*this, destination, x, y, w, h);
}

template <typename Color>
void ImageRGB<Color>::copyRegionToRgb8(ImageRgb8& destination, int x, int y, int w, int h) const
{
    copyBufferRegion<Color, ColorRgb8>(*this, destination, x, y, w, h);
}

template <typename Color>
void ImageRGB<Color>::scaleToRgbFloat(ImageRgbFloat& destination, float scale, bool highQuality) const
{
    scaleBuffer<Color, ColorRgbFloat>(*this, destination, scale, highQuality);
}

template <typename Color>
void ImageRGB<Color>::scaleToRgb16(ImageRgb16& destination, float scale, bool highQuality) const
{
    scaleBuffer<Color, ColorRgb16>(*this, destination, scale, highQuality);
}

template <typename Color>
void ImageRGB<Color>::scaleToRgbx8(ImageRgbx8& destination, float scale, bool highQuality) const
{
    scaleBuffer<Color, ColorRgbx8>(*this, destination, scale, highQuality);
}

template <typename Color>
void ImageRGB<Color>::scaleToRgb8(ImageRgb8& destination, float scale, bool highQuality) const
{
    scaleBuffer<Color, ColorRgb8>(*this, destination, scale, highQuality);
}

template <typename Color>
void ImageRGB<Color>::convertToRgbFloat(ImageRgbFloat& destination) const
{
    // Conversion goes through copyBuffer on the LazyBuffer2D bases of both images. The destination
    // is expected to have this image's size already.
    copyBuffer(static_cast<const LazyBuffer2D<Color>&>(*this), static_cast<LazyBuffer2D<ColorRgbFloat>&>(destination));
}

template <typename Color>
void ImageRGB<Color>::convertToRgb16(ImageRgb16& destination) const
{
    copyBuffer(static_cast<const LazyBuffer2D<Color>&>(*this), static_cast<LazyBuffer2D<ColorRgb16>&>(destination));
}

template <typename Color>
void ImageRGB<Color>::convertToRgbx8(ImageRgbx8& destination) const
{
    copyBuffer(static_cast<const LazyBuffer2D<Color>&>(*this), static_cast<LazyBuffer2D<ColorRgbx8>&>(destination));
}

template <typename Color>
void ImageRGB<Color>::convertToRgb8(ImageRgb8& destination) const
{
    copyBuffer(static_cast<const LazyBuffer2D<Color>&>(*this), static_cast<LazyBuffer2D<ColorRgb8>&>(destination));
}

template <typename Color>
void ImageRGB<Color>::convertColorProfile(const IccProfile& from, const IccProfile& to)
{
    // The converter is built once per call and applied to every pixel by
    // convertBufferColorProfile. colorProfile is not touched here, so updating it is left to the
    // caller.
    const Transform converter = makeIccConverter(from, to);
    convertBufferColorProfile<Color>(*this, converter);
}

template <typename Color>
std::shared_ptr<Image> ImageRGB<Color>::scaledCopy(float scale, bool highQuality) const
{
    return createScaled(*this, scale, highQuality);
}

template <typename Color>
std::shared_ptr<Image> ImageRGB<Color>::scaledView(float scale, bool highQuality) const
{
    return createScaledView(*this, scale, highQuality);
}

template <typename Color>
void ImageRGB<Color>::computeMean()
{
    // computeBufferMean may materialise lazy tiles before summing, which is one reason this method
    // is not const. An empty image gives 0.
    mean = computeBufferMean<Color>(*this);
}

template <typename Color>
void ImageRGB<Color>::computeHistogram()
{
    // The histogram is computed into a local record and assigned whole, with valid set, so
    // histogram() sees either the old or the new statistics.
    computeBufferHistogram<Color>(*this, histogramData);
}

// These four are the only instantiations. Another Color would compile against the header but fail
// to link.
template class ImageRGB<ColorRgb8>;
template class ImageRGB<ColorRgbx8>;
template class ImageRGB<ColorRgb16>;
template class ImageRGB<ColorRgbFloat>;
