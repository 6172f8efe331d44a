/*
 * Renders a region of a tiled Buffer2D into caller-supplied rows as opaque ARGB words,
 * lookup-table ARGB words, 16-bit RGB triples or float RGB triples, sampling nearest neighbour.
 * Each renderer first has lazy tiles under the region generated, then spreads rows over pool
 * workers with parallelFor. forEachRowPixel maps each destination pixel to its source tile and
 * hands it to a per-format put. With a transform, renderTransformed fills a per-worker scratch row
 * with channel triples, runs the transform on it and stores the row. The macro at the end
 * instantiates the renderers for the four color types.
 */
#include "image/RenderRows.h"

#include "image/ThreadPool.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The three output conversions of one pixel format.
template <typename Color>
struct RenderChannels {
    using Channel = typename ColorTraits<Color>::Channel;

    static uint32_t argb(const Color& c)
    {
        // The lut index with the top byte set to 0xFF, so the pixel is always opaque.
        return 0xFF000000u | uint32_t(lutIndex(c));
    }
    static uint32_t lutIndex(const Color& c)
    {
        // Channels are packed as R << 16 | G << 8 | B, each reduced to 8 bits; for Rgb16 the
        // header table gives (v + 128) / 257, so 32768 becomes 128.
        return uint32_t(convertChannel<unsigned char, Channel, true>(c.r)) << 16 |
               uint32_t(convertChannel<unsigned char, Channel, true>(c.g)) << 8 |
               uint32_t(convertChannel<unsigned char, Channel, true>(c.b));
    }
    static void rgb16(const Color& c, unsigned short* out)
    {
        out[0] = convertChannel<unsigned short, Channel>(c.r);
        out[1] = convertChannel<unsigned short, Channel>(c.g);
        out[2] = convertChannel<unsigned short, Channel>(c.b);
    }
    static void rgbFloat(const Color& c, float* out)
    {
        out[0] = convertChannel<float, Channel>(c.r);
        out[1] = convertChannel<float, Channel>(c.g);
        out[2] = convertChannel<float, Channel>(c.b);
    }
};

// Nearest-neighbour walk over one destination row: calls put(i, pixel) for
// i = fromCol..w-1. At scale 1 whole runs inside a tile are walked directly.
template <typename Color, typename Put>
inline void forEachRowPixel(const Buffer2D<Color>& image, int x, int y, int j, int fromCol, int w, float scale,
                            Put&& put)
{
    // The source row is the truncated scaled row, e.g. y + j = 5 at scale 0.5 gives sy = 2. Tiles
    // are kTileSize pixels square and stored row by row, so rowOffset is the start of that row
    // inside each tile of the row.
    const int sy = static_cast<int>(static_cast<float>(y + j) * scale);
    const TileBuffer<Color>* tileRow = image.tiles.get() + (sy / kTileSize) * image.tilesX;
    const int rowOffset = (sy % kTileSize) * kTileSize;
    // At scale 1, sx rises by one per column, so a run breaks only at a tile's right edge: with sx
    // at offset kTileSize - 3 inside its tile, at most 3 pixels are walked before the next tile.
    if (scale == 1.0f) {
        int i = fromCol;
        while (i < w) {
            const int sx = x + i;
            const int run = std::min(w - i, kTileSize - sx % kTileSize);
            const Color* in = tileRow[sx / kTileSize].pixels + rowOffset + sx % kTileSize;
            for (int k = 0; k < run; ++k)
                put(i + k, in[k]);
            i += run;
        }
        return;
    }
    // At other scales each column's source x is truncated anew, so source pixels may repeat (scale
    // below 1) or be skipped (above 1).
    for (int i = fromCol; i < w; ++i) {
        const int sx = static_cast<int>(static_cast<float>(x + i) * scale);
        put(i, tileRow[sx / kTileSize].pixels[rowOffset + sx % kTileSize]);
    }
}

template <typename Color>
void materializeRegion(Buffer2D<Color>& image, int fromCol, int fromRow, int x, int y, int w, int h, float scale)
{
    // A non-lazy image already holds every tile, so nothing needs generating.
    if (!image.lazy)
        return;
    // x0 and y0 come from the first column and row written, while x1 and y1 lie one past the
    // source of the last ones. For example x = 10, w = 4, scale 0.5, fromCol 0 gives x0 = 5 and x1
    // = 6 + 1 = 7.
    const int x0 = static_cast<int>(static_cast<float>(fromCol + x) * scale);
    const int y0 = static_cast<int>(static_cast<float>(fromRow + y) * scale);
    const int x1 = static_cast<int>(static_cast<float>(x + w - 1) * scale) + 1;
    const int y1 = static_cast<int>(static_cast<float>(y + h - 1) * scale) + 1;
    image.materialize(x0, y0, x1, y1, image.width, image.height);
}

// Zero-filled per-worker slices of `perWorker` values each.
template <typename Value>
std::unique_ptr<Value[]> makeScratch(int threads, int perWorker)
{
    // The trailing () value-initialises every slot to zero, and the size is multiplied in size_t
    // so that threads times perWorker cannot overflow int.
    return std::unique_ptr<Value[]>(new Value[static_cast<size_t>(threads) * static_cast<size_t>(perWorker)]());
}

// The frame the transformed renderers share. With a transform each row goes
// as Value triples (toValues) into this worker's scratch of `slice` values,
// through the transform, and store(j, values) writes output row j. Without one
// each pixel goes straight out through rowPut(j)(i, pixel).
template <typename Value, typename Color, typename Transform, typename ToValues, typename Store, typename RowPut>
void renderTransformed(Buffer2D<Color>& image, int x, int y, int w, int h, float scale, const Transform& transform,
                       int slice, const ToValues& toValues, const Store& store, const RowPut& rowPut)
{
    // The whole region is generated before any row is handed out, so the workers only read tiles.
    materializeRegion(image, 0, 0, x, y, w, h, scale);
    const int threads = hardwareConcurrency();
    if (transform) {
        // There is one slice per worker rather than per row: threadWorkerIndex picks it, so rows
        // running at once on different workers never share scratch, and the index must stay below
        // threads.
        const auto scratch = makeScratch<Value>(threads, slice);
        Value* base = scratch.get();
        parallelFor(0, h, 1, [&](int j) {
            Value* values = base + static_cast<size_t>(threadWorkerIndex) * slice;
            forEachRowPixel(image, x, y, j, 0, w, scale,
                            [values, &toValues](int i, const Color& c) { toValues(c, values + 3 * i); });
            // The transform rewrites the w triples of this row in place before they are stored.
            transform(values, w);
            store(j, values);
        }, threads);
    } else {
        parallelFor(0, h, 1, [&](int j) { forEachRowPixel(image, x, y, j, 0, w, scale, rowPut(j)); }, threads);
    }
}

} // namespace

template <typename Color>
void renderRowsArgb32(Buffer2D<Color>& image, const Image::Rows& rows, int x, int y, int w, int h, float scale,
                      const Image::Transform& transform)
{
    using Channels = RenderChannels<Color>;
    renderTransformed<unsigned short>(
        image, x, y, w, h, scale, transform, w * 4,
        [](const Color& c, unsigned short* out) { Channels::rgb16(c, out); },
        [&](int j, const unsigned short* rgb) {
            // The transformed path truncates each 16-bit value by 257, so 32895 gives 127 here,
            // whereas the direct path's (v + 128) / 257 gives 128.
            uint32_t* out = reinterpret_cast<uint32_t*>(rows(j));
            for (int i = 0; i < w; ++i)
                out[i] = 0xFF000000u | uint32_t(rgb[3 * i] / 257) << 16 | uint32_t(rgb[3 * i + 1] / 257) << 8 |
                         uint32_t(rgb[3 * i + 2] / 257);
        },
        [&](int j) {
            // Without a transform each pixel is written as an opaque ARGB word straight from the
            // source, with no scratch.
            uint32_t* out = reinterpret_cast<uint32_t*>(rows(j));
            return [out](int i, const Color& c) { out[i] = Channels::argb(c); };
        });
}

template <typename Color>
void renderRowsArgb32Lut(Buffer2D<Color>& image, const Image::Rows& rows, int fromCol, int fromRow, int x, int y,
                         int w, int h, float scale, const unsigned int* lut)
{
    using Channels = RenderChannels<Color>;
    materializeRegion(image, fromCol, fromRow, x, y, w, h, scale);
    // Rows start at fromRow and columns at fromCol, so the part before them is left as it is. lut
    // is indexed by a 24-bit RGB value, so it must hold 16,777,216 entries.
    parallelFor(fromRow, h, 1, [&](int j) {
        uint32_t* out = reinterpret_cast<uint32_t*>(rows(j));
        forEachRowPixel(image, x, y, j, fromCol, w, scale,
                        [out, lut](int i, const Color& c) { out[i] = lut[Channels::lutIndex(c)]; });
    }, hardwareConcurrency());
}

template <typename Color>
void renderRowsRgb16(Buffer2D<Color>& image, const Image::Rows& rows, int x, int y, int w, int h, float scale,
                     const Image::Transform& transform)
{
    using Channels = RenderChannels<Color>;
    auto toValues = [](const Color& c, unsigned short* out) { Channels::rgb16(c, out); };
    renderTransformed<unsigned short>(
        image, x, y, w, h, scale, transform, w * 4, toValues,
        [&](int j, const unsigned short* rgb) {
            // The transformed row is copied as it stands: three shorts per pixel, w * 6 bytes.
            std::memcpy(rows(j), rgb, static_cast<size_t>(w) * 3 * sizeof(unsigned short));
        },
        [&](int j) {
            unsigned short* out = reinterpret_cast<unsigned short*>(rows(j));
            return [out, toValues](int i, const Color& c) { toValues(c, out + 3 * i); };
        });
}

template <typename Color>
void renderRowsRgbFloat(Buffer2D<Color>& image, const Image::Rows& rows, int x, int y, int w, int h, float scale,
                        const Image::TransformFloat& transform)
{
    using Channels = RenderChannels<Color>;
    auto toValues = [](const Color& c, float* out) { Channels::rgbFloat(c, out); };
    // Float triples need only three values a pixel, so each worker's slice is w * 3 floats.
    renderTransformed<float>(
        image, x, y, w, h, scale, transform, w * 3, toValues,
        [&](int j, const float* rgb) { std::memcpy(rows(j), rgb, static_cast<size_t>(w) * 3 * sizeof(float)); },
        [&](int j) {
            float* out = reinterpret_cast<float*>(rows(j));
            return [out, toValues](int i, const Color& c) { toValues(c, out + 3 * i); };
        });
}

// Instantiates all four renderers for one color type, so the template bodies can stay in this file
// while the header declares them.
#define VUO_INSTANTIATE_RENDER_ROWS(Color)                                                                            \
    template void renderRowsArgb32<Color>(Buffer2D<Color>&, const Image::Rows&, int, int, int, int, float,            \
                                          const Image::Transform&);                                                 \
    template void renderRowsArgb32Lut<Color>(Buffer2D<Color>&, const Image::Rows&, int, int, int, int, int, int,      \
                                             float, const unsigned int*);                                           \
    template void renderRowsRgb16<Color>(Buffer2D<Color>&, const Image::Rows&, int, int, int, int, float,             \
                                         const Image::Transform&);                                                  \
    template void renderRowsRgbFloat<Color>(Buffer2D<Color>&, const Image::Rows&, int, int, int, int, float,          \
                                            const Image::TransformFloat&);

VUO_INSTANTIATE_RENDER_ROWS(ColorRgb8)
VUO_INSTANTIATE_RENDER_ROWS(ColorRgbx8)
VUO_INSTANTIATE_RENDER_ROWS(ColorRgb16)
VUO_INSTANTIATE_RENDER_ROWS(ColorRgbFloat)
