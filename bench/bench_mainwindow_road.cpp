// The main window's opening road against the console program's on the same
// 24-megapixel bracket (the bundled room bracket enlarged to 6000 x 4000, its
// EXIF kept, as bench/peers.sh makes it), alternately in one process:
//   console  ImageLoader::load, HDREngine::alignSourceImagesSync, createHDRImageSync
//   GUI      MainWindow::acceptCommandLine ("-x1" and the files) to the end of
//            the view's first paint of the merged picture
// and, for the GUI, the time from createHDRImageCompleted to that paint.
// Memory: resident bytes per picture pixel with the picture shown, above the
// empty window (both after malloc_trim, so freed merge buffers do not count).
// Goals on 8 threads and on 2 (taskset -c 0,1): GUI / console at most 1.10;
// painted within 300 ms (8) and 800 ms (2) of the completion; at most 48 bytes
// per pixel. Usage: bench_mainwindow_road [pairs, default 3]
#include "ScratchHome.h"

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageLoader.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The enlarged frames in `folder`, with the sources' EXIF (exposure times).
QStringList makeBracket(const QString& folder)
{
    QStringList files;
    for (const char* ev : {"-2", "+0", "+2"}) {
        const QString source = QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_%1.jpg").arg(QLatin1String(ev));
        const QString target = folder + QStringLiteral("/big_%1.jpg").arg(QLatin1String(ev));
        const QImage large = QImage(source).scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImageWriter writer(target, "jpeg");
        writer.setQuality(92);
        if (large.isNull() || !writer.write(large))
            return {};
        QProcess exif;
        exif.start(exifToolProgram(), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                       QStringLiteral("-TagsFromFile"), source, QStringLiteral("-exif:all"), target});
        exif.waitForFinished(60000);
        files << target;
    }
    return files;
}

// Seconds of CPU time the whole process has used: unlike the wall time, it
// hardly depends on what else the machine runs.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? size_t(fields[1].toULongLong()) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

double consoleRoad(const CommandLine& line)
{
    QElapsedTimer clock;
    clock.start();
    ImageLoader loader;
    if (!loader.load(line.sourceFiles, IccProfile(), line.scale))
        return -1;
    HDREngine engine;
    engine.setSourceImages(loader.images);
    loader.clear();
    if (line.alignImages && !engine.alignSourceImagesSync())
        return -1;
    if (!engine.createHDRImageSync(line.removeGhosts, line.panoramaMode, line.autoLuminance))
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// Ends the view's first paint that shows a picture and notes when it ended.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(ImageArea* view)
        : view(view)
    {
        view->installEventFilter(this);
    }
    void arm(QElapsedTimer* clock, QEventLoop* loop)
    {
        this->clock = clock;
        this->loop = loop;
        paintedAt = -1;
    }
    double paintedAt = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !clock || paintedAt >= 0 || !view->displayedImage())
            return false;
        static_cast<QObject*>(view)->event(event);
        paintedAt = clock->nsecsElapsed() / 1e9;
        if (loop)
            loop->quit();
        return watched == view;
    }

private:
    ImageArea* view;
    QElapsedTimer* clock = nullptr;
    QEventLoop* loop = nullptr;
};

struct GuiRun {
    double seconds = -1;    // acceptCommandLine to the end of the first paint
    double afterDone = -1;  // createHDRImageCompleted to the end of that paint
};

GuiRun guiRoad(MainWindow& window, FirstPaint& probe, double* completedAt, const QStringList& arguments)
{
    window.closeImage(); // nothing to ask about before the next open
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    *completedAt = -1;
    // The GUI thread sleeps between events, as in the program: a polling
    // loop here would take a core from the merge.
    QEventLoop loop;
    probe.arm(&clock, &loop);
    QElapsedTimer* held = &clock;
    QMetaObject::Connection noted = QObject::connect(
        window.engine(), &HDREngine::createHDRImageCompleted, &window, [completedAt, held](bool) {
            *completedAt = held->nsecsElapsed() / 1e9;
        });
    // Ours before the window's slot, so the completion is timed as it arrives.
    QObject::disconnect(window.engine(), &HDREngine::createHDRImageCompleted, &window,
                        &MainWindow::hdrEngineCreateHDRImageCompleted);
    QObject::connect(window.engine(), &HDREngine::createHDRImageCompleted, &window,
                     &MainWindow::hdrEngineCreateHDRImageCompleted);
    window.acceptCommandLine(CommandLine(arguments, false));
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    if (probe.paintedAt < 0)
        loop.exec();
    QObject::disconnect(noted);
    GuiRun run;
    if (probe.paintedAt >= 0 && *completedAt >= 0) {
        run.seconds = probe.paintedAt;
        run.afterDone = probe.paintedAt - *completedAt;
    }
    probe.arm(nullptr, nullptr);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    ScratchHome home;
    QApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    setSrgbToMonitorTransform(true);
    qApp->setStyleSheet(loadStyleSheet());
    QApplication::setStyle(new Style);

    QTemporaryDir folder;
    std::fprintf(stderr, "making the 6000 x 4000 bracket...\n");
    const QStringList files = makeBracket(folder.path());
    if (files.size() != 3) {
        std::fprintf(stderr, "cannot make the bracket\n");
        return 1;
    }
    const QStringList arguments = QStringList{QStringLiteral("VUO-HDR-Wenda"), QStringLiteral("-x1")} + files;
    const CommandLine line(arguments, false);

    MainWindow window;
    window.StyledWindow::window()->setGeometry(0, 0, 1920, 1080);
    window.showWindow();
    FirstPaint probe(window.form()->imageArea);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const size_t emptyWindow = residentBytes();

    double completedAt = -1;
    std::vector<double> console, gui, afterDone, cpuRatios;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    std::printf("cores allowed: %d\n", CPU_COUNT(&allowed));
    std::printf("%-6s %12s %12s %10s %18s %14s %14s %10s\n", "pair", "console (s)", "GUI (s)", "GUI/cons",
                "done->paint (ms)", "console CPU s", "GUI CPU s", "CPU ratio");
    for (int pair = 0; pair < pairs; ++pair) {
        const double cpu0 = processCpuSeconds();
        const double c = consoleRoad(line);
        const double cpu1 = processCpuSeconds();
        const GuiRun g = guiRoad(window, probe, &completedAt, arguments);
        const double cpu2 = processCpuSeconds();
        if (pair == 0) {
            for (int i = 0; i < 50; ++i)
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            const size_t shown = residentBytes();
            const double pixels = window.picture() ? double(window.picture()->width()) * window.picture()->height() : 0;
            std::printf("memory: empty window %.0f MB, picture shown %.0f MB, %.1f bytes per pixel above the empty "
                        "window (goal at most 48)\n",
                        emptyWindow / 1048576.0, shown / 1048576.0,
                        pixels > 0 ? (double(shown) - double(emptyWindow)) / pixels : 0.0);
        }
        if (c < 0 || g.seconds < 0) {
            std::fprintf(stderr, "a road failed\n");
            return 1;
        }
        console.push_back(c);
        gui.push_back(g.seconds);
        afterDone.push_back(g.afterDone);
        cpuRatios.push_back((cpu2 - cpu1) / (cpu1 - cpu0));
        std::printf("%-6d %12.3f %12.3f %10.3f %18.1f %14.2f %14.2f %10.3f\n", pair + 1, c, g.seconds, g.seconds / c,
                    g.afterDone * 1e3, cpu1 - cpu0, cpu2 - cpu1, cpuRatios.back());
        std::fflush(stdout);
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < gui.size(); ++i)
        ratios.push_back(gui[i] / console[i]);
    std::printf("median %12.3f %12.3f %10.3f %18.1f %29s %10.3f\n", median(console), median(gui), median(ratios),
                median(afterDone) * 1e3, "", median(cpuRatios));
    std::printf("goals: GUI/console <= 1.10; done->paint <= 300 ms on 8 threads, 800 ms on 2\n");
    return 0;
}
