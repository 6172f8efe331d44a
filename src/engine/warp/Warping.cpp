#include "engine/warp/Warping.h"

#include "engine/common/EngineThreads.h"
#include "engine/common/TileAddress.h"
#include "engine/warp/WarpingLanes.h"
#include "image/Float4.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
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
// output row are found first, then the position between them. All in single
// precision, so that every caller maps a pixel to the same position.
class CornerMapping {
public:
    CornerMapping(const AlignmentTransform& t, int width, int height)
        : t(t), width(width), height(height), invW(1.0f / static_cast<float>(width)),
          invH(1.0f / static_cast<float>(height))
    {
    }

    struct Row {
        float aX, aY, spanX, spanY; // left edge, and right edge minus left edge
    };

    Row row(int y) const
    {
        const float fy = static_cast<float>(y);
        const float aX = static_cast<float>(t.bottomLeftX - t.topLeftX) * fy * invH + static_cast<float>(t.topLeftX);
        const float aY = static_cast<float>(t.bottomLeftY - t.topLeftY + height) * fy * invH +
                         static_cast<float>(t.topLeftY);
        const float bX = static_cast<float>(t.bottomRightX - t.topRightX) * fy * invH +
                         static_cast<float>(t.topRightX) + static_cast<float>(width);
        const float bY = static_cast<float>(t.bottomRightY - t.topRightY + height) * fy * invH +
                         static_cast<float>(t.topRightY);
        return {aX, aY, bX - aX, bY - aY};
    }

    // Positions of outputs i .. i + 3 of a row, fi holding i .. i + 3 as floats.
    void positions(const Row& r, Float4 fi, Float4& sx, Float4& sy) const
    {
        sx = fi * Float4(r.spanX) * Float4(invW) + Float4(r.aX);
        sy = Float4(r.spanY) * fi * Float4(invW) + Float4(r.aY);
    }

private:
    const AlignmentTransform& t;
    int width, height;
    float invW, invH;
};

// A bilinear sample exists where trunc(position) lies inside the picture;
// a position between -1 and 0 truncates to 0 and extrapolates.
struct SampleGrid {
    Int4 ix, iy;
    Float4 fx, fy;
    int valid; // bit k: lane k has a sample
};

SampleGrid sampleGrid(Float4 sx, Float4 sy, int width, int height)
{
    SampleGrid g;
    const Float4 inside = (sx > Float4(-1.0f)) & (sx < Float4(static_cast<float>(width))) & (sy > Float4(-1.0f)) &
                          (sy < Float4(static_cast<float>(height)));
    g.valid = laneMask(inside);
    // Lanes without a sample get position 0 so that the conversion stays defined.
    sx = inside & sx;
    sy = inside & sy;
    g.ix = truncToInt(sx);
    g.iy = truncToInt(sy);
    g.fx = sx - toFloat(g.ix);
    g.fy = sy - toFloat(g.iy);
    return g;
}

// (s(x1, y0) fx + s(x0, y0)(1 - fx))(1 - fy) + (s(x0, y1)(1 - fx) + s(x1, y1) fx) fy
inline Float4 bilinear(Float4 s00, Float4 s10, Float4 s01, Float4 s11, Float4 fx, Float4 fy)
{
    const Float4 one(1.0f);
    return (s10 * fx + s00 * (one - fx)) * (one - fy) + (s01 * (one - fx) + s11 * fx) * fy;
}

template <typename Color>
struct ColorScale {
    using Channel = typename ColorTraits<Color>::Channel;
    static constexpr bool kInteger = !std::is_floating_point<Channel>::value;
    static constexpr float kFull = std::is_same<Channel, unsigned char>::value    ? 255.0f
                                   : std::is_same<Channel, unsigned short>::value ? 65535.0f
                                                                                  : 1.0f;
};

template <typename Color>
inline Float4 loadColor(const Color& c)
{
    return Float4(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), 0.0f);
}

// The colour of c in lanes 0 .. 2, as loadColor gives it; lane 3 holds
// whatever follows in memory (at most 16 bytes are read from c), so c must not
// be the last pixel of its tile row.
template <typename Color>
inline Float4 loadColorAhead(const Color& c)
{
    using Channel = typename ColorTraits<Color>::Channel;
    if constexpr (std::is_same<Channel, float>::value)
        return Float4::load(&c.r);
    else if constexpr (std::is_same<Channel, unsigned short>::value)
        return loadWords(&c.r);
    else
        return loadBytes(&c.r);
}

// Integer channels are truncated toward zero; the values must be in range.
template <typename Color>
inline void storeColor(Color& c, Float4 v)
{
    using Channel = typename ColorTraits<Color>::Channel;
    if constexpr (ColorScale<Color>::kInteger) {
        int32_t i[4];
        truncToInt(v).store(i);
        c.r = static_cast<Channel>(i[0]);
        c.g = static_cast<Channel>(i[1]);
        c.b = static_cast<Channel>(i[2]);
    } else {
        alignas(16) float lanes[4];
        v.storeAligned(lanes);
        c.r = lanes[0];
        c.g = lanes[1];
        c.b = lanes[2];
    }
}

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

// destination = source warped by t where a sample exists, the source's own
// pixel elsewhere: every pixel of destination is written.
template <typename Color>
void warpPixels(const Buffer2D<Color>& source, Buffer2D<Color>& destination, const AlignmentTransform& t)
{
    const int width = source.width, height = source.height;
    const CornerMapping mapping(t, width, height);
    const Float4 full(ColorScale<Color>::kFull);
    const warp_lanes::Kernels& wide = warp_lanes::kernels();
    const float invW = 1.0f / static_cast<float>(width);
    parallelFor(0, height, 1, [&](int y) {
        const CornerMapping::Row row = mapping.row(y);
        const warp_lanes::RowMapping lanes{row.aX, row.aY, row.spanX, row.spanY, invW};
        const Int4 steps(0, 1, 2, 3);
        const Float4 zero(0.0f);
        Float4 fi(0.0f, 1.0f, 2.0f, 3.0f);
        for (int i = 0; i < width; i += 4, fi += Float4(4.0f)) {
            if constexpr (std::is_same<Color, ColorRgb8>::value)
                if (wide.sixteenLanes && (i & 15) == 0 && i + 16 <= width &&
                    wide.warpSixteenRgb8(source.tiles.get(), source.tilesX, width, height, i, lanes,
                                            &elementAt(destination, i, y).r)) {
                    i += 12;
                    fi += Float4(12.0f);
                    continue;
                }
            Float4 sx, sy;
            mapping.positions(row, fi, sx, sy);
            const SampleGrid g = sampleGrid(sx, sy, width, height);
            // Outputs i .. i + 3 lie in one tile row (i is a multiple of 4).
            Color* out = &elementAt(destination, i, y);
            const Color* own = &elementAt(source, i, y);
            // Extrapolated samples at the top and left border can leave the
            // range of an integer channel.
            auto finish = [&](Color& c, Float4 v) {
                if constexpr (ColorScale<Color>::kInteger)
                    v = clamp(v, zero, full);
                storeColor(c, v);
            };
            const int ix = firstLane(g.ix), iy = firstLane(g.iy);
            if (g.valid == 15 && laneMask((g.ix == Int4(ix) + steps) & (g.iy == Int4(iy))) == 15 && ix + 4 < width &&
                iy + 1 < height && i + 4 <= width) {
                // The usual case: four neighbouring samples of one row pair,
                // five pixels of each row read once.
                Float4 u[5], l[5];
                if ((ix & 31) <= 26) {
                    const Color* upper = &elementAt(source, ix, iy);
                    const Color* lower = &elementAt(source, ix, iy + 1);
                    for (int n = 0; n < 5; ++n) {
                        u[n] = loadColorAhead(upper[n]);
                        l[n] = loadColorAhead(lower[n]);
                    }
                } else {
                    // The pixels reach the end of their tile row.
                    for (int n = 0; n < 5; ++n) {
                        u[n] = loadColor(elementAt(source, ix + n, iy));
                        l[n] = loadColor(elementAt(source, ix + n, iy + 1));
                    }
                }
                finish(out[0], bilinear(u[0], u[1], l[0], l[1], broadcastLane<0>(g.fx), broadcastLane<0>(g.fy)));
                finish(out[1], bilinear(u[1], u[2], l[1], l[2], broadcastLane<1>(g.fx), broadcastLane<1>(g.fy)));
                finish(out[2], bilinear(u[2], u[3], l[2], l[3], broadcastLane<2>(g.fx), broadcastLane<2>(g.fy)));
                finish(out[3], bilinear(u[3], u[4], l[3], l[4], broadcastLane<3>(g.fx), broadcastLane<3>(g.fy)));
                continue;
            }
            int xs[4], ys[4];
            alignas(16) float fxs[4], fys[4];
            g.ix.store(xs);
            g.iy.store(ys);
            g.fx.storeAligned(fxs);
            g.fy.storeAligned(fys);
            for (int k = 0; k < 4 && i + k < width; ++k) {
                if (!(g.valid >> k & 1)) {
                    out[k] = own[k];
                    continue;
                }
                const int x0 = xs[k], y0 = ys[k];
                const int x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
                finish(out[k], bilinear(loadColor(elementAt(source, x0, y0)), loadColor(elementAt(source, x1, y0)),
                                        loadColor(elementAt(source, x0, y1)), loadColor(elementAt(source, x1, y1)),
                                        Float4(fxs[k]), Float4(fys[k])));
            }
        }
    }, engineThreadCount());
}

// destination = source sharpened; the two buffers are distinct and of one size.
template <typename Color>
void sharpenPixels(const Buffer2D<Color>& source, Buffer2D<Color>& destination)
{
    const int width = source.width, height = source.height;
    if (width <= 0 || height <= 0)
        return;
    const Float4 full(ColorScale<Color>::kFull), zero(0.0f), sixteenth(0.0625f), oneAndHalf(1.5f);
    // Each worker keeps three converted rows (above, at and below y) in its
    // scratch (allocated once per call), each with its edge pixels repeated
    // on both sides; tasks take blocks of rows so that a source row is
    // converted about once, not three times.
    const int threads = engineThreadCount();
    const int stride = width + 2;
    std::vector<Float4> rows(size_t(threads) * 3 * stride);
    auto convert = [&](int y, Float4* out) {
        for (int x = 0; x < width; x += kTileSize) {
            const Color* p = &elementAt(source, x, y);
            const int run = std::min(kTileSize, width - x);
            for (int n = 0; n < run - 1; ++n)
                out[1 + x + n] = loadColorAhead(p[n]);
            out[x + run] = loadColor(p[run - 1]);
        }
        out[0] = out[1];
        out[width + 1] = out[width];
    };
    constexpr int kBlockRows = 8;
    const warp_lanes::Kernels& wide = warp_lanes::kernels();
    parallelFor(0, (height + kBlockRows - 1) / kBlockRows, 1, [&](int block) {
        Float4* base = &rows[size_t(threadWorkerIndex) * 3 * stride];
        Float4* r[3] = {base, base + stride, base + 2 * stride};
        const int first = block * kBlockRows, end = std::min(height, first + kBlockRows);
        convert(std::max(first - 1, 0), r[0]);
        convert(first, r[1]);
        for (int y = first; y < end; ++y) {
            if (y > first)
                std::rotate(r, r + 1, r + 3);
            convert(std::min(y + 1, height - 1), r[2]);
            // Element x of each row at index x + 1: x - 1 and x + 1 repeat the edges.
            const Float4* above = r[0] + 1;
            const Float4* here = r[1] + 1;
            const Float4* below = r[2] + 1;
            for (int x0 = 0; x0 < width; x0 += kTileSize) {
                Color* out = &elementAt(destination, x0, y);
                const int run = std::min(kTileSize, width - x0);
                int n = 0;
                if constexpr (std::is_same<Color, ColorRgb8>::value)
                    n = wide.sharpenRgb8(reinterpret_cast<const float*>(above + x0),
                                            reinterpret_cast<const float*>(here + x0),
                                            reinterpret_cast<const float*>(below + x0), run, &out[0].r);
                for (; n < run; ++n) {
                    const int x = x0 + n;
                    const Float4 sum = above[x - 1] + above[x] + above[x + 1] + here[x - 1] + here[x + 1] +
                                       below[x - 1] + below[x] + below[x + 1];
                    // Integer sums are exact in float, so the truncated sixteenth is the shift by 4.
                    Float4 neighbours = sum * sixteenth;
                    if constexpr (ColorScale<Color>::kInteger)
                        neighbours = toFloat(truncToInt(neighbours));
                    Float4 v = oneAndHalf * here[x] - neighbours;
                    v = select(v >= full, full, v);
                    v = select(v > zero, v, zero);
                    storeColor(out[n], v);
                }
            }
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
    const warp_lanes::Kernels& wide = warp_lanes::kernels();
    const float invW = 1.0f / static_cast<float>(width);
    parallelFor(0, height, 1, [&](int y) {
        const CornerMapping::Row row = mapping.row(y);
        const warp_lanes::RowMapping lanes{row.aX, row.aY, row.spanX, row.spanY, invW};
        const Int4 steps(0, 1, 2, 3);
        // i + k as floats, counted up exactly (integers below 2^24).
        Float4 fi(0.0f, 1.0f, 2.0f, 3.0f);
        for (int i = 0; i < width; i += 4, fi += Float4(4.0f)) {
            if (wide.sixteenLanes && (i & 15) == 0 && i + 16 <= width &&
                wide.warpSixteen(source.tiles.get(), source.tilesX, width, height, i, lanes,
                                    &elementAt(destination, i, y))) {
                i += 12;
                fi += Float4(12.0f);
                continue;
            }
            Float4 sx, sy;
            mapping.positions(row, fi, sx, sy);
            const SampleGrid g = sampleGrid(sx, sy, width, height);
            if (!g.valid)
                continue;
            Float4 value;
            const int ix = firstLane(g.ix), iy = firstLane(g.iy);
            if (g.valid == 15 && laneMask((g.ix == Int4(ix) + steps) & (g.iy == Int4(iy))) == 15 && ix + 4 < width &&
                iy + 1 < height) {
                // The usual case: four neighbouring samples of one row pair,
                // read as two runs of five elements.
                if ((ix & 31) <= 27) {
                    const unsigned short* upper = &elementAt(source, ix, iy);
                    const unsigned short* lower = &elementAt(source, ix, iy + 1);
                    value = bilinear(loadWords(upper), loadWords(upper + 1), loadWords(lower), loadWords(lower + 1),
                                     g.fx, g.fy);
                } else {
                    // The runs cross into the next tile column.
                    uint64_t upper[5], lower[5];
                    for (int n = 0; n < 5; ++n) {
                        upper[n] = elementAt(source, ix + n, iy);
                        lower[n] = elementAt(source, ix + n, iy + 1);
                    }
                    auto window = [](const uint64_t* w) {
                        return wordsToFloat(w[0] | w[1] << 16 | w[2] << 32 | w[3] << 48);
                    };
                    value = bilinear(window(upper), window(upper + 1), window(lower), window(lower + 1), g.fx, g.fy);
                }
            } else {
                int xs[4], ys[4];
                g.ix.store(xs);
                g.iy.store(ys);
                alignas(16) float s00[4] = {}, s10[4] = {}, s01[4] = {}, s11[4] = {};
                for (int k = 0; k < 4; ++k) {
                    if (!(g.valid >> k & 1))
                        continue;
                    const int x0 = xs[k], y0 = ys[k];
                    const int x1 = x0 + 1 < width ? x0 + 1 : x0, y1 = y0 + 1 < height ? y0 + 1 : y0;
                    s00[k] = elementAt(source, x0, y0);
                    s10[k] = elementAt(source, x1, y0);
                    s01[k] = elementAt(source, x0, y1);
                    s11[k] = elementAt(source, x1, y1);
                }
                value = bilinear(Float4::loadAligned(s00), Float4::loadAligned(s10), Float4::loadAligned(s01),
                                 Float4::loadAligned(s11), g.fx, g.fy);
            }
            const Int4 rounded = truncToInt(clamp(value + Float4(0.5f), Float4(0.0f), Float4(65535.0f)));
            // Outputs i .. i + 3 lie in one tile row (i is a multiple of 4).
            unsigned short* out = &elementAt(destination, i, y);
            if (g.valid == 15 && i + 4 <= width) {
                storeWords(rounded, out);
                continue;
            }
            int words[4];
            rounded.store(words);
            for (int k = 0; k < 4 && i + k < width; ++k)
                if (g.valid >> k & 1)
                    out[k] = static_cast<unsigned short>(words[k]);
        }
    }, engineThreadCount());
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
