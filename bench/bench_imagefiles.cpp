// Reading source images at 24 MP: JPEG, 16-bit TIFF and uncompressed DNG
// decoding speed, and loading a three-frame bracket with ImageLoader (frames
// decode in parallel). The inputs are the room bracket of the shared test
// data scaled up to 6000 x 3985, written once into a temporary folder.
#include "image/Image.h"
#include "image/ThreadPool.h"
#include "imagefiles/ImageLoader.h"
#include "imagefiles/TiffFiles.h"

#include "DngFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

// About 8.876: a frame 676 pixels wide comes out 6000 wide, with its height scaled by the same
// factor.
const float kScale = 6000.0f / 676.0f;

// The written files live in dir and go with it when the static is destroyed at exit; ready turns
// true only once all three frames are written.
struct Inputs {
    QTemporaryDir dir;
    QStringList jpegs, tiffs;
    bool ready = false;
};

// Converts any picture to 16 bits per channel and writes it as interleaved RGB, one scanline at a
// time; false if the file cannot be opened or a line fails.
bool writeTiff16(const Image& image, const QString& path)
{
    ImageRgb16 pixels(image.width(), image.height(), Buffer2DUninitialized{});
    image.convertToRgb16(pixels);
    TiffHandle tif(openTiffQuietly(path, "w"));
    if (!tif)
        return false;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    // One reusable row of width × 3 samples, filled R, G, B per pixel.
    std::vector<unsigned short> row(size_t(image.width()) * 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const ColorRgb16& p = pixels.pixel(x, y);
            row[size_t(x) * 3] = p.r;
            row[size_t(x) * 3 + 1] = p.g;
            row[size_t(x) * 3 + 2] = p.b;
        }
        // libtiff returns -1 on a failed line, which abandons the file.
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0)
            return false;
    }
    return true;
}

Inputs& inputs()
{
    static Inputs in;
    // Built once; after a failure ready stays false, so a later benchmark's call tries again.
    if (in.ready)
        return in;
    // Three exposures; index 1 (the +0 frame) is the one the single-file reads use.
    for (const char* ev : {"room_-2", "room_+0", "room_+2"}) {
        const QString base = QStringLiteral(VUO_TEST_DATA_DIR "/brackets/room/") + ev;
        const std::shared_ptr<Image> jpeg = Image::load(base + ".jpg", false, IccProfile());
        const std::shared_ptr<Image> tiff = Image::load(base + ".tif", false, IccProfile());
        // A width of 0 is how a failed load shows here.
        if (jpeg->width() == 0 || tiff->width() == 0)
            return in;
        const std::shared_ptr<Image> bigJpeg = jpeg->scaledCopy(kScale, false);
        QImage rendered(bigJpeg->width(), bigJpeg->height(), QImage::Format_RGB32);
        // The JPEG goes through an 8-bit RGB32 rendering so Qt can save it at quality 92; the TIFF
        // below is scaled from the 16-bit source and written by writeTiff16, keeping its depth.
        bigJpeg->renderArgb32All([&](int row) { return rendered.scanLine(row); }, {});
        const QString jpegPath = in.dir.filePath(QStringLiteral("%1.jpg").arg(ev));
        const QString tiffPath = in.dir.filePath(QStringLiteral("%1.tif").arg(ev));
        if (!rendered.save(jpegPath, "JPEG", 92) || !writeTiff16(*tiff->scaledCopy(kScale, false), tiffPath))
            return in;
        in.jpegs << jpegPath;
        in.tiffs << tiffPath;
    }
    in.ready = true;
    return in;
}

void readOne(benchmark::State& state, const QString& path)
{
    // Summed over every iteration, so MP/s is total megapixels over the measured time.
    int64_t pixels = 0;
    for (auto _ : state) {
        // A full load each iteration; a failure stops the benchmark with an error instead of
        // timing it.
        const std::shared_ptr<Image> image = Image::load(path, false, IccProfile());
        if (image->width() == 0) {
            state.SkipWithError("read failed");
            return;
        }
        pixels += int64_t(image->width()) * image->height();
    }
    state.counters["MP/s"] = benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadJpeg24MP(benchmark::State& state)
{
    Inputs& in = inputs();
    if (!in.ready) {
        state.SkipWithError("shared test data not available");
        return;
    }
    readOne(state, in.jpegs.at(1));
}
BENCHMARK(BM_ReadJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTiff16_24MP(benchmark::State& state)
{
    Inputs& in = inputs();
    if (!in.ready) {
        state.SkipWithError("shared test data not available");
        return;
    }
    readOne(state, in.tiffs.at(1));
}
BENCHMARK(BM_ReadTiff16_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// An uncompressed 16-bit DNG of 6000 x 4000 (the shared camera frame
// repeated) in one strip, which LibRaw reads itself, and in 256 x 256 tiles,
// whose rows the reader gathers for it first: what gathering costs.
void BM_ReadUncompressedDng24MP(benchmark::State& state)
{
    // Static, so each layout is written on its first run and reused by later runs of the same
    // argument.
    static QTemporaryDir dir;
    // Argument 0 writes and reads one strip, 1 the 256 × 256 tiles.
    const QString path = dir.filePath(state.range(0) == 0 ? QStringLiteral("strip.dng") : QStringLiteral("tiles.dng"));
    if (!QFileInfo::exists(path)) {
        const QByteArray shared = dng::sharedFile();
        // Both the shared file and its decoded frame are needed: the first supplies the directory
        // copied into the new file, the second the pixels repeated to 6000 × 4000.
        const dng::RawFrame frame = dng::decodedFrame(testDataPath(kSharedDng));
        if (shared.isEmpty() || frame.values.empty()) {
            state.SkipWithError("shared test data not available");
            return;
        }
        const dng::Uncompressed layout = state.range(0) == 0 ? dng::Uncompressed{16} : dng::Uncompressed{16, 0, 256, 256};
        dng::saveDngFile(path, dng::writeDng(dng::uncompressedDirectory(dng::firstDirectory(shared),
                                                                        dng::repeatedFrame(frame, 6000, 4000),
                                                                        layout, false),
                                             false));
    }
    readOne(state, path);
    state.SetLabel(state.range(0) == 0 ? "one strip" : "tiles");
}
BENCHMARK(BM_ReadUncompressedDng24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loader's parallel read of the three frames (what the goal measures:
// wall time against one frame's decode), without the ExifTool calls.
void BM_DecodeBracketInParallel(benchmark::State& state)
{
    Inputs& in = inputs();
    if (!in.ready) {
        state.SkipWithError("shared test data not available");
        return;
    }
    // Argument 0 reads the three JPEGs, 1 the three 16-bit TIFFs.
    const QStringList& files = state.range(0) == 0 ? in.jpegs : in.tiffs;
    for (auto _ : state) {
        // One task per frame on up to hardwareConcurrency() workers, so the wall time is set by
        // the slowest frame rather than the sum.
        parallelFor(0, 3, 1, [&](int i) {
            benchmark::DoNotOptimize(Image::load(files.at(i), false, IccProfile()));
        }, hardwareConcurrency());
    }
    state.SetLabel(state.range(0) == 0 ? "JPEG" : "16-bit TIFF");
}
BENCHMARK(BM_DecodeBracketInParallel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole loader job: reads, ordering, profile and metadata through ExifTool.
void BM_LoaderBracket24MP(benchmark::State& state)
{
    Inputs& in = inputs();
    if (!in.ready) {
        state.SkipWithError("shared test data not available");
        return;
    }
    const QStringList& files = state.range(0) == 0 ? in.jpegs : in.tiffs;
    for (auto _ : state) {
        // A fresh loader each iteration, so nothing loaded before carries over.
        ImageLoader loader;
        if (!loader.load(files, IccProfile(), 1.0f)) {
            state.SkipWithError("load failed");
            return;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, so 2,097,152 gives 2048 MB; it is the peak of the whole
    // process so far, earlier benchmarks included.
    state.counters["peak RSS MB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetLabel(state.range(0) == 0 ? "JPEG" : "16-bit TIFF");
}
BENCHMARK(BM_LoaderBracket24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // Created first, as applicationDirPath on the next line needs an application object.
    QCoreApplication app(argc, argv);
    // The profiles folder is looked up one level above the folder holding the executable.
    loadBuiltInIccProfiles(QCoreApplication::applicationDirPath() + QStringLiteral("/../iccprofiles"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The pools are stopped after every benchmark has finished and before the application object
    // goes away on return.
    shutdownThreadPools();
    return 0;
}
