/*
 * Tests the program's image saves. The JPEG encoder is compared against Qt's writer, and the JPEG
 * and the 8- and 16-bit TIFF saves are read back for their pixels, tags, ICC profile and metadata
 * through libtiff, the program's loader and exiftool. Failure cases are covered too: a full disk,
 * an unwritable target, a missing tool and a missing work root. Most tests run under the
 * ImageWrite fixture, which points the shared temporaryPath at a fresh work folder for
 * intermediate files and checks in TearDown that nothing was left there. Several tests also check
 * what a save keeps for later: filePath, quality, savedFormat and resave.
 */
#include "image/Image.h"
#include "imagefiles/JpegWriter.h"
#include "imagefiles/TemporaryFolder.h"
#include "imagefiles/TiffFiles.h"

#include "FileFixtures.h"
#include "StandardErrorCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QJsonObject writtenTagsOf(const QString& path)
{
    // -j asks for JSON, -n for raw numbers instead of printed conversions, and -G1 prefixes each
    // tag with its group, which is why callers look up keys like "IFD0:Orientation"; one file is
    // passed, so the array's first element holds its tags.
    const QByteArray json = runExifToolForTest({"-j", "-n", "-G1", path});
    return QJsonDocument::fromJson(json).array().at(0).toObject();
}

// A 16-bit picture with distinct values in every pixel, Adobe RGB, with the
// metadata of the room bracket's middle frame when the data is available.
std::shared_ptr<ImageRgb16> makeWrittenPicture(int width = 7, int height = 5)
{
    // With the default 7 x 5, red reaches 9000*6+17 = 54017, green 12000*4+3 = 48003 and blue
    // 40000+31*24 = 40744, so every value fits in 16 bits and differs by position; larger sizes
    // wrap through the cast.
    auto image = ImageRgb16::create(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->pixel(x, y) = {static_cast<unsigned short>(9000 * x + 17), static_cast<unsigned short>(12000 * y + 3),
                                  static_cast<unsigned short>(40000 + 31 * x * y)};
    image->setColorProfile(adobeRgbProfile());
    return image;
}

QByteArray roomMetadata()
{
    // An empty result tells callers there is no metadata, and they then skip their metadata
    // checks.
    if (!QFileInfo::exists(testDataPath("brackets/room/room_+0.jpg")))
        return QByteArray();
    // The metadata is taken the way the loader takes it, through a TemporaryFolder made for the
    // file.
    TemporaryFolder folder(testDataPath("brackets/room/room_+0.jpg"));
    return readMetadata(folder);
}

QImage roomPicture()
{
    // Converting to RGB32 gives Qt's writer and writeJpeg the same pixel layout to encode.
    QImage picture = QImage(QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_+0.jpg"))
                         .convertToFormat(QImage::Format_RGB32);
    // 300 dpi as dots per metre: 300 / 0.0254 = 11811.02, rounded to 11811.
    picture.setDotsPerMeterX(qRound(300.0 / 0.0254));
    picture.setDotsPerMeterY(qRound(300.0 / 0.0254));
    return picture;
}

// The program's own JPEG encoder writes the file Qt's writer wrote before
// it, byte for byte: the same library, settings and header.
TEST(JpegWriter, WritesWhatQtsWriterWrites)
{
    QTemporaryDir dir;
    const QImage room = roomPicture();
    ASSERT_FALSE(room.isNull());
    // A 13 x 7 crop is not a multiple of the 8-pixel JPEG block, and it gets unequal X and Y
    // densities.
    QImage odd = room.copy(3, 5, 13, 7);
    odd.setDotsPerMeterX(3780);  // 96 dpi
    odd.setDotsPerMeterY(2835);  // 72 dpi
    // The const_cast gives both braced pointers the same type, so the initializer list can be
    // deduced.
    for (const QImage* picture : {&room, const_cast<const QImage*>(&odd)}) {
        for (int quality : {1, 50, 90, 100}) {
            QByteArray expected;
            QBuffer buffer(&expected);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "JPEG");
            writer.setQuality(quality);
            ASSERT_TRUE(writer.write(*picture));
            // The file name depends only on quality, so the second picture's files overwrite the
            // first's.
            const QString path = dir.filePath(QStringLiteral("q%1.jpg").arg(quality));
            ASSERT_TRUE(writeJpeg(*picture, path, quality));
            // The comparison is over the whole byte array: header, tables and entropy-coded data
            // must all match.
            EXPECT_TRUE(readBytes(path) == expected) << picture->width() << " quality " << quality;
        }
    }
}

// Writes beyond `bytes` fail as on a full disk (EFBIG) while the object lives.
class FileSizeLimit {
public:
    // Lowers only the soft RLIMIT_FSIZE and keeps the hard limit that getrlimit read.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before);
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the test
        // process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before;
        limited.rlim_cur = bytes;
        // active stays false if setrlimit fails; the test asserts it before relying on the limit.
        active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // The limit is restored before the handler, so no write can raise SIGXFSZ under the default
    // action in between.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool active = false;

private:
    struct rlimit before {};
    void (*previousHandler)(int) = nullptr;
};

// A work folder that fills up (a file size limit fails the writes as a full
// disk does) fails the JPEG, TIFF 8 and TIFF 16 saves with the program's own
// text, and neither libjpeg nor libtiff says a word on the console. Nor does
// libtiff under Qt's TIFF plugin, reading a cut 8-bit file.
TEST(LibraryMessages, AFullDiskFailsEverySaveWithoutAWord)
{
    QTemporaryDir out, work;
    // The root is restored outside the lambda, so an ASSERT inside it, which returns only from the
    // lambda, cannot leave temporaryPath pointing at work.
    const QString savedRoot = temporaryPath;
    temporaryPath = work.path();
    const std::shared_ptr<Image> picture =
        Image::load(QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_+0.jpg"), false, IccProfile());
    // At this width the uncompressed TIFFs are far beyond the 8192-byte limit set below.
    ASSERT_GT(picture->width(), 600);
    const QString jpeg = out.filePath("out.jpg"), tiff8 = out.filePath("out8.tif"), tiff16 = out.filePath("out16.tif");
    // The flags start true, so a save that never ran because the lambda ended early fails
    // EXPECT_FALSE.
    bool saved[3] = {true, true, true};
    QString texts[3];
    const QByteArray said = standardErrorOf([&] {
        // The limit lives only inside the lambda, so it is gone before the checks and before the
        // whole save further down.
        const FileSizeLimit limit(8192);
        ASSERT_TRUE(limit.active);
        saved[0] = picture->saveJpegAs(jpeg, 90, false, false, false, false);
        texts[0] = picture->errorText;
        saved[1] = picture->saveTiffAs(tiff8, true, false, false, false, false, true);
        texts[1] = picture->errorText;
        saved[2] = picture->saveTiffAs(tiff16, false, false, false, false, false, true);
        texts[2] = picture->errorText;
    });
    temporaryPath = savedRoot;
    // An empty capture means neither library printed anything during the three failed saves.
    EXPECT_EQ(said, QByteArray());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(saved[i]) << i;
        EXPECT_EQ(texts[i], QStringLiteral("Error saving image.")) << i;
    }
    // Failed saves must leave no partial output file and no work folder behind.
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    EXPECT_TRUE(QDir(work.path()).isEmpty()) << "a work folder was left behind";

    // A whole 8-bit TIFF, then cut: Qt's reader decodes it through libtiff.
    REQUIRE_EXIFTOOL();
    ASSERT_TRUE(picture->saveTiffAs(tiff8, true, false, false, false, false, true));
    const QByteArray whole = readBytes(tiff8);
    // Half the bytes keep a valid header but lose image data, so the decode fails part way.
    ASSERT_TRUE(writeBytes(tiff8, whole.left(whole.size() / 2)));
    // The load's result is ignored; only its silence on stderr is checked.
    EXPECT_EQ(standardErrorOf([&] { Image::load(tiff8, false, IccProfile()); }), QByteArray());
}

// Points temporaryPath at a fresh folder, to see what a save leaves behind.
class ImageWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes before temporaryPath is switched, so a skipped test leaves saved null,
        // and TearDown then restores nothing.
        REQUIRE_EXIFTOOL();
        saved = temporaryPath;
        temporaryPath = work.path();
    }
    void TearDown() override
    {
        if (!saved.isNull())
            temporaryPath = saved;
        // The emptiness check runs after the restore, so a failing expectation cannot leave
        // temporaryPath on a folder about to be deleted.
        EXPECT_TRUE(QDir(work.path()).isEmpty()) << "a work folder was left behind";
    }
    // Outputs go to out, kept apart from work, so saved files never count as leftovers.
    QString target(const char* name) const { return out.filePath(QString::fromLatin1(name)); }

    QTemporaryDir out, work;
    QString saved;
};

TEST_F(ImageWrite, SixteenBitTiffHasItsTagsPixelsAndMetadata)
{
    const QByteArray metadata = roomMetadata();
    auto picture = makeWrittenPicture();
    picture->setMetadata(metadata);
    const QString file = target("out.tif");
    // The second argument false picks 16 bits; the 8-bit saves pass true.
    ASSERT_TRUE(picture->saveTiffAs(file, false, true, false, false, false, false)) << qPrintable(picture->errorText);
    EXPECT_TRUE(picture->isSaved());
    // 2 is the TIFF format, as the suffix cases in the savedFormat test show.
    EXPECT_EQ(picture->savedFormat(), 2);

    // libtiff opens the file directly, so the tags are checked as written, not as the program's
    // loader interprets them.
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
    ASSERT_TRUE(tif);
    uint16_t samples = 0, bits = 0, compression = 0, planar = 0, photometric = 0, unit = 0;
    float xres = 0;
    char* software = nullptr;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif, TIFFTAG_SOFTWARE, &software);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    // 300 dpi is expected even when roomMetadata found nothing, since makeWrittenPicture sets no
    // resolution.
    EXPECT_EQ(xres, 300.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_STREQ(software, "VUO-HDR Wenda 2.7");
    TIFFClose(tif);

    // A 16-bit TIFF must come back through the loader as Rgb16 with every sample unchanged.
    const std::shared_ptr<Image> back = Image::load(file, false, IccProfile());
    ASSERT_EQ(back->pixelFormat(), Rgb16);
    const auto& pixels = static_cast<ImageRgb16&>(*back);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(pixels.pixel(x, y).r, picture->pixel(x, y).r);
            EXPECT_EQ(pixels.pixel(x, y).g, picture->pixel(x, y).g);
            EXPECT_EQ(pixels.pixel(x, y).b, picture->pixel(x, y).b);
        }
    // The embedded profile must be byte-identical to the Adobe RGB profile set on the picture.
    EXPECT_EQ(runExifToolForTest({"-b", "-icc_profile", file}), adobeRgbProfile().data);
    if (!metadata.isEmpty()) {
        const QJsonObject tags = writtenTagsOf(file);
        EXPECT_DOUBLE_EQ(tags.value("ExifIFD:ExposureTime").toDouble(), 1.0 / 125);
        EXPECT_EQ(tags.value("IFD0:Orientation").toInt(), 1);
    }
}

TEST_F(ImageWrite, EightBitTiffAndJpegKeepTheirPixels)
{
    auto picture = makeWrittenPicture();
    // The picture's own 8-bit conversion is the reference the saved TIFF is compared with.
    ImageRgb8 expected(7, 5);
    picture->convertToRgb8(expected);

    ASSERT_TRUE(picture->saveTiffAs(target("eight.tif"), true, false, false, false, false, false));
    const std::shared_ptr<Image> tiff = Image::load(target("eight.tif"), false, IccProfile());
    ASSERT_EQ(tiff->pixelFormat(), Rgb8);
    EXPECT_EQ(QFileInfo(target("eight.tif")).suffix(), QStringLiteral("tif"));
    int worst = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const ColorRgb8 a = static_cast<ImageRgb8&>(*tiff).pixel(x, y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        }
    EXPECT_LE(worst, 1);  // the row renderer and the conversion may round apart

    // A uniform colour keeps JPEG error small, so the centre pixel must stay within 2 of each
    // channel.
    auto flat = ImageRgb8::create(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            flat->pixel(x, y) = {200, 100, 50};
    ASSERT_TRUE(flat->saveJpegAs(target("flat.jpg"), 95, false, false, false, false));
    // A successful save keeps its quality on the picture.
    EXPECT_EQ(flat->quality, 95);
    const std::shared_ptr<Image> jpeg = Image::load(target("flat.jpg"), false, IccProfile());
    const ColorRgb8 p = static_cast<ImageRgb8&>(*jpeg).pixel(8, 8);
    EXPECT_NEAR(p.r, 200, 2);
    EXPECT_NEAR(p.g, 100, 2);
    EXPECT_NEAR(p.b, 50, 2);
    // The flat picture was given no profile, and it is written with sRGB's.
    EXPECT_EQ(runExifToolForTest({"-b", "-icc_profile", target("flat.jpg")}), srgbProfile().data);
}

TEST_F(ImageWrite, JpegCarriesMetadataGpsChoicePanoramaAndTheChosenProfile)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    // Metadata with GPS tags, read as the loader would.
    const QString source = out.filePath("source.jpg");
    QFile::copy(testDataPath("brackets/room/room_+0.jpg"), source);
    // The copy may keep the test data's read-only permission; making it owner-writable lets
    // exiftool overwrite it in place.
    QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Adds a southern latitude, so the metadata holds GPS tags the save can keep or drop.
    runExifToolForTest({"-q", "-overwrite_original", "-GPSLatitude=12.5", "-GPSLatitudeRef=S", source});
    QByteArray metadata;
    {
        TemporaryFolder folder(source);
        metadata = readMetadata(folder);
    }
    auto picture = makeWrittenPicture(40, 30);
    picture->setMetadata(metadata);
    struct Case {
        bool keepGps, convertToSrgb, panorama;
    } cases[] = {{true, false, false}, {false, true, true}};
    for (const Case& c : cases) {
        const QString file = target(c.keepGps ? "gps.jpg" : "nogps.jpg");
        // The third argument true copies the metadata; the GPS, sRGB and panorama choices follow
        // it.
        ASSERT_TRUE(picture->saveJpegAs(file, 90, true, c.keepGps, c.convertToSrgb, c.panorama));
        const QJsonObject tags = writtenTagsOf(file);
        EXPECT_DOUBLE_EQ(tags.value("ExifIFD:ExposureTime").toDouble(), 1.0 / 125);
        EXPECT_EQ(tags.value("IFD0:Orientation").toInt(), 1);
        EXPECT_EQ(tags.value("IFD0:XResolution").toInt(), 300);
        EXPECT_EQ(tags.value("IFD0:ResolutionUnit").toInt(), 2);  // inches
        EXPECT_EQ(tags.value("JFIF:XResolution").toInt(), 300);   // one resolution throughout
        EXPECT_EQ(tags.value("JFIF:ResolutionUnit").toInt(), 1);  // inches in JFIF's coding
        EXPECT_EQ(tags.value("IFD0:Software").toString(), QStringLiteral("VUO-HDR Wenda 2.7"));
        EXPECT_EQ(tags.contains("GPS:GPSLatitude"), c.keepGps);
        // Only the panorama save adds the GPano equirectangular projection.
        EXPECT_EQ(tags.value("XMP-GPano:ProjectionType").toString() == QStringLiteral("equirectangular"), c.panorama);
        EXPECT_EQ(runExifToolForTest({"-b", "-icc_profile", file}),
                  c.convertToSrgb ? srgbProfile().data : adobeRgbProfile().data);
    }
}

TEST_F(ImageWrite, SavedFormatFollowsTheFileTypeTestsAndResaveNeedsASave)
{
    QuickExifTool tool;
    auto picture = makeWrittenPicture();
    // A picture never saved has format 0.
    EXPECT_EQ(picture->savedFormat(), 0);
    // The message is checked, then rethrown so EXPECT_THROW still sees the runtime_error.
    EXPECT_THROW(
        {
            try {
                picture->resave(false);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Parameters for saving not exist.");
                throw;
            }
        },
        std::runtime_error);
    struct Case {
        const char* name;
        int format;
    } cases[] = {{"a.jpg", 1}, {"b.JPEG", 1}, {"c.jfif", 1}, {"d.tif", 2}, {"e.TIFF", 2}};
    for (const Case& c : cases) {
        const QString file = target(c.name);
        const bool ok = c.format == 1 ? picture->saveJpegAs(file, 80, false, false, false, false)
                                      : picture->saveTiffAs(file, false, false, false, false, false, false);
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(picture->savedFormat(), c.format) << c.name;
        // Removing the file first shows that resave writes it anew from the kept parameters.
        QFile::remove(file);
        EXPECT_TRUE(picture->resave(false)) << c.name;  // writes the same file again
        EXPECT_TRUE(QFileInfo::exists(file)) << c.name;
    }
    // Changing filePath alone gives format 3, so savedFormat follows the path's suffix, not the
    // last save.
    picture->filePath = target("f.vuox");
    EXPECT_EQ(picture->savedFormat(), 3);
}

TEST_F(ImageWrite, SideExportAndFailedSaveAsLeaveTheKeptParameters)
{
    QuickExifTool tool;
    auto picture = makeWrittenPicture();
    ASSERT_TRUE(picture->saveJpegAs(target("kept.jpg"), 77, true, true, false, false));
    // With the last flag true the TIFF is a side export: the JPEG's kept path, quality and options
    // stay as they were.
    ASSERT_TRUE(picture->saveTiffAs(target("editor.tif"), false, false, false, true, false, true));
    EXPECT_TRUE(QFileInfo::exists(target("editor.tif")));
    EXPECT_EQ(picture->filePath, target("kept.jpg"));
    EXPECT_EQ(picture->quality, 77);
    EXPECT_TRUE(picture->copyMetadata);
    EXPECT_FALSE(picture->convertToSrgb);
    EXPECT_EQ(picture->savedFormat(), 1);

    auto unsaved = makeWrittenPicture();
    // A side export from a never-saved picture does not make it saved or give it a path.
    ASSERT_TRUE(unsaved->saveTiffAs(target("side.tif"), false, false, false, false, false, true));
    EXPECT_FALSE(unsaved->isSaved());
    EXPECT_TRUE(unsaved->filePath.isEmpty());

    // An unwritable target: false, the text, and nothing changed.
    const QString blocked = target("blocked.jpg");
    // A folder with the target's name makes the file unwritable.
    QDir(out.path()).mkdir("blocked.jpg");
    // Quality 10 and the sRGB conversion differ from the kept values, so any leak into the kept
    // parameters would show.
    EXPECT_FALSE(picture->saveJpegAs(blocked, 10, false, false, true, false));
    EXPECT_EQ(picture->errorText, QStringLiteral("Error saving image."));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_EQ(picture->filePath, target("kept.jpg"));
    EXPECT_EQ(picture->quality, 77);
    EXPECT_TRUE(picture->isSaved());
    // A target in a folder that does not exist fails the same way and keeps the picture unsaved.
    EXPECT_FALSE(unsaved->saveTiffAs(out.filePath("no/such/folder/x.tif"), true, false, false, false, false, false));
    EXPECT_EQ(unsaved->errorText, QStringLiteral("Error saving image."));
    EXPECT_FALSE(unsaved->isSaved());
}

TEST_F(ImageWrite, WithoutTheToolASaveFailsAndKeepsTheOldTarget)
{
    const QString file = target("existing.jpg");
    // Existing content lets the test see that a failed save leaves the old target untouched.
    writeBytes(file, "previous picture");
    overrideExifToolProgram(out.filePath("no-exiftool-here"));
    auto picture = makeWrittenPicture();
    EXPECT_FALSE(picture->saveJpegAs(file, 90, false, false, false, false));
    EXPECT_FALSE(picture->saveTiffAs(file, false, false, false, false, false, false));
    // The default tool is restored before the checks, so later tests run the real exiftool.
    overrideExifToolProgram(QString());
    EXPECT_EQ(picture->errorText, QStringLiteral("Error saving image."));
    EXPECT_EQ(readBytes(file), QByteArray("previous picture"));
    EXPECT_FALSE(picture->isSaved());
}

TEST_F(ImageWrite, AMissingWorkRootFailsTheSave)
{
    // The work root is a folder that does not exist; TearDown still finds work empty, so the
    // failed save did not create it.
    temporaryPath = work.filePath("missing");
    auto picture = makeWrittenPicture();
    EXPECT_FALSE(picture->saveTiffAs(target("x.tif"), false, false, false, false, false, false));
    EXPECT_EQ(picture->errorText, QStringLiteral("Error saving image."));
    EXPECT_FALSE(QFileInfo::exists(target("x.tif")));
}

}  // namespace
