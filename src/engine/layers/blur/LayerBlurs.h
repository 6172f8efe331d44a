// Separable tent blurs of single 16-bit words of the PointHDR records.
//
// A pass blurs every row of the source word into the destination word of
// `dst`, then every column of the destination word in place, with tent weights
// r + 1 - |k| (sum (r + 1)^2) and running sums, so the cost per sample does not
// depend on the radius. Results are truncated toward zero into the pass's
// range. No word other than the destination word is written (but by the
// caller's prepare and finish calls, below); `src` and `dst` may be one
// buffer and must have the same size (std::invalid_argument otherwise). A
// radius below 0 counts as 0 (a copy).
//
// Plain form: each line is mirrored about its first and last sample.
// Panorama form (the padded buffer of a 360-degree panorama, padX wrapped
// columns on the left, padY pole rows above and below): rows are periodic
// with period L = width - padX; columns continue over the pole into the
// column half a turn away, reading there the values the destination word had
// before the column step, so results never depend on thread timing.
//
// When a pass reads the word it writes, a line's far end reads the results
// already stored for it (not the input): that is part of the result.
//
// Threads: engineThreadCount() workers; results do not depend on the count.
// Scratch: a 16-bit word per element of the buffer's tiles (the row step's
// results; two for the paired passes) and a small block per call;
// std::bad_alloc if they cannot be had (lines already blurred stay blurred).
#pragma once

#include "image/PointHDR.h"
#include "image/Buffer2D.h"

#include <functional>

// A per-record pass run inside a blur's row step: every record of the
// picture in `src` exactly once, as runs of `count` records of one tile row
// (count <= 32), each before the blur reads any of its records; on the blur's
// workers, in any order. It may change any word of its records and must not touch other
// records. It saves the caller a sweep over the buffer.
using LayerBlurPrepare = std::function<void(PointHDR* run, int count)>;

// The same in a blur whose row step reads its source words in a plane:
// `words` holds them for the run's records (in order), and the call leaves
// the blur's source there. It may change any word of its records but the
// blur's destination word, and the words there.
using LayerBlurPrepareInPlane = std::function<void(PointHDR* run, uint16_t* words, int count)>;

// A per-record pass run inside a blur's column step: each group of four
// results handed to finish(records, column, row) as soon as the blur will
// read them no more: the four records of row `row` from `column` (a multiple
// of 4; records past the width belong to no pixel). finish runs on the blur's
// workers, every group exactly once, the rows of one column group in
// increasing order on one worker; it may change any word of its four records
// and must not write other records.
using LayerBlurFinish = std::function<void(PointHDR* records, int column, int row)>;

// A per-record pass run inside a paired blur's column step: every record of
// the picture exactly once, as runs of `count` records of row `row` from
// `column` (count <= 16), as soon as both walks are done with them (each has
// stored its result there and will read it no more); on the blur's workers,
// in any order. It may change any word of its records and must not touch
// other records.
using LayerBlurPairFinish = std::function<void(PointHDR* run, int column, int row, int count)>;

// Which words a pass reads and writes, and how it reads them.
struct LayerBlurWords {
    int sourceWord;      // 0..15
    int destinationWord; // 0..15
    bool isSigned;       // -32768..32767 instead of 0..65535
};

// The layer pipeline's passes.
constexpr LayerBlurWords kBlurYToWord9{7, 9, false};       // y (word 7) -> word 9
constexpr LayerBlurWords kBlurWord9{9, 9, false};          // word 9 -> word 9
constexpr LayerBlurWords kBlurLayer3ToWord4{3, 4, false};  // layer3 (word 3) -> word 4
constexpr LayerBlurWords kBlurLayer2ToLayer3{2, 3, true};  // layer2 (word 2) -> layer3
constexpr LayerBlurWords kBlurLayer1ToLayer3{1, 3, true};  // layer1 (word 1) -> layer3
constexpr LayerBlurWords kBlurLayer0ToLayer3{0, 3, true};  // layer0 (word 0) -> layer3
constexpr LayerBlurWords kBlurLayer3{3, 3, false};         // layer3 -> layer3

// One pass in the plain form, or in the panorama form with its padding; the
// prepare and finish calls, where given, as above.
void tentBlurWords(Buffer2D<PointHDR>& src, Buffer2D<PointHDR>& dst, const LayerBlurWords& words, int radius,
                   const LayerBlurPrepare& prepare = nullptr, const LayerBlurFinish& finish = nullptr);
void tentBlurWordsPanorama(Buffer2D<PointHDR>& src, Buffer2D<PointHDR>& dst, const LayerBlurWords& words, int padX,
                           int padY, int radius, const LayerBlurPrepare& prepare = nullptr,
                           const LayerBlurFinish& finish = nullptr);

// The plain pass `first`, then the plain pass `second`, on one buffer in
// place, with each line walked by both while it is in the cache: the results
// of the two calls one after the other. `second` must neither read nor write
// `first`'s destination word (std::invalid_argument otherwise).
void tentBlurWordsTwice(Buffer2D<PointHDR>& buffer, const LayerBlurWords& first, int firstRadius,
                       const LayerBlurWords& second, int secondRadius, const LayerBlurPrepare& prepare = nullptr);
// kBlurLayer3ToWord4 with radius3, then kBlurLayer0ToLayer3 with radius0
// (plain form, in place), then `finish` (if given) on every record.
void blurLayer3ToWord4ThenLayer0ToLayer3(Buffer2D<PointHDR>& buffer, int radius3, int radius0,
                                         const LayerBlurPairFinish& finish = nullptr);

// kBlurYToWord9 with radiusY, then kBlurWord9 with radius9 with its prepare
// call (plain form, in place), but the first pass's results are handed to
// the second pass's prepare call in `words`, not in word 9: words 9 of the
// records are written by the second pass only (the prepare call must not
// write them, nor read them). A plane as scratch; std::invalid_argument
// for an empty prepare call.
void blurYToWord9ThenWord9(Buffer2D<PointHDR>& buffer, int radiusY, int radius9,
                           const LayerBlurPrepareInPlane& prepare);

// 16-bit words laid out tile by tile as a buffer's records (32 x 32 words a
// tile): std::bad_alloc if they cannot be had. Their contents start undefined.
struct WordPlane {
    PixelArray<uint16_t> words;
    int tilesX;
    explicit WordPlane(const Buffer2D<PointHDR>& buffer);
    uint16_t* at(int x, int y) const
    {
        return words.get() + (static_cast<size_t>(y / kTileSize) * tilesX + x / kTileSize) * kTileElements +
               (y % kTileSize) * kTileSize + x % kTileSize;
    }
};
// The plain kBlurLayer3 pass on planes of a buffer: layer 3 read in `source`
// (which must hold it for the picture's records) and the results left in
// `results` (also the row step's scratch); the buffer's records are neither
// read nor written. Words of the planes outside the picture reach no result
// inside it; results there are undefined. std::invalid_argument for planes
// of another buffer's size.
void blurLayer3InPlanes(const Buffer2D<PointHDR>& buffer, int radius, const WordPlane& source, WordPlane& results);
