/*
 * Runs a colour-profile converter over a typed image in place. Each row is widened to interleaved
 * 16-bit RGB in a scratch slice, passed to the converter, and narrowed back into the same pixels.
 * Rows run in parallel, one task per row.
 */
#include "image/ConvertColorProfile.h"

#include "image/ConvertBuffer.h"
#include "image/ThreadPool.h"

#include <memory>

template <typename Color>
void convertBufferColorProfile(Buffer2D<Color>& image, const Image::Transform& converter)
{
    using Channel = typename ColorTraits<Color>::Channel;
    // Rounding on the way back is asked for Rgb8 alone.
    constexpr bool roundTo8 = std::is_same<Color, ColorRgb8>::value;
    const int width = image.width;
    const int height = image.height;
    if (width <= 0 || height <= 0)
        return;
    const int threads = hardwareConcurrency();
    const size_t slice = static_cast<size_t>(width) * 4;
    // One zero-filled slice of width * 4 words per thread, of which a row uses 3 * width;
    // threadWorkerIndex picks the slice, so each worker thread writes its own.
    std::unique_ptr<unsigned short[]> scratch(new unsigned short[slice * threads]());
    parallelFor(0, height, 1, [&](int y) {
        unsigned short* rgb = scratch.get() + slice * threadWorkerIndex;
        forEachInRow(image, y, [rgb](int x, const Color& c) {
            rgb[3 * x] = convertChannel<unsigned short, Channel>(c.r);
            rgb[3 * x + 1] = convertChannel<unsigned short, Channel>(c.g);
            rgb[3 * x + 2] = convertChannel<unsigned short, Channel>(c.b);
        });
        converter(rgb, width);
        forEachInRow(image, y, [rgb](int x, Color& c) {
            c.r = convertChannel<Channel, unsigned short, roundTo8>(rgb[3 * x]);
            c.g = convertChannel<Channel, unsigned short, roundTo8>(rgb[3 * x + 1]);
            c.b = convertChannel<Channel, unsigned short, roundTo8>(rgb[3 * x + 2]);
            if constexpr (std::is_same<Color, ColorRgbx8>::value)
                c.extra = 0;
        });
    }, threads);
}

// The template is defined only here, so these four pixel types are the only ones that link.
template void convertBufferColorProfile<ColorRgb8>(Buffer2D<ColorRgb8>&, const Image::Transform&);
template void convertBufferColorProfile<ColorRgbx8>(Buffer2D<ColorRgbx8>&, const Image::Transform&);
template void convertBufferColorProfile<ColorRgb16>(Buffer2D<ColorRgb16>&, const Image::Transform&);
template void convertBufferColorProfile<ColorRgbFloat>(Buffer2D<ColorRgbFloat>&, const Image::Transform&);
