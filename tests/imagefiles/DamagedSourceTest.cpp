// Damaged sources made from the bundled room bracket: each is refused at
// loading, never merged as a washed-out or garbled picture; whole files of
// every JPEG kind, also with stray bytes between their header segments, still
// decode exactly as Qt's own reader decodes them.
#include "image/Image.h"
#include "imagefiles/JpegReader.h"

#include "FileFixtures.h"
#include "JpegFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

#include <jpeglib.h>

namespace {

const char* const kRoom = VUO_SOURCE_DIR "/resources/samples/room/room_+0.jpg";

QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

// An inverted-CMYK JPEG as Adobe programs write it (Qt cannot write one).
QByteArray cmykJpeg(int width, int height)
{
    std::vector<unsigned char> row(size_t(width) * 4);
    return libjpegEncoded(
        width, height, JCS_CMYK, 4, [](jpeg_compress_struct& cinfo) { jpeg_set_colorspace(&cinfo, JCS_YCCK); },
        [&row, width](int y) {
            for (int x = 0; x < width; ++x) {
                row[size_t(x) * 4] = uchar(x * 7);
                row[size_t(x) * 4 + 1] = uchar(y * 5);
                row[size_t(x) * 4 + 2] = uchar(255 - x * 3);
                row[size_t(x) * 4 + 3] = uchar(128 + x);
            }
            return row.data();
        });
}

bool samePixels(const Image& a, const Image& b)
{
    const auto* one = dynamic_cast<const ImageRgb8*>(&a);
    const auto* other = dynamic_cast<const ImageRgb8*>(&b);
    if (!one || !other || one->width() != other->width() || one->height() != other->height())
        return false;
    for (int y = 0; y < one->height(); ++y)
        for (int x = 0; x < one->width(); ++x) {
            const ColorRgb8 p = one->pixel(x, y), q = other->pixel(x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b)
                return false;
        }
    return true;
}

class DamagedSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        room = readBytes(QString::fromLatin1(kRoom));
        ASSERT_GT(room.size(), 50000);
    }
    QString write(const char* name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(writeBytes(path, bytes));
        return path;
    }

    QTemporaryDir dir;
    QByteArray room;
};

TEST_F(DamagedSources, AreRefusedAtLoading)
{
    // Scan data cut in the middle, the end marker appended: libjpeg pads with grey.
    const QByteArray cutScan = jpegWithCutScan(room);
    ASSERT_FALSE(cutScan.isEmpty());
    const QImage picture(QString::fromLatin1(kRoom));
    ASSERT_FALSE(picture.isNull());
    const QByteArray bmp = encoded(picture, "BMP");
    const QByteArray png = encoded(picture, "PNG");
    const int pngIend = png.lastIndexOf("IEND") - 4;
    ASSERT_GT(pngIend, 0);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"cut-scan.jpg", cutScan},
        {"cut-scan-named.png", cutScan},  // a JPEG under another suffix is still a JPEG
        {"cut-without-end.jpg", room.left(room.size() * 2 / 3)},
        {"cut-before-end-marker.jpg", room.left(room.size() - 2)},
        // Damaged entropy-coded data: libjpeg warns and goes on with garbage.
        {"bad-huffman-code.jpg", jpegWithBadHuffmanCode(room)},
        {"restart-marker-lost.jpg", jpegWithoutRestartMarker(jpegWithRestartMarkers(picture))},
        {"bytes-before-end.jpg", jpegWithBytesBeforeEnd(room)},
        {"claims-8000x6000.jpg", jpegClaimingSize(room, 8000, 6000)},
        {"claims-30000x30000.jpg", jpegClaimingSize(room, 30000, 30000)},
        {"cut.bmp", bmp.left(bmp.size() / 2)},
        {"cut-by-one-byte.bmp", bmp.left(bmp.size() - 1)},
        {"cut.png", png.left(png.size() / 2)},
        {"cut-with-end.png", png.left(png.size() / 2) + png.mid(pngIend)},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        const QString path = write(c.name, c.bytes);
        const std::shared_ptr<Image> image = Image::load(path, false, IccProfile());
        EXPECT_EQ(image->width(), 0) << c.name;
        EXPECT_EQ(image->filePath, path) << c.name;
        if (QByteArray(c.name).endsWith(".png") && !looksLikeJpeg(c.bytes))
            EXPECT_FALSE(image->errorText.isEmpty()) << c.name;  // Qt's own text
        else
            EXPECT_EQ(image->errorText, QStringLiteral("Error reading image.")) << c.name;
    }
    // The whole files load.
    EXPECT_EQ(Image::load(write("whole.bmp", bmp), false, IccProfile())->width(), picture.width());
    EXPECT_EQ(Image::load(write("whole.png", png), false, IccProfile())->width(), picture.width());
}

// The fixtures are what their names say, in libjpeg's own words.
TEST_F(DamagedSources, ScanDamageFixturesAreReportedByLibjpeg)
{
    const QByteArray restart = jpegWithRestartMarkers(QImage(QString::fromLatin1(kRoom)));
    EXPECT_GT(jpegRestartMarkers(restart).size(), 20u);
    const LibjpegReport whole = libjpegReport(restart);
    EXPECT_TRUE(whole.scanWarnings.empty() && whole.headerWarnings.empty() && !whole.failed);

    const LibjpegReport badCode = libjpegReport(jpegWithBadHuffmanCode(room));
    ASSERT_FALSE(badCode.scanWarnings.empty());
    EXPECT_EQ(badCode.scanWarnings.front(), JWRN_HUFF_BAD_CODE);
    const LibjpegReport lostMarker = libjpegReport(jpegWithoutRestartMarker(restart));
    EXPECT_NE(std::find(lostMarker.scanWarnings.begin(), lostMarker.scanWarnings.end(), JWRN_MUST_RESYNC),
              lostMarker.scanWarnings.end());
    const LibjpegReport extra = libjpegReport(jpegWithBytesBeforeEnd(room));
    EXPECT_EQ(extra.scanWarnings, std::vector<int>{JWRN_EXTRANEOUS_DATA});
    for (const LibjpegReport* report : {&badCode, &lostMarker, &extra}) {
        EXPECT_TRUE(report->reportsDamagedScan());
        EXPECT_TRUE(report->headerWarnings.empty());
    }
    // Stray bytes between header segments: a warning, but not about the scan.
    const LibjpegReport stray = libjpegReport(jpegWithStrayHeaderBytes(room));
    EXPECT_FALSE(stray.headerWarnings.empty());
    EXPECT_EQ(stray.headerWarnings.front(), JWRN_EXTRANEOUS_DATA);
    EXPECT_FALSE(stray.reportsDamagedScan());
}

// What camera files carry and libjpeg only warns about: stray bytes between
// header segments (right after the start marker, after application
// segments). They change no pixel: the file loads as the undamaged one does.
// So do restart markers in a whole file.
TEST_F(DamagedSources, StrayBytesBetweenHeaderSegmentsAreTolerated)
{
    const std::shared_ptr<Image> expected = Image::load(QString::fromLatin1(kRoom), false, IccProfile());
    ASSERT_GT(expected->width(), 0);
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"after-start.jpg", room.left(2) + QByteArray(5, '\0') + room.mid(2)},
        {"camera-like.jpg", jpegWithStrayHeaderBytes(room)},
    };
    for (const auto& [name, bytes] : files) {
        const std::shared_ptr<Image> image = Image::load(write(name, bytes), false, IccProfile());
        EXPECT_TRUE(image->errorText.isEmpty()) << name << ": " << image->errorText.toStdString();
        ASSERT_EQ(image->width(), expected->width()) << name;
        EXPECT_TRUE(samePixels(*image, *expected)) << name;
    }
    const QByteArray restart = jpegWithRestartMarkers(QImage(QString::fromLatin1(kRoom)));
    JpegFailure failure = JpegFailure::Damaged;
    const QImage decoded = decodeJpeg(restart, &failure);
    EXPECT_EQ(failure, JpegFailure::None);
    EXPECT_TRUE(decoded == QImage::fromData(restart, "JPEG").convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(Image::load(write("restart-markers.jpg", restart), false, IccProfile())->width(), expected->width());
}

// The huge claim is refused from the header: no pixel memory, no decoding.
TEST_F(DamagedSources, HugeClaimIsRefusedBeforeDecoding)
{
    for (const QSize& size : {QSize(30000, 30000), QSize(65000, 65000), QSize(20000, 9000)}) {
        JpegFailure failure = JpegFailure::None;
        EXPECT_TRUE(decodeJpeg(jpegClaimingSize(room, size.width(), size.height()), &failure).isNull());
        EXPECT_EQ(failure, JpegFailure::Damaged);
    }
    // A flat picture codes to very few bytes per pixel and is still accepted.
    QImage flat(4000, 3000, QImage::Format_RGB32);
    flat.fill(qRgb(90, 120, 150));
    for (bool progressive : {false, true}) {
        const QByteArray bytes = encoded(flat, "JPEG", progressive);
        JpegFailure failure = JpegFailure::Damaged;
        EXPECT_EQ(decodeJpeg(bytes, &failure).size(), flat.size()) << bytes.size() << " bytes";
        EXPECT_EQ(failure, JpegFailure::None);
    }
}

// Bytes changed anywhere in the file (header, tables, scan data): a picture
// of the claimed size or an error, never a crash (the sanitizer build checks
// every access).
TEST_F(DamagedSources, MutatedJpegsGiveAPictureOrAnError)
{
    std::mt19937 random(42);
    int damagedScans = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = room;
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Half of the changes in the first 2 KB, where the headers and tables are.
            const int at = int(random() % (round % 2 ? 2048 : uint32_t(bytes.size())));
            bytes[at] = char(random() & 0xFF);
        }
        JpegFailure failure = JpegFailure::None;
        const QImage image = decodeJpeg(bytes, &failure);
        EXPECT_EQ(image.isNull(), failure != JpegFailure::None) << round;
        if (!image.isNull()) {
            EXPECT_EQ(image.format(), QImage::Format_RGB32);
            EXPECT_LE(qint64(image.width()) * image.height(), qint64(bytes.size()) * kJpegArithmeticPixelsPerByte);
        }
        // What libjpeg reports as damaged scan data is never a picture.
        if (libjpegReport(bytes).reportsDamagedScan()) {
            ++damagedScans;
            EXPECT_TRUE(image.isNull()) << round;
        }
    }
    EXPECT_GT(damagedScans, 30);
}

// Whole files of every kind decode to Qt's own result, pixel for pixel.
TEST_F(DamagedSources, WholeJpegsDecodeAsQtDecodesThem)
{
    const QImage picture(QString::fromLatin1(kRoom));
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"room", room},
        {"progressive", encoded(picture, "JPEG", true)},
        {"grey", encoded(picture.convertToFormat(QImage::Format_Grayscale8), "JPEG")},
        {"cmyk", cmykJpeg(37, 23)},
    };
    for (const auto& [name, bytes] : files) {
        QImage expected = QImage::fromData(bytes, "JPEG").convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(expected.isNull()) << name;
        JpegFailure failure = JpegFailure::Damaged;
        const QImage decoded = decodeJpeg(bytes, &failure);
        EXPECT_EQ(failure, JpegFailure::None) << name;
        EXPECT_TRUE(decoded == expected) << name;
    }
}

}  // namespace
