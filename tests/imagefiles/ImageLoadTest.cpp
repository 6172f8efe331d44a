/*
 * Tests Image::load and the suffix checks on small pictures the tests write themselves, on files
 * from the test data folder, and on inputs that once crashed a reader. Helpers build a TIFF whose
 * strip points past the end of the file, EXIF blocks in either byte order placed as an APP1
 * segment, and a reader for binary PPM files. Every load goes through load() with one fixed set of
 * arguments. A failure is expected to give an empty Rgb8 image that keeps its path and carries an
 * error text, never a null pointer. Tests on test data skip when the files are absent, and the
 * exiftool test skips without exiftool.
 */
#include "image/Image.h"
#include "imagefiles/ImageFileTypes.h"

#include "FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <tinyexr.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

std::shared_ptr<Image> load(const QString& path)
{
    // Every test loads with the same flag and an empty profile, so results differ only by the
    // file.
    return Image::load(path, false, IccProfile());
}

ColorRgbFloat pixelAsFloat(const Image& image, int x, int y)
{
    // Copying one pixel into a 1 x 1 float image lets every pixel format be compared as floats in
    // 0..1.
    ImageRgbFloat one(1, 1);
    image.copyRegionToRgbFloat(one, x, y, 1, 1);
    return one.pixel(0, 0);
}

TEST(ImageFileTypes, TestSuffixesWithoutRegardToCase)
{
    // EXR files also count as HDR, only the last suffix counts (j.jpg.bak), vuox is supported
    // without being an image type, and gif is not supported.
    struct Case {
        const char* path;
        bool jpeg, tiff, raw, hdr, exr, supported;
    } cases[] = {
        {"a/IMG.JPG", true, false, false, false, false, true},
        {"b.jfif", true, false, false, false, false, true},
        {"c.jpe", true, false, false, false, false, true},
        {"d.TiFF", false, true, false, false, false, true},
        {"e.NEF", false, false, true, false, false, true},
        {"f.cr3", false, false, true, false, false, true},
        {"g.x3f", false, false, true, false, false, true},
        {"h.hdr", false, false, false, true, false, true},
        {"i.EXR", false, false, false, true, true, true},
        {"j.jpg.bak", false, false, false, false, false, false},
        {"k.vuox", false, false, false, false, false, true},
        {"noSuffix", false, false, false, false, false, false},
        {"l.gif", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const QString path = QString::fromLatin1(c.path);
        EXPECT_EQ(isJpegFile(path), c.jpeg) << c.path;
        EXPECT_EQ(isTiffFile(path), c.tiff) << c.path;
        EXPECT_EQ(isRawFile(path), c.raw) << c.path;
        EXPECT_EQ(isHdrFile(path), c.hdr) << c.path;
        EXPECT_EQ(isExrFile(path), c.exr) << c.path;
        EXPECT_EQ(isSupportedImageFile(path), c.supported) << c.path;
    }
    EXPECT_TRUE(isPngFile("x.Png"));
    EXPECT_TRUE(isBmpFile("x.BMP"));
    EXPECT_TRUE(isProjectFile("x.VUOX"));
}

// The TIFF with the offset of strip `strip` pointing past the end of the file,
// as a file cut inside its pixels looks to the reader.
QByteArray withStripMovedPastTheEnd(QByteArray tiff, int strip)
{
    // Little-endian readers: the helper only handles Intel-order files, which the "II" check
    // guards.
    auto u16 = [&](int at) { return int(uchar(tiff[at])) | int(uchar(tiff[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_TRUE(tiff.startsWith("II"));
    // The first directory's offset sits at byte 4. Each entry is 12 bytes after the directory's
    // 2-byte count, and its value field starts 8 bytes into the entry.
    const int ifd = u32(4);
    for (int e = 0; e < u16(ifd); ++e) {
        const int entry = ifd + 2 + 12 * e;
        if (u16(entry) == TIFFTAG_STRIPOFFSETS) {
            // With one row per strip there are as many strip offsets as rows (64 for whole.tif).
            // The value field holds the offset of that array, and each offset in it is 4 bytes
            // wide.
            const int at = u32(entry + 8) + 4 * strip;
            tiff[at + 2] = char(0x7F);  // offset now ~8 MB, far past the end
        }
    }
    return tiff;
}

// Small files of every reader, written here: format, size, a known pixel, the mean.
class ImageLoadFixtures : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Each test gets a fresh temporary folder, which is removed with the fixture.
    QTemporaryDir dir;
};

TEST_F(ImageLoadFixtures, EveryReaderGivesFormatSizePixelAndMean)
{
    // 5 x 3 pictures whose pixel (x, y) is (40x + 20, 60y + 10, 200), as 8-bit levels.
    QImage rgb(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            rgb.setPixel(x, y, qRgb(40 * x + 20, 60 * y + 10, 200));
    // The Qt-written files (PNG, BMP, JPEG at quality 100, TIFF, palette PNG, ARGB TIFF and RGBA64
    // PNG) are all expected to load as Rgb8.
    ASSERT_TRUE(rgb.save(path("a.png")));
    ASSERT_TRUE(rgb.save(path("b.BMP"), "BMP"));
    ASSERT_TRUE(rgb.save(path("c.jpg"), "JPEG", 100));
    ASSERT_TRUE(rgb.save(path("d.tif"), "TIFF"));
    ASSERT_TRUE(rgb.convertToFormat(QImage::Format_Indexed8).save(path("e.png")));
    ASSERT_TRUE(rgb.convertToFormat(QImage::Format_ARGB32).save(path("f.tiff"), "TIFF"));
    QImage rgba64 = rgb.convertToFormat(QImage::Format_RGBA64);
    ASSERT_TRUE(rgba64.save(path("g.png")));

    // v * 257 maps 0..255 exactly onto 0..65535 (255 * 257 = 65535). The alpha values 1234 and 0.5
    // are arbitrary; the expected colours do not depend on them.
    std::vector<unsigned short> rgb16, rgba16;
    std::vector<float> rgbf, rgbaf;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const int r = 40 * x + 20, g = 60 * y + 10, b = 200;
            for (int v : {r, g, b}) {
                rgb16.push_back(static_cast<unsigned short>(v * 257));
                rgba16.push_back(static_cast<unsigned short>(v * 257));
                rgbf.push_back(v / 255.0f);
                rgbaf.push_back(v / 255.0f);
            }
            rgba16.push_back(1234);
            rgbaf.push_back(0.5f);
        }
    // One layout is changed step by step: h is 16-bit RGB, i is 16-bit RGBA, j is 32-bit float
    // RGBA, and k is float RGB.
    TiffLayout layout;
    layout.width = 5;
    layout.height = 3;
    ASSERT_TRUE(writeTestTiff(path("h.tif"), layout, asBytes(rgb16)));
    layout.samples = 4;
    ASSERT_TRUE(writeTestTiff(path("i.tif"), layout, asBytes(rgba16)));
    layout.bits = 32;
    layout.sampleFormat = SAMPLEFORMAT_IEEEFP;
    ASSERT_TRUE(writeTestTiff(path("j.tif"), layout, asBytes(rgbaf)));
    layout.samples = 3;
    ASSERT_TRUE(writeTestTiff(path("k.tif"), layout, asBytes(rgbf)));

    struct Case {
        const char* name;
        int format;
        float tolerance;  // of the known pixel, in 8-bit levels
    } cases[] = {
        {"a.png", Rgb8, 0}, {"b.BMP", Rgb8, 0}, {"c.jpg", Rgb8, 20},    {"d.tif", Rgb8, 0},
        {"e.png", Rgb8, 0}, {"f.tiff", Rgb8, 0}, {"g.png", Rgb8, 0},  {"h.tif", Rgb16, 0},
        {"i.tif", Rgb16, 0}, {"j.tif", RgbFloat, 0.001f}, {"k.tif", RgbFloat, 0.001f},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Image> image = load(path(c.name));
        ASSERT_EQ(image->width(), 5) << c.name << ": " << qPrintable(image->errorText);
        EXPECT_EQ(image->height(), 3) << c.name;
        EXPECT_EQ(image->pixelFormat(), c.format) << c.name;
        EXPECT_EQ(image->filePath, path(c.name));
        EXPECT_TRUE(image->errorText.isEmpty());
        // A loose range that only shows a mean was computed from the pixels.
        EXPECT_GT(image->mean, 0.1f) << c.name;
        EXPECT_LT(image->mean, 0.9f) << c.name;
        // Pixel (3, 2) is (40 * 3 + 20, 60 * 2 + 10, 200) = (140, 130, 200).
        const ColorRgbFloat p = pixelAsFloat(*image, 3, 2);
        // 0.01 levels of slack keeps exact formats from failing on float rounding.
        const float tolerance = (c.tolerance + 0.01f) / 255.0f;
        if (c.name[0] != 'e') {  // the palette may move colours
            EXPECT_NEAR(p.r, 140 / 255.0f, tolerance) << c.name;
            EXPECT_NEAR(p.g, 130 / 255.0f, tolerance) << c.name;
            EXPECT_NEAR(p.b, 200 / 255.0f, tolerance) << c.name;
        }
    }
}

TEST_F(ImageLoadFixtures, FailuresGiveTheirTextsAndKeepThePath)
{
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(100);
    ASSERT_TRUE(grey.save(path("grey.tif"), "TIFF"));
    ASSERT_TRUE(grey.save(path("grey.png")));  // grey PNG is fine: it becomes Rgb8
    // garbage.tif must give exactly the open error, while garbage.png only needs some error text.
    writeBytes(path("garbage.tif"), QByteArray(300, 'x'));
    writeBytes(path("garbage.png"), QByteArray(300, 'x'));
    writeBytes(path("noSuffix"), QByteArray(300, 'x'));
    QDir(dir.path()).mkdir("folder.jpg");

    // 16-bit files the copy cannot take as they are: planar, signed-free 32-bit integers, grey.
    TiffLayout planar;
    planar.planar = PLANARCONFIG_SEPARATE;
    // Sizes are width x height x bytes per sample x samples: 4 * 3 * 2 * 3 for the planar file, 4
    // * 3 * 4 * 3 for 32-bit integers, and 4 * 3 * 2 for one grey sample.
    ASSERT_TRUE(writeTestTiff(path("planar.tif"), planar, std::vector<unsigned char>(4 * 3 * 2 * 3, 7)));
    TiffLayout int32;
    int32.bits = 32;
    ASSERT_TRUE(writeTestTiff(path("int32.tif"), int32, std::vector<unsigned char>(4 * 3 * 4 * 3, 7)));
    TiffLayout grey16;
    grey16.samples = 1;
    grey16.photometric = PHOTOMETRIC_MINISBLACK;
    ASSERT_TRUE(writeTestTiff(path("grey16.tif"), grey16, std::vector<unsigned char>(4 * 3 * 2, 7)));
    // A 16-bit file cut inside its pixels: the scanline read fails.
    TiffLayout big;
    big.width = 64;
    big.height = 64;
    // 64 rows of 64 pixels, each 3 samples of 2 bytes.
    ASSERT_TRUE(writeTestTiff(path("whole.tif"), big, std::vector<unsigned char>(64 * 64 * 6, 9)));
    // Strip 10 is row 10, so reading fails partway through the picture.
    writeBytes(path("cut.tif"), withStripMovedPastTheEnd(readBytes(path("whole.tif")), 10));

    const QString notExist = QStringLiteral("The image file not exist.");
    const QString unknown = QStringLiteral("Unknown file type.");
    const QString readError = QStringLiteral("Error reading image.");
    const QString cannotOpen = QStringLiteral("Cannot open the image file.");
    struct Case {
        QString file;
        QString text;  // empty: any non-empty text
    } cases[] = {
        {path("missing.tif"), notExist}, {path("missingNoDot"), unknown}, {path("noSuffix"), unknown},
        {path("folder.jpg"), notExist},   {path("grey.tif"), readError},   {path("planar.tif"), readError},
        {path("int32.tif"), readError},   {path("grey16.tif"), readError}, {path("cut.tif"), readError},
        {path("garbage.tif"), cannotOpen}, {path("garbage.png"), QString()},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Image> image = load(c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 0) << qPrintable(c.file);
        EXPECT_EQ(image->height(), 0);
        // A failed load still reports Rgb8.
        EXPECT_EQ(image->pixelFormat(), Rgb8);
        EXPECT_EQ(image->filePath, c.file);
        EXPECT_EQ(image->mean, 0.0f);
        if (c.text.isEmpty()) {
            EXPECT_FALSE(image->errorText.isEmpty()) << qPrintable(c.file);
        } else {
            EXPECT_EQ(image->errorText, c.text) << qPrintable(c.file);
        }
    }
    EXPECT_EQ(load(path("grey.png"))->pixelFormat(), Rgb8);
    // The uncut file loads, so cut.tif fails only because of the moved strip.
    EXPECT_EQ(load(path("whole.tif"))->width(), 64);
}

TEST_F(ImageLoadFixtures, OpenExrKeepsPositiveValuesAndRefusesWhatItCannotRead)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Channels in EXR's alphabetical order B, G, R; pixel 1 holds the bad values.
    std::vector<float> b{0.25f, nan}, g{0.5f, -1.0f}, r{8.0f, inf};
    float* planes[3] = {b.data(), g.data(), r.data()};
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = 3;
    // TinyEXR takes one plane pointer per channel, typed as unsigned char**.
    image.images = reinterpret_cast<unsigned char**>(planes);
    image.width = 2;
    image.height = 1;
    header.num_channels = 3;
    std::vector<EXRChannelInfo> channels(3);
    std::strcpy(channels[0].name, "B");
    std::strcpy(channels[1].name, "G");
    std::strcpy(channels[2].name, "R");
    header.channels = channels.data();
    int types[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    header.pixel_types = types;
    // Requesting the same float type keeps the samples as 32-bit floats in the file.
    header.requested_pixel_types = types;
    const char* err = nullptr;
    ASSERT_EQ(SaveEXRImageToFile(&image, &header, QFile::encodeName(path("a.exr")).constData(), &err),
              TINYEXR_SUCCESS);
    // Renaming R to Y writes a file without a red channel, which the reader must refuse.
    std::strcpy(channels[2].name, "Y");
    ASSERT_EQ(SaveEXRImageToFile(&image, &header, QFile::encodeName(path("noRed.exr")).constData(), &err),
              TINYEXR_SUCCESS);

    const std::shared_ptr<Image> loaded = load(path("a.exr"));
    ASSERT_EQ(loaded->pixelFormat(), RgbFloat) << qPrintable(loaded->errorText);
    EXPECT_TRUE(loaded->isHdrSource());
    const auto& exr = static_cast<ImageRgbFloat&>(*loaded);
    EXPECT_EQ(exr.pixel(0, 0).r, 8.0f);
    EXPECT_EQ(exr.pixel(0, 0).g, 0.5f);
    EXPECT_EQ(exr.pixel(0, 0).b, 0.25f);
    // The negative green and the NaN blue both come out as 0, while 8 above 1 is kept.
    EXPECT_EQ(exr.pixel(1, 0).g, 0.0f);
    EXPECT_EQ(exr.pixel(1, 0).b, 0.0f);
    EXPECT_EQ(load(path("noRed.exr"))->errorText, QStringLiteral("Cannot open the image file."));
}

TEST(ImageLoadRealFiles, ExrFilesLoadOrAreRefused)
{
    // The test is skipped when the test data is not present.
    REQUIRE_TEST_DATA("exr/asakusa.exr");
    const std::shared_ptr<Image> asakusa = load(testDataPath("exr/asakusa.exr"));
    EXPECT_EQ(asakusa->width(), 660);
    EXPECT_EQ(asakusa->height(), 440);
    EXPECT_EQ(asakusa->pixelFormat(), RgbFloat);
    EXPECT_EQ(load(testDataPath("exr/2by2.exr"))->width(), 2);
    // Tiled files are not read.
    EXPECT_EQ(load(testDataPath("exr/tiled_half_1x1_alpha.exr"))->errorText,
              QStringLiteral("Cannot open the image file."));
}

TEST(ImageLoadRealFiles, MalformedFilesGiveErrorsNeverCrashes)
{
    REQUIRE_TEST_DATA("malformed/truncated.jpg");
    const std::shared_ptr<Image> jpeg = load(testDataPath("malformed/truncated.jpg"));
    EXPECT_EQ(jpeg->width(), 0);
    EXPECT_EQ(jpeg->errorText, QStringLiteral("Error reading image."));
    int count = 0;
    QDirIterator it(testDataPath("malformed/exr"), QDir::Files);
    while (it.hasNext()) {
        const QString file = it.next();
        // The EXR reader is called directly on each damaged file.
        const std::shared_ptr<Image> image = loadExrImage(file);
        EXPECT_EQ(image->width(), 0) << qPrintable(file);
        EXPECT_FALSE(image->errorText.isEmpty());
        ++count;
    }
    // The count guards against passing on an empty or missing folder.
    EXPECT_GE(count, 10);
}

// Inputs that once broke a reader, replayed through the reader of their
// suffix: each is refused with a text (none of them holds a usable picture).
TEST(ImageLoadRealFiles, FormerCrashInputsAreRefused)
{
    int count = 0;
    QDirIterator it(QStringLiteral(VUO_SOURCE_DIR "/tests/imagefiles/crashes"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Notes beside the inputs are not pictures.
        if (file.endsWith(QStringLiteral(".md")))
            continue;
        const std::shared_ptr<Image> image = load(file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 0) << qPrintable(file);
        EXPECT_FALSE(image->errorText.isEmpty()) << qPrintable(file);
        EXPECT_EQ(image->filePath, file);
        ++count;
    }
    // As above, this catches a folder that was not found.
    EXPECT_GE(count, 20);
}

TEST(ImageLoadRealFiles, RoomBracketAndDepthPairsAgree)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.tif");
    const std::shared_ptr<Image> tif = load(testDataPath("brackets/room/room_+0.tif"));
    const std::shared_ptr<Image> jpg = load(testDataPath("brackets/room/room_+0.jpg"));
    ASSERT_EQ(tif->pixelFormat(), Rgb16) << qPrintable(tif->errorText);
    ASSERT_EQ(jpg->pixelFormat(), Rgb8);
    EXPECT_EQ(tif->width(), 676);
    EXPECT_EQ(tif->height(), 449);
    EXPECT_EQ(jpg->width(), 676);
    // The same picture as 16-bit TIFF and as JPEG gives means within 0.01.
    EXPECT_NEAR(tif->mean, jpg->mean, 0.01);
}

// Reads a binary PPM (P6, maxval 255 or 65535) into 16-bit samples.
bool readPpm(const QString& path, int& width, int& height, int& maxval, std::vector<unsigned short>& samples)
{
    const QByteArray bytes = readBytes(path);
    int pos = 0, fields[3], n = 0;
    // Only binary PPM is read; anything else returns false.
    if (!bytes.startsWith("P6"))
        return false;
    pos = 2;
    while (n < 3 && pos < bytes.size()) {
        // Whitespace is skipped, along with any comment from # to the end of the line, before each
        // of the three fields: width, height and maxval.
        while (pos < bytes.size() && (std::isspace(static_cast<unsigned char>(bytes[pos])) || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            ++pos;
        }
        int v = 0;
        while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])))
            v = v * 10 + (bytes[pos++] - '0');
        fields[n++] = v;
    }
    // This skips the single whitespace byte that ends the header before the samples.
    ++pos;
    width = fields[0];
    height = fields[1];
    maxval = fields[2];
    // 16-bit samples are big-endian. 8-bit samples are kept as 0..255 and are not scaled.
    const int bytesPerSample = maxval > 255 ? 2 : 1;
    const size_t count = size_t(width) * height * 3;
    // The call fails when the file holds fewer bytes than width x height x 3 samples need.
    if (bytes.size() - pos < qsizetype(count * bytesPerSample))
        return false;
    samples.resize(count);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData() + pos);
    for (size_t i = 0; i < count; ++i)
        samples[i] = bytesPerSample == 2 ? static_cast<unsigned short>(data[2 * i] << 8 | data[2 * i + 1]) : data[i];
    return true;
}

TEST(ImageLoadRealFiles, EightAndSixteenBitFilesOfOnePictureAgreeWithinOneStep)
{
    REQUIRE_TEST_DATA("depth/flower_small.rgb.depth16.ppm");
    QTemporaryDir dir;
    int w8, h8, m8, w16, h16, m16;
    std::vector<unsigned short> s8, s16;
    ASSERT_TRUE(readPpm(testDataPath("depth/flower_small.rgb.depth8.ppm"), w8, h8, m8, s8));
    ASSERT_TRUE(readPpm(testDataPath("depth/flower_small.rgb.depth16.ppm"), w16, h16, m16, s16));
    ASSERT_EQ(m16, 65535);
    TiffLayout layout;
    layout.width = w16;
    layout.height = h16;
    // The 16-bit samples go into a 16-bit RGB TIFF. The 8-bit samples go through QImage into a
    // PNG.
    ASSERT_TRUE(writeTestTiff(dir.filePath("flower16.tif"), layout, asBytes(s16)));
    QImage eight(w8, h8, QImage::Format_RGB32);
    for (int y = 0; y < h8; ++y)
        for (int x = 0; x < w8; ++x) {
            const size_t i = (size_t(y) * w8 + x) * 3;
            eight.setPixel(x, y, qRgb(s8[i], s8[i + 1], s8[i + 2]));
        }
    ASSERT_TRUE(eight.save(dir.filePath("flower8.png")));

    const std::shared_ptr<Image> a = load(dir.filePath("flower8.png"));
    const std::shared_ptr<Image> b = load(dir.filePath("flower16.tif"));
    ASSERT_EQ(a->width(), b->width());
    ASSERT_EQ(a->height(), b->height());
    ImageRgb8 converted(b->width(), b->height());
    // The 16-bit picture, brought down to 8 bits by the image's own conversion, must differ from
    // the 8-bit file by at most one level per channel.
    b->convertToRgb8(converted);
    const auto& direct = static_cast<ImageRgb8&>(*a);
    int worst = 0;
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width(); ++x) {
            const ColorRgb8 p = direct.pixel(x, y), q = converted.pixel(x, y);
            worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    EXPECT_LE(worst, 1);
    EXPECT_NEAR(a->mean, b->mean, 0.005);
}

TEST(ImageLoadRealFiles, JpegOrientationIsApplied)
{
    REQUIRE_EXIFTOOL();
    QTemporaryDir dir;
    QImage picture(6, 2, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setPixel(0, 0, qRgb(0, 0, 0));
    const QString file = dir.filePath("rotated.jpg");
    ASSERT_TRUE(picture.save(file, "JPEG", 100));
    int code = -1;
    // The orientation is written as the number 6, without the shell, into a 6 x 2 picture whose
    // top-left pixel is black.
    runExifToolForTest({"-q", "-overwrite_original", "-Orientation#=6", file}, &code);
    ASSERT_EQ(code, 0);
    const std::shared_ptr<Image> image = load(file);
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(image->height(), 6);
    // Turned clockwise: the black top-left corner is now top-right.
    EXPECT_LT(static_cast<ImageRgb8&>(*image).pixel(1, 0).r, 60);
}

// An EXIF block ("Exif", two zeros, a TIFF structure) whose first directory
// holds `entries` (tag, type, count, value) and links to `next` (an offset
// from the TIFF header, 0 for none).
QByteArray exifBlock(bool intel, const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next = 0)
{
    // The TIFF structure: byte order mark, 42, the first directory at offset 8, then each 12-byte
    // entry and the link to the next directory, all in the chosen byte order.
    QByteArray tiff;
    auto put16 = [&tiff, intel](uint32_t v) {
        tiff += intel ? char(v & 0xFF) : char(v >> 8 & 0xFF);
        tiff += intel ? char(v >> 8 & 0xFF) : char(v & 0xFF);
    };
    auto put32 = [&put16, intel](uint32_t v) {
        put16(intel ? v & 0xFFFF : v >> 16);
        put16(intel ? v >> 16 : v & 0xFFFF);
    };
    tiff += intel ? "II" : "MM";
    put16(42);
    put32(8);
    put16(uint32_t(entries.size()));
    for (const auto& [tag, type, count, value] : entries) {
        put16(tag);
        put16(type);
        put32(count);
        put16(value);  // a SHORT sits in the first two bytes of the value field
        put16(0);
    }
    put32(next);
    // The 6-byte prefix comes first; offsets inside the block count from the TIFF header after it.
    return QByteArray("Exif\0\0", 6) + tiff;
}

// The block as an APP1 segment right after the start-of-image marker.
QByteArray withApp1(const QByteArray& jpeg, const QByteArray& block)
{
    // The APP1 length is big-endian and counts its own 2 bytes plus the block. The segment goes
    // right after the 2-byte start-of-image marker.
    const int length = block.size() + 2;
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + block + jpeg.mid(2);
}

// The JPEG reader reads the orientation tag itself (Qt's reader would print
// libjpeg's warnings about the header on the console): every value, in both
// byte orders, turns the picture as QImageReader turns it.
TEST(JpegOrientation, EveryExifValueTurnsThePictureAsQtsReaderDoes)
{
    QTemporaryDir dir;
    // A gradient with a different colour at every pixel makes each turn and flip give a different
    // picture.
    QImage picture(6, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            picture.setPixel(x, y, qRgb(x * 40, y * 100, 255 - x * 40));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "JPEG", 100));
    }
    // Qt's reader with auto-transform is the reference.
    auto qtReads = [](const QString& path) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        return reader.read().convertToFormat(QImage::Format_RGB32);
    };
    // The result is copied into a QImage so the whole picture compares with ==.
    auto weRead = [](const QString& path) {
        const std::shared_ptr<Image> image = load(path);
        QImage result(image->width(), image->height(), QImage::Format_RGB32);
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) {
                const ColorRgb8 p = static_cast<ImageRgb8&>(*image).pixel(x, y);
                result.setPixel(x, y, qRgb(p.r, p.g, p.b));
            }
        return result;
    };
    int file = 0;
    auto check = [&](const QByteArray& block, const std::string& what) {
        // Each case is written to its own file, o0.jpg, o1.jpg and so on.
        const QString path = dir.filePath(QStringLiteral("o%1.jpg").arg(file++));
        ASSERT_TRUE(writeBytes(path, withApp1(jpeg, block)));
        const QImage expected = qtReads(path);
        ASSERT_FALSE(expected.isNull()) << what;
        EXPECT_TRUE(weRead(path) == expected) << what;
    };
    const uint32_t kOrientation = 0x0112, kShort = 3, kLong = 4;
    for (bool intel : {true, false}) {
        // Values 0 and 9 lie outside the 8 defined orientations and must be handled as Qt handles
        // them. Another entry comes first, so the orientation is not the first entry of the
        // directory.
        for (uint32_t value = 0; value <= 9; ++value)
            check(exifBlock(intel, {{0x010F, 2, 1, 0}, {kOrientation, kShort, 1, value}}),
                  (intel ? "II " : "MM ") + std::to_string(value));
        // Not a single SHORT: no turn.
        check(exifBlock(intel, {{kOrientation, kLong, 1, 6}}), "long");
        check(exifBlock(intel, {{kOrientation, kShort, 2, 6}}), "two values");
        // Found in the second directory when the first has none.
        QByteArray chained = exifBlock(intel, {{0x010F, 2, 1, 0}}, 8 + 2 + 12 + 4);
        const QByteArray second = exifBlock(intel, {{kOrientation, kShort, 1, 8}});
        // The second block's prefix and TIFF header are dropped, leaving only its directory.
        chained += second.mid(6 + 8);
        check(chained, "second directory");
    }
    // Damaged blocks turn nothing and read nothing beyond their end.
    const QByteArray whole = exifBlock(true, {{kOrientation, kShort, 1, 6}});
    // The block is cut at every size from the bare 6-byte prefix up to one byte short of whole.
    for (int size = 6; size < whole.size(); ++size)
        check(whole.left(size), "cut at " + std::to_string(size));
    // Bytes 10 to 13 (after the prefix, the byte order mark and 42) hold the first directory's
    // offset. They are overwritten with one far beyond the block.
    check(exifBlock(true, {{kOrientation, kShort, 1, 6}}).replace(10, 4, QByteArray("\xF0\xFF\xFF\x0F", 4)),
          "directory beyond the end");
    // The next link 8 points back at the first directory, so the search must stop rather than
    // loop.
    check(exifBlock(true, {{0x010F, 2, 1, 0}}, 8), "directory linking to itself");
}

}  // namespace

// TinyEXR loses the planes it has decoded when a later chunk of a damaged file
// fails (it frees them by a channel count it has not set yet): the leak is the
// library's, and the reader cannot reach the memory to free it.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer reads this function by its C name at startup. The line skips leaks whose stack
    // passes through libtinyexr.so.
    return "leak:libtinyexr.so\n";
}
