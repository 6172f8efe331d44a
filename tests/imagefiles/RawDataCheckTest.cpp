#include "imagefiles/RawDataCheck.h"
#include "imagefiles/RawDecoder.h"

#include "DngFixtures.h"
#include "JpegFixtures.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <QBuffer>

#include <string>
#include <vector>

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

// What LibRaw decodes a file as, and what the check makes of that. LibRaw is
// the oracle of which directory it decodes and with what.
struct Checked {
    bool opened = false;
    DngDecoding decoding;
    const char* problem = nullptr;
    DngReading reading;
};

const char* problemOf(const QByteArray& bytes, const DngDecoding& decoding, DngReading& reading)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return dngProblem(buffer, decoding, reading);
}

Checked check(const QByteArray& bytes)
{
    Checked checked;
    QByteArray file = bytes;
    LibRaw raw;
    raw.set_dataerror_handler([](void*, const char*, int) {}, nullptr);
    checked.opened = raw.open_buffer(file.data(), size_t(file.size())) == LIBRAW_SUCCESS;
    if (!checked.opened)
        return checked;
    checked.decoding = dngDecoding(raw);
    checked.problem = problemOf(bytes, checked.decoding, checked.reading);
    return checked;
}

// The samples of rows laid out as LibRaw's decoder of uncompressed data
// reads them: 16-bit samples as words in the file's byte order, others
// packed most significant bit first, each row from a byte.
std::vector<quint16> samplesOf(const QByteArray& rows, int width, int height, int samples, int bits, bool bigEndian)
{
    std::vector<quint16> out;
    const qint64 rowBytes = (qint64(width) * samples * bits + 7) / 8;
    const auto* p = reinterpret_cast<const unsigned char*>(rows.constData());
    for (int y = 0; y < height && rowBytes * (y + 1) <= rows.size(); ++y) {
        const unsigned char* row = p + rowBytes * y;
        for (qint64 i = 0; i < qint64(width) * samples; ++i) {
            if (bits == 16) {
                out.push_back(bigEndian ? quint16(row[2 * i] << 8 | row[2 * i + 1])
                                        : quint16(row[2 * i] | row[2 * i + 1] << 8));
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

// The samples LibRaw's decoder of uncompressed data reads once pointed where
// the check says: the gathered rows, or the file's bytes from the offset it
// reads at.
std::vector<quint16> samplesRead(const QByteArray& file, const Checked& c, bool bigEndian)
{
    const DngDecoding& d = c.decoding;
    const qint64 rowBytes = (d.width * d.samplesPerPixel * d.bits + 7) / 8;
    QByteArray rows;
    if (c.reading.rows)
        rows = c.reading.appended;
    else
        rows = file.mid(int(c.reading.dataOffset >= 0 ? c.reading.dataOffset : d.dataOffset), int(rowBytes * d.height));
    return samplesOf(rows, int(d.width), int(d.height), d.samplesPerPixel, d.bits, bigEndian);
}

// The frame's values at `bits` bits, `samples` to a pixel (sample c the
// value plus c), as the tests' writer lays them out.
std::vector<quint16> samplesWritten(const dng::RawFrame& frame, int bits, int samples)
{
    std::vector<quint16> out;
    for (const quint16 v : frame.values)
        for (int c = 0; c < samples; ++c)
            out.push_back(quint16((v + c) & ((1u << bits) - 1)));
    return out;
}

// The frame with its values at `bits` bits.
dng::RawFrame atBits(dng::RawFrame frame, int bits)
{
    for (quint16& v : frame.values)
        v = quint16(v >> std::max(0, 14 - bits));
    return frame;
}

// Checks the file as LibRaw opens it: its raw directory (`frame` in 16-bit
// rows) is LibRaw's number `directory`, and the check finds it there and at
// no other number, and reads its rows where they lie.
Checked expectFoundOnlyAt(const QByteArray& file, int directory, bool bigEndian, const dng::RawFrame& frame)
{
    const Checked checked = check(file);
    EXPECT_TRUE(checked.opened);
    if (!checked.opened)
        return checked;
    EXPECT_EQ(checked.decoding.directory, directory);
    EXPECT_EQ(checked.problem, nullptr) << checked.problem;
    EXPECT_EQ(samplesRead(file, checked, bigEndian), samplesWritten(frame, 16, 1));
    for (const int other : {directory - 1, directory + 1, 10}) {
        DngDecoding elsewhere = checked.decoding;
        elsewhere.directory = other;
        DngReading reading;
        EXPECT_NE(problemOf(file, elsewhere, reading), nullptr) << "directory " << other;
    }
    return checked;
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


// Where the directory LibRaw decodes lies in a DNG: in IFD0 itself, a SubIFD
// of any type LibRaw follows, nested as deep as it goes, behind a SubIFD with
// a long chain (which LibRaw does not follow), as IFD0's successor, as the
// last directory LibRaw keeps. The check finds it where LibRaw found it, in
// either byte order, and the data LibRaw reads there holds the frame; a
// decoding of any other directory is refused.
TEST(RawDataCheck, TheDirectoryLibRawDecodesIsFoundAsLibRawReadsIt)
{
    const dng::RawFrame frame = dng::testFrame(64, 48);
    dng::Directory small; // a directory LibRaw reads past: no image of its own
    small.entries[254] = dng::longs({1});
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const dng::Directory raw = dng::uncompressedDirectory(dng::minimalTags(), frame, {16}, bigEndian);
        const auto under = [&](std::vector<dng::Directory> children, quint16 type = 4) {
            dng::Directory parent = small;
            parent.subIfds = std::move(children);
            parent.subIfdType = type;
            return parent;
        };
        dng::Directory deep = raw;
        for (int level = 0; level < 5; ++level)
            deep = under({deep});
        dng::Directory chained = small;
        chained.successors.assign(70, small);
        std::vector<dng::Directory> eightAhead(8, small);
        eightAhead.push_back(raw);
        dng::Directory ahead = small;
        ahead.successors = {raw};
        const struct {
            const char* name;
            dng::Directory first;
            int directory;
        } cases[] = {
            {"IFD0 itself", raw, 0},
            {"a SubIFD listed as LONG", under({raw}), 1},
            {"a SubIFD listed as SLONG", under({raw}, 9), 1},
            {"a SubIFD listed as IFD", under({raw}, 13), 1},
            {"five SubIFD levels deep", deep, 5},
            {"behind a SubIFD with 70 directories chained to it", under({chained, raw}), 2},
            {"IFD0's successor", ahead, 1},
            {"the last directory LibRaw keeps", under(eightAhead), 9},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            expectFoundOnlyAt(dng::writeDng(c.first, bigEndian), c.directory, bigEndian, frame);
        }
    }
}

// The layouts whose raw directory LibRaw reaches after directories it reads
// from a side road: the check counts those directories as LibRaw does,
// finds the raw directory by LibRaw's number and by no other, and reads its
// rows where they lie. Every cut of such a file gives an answer, and so does
// an Exif block whose TIFF names its own directory as its successor (LibRaw
// then fills its directories with it and never reaches the raw one).
TEST(RawDataCheck, DirectoriesLibRawReadsOnSideRoadsAreCounted)
{
    const dng::RawFrame frame = dng::testFrame(64, 48);
    std::vector<unsigned char> row(32 * 3);
    const QByteArray jpeg = libjpegEncoded(32, 24, JCS_RGB, 3, [](jpeg_compress_struct&) {}, [&row](int y) {
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(y * 9));
        return row.data();
    });
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        for (const dng::SideRoadLayout& layout : dng::sideRoadLayouts(frame, bigEndian, jpeg)) {
            SCOPED_TRACE(layout.name);
            const QByteArray file = dng::writeDng(layout.first, bigEndian);
            const Checked checked = expectFoundOnlyAt(file, layout.directory, bigEndian, frame);
            DngReading reading;
            for (int length = 0; length < file.size(); ++length)
                problemOf(file.left(length), checked.decoding, reading);
        }
        dng::Directory first = dng::jpegPreview(jpeg, bigEndian);
        dng::addFileTags(first, false);
        first.subIfds = {dng::rawFrameDirectory(frame, bigEndian)};
        QByteArray looped = dng::writeDng(first, bigEndian);
        const int base = looped.indexOf(QByteArray("Exif\0\0", 6)) + 6;
        const quint32 own = dng::get32In(looped, base + 4);
        dng::put32In(looped, base + int(own) + 2 + 12 * 2, own);
        DngDecoding anywhere = check(dng::writeDng(first, bigEndian)).decoding;
        DngReading reading;
        for (int directory = 0; directory < 10; ++directory) {
            anywhere.directory = directory;
            EXPECT_NE(problemOf(looped, anywhere, reading), nullptr) << "directory " << directory;
        }
    }
}

// Directories that name themselves as their SubIFD and their successor, and a
// file cut at any length: the check reads no further than LibRaw keeps and
// gives an answer for each.
TEST(RawDataCheck, DirectoriesAreReadInsideTheFileAndEnd)
{
    const dng::RawFrame frame = dng::testFrame(24, 24);
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        dng::Directory first;
        first.entries[254] = dng::longs({1});
        first.subIfds.push_back(dng::uncompressedDirectory(dng::minimalTags(), frame, {16, 0, 16, 16}, bigEndian));
        const QByteArray file = dng::writeDng(first, bigEndian);
        const Checked whole = check(file);
        ASSERT_TRUE(whole.opened);
        ASSERT_EQ(whole.problem, nullptr) << whole.problem;
        DngReading reading;
        for (int length = 0; length < file.size(); ++length)
            problemOf(file.left(length), whole.decoding, reading);

        // IFD0 names itself as its SubIFD and its successor.
        QByteArray looped = file;
        const auto word = [bigEndian](quint32 v) {
            QByteArray w(4, '\0');
            for (int i = 0; i < 4; ++i)
                w[bigEndian ? 3 - i : i] = char(v >> (8 * i));
            return w;
        };
        const auto read16 = [&](int at) {
            return bigEndian ? uchar(file[at]) << 8 | uchar(file[at + 1]) : uchar(file[at]) | uchar(file[at + 1]) << 8;
        };
        const quint32 ifd0 = bigEndian ? quint32(uchar(file[4])) << 24 | uchar(file[5]) << 16 | uchar(file[6]) << 8 |
                                             uchar(file[7])
                                       : dng::get32(file, 4);
        const int entries = read16(int(ifd0));
        looped.replace(int(ifd0) + 2 + 12 * entries, 4, word(ifd0));
        for (int i = 0; i < entries; ++i) {
            const int at = int(ifd0) + 2 + 12 * i;
            if (read16(at) == 330)
                looped.replace(at + 8, 4, word(ifd0));
        }
        DngDecoding anywhere = whole.decoding;
        for (int directory = 0; directory < 10; ++directory) {
            anywhere.directory = directory;
            EXPECT_NE(problemOf(looped, anywhere, reading), nullptr);
        }
    }
    DngReading reading;
    EXPECT_EQ(problemOf(QByteArray("not a TIFF at all"), DngDecoding(), reading), nullptr);
    DngDecoding said;
    said.dngVersion = true;
    EXPECT_NE(problemOf(QByteArray("not a TIFF at all"), said, reading), nullptr)
        << "LibRaw found a DNG where the check finds no TIFF";
}

// The tags every DNG and only a DNG has: a file whose first directory names
// a unique camera model is held to carry a DNG version.
TEST(RawDataCheck, AUniqueCameraModelNeedsADngVersion)
{
    const dng::RawFrame frame = dng::testFrame(24, 24);
    const QByteArray file = dng::writeDng(dng::uncompressedDirectory(dng::minimalTags(), frame, {16}, false), false);
    DngDecoding noVersion;
    DngReading reading;
    EXPECT_NE(problemOf(file, noVersion, reading), nullptr);
    dng::Directory plain = dng::uncompressedDirectory(dng::minimalTags(), frame, {16}, false);
    plain.entries.erase(50708);
    EXPECT_EQ(problemOf(dng::writeDng(plain, false), noVersion, reading), nullptr);
}

namespace {

// The file with value `index` of the LONG list of `tag` (in its first
// directory, little-endian) replaced.
QByteArray withListValue(QByteArray file, quint16 tag, int index, quint32 value)
{
    const int entry = dng::entryAt(file, tag);
    if (entry < 0)
        return QByteArray();
    const quint32 count = dng::get32(file, entry + 4);
    dng::put32(file, count > 1 ? dng::get32(file, entry + 8) + 4 * index : entry + 8, value);
    return file;
}

quint32 listValue(const QByteArray& file, quint16 tag, int index)
{
    const int entry = dng::entryAt(file, tag);
    return dng::get32(file, dng::get32(file, entry + 4) > 1 ? dng::get32(file, entry + 8) + 4 * index : entry + 8);
}

// A file the check refuses or not, by what it is made of.
struct LayoutCase {
    const char* name;
    QByteArray file;
    bool refused;
};

// Each file LibRaw opens is refused or not as the case says; where it is
// not, the samples LibRaw reads once pointed as the check says are the
// frame's, at 16 bits.
void expectChecked(const std::vector<LayoutCase>& cases, const dng::RawFrame& frame)
{
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.isEmpty());
        const Checked checked = check(c.file);
        ASSERT_TRUE(checked.opened);
        EXPECT_EQ(checked.problem != nullptr, c.refused) << (checked.problem ? checked.problem : "");
        if (!checked.problem) {
            EXPECT_EQ(samplesRead(c.file, checked, false), samplesWritten(frame, 16, 1));
        }
    }
}

} // namespace

// Strips and tiles lie inside the file, apart from each other, from the
// header and from every directory and tag value, and carry byte counts in a
// type TIFF allows: otherwise a small file could claim a frame its data
// cannot hold, LibRaw would decode the file's own structure as pixels, or a
// lie about the depth could not be seen. SHORT lists are TIFF's as much as
// LONG ones.
TEST(RawDataCheck, PiecesLieApartInsideTheFileWithTheirByteCounts)
{
    const dng::RawFrame frame = dng::testFrame(64, 48);
    const dng::Directory tags = dng::minimalTags();
    const dng::Directory tiledDirectory = dng::uncompressedDirectory(tags, frame, {16, 0, 16, 16}, false);
    const dng::Directory stripsDirectory = dng::uncompressedDirectory(tags, frame, {16, 8}, false);
    const QByteArray tiled = dng::writeDng(tiledDirectory, false);
    const QByteArray strips = dng::writeDng(stripsDirectory, false);
    const QByteArray strip = dng::writeDng(dng::uncompressedDirectory(tags, frame, {16}, false), false);
    const quint32 firstTile = listValue(tiled, dng::TileOffsets, 0);
    QByteArray allOnOne = tiled;
    for (int i = 0; i < 12; ++i)
        allOnOne = withListValue(allOnOne, dng::TileOffsets, i, firstTile);
    QByteArray fewerCounts = strips;
    dng::put32(fewerCounts, dng::entryAt(strips, dng::StripByteCounts) + 4, 5);
    const auto without = [](dng::Directory directory, bool counts) {
        directory.byteCounts = counts;
        return dng::writeDng(directory, false);
    };
    const auto typed = [](dng::Directory directory, quint16 offsets, quint16 counts) {
        directory.offsetsType = offsets;
        directory.countsType = counts;
        return dng::writeDng(directory, false);
    };
    expectChecked({
        {"tiles as written", tiled, false},
        {"strips as written", strips, false},
        {"the first tile at 0", withListValue(tiled, dng::TileOffsets, 0, 0), true},
        {"one strip at 0", dng::withValue(strip, dng::StripOffsets, 0), true},
        {"a tile 14 bytes into the first", withListValue(tiled, dng::TileOffsets, 1, firstTile + 14), true},
        {"every tile on the first one's bytes", allOnOne, true},
        {"a tile on the directory", withListValue(tiled, dng::TileOffsets, 5, dng::get32(tiled, 4)), true},
        {"a tile on the list of tiles",
         withListValue(tiled, dng::TileOffsets, 5, dng::get32(tiled, dng::entryAt(tiled, dng::TileOffsets) + 8)), true},
        {"a tile past the end", withListValue(tiled, dng::TileOffsets, 11, quint32(tiled.size() - 100)), true},
        {"tiles without byte counts", without(tiledDirectory, false), true},
        {"strips without byte counts", without(stripsDirectory, false), true},
        {"a byte count fewer than strips", fewerCounts, true},
        {"SHORT byte counts", typed(stripsDirectory, 4, 3), false},
        {"SHORT offsets and byte counts", typed(stripsDirectory, 3, 3), false},
        {"SHORT tile offsets", typed(tiledDirectory, 3, 4), false},
    }, frame);
}

// Counts that disagree with what the header's size, depth and samples need
// are refused; so are planar samples. (Each lie LibRaw itself opens without
// a word.)
TEST(RawDataCheck, UncompressedPiecesMustHoldExactlyTheirRows)
{
    const dng::RawFrame frame = dng::testFrame(40, 30);
    const dng::Directory tags = dng::minimalTags();
    const QByteArray tiled = dng::writeDng(dng::uncompressedDirectory(tags, frame, {16, 0, 16, 16}, false), false);
    const QByteArray strips = dng::writeDng(dng::uncompressedDirectory(tags, frame, {16, 8}, false), false);
    const int tileCounts = int(dng::get32(tiled, dng::entryAt(tiled, dng::TileByteCounts) + 8));
    const int stripCounts = int(dng::get32(strips, dng::entryAt(strips, dng::StripByteCounts) + 8));
    dng::Directory planar = dng::uncompressedDirectory(tags, frame, {16, 8}, false, 3);
    planar.entries[284] = dng::shorts({2});
    const auto withWord = [](QByteArray file, int at, quint32 v) {
        dng::put32(file, at, v);
        return file;
    };
    expectChecked({
        {"tiles as written", tiled, false},
        {"strips as written", strips, false},
        {"a tile a byte long", withWord(tiled, tileCounts + 8, 16 * 16 * 2 + 1), true},
        {"the last strip a byte short", withWord(strips, stripCounts + 12, 6 * 40 * 2 - 1), true},
        {"tiles of 12 bits", dng::withValue(tiled, 258, 12), true},
        {"strips of 14 bits", dng::withValue(strips, 258, 14), true},
        {"rows per strip 7", dng::withValue(strips, dng::RowsPerStrip, 7), true},
        {"tiles 32 wide", dng::withValue(tiled, dng::TileWidth, 32), true},
        {"planar samples", dng::writeDng(planar, false), true},
    }, frame);
}

// Strips and tiles of every depth LibRaw's decoder takes, of 1 and 3
// samples, tiles whose rows end inside a byte, edge tiles padded: the rows
// LibRaw reads once pointed as the check says hold the frame's samples, row
// after row. Rows that lie end to end are read in place (from their first
// piece, where LibRaw would start elsewhere); only rows apart are gathered.
TEST(RawDataCheck, RowsGatheredFromStripsAndTilesHoldTheFrame)
{
    const dng::RawFrame frame = dng::testFrame(37, 23);
    const struct {
        const char* name;
        dng::Uncompressed layout;
        int samples;
        int gap;
        bool gathered;
        bool moved; // read in place, from elsewhere than LibRaw took
    } layouts[] = {
        {"one strip", {0, 0}, 1, 0, false, false},
        {"one strip after a gap", {0, 0}, 1, 3, false, false},
        {"strips of 3 rows", {0, 3}, 1, 0, false, false},
        {"a strip a row", {0, 1}, 3, 0, false, false},
        {"strips apart", {0, 3}, 1, 1, true, false},
        {"tiles 16 x 4", {0, 0, 16, 4}, 1, 0, true, false},
        {"tiles 5 x 3", {0, 0, 5, 3}, 1, 0, true, false},
        {"tiles 7 x 2 of 3 samples", {0, 0, 7, 2}, 3, 0, true, false},
        {"tiles as wide as the frame", {0, 0, 37, 4}, 1, 0, false, true},
        {"one tile as wide", {0, 0, 37, 32}, 1, 0, false, false},
        {"one tile wider", {0, 0, 48, 32}, 3, 0, true, false},
    };
    for (const int bits : {1, 7, 8, 10, 12, 14, 16})
        for (const auto& l : layouts) {
            SCOPED_TRACE(std::string(l.name) + ", " + std::to_string(bits) + " bits");
            dng::Uncompressed layout = l.layout;
            layout.bits = bits;
            const dng::RawFrame values = atBits(frame, bits);
            dng::Directory directory = dng::uncompressedDirectory(dng::minimalTags(), values, layout, false, l.samples);
            directory.pieceAlignment = 1;
            directory.gap = l.gap;
            const QByteArray file = dng::writeDng(directory, false);
            const Checked checked = check(file);
            ASSERT_TRUE(checked.opened);
            ASSERT_EQ(checked.problem, nullptr) << checked.problem;
            EXPECT_EQ(checked.reading.rows, l.gathered);
            EXPECT_EQ(checked.reading.dataOffset >= 0, l.moved);
            EXPECT_EQ(samplesRead(file, checked, false), samplesWritten(values, bits, l.samples));
        }
}

// Lossless-JPEG tiles listed in either byte order, as LONG or as SHORT: LibRaw
// reads the list as 32-bit words, so a SHORT list is handed to it as such
// words; a LONG one it reads in place. One strip listed as SHORT in a
// big-endian file, which LibRaw reads as the upper half of a word, is read
// from where the tag says. Tiles that share one tile's bytes, streams that
// end before their header, and strips LibRaw would read as tiles are refused.
TEST(RawDataCheck, LosslessJpegStreamsAreReadWhereTheTagsPutThem)
{
    const dng::RawFrame frame = dng::testFrame(64, 48);
    for (const bool bigEndian : {false, true}) {
        for (const quint16 type : {quint16(4), quint16(3)}) {
            SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian") + (type == 3 ? ", SHORT" : ", LONG"));
            dng::Directory tiles = dng::rawDirectory(dng::losslessTags(frame), frame, 16, 16);
            tiles.offsetsType = tiles.countsType = type;
            const QByteArray file = dng::writeDng(tiles, bigEndian);
            const Checked checked = check(file);
            ASSERT_TRUE(checked.opened);
            ASSERT_EQ(checked.decoding.decoder, DngDecoding::LosslessJpeg);
            ASSERT_EQ(checked.problem, nullptr) << checked.problem;
            EXPECT_EQ(checked.reading.dataOffset, -1);
            EXPECT_FALSE(checked.reading.rows);
            // The words LibRaw reads for the tile offsets, and each stream there.
            const QByteArray words =
                type == 4 ? file.mid(int(checked.decoding.dataOffset), 12 * 4) : checked.reading.appended;
            ASSERT_EQ(words.size(), 12 * 4);
            EXPECT_EQ(type == 3, !checked.reading.appended.isEmpty());
            for (int i = 0; i < 12; ++i) {
                const auto* w = reinterpret_cast<const uchar*>(words.constData()) + 4 * i;
                const quint32 at = bigEndian ? quint32(w[0]) << 24 | w[1] << 16 | w[2] << 8 | w[3]
                                             : quint32(w[3]) << 24 | w[2] << 16 | w[1] << 8 | w[0];
                EXPECT_TRUE(usableAt(file, at)) << "tile " << i;
            }

            dng::Directory strip = dng::rawDirectory(dng::losslessTags(frame), frame);
            strip.offsetsType = strip.countsType = type;
            const QByteArray stripFile = dng::writeDng(strip, bigEndian);
            const Checked one = check(stripFile);
            ASSERT_TRUE(one.opened);
            ASSERT_EQ(one.problem, nullptr) << one.problem;
            const qint64 readAt = one.reading.dataOffset >= 0 ? one.reading.dataOffset : one.decoding.dataOffset;
            EXPECT_EQ(stripFile.mid(int(readAt), 2), QByteArray("\xFF\xD8", 2));
            EXPECT_EQ(one.reading.dataOffset >= 0, bigEndian && type == 3);
        }
    }

    dng::Directory tiles = dng::rawDirectory(dng::losslessTags(frame), frame, 16, 16);
    const QByteArray file = dng::writeDng(tiles, false);
    QByteArray shared = file, cut = file;
    for (int i = 1; i < 12; ++i)
        shared = withListValue(shared, dng::TileOffsets, i, listValue(file, dng::TileOffsets, 0));
    dng::put32(cut, dng::get32(file, dng::entryAt(file, dng::TileByteCounts) + 8) + 4 * 3, 20);
    // Strips of 16 rows with tile sizes: LibRaw takes their data for a list of tiles.
    dng::Directory stripsAsTiles = dng::rawDirectory(dng::losslessTags(frame), frame, 64, 16);
    stripsAsTiles.tiled = false;
    stripsAsTiles.entries[dng::RowsPerStrip] = dng::longs({16});
    for (const auto& [name, bytes] : {std::pair{"tiles on one tile's bytes", shared}, std::pair{"a tile cut in its header", cut},
                                      std::pair{"strips read as tiles", dng::writeDng(stripsAsTiles, false)}}) {
        const Checked checked = check(bytes);
        ASSERT_TRUE(checked.opened) << name;
        EXPECT_NE(checked.problem, nullptr) << name;
    }
}

// The stream against the tile LibRaw fills from it: colour-filter samples lie
// along the tile's rows whatever the packing; a stream of another size, or
// packed so that LibRaw takes it for another packing, is refused.
TEST(RawDataCheck, AStreamFillsExactlyItsTile)
{
    const dng::RawFrame frame = dng::testFrame(64, 48);
    const auto tiled = [&](int tileWidth, int tileLength, dng::Packing packing) {
        return dng::writeDng(dng::rawDirectory(dng::losslessTags(frame), frame, tileWidth, tileLength, packing), false);
    };
    // Tiles 16 x 16 whose streams are coded for 16 x 8.
    dng::Directory shortTiles = dng::rawDirectory(dng::losslessTags(frame), frame, 16, 8);
    shortTiles.entries[dng::TileLength] = dng::longs({16});
    shortTiles.pieces.resize(12);
    const struct {
        const char* name;
        QByteArray file;
        bool usable;
    } cases[] = {
        {"one component", tiled(16, 16, {1, 1}), true},
        {"two components", tiled(16, 16, {1, 2}), true},
        {"two rows a coded row", tiled(16, 16, {2, 1}), true},
        {"one strip of two rows a coded row", dng::writeDng(dng::rawDirectory(dng::losslessTags(frame), frame, 0, 0, {2, 1}), false), true},
        {"streams half their tiles", dng::writeDng(shortTiles, false), false},
        {"tiles half the frame wide in two components", tiled(32, 16, {1, 2}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = check(c.file);
        ASSERT_TRUE(checked.opened);
        EXPECT_EQ(checked.problem == nullptr, c.usable) << (checked.problem ? checked.problem : "");
    }
}

namespace {

const char* readingProblemOf(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return libRawReadingProblem(buffer);
}

} // namespace

// LibRaw reads the CFA tags of every directory before it can be asked
// anything: a pattern it passes over (a count that claims values far past
// the end) or meets after the plane colours leaves it building its pattern
// from bytes it never set; a pattern of 36 values outside an X-Trans size,
// in a CFAPattern or in Kodak's tag, it copies past the end of its own.
// Each is refused before LibRaw opens the file, in either byte order, and
// whether LibRaw would read it from disk or from memory (a pattern of 36
// values 2 file sizes on it passes over from disk and reads from memory).
// A sound pattern with its planes, an X-Trans pattern after its 6 x 6 size,
// and a file that is no TIFF are LibRaw's to open.
TEST(RawDataCheck, CfaTagsLibRawWouldReadUnsetOrPastItsPatternAreRefusedBeforeItOpens)
{
    const dng::RawFrame frame = dng::testFrame(24, 24);
    const QByteArray rggb("\x00\x01\x01\x02", 4);
    const QByteArray threeColours = QByteArray(12, '\x00') + QByteArray(12, '\x01') + QByteArray(12, '\x02');
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const auto file = [&](const std::function<void(dng::Directory&)>& alter) {
            dng::Directory raw = dng::uncompressedDirectory(dng::minimalTags(), frame, {16}, bigEndian);
            alter(raw);
            return dng::writeDng(raw, bigEndian);
        };
        const auto withPlanes = [&](dng::Directory& raw) { raw.entries[50710] = dng::bytes(QByteArray("\0\1\2", 3)); };
        const QByteArray planes = file(withPlanes);
        const QByteArray bare = file([](dng::Directory&) {});
        const quint32 ifd0 = dng::get32In(planes, 4);
        // The 36 values of a pattern 2 file sizes on, as the file's only CFA pattern.
        QByteArray farOn = dng::withTypeAndCount(bare, dng::get32In(bare, 4), 33422, -1, 36);
        dng::put32In(farOn, dng::entryIn(farOn, dng::get32In(farOn, 4), 33422) + 8, quint32(2 * farOn.size()));
        const struct {
            const char* name;
            QByteArray bytes;
            bool refused;
        } cases[] = {
            {"a sound pattern and its planes", planes, false},
            {"an X-Trans pattern after its size", file([&](dng::Directory& raw) {
                 raw.entries[33421] = dng::shorts({6, 6});
                 raw.entries[33422] = dng::bytes(threeColours);
             }),
             false},
            {"a pattern passed over, then planes", dng::withTypeAndCount(planes, ifd0, 33422, -1, 65536), true},
            {"planes before the pattern", file([&](dng::Directory& raw) {
                 raw.entries.erase(33422);
                 raw.trailingEntries.push_back({33422, dng::bytes(rggb)});
                 withPlanes(raw);
             }),
             true},
            {"a pattern of 36 values in a 2 x 2 size",
             file([&](dng::Directory& raw) { raw.entries[33422] = dng::bytes(threeColours); }), true},
            {"Kodak's pattern of 36 values", file([&](dng::Directory& raw) {
                 raw.entries[0xFD09] = dng::bytes(rggb.repeated(9));
             }),
             true},
            {"a pattern of 36 values 2 file sizes on", farOn, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const char* problem = readingProblemOf(c.bytes);
            EXPECT_EQ(problem != nullptr, c.refused) << (problem ? problem : "");
        }
    }
    EXPECT_EQ(readingProblemOf(QByteArray("not a TIFF at all")), nullptr);
}
