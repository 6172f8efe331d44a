// The HDR data section: quantisation, round trips, record order, old
// sections and damaged input.
#include "PictureFixtures.h"
#include "VectorLevels.h"
#include "image/VectorLevel.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Random merged pixels everywhere, edge tiles' outside parts included, and
// bytes 16-31 set so that the codec's treatment of them shows.
std::shared_ptr<HDRImage> randomPicture(int width, int height, unsigned seed)
{
    // Fills whole tiles directly, so edge tiles also get random content outside the picture.
    Buffer2D<PointHDR> buffer(width, height);
    std::mt19937 rng(seed);
    // `word` spans a full 16-bit range, `small` gives steps of up to ±2500, and `byte` spans
    // 0..255.
    std::uniform_int_distribution<int> word(0, 65535), small(-2500, 2500), byte(0, 255);
    for (int t = 0; t < buffer.tileCount(); ++t) {
        // Each tile's Y starts at a random level and then takes a clamped random walk.
        int y = word(rng);
        for (int i = 0; i < kTileElements; ++i) {
            PointHDR& p = buffer.tile(t).pixels[i];
            // Every seventh element multiplies the step by 8, up to ±20000. This mixes smooth runs
            // with jumps for the predictor to code.
            y = std::min(65535, std::max(0, y + small(rng) * (i % 7 == 0 ? 8 : 1)));
            p.y = uint16_t(y);
            p.cr = uint16_t(word(rng));
            // Cb stays near the 32768 centre, while Cr spans the full range.
            p.cb = uint16_t(32768 + small(rng));
            // The layers follow Y with shrinking spread, except layer2, which is unrelated to Y.
            p.layer0 = uint16_t(std::min(65535, std::max(0, y + small(rng))));
            p.layer1 = uint16_t(std::min(65535, std::max(0, y + small(rng) / 2)));
            p.layer2 = uint16_t(word(rng));
            p.layer3 = uint16_t(std::min(65535, std::max(0, y + small(rng) / 4)));
            p.work = uint16_t(word(rng));
            // The work word, cache bytes and stroke are not stored, so after decoding they are
            // expected to be zero.
            p.rgbCache[0] = p.rgbCache[1] = p.rgbCache[2] = uint8_t(byte(rng));
            p.stroke = uint8_t(byte(rng));
            for (auto& m : p.mask)
                m = uint8_t(i % 3 ? byte(rng) : 0);
        }
    }
    auto picture = HDRImage::create(buffer, false);
    picture->linearSourceFactor = 0.2f;
    picture->rawSourceFactor = 0.2f;
    picture->panorama = true;
    // Masks 2 and 12 are enabled so the round trip can check the flags.
    picture->maskEnabled[2] = picture->maskEnabled[12] = true;
    picture->setMetadata(QByteArray("exif bytes"));
    return picture;
}

// The stored words of every element of every tile.
void expectSamePixels(const HDRImage& expected, const HDRImage& actual, bool storedFieldsOnly)
{
    ASSERT_EQ(expected.width(), actual.width());
    ASSERT_EQ(expected.height(), actual.height());
    for (int t = 0; t < expected.tileCount(); ++t) {
        for (int i = 0; i < kTileElements; ++i) {
            const PointHDR& a = expected.tile(t).pixels[i];
            const PointHDR& b = actual.tile(t).pixels[i];
            ASSERT_EQ(a.y, b.y) << "tile " << t << " element " << i;
            ASSERT_EQ(a.cr, b.cr) << t << " " << i;
            ASSERT_EQ(a.cb, b.cb) << t << " " << i;
            ASSERT_EQ(a.layer0, b.layer0) << t << " " << i;
            ASSERT_EQ(a.layer1, b.layer1) << t << " " << i;
            ASSERT_EQ(a.layer2, b.layer2) << t << " " << i;
            ASSERT_EQ(a.layer3, b.layer3) << t << " " << i;
            // All twelve mask bytes are compared at once.
            ASSERT_EQ(0, std::memcmp(a.mask, b.mask, 12)) << t << " " << i;
            // A decoded picture carries only the stored fields, so the others must be zero.
            // Otherwise the whole element, byte for byte, must match.
            if (storedFieldsOnly) {
                ASSERT_EQ(b.work, 0);
                ASSERT_EQ(b.stroke, 0);
                ASSERT_EQ(b.rgbCache[0] | b.rgbCache[1] | b.rgbCache[2], 0);
            } else {
                ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << t << " " << i;
            }
        }
    }
}

std::shared_ptr<HDRImage> roundTrip(const HDRImage& picture)
{
    QByteArray bytes;
    picture.toByteArray(bytes);
    return HDRImage::fromByteArray(bytes);
}

// Quantising pixels that are already quantised must change nothing.
TEST(HDRDataCodec, QuantizeIsIdempotent)
{
    auto picture = randomPicture(70, 45, 1);
    picture->quantize();
    // A second picture of the same size, overwritten with the quantised pixels.
    auto again = HDRImage::create(fixtures::syntheticScene(70, 45), false);
    copyBuffer(*picture, *again);
    again->quantize();
    expectSamePixels(*picture, *again, false);
}

TEST(HDRDataCodec, QuantizeGivesTheSamePixelsAtEveryVectorLevel)
{
    // 9 x 2 whole tiles (a short last group at every width of lanes) and a
    // column and a row of edge tiles.
    auto expected = randomPicture(9 * 32 + 5, 2 * 32 + 7, 3);
    // Keeps the unquantised pixels so each level starts from the same input.
    auto original = HDRImage::create(fixtures::syntheticScene(expected->width(), expected->height()), false);
    copyBuffer(*expected, *original);
    // The SSE2 result is the reference for the other levels.
    atVectorLevel(VectorLevel::Sse2, [&] { expected->quantize(); });
    atEveryVectorLevel(
        [&](VectorLevel) {
            auto picture = HDRImage::create(fixtures::syntheticScene(expected->width(), expected->height()), false);
            copyBuffer(*original, *picture);
            picture->quantize();
            expectSamePixels(*expected, *picture, false);
        },
        VectorLevel::Avx2);
}

TEST(HDRDataCodec, WrittenPictureReadsBackInEveryStoredWord)
{
    struct Size {
        int width, height;
    };
    // Includes a single pixel and pictures with zero width or zero height, which must also
    // round-trip without error. Each size gets its own seed.
    for (const Size size : {Size{70, 45}, Size{64, 64}, Size{33, 1}, Size{1, 1}, Size{0, 5}, Size{7, 0}}) {
        auto picture = randomPicture(size.width, size.height, size.width * 100 + size.height);
        picture->quantize();
        auto read = roundTrip(*picture);
        ASSERT_TRUE(read->errorText.isEmpty()) << size.width << "x" << size.height;
        expectSamePixels(*picture, *read, true);
        // Writing always produces version 2 data.
        EXPECT_EQ(read->hdrDataVersion, 2);
        EXPECT_EQ(read->linearSourceFactor, 0.2f);
        EXPECT_EQ(read->rawSourceFactor, 0.2f);
        EXPECT_TRUE(read->panorama);
        // Mask flags are indexed from 1 to 12.
        for (int n = 1; n <= 12; ++n)
            EXPECT_EQ(read->maskEnabled[n], n == 2 || n == 12) << n;
        EXPECT_EQ(read->metadata, QByteArray("exif bytes"));
        EXPECT_EQ(read->colorProfile.name, picture->colorProfile.name);
    }
}

TEST(HDRDataCodec, OutsidePixelsRepeatTheirScanPredecessor)
{
    // 33 x 1: the second tile's scan starts at (32, 0), which stays; the rest
    // of its row repeats it, and so does everything below the picture.
    auto picture = randomPicture(33, 1, 7);
    // Element (32, 0) is inside the picture. It is captured before quantising because it must come
    // through unchanged.
    const PointHDR first = picture->element(32, 0);
    picture->quantize();
    EXPECT_EQ(0, std::memcmp(&picture->element(32, 0), &first, sizeof first));
    for (int x = 33; x < 64; ++x)
        EXPECT_EQ(0, std::memcmp(&picture->element(x, 0), &first, sizeof first)) << x;
    for (int x = 32; x < 64; x += 5)
        EXPECT_EQ(0, std::memcmp(&picture->element(x, 31), &first, sizeof first)) << x;
    // Row 1 of the first tile starts below (31, 0) and runs to the left.
    const PointHDR corner = picture->element(31, 0);
    for (int x = 0; x < 32; x += 7)
        EXPECT_EQ(0, std::memcmp(&picture->element(x, 1), &corner, sizeof corner)) << x;
}

TEST(HDRDataCodec, KnownCodes)
{
    // Two neighbours at the start of a tile's scan: elements 0 and 1.
    struct Case {
        uint16_t firstY, secondY, expectedY;
    };
    // The expected codes: a step of ±1 from the neighbour is rounded back to it, a step of 3200 is
    // kept exactly, and a full-range jump in either direction lands one short of its target.
    for (const Case c : {Case{0, 65535, 65534}, Case{65535, 0, 1}, Case{5000, 5001, 5000}, Case{5000, 4999, 5000},
                         Case{1000, 1000 + 2 * 40 * 40, 1000 + 2 * 40 * 40}}) {
        Buffer2D<PointHDR> buffer(32, 32);
        buffer.tile(0).pixels[0].y = c.firstY;
        for (int i = 1; i < kTileElements; ++i)
            buffer.tile(0).pixels[i].y = c.secondY;
        auto picture = HDRImage::create(buffer, false);
        picture->quantize();
        EXPECT_EQ(picture->element(1, 0).y, c.expectedY) << c.firstY << " -> " << c.secondY;
    }
    // Layer prediction errors of +1 and -1 on black pixels (no layer shift).
    struct LayerCase {
        uint16_t second, expected;
    };
    // The expected codes for the layer: an error of +1 becomes +2, -1 becomes 0 (back to 1000),
    // and 0 stays.
    for (const LayerCase c : {LayerCase{1001, 1002}, LayerCase{999, 1000}, LayerCase{1000, 1000}}) {
        Buffer2D<PointHDR> buffer(32, 32);
        for (int i = 0; i < kTileElements; ++i)
            buffer.tile(0).pixels[i].layer0 = i == 0 ? 1000 : c.second;
        auto picture = HDRImage::create(buffer, false);
        picture->quantize();
        EXPECT_EQ(picture->element(1, 0).layer0, c.expected) << c.second;
    }
}

// Splits a section into header, records and trailer.
struct Section {
    // The raw bytes of the header and the trailer, with each record kept separate so tests can
    // reorder or replace them.
    QByteArray header, trailer;
    std::vector<QByteArray> records;
};

Section split(const QByteArray& bytes, int records)
{
    QDataStream stream(bytes);
    // The stream version must match the writer's for the header's doubles and arrays to be read
    // with the same layout.
    stream.setVersion(17);
    qint32 i32;
    double d;
    bool b;
    // Header fields, in the order headerWith below writes them: width, height, version, two
    // doubles, a bool and the tile count per record.
    stream >> i32 >> i32 >> i32 >> d >> d >> b >> i32;
    Section s;
    qint64 at = stream.device()->pos();
    s.header = bytes.left(int(at));
    // Each record is a qint32 first tile followed by 19 length-prefixed byte arrays.
    for (int r = 0; r < records; ++r) {
        stream >> i32;
        for (int p = 0; p < 19; ++p) {
            QByteArray plane;
            stream >> plane;
        }
        const qint64 end = stream.device()->pos();
        s.records.push_back(bytes.mid(int(at), int(end - at)));
        at = end;
    }
    // Whatever follows the requested number of records is the trailer.
    s.trailer = bytes.mid(int(at));
    return s;
}

QByteArray join(const Section& s)
{
    QByteArray bytes = s.header;
    for (const QByteArray& r : s.records)
        bytes += r;
    return bytes + s.trailer;
}

// A record's first tile, rewritten.
QByteArray withFirstTile(QByteArray record, qint32 firstTile)
{
    // A ReadWrite stream starts at position 0, so the write overwrites only the first four bytes,
    // the record's first tile.
    QDataStream stream(&record, QIODevice::ReadWrite);
    stream << firstTile;
    return record;
}

TEST(HDRDataCodec, RecordsInAnyOrderGiveTheSamePicture)
{
    // 200 × 100 needs 7 × 4 = 28 tiles of 32 × 32, which at 16 per record gives two records (16
    // and 12 tiles).
    auto picture = randomPicture(200, 100, 3); // 28 tiles: 2 records
    picture->quantize();
    QByteArray bytes;
    picture->toByteArray(bytes);
    Section s = split(bytes, 2);
    // The reader places each record by its first-tile field, so the order in the file does not
    // matter.
    std::reverse(s.records.begin(), s.records.end());
    auto read = HDRImage::fromByteArray(join(s));
    ASSERT_TRUE(read->errorText.isEmpty());
    expectSamePixels(*picture, *read, true);
}

TEST(HDRDataCodec, DamagedSectionsAreRefused)
{
    auto picture = randomPicture(200, 100, 4);
    picture->quantize();
    QByteArray bytes;
    picture->toByteArray(bytes);
    const Section s = split(bytes, 2);
    // Builds a version 2 header with chosen sizes and tile count.
    const auto headerWith = [&](qint32 width, qint32 height, qint32 perRecord) {
        QByteArray h;
        QDataStream stream(&h, QIODevice::WriteOnly);
        stream.setVersion(17);
        stream << width << height << qint32(2) << 0.0 << 0.0 << false << perRecord;
        return h;
    };
    std::vector<std::pair<const char*, QByteArray>> cases;
    cases.push_back({"negative width", headerWith(-200, 100, 16) + s.records[0] + s.records[1] + s.trailer});
    cases.push_back({"huge size", headerWith(2000000000, 2000000000, 16) + s.records[0] + s.trailer});
    // 60000 × 60000 needs far more tiles than two records supply.
    cases.push_back({"size beyond the data", headerWith(60000, 60000, 16) + s.records[0] + s.records[1] + s.trailer});
    cases.push_back({"no tiles per record", headerWith(200, 100, 0) + s.records[0] + s.records[1] + s.trailer});
    // First tile 8 overlaps tiles 8..15 of the first record.
    cases.push_back({"overlapping records", s.header + s.records[0] + withFirstTile(s.records[1], 8) + s.trailer});
    cases.push_back({"repeated record", s.header + s.records[0] + s.records[0] + s.trailer});
    // Tile 28 is one past the last of the 28 tiles.
    cases.push_back({"record beyond the picture", s.header + s.records[0] + withFirstTile(s.records[1], 28) + s.trailer});
    cases.push_back({"negative first tile", s.header + s.records[0] + withFirstTile(s.records[1], -16) + s.trailer});
    cases.push_back({"truncated", bytes.left(bytes.size() / 2)});
    cases.push_back({"header only", s.header});
    cases.push_back({"empty", QByteArray()});
    {
        // A plane whose compressed data end early.
        QByteArray record = s.records[1];
        QDataStream in(record);
        qint32 first;
        QByteArray plane;
        in >> first >> plane;
        QByteArray shorter;
        QDataStream out(&shorter, QIODevice::WriteOnly);
        out << first << plane.left(plane.size() / 2);
        // 4 + 4 + plane.size() skips the first-tile integer, the plane's length prefix and its
        // bytes, so the rest of the original record follows the shortened plane.
        cases.push_back({"truncated plane", s.header + s.records[0] + shorter + record.mid(4 + 4 + plane.size()) + s.trailer});
    }
    {
        // A plane claiming far more bytes than its record holds.
        QByteArray record = s.records[1];
        // Byte 8 is the first byte of the plane data, the high byte of qCompress's big-endian
        // uncompressed-length prefix.
        record[8] = char(0x7F);
        cases.push_back({"plane claiming 2 GB", s.header + s.records[0] + record + s.trailer});
    }
    // Each refused input still yields a picture object, with zero width and an error text set.
    for (const auto& c : cases) {
        auto read = HDRImage::fromByteArray(c.second);
        ASSERT_TRUE(read) << c.first;
        EXPECT_EQ(read->width(), 0) << c.first;
        EXPECT_FALSE(read->errorText.isEmpty()) << c.first;
    }
}

// A version 1 section of the picture: memory order, words over two planes.
QByteArray sectionV1(const HDRImage& picture)
{
    // Writes the older layout so the version 1 reader can be tested.
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(17);
    const int tiles = picture.tileCount();
    // The version 1 header is width, height, version and tiles per record, without the doubles and
    // the bool of version 2.
    stream << qint32(picture.width()) << qint32(picture.height()) << qint32(1) << qint32(16);
    // max(tiles, 1) makes an empty picture still write one record with no tiles.
    for (int first = 0; first < std::max(tiles, 1); first += 16) {
        const int count = std::max(0, std::min(tiles, first + 16) - first);
        // 28 planes: the high and low bytes of 8 words make 16, plus 12 mask planes.
        std::vector<QByteArray> planes(28, QByteArray(count * 1024, 0));
        for (int i = 0; i < count; ++i) {
            const PointHDR* tile = picture.tile(first + i).pixels;
            for (int k = 0; k < 1024; ++k) {
                const PointHDR& c = tile[k];
                const PointHDR zero{};
                // The previous element in memory order, or zero for a tile's first element.
                const PointHDR& p = k ? tile[k - 1] : zero;
                const uint16_t values[8] = {uint16_t(c.y - p.y), uint16_t(c.cr - p.cr), uint16_t(c.cb - p.cb),
                                            uint16_t(c.layer1 - c.y), uint16_t(c.layer2 - c.y),
                                            uint16_t(c.layer0 - c.y), uint16_t(c.layer2 - c.y),
                                            uint16_t(c.layer3 - c.y)};
                for (int v = 0; v < 8; ++v) {
                    // Each 16-bit value is split into its high byte (even plane) and its low byte
                    // (odd plane).
                    planes[2 * v][i * 1024 + k] = char(values[v] >> 8);
                    planes[2 * v + 1][i * 1024 + k] = char(values[v] & 0xFF);
                }
                for (int n = 0; n < 12; ++n)
                    planes[16 + n][i * 1024 + k] = char(c.mask[n] - p.mask[n]);
            }
        }
        stream << qint32(first);
        for (const QByteArray& plane : planes)
            stream << qCompress(plane, 9);
    }
    // Only mask 4 is marked enabled, which the test checks.
    for (int n = 1; n <= 12; ++n)
        stream << bool(n == 4);
    // The colour profile, then the metadata bytes that the reader returns as metadata.
    stream << picture.colorProfile << QByteArray("old");
    return bytes;
}

TEST(HDRDataCodec, OldSectionsReadQuantisedAndStable)
{
    auto picture = randomPicture(90, 40, 5);
    const QByteArray old = sectionV1(*picture);
    QDataStream stream(old);
    stream.setVersion(17);
    // Reads the version 1 layout directly from the start of the stream.
    auto read = HDRImage::readHdrDataV1(stream);
    ASSERT_EQ(stream.status(), QDataStream::Ok);
    EXPECT_TRUE(read->maskEnabled[4]);
    EXPECT_EQ(read->metadata, QByteArray("old"));
    // The version 1 reader yields quantised pixels, so the comparison is against the quantised
    // original.
    picture->quantize();
    expectSamePixels(*picture, *read, true);
    // Version 1 data: saved and read again, the same picture.
    EXPECT_EQ(read->hdrDataVersion, 1);
    // A version 1 picture keeps its version when saved and read again.
    auto again = roundTrip(*read);
    ASSERT_TRUE(again->errorText.isEmpty());
    EXPECT_EQ(again->hdrDataVersion, 1);
    expectSamePixels(*read, *again, true);
}

} // namespace

namespace {

// The fuzzer's seed sections read cleanly; inputs that once broke the reader
// (kept under tests/hdrimage/crashes) are refused without harm.
TEST(HDRDataCodec, FuzzSeedsAndKeptCrashInputs)
{
    const QDir seeds(QStringLiteral(VUO_SOURCE_DIR "/fuzz/corpus-hdrdata"));
    int seen = 0;
    for (const QFileInfo& file : seeds.entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto picture = HDRImage::fromByteArray(f.readAll());
        EXPECT_TRUE(picture->errorText.isEmpty()) << file.fileName().toStdString();
        ++seen;
    }
    // At least one seed must be present, so an empty or missing corpus fails the test.
    EXPECT_GT(seen, 0);
    const QDir crashes(QStringLiteral(VUO_SOURCE_DIR "/tests/hdrimage/crashes"));
    for (const QFileInfo& file : crashes.entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto picture = HDRImage::fromByteArray(f.readAll());
        // Kept crash inputs only need to come back as a picture object, with or without an error.
        EXPECT_TRUE(picture) << file.fileName().toStdString();
    }
}

} // namespace
