// Helpers of the mask tests: direct access to the scratch layers and a
// snapshot of everything a mask operation may change.
#pragma once

#include "PictureFixtures.h"

#include <QByteArray>

#include <cstring>
#include <vector>

namespace fixtures {

inline unsigned char& paintAt(HDRImage& picture, int x, int y) { return picture.paintBuffer.element(x, y); }

// Puts a paint byte and flags its paint tile, as the brush would.
inline void setPaint(HDRImage& picture, int x, int y, unsigned char value)
{
    paintAt(picture, x, y) = value;
    picture.paintBuffer.tileAt(x, y).version = 1;
}

// Puts a stroke byte and flags its tile, as a transfer would.
inline void setStroke(HDRImage& picture, int x, int y, unsigned char value)
{
    picture.element(x, y).stroke = value;
    picture.tileAt(x, y).painted = true;
}

inline void setAllPaint(HDRImage& picture, unsigned char value)
{
    for (int t = 0; t < picture.paintBuffer.tileCount(); ++t) {
        std::memset(picture.paintBuffer.tile(t).pixels, value, kTileElements);
        picture.paintBuffer.tile(t).version = value ? 1 : 0;
    }
}

// Gives every tile of the picture a non-zero version, as after a render.
inline void markRendered(HDRImage& picture, int version = 7)
{
    for (int t = 0; t < picture.tileCount(); ++t)
        picture.tile(t).version = version;
}

// Every byte and flag a mask operation can touch.
struct MaskState {
    QByteArray pixels, paint;
    std::vector<int> tileVersions, paintVersions;
    std::vector<bool> painted, enabled;
    int renderVersion = 0;

    explicit MaskState(const HDRImage& picture)
    {
        for (int t = 0; t < picture.tileCount(); ++t) {
            pixels.append(reinterpret_cast<const char*>(picture.tile(t).pixels), kTileElements * sizeof(PointHDR));
            paint.append(reinterpret_cast<const char*>(picture.paintBuffer.tile(t).pixels), kTileElements);
            tileVersions.push_back(picture.tile(t).version);
            paintVersions.push_back(picture.paintBuffer.tile(t).version);
            painted.push_back(picture.tile(t).painted);
        }
        enabled = picture.maskEnabled;
        renderVersion = picture.renderVersion;
    }

    bool operator==(const MaskState& o) const
    {
        return pixels == o.pixels && paint == o.paint && tileVersions == o.tileVersions &&
               paintVersions == o.paintVersions && painted == o.painted && enabled == o.enabled &&
               renderVersion == o.renderVersion;
    }
};

} // namespace fixtures
