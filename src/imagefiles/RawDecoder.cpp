#include "imagefiles/RawDecoder.h"

#include "image/Image.h"
#include "image/TaskLimit.h"
#include "image/ThreadPool.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/LoadMemory.h"
#include "imagefiles/RawDataCheck.h"

#include <libraw/libraw.h>
#include <omp.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// LibRaw's failures are a developer's business: off unless asked for
// (QT_LOGGING_RULES="vuohdr.raw.debug=true"); the user gets the loader's text.
Q_LOGGING_CATEGORY(rawDecoderLog, "vuohdr.raw", QtInfoMsg)

// LibRaw's default data-error and memory handlers print on the standard error
// stream; these record instead.
void recordDataError(void* report, const char*, const int)
{
    ++static_cast<RawDecodeReport*>(report)->dataErrors;
}

void ignoreMemoryError(void*, const char*, const char*) {}

// LibRaw reports a failed allocation as a step's code; the loader reports it
// as any other: "Out of memory.", not as a file it cannot decode.
void throwIfOutOfMemory(LibRaw& raw, int code)
{
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) {
        raw.recycle();
        throw std::bad_alloc();
    }
}

// Codes of LibRaw's steps that say the file's data is damaged (a decoder ran
// out of data or met values its format cannot hold), as opposed to a file
// LibRaw does not support or a lack of memory.
bool reportsDamagedData(int code)
{
    return code == LIBRAW_DATA_ERROR || code == LIBRAW_IO_ERROR;
}

// atoi and atof without their undefined behaviour on overflow and without the
// locale: a German locale must not turn the gamma "2.4" into 2.
int leadingInt(const char* text)
{
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

double leadingDouble(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
    }
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            while (std::isdigit(static_cast<unsigned char>(*q)))
                ++q;
            p = q;
        }
    }
    bool ok = false;
    const double value = QByteArray(start, int(p - start)).toDouble(&ok);
    return ok ? value : 0.0;
}

struct MemImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

// Hands the memory image to the callback as rows of 16-bit RGB, whatever
// depth and channel count LibRaw produced (a monochrome DNG gives one channel).
void deliverRows(const libraw_processed_image_t& image, const RawRowCallback& onRow)
{
    const int width = image.width;
    const int height = image.height;
    const int colors = image.colors;
    std::vector<unsigned short> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const size_t first = size_t(y) * size_t(width) * size_t(colors);
        if (image.bits == 16) {
            const unsigned short* src = reinterpret_cast<const unsigned short*>(image.data) + first;
            if (colors == 3) {
                onRow(width, height, y, src);
                continue;
            }
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[size_t(x) * 3 + c] = src[size_t(x) * colors + (colors >= 3 ? c : 0)];
        } else {
            const unsigned char* src = image.data + first;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[size_t(x) * 3 + c] = static_cast<unsigned short>(src[size_t(x) * colors + (colors >= 3 ? c : 0)] * 257);
        }
        onRow(width, height, y, row.data());
    }
}

// Two decodings of one file that LibRaw would decode alike.
bool sameDecoding(const DngDecoding& a, const DngDecoding& b)
{
    return a.dngVersion == b.dngVersion && a.directory == b.directory && a.width == b.width && a.height == b.height &&
           a.bits == b.bits && a.samplesPerPixel == b.samplesPerPixel && a.compression == b.compression &&
           a.dataOffset == b.dataOffset && a.tileWidth == b.tileWidth && a.tileLength == b.tileLength &&
           a.decoder == b.decoder && a.cfa == b.cfa && a.colours == b.colours;
}

// Points LibRaw's decoder at `offset` (and `bytes` there, when known). An
// uncompressed frame is then read as a frame in one strip: that is how
// LibRaw 0.20 reads it anyway, and newer versions would take the tile sizes
// for tiles of their own.
void pointDecoderAt(LibRaw& raw, const DngDecoding& decoding, qint64 offset, qint64 bytes)
{
    unpacker_data_t& unpacker = raw.get_internal_data_pointer()->unpacker_data;
    unpacker.data_offset = offset;
    if (bytes > 0)
        unpacker.data_size = bytes;
    if (decoding.decoder == DngDecoding::Uncompressed)
        unpacker.tile_width = unpacker.tile_length = unsigned(INT_MAX);
}

// Opens `contents` (the file's bytes) again with the bytes the check made
// behind them (the frame's rows gathered, or the tile offsets as LibRaw reads
// them) and points LibRaw's decoder at those bytes. LibRaw reads the file
// anew, so what it decodes must be what it decoded before. `contents` must
// outlive the decoding. Null, or why the file cannot be read so.
const char* openWithAppended(LibRaw& raw, QByteArray& contents, const DngReading& reading, const DngDecoding& before)
{
    raw.recycle();
    const qint64 at = contents.size();
    contents += reading.appended;
    QBuffer buffer(&contents);
    if (!buffer.open(QIODevice::ReadOnly))
        return "it cannot be read again";
    if (const char* problem = libRawReadingProblem(buffer))
        return problem;
    if (raw.open_buffer(contents.data(), size_t(contents.size())) != LIBRAW_SUCCESS)
        return "it cannot be opened with its data set right";
    if (!sameDecoding(dngDecoding(raw), before))
        return "it reads otherwise with its data set right";
    pointDecoderAt(raw, before, at, reading.rows ? reading.appended.size() : 0);
    return nullptr;
}

// Black levels at or above the white level leave every value black (or
// clipped): no picture. Real raw data, even of 8 bits, keeps hundreds of
// levels above its black; far fewer cannot be a sensor's.
constexpr unsigned kMinimumRawLevels = 64;

bool levelsLeaveRange(const libraw_colordata_t& color)
{
    unsigned highestBlack = *std::max_element(color.cblack, color.cblack + 4);
    // A pattern of rows x columns black levels follows the four per colour.
    const unsigned rows = color.cblack[4], columns = color.cblack[5];
    if (rows > 0 && columns > 0 && rows <= 64 && columns <= 64 && rows * columns <= LIBRAW_CBLACK_SIZE - 6)
        highestBlack += *std::max_element(color.cblack + 6, color.cblack + 6 + rows * columns);
    return qint64(color.maximum) - qint64(color.black) - qint64(highestBlack) >= kMinimumRawLevels;
}

bool usableMemImage(const libraw_processed_image_t& image)
{
    return image.type == LIBRAW_IMAGE_BITMAP && image.width > 0 && image.height > 0 &&
           (image.colors == 1 || image.colors == 3 || image.colors == 4) && (image.bits == 8 || image.bits == 16) &&
           size_t(image.data_size) >= size_t(image.width) * image.height * image.colors * (image.bits / 8);
}

// LibRaw's OpenMP loops start threads of their own, and libgomp ends the
// program when one cannot start. Under a limit on tasks, each decode that
// may run at once takes only its share of what is left beyond a few for the
// program's own threads and ExifTool, down to none.
int rawDecodeThreads()
{
    static const int fullTeam = omp_get_max_threads();
    const std::optional<uint64_t> spare = spareTasks();
    if (!spare)
        return fullTeam;
    constexpr uint64_t kReserved = 8;
    const uint64_t share = (*spare > kReserved ? *spare - kReserved : 0) / uint64_t(hardwareConcurrency());
    return int(std::min<uint64_t>(uint64_t(fullTeam), 1 + share));
}

}  // namespace

DngDecoding dngDecoding(LibRaw& raw)
{
    DngDecoding decoding;
    decoding.dngVersion = raw.imgdata.idata.dng_version != 0;
    if (!decoding.dngVersion)
        return decoding;
    const unpacker_data_t& unpacker = raw.get_internal_data_pointer()->unpacker_data;
    // The shot selected among the DNG frames LibRaw listed, each with the
    // number of its directory.
    const unsigned frames = std::clamp(raw.imgdata.idata.raw_count, 1u, unsigned(LIBRAW_IFD_MAXCOUNT * 2));
    const unsigned shot = std::min(raw.imgdata.params.shot_select, frames - 1);
    decoding.directory = int(unpacker.dng_frames[shot] >> 8 & 0xFF);
    decoding.width = raw.imgdata.sizes.raw_width;
    decoding.height = raw.imgdata.sizes.raw_height;
    decoding.bits = int(std::min(unpacker.tiff_bps, unsigned(INT_MAX)));
    decoding.samplesPerPixel = int(std::min(unpacker.tiff_samples, unsigned(INT_MAX)));
    decoding.compression = int(std::min(unpacker.tiff_compress, unsigned(INT_MAX)));
    decoding.dataOffset = unpacker.data_offset;
    decoding.tileWidth = unpacker.tile_width;
    decoding.tileLength = unpacker.tile_length;
    const char* decoder = raw.unpack_function_name();
    if (std::strcmp(decoder, "packed_dng_load_raw()") == 0)
        decoding.decoder = DngDecoding::Uncompressed;
    else if (std::strcmp(decoder, "lossless_dng_load_raw()") == 0)
        decoding.decoder = DngDecoding::LosslessJpeg;
    decoding.cfa = raw.imgdata.idata.filters != 0;
    decoding.colours = raw.imgdata.idata.colors;
    return decoding;
}

int runRawDecoder(const QString& path, int argc, char** argv, const RawRowCallback& onRow, RawDecodeReport* report)
{
    // Set for this thread's own loops: decodes on other threads size theirs.
    omp_set_num_threads(rawDecodeThreads());
    std::unique_ptr<LibRaw> raw(new LibRaw(0));
    RawDecodeReport ownReport;
    if (!report)
        report = &ownReport;
    *report = RawDecodeReport();
    raw->set_dataerror_handler(recordDataError, report);
    raw->set_memerror_handler(ignoreMemoryError, nullptr);
    static char terminator[] = "";
    argv[argc] = terminator;
    libraw_output_params_t& params = raw->imgdata.params;

    int arg = 1;
    // The argument at `arg` (the terminator past the end), consumed.
    auto take = [&]() -> const char* { return arg < argc ? argv[arg++] : terminator; };
    auto peek = [&]() -> const char* { return arg < argc ? argv[arg] : terminator; };

    bool readIntoMemory = false;
    while (arg < argc && (argv[arg][0] == '-' || argv[arg][0] == '+')) {
        const char* option = argv[arg++];
        const char letter = option[1];
        const bool longOption = letter != '\0' && option[2] != '\0';
        static const char lettersWithValues[] = "cnbrkStqmHABCgU";
        static const char valueCounts[] = "111411111144221";
        if (letter != '\0' && !longOption) {
            if (const char* at = std::strchr(lettersWithValues, letter)) {
                const int count = valueCounts[at - lettersWithValues] - '0';
                for (int i = 0; i < count; ++i) {
                    const char* value = arg + i < argc ? argv[arg + i] : terminator;
                    if (!std::isdigit(static_cast<unsigned char>(value[0]))) {
                        qCDebug(rawDecoderLog) << "Non-numeric argument to" << letter;
                        return 1;
                    }
                }
            }
        }
        if (longOption && !std::strchr("ftdeam", letter))
            qCDebug(rawDecoderLog) << "Unknown option:" << option;

        switch (letter) {
        case 'c': take(); break;  // output channel selection: nothing to select here
        case 'n': params.threshold = float(leadingDouble(take())); break;
        case 'b': params.bright = float(leadingDouble(take())); break;
        case 'r':
            for (int c = 0; c < 4; ++c)
                params.user_mul[c] = float(leadingDouble(take()));
            break;
        case 'k': params.user_black = leadingInt(take()); break;
        case 'S': params.user_sat = leadingInt(take()); break;
        case 't': params.user_flip = leadingInt(take()); break;
        case 'q': params.user_qual = leadingInt(take()); break;
        case 'm':
            if (std::strcmp(option, "-mem") == 0)
                readIntoMemory = true;
            else
                params.med_passes = leadingInt(take());
            break;
        case 'H': params.highlight = leadingInt(take()); break;
        case 'A':
            for (int c = 0; c < 4; ++c)
                params.greybox[c] = unsigned(std::max(0, leadingInt(take())));
            break;
        case 'B':
            for (int c = 0; c < 4; ++c)
                params.cropbox[c] = unsigned(std::max(0, leadingInt(take())));
            break;
        case 'C':
            params.aber[0] = 1.0 / leadingDouble(take());
            params.aber[2] = 1.0 / leadingDouble(take());
            break;
        case 'g':
            params.gamm[0] = 1.0 / leadingDouble(take());
            params.gamm[1] = leadingDouble(take());
            break;
        case 'U': params.auto_bright_thr = float(leadingDouble(take())); break;
        case 'a':
            if (std::strcmp(option, "-aexpo") == 0) {
                params.exp_correc = 1;
                params.exp_shift = float(leadingDouble(take()));
                params.exp_preser = float(leadingDouble(take()));
            } else {
                params.use_auto_wb = 1;
            }
            break;
        case 'f':
            if (std::strcmp(option, "-fbdd") == 0)
                params.fbdd_noiserd = leadingInt(take());
            else
                params.four_color_rgb = 1;
            break;
        case 'd':
            if (std::strcmp(option, "-dcbi") == 0)
                params.dcb_iterations = leadingInt(take());
            else if (std::strcmp(option, "-dcbe") == 0)
                params.dcb_enhance_fl = 1;
            else if (std::strcmp(option, "-disinterp") == 0)
                params.no_interpolation = 1;
            break;
        case 'h': params.half_size = 1; break;
        case 'j': params.use_fuji_rotate = 0; break;
        case 'M': params.use_camera_matrix = option[0] == '+' ? 3 : 0; break;
        case 'o':
            if (std::isdigit(static_cast<unsigned char>(peek()[0])) && peek()[1] == '\0')
                params.output_color = leadingInt(take());
            break;
        case 's': params.shot_select = unsigned(std::abs(std::max(-INT_MAX, leadingInt(take())))); break;
        case 'w': params.use_camera_wb = 1; break;
        case 'W': params.no_auto_bright = 1; break;
        case 'T': params.output_tiff = 1; break;
        case '4':
            params.output_bps = 16;
            params.gamm[0] = params.gamm[1] = 1.0;
            params.no_auto_bright = 1;
            break;
        case '6': params.output_bps = 16; break;
        case 'v':
        case 'e':
        case 'i':
        case 'z': break;  // dcraw's verbose, thumbnail, identify and time-stamp switches: nothing to do
        default:
            qCDebug(rawDecoderLog) << "Unknown option:" << letter;
            return 1;
        }
    }

    int result = 0;
    const QByteArray encodedPath = QFile::encodeName(path);
    for (; arg < argc; ++arg) {
        const char* file = argv[arg];
        QByteArray contents;
        bool readable = true;
        if (readIntoMemory) {
            QFile input(path);
            readable = input.open(QIODevice::ReadOnly);
            if (readable)
                contents = input.readAll();
        }
        // LibRaw's own reading of some damaged TIFF directories reads memory
        // it never set or writes past its own: refused before it opens them.
        {
            QFile onDisk(path);
            QBuffer inMemory(&contents);
            QIODevice& device = readIntoMemory ? static_cast<QIODevice&>(inMemory) : onDisk;
            const char* problem =
                readable && device.open(QIODevice::ReadOnly) ? libRawReadingProblem(device) : nullptr;
            if (problem) {
                qCDebug(rawDecoderLog) << "Cannot open" << file << problem;
                report->damaged = true;
                continue;
            }
        }
        int code = LIBRAW_IO_ERROR;
        if (readIntoMemory) {
            if (readable)
                code = raw->open_buffer(contents.data(), size_t(contents.size()));
        } else {
            code = raw->open_file(encodedPath.constData());
        }
        // A data error LibRaw reports at any step refuses the file, whatever
        // the step returns: LibRaw goes on decoding garbage after it.
        const auto damaged = [&](int stepCode) {
            if (report->dataErrors > 0 || reportsDamagedData(stepCode))
                report->damaged = true;
            return report->damaged;
        };
        throwIfOutOfMemory(*raw, code);
        if (code != LIBRAW_SUCCESS || report->dataErrors > 0) {
            qCDebug(rawDecoderLog) << "Cannot open" << file << libraw_strerror(code);
            if (report->dataErrors > 0)
                report->damaged = true;
            raw->recycle();
            continue;
        }
        // A damaged file can claim a raw frame far larger than its data could
        // hold (150 megapixels in 2 KB): LibRaw would fill it with nothing and
        // the merge would run for minutes on gigabytes of an empty picture.
        // The most compact raw coding (lossy JPEG of a flat frame) still
        // spends a bit on every 32 samples; this allows four times less.
        const qint64 fileBytes = readIntoMemory ? qint64(contents.size()) : QFileInfo(path).size();
        const qint64 samples = qint64(raw->imgdata.sizes.raw_width) * raw->imgdata.sizes.raw_height;
        if (samples > 1024 * std::max<qint64>(fileBytes, 1)) {
            qCDebug(rawDecoderLog) << "Cannot open" << file << "its raw frame is larger than its data";
            raw->recycle();
            continue;
        }
        // LibRaw decodes data outside the file, a stream it cannot start, or
        // tags and headers that lie into a black or garbled frame without a
        // word: refused as damaged data.
        {
            QFile onDisk(path);
            QBuffer inMemory(&contents);
            QIODevice& device = readIntoMemory ? static_cast<QIODevice&>(inMemory) : onDisk;
            const DngDecoding decoding = dngDecoding(*raw);
            DngReading reading;
            const char* problem = device.open(QIODevice::ReadOnly) ? dngProblem(device, decoding, reading)
                                                                     : "it cannot be read again";
            if (!problem && !reading.appended.isEmpty()) {
                if (!readIntoMemory) {
                    device.seek(0);
                    contents = device.readAll();
                }
                problem = contents.size() != device.size() ? "it cannot be read again"
                                                           : openWithAppended(*raw, contents, reading, decoding);
            } else if (!problem && reading.dataOffset >= 0) {
                pointDecoderAt(*raw, decoding, reading.dataOffset, reading.dataBytes);
            }
            if (problem) {
                qCDebug(rawDecoderLog) << "Cannot unpack" << file << problem;
                report->damaged = true;
                raw->recycle();
                continue;
            }
        }
        // Only once the data is judged sound: a damaged file is told as
        // damaged, not as too large.
        claimReadMemory(raw->imgdata.sizes.width, raw->imgdata.sizes.height, kLoadRaw);
        code = raw->unpack();
        throwIfOutOfMemory(*raw, code);
        if (code != LIBRAW_SUCCESS || damaged(code)) {
            qCDebug(rawDecoderLog) << "Cannot unpack" << file << libraw_strerror(code) << report->dataErrors
                                   << "data errors";
            damaged(code);
            raw->recycle();
            continue;
        }
        if (!levelsLeaveRange(raw->imgdata.color)) {
            qCDebug(rawDecoderLog) << "Cannot unpack" << file << "its white level" << raw->imgdata.color.maximum
                                   << "leaves no range above its black level" << raw->imgdata.color.black;
            report->damaged = true;
            raw->recycle();
            continue;
        }
        code = raw->dcraw_process();
        throwIfOutOfMemory(*raw, code);
        if (damaged(code)) {
            qCDebug(rawDecoderLog) << "Cannot do postpocessing on" << file << libraw_strerror(code)
                                   << report->dataErrors << "data errors";
            raw->recycle();
            continue;
        }
        if (code != LIBRAW_SUCCESS) {
            qCDebug(rawDecoderLog) << "Cannot do postpocessing on" << file << libraw_strerror(code);
            if (LIBRAW_FATAL_ERROR(code)) {
                raw->recycle();
                continue;
            }
        }
        int makeError = 0;
        std::unique_ptr<libraw_processed_image_t, MemImageDeleter> image(raw->dcraw_make_mem_image(&makeError));
        if (!image)
            throwIfOutOfMemory(*raw, makeError);
        if (image && usableMemImage(*image)) {
            deliverRows(*image, onRow);
        } else {
            qCDebug(rawDecoderLog) << "Cannot create RAW image.";
            result = 1;
        }
        image.reset();
        raw->recycle();
    }
    return result;
}

namespace {

// A variable of the environment as the process found it; recorded before any
// thread exists and only read afterwards.
struct OriginalVariable {
    QByteArray name;
    bool set = false;
    QByteArray value;
};

std::vector<OriginalVariable>& originalVariables()
{
    static std::vector<OriginalVariable> variables;
    return variables;
}

} // namespace

void replaceProcessVariable(const char* name, const char* value)
{
    std::vector<OriginalVariable>& originals = originalVariables();
    const bool recorded = std::any_of(originals.begin(), originals.end(),
                                      [name](const OriginalVariable& v) { return v.name == name; });
    if (!recorded) {
        const char* found = std::getenv(name);
        originals.push_back({QByteArray(name), found != nullptr, found ? QByteArray(found) : QByteArray()});
    }
    ::setenv(name, value, 1);
}

void setProcessTimeZoneUtc()
{
    replaceProcessVariable("TZ", "UTC");
    ::tzset();
}

QProcessEnvironment childProcessEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const OriginalVariable& original : originalVariables()) {
        const QString name = QString::fromLatin1(original.name);
        if (original.set)
            environment.insert(name, QString::fromLocal8Bit(original.value));
        else
            environment.remove(name);
    }
    return environment;
}

bool startDetachedProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(childProcessEnvironment());
    return process.startDetached();
}

QStringList rawDecoderArguments(const QString& path, bool rawHighlightBlend, const IccProfile& rawProfile)
{
    QString space = QStringLiteral("1"), gamma = QStringLiteral("2.4"), toe = QStringLiteral("12.92");
    if (rawProfile.fileName == adobeRgbProfile().fileName) {
        space = QStringLiteral("2");
        gamma = QStringLiteral("2.2");
        toe = QStringLiteral("0");
    } else if (rawProfile.fileName == proPhotoProfile().fileName) {
        space = QStringLiteral("4");
        gamma = QStringLiteral("1.8");
        toe = QStringLiteral("0");
    }
    return {QString(), QStringLiteral("-o"), space, QStringLiteral("-W"), QStringLiteral("-H"),
            rawHighlightBlend ? QStringLiteral("2+") : QStringLiteral("0"), QStringLiteral("-g"), gamma, toe,
            QStringLiteral("-w"), QStringLiteral("-q"), QStringLiteral("2"), QStringLiteral("-6"),
            QStringLiteral("-T"), QStringLiteral("-s"), QStringLiteral("0"), path};
}

std::shared_ptr<Image> loadRawImage(const QString& path, bool rawHighlightBlend, const IccProfile& rawProfile)
{
    const QStringList arguments = rawDecoderArguments(path, rawHighlightBlend, rawProfile);
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()));
    for (const QString& argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);  // the terminator's slot
    const int argc = int(storage.size());

    std::shared_ptr<ImageRgb16> image;
    auto onRow = [&image](int width, int height, int row, const unsigned short* rgb) {
        if (!image)
            image = ImageRgb16::create(width, height);
        if (width != image->width() || row < 0 || row >= image->height())
            return;
        for (int x = 0; x < width; ++x) {
            ColorRgb16& p = image->pixel(x, row);
            p.r = rgb[size_t(x) * 3];
            p.g = rgb[size_t(x) * 3 + 1];
            p.b = rgb[size_t(x) * 3 + 2];
        }
    };
    RawDecodeReport report;
    int result = runRawDecoder(path, argc, argv.data(), onRow, &report);
    if (rawHighlightBlend && result != 0) {
        image.reset();
        result = runRawDecoder(path, argc, argv.data(), onRow, &report);
    }
    std::shared_ptr<Image> loaded;
    if (report.damaged) {
        // As a damaged JPEG scan is refused: never a picture of garbage.
        loaded = ImageRgb8::create(0, 0);
        loaded->errorText = Image::tr("Error reading image.");
    } else if (result != 0 || !image) {
        loaded = ImageRgb8::create(0, 0);
        loaded->errorText = Image::tr("Cannot decode the raw image.");
    } else {
        loaded = image;
    }
    loaded->filePath = path;
    return loaded;
}
