// DNG files made from the shared Canon DNG for the RAW reader's tests: entries
// of its directory changed in place, the header of its lossless-JPEG strip
// damaged, or its raw frame (as LibRaw decodes it) coded again as lossless
// JPEG in one strip or in tiles, with other values or levels, other packings
// of the samples into components and rows, or written anew in either byte
// order with the raw frame in a SubIFD behind a preview.
//
// The shared file is a little-endian TIFF with one directory: 960 x 540
// samples of 14 bits in one strip at byte 1150 (coded as 1920 x 270 of one
// component, predictor 6), black 2048, white 15000.
#pragma once

#include "TestSupport.h"

#include <libraw/libraw.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

inline const char* const kSharedDng = "raw/canon-60d.dng";

namespace dng {

enum Tag : quint16 {
    StripOffsets = 273,
    RowsPerStrip = 278,
    StripByteCounts = 279,
    TileWidth = 322,
    TileLength = 323,
    TileOffsets = 324,
    TileByteCounts = 325,
    BlackLevel = 50714,
    WhiteLevel = 50717,
};

inline quint32 get32(const QByteArray& b, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline quint16 get16(const QByteArray& b, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint16(p[0] | p[1] << 8);
}

inline void put32(QByteArray& b, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[int(at + i)] = char(v >> (8 * i));
}

inline void put16(QByteArray& b, qint64 at, quint16 v)
{
    b[int(at)] = char(v);
    b[int(at + 1)] = char(v >> 8);
}

// The shared DNG's bytes; empty when the data folder is absent.
inline QByteArray sharedFile()
{
    QFile file(testDataPath(kSharedDng));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Position of the first directory's 12-byte entry for `tag`; -1 when absent.
inline int entryAt(const QByteArray& file, quint16 tag)
{
    if (file.size() < 8 || !file.startsWith("II"))
        return -1;
    const quint32 ifd = get32(file, 4);
    if (ifd + 2 > quint32(file.size()))
        return -1;
    const int count = get16(file, ifd);
    for (int i = 0; i < count; ++i) {
        const int at = int(ifd) + 2 + 12 * i;
        if (at + 12 <= file.size() && get16(file, at) == tag)
            return at;
    }
    return -1;
}

// The file with the single 32-bit value of `tag` replaced.
inline QByteArray withValue(QByteArray file, quint16 tag, quint32 value)
{
    const int at = entryAt(file, tag);
    if (at < 0)
        return QByteArray();
    put32(file, at + 8, value);
    return file;
}

// Position of the body of the strip's lossless-JPEG frame header (after the
// SOF3 marker and its length): precision, height (2), width (2), components.
inline int frameHeaderAt(const QByteArray& file)
{
    const int strip = entryAt(file, StripOffsets);
    if (strip < 0)
        return -1;
    int at = int(get32(file, strip + 8)) + 2;  // past SOI
    while (at + 4 <= file.size() && uchar(file[at]) == 0xFF) {
        const uchar marker = uchar(file[at + 1]);
        const int length = uchar(file[at + 2]) << 8 | uchar(file[at + 3]);
        if (marker == 0xC3)
            return at + 4;
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return -1;
}

// The file with `bytes` written into its frame header at `offset` (0 the
// precision, 1 the height, 3 the width, 5 the component count).
inline QByteArray withFrameHeader(QByteArray file, int offset, const QByteArray& bytes)
{
    const int at = frameHeaderAt(file);
    if (at < 0)
        return QByteArray();
    file.replace(at + offset, bytes.size(), bytes);
    return file;
}

// Position of the strip's first marker segment `marker` (0xC4 a Huffman
// table, 0xC3 the frame, 0xDA the scan) before its scan data; -1 when absent.
inline int markerAt(const QByteArray& file, uchar marker)
{
    const int strip = entryAt(file, StripOffsets);
    if (strip < 0)
        return -1;
    int at = int(get32(file, strip + 8)) + 2;  // past SOI
    while (at + 4 <= file.size() && uchar(file[at]) == 0xFF) {
        if (uchar(file[at + 1]) == marker)
            return at;
        if (uchar(file[at + 1]) == 0xDA)
            break;
        at += 2 + (uchar(file[at + 2]) << 8 | uchar(file[at + 3]));
    }
    return -1;
}

// The file with `bytes` written at `offset` into the body of the strip's
// marker segment `marker` (after the marker and its length).
inline QByteArray withSegmentBytes(QByteArray file, uchar marker, int offset, const QByteArray& bytes)
{
    const int at = markerAt(file, marker);
    if (at < 0)
        return QByteArray();
    file.replace(at + 4 + offset, bytes.size(), bytes);
    return file;
}

// The file without the first directory's entry for `tag`.
inline QByteArray withoutEntry(QByteArray file, quint16 tag)
{
    const int at = entryAt(file, tag);
    if (at < 0)
        return QByteArray();
    const quint32 ifd = get32(file, 4);
    const int count = get16(file, ifd);
    const int end = int(ifd) + 2 + 12 * count + 4;
    file.remove(at, 12);
    file.insert(end - 12, QByteArray(12, '\0'));
    put16(file, ifd, quint16(count - 1));
    return file;
}

// The raw frame LibRaw decodes from the file: raw_width x raw_height values.
struct RawFrame {
    int width = 0, height = 0;
    std::vector<quint16> values;
};

inline RawFrame decodedFrame(const QString& path)
{
    RawFrame frame;
    LibRaw raw;
    raw.set_dataerror_handler([](void*, const char*, int) {}, nullptr); // what it reads, said by the test
    if (raw.open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS || raw.unpack() != LIBRAW_SUCCESS ||
        !raw.imgdata.rawdata.raw_image)
        return frame;
    frame.width = raw.imgdata.sizes.raw_width;
    frame.height = raw.imgdata.sizes.raw_height;
    const int pitch = raw.imgdata.sizes.raw_pitch / 2;
    frame.values.resize(size_t(frame.width) * frame.height);
    for (int y = 0; y < frame.height; ++y)
        std::copy_n(raw.imgdata.rawdata.raw_image + size_t(y) * pitch, frame.width,
                    frame.values.begin() + ptrdiff_t(y) * frame.width);
    return frame;
}

// Lossless JPEG (SOF3, predictor 1) of `width` x `height` samples of
// `components` interleaved components of `bits` bits; sample c of column x
// in row y is at(x, y, c). One Huffman table codes every difference category
// in 5 bits.
template <typename At>
QByteArray losslessJpegOf(int width, int height, int components, int bits, At at)
{
    QByteArray out("\xFF\xD8", 2);
    QByteArray dht("\xFF\xC4\x00\x24\x00", 5);
    for (int length = 1; length <= 16; ++length)
        dht.append(char(length == 5 ? 17 : 0));
    for (int symbol = 0; symbol <= 16; ++symbol)
        dht.append(char(symbol));
    out += dht;
    const int frameLength = 8 + 3 * components;
    out += QByteArray("\xFF\xC3", 2);
    out.append(char(frameLength >> 8)).append(char(frameLength));
    out.append(char(bits)).append(char(height >> 8)).append(char(height)).append(char(width >> 8)).append(char(width));
    out.append(char(components));
    for (int c = 0; c < components; ++c)
        out.append(char(c + 1)).append('\x11').append('\0');
    const int scanLength = 6 + 2 * components;
    out += QByteArray("\xFF\xDA", 2);
    out.append(char(scanLength >> 8)).append(char(scanLength)).append(char(components));
    for (int c = 0; c < components; ++c)
        out.append(char(c + 1)).append('\0');
    out += QByteArray("\x01\x00\x00", 3);

    quint32 buffer = 0;
    int filled = 0;
    const auto put = [&](quint32 value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            buffer = buffer << 1 | (value >> i & 1);
            if (++filled == 8) {
                out.append(char(buffer));
                if ((buffer & 0xFF) == 0xFF)
                    out.append('\0');
                buffer = 0;
                filled = 0;
            }
        }
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const int predicted = x > 0 ? at(x - 1, y, c) : y > 0 ? at(0, y - 1, c) : 1 << (bits - 1);
                const int diff = int(at(x, y, c)) - predicted;
                int category = 0;
                while ((std::abs(diff) >> category) != 0)
                    ++category;
                put(quint32(category), 5);
                if (category > 0)
                    put(quint32(diff > 0 ? diff : diff + (1 << category) - 1), category);
            }
    if (filled > 0)
        put(0xFF, 8 - filled);
    out += QByteArray("\xFF\xD9", 2);
    return out;
}

// One component of `width` x `height` samples; sample (x, y) is at(x, y).
template <typename At>
QByteArray losslessJpeg(int width, int height, int bits, At at)
{
    return losslessJpegOf(width, height, 1, bits, [&at](int x, int y, int) { return at(x, y); });
}

// How a tile of W x H samples is coded: `rows` of its rows in each coded
// row of `components` components, so W x rows / components columns and
// H / rows rows (the shared file codes its 960 x 540 strip as 1920 x 270 of
// one component).
struct Packing {
    int rows = 1;
    int components = 1;
};

// A tile of `width` x `height` samples, sample (x, y) at(x, y), coded as
// `packing` says: the coded samples are the tile's in reading order.
template <typename At>
QByteArray packedLosslessJpeg(int width, int height, Packing packing, At at)
{
    const int codedWidth = width * packing.rows / packing.components;
    return losslessJpegOf(codedWidth, height / packing.rows, packing.components, 14,
                          [&](int x, int y, int c) {
                              const qint64 index = (qint64(y) * codedWidth + x) * packing.components + c;
                              return at(int(index % width), int(index / width));
                          });
}

// The shared DNG with its raw frame replaced by `frame`, coded as lossless
// JPEG in one strip (tileWidth 0) or in tiles of tileWidth x tileLength
// (edge tiles padded with their last sample), and with the given levels.
// The new directory goes at the end of the file; the old one's values stay
// where they were, so every other entry keeps pointing at them.
inline QByteArray withFrame(const QByteArray& file, const RawFrame& frame, int tileWidth = 0, int tileLength = 0,
                            quint32 black = 2048, quint32 white = 15000)
{
    if (file.size() < 8 || !file.startsWith("II") || frame.values.empty())
        return QByteArray();
    struct Entry {
        quint16 type = 4;
        quint32 count = 1;
        QByteArray value;  // 4 bytes: inline value or offset
        std::vector<quint32> longs; // values written after the directory (count > 1)
    };
    std::map<quint16, Entry> entries;
    const quint32 ifd = get32(file, 4);
    const int count = get16(file, ifd);
    for (int i = 0; i < count; ++i) {
        const int at = int(ifd) + 2 + 12 * i;
        Entry e;
        e.type = get16(file, at + 2);
        e.count = get32(file, at + 4);
        e.value = file.mid(at + 8, 4);
        entries[get16(file, at)] = e;
    }
    for (quint16 tag : {StripOffsets, RowsPerStrip, StripByteCounts, TileWidth, TileLength, TileOffsets, TileByteCounts})
        entries.erase(tag);
    const auto longEntry = [](quint32 v) {
        Entry e;
        e.value = QByteArray(4, '\0');
        put32(e.value, 0, v);
        return e;
    };
    entries[BlackLevel] = longEntry(black);
    entries[WhiteLevel] = longEntry(white);

    QByteArray out = file;
    std::vector<quint32> offsets, sizes;
    const auto sample = [&frame](int x, int y) {
        return frame.values[size_t(std::min(y, frame.height - 1)) * frame.width + std::min(x, frame.width - 1)];
    };
    if (tileWidth <= 0) {
        offsets.push_back(quint32(out.size()));
        const QByteArray strip = losslessJpeg(frame.width, frame.height, 14, sample);
        out += strip;
        sizes.push_back(quint32(strip.size()));
        entries[StripOffsets] = longEntry(offsets[0]);
        entries[StripByteCounts] = longEntry(sizes[0]);
        entries[RowsPerStrip] = longEntry(quint32(frame.height));
    } else {
        for (int top = 0; top < frame.height; top += tileLength)
            for (int left = 0; left < frame.width; left += tileWidth) {
                offsets.push_back(quint32(out.size()));
                const QByteArray tile = losslessJpeg(tileWidth, tileLength, 14, [&](int x, int y) {
                    return sample(left + x, top + y);
                });
                out += tile;
                sizes.push_back(quint32(tile.size()));
            }
        entries[TileWidth] = longEntry(quint32(tileWidth));
        entries[TileLength] = longEntry(quint32(tileLength));
        Entry o, s;
        o.count = s.count = quint32(offsets.size());
        o.longs = offsets;
        s.longs = sizes;
        entries[TileOffsets] = o;
        entries[TileByteCounts] = s;
    }
    // Arrays first, then the directory.
    for (auto& [tag, e] : entries) {
        if (e.longs.size() <= 1) {
            if (e.longs.size() == 1)
                e = longEntry(e.longs[0]);
            continue;
        }
        if (out.size() % 2)
            out.append('\0');
        e.value = QByteArray(4, '\0');
        put32(e.value, 0, quint32(out.size()));
        for (quint32 v : e.longs) {
            QByteArray word(4, '\0');
            put32(word, 0, v);
            out += word;
        }
    }
    if (out.size() % 2)
        out.append('\0');
    const quint32 directory = quint32(out.size());
    QByteArray block(2 + 12 * int(entries.size()) + 4, '\0');
    put16(block, 0, quint16(entries.size()));
    int at = 2;
    for (const auto& [tag, e] : entries) {
        put16(block, at, tag);
        put16(block, at + 2, e.type);
        put32(block, at + 4, e.count);
        block.replace(at + 8, 4, e.value);
        at += 12;
    }
    out += block;
    put32(out, 4, directory);
    return out;
}

// A directory entry with its values, each element in little-endian order.
struct Value {
    quint16 type = 4;
    quint32 count = 0;
    QByteArray bytes;
};

// Bytes of one element of a type, and of the words a writer swaps in it
// (rationals are two 32-bit words).
inline int elementBytes(quint16 type)
{
    static const int sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? sizes[type] : 1;
}

inline int wordBytes(quint16 type)
{
    return type == 5 || type == 10 ? 4 : elementBytes(type);
}

inline Value shorts(std::vector<quint16> values)
{
    Value v{3, quint32(values.size()), QByteArray(int(values.size()) * 2, '\0')};
    for (size_t i = 0; i < values.size(); ++i)
        put16(v.bytes, qint64(i) * 2, values[i]);
    return v;
}

inline Value longs(std::vector<quint32> values)
{
    Value v{4, quint32(values.size()), QByteArray(int(values.size()) * 4, '\0')};
    for (size_t i = 0; i < values.size(); ++i)
        put32(v.bytes, qint64(i) * 4, values[i]);
    return v;
}

inline Value bytes(const QByteArray& values)
{
    return Value{1, quint32(values.size()), values};
}

// A directory to write: its entries, its image data in strips or tiles (their
// offsets and byte counts are filled in), the directories of its SubIFDs
// and those chained behind it.
struct Directory {
    std::map<quint16, Value> entries;
    std::vector<QByteArray> pieces;
    bool tiled = false;
    int pieceAlignment = 2; // each piece starts on a multiple of this
    int gap = 0;            // bytes left free before each piece
    quint16 offsetsType = 4, countsType = 4; // SHORT (3) or LONG (4)
    bool byteCounts = true;
    quint16 subIfdType = 4;                  // LONG, SLONG (9) or IFD (13)
    std::vector<Directory> subIfds;
    std::vector<Directory> successors;       // its chain: the first is its next directory
    // Entries written after the sorted ones, repeated tags among them.
    std::vector<std::pair<quint16, Value>> trailingEntries;
    std::vector<Directory> exif; // its Exif directory, if one
    bool interchangeFormat = false; // its one piece a JPEG in the old form (JPEGInterchangeFormat)
};

// The first directory of the shared (little-endian) file with every value,
// without its image data and without the Exif pointer, whose directory stays
// behind.
inline Directory firstDirectory(const QByteArray& file)
{
    Directory directory;
    const quint32 ifd = get32(file, 4);
    const int count = get16(file, ifd);
    for (int i = 0; i < count; ++i) {
        const int at = int(ifd) + 2 + 12 * i;
        Value v;
        v.type = get16(file, at + 2);
        v.count = get32(file, at + 4);
        const int size = int(v.count) * elementBytes(v.type);
        v.bytes = file.mid(size > 4 ? int(get32(file, at + 8)) : at + 8, size);
        directory.entries[get16(file, at)] = v;
    }
    for (const quint16 tag : {quint16(StripOffsets), quint16(RowsPerStrip), quint16(StripByteCounts),
                              quint16(TileWidth), quint16(TileLength), quint16(TileOffsets), quint16(TileByteCounts),
                              quint16(34665)})
        directory.entries.erase(tag);
    return directory;
}

// The values as `type` (SHORT or LONG) holds them.
inline Value integers(quint16 type, const std::vector<quint32>& values)
{
    if (type == 4)
        return longs(values);
    std::vector<quint16> narrow;
    for (quint32 v : values)
        narrow.push_back(quint16(v));
    return shorts(narrow);
}

// Image data kept apart to go behind every directory, from `start` on.
struct DataBehind {
    quint32 start = 0;
    QByteArray bytes;
};

// Writes `directory` (its SubIFDs and its chain first) into `out`, with
// `next` as its successor's offset; its offset. With `behind`, its image
// data goes there instead of before the directory.
inline quint32 writeDirectory(QByteArray& out, Directory directory, bool bigEndian, quint32 next = 0,
                              DataBehind* behind = nullptr)
{
    std::vector<quint32> children;
    for (const Directory& child : directory.subIfds)
        children.push_back(writeDirectory(out, child, bigEndian, 0, behind));
    if (!children.empty()) {
        Value list = longs(children);
        list.type = directory.subIfdType;
        directory.entries[330] = list;
    }
    if (!directory.exif.empty())
        directory.entries[34665] = longs({writeDirectory(out, directory.exif.front(), bigEndian, 0, behind)});
    for (auto it = directory.successors.rbegin(); it != directory.successors.rend(); ++it)
        next = writeDirectory(out, *it, bigEndian, next, behind);
    std::vector<quint32> offsets, counts;
    for (const QByteArray& piece : directory.pieces) {
        QByteArray& to = behind ? behind->bytes : out;
        const quint32 origin = behind ? behind->start : 0;
        to.append(QByteArray(directory.gap, '\0'));
        while ((origin + quint32(to.size())) % quint32(directory.pieceAlignment))
            to.append('\0');
        offsets.push_back(origin + quint32(to.size()));
        counts.push_back(quint32(piece.size()));
        to += piece;
    }
    if (!offsets.empty() && directory.interchangeFormat) {
        directory.entries[513] = longs({offsets.front()});
        directory.entries[514] = longs({counts.front()});
    } else if (!offsets.empty()) {
        directory.entries[directory.tiled ? TileOffsets : StripOffsets] = integers(directory.offsetsType, offsets);
        if (directory.byteCounts)
            directory.entries[directory.tiled ? TileByteCounts : StripByteCounts] =
                integers(directory.countsType, counts);
    }
    const auto ordered = [bigEndian](const Value& v) {
        QByteArray b = v.bytes;
        const int word = wordBytes(v.type);
        if (bigEndian && word > 1)
            for (int at = 0; at + word <= b.size(); at += word)
                std::reverse(b.begin() + at, b.begin() + at + word);
        return b;
    };
    std::vector<std::pair<quint16, Value>> all(directory.entries.begin(), directory.entries.end());
    all.insert(all.end(), directory.trailingEntries.begin(), directory.trailingEntries.end());
    QByteArray block(2 + 12 * int(all.size()) + 4, '\0');
    const auto put = [&block, bigEndian](int at, quint32 v, int size) {
        for (int i = 0; i < size; ++i)
            block[at + i] = char(v >> (8 * (bigEndian ? size - 1 - i : i)));
    };
    put(0, quint32(all.size()), 2);
    int at = 2;
    for (const auto& [tag, v] : all) {
        put(at, tag, 2);
        put(at + 2, v.type, 2);
        put(at + 4, v.count, 4);
        QByteArray values = ordered(v);
        if (values.size() > 4) {
            if (out.size() % 2)
                out.append('\0');
            put(at + 8, quint32(out.size()), 4);
            out += values;
        } else {
            block.replace(at + 8, values.size(), values);
        }
        at += 12;
    }
    put(at, next, 4);
    if (out.size() % 2)
        out.append('\0');
    const quint32 offset = quint32(out.size());
    out += block;
    return offset;
}

// A TIFF file of `first` (and its SubIFDs) in either byte order.
inline QByteArray writeDng(const Directory& first, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("MM\0*\0\0\0\0", 8) : QByteArray("II*\0\0\0\0\0", 8);
    const quint32 offset = writeDirectory(out, first, bigEndian);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char(offset >> (8 * (bigEndian ? 3 - i : i)));
    return out;
}

// The same file with every directory and value first and all image data
// behind them, as many writers lay files out. (The directories take as many
// bytes wherever the data lies, so a first pass finds where it starts.)
inline QByteArray writeDngDataLast(const Directory& first, bool bigEndian)
{
    const QByteArray header = bigEndian ? QByteArray("MM\0*\0\0\0\0", 8) : QByteArray("II*\0\0\0\0\0", 8);
    QByteArray directories = header;
    DataBehind probe;
    writeDirectory(directories, first, bigEndian, 0, &probe);
    DataBehind behind;
    behind.start = quint32(directories.size() + directories.size() % 2);
    QByteArray out = header;
    const quint32 offset = writeDirectory(out, first, bigEndian, 0, &behind);
    out.append(QByteArray(int(behind.start) - out.size(), '\0'));
    out += behind.bytes;
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char(offset >> (8 * (bigEndian ? 3 - i : i)));
    return out;
}

// The raw frame's directory with its data coded as `packing` says, in one
// strip (tileWidth 0) or in tiles (edge tiles padded with their last sample).
inline Directory rawDirectory(const Directory& tags, const RawFrame& frame, int tileWidth = 0, int tileLength = 0,
                              Packing packing = {})
{
    Directory raw = tags;
    const auto sample = [&frame](int x, int y) {
        return frame.values[size_t(std::min(y, frame.height - 1)) * frame.width + std::min(x, frame.width - 1)];
    };
    if (tileWidth <= 0) {
        raw.pieces.push_back(packedLosslessJpeg(frame.width, frame.height, packing, sample));
        raw.entries[RowsPerStrip] = longs({quint32(frame.height)});
        return raw;
    }
    for (int top = 0; top < frame.height; top += tileLength)
        for (int left = 0; left < frame.width; left += tileWidth)
            raw.pieces.push_back(packedLosslessJpeg(tileWidth, tileLength, packing,
                                                    [&](int x, int y) { return sample(left + x, top + y); }));
    raw.tiled = true;
    raw.entries[TileWidth] = longs({quint32(tileWidth)});
    raw.entries[TileLength] = longs({quint32(tileLength)});
    return raw;
}

// Uncompressed samples as DNG writers lay them out: 16-bit samples as words
// in the file's byte order, 8-bit ones as bytes, other depths packed with
// the most significant bit first; each row ends on a byte. Sample c of
// column x in row y is at(x, y, c).
template <typename At>
QByteArray uncompressedSamples(int width, int height, int samples, int bits, bool bigEndian, At at)
{
    QByteArray out;
    out.reserve(int((qint64(width) * samples * bits + 7) / 8 * height));
    for (int y = 0; y < height; ++y) {
        quint32 buffer = 0;
        int filled = 0;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < samples; ++c) {
                const quint32 v = quint32(at(x, y, c)) & ((1u << bits) - 1);
                if (bits == 16) {
                    out.append(char(bigEndian ? v >> 8 : v)).append(char(bigEndian ? v : v >> 8));
                    continue;
                }
                buffer = buffer << bits | v;
                filled += bits;
                while (filled >= 8) {
                    filled -= 8;
                    out.append(char(buffer >> filled));
                }
            }
        if (filled > 0)
            out.append(char(buffer << (8 - filled)));
    }
    return out;
}

// How an uncompressed frame is laid out: strips of `rowsPerStrip` rows
// (0: one strip), or tiles of tileWidth x tileLength whose parts past the
// frame repeat its last sample.
struct Uncompressed {
    int bits = 16;
    int rowsPerStrip = 0;
    int tileWidth = 0, tileLength = 0;
};

// The frame `width` x `height` made of the shared one repeated, which keeps
// its colour-filter pattern (the shared frame's sides are even).
inline RawFrame repeatedFrame(const RawFrame& frame, int width, int height)
{
    RawFrame out;
    out.width = width;
    out.height = height;
    out.values.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.values[size_t(y) * width + x] = frame.values[size_t(y % frame.height) * frame.width + x % frame.width];
    return out;
}

// The tags LibRaw needs to decode a raw frame in a file of the tests' own,
// without the shared one: a main image of colour-filter data in an RGGB
// pattern, DNG 1.4, a camera's name, black 256 and white 16383.
inline Directory minimalTags()
{
    Directory tags;
    tags.entries[254] = longs({0});
    tags.entries[262] = shorts({32803});
    tags.entries[33421] = shorts({2, 2});
    tags.entries[33422] = bytes(QByteArray("\x00\x01\x01\x02", 4));
    tags.entries[50706] = bytes(QByteArray("\x01\x04\x00\x00", 4));
    tags.entries[50708] = Value{2, 9, QByteArray("VUO test\0", 9)};
    tags.entries[BlackLevel] = longs({256});
    tags.entries[WhiteLevel] = longs({16383});
    return tags;
}

// Those tags with the size, depth and coding of a lossless-JPEG frame of 14
// bits the size of `frame`, for rawDirectory.
inline Directory losslessTags(const RawFrame& frame)
{
    Directory tags = minimalTags();
    tags.entries[256] = longs({quint32(frame.width)});
    tags.entries[257] = longs({quint32(frame.height)});
    tags.entries[258] = shorts({14});
    tags.entries[259] = shorts({7});
    tags.entries[277] = shorts({1});
    return tags;
}

// A frame of `width` x `height` samples of 14 bits that a sensor could give:
// smooth gradients with fine texture, no two neighbours alike.
inline RawFrame testFrame(int width, int height)
{
    RawFrame frame;
    frame.width = width;
    frame.height = height;
    frame.values.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.values[size_t(y) * width + x] =
                quint16(300 + (x * 8191 / std::max(1, width - 1) + y * 4095 / std::max(1, height - 1)) +
                        (x * 7919 + y * 104729) % 97);
    return frame;
}

// The raw frame's directory with its samples uncompressed, `samples` to a
// pixel (sample c the frame's value shifted right by `shift`, plus c), its
// size, active area, crop and levels those of the frame and the shift.
inline Directory uncompressedDirectory(const Directory& tags, const RawFrame& frame, Uncompressed layout,
                                       bool bigEndian, int samples = 1, int shift = 0)
{
    Directory raw = tags;
    raw.entries[256] = longs({quint32(frame.width)});
    raw.entries[257] = longs({quint32(frame.height)});
    raw.entries[258] = shorts(std::vector<quint16>(size_t(samples), quint16(layout.bits)));
    raw.entries[259] = shorts({1});
    raw.entries[277] = shorts({quint16(samples)});
    if (raw.entries.count(50829))
        raw.entries[50829] = longs({0, 0, quint32(frame.height), quint32(frame.width)});
    if (raw.entries.count(50720))
        raw.entries[50720] = shorts({quint16(frame.width), quint16(frame.height)});
    for (const quint16 level : {quint16(BlackLevel), quint16(WhiteLevel)})
        if (raw.entries.count(level) && raw.entries[level].type == 4 && raw.entries[level].count == 1)
            raw.entries[level] = longs({get32(raw.entries[level].bytes, 0) >> shift});
    const auto sample = [&](int x, int y, int c) {
        const quint16 v =
            frame.values[size_t(std::min(y, frame.height - 1)) * frame.width + std::min(x, frame.width - 1)];
        return quint16((v >> shift) + c);
    };
    // Linear data has no pattern.
    if (samples > 1) {
        for (const quint16 tag : {33421, 33422, 50710, 50711})
            raw.entries.erase(tag);
        raw.entries[262] = shorts({34892});
    }
    if (layout.tileWidth <= 0) {
        const int rows = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : frame.height;
        for (int top = 0; top < frame.height; top += rows)
            raw.pieces.push_back(uncompressedSamples(frame.width, std::min(rows, frame.height - top), samples,
                                                     layout.bits, bigEndian,
                                                     [&](int x, int y, int c) { return sample(x, top + y, c); }));
        raw.entries[RowsPerStrip] = longs({quint32(rows)});
        return raw;
    }
    for (int top = 0; top < frame.height; top += layout.tileLength)
        for (int left = 0; left < frame.width; left += layout.tileWidth)
            raw.pieces.push_back(uncompressedSamples(
                layout.tileWidth, layout.tileLength, samples, layout.bits, bigEndian,
                [&](int x, int y, int c) { return sample(left + x, top + y, c); }));
    raw.tiled = true;
    raw.entries[TileWidth] = longs({quint32(layout.tileWidth)});
    raw.entries[TileLength] = longs({quint32(layout.tileLength)});
    return raw;
}

// The shared DNG written again in one directory with its own strip and with
// `value` for `tag`.
inline QByteArray withEntry(const QByteArray& file, quint16 tag, const Value& value)
{
    const int strip = entryAt(file, StripOffsets), count = entryAt(file, StripByteCounts);
    if (strip < 0 || count < 0)
        return QByteArray();
    Directory directory = firstDirectory(file);
    directory.pieces.push_back(file.mid(int(get32(file, strip + 8)), int(get32(file, count + 8))));
    directory.entries[RowsPerStrip] = longs({get32(file, entryAt(file, RowsPerStrip) + 8)});
    directory.entries[tag] = value;
    return writeDng(directory, false);
}

// A small RGB preview of 8 bits, uncompressed, as converters put in IFD0.
inline Directory rgbPreview(int width = 16, int height = 16)
{
    Directory preview;
    preview.entries[254] = longs({1});
    preview.entries[256] = longs({quint32(width)});
    preview.entries[257] = longs({quint32(height)});
    preview.entries[258] = shorts({8, 8, 8});
    preview.entries[259] = shorts({1});
    preview.entries[262] = shorts({2});
    preview.entries[277] = shorts({3});
    preview.entries[RowsPerStrip] = longs({quint32(height)});
    QByteArray rgb(width * height * 3, '\0');
    for (int i = 0; i < rgb.size(); ++i)
        rgb[i] = char(i * 7);
    preview.pieces.push_back(rgb);
    return preview;
}

// The shared DNG laid out as converters write it: IFD0 a small RGB preview
// (NewSubFileType 1, 8 bits, uncompressed), the raw frame in a SubIFD
// (NewSubFileType 0) with the raw directory's own tags, in either byte order.
inline QByteArray withRawInSubIfd(const QByteArray& file, const RawFrame& frame, bool bigEndian, int tileWidth,
                                  int tileLength, Packing packing = {},
                                  const std::function<void(Directory&)>& alterRaw = {})
{
    // The raw image's own tags go to the SubIFD, the rest stay in IFD0.
    static const quint16 rawTags[] = {254,   256,   257,   258,   259,   262,   277,   284,   33421, 33422,
                                      50710, 50711, 50712, 50713, 50714, 50715, 50716, 50717, 50718, 50719,
                                      50720, 50733, 50738, 50780, 50829, 51008, 51009, 51022, 51041};
    const Directory tags = firstDirectory(file);
    Directory kept;
    Directory preview = rgbPreview(96, 54);
    for (const auto& [tag, v] : tags.entries)
        (std::find(std::begin(rawTags), std::end(rawTags), tag) != std::end(rawTags) ? kept : preview).entries[tag] = v;
    Directory raw = rawDirectory(kept, frame, tileWidth, tileLength, packing);
    raw.entries[254] = longs({0});
    if (alterRaw)
        alterRaw(raw);
    preview.subIfds.push_back(raw);
    return writeDng(preview, bigEndian);
}

// The JPEG stream with an Exif block (the TIFF `exifTiff`) right after its
// start, as cameras write their JPEGs.
inline QByteArray withExifBlock(const QByteArray& jpeg, const QByteArray& exifTiff)
{
    QByteArray block = QByteArray("Exif\0\0", 6) + exifTiff;
    const int length = block.size() + 2;
    block.prepend(char(length & 0xFF)).prepend(char(length >> 8)).prepend("\xFF\xE1");
    return jpeg.left(2) + block + jpeg.mid(2);
}

// A Nikon makernote (its own TIFF behind "Nikon") in either byte order
// whose preview directory (tag 0x11) holds `preview` as a JPEG, as cameras
// record one beside the raw data.
inline QByteArray nikonMakernote(const QByteArray& preview, bool bigEndian)
{
    Directory previewDirectory;
    previewDirectory.entries[259] = shorts({6});
    previewDirectory.interchangeFormat = true;
    previewDirectory.pieces.push_back(preview);
    Directory notes;
    notes.entries[0x0001] = Value{7, 4, QByteArray("0210", 4)};
    // Written behind its own header, the note's offsets count from there.
    QByteArray tiff = bigEndian ? QByteArray("MM\0*\0\0\0\0", 8) : QByteArray("II*\0\0\0\0\0", 8);
    notes.entries[0x0011] = longs({writeDirectory(tiff, previewDirectory, bigEndian)});
    const quint32 first = writeDirectory(tiff, notes, bigEndian);
    for (int i = 0; i < 4; ++i)
        tiff[4 + i] = char(first >> (8 * (bigEndian ? 3 - i : i)));
    return QByteArray("Nikon\0\x02\x10\0\0", 10) + tiff;
}

// Adobe's private data holding a camera's makernote as its converter keeps
// it (MakN: length, byte order, where it lay in the camera's file).
inline Value adobeMakernoteBlock(const QByteArray& makernote, bool bigEndian)
{
    QByteArray data("Adobe\0MakN", 10);
    const quint32 length = quint32(makernote.size() + 6), original = 0x400;
    const auto append32 = [&data](quint32 v) {
        for (int i = 0; i < 4; ++i)
            data.append(char(v >> (8 * (3 - i))));
    };
    append32(length);
    data.append(bigEndian ? "MM" : "II");
    append32(original);
    return bytes(data + makernote);
}

// A 32-bit word of a file in its byte order.
inline quint32 get32In(const QByteArray& b, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return b.startsWith("MM") ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3] : get32(b, at);
}

inline void put32In(QByteArray& b, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[int(at + i)] = char(v >> (8 * (b.startsWith("MM") ? 3 - i : i)));
}

// Position of the 12-byte entry for `tag` of the directory at `ifd`, in
// either byte order; -1 when absent.
inline int entryIn(const QByteArray& file, quint32 ifd, quint16 tag)
{
    const bool big = file.startsWith("MM");
    const auto get16In = [&](int at) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.constData()) + at;
        return big ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
    };
    const int count = get16In(int(ifd));
    for (int i = 0; i < count; ++i)
        if (get16In(int(ifd) + 2 + 12 * i) == tag)
            return int(ifd) + 2 + 12 * i;
    return -1;
}

// The offset of the first SubIFD of IFD0, in either byte order.
inline quint32 firstSubIfd(const QByteArray& file)
{
    const int entry = entryIn(file, get32In(file, 4), 330);
    return entry < 0 ? 0 : get32In(file, entry + 8);
}

// The file with the type and count of the entry for `tag` in the directory
// at `ifd` changed in place (-1 keeps one), its value field as it was: what
// a lying writer or a damaged byte gives. Empty when there is no such entry.
inline QByteArray withTypeAndCount(QByteArray file, quint32 ifd, quint16 tag, int type, qint64 count)
{
    const int entry = entryIn(file, ifd, tag);
    if (entry < 0)
        return QByteArray();
    if (type >= 0) {
        const bool big = file.startsWith("MM");
        file[entry + 2] = char(big ? type >> 8 : type);
        file[entry + 3] = char(big ? type : type >> 8);
    }
    if (count >= 0)
        put32In(file, entry + 4, quint32(count));
    return file;
}

// Where the offsets of the file's (first) Nikon makernote count from: the
// TIFF header behind its "Nikon" signature.
inline quint32 nikonMakernoteBase(const QByteArray& file)
{
    const int at = file.indexOf(QByteArray("Nikon\0\x02", 7));
    return at < 0 ? 0 : quint32(at + 10);
}

// The file with the preview pointer (tag 0x11) of its Nikon makernote, in
// the file's byte order, holding `value`: an offset counted from the
// makernote's base, in 32 bits.
inline QByteArray withNikonPreviewAt(QByteArray file, quint32 value)
{
    const quint32 base = nikonMakernoteBase(file);
    const int entry = base == 0 ? -1 : entryIn(file, base + get32In(file, base + 4), 0x11);
    if (entry < 0)
        return QByteArray();
    put32In(file, entry + 8, value);
    return file;
}

// The 32 x 24 JPEG `jpeg` as a preview in a directory without
// BitsPerSample, as Exif records thumbnails, its stream beginning with an
// Exif block of its own; in the old form, listed as JPEGInterchangeFormat.
inline Directory jpegPreview(const QByteArray& jpeg, bool bigEndian, bool interchangeFormat = false)
{
    Directory exif;
    exif.entries[274] = shorts({1});
    exif.entries[296] = shorts({2});
    Directory preview;
    preview.entries[254] = longs({1});
    preview.entries[259] = shorts({interchangeFormat ? quint16(6) : quint16(7)});
    if (!interchangeFormat) {
        preview.entries[256] = longs({32});
        preview.entries[257] = longs({24});
        preview.entries[262] = shorts({6});
        preview.entries[277] = shorts({3});
        preview.entries[RowsPerStrip] = longs({24});
    }
    preview.interchangeFormat = interchangeFormat;
    preview.pieces.push_back(withExifBlock(jpeg, writeDng(exif, bigEndian)));
    return preview;
}

// Tags of the file as a whole, which converters keep in IFD0: those of
// minimalTags, and a Nikon camera's make and model.
inline void addFileTags(Directory& directory, bool nikon)
{
    const Directory tags = minimalTags();
    for (const quint16 tag : {50706, 50708})
        directory.entries[tag] = tags.entries.at(tag);
    if (nikon) {
        directory.entries[271] = Value{2, 18, QByteArray("NIKON CORPORATION\0", 18)};
        directory.entries[272] = Value{2, 12, QByteArray("NIKON D5300\0", 12)};
    }
}

// The raw frame uncompressed, without the file's own tags.
inline Directory rawFrameDirectory(const RawFrame& frame, bool bigEndian, Uncompressed layout = {16}, int samples = 1,
                                   int shift = 0)
{
    Directory raw = uncompressedDirectory(minimalTags(), frame, layout, bigEndian, samples, shift);
    raw.entries.erase(50706);
    raw.entries.erase(50708);
    return raw;
}

// Layouts of cameras and converters whose raw directory (`frame` in one
// uncompressed strip) LibRaw reaches after directories it reads from a side
// road, with the number it gives the raw directory: a JPEG preview (`jpeg`,
// 32 x 24) whose stream begins with an Exif block, in a directory without
// BitsPerSample met before the raw data (LibRaw reads the block's TIFF as
// directories of the file), as IFD0, as the first SubIFD, or in the old
// JPEGInterchangeFormat form; the raw data in IFD1 behind a Nikon makernote
// with a preview directory, which LibRaw reads as a directory of its own,
// in Exif or in Adobe's private data (those with a Nikon's make and model).
struct SideRoadLayout {
    const char* name;
    Directory first;
    bool nikon;
    int directory;
};

inline std::vector<SideRoadLayout> sideRoadLayouts(const RawFrame& frame, bool bigEndian, const QByteArray& jpeg)
{
    const Directory raw = rawFrameDirectory(frame, bigEndian);
    std::vector<SideRoadLayout> layouts;
    const auto add = [&layouts](const char* name, Directory first, bool nikon, int directory) {
        addFileTags(first, nikon);
        layouts.push_back({name, std::move(first), nikon, directory});
    };
    Directory jpegFirst = jpegPreview(jpeg, bigEndian);
    jpegFirst.subIfds = {raw};
    add("jpeg-preview-ifd0", jpegFirst, false, 2);
    Directory jpegSubIfd = rgbPreview();
    jpegSubIfd.subIfds = {jpegPreview(jpeg, bigEndian), raw};
    add("jpeg-preview-first-subifd", jpegSubIfd, false, 3);
    Directory oldJpegSubIfd = rgbPreview();
    oldJpegSubIfd.subIfds = {jpegPreview(jpeg, bigEndian, true), raw};
    add("old-jpeg-preview-first-subifd", oldJpegSubIfd, false, 3);
    const QByteArray makernote = nikonMakernote(jpeg, bigEndian);
    Directory exif;
    exif.entries[37500] = Value{7, quint32(makernote.size()), makernote};
    Directory exifMakernote = rgbPreview();
    exifMakernote.exif = {exif};
    exifMakernote.successors = {raw};
    add("nikon-makernote-in-exif", exifMakernote, true, 2);
    Directory adobeMakernote = rgbPreview();
    adobeMakernote.entries[50740] = adobeMakernoteBlock(makernote, bigEndian);
    adobeMakernote.successors = {raw};
    add("nikon-makernote-in-private-data", adobeMakernote, true, 2);
    return layouts;
}

inline bool saveDngFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    return !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// A sound DNG of `width` x `height` 16-bit samples in one uncompressed strip,
// little-endian: the shared frame repeated, in the shared file's tags. False
// when the data folder is absent or the file cannot be written.
inline bool saveLargeDng(const QString& path, int width, int height)
{
    const QByteArray shared = sharedFile();
    const RawFrame frame = decodedFrame(testDataPath(kSharedDng));
    if (shared.isEmpty() || frame.values.empty())
        return false;
    return saveDngFile(path, writeDng(uncompressedDirectory(firstDirectory(shared), repeatedFrame(frame, width, height),
                                                            Uncompressed{16}, false),
                                      false));
}

} // namespace dng
