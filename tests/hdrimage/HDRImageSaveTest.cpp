// Saving a picture under a given parameter block: the files hold that look at
// full precision, and the picture's own block and display stay as they were.
#include "PictureFixtures.h"
#include "ToneMapFixtures.h"

#include "imagefiles/FileFixtures.h"
#include "imagefiles/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <random>
#include <set>
#include <thread>

namespace {

// Seed and range select the random layer; SetUp builds two different blocks from seeds 1 and 2.
std::unique_ptr<ToneMapParams> look(unsigned seed, float range)
{
    std::mt19937 rng(seed);
    auto p = fixtures::neutralParams();
    fixtures::randomLayer(p->preset, rng, range, true);
    return p;
}

class HDRImageSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_EXIFTOOL();
        picture = fixtures::syntheticPicture(75, 50);
        shown = look(1, 0.3f);
        saving = look(2, 0.6f);
        // Only `shown` is applied to the picture; `saving` is passed to the save calls alone.
        picture->setToneMapParams(*shown);
    }
    // Paths inside the temporary folder, which QTemporaryDir removes when the fixture is
    // destroyed.
    QString target(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
    std::shared_ptr<HDRImage> picture;
    std::unique_ptr<ToneMapParams> shown, saving;
};

// The picture rendered under `block` at full precision, on a copy of its pixels.
std::shared_ptr<ImageRgb16> expected16(const HDRImage& picture, const ToneMapParams& block)
{
    // The pixels go into a separate picture, so setting the block there leaves the original's
    // parameters and caches untouched.
    Buffer2D<PointHDR> pixels(picture.width(), picture.height());
    copyBuffer(picture, pixels);
    auto copy = HDRImage::create(pixels, false);
    copy->setToneMapParams(block);
    auto out = ImageRgb16::create(picture.width(), picture.height());
    copy->convertToRgb16(*out);
    return out;
}

TEST_F(HDRImageSave, SixteenBitTiffHoldsTheGivenLookAtFullPrecision)
{
    picture->renderTilesRgbx8(0, 0, 75, 50, picture->rendered);
    const int version = picture->renderVersion;
    ASSERT_TRUE(picture->saveTiffWith(target("look.tif"), false, false, false, false, *saving, false));
    // A byte comparison: the picture's block must still equal `shown` after saving under `saving`.
    EXPECT_EQ(0, std::memcmp(&picture->toneMapParams, shown.get(), sizeof(ToneMapParams)));
    EXPECT_EQ(picture->renderVersion, version); // the display cache is untouched
    EXPECT_TRUE(picture->isSaved());
    EXPECT_EQ(picture->filePath, target("look.tif"));

    const std::shared_ptr<Image> read = Image::load(target("look.tif"), false, IccProfile());
    ASSERT_EQ(read->pixelFormat(), Rgb16);
    ASSERT_EQ(read->width(), 75);
    ASSERT_EQ(read->height(), 50);
    const auto wantImage = expected16(*picture, *saving);
    const ImageRgb16& want = *wantImage;
    const auto& got = static_cast<const ImageRgb16&>(*read);
    // Counts distinct green values; more than 256 shows the file keeps precision that an 8-bit
    // render could not hold.
    std::set<int> levels;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 75; ++x) {
            ASSERT_EQ(got.pixel(x, y).r, want.pixel(x, y).r) << x << "," << y;
            ASSERT_EQ(got.pixel(x, y).g, want.pixel(x, y).g) << x << "," << y;
            ASSERT_EQ(got.pixel(x, y).b, want.pixel(x, y).b) << x << "," << y;
            levels.insert(got.pixel(x, y).g);
        }
    EXPECT_GT(levels.size(), 256u); // more levels than 8-bit values could give
}

TEST_F(HDRImageSave, JpegHoldsTheGivenLookAndPanoramaTags)
{
    picture->panorama = true;
    // The picture shows the neutral preset, yet the file must carry the `saving` look.
    picture->setNeutralPreset(true);
    ASSERT_TRUE(picture->saveJpegWith(target("look.jpg"), 100, false, false, false, *saving));
    EXPECT_TRUE(picture->neutralPresetOn); // the picture keeps what it shows
    const std::shared_ptr<Image> read = Image::load(target("look.jpg"), false, IccProfile());
    ASSERT_EQ(read->width(), 75);
    ASSERT_EQ(read->height(), 50);
    const auto wantImage = expected16(*picture, *saving);
    const ImageRgb16& want = *wantImage;
    ImageRgb8 got(75, 50);
    read->convertToRgb8(got);
    double error = 0.0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 75; ++x)
            error += std::abs(int(got.pixel(x, y).g) - int(want.pixel(x, y).g / 257));
    EXPECT_LT(error / (75 * 50), 3.0); // JPEG at quality 100

    // -j makes exiftool print a JSON array with one object per file, and -G1 prefixes each tag
    // name with its group.
    const QByteArray json = runExifToolForTest({"-j", "-G1", target("look.jpg")});
    const QJsonObject tags = QJsonDocument::fromJson(json).array().at(0).toObject();
    EXPECT_EQ(tags.value("XMP-GPano:ProjectionType").toString(), QStringLiteral("equirectangular"));
}

TEST_F(HDRImageSave, SideExportKeepsTheEarlierSaveForResave)
{
    ASSERT_TRUE(picture->saveJpegWith(target("user.jpg"), 90, false, false, false, *saving));
    // The final argument of true is expected to keep filePath at the earlier JPEG, so resaveWith
    // writes user.jpg again after it is deleted.
    ASSERT_TRUE(picture->saveTiffWith(target("editor.tif"), false, false, false, false, *saving, true));
    EXPECT_EQ(picture->filePath, target("user.jpg"));
    QFile::remove(target("user.jpg"));
    ASSERT_TRUE(picture->resaveWith(*shown));
    EXPECT_TRUE(QFileInfo::exists(target("user.jpg")));
}

TEST_F(HDRImageSave, ResaveWithoutEarlierSaveFails)
{
    EXPECT_FALSE(picture->resaveWith(*saving));
    // With no earlier save, resaveWith fails and leaves this exact message.
    EXPECT_EQ(picture->errorText, QStringLiteral("Parameters for saving not exist."));
}

TEST_F(HDRImageSave, DisplayRendersWhileSaving)
{
    // The display keeps rendering the picture's own block while a save of
    // another block runs on a second thread.
    const auto savedLookImage = expected16(*picture, *saving);
    const ImageRgb16& savedLook = *savedLookImage;
    std::atomic<bool> done{false};
    bool ok = false;
    // The save runs on a second thread while this thread keeps rendering the same picture.
    std::thread saver([&] {
        ok = picture->saveTiffWith(target("parallel.tif"), false, false, false, false, *saving, false);
        done = true;
    });
    int renders = 0;
    // Loops until the save ends, and runs at least once even if it finished first.
    while (!done || renders == 0) {
        // Invalidating on every pass makes each render run the kernel again, so display rendering
        // overlaps the save.
        picture->invalidate();
        picture->renderTilesRgbx8(0, 0, 75, 50, picture->rendered);
        ++renders;
    }
    saver.join();
    ASSERT_TRUE(ok);
    const std::shared_ptr<Image> read = Image::load(target("parallel.tif"), false, IccProfile());
    const auto& got = static_cast<const ImageRgb16&>(*read);
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 75; x += 5)
            ASSERT_EQ(got.pixel(x, y).b, savedLook.pixel(x, y).b) << x << "," << y;
    ImageRgb8 display(75, 50);
    picture->convertToRgb8(display);
    // The display cache must still hold the picture's own look, equal to its 8-bit conversion.
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 75; x += 5)
            ASSERT_EQ(picture->rendered.pixel(x, y).r, display.pixel(x, y).r) << x << "," << y;
}

} // namespace
