// DNG files made from the shared Canon DNG for the RAW reader's tests: entries
// of its directory changed in place, the header of its lossless-JPEG strip
// damaged, or its raw frame (as LibRaw decodes it) coded again as lossless
// JPEG in one strip or in tiles, with other values or levels.
//
// The shared file is a little-endian TIFF with one directory: 960 x 540
// samples of 14 bits in one strip at byte 1150, black 2048, white 15000.
#pragma once

#include "TestSupport.h"

#include <libraw/libraw.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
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

// The raw frame LibRaw decodes from the file: raw_width x raw_height values.
struct RawFrame {
    int width = 0, height = 0;
    std::vector<quint16> values;
};

inline RawFrame decodedFrame(const QString& path)
{
    RawFrame frame;
    LibRaw raw;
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

// Lossless JPEG (SOF3, one component, predictor 1) of `width` x `height`
// samples of `bits` bits; sample (x, y) is at(x, y). One Huffman table codes
// every difference category in 5 bits.
template <typename At>
QByteArray losslessJpeg(int width, int height, int bits, At at)
{
    QByteArray out("\xFF\xD8", 2);
    QByteArray dht("\xFF\xC4\x00\x24\x00", 5);
    for (int length = 1; length <= 16; ++length)
        dht.append(char(length == 5 ? 17 : 0));
    for (int symbol = 0; symbol <= 16; ++symbol)
        dht.append(char(symbol));
    out += dht;
    out += QByteArray("\xFF\xC3\x00\x0B", 4);
    out.append(char(bits)).append(char(height >> 8)).append(char(height)).append(char(width >> 8)).append(char(width));
    out += QByteArray("\x01\x01\x11\x00", 4);
    out += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x01\x00\x00", 10);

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
        for (int x = 0; x < width; ++x) {
            const int predicted = x > 0 ? at(x - 1, y) : y > 0 ? at(0, y - 1) : 1 << (bits - 1);
            const int diff = int(at(x, y)) - predicted;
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

inline bool saveDngFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    return !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

} // namespace dng
