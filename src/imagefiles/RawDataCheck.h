// What LibRaw leaves unchecked in a DNG before decoding it. Its DNG decoder
// reads image data that lies outside the file as zeros, stops without a word
// at a lossless-JPEG header it cannot start, and trusts every count a header
// or tag gives: a frame smaller than its tile, a Huffman table that is no
// prefix code, a point transform that leaves no bits, a CFA pattern of one
// colour. Each leaves the frame black, in part or whole, or fills it with
// garbage, and the file would merge as such a picture. These checks look at
// the bytes where LibRaw's decoder will read, bounded by the file's size.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

class QIODevice;

// Where LibRaw's DNG decoder reads a file's image data: one stream of
// `bytes` bytes at `offset`, or `tiles` streams whose offsets are listed as
// 32-bit words from `offset` on.
struct DngDataLayout {
    qint64 offset = 0;
    qint64 bytes = 0;          // of the single stream; 0 when not known
    qint64 tiles = 0;          // 0: a single stream
    bool bigEndian = false;    // byte order of the listed tile offsets
    bool losslessJpeg = false; // each stream is a lossless JPEG
    // The sample positions the decoder fills from each lossless-JPEG stream:
    // its tile's width (at most the frame's) times the tile's length, or the
    // whole frame for a single stream; 0 leaves the frame's size unchecked.
    qint64 positions = 0;
    int samplesPerPixel = 1;   // the samples the decoder takes for each position
    qint64 frameWidth = 0;     // the raw frame's width
    bool cfa = false;          // colour-filter data: the stream's components lie along its rows
};

// Null when the layout's data lies inside `file` and, for lossless JPEG,
// every stream starts with a header LibRaw can decode as what the header
// says, of the size it fills; else why not, for the debug log.
const char* dngDataProblem(QIODevice& file, const DngDataLayout& layout);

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

// What LibRaw made of a TIFF-based RAW file's tags, to be held against the
// tags themselves.
struct DngTagView {
    bool dngVersion = false; // LibRaw read a DNG version
    qint64 dataOffset = 0;   // where it reads the image data: a stream, or a list of tile offsets
    qint64 tiles = 0;        // tile offsets it reads from there; 0 for a single stream
};

// Null when the tags of the directory whose image data LibRaw decodes (in
// IFD0, its chain or their SubIFDs, either byte order) describe data it can
// decode; else why not. A file whose first directory carries
// UniqueCameraModel, which every DNG and only a DNG has, must carry a DNG
// version. In the raw directory: a CFA image has 1 sample per pixel and a
// pattern that holds every colour plane; tiles cover the frame; a
// linearization table has at least 2 entries and ends above where it starts
// (one entry, or a table level from end to end, maps every sample to one
// value). Files that are no TIFF, and directories LibRaw does not decode,
// are none of these checks' business.
const char* dngTagProblem(QIODevice& file, const DngTagView& view);

// How LibRaw's decoder of uncompressed DNG data reads the opened file: from
// `dataOffset` on, `height` rows of `width` pixels of `samplesPerPixel`
// samples of `bits` bits, each row ending on a byte, end to end, whether the
// tags put them in strips or in tiles (LibRaw 0.20 knows no uncompressed
// tiles: it takes the list of their offsets for the first row).
struct UncompressedDngFrame {
    qint64 dataOffset = 0;
    qint64 width = 0, height = 0;
    int bits = 0;
    int samplesPerPixel = 1;
    bool tiles = false; // LibRaw read a list of tile offsets at dataOffset
};

// Where the frame's rows lie in the file, as its raw directory's tags say.
struct UncompressedDngData {
    // A strip or a tile: rows of `width` pixels (the frame's part of them
    // from column `left` and row `top` on), each row `rowBytes` long.
    struct Piece {
        qint64 offset = 0;
        qint64 left = 0, top = 0, width = 0, rows = 0;
        qint64 rowBytes = 0;
    };
    std::vector<Piece> pieces;
    // The rows do not lie end to end from the data offset, where LibRaw
    // reads them: they must be gathered.
    bool scattered = false;
};

// Null when the strips or tiles of the raw directory (the one whose data
// LibRaw reads at the frame's data offset) hold the frame exactly: as many
// as its size and their layout give, each inside the file and, where the
// tags count their bytes, each holding exactly the bytes its rows need (a
// bit depth, width or sample count that lies makes them disagree); `data`
// then says where the rows lie. Else why not. A file that is no TIFF, or
// whose raw directory is not found, is none of this check's business (null,
// with no pieces).
const char* uncompressedDngProblem(QIODevice& file, const UncompressedDngFrame& frame, UncompressedDngData& data);

// The frame's rows end to end as LibRaw's decoder reads them, gathered from
// the pieces `data` lists; empty when they cannot be read or held.
QByteArray uncompressedDngRows(QIODevice& file, const UncompressedDngFrame& frame, const UncompressedDngData& data);
