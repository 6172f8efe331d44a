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
