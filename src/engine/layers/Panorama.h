// Geometry of 360-degree panoramas for the layer pipeline.
//
// A panorama's left and right edges meet and its top and bottom rows lie at the
// poles. So that the neighbourhood filters see that, the PointHDR buffer gets
// padX columns on the left, continuing the picture's right edge, and padY rows
// above and below, mirrored across the pole and shifted by half a turn. After
// the pipeline the right edge is blended toward the filtered wrap columns and
// the padding is cropped away.
//
// Padded buffer of a W x H picture: (W + padX) x (H + 2 padY); the picture at
// columns padX..padX+W-1 and rows padY..padY+H-1.
#pragma once

#include "engine/common/EngineThreads.h"
#include "image/PointHDR.h"
#include "image/Buffer2D.h"

#include <stdexcept>

struct PanoramaPadding {
    int padX = 0;
    int padY = 0;
};

// A fortieth of each side rounded up to whole tiles, when both sides exceed
// 32 pixels; none otherwise. 1000 x 500 -> 32, 32.
PanoramaPadding panoramaPadding(int width, int height);

// Column of the picture half a turn from x: (x + W - W/2) mod W.
inline int halfTurnColumn(int x, int width)
{
    return (x + width - width / 2) % width;
}

// Fills the padded buffer from the W x H luminance and chroma (any element
// type with cr and cb): each record is written whole (writeBuiltPointHdr) and the
// elements of edge tiles outside the buffer are zeroed, so the destination may
// start uninitialised. Pole rows copy the rows across the pole
// (padding row padY - 1 - a <- picture row a) at the half-turn column; the
// wrap columns then copy whole records from column W + a of every row.
// Throws std::invalid_argument for sizes that do not fit together.
template <typename Chroma>
void buildPointHdrPadded(Buffer2D<PointHDR>& destination, const LazyBuffer2D<unsigned short>& luminance,
                         const LazyBuffer2D<Chroma>& chroma, int padX, int padY);

// Blends the right edge of the picture toward the wrap columns, then crops the
// buffer to W x H in place (see LazyBuffer2D::crop). Record (W + a, row) of
// every row, a < padX, becomes trunc(P * x) + trunc(Q * (1 - x)) per 16-bit
// word and per byte of bytes 16..31, with P the wrap record (a, row), Q the
// record itself and x = (a + 1) / (padX + 2). Throws std::invalid_argument
// when the padding does not fit the buffer.
void blendPanoramaSeam(Buffer2D<PointHDR>& buffer, int padX, int padY);

// ---------------------------------------------------------------------------

namespace panorama_detail {

void checkPaddedSizes(const Buffer2D<PointHDR>& destination, int width, int height, int chromaWidth,
                      int chromaHeight, int padX, int padY);
void wrapColumns(Buffer2D<PointHDR>& destination, int padX);
void clearTilePadding(Buffer2D<PointHDR>& destination);

} // namespace panorama_detail

template <typename Chroma>
void buildPointHdrPadded(Buffer2D<PointHDR>& destination, const LazyBuffer2D<unsigned short>& luminance,
                         const LazyBuffer2D<Chroma>& chroma, int padX, int padY)
{
    const int w = luminance.width, h = luminance.height;
    panorama_detail::checkPaddedSizes(destination, w, h, chroma.width, chroma.height, padX, padY);
    auto fill = [&](int dx, int dy, int sx, int sy) {
        const Chroma& c = chroma.element(sx, sy);
        writeBuiltPointHdr(destination.element(dx, dy), luminance.element(sx, sy), c.cr, c.cb);
    };
    const int threads = engineThreadCount();
    parallelFor(0, h, 1, [&](int y) {
        for (int x = 0; x < w; ++x)
            fill(x + padX, y + padY, x, y);
    }, threads);
    parallelFor(0, padY, 1, [&](int a) {
        for (int x = 0; x < w; ++x)
            fill(x + padX, a, halfTurnColumn(x, w), padY - 1 - a);
    }, threads);
    parallelFor(0, padY, 1, [&](int a) {
        for (int x = 0; x < w; ++x)
            fill(x + padX, padY + h + a, halfTurnColumn(x, w), h - 1 - a);
    }, threads);
    panorama_detail::wrapColumns(destination, padX);
    panorama_detail::clearTilePadding(destination);
}
