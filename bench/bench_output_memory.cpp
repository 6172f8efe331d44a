// The resident peak of each step after a merge, per pixel, as its claim is
// sized: the room bracket enlarged to WIDTH pixels across is merged, and the
// picture is then saved as JPEG and as 8- and 16-bit TIFF, shown through a
// scaled view and turned. For each step: its peak over what the process held
// before it (the peak is reset through /proc/self/clear_refs), and what it
// keeps after it.
// Also what the readings of one claim cost.
// Usage: bench_output_memory [DATA_DIR [WIDTH [THREADS]]]
#include "RoomBracket.h"
#include "engine/common/EngineThreads.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/MemoryBudget.h"
#include "image/PixelBlocks.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

long statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    return 0;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

void measure(const char* name, double pixels, const std::function<void()>& step)
{
    trimPixelBlocks();
    resetPeak();
    const long before = statusKiB("VmRSS:");
    const long anonBefore = statusKiB("RssAnon:");
    step();
    trimPixelBlocks();
    const long peak = statusKiB("VmHWM:");
    const long anonAfter = statusKiB("RssAnon:");
    std::printf("%-22s peak %6.2f  kept %6.2f bytes/pixel (held before %.1f)\n", name,
                (peak - before) * 1024.0 / pixels, (anonAfter - anonBefore) * 1024.0 / pixels,
                anonBefore * 1024.0 / pixels);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VUO_TEST_DATA_DIR);
    const int width = argc > 2 ? std::atoi(argv[2]) : 6000;
    ScopedEngineThreadCount threads(argc > 3 ? std::atoi(argv[3]) : hardwareConcurrency());
    {
        // What one claim's readings cost: every claim reads them afresh.
        const auto start = std::chrono::steady_clock::now();
        uint64_t left = 0;
        for (int i = 0; i < 1000; ++i)
            left = std::min(left - 1, MemoryBudget::process().available());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("readings: %.3f ms each (%llu MB left)\n", seconds, static_cast<unsigned long long>(left >> 20));
    }
    std::vector<std::shared_ptr<Image>> frames = loadEnlargedRoomBracket(data, width);
    if (frames.empty())
        return 1;
    const double pixels = double(frames[0]->width()) * frames[0]->height();
    std::printf("frames: 3 x %d x %d (%.1f MP)\n", frames[0]->width(), frames[0]->height(), pixels / 1e6);

    HDREngine engine;
    engine.setSourceImages(frames);
    frames.clear();
    measure("merge", pixels, [&] { engine.createHDRImageSync(false, false, true); });
    std::shared_ptr<HDRImage> picture = engine.hdrImage;
    engine.hdrImage.reset();
    if (!picture)
        return 1;
    const ToneMapParams params = buildToneMapParams(*defaultPreset());
    picture->setToneMapParams(params);
    QTemporaryDir folder;
    measure("save JPEG", pixels, [&] {
        picture->saveJpegWith(folder.filePath(QStringLiteral("a.jpg")), 90, false, false, false, params);
    });
    measure("save TIFF 8-bit", pixels, [&] {
        picture->saveTiffWith(folder.filePath(QStringLiteral("a8.tif")), true, false, false, false, params, false);
    });
    measure("save TIFF 16-bit", pixels, [&] {
        picture->saveTiffWith(folder.filePath(QStringLiteral("a16.tif")), false, false, false, false, params, false);
    });
    std::shared_ptr<HDRImage> preview;
    measure("scaled view 1/4", pixels, [&] { preview = HDRImage::createScaledView(*picture, 0.25f, true); });
    // A screen's worth of each, as the window shows them.
    auto show = [](HDRImage& image) {
        const int w = std::min(1500, image.width()), h = std::min(1000, image.height());
        QImage shown(w, h, QImage::Format_ARGB32);
        image.renderArgb32([&](int y) { return shown.scanLine(y); }, 0, 0, w, h, 1.0f, nullptr);
    };
    measure("render view", pixels, [&] { show(*preview); });
    preview.reset();
    // The editor's scaled copies, per pixel of the copy: an eager one, and a
    // lazy one scrolled over all of it (what its claim is for).
    for (const float s : {0.25f, 0.6666667f}) {
        const double copyPixels = double(int(picture->width() * s)) * int(picture->height() * s);
        measure(s < 0.5f ? "copy 1/4 per copy px" : "view 2/3 per copy px", copyPixels, [&] {
            preview = s < 0.5f ? HDRImage::createScaled(*picture, s, true) : HDRImage::createScaledView(*picture, s, true);
            const int w = preview->width(), h = preview->height();
            QImage shown(w, 256, QImage::Format_ARGB32);
            for (int y = 0; y < h; y += 256)
                preview->renderArgb32([&](int row) { return shown.scanLine(row); }, 0, y, w, std::min(256, h - y),
                                      1.0f, nullptr);
        });
        preview.reset();
    }
    measure("render picture 1:1", pixels, [&] { show(*picture); });
    measure("turn left", pixels, [&] { picture->rotateLeft(); });
    measure("flip", pixels, [&] { picture->flipHorizontal(); });
    return 0;
}
