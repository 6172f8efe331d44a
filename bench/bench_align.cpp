// Alignment alone of three exposures (the room bracket enlarged to 6000
// pixels across, 24 MP): the wall time of alignExposures, best and median of
// a few runs, each on fresh copies of the frames, and the process CPU time
// of the fastest run (less sensitive to a loaded machine).
// Usage: bench_align [DATA_DIR [WIDTH [THREADS [RUNS]]]]
// RUNS 0 only loads the frames: `perf stat` of N runs minus that of 0 runs
// counts the alignment alone, which a loaded machine disturbs far less than
// the wall time.
#include "RoomBracket.h"
#include "engine/align/Alignment.h"
#include "engine/common/EngineThreads.h"
#include "image/Image.h"
#include "image/ThreadPool.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString data = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VUO_TEST_DATA_DIR);
    const int width = argc > 2 ? std::atoi(argv[2]) : 6000;
    const int threads = argc > 3 ? std::atoi(argv[3]) : hardwareConcurrency();
    const int runs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 5;
    const std::vector<std::shared_ptr<Image>> frames = loadEnlargedRoomBracket(data, width);
    if (frames.empty())
        return 1;
    std::printf("frames: 3 x %d x %d, %d threads\n", frames[0]->width(), frames[0]->height(), threads);

    ScopedEngineThreadCount scope(threads);
    std::vector<double> seconds;
    double bestCpu = 0.0;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::shared_ptr<Image>> series;
        for (auto& f : frames) {
            series.push_back(f->scaledCopy(1.0f, false)); // alignment changes frames in place
            series.back()->filePath = f->filePath;
            series.back()->mean = f->mean;
        }
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        alignExposures(series, false, [] { return true; }, nullptr);
        const auto end = std::chrono::steady_clock::now();
        const double cpu = cpuSeconds() - cpuStart;
        seconds.push_back(std::chrono::duration<double>(end - start).count());
        if (seconds.back() <= *std::min_element(seconds.begin(), seconds.end()))
            bestCpu = cpu;
        std::printf("run %d: %.3f s, %.2f CPU-s (%d x %d after the crop)\n", run, seconds.back(), cpu,
                    series[0]->width(), series[0]->height());
    }
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty())
        std::printf("align: best %.3f s (%.2f CPU-s), median %.3f s\n", seconds.front(), bestCpu,
                    seconds[seconds.size() / 2]);
    shutdownThreadPools();
    return 0;
}
