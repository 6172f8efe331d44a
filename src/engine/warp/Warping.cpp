#include "engine/warp/Warping.h"

#include "engine/common/EngineThreads.h"
#include "engine/common/TileAddress.h"
#include "engine/warp/WarpingLanes.h"
#include "image/Float4.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

bool AlignmentTransform::isIdentity() const
{
    return topLeftX == 0 && topLeftY == 0 && topRightX == 0 && topRightY == 0 && bottomRightX == 0 &&
           bottomRightY == 0 && bottomLeftX == 0 && bottomLeftY == 0;
}

bool AlignmentTransform::isTranslation() const
{
    return topLeftX == topRightX && topLeftX == bottomRightX && topLeftX == bottomLeftX && topLeftY == topRightY &&
           topLeftY == bottomRightY && topLeftY == bottomLeftY;
}

TransformMargins transformMargins(const AlignmentTransform& t)
{
    TransformMargins m;
    m.left = std::max(-t.topLeftX, -t.bottomLeftX);
    m.right = std::max(t.topRightX, t.bottomRightX);
    m.top = std::max(-t.topLeftY, -t.topRightY);
    m.bottom = std::max(t.bottomRightY, t.bottomLeftY);
    return m;
}

namespace {

// The source position of output (i, y): the left and right edges of the
// output row are found here, the position between them by the row walk. All
// in single precision, so that every caller maps a pixel to the same position.
class CornerMapping {
public:
    CornerMapping(const AlignmentTransform& t, int width, int height)
        : t(t), width(width), height(height), invW(1.0f / static_cast<float>(width)),
          invH(1.0f / static_cast<float>(height))
    {
    }

    warp_lanes::RowMapping row(int y) const
    {
        const float fy = static_cast<float>(y);
        const float aX = static_cast<float>(t.bottomLeftX - t.topLeftX) * fy * invH + static_cast<float>(t.topLeftX);
        const float aY = static_cast<float>(t.bottomLeftY - t.topLeftY + height) * fy * invH +
                         static_cast<float>(t.topLeftY);
        const float bX = static_cast<float>(t.bottomRightX - t.topRightX) * fy * invH +
                         static_cast<float>(t.topRightX) + static_cast<float>(width);
        const float bY = static_cast<float>(t.bottomRightY - t.topRightY + height) * fy * invH +
                         static_cast<float>(t.topRightY);
        return {aX, aY, bX - aX, bY - aY, invW};
    }

private:
    const AlignmentTransform& t;
    int width, height;
    float invW, invH;
};

void checkSameSize(int w0, int h0, int w1, int h1)
{
    if (w0 != w1 || h0 != h1)
        throw std::invalid_argument("warp: source and destination differ in size");
}

// A pure translation by whole pixels: destination(x, y) = source(x + dx, y + dy)
// where that exists; the other pixels keep their content. The two buffers
// are distinct and of one size.
// destination(x, y) = source(x + dx, y + dy) for x in [x0, x1); both
// positions inside their buffers.
template <typename T>
void copyShiftedRow(const Buffer2D<T>& source, Buffer2D<T>& destination, int x0, int x1, int y, int dx, int dy)
{
    for (int x = x0; x < x1;) {
        // The longest run that stays inside one tile of each buffer.
        const int run = std::min({x1 - x, 32 - (x & 31), 32 - ((x + dx) & 31)});
        std::memcpy(static_cast<void*>(&elementAt(destination, x, y)), &elementAt(source, x + dx, y + dy),
                    run * sizeof(T));
        x += run;
    }
}

template <typename T>
void translatePixels(const Buffer2D<T>& source, Buffer2D<T>& destination, int dx, int dy)
{
    const int width = source.width, height = source.height;
    const int x0 = std::max(0, -dx), x1 = std::min(width, width - dx);
    auto copyRow = [&](int y) {
        const int sy = y + dy;
        if (sy < 0 || sy >= height || x0 >= x1)
            return;
        copyShiftedRow(source, destination, x0, x1, y, dx, dy);
    };
    parallelFor(0, height, 1, copyRow, engineThreadCount());
}

// The row walks of the colour type's kernels.
template <typename Color>
const warp_lanes::ColorRows<Color>& colorRows()
{
    const warp_lanes::Kernels& k = warp_lanes::kernels();
    return forColor<Color>(k.rgb8, k.rgbx8, k.rgb16, k.rgbFloat);
}

// destination = source warped by t where a sample exists, the source's own
// pixel elsewhere: every pixel of destination is written.
template <typename Color>
void warpPixels(const Buffer2D<Color>& source, Buffer2D<Color>& destination, const AlignmentTransform& t)
{
    const CornerMapping mapping(t, source.width, source.height);
    const auto warpRow = colorRows<Color>().warp;
    parallelFor(0, source.height, 1, [&](int y) { warpRow(source, destination, y, mapping.row(y)); },
                engineThreadCount());
}

// destination = source sharpened; the two buffers are distinct and of one size.
template <typename Color>
void sharpenPixels(const Buffer2D<Color>& source, Buffer2D<Color>& destination)
{
    const int width = source.width, height = source.height;
    if (width <= 0 || height <= 0)
        return;
    // Each worker keeps three converted rows (above, at and below y) in its
    // scratch (allocated once per call), each with its edge pixels repeated
    // on both sides; tasks take blocks of rows so that a source row is
    // converted about once, not three times.
    const int threads = engineThreadCount();
    const int stride = width + 2;
    std::vector<Float4> rows(size_t(threads) * 3 * stride);
    const warp_lanes::ColorRows<Color>& kernels = colorRows<Color>();
    constexpr int kBlockRows = 8;
    parallelFor(0, (height + kBlockRows - 1) / kBlockRows, 1, [&](int block) {
        Float4* base = &rows[size_t(threadWorkerIndex) * 3 * stride];
        Float4* r[3] = {base, base + stride, base + 2 * stride};
        const int first = block * kBlockRows, end = std::min(height, first + kBlockRows);
        kernels.convert(source, std::max(first - 1, 0), r[0]);
        kernels.convert(source, first, r[1]);
        for (int y = first; y < end; ++y) {
            if (y > first)
                std::rotate(r, r + 1, r + 3);
            kernels.convert(source, std::min(y + 1, height - 1), r[2]);
            // Element x of each row at index x + 1: x - 1 and x + 1 repeat the edges.
            kernels.sharpen(r[0] + 1, r[1] + 1, r[2] + 1, destination, y);
        }
    }, threads);
}

template <typename Color>
void sharpenInPlace(Buffer2D<Color>& image)
{
    Buffer2D<Color> copy(image.width, image.height, Buffer2DUninitialized{});
    copyBuffer(image, copy);
    sharpenPixels(copy, image);
}

template <typename Color>
void warpColorImage(ImageRGB<Color>& image, const AlignmentTransform& t)
{
    if (t.isIdentity() || image.width() <= 0 || image.height() <= 0)
        return;
    Buffer2D<Color>& pixels = image;
    // One scratch picture: the source of a translation, or the warped
    // picture that the sharpening reads while it writes the image.
    Buffer2D<Color> scratch(image.width(), image.height(), Buffer2DUninitialized{});
    if (t.isTranslation()) {
        copyBuffer(pixels, scratch);
        translatePixels(scratch, pixels, t.topLeftX, t.topLeftY);
        return;
    }
    warpPixels(pixels, scratch, t);
    sharpenPixels(scratch, pixels);
}

// Zeroes the elements of the edge tiles that lie outside the picture, as a
// zeroed allocation would have left them.
template <typename T>
void clearOutside(Buffer2D<T>& buffer)
{
    const int restX = buffer.width % kTileSize, restY = buffer.height % kTileSize;
    for (int ty = 0; ty < buffer.tilesY; ++ty)
        for (int tx = 0; tx < buffer.tilesX; ++tx) {
            const bool lastColumn = restX && tx == buffer.tilesX - 1, lastRow = restY && ty == buffer.tilesY - 1;
            if (!lastColumn && !lastRow)
                continue;
            T* pixels = buffer.tile(ty * buffer.tilesX + tx).pixels;
            for (int j = 0; j < kTileSize; ++j) {
                const int from = lastRow && j >= restY ? 0 : lastColumn ? restX : kTileSize;
                std::memset(static_cast<void*>(pixels + j * kTileSize + from), 0, (kTileSize - from) * sizeof(T));
            }
        }
}

template <typename Color>
std::shared_ptr<Image> cropColorImage(const ImageRGB<Color>& image, int left, int right, int top, int bottom)
{
    const int width = image.width() - left - right, height = image.height() - top - bottom;
    if (left < 0 || right < 0 || top < 0 || bottom < 0 || width <= 0 || height <= 0)
        throw std::invalid_argument("crop: the margins leave no pixels");
    // Every pixel is written below: only the parts of edge tiles outside the
    // picture are zeroed.
    auto cropped = std::make_shared<ImageRGB<Color>>(width, height, Buffer2DUninitialized{});
    clearOutside<Color>(*cropped);
    ImageRGB<Color>& out = *cropped;
    parallelFor(0, height, 1, [&](int y) { copyShiftedRow<Color>(image, out, 0, width, y, left, top); },
                engineThreadCount());
    return cropped;
}

} // namespace

void copyPlane(const Buffer2D<unsigned short>& source, Buffer2D<unsigned short>& destination)
{
    checkSameSize(source.width, source.height, destination.width, destination.height);
    const TileBuffer<unsigned short>* from = source.tiles.get();
    TileBuffer<unsigned short>* to = destination.tiles.get();
    parallelFor(0, source.tileCount(), 1, [from, to](int t) {
        std::memcpy(to[t].pixels, from[t].pixels, kTileElements * sizeof(unsigned short));
    }, engineThreadCount());
}

void warpPlane(const Buffer2D<unsigned short>& source, Buffer2D<unsigned short>& destination,
               const AlignmentTransform& t)
{
    checkSameSize(source.width, source.height, destination.width, destination.height);
    if (t.isIdentity()) {
        copyPlane(source, destination);
        return;
    }
    const int width = source.width, height = source.height;
    if (t.isTranslation()) {
        // Whole pixels move, without the rounding errors that the
        // single-precision mapping would add at the far borders.
        translatePixels(source, destination, t.topLeftX, t.topLeftY);
        return;
    }
    const CornerMapping mapping(t, width, height);
    const auto warpRow = warp_lanes::kernels().warpPlane;
    parallelFor(0, height, 1, [&](int y) { warpRow(source, destination, y, mapping.row(y)); },
                engineThreadCount());
}

void warpImage(ImageRgb8& image, const AlignmentTransform& t) { warpColorImage(image, t); }
void warpImage(ImageRgbx8& image, const AlignmentTransform& t) { warpColorImage(image, t); }
void warpImage(ImageRgb16& image, const AlignmentTransform& t) { warpColorImage(image, t); }
void warpImage(ImageRgbFloat& image, const AlignmentTransform& t) { warpColorImage(image, t); }

void sharpenImage(ImageRgb8& image) { sharpenInPlace<ColorRgb8>(image); }
void sharpenImage(ImageRgbx8& image) { sharpenInPlace<ColorRgbx8>(image); }
void sharpenImage(ImageRgb16& image) { sharpenInPlace<ColorRgb16>(image); }
void sharpenImage(ImageRgbFloat& image) { sharpenInPlace<ColorRgbFloat>(image); }

std::shared_ptr<Image> cropImage(const ImageRgb8& image, int left, int right, int top, int bottom)
{
    return cropColorImage(image, left, right, top, bottom);
}
std::shared_ptr<Image> cropImage(const ImageRgbx8& image, int left, int right, int top, int bottom)
{
    return cropColorImage(image, left, right, top, bottom);
}
std::shared_ptr<Image> cropImage(const ImageRgb16& image, int left, int right, int top, int bottom)
{
    return cropColorImage(image, left, right, top, bottom);
}
std::shared_ptr<Image> cropImage(const ImageRgbFloat& image, int left, int right, int top, int bottom)
{
    return cropColorImage(image, left, right, top, bottom);
}
