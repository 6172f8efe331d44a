// Tile rendering with the render cache, the display and export row
// operations, and the conversions into the four output formats.
//
// A tile is up to date for a target when the target tile's version and the
// source tile's version both equal the picture's renderVersion. A region's
// tiles are always all rendered before its first row is written.
#include "hdrimage/HDRImage.h"

#include "hdrimage/ToneMapKernel.h"

#include <algorithm>
#include <vector>

namespace {


// The overloads are chosen by the target's colour type, so renderTiles stays one template. Each
// passes the tile's whole pixel block to the kernel for that format as raw bytes, 16-bit words or
// floats.
void toneMapTile(const tonemap::ToneMapSetup& setup, const PointHDR* source, ColorRgbx8* target)
{
    tonemap::toneMapTileRgbx8(setup, source, reinterpret_cast<unsigned char*>(target));
}
void toneMapTile(const tonemap::ToneMapSetup& setup, const PointHDR* source, ColorRgb8* target)
{
    tonemap::toneMapTileRgb8(setup, source, reinterpret_cast<unsigned char*>(target));
}
void toneMapTile(const tonemap::ToneMapSetup& setup, const PointHDR* source, ColorRgb16* target)
{
    tonemap::toneMapTileRgb16(setup, source, reinterpret_cast<uint16_t*>(target));
}
void toneMapTile(const tonemap::ToneMapSetup& setup, const PointHDR* source, ColorRgbFloat* target)
{
    tonemap::toneMapTileRgbFloat(setup, source, reinterpret_cast<float*>(target));
}

// Region of a render operation in picture pixels: (x0, y0) from the first
// written destination pixel, (x1, y1) one past the last.
struct SourceRegion {
    // Example: fromCol 0, x 10, w 100, scale 0.5 give x0 = 5 and x1 = int(109 * 0.5) + 1 = 55.
    int x0, y0, x1, y1;
};

// Longest run of tiles one worker renders in a row.
constexpr int kTileRun = 8;

// Both corners are scaled and truncated toward zero. The far corner is the last written pixel's
// source plus one, so a destination pixel that lands partway into a source pixel still includes
// it.
SourceRegion sourceRegion(int fromCol, int fromRow, int x, int y, int w, int h, float scale)
{
    return {static_cast<int>(static_cast<float>(fromCol + x) * scale),
            static_cast<int>(static_cast<float>(fromRow + y) * scale),
            static_cast<int>(static_cast<float>(x + w - 1) * scale) + 1,
            static_cast<int>(static_cast<float>(y + h - 1) * scale) + 1};
}

} // namespace

// Copies the display-dependent inputs of the kernel. At most 13 mask flags are taken; flags beyond
// maskEnabled's size keep whatever ToneMapState starts with.
tonemap::ToneMapState HDRImage::toneMapState() const
{
    tonemap::ToneMapState state;
    state.neutralPresetOn = neutralPresetOn;
    state.profileSaturation = profileSaturation;
    state.linearSourceFactor = linearSourceFactor;
    state.rawSourceFactor = rawSourceFactor;
    state.currentMask = currentMask;
    state.paintStrength = paintStrength;
    state.overlayMask = overlayMask;
    for (int n = 0; n < 13 && n < static_cast<int>(maskEnabled.size()); ++n)
        state.maskEnabled[n] = maskEnabled[n];
    return state;
}

template <typename Color>
void HDRImage::renderTiles(int x0, int y0, int x1, int y1, ImageRGB<Color>& target)
{
    // The start is rounded down and the end rounded up, so a tile only partly inside the region is
    // still rendered.
    const int tx0 = x0 / kTileSize, ty0 = y0 / kTileSize;
    const int tx1 = (x1 + kTileSize - 1) / kTileSize, ty1 = (y1 + kTileSize - 1) / kTileSize;
    const int across = tx1 - tx0;
    // An empty or inverted region returns before the setup is built or any worker starts.
    if (across <= 0 || ty1 <= ty0)
        return;
    // The version is read once, so every tile rendered in this call gets the same stamp.
    const int version = renderVersion;
    const int tilesAcross = Buffer2D<PointHDR>::tilesX;
    const int pictureWidth = Buffer2D<PointHDR>::width, pictureHeight = Buffer2D<PointHDR>::height;
    TileBuffer<PointHDR>* sources = Buffer2D<PointHDR>::tiles.get();
    TileBuffer<Color>* targets = target.tiles.get();
    // Source tiles are generated only for a lazy picture that has a generator. Otherwise source
    // pixels are used as they are.
    const bool generate = lazy && static_cast<bool>(generator);
    const tonemap::ToneMapSetup setup(toneMapParams, toneMapState());
    const int count = (ty1 - ty0) * across;
    const int threads = hardwareConcurrency();
    // Each worker takes runs of neighbouring tiles, whose records follow one
    // another in memory: the kernel then reads ahead into the next tile while
    // it finishes one. Runs stay short enough to leave every worker several.
    const int run = std::max(1, std::min(kTileRun, count / (8 * threads)));
    parallelFor(0, (count + run - 1) / run, 1, [&](int r) {
        const int end = std::min(count, (r + 1) * run);
        for (int k = r * run; k < end; ++k) {
            // k walks the region row by row. The index is into the whole picture's tile table, and
            // the same index is used for the target, so the target must have the picture's tile
            // layout.
            const int tx = tx0 + k % across, ty = ty0 + k / across;
            const int index = ty * tilesAcross + tx;
            TileBuffer<PointHDR>& source = sources[index];
            TileBuffer<Color>& out = targets[index];
            // A tile is skipped only when both stamps match. Stamping the source as well keeps the
            // source and target versions in step for the next check.
            if (out.version == version && source.version == version)
                continue;
            // A lazy source tile is filled before tone mapping, so the kernel never reads
            // ungenerated pixels.
            if (generate && !source.ready)
                LazyBuffer2D<PointHDR>::generateTile(source, tx * kTileSize, ty * kTileSize, pictureWidth,
                                                     pictureHeight, generator);
            toneMapTile(setup, source.pixels, out.pixels);
            out.version = version;
            source.version = version;
        }
    }, threads);
}

void HDRImage::renderTilesRgbx8(int x0, int y0, int x1, int y1, ImageRgbx8& target)
{
    renderTiles(x0, y0, x1, y1, target);
}
void HDRImage::renderTilesRgb8(int x0, int y0, int x1, int y1, ImageRgb8& target)
{
    renderTiles(x0, y0, x1, y1, target);
}
void HDRImage::renderTilesRgb16(int x0, int y0, int x1, int y1, ImageRgb16& target)
{
    renderTiles(x0, y0, x1, y1, target);
}
void HDRImage::renderTilesRgbFloat(int x0, int y0, int x1, int y1, ImageRgbFloat& target)
{
    renderTiles(x0, y0, x1, y1, target);
}

// These per-tile entry points build a fresh setup from the picture on every call. renderTiles
// builds one setup and shares it across all its workers.
void HDRImage::toneMapTileRgbx8(HDRImage& picture, TileBuffer<PointHDR>& source, TileBuffer<ColorRgbx8>& target)
{
    toneMapTile(tonemap::ToneMapSetup(picture.toneMapParams, picture.toneMapState()), source.pixels, target.pixels);
}
void HDRImage::toneMapTileRgb8(HDRImage& picture, TileBuffer<PointHDR>& source, TileBuffer<ColorRgb8>& target)
{
    toneMapTile(tonemap::ToneMapSetup(picture.toneMapParams, picture.toneMapState()), source.pixels, target.pixels);
}
void HDRImage::toneMapTileRgb16(HDRImage& picture, TileBuffer<PointHDR>& source, TileBuffer<ColorRgb16>& target)
{
    toneMapTile(tonemap::ToneMapSetup(picture.toneMapParams, picture.toneMapState()), source.pixels, target.pixels);
}
void HDRImage::toneMapTileRgbFloat(HDRImage& picture, TileBuffer<PointHDR>& source,
                                   TileBuffer<ColorRgbFloat>& target)
{
    toneMapTile(tonemap::ToneMapSetup(picture.toneMapParams, picture.toneMapState()), source.pixels, target.pixels);
}

// Tone maps a single pixel to three bytes, using the picture's current parameters and state.
void HDRImage::toneMapPixelRgb8(const HDRImage& picture, const PointHDR& pixel, unsigned char* rgb)
{
    tonemap::toneMapPixelRgb8(tonemap::ToneMapSetup(picture.toneMapParams, picture.toneMapState()), pixel, rgb);
}

void HDRImage::renderArgb32(Rows rows, int x, int y, int w, int h, float scale, Transform transform)
{
    const SourceRegion r = sourceRegion(0, 0, x, y, w, h, scale);
    // The 8-bit cache tiles under the sampled region are brought up to date first, then the cache
    // writes the rows.
    renderTilesRgbx8(r.x0, r.y0, r.x1, r.y1, rendered);
    // The overlay byte is not part of this output.
    rendered.renderArgb32(std::move(rows), x, y, w, h, scale, std::move(transform));
}

void HDRImage::renderArgb32LutFrom(Rows rows, int fromCol, int fromRow, int x, int y, int w, int h, float scale,
                                   const unsigned int* lut)
{
    const SourceRegion r = sourceRegion(fromCol, fromRow, x, y, w, h, scale);
    renderTilesRgbx8(r.x0, r.y0, r.x1, r.y1, rendered);

    // A positive overlayMask always shows the overlay. A negative one follows the current mask
    // when that mask is 1 or above and the overlay is set visible. Suppression overrides both
    // cases.
    const bool overlay = (overlayMask > 0 || (overlayMask < 0 && currentMask >= 1 && maskOverlayVisible.load())) &&
                         !maskOverlaySuppressed.load();
    if (!overlay) {
        rendered.renderArgb32LutFrom(std::move(rows), fromCol, fromRow, x, y, w, h, scale, lut);
        return;
    }
    // Overlay colour as the bytes B, G, R, A of a 0xAARRGGBB word.
    const unsigned green = maskOverlayColor.load() == 1 ? 255u : 0u;
    // With maskOverlayColor 1 the overlay is pure green; any other value gives pure red. Its alpha
    // byte is 0.
    const unsigned overlayColor[4] = {0u, green, 255u - green, 0u};
    ImageRgbx8& image = rendered;
    // Rows run from fromRow to h and columns from fromCol to w. Each output pixel samples the
    // nearest cached pixel at its scaled position.
    parallelFor(fromRow, h, 1, [&](int j) {
        const int sy = static_cast<int>(static_cast<float>(y + j) * scale);
        uint32_t* out = reinterpret_cast<uint32_t*>(rows(j));
        for (int i = fromCol; i < w; ++i) {
            const int sx = static_cast<int>(static_cast<float>(x + i) * scale);
            const ColorRgbx8& p = image.pixel(sx, sy);
            // The lookup table is indexed by the cached pixel's 24-bit RGB value.
            const uint32_t c = lut[(static_cast<uint32_t>(p.r) << 16) | (static_cast<uint32_t>(p.g) << 8) | p.b];
            const unsigned a = p.extra;
            uint32_t blended = 0;
            for (int k = 0; k < 4; ++k) {
                const unsigned ck = (c >> (8 * k)) & 0xFFu;
                // Each byte moves toward the midpoint of the overlay and the looked-up byte,
                // weighted by the pixel's extra byte out of 256. Example: ck 200, overlay 255, a
                // 128 gives (227 * 128 + 200 * 128) >> 8 = 213. An a of 0 leaves ck unchanged.
                const unsigned mixed = ((((overlayColor[k] + ck) >> 1) * a) + ck * (256u - a)) >> 8;
                blended |= (mixed & 0xFFu) << (8 * k);
            }
            out[i] = blended;
        }
    }, hardwareConcurrency());
}

void HDRImage::renderRgb16(Rows rows, int x, int y, int w, int h, float scale, Transform transform)
{
    // Unlike the display path, this export path calls invalidate before its tiles are rendered.
    invalidate();
    const SourceRegion r = sourceRegion(0, 0, x, y, w, h, scale);
    renderTilesRgbx8(r.x0, r.y0, r.x1, r.y1, rendered);
    rendered.renderRgb16(std::move(rows), x, y, w, h, scale, std::move(transform));
}

void HDRImage::renderRgbFloat(Rows rows, int x, int y, int w, int h, float scale, TransformFloat transform)
{
    invalidate();
    const SourceRegion r = sourceRegion(0, 0, x, y, w, h, scale);
    renderTilesRgbx8(r.x0, r.y0, r.x1, r.y1, rendered);
    rendered.renderRgbFloat(std::move(rows), x, y, w, h, scale, std::move(transform));
}

// The conversions advance the render cache (render version, source tile
// versions), which is why they drop the const of the Image interface.
void HDRImage::convertToRgbFloat(ImageRgbFloat& destination) const
{
    HDRImage& self = const_cast<HDRImage&>(*this);
    self.invalidate();
    // The whole picture is rendered directly into the destination's tiles, indexed like the
    // picture's own, so the destination must share the picture's size and tile layout.
    self.renderTilesRgbFloat(0, 0, width(), height(), destination);
}

void HDRImage::convertToRgb16(ImageRgb16& destination) const
{
    HDRImage& self = const_cast<HDRImage&>(*this);
    self.invalidate();
    self.renderTilesRgb16(0, 0, width(), height(), destination);
}

void HDRImage::convertToRgbx8(ImageRgbx8& destination) const
{
    HDRImage& self = const_cast<HDRImage&>(*this);
    self.invalidate();
    self.renderTilesRgbx8(0, 0, width(), height(), destination);
}

void HDRImage::convertToRgb8(ImageRgb8& destination) const
{
    HDRImage& self = const_cast<HDRImage&>(*this);
    self.invalidate();
    self.renderTilesRgb8(0, 0, width(), height(), destination);
}
