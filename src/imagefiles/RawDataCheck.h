// What LibRaw leaves unchecked in a DNG before decoding it. Its DNG decoder
// reads image data that lies outside the file as zeros, and stops without a
// word at a lossless-JPEG header it cannot start: either way the frame stays
// black and the file would merge as a black picture. These checks look at the
// bytes where LibRaw's decoder will read, bounded by the file's size.
#pragma once

#include <QtGlobal>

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
};

// Null when the layout's data lies inside `file` and, for lossless JPEG,
// every stream starts with a header LibRaw can decode; else why not, for the
// debug log.
const char* dngDataProblem(QIODevice& file, const DngDataLayout& layout);

// The lossless-JPEG stream at `at` starts as LibRaw's decoder needs it: the
// start-of-image marker, then marker segments that lie inside the file up to
// the start of scan, among them a Huffman table and a frame (lossless or
// Adobe's DCT kind) of 1 to 16 bits, at least 1 x 1 samples and 1 to 6
// components.
bool losslessJpegHeaderUsable(QIODevice& file, qint64 at);
