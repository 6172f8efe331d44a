// What LibRaw leaves unchecked in a DNG before decoding it. Its DNG decoder
// reads image data that lies outside the file as zeros, stops without a word
// at a lossless-JPEG header it cannot start, and trusts every count a header
// or tag gives: a frame smaller than its tile, a Huffman table that is no
// prefix code, a point transform that leaves no bits, a CFA pattern of one
// colour, tiles that all point at one tile's bytes. Each leaves the frame
// black, in part or whole, fills it with garbage, or claims a frame far
// larger than the file, and the file would merge as such a picture. These
// checks read the file's directories as LibRaw reads them, confirm that they
// found the one LibRaw decodes, and look at the bytes where its decoder will
// read, bounded by the file's size. What they cannot place is refused.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// The frame header of a lossless-JPEG stream.
struct LosslessJpegFrame {
    int precision = 0, height = 0, width = 0, components = 0;
};

// Null when the lossless-JPEG stream at `at` starts as ITU T.81's lossless
// process with Huffman coding (process 14) fixes it and as LibRaw's decoder
// reads it, with `frame` filled; else why not. The start-of-image marker,
// then marker segments inside the file up to the start of scan: one frame
// (SOF3) of 2 to 16 bits, at least 1 x 1 samples, 1 to 4 components sampled
// 1 x 1; Huffman tables of class 0 or 1, each of 1 to 256 codes that fit a
// prefix code; a scan of every component, each naming a defined table that
// is the one LibRaw takes for it, a predictor 1 to 7 and a point transform
// below the precision.
const char* losslessJpegProblem(QIODevice& file, qint64 at, LosslessJpegFrame* frame = nullptr);

inline bool losslessJpegHeaderUsable(QIODevice& file, qint64 at)
{
    return losslessJpegProblem(file, at) == nullptr;
}

// What LibRaw made of an opened TIFF-based file: whether it read a DNG
// version and, for a DNG, the directory it decodes and what it decodes it
// with, as its opened state holds them.
struct DngDecoding {
    bool dngVersion = false;
    // The directory, counted as LibRaw counts the directories it reads: IFD0,
    // each SubIFD as its entry is met (depth first), then IFD0's successors.
    int directory = -1;
    qint64 width = 0, height = 0; // of the raw frame
    int bits = 0;
    int samplesPerPixel = 1;
    int compression = 0;
    // Where its decoder reads: a stream, or a list of tile offsets that it
    // reads as 32-bit words in the file's byte order.
    qint64 dataOffset = 0;
    // LibRaw's INT_MAX (kNoTiles) in both: one stream.
    qint64 tileWidth = kNoTiles, tileLength = kNoTiles;
    enum Decoder { OtherDecoder, Uncompressed, LosslessJpeg } decoder = OtherDecoder;
    bool cfa = false; // colour-filter data: a stream's components lie along its rows
    int colours = 0;  // the colours LibRaw takes the data to hold

    static constexpr qint64 kNoTiles = 0x7FFFFFFF;
    bool readsTiles() const { return tileLength < kNoTiles; }
};

// How LibRaw must be pointed at the raw data to read it where and as the
// tags put it; all empty when it reads it right by itself.
struct DngReading {
    // Where the decoder must start reading, the file left as it is; -1: where
    // LibRaw took it to start.
    qint64 dataOffset = -1;
    qint64 dataBytes = 0; // of that stream
    // Bytes to put behind the file for the decoder to read from their start:
    // the frame's rows as one strip (`rows`), or the tile offsets as 32-bit
    // words in the file's byte order where the tags list them otherwise.
    QByteArray appended;
    bool rows = false;
};

// Null when LibRaw 0.20 may open the file; else why not, for the debug log.
// LibRaw reads a TIFF's CFA tags (CFARepeatPatternDim, CFAPattern,
// CFAPlaneColor, CFALayout, and Kodak's pattern) in every directory it
// reads, into state it keeps from one directory to the next, while it opens
// the file: a pattern cut short, passed over (a count that lies) or met
// after the plane colours leaves it building its pattern from memory it
// never set, a picture that differs from run to run; a pattern of 36 values
// outside an X-Trans pattern's size makes it copy them past the end of its
// own pattern, over its own state, and the process crashes. Such a TIFF,
// and one whose directories lead further than a sound file's, is refused,
// whether LibRaw would read it from disk or from memory (it passes over
// other entries from memory). Files that are no TIFF are none of this
// check's business.
const char* libRawReadingProblem(QIODevice& file);

// Null when the file's tags and image data are what LibRaw can decode as
// they say; else why not, for the debug log. Files that are no TIFF are none
// of this check's business. A TIFF whose first directory carries
// UniqueCameraModel, which every DNG and only a DNG has, must carry a DNG
// version. In a DNG:
// - the directory LibRaw decodes is found where and as LibRaw reads it (with
//   the directories it reads from the Exif block of a JPEG stream it probes
//   and from a Nikon makernote's preview), and its size, depth, samples,
//   compression, data offset and tiles are the ones LibRaw decodes with;
// - LibRaw's reading of the CFA tags sets every part of its pattern (as
//   libRawReadingProblem); a CFA image has 1 sample per pixel and a pattern
//   LibRaw reads inside the file as the bytes the tags give, laid on its
//   sites as their size says, every colour with a plane and every plane
//   with a site, as many colours as LibRaw takes, the layout as it takes it;
//   a linearization table has at least 2 entries and ends above where it
//   starts;
// - its strips or tiles are listed as SHORT or LONG with a byte count each,
//   lie inside the file, and overlap neither each other, nor the header, nor
//   any directory or tag value, nor the image data of any other directory
//   wherever its offsets count from; of a directory read on the bytes of
//   another structure (a makernote's preview pointed into its header) only
//   what LibRaw takes from it counts;
// - lossless JPEG: tiles cover the frame, a single stream is laid in rows as
//   wide as the frame, and each stream LibRaw decodes starts with a header
//   it can decode as what the header says, of the size it fills;
// - uncompressed: the pieces are exactly as many as the frame's size and
//   their layout need, each holding exactly the bytes its rows need (a
//   depth, width or sample count that lies makes them disagree).
// `reading` then says how LibRaw must be pointed at the data.
const char* dngProblem(QIODevice& file, const DngDecoding& decoding, DngReading& reading);
