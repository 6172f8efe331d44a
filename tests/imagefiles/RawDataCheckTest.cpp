#include "imagefiles/RawDataCheck.h"

#include "DngFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace {

// A 3 x 2 lossless JPEG of 14 bits, as the tests' DNG writer codes frames.
QByteArray smallStream()
{
    return dng::losslessJpeg(3, 2, 14, [](int x, int y) { return 1000 + 10 * x + y; });
}

bool usableAt(const QByteArray& bytes, qint64 at)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return losslessJpegHeaderUsable(buffer, at);
}

const char* problemOf(const QByteArray& bytes, const DngDataLayout& layout)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return dngDataProblem(buffer, layout);
}

QByteArray word(quint32 v, bool bigEndian)
{
    QByteArray w(4, '\0');
    for (int i = 0; i < 4; ++i)
        w[bigEndian ? 3 - i : i] = char(v >> (8 * i));
    return w;
}

} // namespace

// The header is read only inside the file: every cut before the start of
// scan is unusable, the whole header is usable wherever it lies.
TEST(RawDataCheck, LosslessJpegHeaderIsReadInsideTheFileOnly)
{
    const QByteArray stream = smallStream();
    const int scan = stream.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    EXPECT_TRUE(usableAt(stream, 0));
    EXPECT_TRUE(usableAt(QByteArray(37, 'x') + stream, 37));
    EXPECT_TRUE(usableAt(stream.left(scan + 10), 0)) << "the scan data is not the header's business";
    for (int length = 0; length < scan + 10; ++length)
        EXPECT_FALSE(usableAt(stream.left(length), 0)) << length;
    EXPECT_FALSE(usableAt(stream, 1));
    EXPECT_FALSE(usableAt(stream, -2));
    EXPECT_FALSE(usableAt(stream, stream.size()));

    // A frame of the DCT kind LibRaw's DNG decoder skips, and no Huffman table.
    QByteArray baseline = stream;
    baseline[stream.indexOf("\xFF\xC3") + 1] = char(0xC0);
    EXPECT_FALSE(usableAt(baseline, 0));
    const int table = stream.indexOf("\xFF\xC4");
    EXPECT_FALSE(usableAt(stream.left(table) + stream.mid(table + 2 + 0x24), 0));
    // A segment whose length runs past the end of the file.
    QByteArray longSegment = stream.left(scan + 10);
    longSegment[table + 2] = char(0x7F);
    EXPECT_FALSE(usableAt(longSegment, 0));
}

// Tile lists in either byte order: the offsets as LibRaw's decoder reads them.
TEST(RawDataCheck, TileListsAreReadInTheFilesByteOrder)
{
    const QByteArray stream = smallStream();
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const QByteArray file = QByteArray(8, 'h') + stream + stream;
        const QByteArray listed = file + word(8, bigEndian) + word(8 + quint32(stream.size()), bigEndian);
        DngDataLayout layout;
        layout.offset = file.size();
        layout.tiles = 2;
        layout.bigEndian = bigEndian;
        layout.losslessJpeg = true;
        EXPECT_EQ(problemOf(listed, layout), nullptr);
        layout.tiles = 3; // a list longer than the file holds
        EXPECT_NE(problemOf(listed, layout), nullptr);
        layout.tiles = 2;
        layout.bigEndian = !bigEndian; // offsets far past the end
        EXPECT_NE(problemOf(listed, layout), nullptr);
        layout.bigEndian = bigEndian;
        const QByteArray intoTheHeader = file + word(8, bigEndian) + word(9, bigEndian);
        EXPECT_NE(problemOf(intoTheHeader, layout), nullptr);
        layout.losslessJpeg = false; // other codings: only where the data lies
        EXPECT_EQ(problemOf(intoTheHeader, layout), nullptr);
    }
}

TEST(RawDataCheck, OneStreamLiesWhollyInsideTheFile)
{
    const QByteArray file = QByteArray(8, 'h') + smallStream();
    DngDataLayout layout;
    layout.offset = 8;
    layout.bytes = file.size() - 8;
    layout.losslessJpeg = true;
    EXPECT_EQ(problemOf(file, layout), nullptr);
    layout.bytes = 0; // not known: the header alone
    EXPECT_EQ(problemOf(file, layout), nullptr);
    layout.bytes = file.size() - 7;
    EXPECT_NE(problemOf(file, layout), nullptr);
    for (const qint64 offset : {qint64(-1), qint64(file.size()), qint64(1) << 40}) {
        layout.offset = offset;
        layout.bytes = 1;
        EXPECT_NE(problemOf(file, layout), nullptr) << offset;
    }
}

namespace {

// The tests' stream with its bytes at `at` replaced; `at` counts from the
// start of the segment `marker` (its 0xFF).
QByteArray withBytesAt(QByteArray stream, const char* marker, int at, const QByteArray& bytes)
{
    const int segment = stream.indexOf(QByteArray(marker, 2));
    if (segment < 0)
        return QByteArray();
    stream.replace(segment + at, bytes.size(), bytes);
    return stream;
}

// A Huffman table segment of class 1 (which a lossless scan never uses), or
// of class 0 with one 1-bit and one 2-bit code for destination `destination`.
QByteArray tableSegment(int tableClass, int destination)
{
    QByteArray segment("\xFF\xC4\x00\x15", 4);
    segment.append(char(tableClass << 4 | destination)).append('\x01').append('\x01').append(QByteArray(14, '\0'));
    segment.append('\x00').append('\x01');
    return segment;
}

QByteArray beforeScan(const QByteArray& stream, const QByteArray& segment)
{
    QByteArray out = stream;
    out.insert(stream.indexOf("\xFF\xDA"), segment);
    return out;
}

} // namespace

// Each rule of a lossless-JPEG header, broken by a byte or a few of the
// tests' own stream (one Huffman table, a frame of 3 x 2 samples of 14 bits,
// predictor 1), is refused; what T.81 and LibRaw both allow is not.
TEST(RawDataCheck, LosslessJpegHeadersThatLieAreRefused)
{
    const QByteArray stream = smallStream();
    // Offsets in the table segment: 4 class and destination, 5.. the 16
    // counts (17 codes of 5 bits), 21.. the symbols 0 to 16. In the frame: 4
    // the precision, 9 the component count, 11 its sampling. In the scan: 4
    // the component count, 6 its tables, 7 the predictor, 9 the point
    // transform.
    QByteArray fullCodeSpace(16, '\x01');
    fullCodeSpace[15] = 2; // one code of each length to 15 bits, two of 16: the whole space
    QByteArray overfull(16, '\0');
    overfull[0] = 3;
    overfull[4] = 14;
    QByteArray twoFrames = stream;
    const int frame = stream.indexOf("\xFF\xC3");
    twoFrames.insert(frame, stream.mid(frame, 13));
    const struct {
        const char* name;
        QByteArray bytes;
        bool usable;
    } cases[] = {
        {"as written", stream, true},
        {"table of class 2", withBytesAt(stream, "\xFF\xC4", 4, "\x20"), false},
        {"table of destination 4", withBytesAt(stream, "\xFF\xC4", 4, "\x04"), false},
        {"table without codes", withBytesAt(stream, "\xFF\xC4", 5, QByteArray(16, '\0')), false},
        {"more codes than a prefix code holds", withBytesAt(stream, "\xFF\xC4", 5, overfull), false},
        {"codes filling the whole code space", withBytesAt(stream, "\xFF\xC4", 5, fullCodeSpace), true},
        {"a difference of 17 bits", withBytesAt(stream, "\xFF\xC4", 37, "\x11"), false},
        {"an unused class-1 table beside", beforeScan(stream, tableSegment(1, 0)), true},
        {"SOF1 for SOF3", withBytesAt(stream, "\xFF\xC3", 1, "\xC1"), false},
        {"SOF11 for SOF3", withBytesAt(stream, "\xFF\xC3", 1, "\xCB"), false},
        {"two frames", twoFrames, false},
        {"precision 1", withBytesAt(stream, "\xFF\xC3", 4, "\x01"), false},
        {"precision 17", withBytesAt(stream, "\xFF\xC3", 4, "\x11"), false},
        {"a subsampled component", withBytesAt(stream, "\xFF\xC3", 11, "\x21"), false},
        {"a scan of 2 components in a frame of 1", withBytesAt(stream, "\xFF\xDA", 4, "\x02"), false},
        {"a scan naming a missing table", withBytesAt(stream, "\xFF\xDA", 6, "\x10"), false},
        {"predictor 0", withBytesAt(stream, "\xFF\xDA", 7, QByteArray(1, '\0')), false},
        {"predictor 8", withBytesAt(stream, "\xFF\xDA", 7, "\x08"), false},
        {"predictor 7", withBytesAt(stream, "\xFF\xDA", 7, "\x07"), true},
        {"point transform 14 of 14 bits", withBytesAt(stream, "\xFF\xDA", 9, "\x0E"), false},
        {"point transform 15", withBytesAt(stream, "\xFF\xDA", 9, "\x0F"), false},
        {"point transform 13 of 14 bits", withBytesAt(stream, "\xFF\xDA", 9, "\x0D"), true},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        EXPECT_EQ(usableAt(c.bytes, 0), c.usable) << c.name;
    }

    // Two components: LibRaw codes component c with the table of the highest
    // destination up to c that is defined, whatever the scan names.
    const QByteArray two = dng::losslessJpegOf(3, 2, 2, 14, [](int x, int y, int c) { return 1000 + x + y + c; });
    const QByteArray secondTable = beforeScan(two, tableSegment(0, 1));
    const int scan = secondTable.indexOf("\xFF\xDA");
    QByteArray namingTheSecond = secondTable;
    namingTheSecond[scan + 8] = '\x10'; // component 2's tables
    EXPECT_TRUE(usableAt(two, 0)) << "both components on table 0";
    EXPECT_FALSE(usableAt(secondTable, 0)) << "component 2 names table 0 and is decoded with table 1";
    EXPECT_TRUE(usableAt(namingTheSecond, 0)) << "component 2 names table 1";
}

// The frame against the tile LibRaw fills from it: colour-filter samples lie
// along the tile's rows whatever the packing, other data takes all its
// components at each position.
TEST(RawDataCheck, AFrameFillsExactlyItsTile)
{
    const QByteArray one = smallStream(); // 3 x 2, one component
    const QByteArray two = dng::losslessJpegOf(3, 2, 2, 14, [](int x, int y, int c) { return 1000 + x + y + c; });
    const struct {
        const char* name;
        QByteArray stream;
        qint64 positions;
        int samplesPerPixel;
        bool cfa;
        qint64 frameWidth;
        bool usable;
    } cases[] = {
        {"CFA 3 x 2 for 6", one, 6, 1, true, 100, true},
        {"CFA 3 x 2 for 12", one, 12, 1, true, 100, false},
        {"CFA 3 x 2 for 5", one, 5, 1, true, 100, false},
        {"CFA of 2 samples a pixel", one, 3, 2, true, 100, false},
        {"CFA 3 x 2 x 2 for 12", two, 12, 1, true, 100, true},
        {"CFA 3 x 2 x 2 for 6", two, 6, 1, true, 100, false},
        {"CFA 3 x 2 x 2 in a frame 12 wide", two, 12, 1, true, 12, false},
        {"RGB-like 3 x 2 x 2 of 2 samples for 6", two, 6, 2, false, 100, true},
        {"RGB-like 3 x 2 x 2 of 3 samples for 6", two, 6, 3, false, 100, false},
        {"3 x 2 x 2 of 1 sample for 12", two, 12, 1, false, 100, false},
        {"unchecked size", one, 0, 1, true, 100, true},
    };
    for (const auto& c : cases) {
        DngDataLayout layout;
        layout.offset = 0;
        layout.losslessJpeg = true;
        layout.positions = c.positions;
        layout.samplesPerPixel = c.samplesPerPixel;
        layout.cfa = c.cfa;
        layout.frameWidth = c.frameWidth;
        EXPECT_EQ(problemOf(c.stream, layout) == nullptr, c.usable) << c.name;
    }
}

namespace {

const char* tagProblemOf(const QByteArray& bytes, const DngTagView& view)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return dngTagProblem(buffer, view);
}

} // namespace

// The directories are read inside the file only and end: a file cut at any
// length, and directories that point at themselves as their SubIFD and
// their successor, give an answer. The raw directory is found by its data in
// either byte order.
TEST(RawDataCheck, DirectoriesAreReadInsideTheFileAndEnd)
{
    dng::Directory raw;
    raw.entries[262] = dng::shorts({32803});
    raw.entries[33421] = dng::shorts({2, 2});
    raw.entries[33422] = dng::bytes(QByteArray("\x00\x01\x01\x02", 4));
    raw.entries[50712] = dng::shorts({0, 100, 200});
    raw.pieces.push_back(QByteArray(64, 'd'));
    dng::Directory first;
    first.entries[50706] = dng::bytes(QByteArray("\x01\x04\x00\x00", 4));
    first.entries[50708] = dng::bytes("camera");
    first.subIfds.push_back(raw);
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const QByteArray file = dng::writeDng(first, bigEndian);
        DngTagView view;
        view.dngVersion = true;
        view.dataOffset = 8; // the raw directory's data comes first
        EXPECT_EQ(tagProblemOf(file, view), nullptr);
        QByteArray flat = file;
        const int table = file.indexOf(bigEndian ? QByteArray("\x00\x64\x00\xC8", 4) : QByteArray("\x64\x00\xC8\x00", 4));
        ASSERT_GT(table, 0);
        flat.replace(table - 2, 6, QByteArray(6, '\0'));
        EXPECT_NE(tagProblemOf(flat, view), nullptr) << "a level table in the SubIFD";
        view.dngVersion = false;
        EXPECT_NE(tagProblemOf(file, view), nullptr) << "UniqueCameraModel without a version";
        view.dngVersion = true;
        for (int length = 0; length < file.size(); ++length)
            tagProblemOf(file.left(length), view);

        // IFD0 names itself as its SubIFD and its successor.
        QByteArray looped = file;
        const quint32 ifd0 = bigEndian ? quint32(uchar(file[4])) << 24 | uchar(file[5]) << 16 | uchar(file[6]) << 8 |
                                             uchar(file[7])
                                       : dng::get32(file, 4);
        const int entries = bigEndian ? uchar(file[int(ifd0)]) << 8 | uchar(file[int(ifd0) + 1]) : dng::get16(file, ifd0);
        const QByteArray self = word(ifd0, bigEndian);
        looped.replace(int(ifd0) + 2 + 12 * entries, 4, self);
        for (int i = 0; i < entries; ++i) {
            const int at = int(ifd0) + 2 + 12 * i;
            if (looped.mid(at, 2) == (bigEndian ? QByteArray("\x01\x4A", 2) : QByteArray("\x4A\x01", 2)))
                looped.replace(at + 8, 4, self);
        }
        EXPECT_EQ(tagProblemOf(looped, view), nullptr);
    }
    EXPECT_EQ(tagProblemOf(QByteArray("not a TIFF at all"), DngTagView()), nullptr);
}

namespace {

// The samples of rows laid out as LibRaw's decoder reads them: 16-bit
// samples as little-endian words, others packed most significant bit first,
// each row from a byte.
std::vector<quint16> samplesOf(const QByteArray& rows, int width, int height, int samples, int bits)
{
    std::vector<quint16> out;
    const qint64 rowBytes = (qint64(width) * samples * bits + 7) / 8;
    const auto* p = reinterpret_cast<const unsigned char*>(rows.constData());
    for (int y = 0; y < height && rowBytes * (y + 1) <= rows.size(); ++y) {
        const unsigned char* row = p + rowBytes * y;
        for (qint64 i = 0; i < qint64(width) * samples; ++i) {
            if (bits == 16) {
                out.push_back(quint16(row[2 * i] | row[2 * i + 1] << 8));
                continue;
            }
            quint32 v = 0;
            for (int b = 0; b < bits; ++b) {
                const qint64 at = i * bits + b;
                v = v << 1 | (row[at / 8] >> (7 - at % 8) & 1);
            }
            out.push_back(quint16(v));
        }
    }
    return out;
}

// Where LibRaw reads the image data of a little-endian file the tests wrote:
// the first strip, the list of tile offsets, or a single tile.
qint64 libRawDataOffset(const QByteArray& file)
{
    const int tiles = dng::entryAt(file, dng::TileOffsets);
    const int at = tiles >= 0 ? tiles : dng::entryAt(file, dng::StripOffsets);
    if (at < 0)
        return -1;
    const quint32 value = dng::get32(file, at + 8);
    return dng::get32(file, at + 4) == 1 || tiles >= 0 ? value : dng::get32(file, value);
}

// The frame as LibRaw takes it from such a file.
UncompressedDngFrame libRawView(const QByteArray& file, const dng::RawFrame& frame, int bits, int samples,
                                bool tiles)
{
    UncompressedDngFrame view;
    view.dataOffset = libRawDataOffset(file);
    view.width = frame.width;
    view.height = frame.height;
    view.bits = bits;
    view.samplesPerPixel = samples;
    view.tiles = tiles;
    return view;
}

} // namespace

// Strips and tiles of every depth LibRaw's decoder takes, of 1 and 3
// samples, tiles whose rows end inside a byte, edge tiles padded: the rows
// gathered from them hold the frame's samples, row after row, as a frame
// written in one strip does. Pieces that already lie end to end where
// LibRaw reads are left to it.
TEST(RawDataCheck, RowsGatheredFromStripsAndTilesHoldTheFrame)
{
    dng::RawFrame frame;
    frame.width = 23;
    frame.height = 11;
    for (int i = 0; i < frame.width * frame.height; ++i)
        frame.values.push_back(quint16(i * 2654435761u >> 16));
    const struct {
        const char* name;
        dng::Uncompressed layout;
        int samples;
        int gap;
        bool scattered;
    } layouts[] = {
        {"one strip", {0, 0}, 1, 0, false},
        {"one strip after a gap", {0, 0}, 1, 3, false},
        {"strips of 3 rows", {0, 3}, 1, 0, false},
        {"a strip a row", {0, 1}, 3, 0, false},
        {"strips apart", {0, 3}, 1, 1, true},
        {"tiles 16 x 4", {0, 0, 16, 4}, 1, 0, true},
        {"tiles 5 x 3", {0, 0, 5, 3}, 1, 0, true},
        {"tiles 7 x 2 of 3 samples", {0, 0, 7, 2}, 3, 0, true},
        {"one tile as wide", {0, 0, 23, 16}, 1, 0, false},
        {"one tile wider", {0, 0, 32, 16}, 3, 0, true},
    };
    for (const int bits : {1, 7, 8, 10, 12, 14, 16})
        for (const auto& l : layouts) {
            SCOPED_TRACE(std::string(l.name) + ", " + std::to_string(bits) + " bits");
            dng::Uncompressed layout = l.layout;
            layout.bits = bits;
            dng::RawFrame values = frame;
            for (quint16& v : values.values)
                v = quint16(v >> (16 - bits));
            dng::Directory directory = dng::uncompressedDirectory({}, values, layout, false, l.samples);
            directory.pieceAlignment = 1;
            directory.gap = l.gap;
            QByteArray file = dng::writeDng(directory, false);
            QBuffer device(&file);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            const UncompressedDngFrame view = libRawView(file, frame, bits, l.samples,
                                                         layout.tileWidth > 0 && l.scattered && layout.tileWidth < 32);
            UncompressedDngData data;
            ASSERT_EQ(uncompressedDngProblem(device, view, data), nullptr);
            EXPECT_EQ(data.scattered, l.scattered);
            const QByteArray rows = uncompressedDngRows(device, view, data);
            std::vector<quint16> expected;
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    for (int c = 0; c < l.samples; ++c)
                        expected.push_back(quint16((values.values[size_t(y) * frame.width + x] + c) & ((1u << bits) - 1)));
            EXPECT_EQ(samplesOf(rows, frame.width, frame.height, l.samples, bits), expected);
        }
}

// Counts that disagree with what the header's size, depth and samples need,
// and pieces outside the file, are refused; so are planar samples and
// depths the decoder cannot hold.
TEST(RawDataCheck, UncompressedPiecesMustHoldExactlyTheirRows)
{
    dng::RawFrame frame;
    frame.width = 40;
    frame.height = 30;
    frame.values.assign(size_t(frame.width) * frame.height, 1000);
    const QByteArray tiled = dng::writeDng(dng::uncompressedDirectory({}, frame, {16, 0, 16, 16}, false), false);
    const QByteArray strips = dng::writeDng(dng::uncompressedDirectory({}, frame, {16, 8}, false), false);
    const int tileCounts = int(dng::get32(tiled, dng::entryAt(tiled, dng::TileByteCounts) + 8));
    const int stripCounts = int(dng::get32(strips, dng::entryAt(strips, dng::StripByteCounts) + 8));
    dng::Directory planar = dng::uncompressedDirectory({}, frame, {16, 8}, false, 3);
    planar.entries[284] = dng::shorts({2});
    const auto withWord = [](QByteArray file, int at, quint32 v) {
        dng::put32(file, at, v);
        return file;
    };
    const struct {
        const char* name;
        QByteArray file;
        int bits;
        int samples;
        bool refused;
    } cases[] = {
        {"tiles as written", tiled, 16, 1, false},
        {"strips as written", strips, 16, 1, false},
        {"a tile a byte long", withWord(tiled, tileCounts + 8, 16 * 16 * 2 + 1), 16, 1, true},
        {"the last strip a byte short", withWord(strips, stripCounts + 12, 6 * 40 * 2 - 1), 16, 1, true},
        {"a tile past the end", withWord(tiled, int(dng::get32(tiled, dng::entryAt(tiled, dng::TileOffsets) + 8)) + 4,
                                         quint32(tiled.size() - 100)),
         16, 1, true},
        {"read as 12 bits", tiled, 12, 1, true},
        {"read as 3 samples", strips, 16, 3, true},
        {"rows per strip 7", dng::withValue(strips, dng::RowsPerStrip, 7), 16, 1, true},
        {"tiles 32 wide", dng::withValue(tiled, dng::TileWidth, 32), 16, 1, true},
        {"no byte counts", dng::withoutEntry(tiled, dng::TileByteCounts), 16, 1, false},
        {"planar samples", dng::writeDng(planar, false), 16, 3, true},
        {"24 bits", strips, 24, 1, true},
        {"no bits", strips, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = c.file;
        ASSERT_FALSE(file.isEmpty());
        QBuffer device(&file);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const UncompressedDngFrame view =
            libRawView(file, frame, c.bits, c.samples, dng::entryAt(file, dng::TileOffsets) >= 0);
        UncompressedDngData data;
        EXPECT_EQ(uncompressedDngProblem(device, view, data) != nullptr, c.refused);
    }
}
