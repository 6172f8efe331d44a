// Mask layers of the picture: selection and enabled flags, whole-mask
// operations, the transfers from the paint buffer into the stroke bytes and
// the commits into the mask weights, fills and the reference colour sample.
//
// Paint flows paintBuffer -> stroke -> mask. Each paint tile's `version` is
// 1 while it holds paint; each picture tile's `painted` flag is set while it
// holds stroke bytes, so the transfers visit only tiles with content. Every
// per-tile operation runs one task per tile that writes only that tile.
#include "hdrimage/HDRImage.h"

#include "hdrimage/MaskKernels.h"
#include "presets/Preset.h"

#include <cstring>

using namespace masks;

namespace {

// Mask numbers run from 1 to kMaxMasks; 0 means no mask is selected. maskEnabled is indexed by n,
// while the per-pixel mask array is indexed by n - 1.
bool isMaskNumber(int n) { return n >= 1 && n <= kMaxMasks; }

// body(t) for every tile index of the picture, tiles in parallel.
template <typename Body>
void forEachTile(HDRImage& picture, Body body)
{
    // Grain 1 gives one task per tile index, and the tasks run at once, so every body must write
    // only the data of its own tile t.
    parallelFor(0, picture.tileCount(), 1, [&](int t) { body(t); }, hardwareConcurrency());
}

// commitPaint, paintToStroke and replaceStroke read a paint tile only while its version is
// nonzero, so the bytes are zeroed here before the version drops back to 0.
void clearPaintTile(TileBuffer<unsigned char>& paint)
{
    std::memset(paint.pixels, 0, kTileElements);
    paint.version = 0;
}

// Stroke bytes of tile t := 255 * W, for the fills.
template <typename Weight>
void fillTile(PointHDR* pixels, const Weight& weight)
{
    // Four pixels per pass: the weight is evaluated for the group, and storeBytes rounds 255 * W
    // to each pixel's stroke byte.
    for (int i = 0; i < kTileElements; i += 4)
        storeBytes(pixels + i, kStrokeOffset, splat(255.0f) * weight(pixels + i));
}

// The clip only chooses tiles: any tile that meets it is filled whole. Setting painted makes
// commitStroke and replaceStroke visit the tile later.
template <typename Weight>
void fill(HDRImage& picture, int left, int top, int right, int bottom, const Weight& weight)
{
    if (!isMaskNumber(picture.currentMask))
        return;
    // Enabled before writing, so erasing into a disabled mask first turns it into a full mask (see
    // ensureCurrentMaskEnabled).
    picture.ensureCurrentMaskEnabled();
    const ClipRect clip = ClipRect::normalised(left, top, right, bottom, picture.width(), picture.height());
    forEachTile(picture, [&](int t) {
        if (!clip.meetsTile((t % picture.tilesX) * kTileSize, (t / picture.tilesX) * kTileSize))
            return;
        fillTile(tilePixels(picture, t), weight);
        TileBuffer<PointHDR>& tile = picture.tile(t);
        tile.version = 0;
        tile.painted = true;
    });
}

// A whole-picture fill merged straight into the mask: what paintFill and
// commitStroke give together, bit for bit, in one pass over the pixels.
template <typename Weight>
void fillAndCommit(HDRImage& picture, const Weight& weight)
{
    // Unlike fill, there is no clip and every tile is visited. Stroke bytes are left zero and
    // painted is cleared, the same state commitStroke leaves behind.
    const int n = picture.currentMask;
    if (!isMaskNumber(n))
        return;
    picture.ensureCurrentMaskEnabled();
    // The sign of the limited strength picks the branch of strengthMerge, so erasing and adding
    // share one loop.
    const float strength = limitedStrength(picture.paintStrength);
    const bool positive = strength >= 0.0f;
    const size_t offset = maskOffset(n);
    forEachTile(picture, [&](int t) {
        PointHDR* pixels = tilePixels(picture, t);
        for (int i = 0; i < kTileElements; i += 4) {
            // The stroke byte the fill would have stored.
            unsigned char stroke[4];
            // Rounded to bytes first, so the product with strength sees exactly the byte that fill
            // would have stored.
            storeBytes(splat(255.0f) * weight(pixels + i), stroke, stroke + 1, stroke + 2, stroke + 3);
            const Float4 c = Float4(stroke[0], stroke[1], stroke[2], stroke[3]) * splat(strength);
            storeBytes(pixels + i, offset, strengthMerge(loadBytes(pixels + i, offset), c, positive));
            for (int k = 0; k < 4; ++k)
                pixels[i + k].stroke = 0;
        }
        TileBuffer<PointHDR>& tile = picture.tile(t);
        tile.version = 0;
        tile.painted = false;
    });
}

// Paint goes straight into mask n and skips the stroke. Stroke bytes and the painted flag are
// untouched, and tiles without paint are skipped.
template <typename Weight>
void commitPaint(HDRImage& picture, const Weight& weight)
{
    const int n = picture.currentMask;
    if (!isMaskNumber(n))
        return;
    const float strength = limitedStrength(picture.paintStrength);
    const bool positive = strength >= 0.0f;
    const size_t offset = maskOffset(n);
    forEachTile(picture, [&](int t) {
        TileBuffer<unsigned char>& paint = picture.paintBuffer.tile(t);
        if (paint.version == 0)
            return;
        PointHDR* pixels = tilePixels(picture, t);
        for (int i = 0; i < kTileElements; i += 4) {
            const Float4 c = loadBytes(paint.pixels + i, 0) * splat(strength) * weight(pixels + i);
            storeBytes(pixels + i, offset, strengthMerge(loadBytes(pixels + i, offset), c, positive));
        }
        clearPaintTile(paint);
        picture.tile(t).version = 0;
    });
}

// Adds the paint, through accumulate and the weight, on top of the stroke bytes already there.
// This way several paint passes build up one stroke before commitStroke.
template <typename Weight>
void paintToStroke(HDRImage& picture, const Weight& weight)
{
    if (!isMaskNumber(picture.currentMask))
        return;
    forEachTile(picture, [&](int t) {
        TileBuffer<unsigned char>& paint = picture.paintBuffer.tile(t);
        if (paint.version == 0)
            return;
        PointHDR* pixels = tilePixels(picture, t);
        for (int i = 0; i < kTileElements; i += 4) {
            const Float4 p = loadBytes(paint.pixels + i, 0);
            storeBytes(pixels + i, kStrokeOffset, accumulate(loadBytes(pixels + i, kStrokeOffset), p, weight(pixels + i)));
        }
        clearPaintTile(paint);
        TileBuffer<PointHDR>& tile = picture.tile(t);
        tile.version = 0;
        tile.painted = true;
    });
}

// After this, the stroke holds only the current paint. Tiles with paint overwrite their stroke
// with paint times the weight, tiles with only an old stroke are zeroed, and tiles with neither
// are left alone.
template <typename Weight>
void replaceStroke(HDRImage& picture, const Weight& weight)
{
    if (!isMaskNumber(picture.currentMask))
        return;
    forEachTile(picture, [&](int t) {
        TileBuffer<unsigned char>& paint = picture.paintBuffer.tile(t);
        TileBuffer<PointHDR>& tile = picture.tile(t);
        if (paint.version != 0) {
            PointHDR* pixels = tilePixels(picture, t);
            for (int i = 0; i < kTileElements; i += 4)
                storeBytes(pixels + i, kStrokeOffset, loadBytes(paint.pixels + i, 0) * weight(pixels + i));
            clearPaintTile(paint);
            tile.painted = true;
            tile.version = 0;
        } else if (tile.painted) {
            PointHDR* pixels = tilePixels(picture, t);
            for (int i = 0; i < kTileElements; ++i)
                pixels[i].stroke = 0;
            tile.painted = false;
            tile.version = 0;
        }
    });
}

} // namespace

// Any value outside 0..kMaxMasks also selects no mask.
void HDRImage::setCurrentMask(int n)
{
    currentMask = (n >= 0 && n <= kMaxMasks) ? n : 0;
    invalidate();
}

// Numbers out of range are ignored, and nothing is invalidated.
void HDRImage::setMaskEnabled(int n, bool on)
{
    if (isMaskNumber(n))
        maskEnabled[n] = on;
}

bool HDRImage::isMaskEnabled(int n) const { return isMaskNumber(n) && maskEnabled[n]; }

// A cleared mask is all 0 and disabled. Enabling it while erasing inverts it to all 255, so the
// eraser has something to remove; painting just enables it as it is.
void HDRImage::ensureCurrentMaskEnabled()
{
    const int n = currentMask;
    if (!isMaskNumber(n) || maskEnabled[n])
        return;
    if (paintStrength < 0.0f) {
        // Erasing starts from a full mask.
        invertMask(n);
    } else {
        maskEnabled[n] = true;
        invalidate();
    }
}

// Each byte becomes 255 - v, e.g. 200 becomes 55 and 0 becomes 255; inverting twice restores the
// mask. The mask is also marked enabled.
void HDRImage::invertMask(int n)
{
    if (!isMaskNumber(n))
        return;
    maskEnabled[n] = true;
    forEachTile(*this, [&](int t) {
        PointHDR* pixels = tilePixels(*this, t);
        for (int i = 0; i < kTileElements; ++i)
            pixels[i].mask[n - 1] = static_cast<uint8_t>(255 - pixels[i].mask[n - 1]);
    });
    invalidate();
}

// Disabling the mask here lets ensureCurrentMaskEnabled treat the next stroke into it as a fresh
// start.
void HDRImage::clearMask(int n)
{
    if (!isMaskNumber(n))
        return;
    maskEnabled[n] = false;
    forEachTile(*this, [&](int t) {
        PointHDR* pixels = tilePixels(*this, t);
        for (int i = 0; i < kTileElements; ++i)
            pixels[i].mask[n - 1] = 0;
    });
    invalidate();
}

// Only the bytes are copied; the enabled flag of `to` keeps its value.
void HDRImage::copyMask(int from, int to)
{
    if (!isMaskNumber(from) || !isMaskNumber(to))
        return;
    forEachTile(*this, [&](int t) {
        PointHDR* pixels = tilePixels(*this, t);
        for (int i = 0; i < kTileElements; ++i)
            pixels[i].mask[to - 1] = pixels[i].mask[from - 1];
    });
    invalidate();
}

// Only the stroke bytes are dropped; the paint buffer and the masks keep their contents.
void HDRImage::clearStroke()
{
    forEachTile(*this, [&](int t) {
        TileBuffer<PointHDR>& tile = this->tile(t);
        if (!tile.painted)
            return;
        for (int i = 0; i < kTileElements; ++i)
            tile.pixels[i].stroke = 0;
        tile.painted = false;
    });
    invalidate();
}

// Tiles whose version is already 0 are skipped, so only tiles holding paint are zeroed.
void HDRImage::clearPaintBuffer()
{
    forEachTile(*this, [&](int t) {
        TileBuffer<unsigned char>& paint = paintBuffer.tile(t);
        if (paint.version != 0)
            clearPaintTile(paint);
    });
}

// Merges stroke times strength into mask n, then zeroes the stroke bytes. Only tiles flagged
// painted are visited.
void HDRImage::commitStroke()
{
    const int n = currentMask;
    if (!isMaskNumber(n))
        return;
    const float strength = limitedStrength(paintStrength);
    const bool positive = strength >= 0.0f;
    const size_t offset = maskOffset(n);
    forEachTile(*this, [&](int t) {
        TileBuffer<PointHDR>& tile = this->tile(t);
        if (!tile.painted)
            return;
        PointHDR* pixels = tile.pixels;
        for (int i = 0; i < kTileElements; i += 4) {
            const Float4 c = loadBytes(pixels + i, kStrokeOffset) * splat(strength);
            storeBytes(pixels + i, offset, strengthMerge(loadBytes(pixels + i, offset), c, positive));
            for (int k = 0; k < 4; ++k)
                pixels[i + k].stroke = 0;
        }
        tile.painted = false;
    });
}

void HDRImage::commitPaintBuffer() { commitPaint(*this, NoColorWeight()); }

void HDRImage::commitPaintBuffer(AutoMaskColor color, float sensitivity)
{
    commitPaint(*this, ColorWeight(color, sensitivity));
}

void HDRImage::paintBufferToStroke() { paintToStroke(*this, NoColorWeight()); }

void HDRImage::paintBufferToStroke(AutoMaskColor color, float sensitivity)
{
    paintToStroke(*this, ColorWeight(color, sensitivity));
}

void HDRImage::replaceStrokeWithPaintBuffer() { replaceStroke(*this, NoColorWeight()); }

void HDRImage::replaceStrokeWithPaintBuffer(AutoMaskColor color, float sensitivity)
{
    replaceStroke(*this, ColorWeight(color, sensitivity));
}

// Puts into the top byte of each 32-bit row pixel the weight mask n would have after commitStroke,
// keeping the low 24 bits. The current paintStrength is used even when n is not the current mask.
void HDRImage::writeMaskToAlpha(int n, MaskRows rows)
{
    if (!isMaskNumber(n) || !rows)
        return;
    const int w = width(), h = height();
    // A lazy picture is materialized in full first, so element() reads real pixels.
    if (lazy && generator)
        materialize(0, 0, w, h, w, h);
    const float strength = limitedStrength(paintStrength);
    const bool positive = strength >= 0.0f;
    const size_t offset = maskOffset(n);
    parallelFor(0, h, 1, [&](int y) {
        uint32_t* row = rows(y);
        // The rows callback may return null to skip a row.
        if (!row)
            return;
        alignas(16) unsigned char weights[4];
        for (int x = 0; x < w; x += 4) {
            // Four columns from a multiple of 4 lie in one tile row.
            const PointHDR* p = &element(x, y);
            const Float4 c = loadBytes(p, kStrokeOffset) * splat(strength);
            storeBytes(strengthMerge(loadBytes(p, offset), c, positive), weights, weights + 1, weights + 2,
                       weights + 3);
            // Only the last group can be partial; e.g. w = 10, x = 8 gives count 2, so columns 10
            // and 11 are not written.
            const int count = std::min(4, w - x);
            for (int k = 0; k < count; ++k)
                row[x + k] = (row[x + k] & 0x00FFFFFFu) | (static_cast<uint32_t>(weights[k]) << 24);
        }
    }, hardwareConcurrency());
}

// Masks named by the preset are only ever enabled, never disabled. Null entries and numbers out of
// range are skipped.
void HDRImage::enableMasksOfPreset()
{
    if (!projectPreset)
        return;
    for (const MaskPresetPtr& mask : projectPreset->masks) {
        if (mask && isMaskNumber(mask->maskNumber))
            maskEnabled[mask->maskNumber] = true;
    }
}

void HDRImage::paintFill() { fill(*this, 0, 0, 0, 0, NoColorWeight()); }

void HDRImage::paintFill(int left, int top, int right, int bottom)
{
    fill(*this, left, top, right, bottom, NoColorWeight());
}

void HDRImage::paintFill(AutoMaskColor color, float sensitivity)
{
    fill(*this, 0, 0, 0, 0, ColorWeight(color, sensitivity));
}

void HDRImage::paintFill(int left, int top, int right, int bottom, AutoMaskColor color, float sensitivity)
{
    fill(*this, left, top, right, bottom, ColorWeight(color, sensitivity));
}

// Covers the whole picture; no clip form exists here, unlike paintFill.
void HDRImage::commitFill() { fillAndCommit(*this, NoColorWeight()); }

void HDRImage::commitFill(AutoMaskColor color, float sensitivity)
{
    fillAndCommit(*this, ColorWeight(color, sensitivity));
}

// Averages chroma, luma and cached RGB over a 5x5 window centred on (x, y), counting only pixels
// inside the picture. The result is default-constructed when the picture is empty.
AutoMaskColor HDRImage::sampleAutoMaskColor(int x, int y)
{
    const int w = width(), h = height();
    AutoMaskColor result;
    if (w <= 0 || h <= 0)
        return result;
    // A window entirely outside the picture samples around the nearest pixel.
    const long long cx = x, cy = y;
    // The window counts as outside only when it holds no pixel of the picture. For example, x = -3
    // moves the centre to column 0 and the window reads columns 0..2, while x = -2 keeps the
    // centre and reads only column 0.
    const bool outside = cx < -2 || cx > w + 1LL || cy < -2 || cy > h + 1LL;
    const long long sx = outside ? std::max(0LL, std::min<long long>(cx, w - 1)) : cx;
    const long long sy = outside ? std::max(0LL, std::min<long long>(cy, h - 1)) : cy;
    float sum[6] = {};
    int count = 0;
    for (long long row = sy - 2; row <= sy + 2; ++row) {
        for (long long column = sx - 2; column <= sx + 2; ++column) {
            if (row < 0 || row >= h || column < 0 || column >= w)
                continue;
            const PointHDR& p = at(static_cast<int>(column), static_cast<int>(row));
            sum[0] += p.cr;
            sum[1] += p.cb;
            sum[2] += p.y;
            sum[3] += p.rgbCache[0];
            sum[4] += p.rgbCache[1];
            sum[5] += p.rgbCache[2];
            ++count;
        }
    }
    // count is at least 1 here: a centre in [-2, w + 1] × [-2, h + 1] leaves at least one pixel of
    // the picture in the window.
    const float scale = 1.0f / static_cast<float>(count);
    // Adding 0.5 and truncating rounds each non-negative average to the nearest integer, with
    // halves going up.
    const auto rounded = [scale](float s) { return static_cast<int>(s * scale + 0.5f); };
    result.cr = static_cast<uint16_t>(rounded(sum[0]));
    result.cb = static_cast<uint16_t>(rounded(sum[1]));
    result.y = static_cast<uint16_t>(rounded(sum[2]));
    result.r = static_cast<uint8_t>(rounded(sum[3]));
    result.g = static_cast<uint8_t>(rounded(sum[4]));
    result.b = static_cast<uint8_t>(rounded(sum[5]));
    return result;
}
