// The drawing primitives of local masks: the soft brush dab and the radial
// gradient into the paint buffer, the linear gradient into the stroke bytes.
//
// Distances use the exact single-precision square root, so a stroke paints
// the same bytes on every processor. The brush and the radial gradient touch
// only their bounding box, one task per tile, four columns at a time.
#include "hdrimage/HDRImage.h"

#include "hdrimage/MaskKernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

using namespace masks;

namespace {

bool isMaskNumber(int n) { return n >= 1 && n <= 12; }

// Coordinates and radii far beyond any picture are limited before they are
// converted to integers; such a dab still covers or misses the same pixels.
float limited(float v) { return std::max(-1e9f, std::min(1e9f, v)); }

// The fall-off V(t) of a gradient: 1 at t = 0, 0 at t = 1, bent by the shape
// (-1..1) through up to two quadratic stages on each side.
class Falloff {
public:
    explicit Falloff(float shape)
    {
        const float s = std::isnan(shape) ? 0.0f : std::max(-1.0f, std::min(1.0f, shape));
        a1_ = s < 0.0f ? std::min(-2.0f * s, 1.0f) : 0.0f;
        a2_ = s < -0.5f ? -2.0f * (s + 0.5f) : 0.0f;
        a3_ = s > 0.0f ? std::min(2.0f * s, 1.0f) : 0.0f;
        a4_ = s > 0.5f ? 2.0f * (s - 0.5f) : 0.0f;
    }

    Float4 operator()(Float4 t) const
    {
        const Float4 one = splat(1.0f);
        return one - bend(bend(one - bend(bend(one - t, a1_), a2_), a3_), a4_);
    }

private:
    static Float4 bend(Float4 x, float a) { return splat(a) * (x * x) + splat(1.0f - a) * x; }

    float a1_, a2_, a3_, a4_;
};

// t = min(1, distance of the four pixels (x0 .. x0 + 3, y) from the centre / R1).
inline Float4 relativeDistance(int x0, int y, float cx, float cy, float k)
{
    const Float4 dx = Float4(x0, x0 + 1, x0 + 2, x0 + 3) - splat(cx);
    const Float4 dy = splat(static_cast<float>(y) - cy);
    return min(splat(1.0f), sqrt((dx * dx + dy * dy) * splat(k)));
}

// Rows [yStart, yEnd) of the paint buffer, columns in groups of four from
// xStart (a multiple of 4): groups below xEnd rounded down are written whole;
// a last partial group writes its first pixel and those of the others that
// lie inside the picture. newPaint(x0, y, old) gives the group's new bytes.
// One task per tile of the box: a tile's bytes are contiguous, a row's are not.
template <typename NewPaint>
void paintRows(HDRImage& picture, int xStart, int xEnd, int yStart, int yEnd, NewPaint newPaint)
{
    if (yEnd <= yStart || xEnd <= xStart)
        return;
    const int width = picture.width();
    const int wholeEnd = xEnd & ~3;
    Buffer2D<unsigned char>& paint = picture.paintBuffer;
    const int tx0 = xStart / kTileSize, ty0 = yStart / kTileSize;
    const int across = (xEnd - 1) / kTileSize - tx0 + 1, down = (yEnd - 1) / kTileSize - ty0 + 1;
    parallelFor(0, across * down, 1, [&](int k) {
        const int tileX = (tx0 + k % across) * kTileSize, tileY = (ty0 + k / across) * kTileSize;
        TileBuffer<unsigned char>& tile = paint.tileAt(tileX, tileY);
        const int xFrom = std::max(xStart, tileX), xTo = std::min(xEnd, tileX + kTileSize);
        const int yTo = std::min(yEnd, tileY + kTileSize);
        for (int y = std::max(yStart, tileY); y < yTo; ++y) {
            unsigned char* row = tile.pixels + (y - tileY) * kTileSize;
            for (int x0 = xFrom; x0 < xTo; x0 += 4) {
                unsigned char* p = row + (x0 - tileX);
                unsigned char bytes[4];
                storeBytes(newPaint(x0, y, loadBytes(p, 0)), bytes, bytes + 1, bytes + 2, bytes + 3);
                const int count = x0 < wholeEnd ? 4 : std::max(1, std::min(4, width - x0));
                for (int n = 0; n < count; ++n)
                    p[n] = bytes[n];
            }
        }
        tile.version = 1;
    }, hardwareConcurrency());
}

template <typename Weight>
void linearGradient(HDRImage& picture, float x1, float y1, float x2, float y2, float shape, int left, int top,
                    int right, int bottom, const Weight& weight)
{
    if (!isMaskNumber(picture.currentMask))
        return;
    picture.ensureCurrentMaskEnabled();
    const ClipRect clip = ClipRect::normalised(left, top, right, bottom, picture.width(), picture.height());
    const float dx = x2 - x1, dy = y2 - y1;
    const float c = -(dx * x1) - dy * y1;
    const float lengthSquared = dx * dx + dy * dy;
    // Equal end points: every pixel gets t = 0, full weight.
    const float k = lengthSquared > 0.0f ? 1.0f / lengthSquared : 0.0f;
    const Falloff falloff(shape);
    const int tilesX = picture.tilesX;
    parallelFor(0, picture.tileCount(), 1, [&](int t) {
        const int tileX = (t % tilesX) * kTileSize, tileY = (t / tilesX) * kTileSize;
        if (!clip.meetsTile(tileX, tileY))
            return;
        PointHDR* pixels = tilePixels(picture, t);
        TileBuffer<PointHDR>& tile = picture.tile(t);
        for (int i = 0; i < kTileElements; i += 4) {
            const int x = tileX + i % kTileSize, y = tileY + i / kTileSize;
            const Float4 xs = Float4(x, x + 1, x + 2, x + 3);
            const Float4 along = clamp((xs * splat(dx) + splat(y * dy) + splat(c)) * splat(k), splat(0.0f), splat(1.0f));
            storeBytes(pixels + i, kStrokeOffset, (splat(255.0f) * falloff(along)) * weight(pixels + i));
        }
        tile.version = 0;
        tile.painted = true;
    }, hardwareConcurrency());
}

// The paint box of a radial gradient: rows [y0, y1), columns [x0, x1) with
// x0 a multiple of 4, as paintRows writes them; empty when nothing is painted.
struct RadialBox {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

RadialBox radialBox(const HDRImage& picture, float cx, float cy, float R1, const ClipRect& clip)
{
    const long long cxi = static_cast<long long>(cx + 0.5f), cyi = static_cast<long long>(cy + 0.5f);
    const long long r = static_cast<long long>(R1) + 1;
    const long long w = picture.width(), hgt = picture.height();
    RadialBox box;
    box.x0 = static_cast<int>(std::max<long long>(clip.left, std::min(w - 1, cxi - r))) & ~3;
    box.x1 = static_cast<int>(std::max(0LL, std::min<long long>(clip.right, cxi + 1 + r)));
    box.y0 = static_cast<int>(std::max<long long>(clip.top, std::min(hgt - 1, cyi - r)));
    box.y1 = static_cast<int>(std::max(0LL, std::min<long long>(clip.bottom, cyi + 1 + r)));
    return box;
}

// The radial gradient's paint bytes go straight into the stroke bytes, times
// the weight, tile by tile: the paint buffer, which the two-step form fills
// and clears again, is only read where it already holds paint outside the box.
template <typename Weight>
void radialGradientIntoStroke(HDRImage& picture, float cx, float cy, float radius, float shape, int left, int top,
                              int right, int bottom, const Weight& weight)
{
    if (!isMaskNumber(picture.currentMask))
        return;
    const bool drawn = std::isfinite(cx) && std::isfinite(cy) && std::isfinite(radius);
    RadialBox box;
    float k = 0.0f;
    if (drawn) {
        picture.ensureCurrentMaskEnabled();
        cx = limited(cx);
        cy = limited(cy);
        const ClipRect clip = ClipRect::normalised(left, top, right, bottom, picture.width(), picture.height());
        const float R1 = std::max(0.0f, limited(radius)) + 1.0f;
        k = 1.0f / (R1 * R1);
        box = radialBox(picture, cx, cy, R1, clip);
        // A last partial group of four writes up to the picture's edge.
        if (!box.empty())
            box.x1 = std::min(picture.width(), (box.x1 + 3) & ~3);
    }
    const Falloff falloff(shape);
    constexpr bool plain = std::is_same_v<Weight, NoColorWeight>;
    const int tilesX = picture.tilesX;
    parallelFor(0, picture.tileCount(), 1, [&](int t) {
        TileBuffer<unsigned char>& paint = picture.paintBuffer.tile(t);
        TileBuffer<PointHDR>& tile = picture.tile(t);
        const int tileX = (t % tilesX) * kTileSize, tileY = (t / tilesX) * kTileSize;
        const bool meets = !box.empty() && tileX < box.x1 && tileX + kTileSize > box.x0 && tileY < box.y1 &&
                           tileY + kTileSize > box.y0;
        const bool held = paint.version != 0;
        if (!meets && !held) {
            if (tile.painted) {
                PointHDR* pixels = tilePixels(picture, t);
                for (int i = 0; i < kTileElements; ++i)
                    pixels[i].stroke = 0;
                tile.painted = false;
                tile.version = 0;
            }
            return;
        }
        PointHDR* pixels = tilePixels(picture, t);
        const unsigned char zeros[4] = {0, 0, 0, 0};
        for (int j = 0; j < kTileSize; ++j) {
            const int y = tileY + j;
            const bool rowInBox = meets && y >= box.y0 && y < box.y1;
            for (int i0 = 0; i0 < kTileSize; i0 += 4) {
                const int index = j * kTileSize + i0, x0 = tileX + i0;
                if (!rowInBox && !held) {
                    // No paint: a stroke byte of 0 whatever the weight (storeBytes makes NaN 0).
                    for (int n = 0; n < 4; ++n)
                        pixels[index + n].stroke = 0;
                    continue;
                }
                if (plain && rowInBox && x0 >= box.x0 && x0 + 4 <= box.x1) {
                    // Weight 1 keeps a rounded byte as it is: the paint byte is the stroke byte.
                    storeBytes(pixels + index, kStrokeOffset,
                               splat(255.0f) * falloff(relativeDistance(x0, y, cx, cy, k)));
                    continue;
                }
                const unsigned char* old = held ? paint.pixels + index : zeros;
                unsigned char bytes[4] = {old[0], old[1], old[2], old[3]};
                if (rowInBox && x0 + 4 > box.x0 && x0 < box.x1) {
                    unsigned char fresh[4];
                    storeBytes(splat(255.0f) * falloff(relativeDistance(x0, y, cx, cy, k)), fresh, fresh + 1,
                               fresh + 2, fresh + 3);
                    for (int n = 0; n < 4; ++n)
                        if (x0 + n < box.x1)
                            bytes[n] = fresh[n];
                }
                const Float4 p(bytes[0], bytes[1], bytes[2], bytes[3]);
                storeBytes(pixels + index, kStrokeOffset, p * weight(pixels + index));
            }
        }
        if (held) {
            std::memset(paint.pixels, 0, kTileElements);
            paint.version = 0;
        }
        tile.painted = true;
        tile.version = 0;
    }, hardwareConcurrency());
}

} // namespace

void HDRImage::paintBrush(float x, float y, float radius, float hardness)
{
    if (!isMaskNumber(currentMask) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius) ||
        !std::isfinite(hardness))
        return;
    ensureCurrentMaskEnabled();
    x = limited(x);
    y = limited(y);
    hardness = std::max(0.0f, std::min(1.0f, hardness));
    // A soft brush reaches further; small brushes get a smaller hard core.
    const float R = std::max(0.0f, limited(radius)) * (1.0f + 0.2f * (1.0f - hardness));
    const float h = hardness * R / (R + 3.0f);
    const float R1 = R + 1.0f;
    const float k = 1.0f / (R1 * R1);

    const long long w = width(), hgt = height();
    const long long xi = static_cast<long long>(x + 0.5f), yi = static_cast<long long>(y + 0.5f);
    const long long r = static_cast<long long>(R1) + 1;
    const int xStart = static_cast<int>(std::max(0LL, std::min(w - 1, xi - r))) & ~3;
    const int xEnd = static_cast<int>(std::max(0LL, std::min(w, xi + 1 + r)));
    const int yStart = static_cast<int>(std::max(0LL, std::min(hgt - 1, yi - r)));
    const int yEnd = static_cast<int>(std::max(0LL, std::min(hgt, yi + 1 + r)));

    const Float4 one = splat(1.0f), zero = splat(0.0f);
    const float softSpan = 1.0f - h;
    paintRows(*this, xStart, xEnd, yStart, yEnd, [&](int x0, int row, Float4 old) {
        const Float4 t = relativeDistance(x0, row, x, y, k);
        const Float4 q = softSpan > 0.0f ? (t - splat(h)) / splat(softSpan) : zero;
        const Float4 u = one - (one - q) * (one - q);
        const Float4 a = select(t <= splat(h), zero, u * u * (one - u) + u * u);
        // Coverage 1 - a joins the old paint as a union.
        return old * a + splat(255.0f) * (one - a);
    });
}

void HDRImage::paintLinearGradient(float x1, float y1, float x2, float y2, float shape)
{
    linearGradient(*this, x1, y1, x2, y2, shape, 0, 0, 0, 0, NoColorWeight());
}

void HDRImage::paintLinearGradient(float x1, float y1, float x2, float y2, float shape, int left, int top, int right,
                                   int bottom)
{
    linearGradient(*this, x1, y1, x2, y2, shape, left, top, right, bottom, NoColorWeight());
}

void HDRImage::paintLinearGradient(float x1, float y1, float x2, float y2, float shape, AutoMaskColor color,
                                   float sensitivity)
{
    linearGradient(*this, x1, y1, x2, y2, shape, 0, 0, 0, 0, ColorWeight(color, sensitivity));
}

void HDRImage::paintLinearGradient(float x1, float y1, float x2, float y2, float shape, int left, int top, int right,
                                   int bottom, AutoMaskColor color, float sensitivity)
{
    linearGradient(*this, x1, y1, x2, y2, shape, left, top, right, bottom, ColorWeight(color, sensitivity));
}

void HDRImage::paintRadialGradient(float cx, float cy, float radius, float shape, int left, int top, int right,
                                   int bottom)
{
    if (!isMaskNumber(currentMask) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius))
        return;
    ensureCurrentMaskEnabled();
    cx = limited(cx);
    cy = limited(cy);
    const ClipRect clip = ClipRect::normalised(left, top, right, bottom, width(), height());
    const float R1 = std::max(0.0f, limited(radius)) + 1.0f;
    const float k = 1.0f / (R1 * R1);
    const RadialBox box = radialBox(*this, cx, cy, R1, clip);

    const Falloff falloff(shape);
    paintRows(*this, box.x0, box.x1, box.y0, box.y1, [&](int x0, int row, Float4) {
        return splat(255.0f) * falloff(relativeDistance(x0, row, cx, cy, k));
    });
}

void HDRImage::replaceStrokeWithRadialGradient(float cx, float cy, float radius, float shape, int left, int top,
                                               int right, int bottom)
{
    radialGradientIntoStroke(*this, cx, cy, radius, shape, left, top, right, bottom, NoColorWeight());
}

void HDRImage::replaceStrokeWithRadialGradient(float cx, float cy, float radius, float shape, int left, int top,
                                               int right, int bottom, AutoMaskColor color, float sensitivity)
{
    radialGradientIntoStroke(*this, cx, cy, radius, shape, left, top, right, bottom, ColorWeight(color, sensitivity));
}
