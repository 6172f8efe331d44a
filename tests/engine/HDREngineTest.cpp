/*
 * Exercises HDREngine mostly with small synthetic exposures. The tests cover the flags and errors
 * that setSourceImages sets, panorama padding, errors and exceptions turned into lastError,
 * synchronous and asynchronous creation, clearing or destroying the engine while a job runs, equal
 * results at different thread counts, and ghost reduction on a real bracket. The asynchronous
 * tests create the Dispatcher first, connect to the completion signals and spin the event loop
 * until the expected count arrives. A successful creation consumes the source images, so each new
 * creation needs setSourceImages again.
 */
#include "engine/HDREngine.h"

#include "engine/common/EngineThreads.h"
#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "image/Image.h"
#include "image/ThreadPool.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRect>
#include <QThread>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// A smooth synthetic scene, exposed by `gain` (linear), through a gamma of 1/2.2.
std::shared_ptr<Image> exposure8(int w, int h, float gain, const QString& path = QStringLiteral("frame.jpg"))
{
    // Radiance grows from 0.02 at the left edge towards the right and is modulated by a sine in y;
    // each channel applies its tint and the gain, clips at 1 and takes the 1/2.2 power. Example:
    // at x = 0 with gain 1 and tint 1, 0.02^(1/2.2) is about 0.169, which gives 43; with gain 4
    // the bright right side clips to 255.
    auto image = ImageRgb8::create(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float radiance = 0.02f + 0.9f * float(x) / float(w) * (0.5f + 0.5f * std::sin(float(y) * 0.2f));
            auto channel = [&](float tint) {
                const float v = std::pow(std::min(1.0f, radiance * tint * gain), 1.0f / 2.2f);
                // The cast truncates rather than rounds.
                return static_cast<unsigned char>(v * 255.0f);
            };
            image->pixel(x, y) = {channel(1.0f), channel(0.8f), channel(0.6f)};
        }
    }
    image->filePath = path;
    // The mean is filled in here, so the engine gets frames that already carry it.
    image->computeMean();
    return image;
}

// Walks the flags and return values of setSourceImages. In each case shown, the return equals
// singleImage: an empty list gives false plus the error, one image gives true, and two distinct
// images give false.
TEST(HDREngine, StateTable)
{
    HDREngine engine;
    EXPECT_EQ(engine.lastError, "No source images.");

    EXPECT_FALSE(engine.setSourceImages({}));
    EXPECT_EQ(engine.lastError, "No source images.");

    EXPECT_TRUE(engine.setSourceImages({exposure8(8, 8, 1.0f)}));
    EXPECT_TRUE(engine.singleImage);
    EXPECT_TRUE(engine.lastError.isEmpty());

    EXPECT_FALSE(engine.setSourceImages({exposure8(8, 8, 1.0f), exposure8(8, 8, 4.0f)}));
    EXPECT_FALSE(engine.singleImage);

    // A RAW file arrives as two decodings of one file.
    EXPECT_TRUE(engine.setSourceImages({exposure8(8, 8, 1.0f, "a.dng"), exposure8(8, 8, 1.0f, "a.dng")}));
    EXPECT_TRUE(engine.rawSource);
    EXPECT_TRUE(engine.singleImage);

    // A .hdr path sets hdrSource and clears rawSource, so each call derives the flags again from
    // the new list.
    engine.setSourceImages({exposure8(8, 8, 1.0f, "a.hdr")});
    EXPECT_TRUE(engine.hdrSource);
    EXPECT_FALSE(engine.rawSource);

    engine.clearSourceImages();
    EXPECT_TRUE(engine.sourceImages.empty());
    EXPECT_EQ(engine.lastError, "No source images.");
    // Clearing empties the list and restores the error, but keeps the source-type flags of the
    // last list.
    EXPECT_TRUE(engine.hdrSource); // flags survive a clear
}

// Each case gives the size, the panorama flag and the expected padding. A non-panorama frame and
// the small sizes here get zero; 1000x500 gets 32 on both axes, 2600x1300 gets 96 and 32, and
// 2600x1400 gets 96 and 64.
TEST(HDREngine, PanoramaPadding)
{
    struct Case { int w, h; bool panorama; int padX, padY; };
    for (const Case c : {Case{32, 100, true, 0, 0}, Case{1000, 500, true, 32, 32}, Case{1000, 500, false, 0, 0},
                         Case{2600, 1300, true, 96, 32}, Case{2600, 1400, true, 96, 64}, Case{33, 33, true, 0, 0}, Case{100, 32, true, 0, 0}}) {
        // Starting at -1 makes a call that leaves an output unwritten fail the check.
        int padX = -1, padY = -1;
        HDREngine::panoramaPadding(c.w, c.h, c.panorama, padX, padY);
        EXPECT_EQ(padX, c.padX) << c.w << "x" << c.h;
        EXPECT_EQ(padY, c.padY) << c.w << "x" << c.h;
    }
}

// With no images, both the creation and the alignment fail straight away with the default error.
TEST(HDREngine, JobsWithoutSourceImagesFailAtOnce)
{
    HDREngine engine;
    EXPECT_FALSE(engine.createHDRImageSync(false, false, true));
    EXPECT_EQ(engine.lastError, "No source images.");
    EXPECT_FALSE(engine.alignSourceImagesSync());
}

// Widths of 40 and 41 are refused by the creation, with hdrImage left null. A mix of 8-bit and
// 16-bit frames of equal size is refused by the alignment.
TEST(HDREngine, MixedSeriesAreRefused)
{
    HDREngine engine;
    engine.setSourceImages({exposure8(40, 30, 1.0f), exposure8(41, 30, 4.0f)});
    EXPECT_FALSE(engine.createHDRImageSync(false, false, true));
    EXPECT_FALSE(engine.lastError.isEmpty());
    EXPECT_EQ(engine.hdrImage, nullptr);

    auto sixteen = ImageRgb16::create(40, 30);
    sixteen->filePath = "b.tif";
    engine.setSourceImages({exposure8(40, 30, 1.0f), sixteen});
    EXPECT_FALSE(engine.alignSourceImagesSync());
    EXPECT_FALSE(engine.lastError.isEmpty());
}

// An image whose mean has to be computed by the engine, and whose computation fails.
class FailingImage : public ImageRgb8 {
public:
    // computeMean always throws, a bad_alloc when outOfMemory is set and a runtime_error
    // otherwise, so the engine's exception handling can be driven from a source image.
    FailingImage(int w, int h, bool outOfMemory) : ImageRgb8(w, h), outOfMemory(outOfMemory) { filePath = "x.jpg"; }
    void computeMean() override
    {
        if (outOfMemory)
            throw std::bad_alloc();
        throw std::runtime_error("sensor on fire: \xc3\xa9");
    }
    bool outOfMemory;
};

// The text of a runtime_error becomes lastError, read as UTF-8. A bad_alloc becomes "Out of
// memory.". The last step shows that a failed job leaves the engine able to merge again.
TEST(HDREngine, ExceptionsBecomeLastError)
{
    HDREngine engine;
    engine.setSourceImages({std::make_shared<FailingImage>(16, 16, false), std::make_shared<FailingImage>(16, 16, false)});
    EXPECT_FALSE(engine.createHDRImageSync(false, false, true));
    EXPECT_EQ(engine.lastError, QString::fromUtf8("sensor on fire: \xc3\xa9"));

    engine.setSourceImages({std::make_shared<FailingImage>(16, 16, true), std::make_shared<FailingImage>(16, 16, true)});
    EXPECT_FALSE(engine.createHDRImageSync(false, false, true));
    EXPECT_EQ(engine.lastError, "Out of memory.");
    // The engine stays usable.
    engine.setSourceImages({exposure8(40, 30, 1.0f)});
    EXPECT_TRUE(engine.createHDRImageSync(false, false, true)) << qPrintable(engine.lastError);
}

// The engine writes its progress into the float given to the constructor. After a successful
// three-frame merge with ghost reduction, the sources have been consumed, so a second creation
// fails with the default error and keeps the earlier picture.
TEST(HDREngine, CreatesAPictureAndASecondCreationFindsNoSources)
{
    float progress = 0.0f;
    HDREngine engine(&progress);
    engine.setSourceImages({exposure8(70, 50, 0.25f), exposure8(70, 50, 1.0f), exposure8(70, 50, 4.0f)});
    ASSERT_TRUE(engine.createHDRImageSync(true, false, true)) << qPrintable(engine.lastError);
    ASSERT_NE(engine.hdrImage, nullptr);
    EXPECT_EQ(engine.hdrImage->width(), 70);
    EXPECT_EQ(engine.hdrImage->height(), 50);
    EXPECT_TRUE(engine.sourceImages.empty());
    EXPECT_EQ(engine.hdrImage->linearSourceFactor, 0.0f);
    EXPECT_EQ(engine.hdrImage->rawSourceFactor, 0.0f);
    EXPECT_GT(progress, 0.5f);

    auto first = engine.hdrImage;
    EXPECT_FALSE(engine.createHDRImageSync(true, false, true));
    EXPECT_EQ(engine.lastError, "No source images.");
    EXPECT_EQ(engine.hdrImage, first);
}

// The extension decides the factors stored on the picture: .dng sets both to 0.2, .hdr sets only
// the linear factor, and .tif sets neither.
TEST(HDREngine, SourceFactorsFollowTheSourceType)
{
    struct Case { const char* path; float linear, raw; };
    for (const Case c : {Case{"a.dng", 0.2f, 0.2f}, Case{"a.hdr", 0.2f, 0.0f}, Case{"a.tif", 0.0f, 0.0f}}) {
        HDREngine engine;
        engine.setSourceImages({exposure8(40, 40, 1.0f, c.path)});
        ASSERT_TRUE(engine.createHDRImageSync(false, false, true)) << qPrintable(engine.lastError);
        EXPECT_EQ(engine.hdrImage->linearSourceFactor, c.linear) << c.path;
        EXPECT_EQ(engine.hdrImage->rawSourceFactor, c.raw) << c.path;
    }
}

// With the panorama flag, the merged picture of 200x100 frames comes back at the source size.
TEST(HDREngine, PanoramaPictureKeepsTheSourceSize)
{
    HDREngine engine;
    engine.setSourceImages({exposure8(200, 100, 0.5f), exposure8(200, 100, 2.0f)});
    ASSERT_TRUE(engine.createHDRImageSync(false, true, true)) << qPrintable(engine.lastError);
    EXPECT_EQ(engine.hdrImage->width(), 200);
    EXPECT_EQ(engine.hdrImage->height(), 100);
}

// The Dispatcher is created before the engine, as in the other asynchronous tests. The lambdas
// count the completions and record whether any ran off the test's own thread. spinUntil runs the
// event loop until the count arrives, so queued completions are delivered here.
TEST(HDREngine, AsynchronousJobsSignalOnTheGuiThread)
{
    Dispatcher::instance();
    HDREngine engine;
    QThread* gui = QThread::currentThread();
    int merged = 0, created = 0, aligned = 0;
    bool createdOk = false, alignedOk = false, offThread = false;
    QObject::connect(&engine, &HDREngine::mergeSourceImagesCompleted, [&] {
        ++merged;
        offThread |= QThread::currentThread() != gui;
    });
    QObject::connect(&engine, &HDREngine::createHDRImageCompleted, [&](bool ok) {
        ++created;
        createdOk = ok;
        offThread |= QThread::currentThread() != gui;
    });
    QObject::connect(&engine, &HDREngine::alignSourceImagesCompleted, [&](bool ok) {
        ++aligned;
        alignedOk = ok;
    });
    engine.setSourceImages({exposure8(64, 48, 0.5f), exposure8(64, 48, 2.0f)});
    engine.alignSourceImages();
    // The alignment's completion is awaited before the creation starts, so the two jobs never
    // overlap.
    ASSERT_TRUE(spinUntil([&] { return aligned == 1; }));
    EXPECT_TRUE(alignedOk) << qPrintable(engine.lastError);
    engine.createHDRImage(false, false, true);
    ASSERT_TRUE(spinUntil([&] { return created == 1; }));
    EXPECT_TRUE(createdOk) << qPrintable(engine.lastError);
    // One creation gives exactly one merge completion, and it comes before the creation's
    // completion has been counted.
    EXPECT_EQ(merged, 1);
    EXPECT_FALSE(offThread);
    EXPECT_NE(engine.hdrImage, nullptr);
}

// A job whose thread the system refuses (a limit on tasks, after the idle
// pools gave theirs back) fails as one without memory: its completion comes
// with false and "Out of memory.", and the next job runs.
TEST(HDREngine, AJobWithoutAThreadFailsAsOutOfMemory)
{
    Dispatcher::instance();
    HDREngine engine;
    int created = 0;
    bool createdOk = true;
    QObject::connect(&engine, &HDREngine::createHDRImageCompleted, [&](bool ok) {
        ++created;
        createdOk = ok;
    });
    engine.setSourceImages({exposure8(64, 48, 0.5f), exposure8(64, 48, 2.0f)});
    // With a start limit of 0, the next job's thread cannot start; -1 lifts the limit again right
    // after the call, which the second creation below needs in order to succeed.
    limitThreadStartsForTesting(0);
    engine.createHDRImage(false, false, true);
    limitThreadStartsForTesting(-1);
    ASSERT_TRUE(spinUntil([&] { return created == 1; }));
    EXPECT_FALSE(createdOk);
    EXPECT_EQ(engine.lastError, "Out of memory.");
    engine.createHDRImage(false, false, true);
    ASSERT_TRUE(spinUntil([&] { return created == 2; }));
    EXPECT_TRUE(createdOk) << qPrintable(engine.lastError);
}

// clearSourceImages returns only after the worker has ended, and it drops the picture. Leaving the
// inner scope destroys the engine before the event loop runs, so any completion the job queued
// must be discarded rather than counted.
TEST(HDREngine, ClearDuringCreationDropsEveryCompletion)
{
    Dispatcher::instance();
    int completions = 0;
    {
        HDREngine engine;
        QObject::connect(&engine, &HDREngine::createHDRImageCompleted, [&](bool) { ++completions; });
        QObject::connect(&engine, &HDREngine::mergeSourceImagesCompleted, [&] { ++completions; });
        engine.setSourceImages({exposure8(300, 200, 0.5f), exposure8(300, 200, 2.0f)});
        engine.createHDRImage(true, false, true);
        engine.clearSourceImages(); // returns after the worker ended
        EXPECT_FALSE(engine.worker.joinable());
        EXPECT_EQ(engine.hdrImage, nullptr);
        EXPECT_EQ(engine.lastError, "No source images.");
    }
    // Completions queued by the job find a stale generation, or no engine at all.
    spinFor(200);
    EXPECT_EQ(completions, 0);
}

// Joining the worker directly leaves its completions queued for a generation that is still
// current. The engine is then destroyed, and spinning the loop delivers them after it is gone; the
// test passes if nothing crashes.
TEST(HDREngine, DestroyingTheEngineWithAQueuedCompletionIsSafe)
{
    Dispatcher::instance();
    {
        HDREngine engine;
        engine.setSourceImages({exposure8(40, 40, 1.0f)});
        engine.createHDRImage(false, false, true);
        engine.worker.join(); // completions are queued now, for a generation that is still current
    }
    spinFor(200); // must not touch the destroyed engine
    SUCCEED();
}

// The PointHDR words of a merge do not depend on the number of workers.
TEST(HDREngine, PictureIsIdenticalAtOneAndManyThreads)
{
    // The same three-frame merge runs at 1 and at 7 engine threads. memcmp compares every byte of
    // each PointHDR, so any difference, even in a single word, counts.
    std::shared_ptr<HDRImage> pictures[2];
    const int counts[2] = {1, 7};
    for (int k = 0; k < 2; ++k) {
        ScopedEngineThreadCount threads(counts[k]);
        HDREngine engine;
        engine.setSourceImages({exposure8(150, 90, 0.25f), exposure8(150, 90, 1.0f), exposure8(150, 90, 4.0f)});
        ASSERT_TRUE(engine.createHDRImageSync(true, false, true)) << qPrintable(engine.lastError);
        pictures[k] = engine.hdrImage;
    }
    const Buffer2D<PointHDR>& a = *pictures[0];
    const Buffer2D<PointHDR>& b = *pictures[1];
    size_t differing = 0;
    // The loops use the 150x90 source size, which the merge keeps because nothing aligns or crops.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 150; ++x)
            differing += std::memcmp(&a.element(x, y), &b.element(x, y), sizeof(PointHDR)) != 0;
    EXPECT_EQ(differing, 0u);
}

} // namespace

namespace {

// An object that appears in the darker exposure only is a ghost: with ghost
// reduction the merged picture in its place stays close to the merge of the
// untouched frames; without it, the object shows.
TEST(HDREngine, GhostReductionRemovesAnObjectOfOneExposure)
{
    // Loads a frame from the room bracket and sets its mean, which the merge needs.
    REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
    auto load = [](const char* name) {
        auto image = Image::load(testDataPath(QString("brackets/room/") + name), false, IccProfile());
        image->computeMean();
        return image;
    };
    // QRect(300, 330, 60, 40) has right() 359 and bottom() 369, so the inclusive loops cover
    // exactly 60 x 40 pixels.
    const QRect patch(300, 330, 60, 40); // on the floor, away from the windows
    // Paints a strongly coloured block into the darker frame only, then merges it with the +0
    // frame with or without ghost reduction.
    auto merged = [&](bool withObject, bool removeGhosts) {
        auto dark = load("room_-2.jpg");
        if (withObject) {
            // The cast relies on the JPEG loading as 8-bit RGB.
            auto& pixels = static_cast<ImageRgb8&>(*dark);
            for (int y = patch.top(); y <= patch.bottom(); ++y)
                for (int x = patch.left(); x <= patch.right(); ++x)
                    pixels.pixel(x, y) = {200, 20, 200};
        }
        HDREngine engine;
        engine.setSourceImages({dark, load("room_+0.jpg")});
        EXPECT_TRUE(engine.createHDRImageSync(removeGhosts, false, true)) << qPrintable(engine.lastError);
        return engine.hdrImage;
    };
    // Compares only the two chroma words of each PointHDR, so a colour object stands out even
    // where brightness changes little; the sum is averaged over the 2400 patch pixels.
    auto patchDifference = [&](const HDRImage& a, const HDRImage& b) {
        double sum = 0;
        for (int y = patch.top(); y <= patch.bottom(); ++y)
            for (int x = patch.left(); x <= patch.right(); ++x)
                sum += std::abs(int(a.element(x, y).cr) - int(b.element(x, y).cr)) +
                       std::abs(int(a.element(x, y).cb) - int(b.element(x, y).cb));
        return sum / (patch.width() * patch.height());
    };
    // The reference has no object; kept and removed both carry it, without and with ghost
    // reduction.
    auto reference = merged(false, true);
    auto kept = merged(true, false);
    auto removed = merged(true, true);
    ASSERT_TRUE(reference && kept && removed);
    const double ghost = patchDifference(*kept, *reference);
    const double residue = patchDifference(*removed, *reference);
    EXPECT_GT(ghost, 500.0);
    // With ghost reduction, what remains of the object must be under a tenth of what shows without
    // it.
    EXPECT_LT(residue, ghost / 10) << "ghost " << ghost << " residue " << residue;
}

} // namespace
