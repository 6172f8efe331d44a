/*
 * These tests check ImageLoader's direct load call and its threaded start path. Inputs are PNG
 * files written into a temporary directory, plus RAW, Radiance HDR and bracket files from test
 * data. Each test passes a path list, an IccProfile and a scale factor, then inspects what the
 * loader keeps: the images order and sizes, outputName, colorProfile, metadata and errorText. The
 * threaded tests spin the event loop until processCompleted arrives and count signals, to show
 * that cancelled, stale or disposed jobs emit nothing. The memory test points the loader at a
 * shell script named exiftool and restores the real program after each case.
 */
#include "imagefiles/ImageLoader.h"

#include "image/Dispatcher.h"
#include "FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>

namespace {

// Each test gets its own QTemporaryDir, which is deleted with the fixture, so files written by one
// test never reach another.
class ImageLoaderTest : public ::testing::Test {
protected:
    // A grey PNG of the given level and size.
    QString grey(const char* name, int level, int width = 6, int height = 4)
    {
        // All three channels get the same level, so level alone sets the frame's brightness; tests
        // choose levels to force a brightest-first order or leave it tied.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(qRgb(level, level, level));
        const QString path = dir.filePath(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, because the helper must still return a path; a failed save
        // marks the test failed, and the later load then fails too.
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // Only file names are compared, so the random temporary directory path never enters the
    // expectations.
    static QStringList namesOf(const ImageLoader& loader)
    {
        QStringList names;
        for (const auto& image : loader.images)
            names << QFileInfo(image->filePath).fileName();
        return names;
    }

    QTemporaryDir dir;
};

TEST_F(ImageLoaderTest, NaturalOrderNamesTheOutputAndEqualMeansKeepIt)
{
    QuickExifTool tool;
    const QStringList files{grey("IMG_10.png", 90), grey("IMG_2.png", 90), grey("IMG_1.png", 90),
                            grey("IMG_002b.png", 90), grey("IMG_2a.png", 90)};
    ImageLoader loader;
    // All three files have level 90, so brightness ties and the order falls to natural numeric
    // order: 1, 2, 10 rather than the plain string order 1, 10, 2. The output name takes the last
    // file's base name and the file count, giving IMG_10-HDR(3).
    ASSERT_TRUE(loader.load(files.mid(0, 3), IccProfile(), 1.0f)) << qPrintable(loader.errorText);
    EXPECT_EQ(namesOf(loader), QStringList({"IMG_1.png", "IMG_2.png", "IMG_10.png"}));
    EXPECT_EQ(loader.outputName, QStringLiteral("IMG_10-HDR(3)"));
    ASSERT_TRUE(loader.load(files, IccProfile(), 1.0f));
    // 002 and 2 compare as the same number, so the letter after it decides: IMG_2 comes first with
    // no suffix, then 2a, then 002b, and 10 comes last.
    EXPECT_EQ(namesOf(loader),
              QStringList({"IMG_1.png", "IMG_2.png", "IMG_2a.png", "IMG_002b.png", "IMG_10.png"}));

    // With a single file, no count is added: "a" becomes a-HDR.
    ASSERT_TRUE(loader.load({grey("a.png", 10)}, IccProfile(), 1.0f));
    EXPECT_EQ(loader.outputName, QStringLiteral("a-HDR"));
    // An empty list fails and also clears the images left by the previous successful load.
    EXPECT_FALSE(loader.load({}, IccProfile(), 1.0f));
    EXPECT_TRUE(loader.images.empty());
}

TEST_F(ImageLoaderTest, OrdersBrightestFirstAndAddsProgressSteps)
{
    QuickExifTool tool;
    float progress = 0;
    ImageLoader loader(&progress);
    // Levels 40, 220 and 120 are passed dark first, and the loader returns them as 220, 120, 40.
    ASSERT_TRUE(loader.load({grey("dark.png", 40), grey("bright.png", 220), grey("mid.png", 120)}, IccProfile(), 1.0f));
    EXPECT_EQ(namesOf(loader), QStringList({"bright.png", "mid.png", "dark.png"}));
    // Progress is shared through the pointer given to the constructor and must add up to exactly 1
    // once loading ends.
    EXPECT_NEAR(progress, 1.0f, 1e-5);
    EXPECT_TRUE(loader.haveSameSize());
}

TEST_F(ImageLoaderTest, ScalesEachImageAndTrimsOnePixelDifferences)
{
    QuickExifTool tool;
    ImageLoader loader;
    ASSERT_TRUE(loader.load(
        {grey("a.png", 50, 6, 4), grey("b.png", 60, 7, 4), grey("c.png", 70, 8, 4), grey("d.png", 80, 6, 5)},
        IccProfile(), 1.0f));
    // Widths 6, 7, 8, 6 and heights 4, 4, 4, 5: 7 is cut to 6 and 5 to 4; 8 stays.
    std::map<QString, QSize> sizes;
    for (const auto& image : loader.images)
        sizes[QFileInfo(image->filePath).fileName()] = QSize(image->width(), image->height());
    EXPECT_EQ(sizes["a.png"], QSize(6, 4));
    EXPECT_EQ(sizes["b.png"], QSize(6, 4));
    EXPECT_EQ(sizes["c.png"], QSize(8, 4));
    EXPECT_EQ(sizes["d.png"], QSize(6, 4));
    // c.png keeps width 8, so the sizes still differ after the one-pixel trimming.
    EXPECT_FALSE(loader.haveSameSize());

    // A scale of 0.5 halves both sides: 20x10 becomes 10x5.
    ASSERT_TRUE(loader.load({grey("big.png", 50, 20, 10)}, IccProfile(), 0.5f));
    EXPECT_EQ(loader.images.front()->width(), 10);
    EXPECT_EQ(loader.images.front()->height(), 5);
}

TEST_F(ImageLoaderTest, OneUnreadableFileFailsTheWholeJob)
{
    writeBytes(dir.filePath("broken.png"), "not a png at all");
    ImageLoader loader;
    // The broken file sits between two readable ones; the whole job still fails, and no partial
    // list is kept.
    EXPECT_FALSE(loader.load({grey("a.png", 50), dir.filePath("broken.png"), grey("b.png", 60)}, IccProfile(), 1.0f));
    EXPECT_TRUE(loader.images.empty());
    EXPECT_FALSE(loader.errorText.isEmpty());
    // A missing path fails with this exact English text, which the threaded test checks again.
    EXPECT_FALSE(loader.load({dir.filePath("missing.jpg")}, IccProfile(), 1.0f));
    EXPECT_EQ(loader.errorText, QStringLiteral("The image file not exist."));
}

TEST_F(ImageLoaderTest, ChoosesTheSeriesProfile)
{
    REQUIRE_EXIFTOOL();
    const QString plain = grey("plain.jpg", 100);
    const QString tagged = dir.filePath("tagged.jpg");
    QFile::copy(plain, tagged);
    int code = -1;
    // ExifTool writes the Adobe RGB profile file into the copy's ICC_PROFILE tag; a non-zero exit
    // code would leave nothing embedded to test.
    runExifToolForTest({"-q", "-overwrite_original", "-icc_profile<=" + adobeRgbProfile().fileName, tagged}, &code);
    ASSERT_EQ(code, 0);
    IccProfile chosen = proPhotoProfile();

    struct Case {
        const char* name;
        QString file;
        IccProfile rawProfile;
        QByteArray expected;
    } cases[] = {
        {"chosen by the user", tagged, chosen, proPhotoProfile().data},
        {"embedded in the brightest file", tagged, IccProfile(), adobeRgbProfile().data},
        {"none embedded", plain, IccProfile(), srgbProfile().data},
    };
    // Priority runs from the profile passed to load, even over an embedded one, to the profile
    // embedded in the brightest file, and finally to sRGB when neither exists.
    for (const Case& c : cases) {
        ImageLoader loader;
        ASSERT_TRUE(loader.load({c.file}, c.rawProfile, 1.0f)) << c.name;
        EXPECT_EQ(loader.colorProfile.data, c.expected) << c.name;
    }
}

TEST_F(ImageLoaderTest, RawFilesDecodeTwiceAloneAndOnceMoreInASeries)
{
    QuickExifTool tool;
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    ImageLoader loader;
    const QString raw = testDataPath("raw/canon-60d.dng");
    ASSERT_TRUE(loader.load({raw}, IccProfile(), 0.5f)) << qPrintable(loader.errorText);
    // One RAW file alone yields two images, and Adobe RGB is chosen even though no profile was
    // passed.
    ASSERT_EQ(loader.images.size(), 2u);
    EXPECT_EQ(loader.colorProfile.data, adobeRgbProfile().data);
    EXPECT_EQ(loader.outputName, QStringLiteral("canon-60d-HDR"));
    EXPECT_TRUE(loader.images[0]->isRawSource());

    const QString copy = dir.filePath("second.dng");
    QFile::copy(raw, copy);
    float progress = 0;
    loader.setProgress(&progress);
    ASSERT_TRUE(loader.load({raw, copy}, IccProfile(), 0.5f));
    // Two RAW files give three images, and the third shares its path with the second.
    ASSERT_EQ(loader.images.size(), 3u);
    EXPECT_EQ(loader.images[2]->filePath, loader.images[1]->filePath);  // the darkest again, blended
    EXPECT_NEAR(progress, 1.0f, 1e-5);
    // At scale 0.5 the extra image has the same width as the others.
    EXPECT_EQ(loader.images[0]->width(), loader.images[2]->width());
}

TEST_F(ImageLoaderTest, AnHdrFileLoadsAloneAsFloatWithTheSrgbRecord)
{
    // The header declares 2 rows of 3 columns, so exactly six 4-byte RGBE pixels must follow.
    QByteArray radiance("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n");
    for (int i = 0; i < 6; ++i)
        radiance.append("\x80\x40\x20\x83", 4);  // (4, 2, 1)
    writeBytes(dir.filePath("scene.hdr"), radiance);
    ImageLoader loader;
    ASSERT_TRUE(loader.load({dir.filePath("scene.hdr")}, IccProfile(), 1.0f)) << qPrintable(loader.errorText);
    ASSERT_EQ(loader.images.size(), 1u);
    EXPECT_EQ(loader.images[0]->pixelFormat(), RgbFloat);
    EXPECT_TRUE(loader.images[0]->isHdrSource());
    EXPECT_EQ(loader.outputName, QStringLiteral("scene-HDR"));
    EXPECT_EQ(loader.colorProfile.data, srgbProfile().data);
    // pixel(2, 1) is the last column of the second row; a red value of 4 shows the float data is
    // not clamped to 1.
    EXPECT_EQ(static_cast<ImageRgbFloat&>(*loader.images[0]).pixel(2, 1).r, 4.0f);
}

TEST_F(ImageLoaderTest, StartSignalsOnTheGuiThreadAndLoadDoesNot)
{
    QuickExifTool tool;
    Dispatcher::instance();
    ImageLoader loader;
    int signals_ = 0;
    bool result = false;
    QObject::connect(&loader, &ImageLoader::processCompleted, [&](bool ok) {
        ++signals_;
        result = ok;
    });
    loader.start({grey("a.png", 10), grey("b.png", 200)}, IccProfile(), 1.0f);
    // spinUntil runs the event loop, which gives processCompleted a chance to reach the lambda on
    // this thread.
    ASSERT_TRUE(spinUntil([&] { return signals_ == 1; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(loader.images.size(), 2u);
    loader.wait();
    EXPECT_FALSE(loader.isRunning());

    // A direct load must not emit, so the counter can reach 2 only through the failing start
    // below.
    ASSERT_TRUE(loader.load({grey("c.png", 10)}, IccProfile(), 1.0f));
    loader.start({dir.filePath("missing.png")}, IccProfile(), 1.0f);
    ASSERT_TRUE(spinUntil([&] { return signals_ == 2; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(loader.errorText, QStringLiteral("The image file not exist."));
    // Extra event processing confirms that no late or duplicate signal follows.
    spinFor(50);
    EXPECT_EQ(signals_, 2);
}

TEST_F(ImageLoaderTest, ACancelledJobStoresAndSignalsNothing)
{
    QuickExifTool tool;
    Dispatcher::instance();
    QStringList files;
    // Twelve 300x200 frames make the job long enough for cancel to land before it finishes.
    for (int i = 0; i < 12; ++i)
        files << grey(qPrintable(QStringLiteral("f%1.png").arg(i)), 10 * i, 300, 200);
    ImageLoader loader;
    int signals_ = 0;
    QObject::connect(&loader, &ImageLoader::processCompleted, [&](bool) { ++signals_; });
    loader.start(files, IccProfile(), 1.0f);
    loader.cancel();
    loader.wait();
    spinFor(100);
    EXPECT_EQ(signals_, 0);
    EXPECT_TRUE(loader.images.empty());
    // A cancelled job is not treated as an error, so errorText stays empty.
    EXPECT_TRUE(loader.errorText.isEmpty());

    // A new start makes the running job stale the same way.
    loader.start(files, IccProfile(), 1.0f);
    // Starting again before the first job ends leaves only the single-file job to signal and fill
    // images.
    loader.start({files.first()}, IccProfile(), 1.0f);
    ASSERT_TRUE(spinUntil([&] { return signals_ == 1; }));
    spinFor(50);
    EXPECT_EQ(signals_, 1);
    EXPECT_EQ(loader.images.size(), 1u);
}

TEST_F(ImageLoaderTest, DisposalDeletesTheLoaderOnItsThreadWithoutASignal)
{
    QuickExifTool tool;
    Dispatcher::instance();
    auto* loader = new ImageLoader();
    QPointer<ImageLoader> watch(loader);
    int signals_ = 0;
    QObject::connect(loader, &ImageLoader::processCompleted, [&](bool) { ++signals_; });
    loader->start({grey("a.png", 10, 200, 200), grey("b.png", 20, 200, 200)}, IccProfile(), 1.0f);
    loader->disposeInBackground();
    // The QPointer becomes null once the loader object is deleted, which proves disposal happens
    // without the test deleting it.
    ASSERT_TRUE(spinUntil([&] { return watch.isNull(); }));
    spinFor(50);
    EXPECT_EQ(signals_, 0);
}

TEST_F(ImageLoaderTest, RoomBracketKeepsItsExifForTheOutput)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    REQUIRE_EXIFTOOL();
    // The same three brackets are checked as JPEG and TIFF, so metadata is kept for both formats.
    for (const char* suffix : {"jpg", "tif"}) {
        QStringList files;
        for (const char* ev : {"room_-2", "room_+0", "room_+2"})
            files << testDataPath(QStringLiteral("brackets/room/%1.%2").arg(ev, suffix));
        ImageLoader loader;
        ASSERT_TRUE(loader.load(files, IccProfile(), 1.0f)) << qPrintable(loader.errorText);
        ASSERT_EQ(loader.images.size(), 3u);
        EXPECT_EQ(QFileInfo(loader.images.front()->filePath).baseName(), QStringLiteral("room_+2")) << suffix;
        EXPECT_EQ(QFileInfo(loader.images.back()->filePath).baseName(), QStringLiteral("room_-2")) << suffix;
        EXPECT_TRUE(loader.outputName.endsWith(QStringLiteral("-HDR(3)")));
        ASSERT_FALSE(loader.metadata.isEmpty()) << suffix;

        // The kept metadata is the brightest frame's: 1/30 s.
        auto picture = ImageRgb8::create(8, 8);
        picture->setMetadata(loader.metadata);
        QTemporaryDir out;
        ASSERT_TRUE(picture->saveJpegAs(out.filePath("result.jpg"), 90, true, true, false, false));
        const QByteArray time = runExifToolForTest({"-s3", "-n", "-ExposureTime", out.filePath("result.jpg")});
        EXPECT_NEAR(time.trimmed().toDouble(), 1.0 / 30, 1e-6) << suffix;
    }
}

// ExifTool killed as the kernel kills for memory, on either of the two reads
// of a load (they run at once) or on the one read of a RAW file: the job
// fails with "Out of memory.", never loads without the file's metadata or
// profile.
TEST_F(ImageLoaderTest, AKilledMetadataOrProfileReadFailsTheJobForMemory)
{
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    const QStringList bracket{grey("a.png", 60), grey("b.png", 120), grey("c.png", 180)};
    const struct {
        const char* killed;  // an argument of the run the stand-in ends
        QStringList files;
    } cases[] = {
        {"-exif:all", bracket},
        {"-icc_profile", bracket},
        {"-exif:all", {testDataPath("raw/canon-60d.dng")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.killed + (" " + c.files.first()).toStdString());
        const QString script = dir.filePath(QStringLiteral("exiftool"));
        // The script pads its arguments with spaces and kills itself with SIGKILL only when the
        // chosen argument appears as a whole word; every other run exits 0 with no output.
        ASSERT_TRUE(writeBytes(script, QByteArray("#!/bin/sh\ncase \" $* \" in *' ") + c.killed +
                                           " '*) kill -KILL $$ ;; esac\nexit 0\n"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        overrideExifToolProgram(script);
        ImageLoader loader;
        const bool loaded = loader.load(c.files, IccProfile(), 1.0f);
        // The override is cleared before any check, so later cases and tests run the real program.
        overrideExifToolProgram(QString());
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loader.errorText, QStringLiteral("Out of memory."));
        EXPECT_TRUE(loader.images.empty());
    }
}

}  // namespace
