// The engine end to end on real files: load, align, merge, tone-map under the
// Default preset, and judge the picture by its statistics.
#include "engine/HDREngine.h"

#include "hdrimage/HDRImage.h"
#include "image/Image.h"
#include "imagefiles/ImageLoader.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"

#include "TestSupport.h"

#include <QImage>

#include <cmath>

namespace {

// Statistics of one 8-bit rendering, filled by renderDefault: meanLevel averages all three
// channels over all pixels, and the two shares are fractions of the pixel count from 0 to 1 whose
// pixels have every channel at the extreme.
struct Rendering {
    int width = 0, height = 0;
    double meanLevel = 0;   // mean of R, G, B over the picture, 0..255
    double darkShare = 0;   // pixels with every channel below 3
    double brightShare = 0; // pixels with every channel above 252
};

// Applies the parameters built from the Default preset before converting, so every test judges the
// same settings. It then walks the 8-bit result once, summing channels, counting dark and bright
// pixels and copying each pixel into a PNG. Example: a 2x1 picture of (0,0,0) and (255,255,255)
// sums to 765, so meanLevel is 765 / 6 = 127.5, and darkShare and brightShare are both 0.5.
Rendering renderDefault(HDRImage& picture, const QString& pngPath)
{
    picture.setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    ImageRgb8 out(picture.width(), picture.height());
    picture.convertToRgb8(out);
    Rendering r;
    r.width = out.width();
    r.height = out.height();
    QImage png(r.width, r.height, QImage::Format_RGB888);
    double sum = 0;
    long dark = 0, bright = 0;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const ColorRgb8 p = out.pixel(x, y);
            sum += p.r + p.g + p.b;
            // A bool adds as 0 or 1, so a pixel counts only when all three channels pass.
            dark += p.r < 3 && p.g < 3 && p.b < 3;
            bright += p.r > 252 && p.g > 252 && p.b > 252;
            png.setPixel(x, y, qRgb(p.r, p.g, p.b));
        }
    }
    // The pixel count is taken in double, so the product of the sides cannot overflow int.
    const double n = double(r.width) * r.height;
    r.meanLevel = sum / (3 * n);
    r.darkShare = dark / n;
    r.brightShare = bright / n;
    // The result of save is not checked; the returned statistics come from the converted picture,
    // not from the file.
    png.save(pngPath);
    return r;
}

// Resolves each path under the test data, loads the frames, optionally aligns them and merges
// them. EXPECT rather than ASSERT lets a failed step be reported while the function still returns
// engine.hdrImage, which may then be null; callers check for that. Ghost reduction, the first
// argument of the creation, is asked for only when the engine holds more than one image.
std::shared_ptr<HDRImage> mergeRealFiles(const QStringList& relativePaths, bool align)
{
    QStringList files;
    for (const QString& p : relativePaths)
        files << testDataPath(p);
    ImageLoader loader;
    EXPECT_TRUE(loader.load(files, IccProfile(), 1.0f)) << qPrintable(loader.errorText);
    HDREngine engine;
    engine.setSourceImages(loader.images);
    if (align) {
        EXPECT_TRUE(engine.alignSourceImagesSync()) << qPrintable(engine.lastError);
    }
    EXPECT_TRUE(engine.createHDRImageSync(!engine.singleImage, false, true)) << qPrintable(engine.lastError);
    return engine.hdrImage;
}

// Loose bounds that reject a picture that is mostly black, mostly white or far too dark or too
// bright on average; `what` labels the failure.
void expectPlausible(const Rendering& r, const char* what)
{
    EXPECT_GT(r.meanLevel, 40.0) << what;
    EXPECT_LT(r.meanLevel, 215.0) << what;
    EXPECT_LT(r.darkShare, 0.5) << what;
    EXPECT_LT(r.brightShare, 0.5) << what;
}

// Runs the same three-exposure bracket as JPEG and as TIFF with alignment, checking the crop, the
// tone-mapped statistics and that neither format counts as a linear source.
TEST(HDREngineRealFiles, RoomBracketJpegAndTiff)
{
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    for (const char* suffix : {"jpg", "tif"}) {
        const QString s = QString::fromLatin1(suffix);
        auto picture = mergeRealFiles({"brackets/room/room_-2." + s, "brackets/room/room_+0." + s, "brackets/room/room_+2." + s},
                             true);
        ASSERT_NE(picture, nullptr) << suffix;
        // The alignment crops the frames to their common area: at most a few pixels.
        EXPECT_GE(picture->width(), 676 - 12);
        EXPECT_GE(picture->height(), 449 - 12);
        // The PNG is written under the build directory, one per format.
        const Rendering r = renderDefault(*picture, QString("%1/room-%2.png").arg(VUO_BINARY_DIR, s));
        expectPlausible(r, suffix);
        EXPECT_EQ(picture->linearSourceFactor, 0.0f);
    }
}

// A single RAW file is merged without alignment; both source factors come out at 0.2, unlike the
// bracket above.
TEST(HDREngineRealFiles, SingleRawFile)
{
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    auto picture = mergeRealFiles({"raw/canon-60d.dng"}, false);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->linearSourceFactor, 0.2f);
    EXPECT_EQ(picture->rawSourceFactor, 0.2f);
    expectPlausible(renderDefault(*picture, QString("%1/raw.png").arg(VUO_BINARY_DIR)), "raw");
}

// A Radiance file keeps its 141 x 980 size; it counts as linear (0.2) but not as RAW (0.0).
TEST(HDREngineRealFiles, RadianceFile)
{
    REQUIRE_TEST_DATA("hdr/sample.hdr");
    auto picture = mergeRealFiles({"hdr/sample.hdr"}, false);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 141);
    EXPECT_EQ(picture->height(), 980);
    EXPECT_EQ(picture->linearSourceFactor, 0.2f);
    EXPECT_EQ(picture->rawSourceFactor, 0.0f);
    expectPlausible(renderDefault(*picture, QString("%1/hdr.png").arg(VUO_BINARY_DIR)), "hdr");
}

} // namespace
