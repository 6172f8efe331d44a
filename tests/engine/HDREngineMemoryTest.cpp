// The memory a merge claims before it starts: below what it takes, and
// under a limit on the test's own address space a merge that cannot fit is
// refused with "Out of memory." before its first step (the alignment before
// it too), while one that fits still runs.
#include "engine/HDREngine.h"

#include "hdrimage/HDRImage.h"
#include "image/Image.h"
#include "image/PixelBlocks.h"

#include "MemoryLimit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr uint64_t kMergeMebibyte = uint64_t(1) << 20;

// Two exposures of a 6-megapixel gradient; the engine holds them alone.
std::vector<std::shared_ptr<Image>> twoExposures(int width, int height)
{
    std::vector<std::shared_ptr<Image>> images;
    for (int k = 1; k <= 2; ++k) {
        auto image = ImageRgb8::create(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto v = static_cast<unsigned char>(std::min(255, k * (x + y) * 200 / (width + height)));
                image->pixel(x, y) = {v, v, v};
            }
        image->filePath = QStringLiteral("frame.jpg");
        image->computeMean();
        images.push_back(image);
    }
    return images;
}

// A field of /proc/self/status in bytes; -1 when unknown.
int64_t statusBytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Starts the peak resident size (VmHWM) afresh; false where the kernel does not let it.
bool resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

} // namespace

// What the alignment and the merge claim covers what they take (the resident
// peak each adds to what the process holds), for sources of each pixel format,
// one or several: a claim below it would let the process be killed halfway.
// It is not far above it either, or work that fits would be refused.
TEST(HDREngineMemory, TheClaimsCoverWhatTheAlignmentAndTheMergeTake)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory is resident too";
    struct Case {
        const char* what;
        int count;
        int format;
    };
    const double pixels = 3000.0 * 2000.0;
    for (const Case& c : {Case{"one 8-bit", 1, Rgb8}, Case{"three 8-bit", 3, Rgb8}, Case{"two 16-bit", 2, Rgb16},
                          Case{"one float", 1, RgbFloat}, Case{"two float", 2, RgbFloat}}) {
        SCOPED_TRACE(c.what);
        HDREngine engine;
        {
            std::vector<std::shared_ptr<Image>> sources;
            for (const auto& image : twoExposures(3000, 2000)) {
                std::shared_ptr<Image> typed = image;
                if (c.format == Rgb16) {
                    auto converted = ImageRgb16::create(3000, 2000);
                    image->convertToRgb16(*converted);
                    typed = converted;
                } else if (c.format == RgbFloat) {
                    auto converted = ImageRgbFloat::create(3000, 2000);
                    image->convertToRgbFloat(*converted);
                    typed = converted;
                }
                typed->filePath = c.format == RgbFloat ? QStringLiteral("frame.exr") : QStringLiteral("frame.tif");
                typed->computeMean();
                sources.push_back(typed);
            }
            while (int(sources.size()) < c.count)
                sources.push_back(sources.back());
            sources.resize(size_t(c.count));
            engine.setSourceImages(sources);
        }
        for (auto& image : engine.sourceImages)
            if (image.use_count() > 1)
                image = image->scaledCopy(1.0f, false);
        const int64_t claimed = int64_t(HDREngine::creationMemory(engine.sourceImages));
        const auto peakOf = [&](const std::function<bool()>& step) -> int64_t {
            trimPixelBlocks();
            malloc_trim(0);
            if (!resetResidentPeak())
                return -1;
            const int64_t before = statusBytes("VmRSS:");
            if (!step())
                return 0;
            return statusBytes("VmHWM:") - before;
        };
        if (c.count > 1) {
            const int64_t aligned = peakOf([&] { return engine.alignSourceImagesSync(); });
            if (aligned < 0)
                GTEST_SKIP() << "the peak resident size cannot be started afresh here";
            EXPECT_GT(aligned, 0) << qPrintable(engine.lastError);
            EXPECT_GE(claimed, aligned) << aligned / pixels << " bytes a pixel";
        }
        const int64_t created = peakOf([&] { return engine.createHDRImageSync(c.count > 1, false, true); });
        if (created < 0)
            GTEST_SKIP() << "the peak resident size cannot be started afresh here";
        ASSERT_GT(created, 0) << qPrintable(engine.lastError);
        EXPECT_GE(claimed, created) << created / pixels << " bytes a pixel";
        EXPECT_LT(claimed, created + created / 4) << claimed / pixels << " against " << created / pixels;
        std::printf("%s: merge %.2f, claim %.2f bytes a pixel\n", c.what, created / pixels, claimed / pixels);
        engine.clearSourceImages();
        trimPixelBlocks();
    }
}

TEST(HDREngineMemory, AMergeThatCannotFitIsRefusedBeforeItsFirstStep)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    float progress = 0.0f;
    HDREngine engine(&progress);
    // The pools' threads exist before the limit is set.
    engine.setSourceImages(twoExposures(64, 48));
    ASSERT_TRUE(engine.createHDRImageSync(true, false, true));
    engine.clearSourceImages();
    trimPixelBlocks();

    // Some 45 bytes a pixel at the peak, 270 MB: 100 MB are far too few.
    engine.setSourceImages(twoExposures(3000, 2000));
    progress = 0.0f;
    bool aligned = true, created = true;
    QString alignmentError;
    {
        const AddressSpaceHeadroom limit(100 * kMergeMebibyte);
        ASSERT_TRUE(limit.active());
        aligned = engine.alignSourceImagesSync();
        alignmentError = engine.lastError;
        engine.lastError.clear();
        created = engine.createHDRImageSync(true, false, true);
    }
    EXPECT_FALSE(aligned);
    EXPECT_EQ(alignmentError, QStringLiteral("Out of memory."));
    EXPECT_FALSE(created);
    EXPECT_EQ(engine.lastError, QStringLiteral("Out of memory."));
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(engine.sourceImages.size(), 2u);

    // 1 GB holds it.
    {
        const AddressSpaceHeadroom limit(1024 * kMergeMebibyte);
        ASSERT_TRUE(limit.active());
        created = engine.createHDRImageSync(true, false, true);
    }
    ASSERT_TRUE(created) << qPrintable(engine.lastError);
    EXPECT_EQ(engine.hdrImage->width(), 3000);
    EXPECT_EQ(engine.hdrImage->height(), 2000);
    engine.clearSourceImages();
    trimPixelBlocks();
}
