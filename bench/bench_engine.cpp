// Alignment plus creation of an HDR picture from three 24 MP exposures (the
// room bracket enlarged to 6000 pixels across), at 2 threads and at the
// hardware thread count: wall time and peak resident memory per pixel.
// Usage: bench_engine [DATA_DIR [WIDTH [THREADS]]] (a smaller width and one
// thread count suit instruction-count profiles)
#include "RoomBracket.h"
#include "engine/common/EngineThreads.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/Image.h"
#include "image/ThreadPool.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VUO_TEST_DATA_DIR);
    const int width = argc > 2 ? std::atoi(argv[2]) : 6000;
    std::vector<int> threadCounts = {2, hardwareConcurrency()};
    if (argc > 3)
        threadCounts = {std::atoi(argv[3])};
    const std::vector<std::shared_ptr<Image>> frames = loadEnlargedRoomBracket(data, width);
    if (frames.empty())
        return 1;
    const double pixels = double(frames[0]->width()) * frames[0]->height();
    std::printf("frames: 3 x %d x %d (%.1f MP)\n", frames[0]->width(), frames[0]->height(), pixels / 1e6);
    const long baseKiB = peakResidentKiB();

    for (int threads : threadCounts) {
        ScopedEngineThreadCount scope(threads);
        std::vector<std::shared_ptr<Image>> series;
        for (auto& f : frames)
            series.push_back(f->scaledCopy(1.0f, false)); // alignment and ghosts change frames in place
        for (size_t i = 0; i < series.size(); ++i) {
            series[i]->filePath = frames[i]->filePath;
            series[i]->mean = frames[i]->mean;
        }
        HDREngine engine;
        engine.setSourceImages(series);
        series.clear();
        const auto start = std::chrono::steady_clock::now();
        const bool aligned = engine.alignSourceImagesSync();
        const auto mid = std::chrono::steady_clock::now();
        const bool created = engine.createHDRImageSync(true, false, true);
        const auto end = std::chrono::steady_clock::now();
        const double alignSeconds = std::chrono::duration<double>(mid - start).count();
        const double totalSeconds = std::chrono::duration<double>(end - start).count();
        std::printf("%d threads: %s, align %.2f s, align + create %.2f s (%.1f MP/s), peak %.1f bytes/pixel"
                    " (%.1f beyond the loaded frames)\n",
                    threads, aligned && created ? "ok" : qPrintable(engine.lastError), alignSeconds, totalSeconds,
                    pixels / 1e6 / totalSeconds, peakResidentKiB() * 1024.0 / pixels,
                    (peakResidentKiB() - baseKiB) * 1024.0 / pixels);
    }
    return 0;
}
