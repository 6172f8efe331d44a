// Per-pixel rules shared by the mask operations, four pixels at a time:
// the byte rules (strength merge, accumulation, rounding), the colour weight
// of colour-limited painting and the clip rectangle.
//
// Bytes are stored as trunc(value + 0.5) computed in single precision; the
// stored value is limited to 0..255 (NaN gives 0) so that no input can make
// a byte wrap.
#pragma once

#include "image/PointHDR.h"
#include "hdrimage/AutoMaskColor.h"
#include "image/Buffer2D.h"
#include "image/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace masks {

constexpr float kByte = 0.003921569f;   // 1/255
constexpr float kWord = 1.5259022e-05f; // 1/65535

inline Float4 splat(float x) { return Float4(x); }

// trunc(value + 0.5) as four bytes, limited to 0..255.
inline void storeBytes(Float4 value, unsigned char* out0, unsigned char* out1, unsigned char* out2,
                       unsigned char* out3)
{
    const Float4 rounded = min(max(value + splat(0.5f), splat(0.0f)), splat(255.0f));
    const Int4 bytes = truncToInt(rounded);
    *out0 = static_cast<unsigned char>(bytes[0]);
    *out1 = static_cast<unsigned char>(bytes[1]);
    *out2 = static_cast<unsigned char>(bytes[2]);
    *out3 = static_cast<unsigned char>(bytes[3]);
}

// One byte field (at byte offset `offset` of the record) of four consecutive records.
template <typename Record>
inline Float4 loadBytes(const Record* p, size_t offset)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p) + offset;
    return Float4(b[0], b[sizeof(Record)], b[2 * sizeof(Record)], b[3 * sizeof(Record)]);
}

template <typename Record>
inline void storeBytes(Record* p, size_t offset, Float4 value)
{
    unsigned char* b = reinterpret_cast<unsigned char*>(p) + offset;
    storeBytes(value, b, b + sizeof(Record), b + 2 * sizeof(Record), b + 3 * sizeof(Record));
}

constexpr size_t kStrokeOffset = offsetof(PointHDR, stroke);
inline size_t maskOffset(int n) { return offsetof(PointHDR, mask) + static_cast<size_t>(n - 1); }

// Painting strength as the merge rule needs it: within -1..1, NaN as 0.
inline float limitedStrength(float strength)
{
    return std::isnan(strength) ? 0.0f : std::min(1.0f, std::max(-1.0f, strength));
}

// Strength merge of a source amount c = v * strength into weight m: towards
// 255 by c/255 of the way for a positive strength, scaled down by |c|/255 for
// a negative one.
inline Float4 strengthMerge(Float4 m, Float4 c, bool positive)
{
    const Float4 part = c * splat(kByte);
    return positive ? (splat(1.0f) - part) * m + c : (splat(1.0f) + part) * m;
}

// Accumulation of paint v (weighted by w) into stroke s: the union of two coverages.
inline Float4 accumulate(Float4 s, Float4 v, Float4 w) { return s * (splat(1.0f) - v * splat(kByte)) + w * v; }

// Colour weight W of pixels against a reference colour: 1 for the reference
// itself, falling to 0 as hue and brightness depart from it, both in the HDR
// colour and in the colour-cache colour. Reference quantities are computed
// once per operation.
class ColorWeight {
public:
    ColorWeight(const AutoMaskColor& reference, float sensitivity)
        : sensitivity_(std::isnan(sensitivity) ? 0.0f : std::max(0.0f, sensitivity))
    {
        float y, r, g, b;
        hdrColor(reference.y, reference.cr, reference.cb, y, r, g, b);
        const float r8 = reference.r * kByte, g8 = reference.g * kByte, b8 = reference.b * kByte;
        y_ = splat(y);
        r_ = splat(r);
        g_ = splat(g);
        b_ = splat(b);
        r8_ = splat(r8);
        g8_ = splat(g8);
        b8_ = splat(b8);
        l8_ = splat(0.299f * r8 + 0.587f * g8 + 0.114f * b8);
        rg_ = splat(r - g);
        rb_ = splat(r - b);
        bg_ = splat(b - g);
        rg8_ = splat(r8 - g8);
        rb8_ = splat(r8 - b8);
        bg8_ = splat(b8 - g8);
    }

    // W of the four records p[0..3].
    Float4 operator()(const PointHDR* p) const
    {
        const Float4 one = splat(1.0f), zero = splat(0.0f);
        const Float4 Y = Float4(p[0].y, p[1].y, p[2].y, p[3].y) * splat(kWord);
        const Float4 Cr = Float4(p[0].cr, p[1].cr, p[2].cr, p[3].cr) * splat(kWord) - splat(0.5f);
        const Float4 Cb = Float4(p[0].cb, p[1].cb, p[2].cb, p[3].cb) * splat(kWord) - splat(0.5f);
        const Float4 R = Y + splat(1.402f) * Cr;
        const Float4 G = Y - splat(0.34414f) * Cb - splat(0.71414f) * Cr;
        const Float4 B = Y + splat(1.772f) * Cb;
        const Float4 R8 = loadBytes(p, offsetof(PointHDR, rgbCache)) * splat(kByte);
        const Float4 G8 = loadBytes(p, offsetof(PointHDR, rgbCache) + 1) * splat(kByte);
        const Float4 B8 = loadBytes(p, offsetof(PointHDR, rgbCache) + 2) * splat(kByte);
        const Float4 L8 = splat(0.299f) * R8 + splat(0.587f) * G8 + splat(0.114f) * B8;

        const Float4 a1 = max(zero, one - max(square((R - G) - rg_), square((R8 - G8) - rg8_)));
        const Float4 a2 = max(zero, one - max(square((R - B) - rb_), square((R8 - B8) - rb8_)));
        const Float4 a3 = max(zero, one - max(square((B - G) - bg_), square((B8 - G8) - bg8_)));
        const Float4 hue = one - a3 * (a2 * a1);

        const Float4 dY2 = square(Y - y_);
        const Float4 distance = max(square(G - g_), square(G8 - g8_)) + max(square(R - r_), square(R8 - r8_)) +
                                max(square(B - b_), square(B8 - b8_)) + max(dY2, square((L8 - l8_) + dY2));
        const Float4 w = max(zero, one - (hue + distance) * splat(sensitivity_));
        return (w * w) * (w * w);
    }

    // The HDR colour of a pixel by the full-range YCbCr equations.
    static void hdrColor(uint16_t yWord, uint16_t crWord, uint16_t cbWord, float& y, float& r, float& g, float& b)
    {
        y = yWord * kWord;
        const float cr = crWord * kWord - 0.5f, cb = cbWord * kWord - 0.5f;
        r = y + 1.402f * cr;
        g = y - 0.34414f * cb - 0.71414f * cr;
        b = y + 1.772f * cb;
    }

private:
    static Float4 square(Float4 x) { return x * x; }

    float sensitivity_;
    Float4 y_, r_, g_, b_, r8_, g8_, b8_, l8_, rg_, rb_, bg_, rg8_, rb8_, bg8_;
};

// Weight 1 everywhere: the plain forms of the colour-limited operations.
struct NoColorWeight {
    Float4 operator()(const PointHDR*) const { return splat(1.0f); }
};

// The pixels of tile t of a picture, generated first when the picture is a
// lazily computed view.
template <typename Picture>
PointHDR* tilePixels(Picture& picture, int t)
{
    TileBuffer<PointHDR>& tile = picture.tile(t);
    if (picture.lazy && picture.generator && !tile.ready) {
        const int x = (t % picture.tilesX) * kTileSize, y = (t / picture.tilesX) * kTileSize;
        Picture::generateTile(tile, x, y, picture.width(), picture.height(), picture.generator);
    }
    return tile.pixels;
}

// A clip rectangle of inclusive corners normalised to exclusive bounds within
// the picture; all four 0 means the whole picture.
struct ClipRect {
    int left, top, right, bottom;

    static ClipRect normalised(int left, int top, int right, int bottom, int width, int height)
    {
        if (left == 0 && top == 0 && right == 0 && bottom == 0) {
            right = width - 1;
            bottom = height - 1;
        }
        const auto limit = [](long long v, int hi) { return static_cast<int>(std::max(0LL, std::min<long long>(v, hi))); };
        return {limit(left, width), limit(top, height), limit(right + 1LL, width), limit(bottom + 1LL, height)};
    }

    // The tile with pixel origin (x0, y0) meets the rectangle.
    bool meetsTile(int x0, int y0) const
    {
        return x0 < right && x0 + kTileSize > left && y0 < bottom && y0 + kTileSize > top;
    }
};

} // namespace masks
