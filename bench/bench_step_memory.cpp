// What each step whose memory grows with the picture takes: the growth of the
// resident peak (VmHWM) over what the process held before the step, what it
// keeps after it, and what it maps (VmSize, VmData), per pixel. A step's
// memory claim is its measured peak; this is how the peaks were measured.
// Run it under taskset for one thread's peaks.
// ExifTool runs in a process of its own, which the kernel counts with the
// program's: "exiftool" tells the resident peak of the tool alone (its
// maximum resident size, from a small process of this program that runs one
// operation) for the reads of a JPEG with the sample's EXIF data and a
// profile, and for the writes into a JPEG and an 8- and 16-bit TIFF.
// Usage: bench_step_memory STEP [WIDTH HEIGHT [DATA_DIR]]
// STEP: jpeg png tiff16 tifffloat exr hdr dng bracket align merge project exiftool
#include "RoomBracket.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/Image.h"
#include "image/PixelBlocks.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/ImageLoader.h"
#include "imagefiles/TiffFiles.h"
#include "presets/Preset.h"

#include "DngFixtures.h"
#include "ExrFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

namespace {

// All fields are in bytes (the kB from /proc times 1024) and stay zero when the file cannot be
// read or a line is absent.
struct Status {
    double rss = 0, anon = 0, hwm = 0, size = 0, data = 0;
};

Status readStatus()
{
    Status s;
    QFile file(QStringLiteral("/proc/self/status"));
    // Without the status file every field reads zero, which makes the printed differences
    // meaningless but does not stop the step.
    if (!file.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Takes the first word after the colon: "VmRSS:   12345 kB" gives 12345 * 1024 =
        // 12,641,280 bytes. It is computed for every line, but only the five lines matched below
        // keep it.
        const double kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() * 1024.0;
        if (line.startsWith("VmRSS:"))
            s.rss = kb;
        else if (line.startsWith("RssAnon:"))
            s.anon = kb;
        else if (line.startsWith("VmHWM:"))
            s.hwm = kb;
        else if (line.startsWith("VmSize:"))
            s.size = kb;
        else if (line.startsWith("VmData:"))
            s.data = kb;
    }
    return s;
}

void settle()
{
    // Called around each step, so that freed memory is handed back (malloc_trim(0) returns free
    // heap pages to the system) and "kept" counts only what the step still holds.
    trimPixelBlocks();
    malloc_trim(0);
}

// Runs `step` and prints its peak and what it keeps, per pixel.
void measure(const char* name, double pixels, const std::function<void()>& step)
{
    settle();
    // Writing "5" to clear_refs resets the kernel's resident high-water mark to the current
    // resident size, so VmHWM afterwards is the peak reached during the step alone. On failure a
    // warning is printed and the earlier peak stays in the figure.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        std::fputs("cannot reset the peak\n", stderr);
    clear.close();
    const Status before = readStatus();
    step();
    const Status during = readStatus();
    settle();
    const Status after = readStatus();
    // Peak is the high-water mark during the step over the resident size before it; kept is the
    // change in anonymous resident memory after settling. For a 6000 x 4000 picture (24 MP), 288
    // MB of growth prints as 12.00 bytes per pixel.
    std::printf("%-14s %6.1f MP  peak %6.2f  kept %6.2f  VmSize +%7.2f  VmData +%7.2f  bytes/pixel"
                "  (before: %.0f MB resident)\n",
                name, pixels / 1e6, (during.hwm - before.rss) / pixels, (after.anon - before.anon) / pixels,
                (during.size - before.size) / pixels, (during.data - before.data) / pixels, before.anon / 1e6);
}

// A textured 8-bit picture: smooth ramps, blocks and fine noise.
QImage texturedImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Two ramps across the picture plus a fine pattern repeating every 29 steps, masked to
            // 0..255; green adds 40 on alternate 300 x 200 blocks and blue is the inverse of red.
            const int v = (x * 160 / width + y * 60 / height + ((x * 37 + y * 53) % 29)) & 0xFF;
            row[x] = qRgb(v, (v * 3 / 4 + ((x / 300 + y / 200) % 2) * 40) & 0xFF, 255 - v);
        }
    }
    return image;
}

bool writeTiff(const QString& path, int width, int height, bool floats)
{
    // In libtiff's mode string the "8" asks for a BigTIFF file, so large sizes can be written.
    TiffHandle tif(openTiffQuietly(path, "w8"));
    if (!tif)
        return false;
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(floats ? 32 : 16));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT, uint16_t(floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    // One row of interleaved RGB samples: at width 6000 it is 72,000 bytes for floats and 36,000
    // for 16-bit.
    std::vector<unsigned char> row(size_t(width) * 3 * (floats ? 4 : 2));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 3; ++x) {
            // The three terms stay below 40000, 20000 and 997, so v stays below 61000 and fits in
            // 16 bits; as a float it is v / 65535, under about 0.93.
            const int v = (x * 40000 / (width * 3) + y * 20000 / height + (x * 37 + y * 53) % 997) % 65536;
            if (floats) {
                const float f = float(v) / 65535.0f;
                // memcpy places each sample's bytes into the row in the machine's own order.
                std::memcpy(&row[size_t(x) * 4], &f, 4);
            } else {
                const auto w = uint16_t(v);
                std::memcpy(&row[size_t(x) * 2], &w, 2);
            }
        }
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0)
            return false;
    }
    return true;
}

// Uncompressed RGBE rows.
bool writeRadiance(const QString& path, int width, int height)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The Radiance header: "-Y height +X width" means rows run top to bottom with width pixels
    // each; the rows below are written flat, without run-length encoding.
    file.write("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + QByteArray::number(height) + " +X " +
               QByteArray::number(width) + "\n");
    QByteArray row(width * 4, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Mantissa bytes stay in 64..191 and the shared exponent byte in 128..131, changing
            // every 500 columns.
            row[4 * x] = char(64 + (x + y) % 128);
            row[4 * x + 1] = char(64 + (x * 3) % 128);
            row[4 * x + 2] = char(64 + (y * 5) % 128);
            row[4 * x + 3] = char(128 + (x / 500) % 4);
        }
        file.write(row);
    }
    return true;
}

// One ExifTool operation on `file` ("read-metadata", "read-profile", or
// "write" with `file` as the work image); prints the tool's resident peak in
// bytes. Run in a process of this program that holds nothing else: a
// process's peak counts what its parent held when it started.
int runExifToolOperation(const QByteArray& operation, const QString& file, const QString& metadataFile)
{
    bool ok = false;
    if (operation == "write") {
        QFile metadata(metadataFile);
        if (!metadata.open(QIODevice::ReadOnly))
            return 1;
        // A write works on a copy inside a folder beside the work image, so the same work image
        // serves every later run.
        const TemporaryFolder folder(file + QStringLiteral(".out"));
        ok = QFile::copy(file, folder.imagePath()) &&
             writeMetadata(folder, srgbProfile().data, metadata.readAll(), true, true, false, true);
    } else {
        const TemporaryFolder folder(file);
        ok = operation == "read-metadata" ? !readMetadata(folder).isEmpty() : !readEmbeddedIccProfile(folder).fileName.isEmpty();
    }
    // RUSAGE_CHILDREN gives the largest resident peak among this process's waited-for children,
    // here the tool's runs; on Linux ru_maxrss is in kilobytes, so it is scaled to bytes.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%.0f\n", double(usage.ru_maxrss) * 1024.0);
    return ok ? 0 : 1;
}

// The tool's peak on each operation for a picture of the size.
int measureExifTool(const QTemporaryDir& dir, const QString& data, int width, int height)
{
    const QString source = dir.filePath(QStringLiteral("source.jpg"));
    const QString sample = data + QStringLiteral("/brackets/room/room_+2.jpg");
    const QImage picture = texturedImage(width, height);
    if (!picture.save(source, "JPEG", 90))
        return 1;
    {
        const TemporaryFolder folder(source);
        // Gives the JPEG the sample's EXIF data and an embedded profile, so the reads have real
        // metadata to parse; the metadata read back is saved for the write runs.
        if (runExifTool(folder, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-tagsfromfile"),
                                 sample, QStringLiteral("-exif:all"),
                                 QStringLiteral("-icc_profile<=") + data + QStringLiteral("/icc/AdobeRGB1998.icc"),
                                 source}) != ExifToolRun::Done) {
            std::fputs("cannot copy the sample's EXIF data and profile\n", stderr);
            return 1;
        }
        QFile metadata(dir.filePath(QStringLiteral("metadata.mie")));
        if (!metadata.open(QIODevice::WriteOnly) || metadata.write(readMetadata(folder)) <= 0)
            return 1;
    }
    // The work images as the writers leave them for the tool.
    auto image = ImageRgb8::create(width, height);
    // Copies the picture pixel by pixel into the program's own 8-bit image, which the writers
    // below use.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = picture.pixel(x, y);
            image->pixel(x, y) = {uchar(qRed(p)), uchar(qGreen(p)), uchar(qBlue(p))};
        }
    // While the three work images are saved, the tool program is /bin/true, which exits with
    // success and does nothing, so the files stay as the writers leave them before any metadata is
    // added.
    overrideExifToolProgram(QStringLiteral("/bin/true"));
    const bool written = image->saveJpegAs(dir.filePath(QStringLiteral("work.jpg")), 90, false, false, false, false) &&
                         image->saveTiffAs(dir.filePath(QStringLiteral("work8.tif")), true, false, false, false, false, true) &&
                         image->saveTiffAs(dir.filePath(QStringLiteral("work16.tif")), false, false, false, false, false, true);
    overrideExifToolProgram(QString());
    image.reset();
    if (!written)
        return 1;
    const struct {
        const char* name;
        const char* operation;
        const char* file;
    } runs[] = {
        {"read metadata", "read-metadata", "source.jpg"}, {"read profile", "read-profile", "source.jpg"},
        {"write JPEG", "write", "work.jpg"},              {"write 8-bit TIFF", "write", "work8.tif"},
        {"write 16-bit TIFF", "write", "work16.tif"},
    };
    for (const auto& run : runs) {
        // Each run starts a fresh process of this program with the five arguments that main hands
        // to runExifToolOperation, so no other memory of this process enters the child's peak.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("exiftool-run"), QLatin1String(run.operation), dir.filePath(QLatin1String(run.file)),
                     dir.filePath(QStringLiteral("metadata.mie"))});
        // Waits up to 120 seconds; the child prints its peak in bytes, shown here in MB (divided
        // by 1048576).
        child.waitForFinished(120000);
        const double peak = child.readAllStandardOutput().trimmed().toDouble();
        std::printf("ExifTool %-18s %6.1f MP  %6.1f MB%s\n", run.name, double(width) * height / 1e6, peak / 1048576.0,
                    child.exitCode() == 0 ? "" : "  (failed)");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child mode of measureExifTool: exactly four arguments after the program name, the first
    // "exiftool-run".
    if (argc == 5 && QByteArray(argv[1]) == "exiftool-run")
        return runExifToolOperation(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (argc < 2) {
        std::fputs("usage: bench_step_memory STEP [WIDTH HEIGHT [DATA_DIR]]\n", stderr);
        return 2;
    }
    const QByteArray step = argv[1];
    // Width and height default to 6000 x 4000, the 24 MP picture of the other benchmarks.
    const int width = argc > 2 ? std::atoi(argv[2]) : 6000;
    const int height = argc > 3 ? std::atoi(argv[3]) : 4000;
    const QString data = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QStringLiteral(VUO_TEST_DATA_DIR);
    const double pixels = double(width) * height;
    QTemporaryDir dir;
    loadBuiltInIccProfiles();

    if (step == "exiftool")
        return measureExifTool(dir, data, width, height);
    QString file;
    bool written = true;
    // Each file step first writes a picture of the requested size, then measures loading it below.
    if (step == "jpeg") {
        file = dir.filePath("picture.jpg");
        written = texturedImage(width, height).save(file, "JPEG", 90);
    } else if (step == "png") {
        file = dir.filePath("picture.png");
        written = texturedImage(width, height).save(file, "PNG", 90);
    } else if (step == "tiff16" || step == "tifffloat") {
        file = dir.filePath("picture.tif");
        written = writeTiff(file, width, height, step == "tifffloat");
    } else if (step == "exr") {
        file = dir.filePath("picture.exr");
        written = writeFlatExr(file, width, height);
    } else if (step == "hdr") {
        file = dir.filePath("picture.hdr");
        written = writeRadiance(file, width, height);
    } else if (step == "dng") {
        file = dir.filePath("picture.dng");
        written = dng::saveLargeDng(file, width, height);
    }
    if (!written) {
        std::fputs("cannot write the picture\n", stderr);
        return 1;
    }
    // Any argument after DATA_DIR switches the dng step to measuring one decode alone instead of
    // the full loader.
    if (step == "dng" && argc > 5) {
        // One decode alone, as a RAW series reads each file.
        std::shared_ptr<Image> image;
        measure("dng decode", pixels, [&] { image = Image::load(file, false, IccProfile()); });
        return image->width() > 0 ? 0 : 1;
    }
    if (!file.isEmpty()) {
        ImageLoader loader;
        bool loaded = false;
        // One file through the loader, the same path a single picture takes.
        measure(step.constData(), pixels, [&] { loaded = loader.load({file}, IccProfile(), 1.0f); });
        if (!loaded)
            std::printf("  failed: %s\n", qPrintable(loader.errorText));
        return loaded ? 0 : 1;
    }

    if (step == "bracket") {
        QStringList files;
        // The enlarged bracket frames are saved as JPEGs and loaded together; memory is reported
        // per pixel of one frame.
        const auto frames = loadEnlargedRoomBracket(data, width);
        for (size_t i = 0; i < frames.size(); ++i) {
            files << dir.filePath(QStringLiteral("frame%1.jpg").arg(i));
            frames[i]->saveJpegAs(files.back(), 90, false, false, false, false);
        }
        ImageLoader loader;
        bool loaded = false;
        const double framePixels = double(frames[0]->width()) * frames[0]->height();
        measure("bracket load", framePixels, [&] { loaded = loader.load(files, IccProfile(), 1.0f); });
        return loaded ? 0 : 1;
    }

    std::vector<std::shared_ptr<Image>> frames = loadEnlargedRoomBracket(data, width);
    if (frames.empty())
        return 1;
    const double framePixels = double(frames[0]->width()) * frames[0]->height();
    HDREngine engine;
    engine.setSourceImages(frames);
    // Drops this function's references, so the frames count only through the engine.
    frames.clear();
    bool ok = true;
    if (step == "align") {
        measure("alignment", framePixels, [&] { ok = engine.alignSourceImagesSync(); });
    } else if (step == "merge" || step == "project") {
        // The project step reuses the merge result: the source images are cleared before the
        // write, and this function's picture is released before the read, so each measurement
        // starts without the previous step's data.
        measure("merge", framePixels, [&] { ok = engine.createHDRImageSync(true, false, true); });
        if (ok && step == "project") {
            std::shared_ptr<HDRImage> picture = engine.hdrImage;
            engine.clearSourceImages();
            const QString project = dir.filePath("picture.vuox");
            const PresetPtr preset = std::make_shared<Preset>();
            measure("project write", framePixels, [&] { ok = picture->saveProject(project, preset, nullptr, nullptr); });
            picture.reset();
            std::shared_ptr<HDRImage> read;
            measure("project read", framePixels, [&] { read = HDRImage::loadProject(project); });
            ok = ok && read->width() > 0;
        }
    }
    // A failure in any engine step or in the project write or read prints the engine's last error.
    if (!ok)
        std::printf("  failed: %s\n", qPrintable(engine.lastError));
    return ok ? 0 : 1;
}
