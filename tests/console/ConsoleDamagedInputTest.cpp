// Damaged files of every input kind as the console program's source: each is
// refused at loading with the reader's own error text, and the console holds
// the stage line only: no word of libjpeg, libpng, libtiff, TinyEXR, LibRaw
// or zlib on either stream.
#include "ConsoleRun.h"
#include "DamagedRawFixture.h"
#include "JpegFixtures.h"
#include "PaintedRoomProject.h"

#include "hdrimage/HDRImage.h"
#include "image/Image.h"
#include "imagefiles/ImageFileTypes.h"

#include <tiffio.h>
#include <tinyexr.h>
#include <zlib.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cstring>
#include <functional>
#include <vector>

namespace {

QByteArray damagedInputFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeDamagedInput(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A 64 x 48 gradient: something every writer below can hold.
QImage damagedInputPicture()
{
    QImage picture(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 5, (x + y) * 2));
    return picture;
}

QByteArray encodedAs(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return picture.save(&buffer, format) ? bytes : QByteArray();
}

// One PNG chunk; `crcRight` false stores a wrong check sum.
QByteArray pngChunk(const char* type, const QByteArray& data, bool crcRight = true)
{
    QByteArray chunk;
    const quint32 length = quint32(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(length >> shift));
    chunk.append(type, 4).append(data);
    quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(4 + data.size())));
    if (!crcRight)
        crc ^= 0x5A5A5A5Au;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char(crc >> shift));
    return chunk;
}

// An 8-bit RGB PNG of the given header size over the given compressed rows.
QByteArray pngOf(quint32 width, quint32 height, const QByteArray& idat, bool idatCrcRight = true)
{
    QByteArray header;
    for (quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char(value >> shift));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, not interlaced
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat, idatCrcRight) +
           pngChunk("IEND", QByteArray());
}

// The rows of the gradient as a PNG holds them: a filter byte, then RGB.
QByteArray pngRows(const QImage& picture)
{
    QByteArray rows;
    for (int y = 0; y < picture.height(); ++y) {
        rows.append('\0');
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            rows.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    }
    return rows;
}

QByteArray zlibStream(const QByteArray& bytes)
{
    return qCompress(bytes).mid(4);  // without Qt's size prefix
}

QByteArray withFlippedBytes(QByteArray bytes, int at, int count)
{
    for (int i = at; i < at + count && i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    return bytes;
}

// A strip TIFF of the gradient with 16-bit or float samples, uncompressed.
QByteArray deepTiff(const QString& path, bool floats)
{
    const QImage picture = damagedInputPicture();
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return QByteArray();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(floats ? 32 : 16));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(8));
    std::vector<unsigned char> row(size_t(TIFFScanlineSize(tif)));
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            const int values[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int c = 0; c < 3; ++c) {
                if (floats) {
                    const float v = float(values[c]) / 255.0f;
                    std::memcpy(&row[(size_t(x) * 3 + c) * 4], &v, 4);
                } else {
                    const uint16_t v = uint16_t(values[c] * 257);
                    std::memcpy(&row[(size_t(x) * 3 + c) * 2], &v, 2);
                }
            }
        }
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) {
            TIFFClose(tif);
            return QByteArray();
        }
    }
    TIFFClose(tif);
    return damagedInputFileBytes(path);
}

// The gradient as a ZIP-compressed float OpenEXR.
QByteArray exrOf(const QImage& picture)
{
    const int w = picture.width(), h = picture.height();
    std::vector<float> planes[3];  // EXR's alphabetical order: B, G, R
    for (auto& plane : planes)
        plane.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = picture.pixel(x, y);
            planes[0][size_t(y) * w + x] = float(qBlue(p)) / 255.0f;
            planes[1][size_t(y) * w + x] = float(qGreen(p)) / 255.0f;
            planes[2][size_t(y) * w + x] = float(qRed(p)) / 255.0f;
        }
    float* pointers[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = 3;
    image.images = reinterpret_cast<unsigned char**>(pointers);
    image.width = w;
    image.height = h;
    header.num_channels = 3;
    header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
    std::vector<EXRChannelInfo> channels(3);
    std::strcpy(channels[0].name, "B");
    std::strcpy(channels[1].name, "G");
    std::strcpy(channels[2].name, "R");
    header.channels = channels.data();
    int types[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    header.pixel_types = types;
    header.requested_pixel_types = types;
    unsigned char* memory = nullptr;
    const char* error = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
    if (size == 0) {
        FreeEXRErrorMessage(error);
        return QByteArray();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(memory), int(size));
    std::free(memory);
    return bytes;
}

// The gradient as a flat (not run-length coded) Radiance file.
QByteArray radianceOf(const QImage& picture)
{
    QByteArray bytes = QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ") +
                       QByteArray::number(picture.height()) + " +X " + QByteArray::number(picture.width()) + "\n";
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            bytes.append(char(qRed(p) / 2)).append(char(qGreen(p) / 2)).append(char(qBlue(p) / 2)).append(char(129));
        }
    return bytes;
}

// A project with bytes flipped inside one compressed plane of its HDR data,
// past the middle of the file: each plane is stored as its length, the size
// it inflates to (a multiple of a tile's 1025 bytes) and a zlib stream of the
// best level (0x78 0xDA). Empty when no such plane is found.
QByteArray projectWithDamagedPlane(const QByteArray& project)
{
    const auto* b = reinterpret_cast<const unsigned char*>(project.constData());
    auto bigEndian = [b](int at) { return quint32(b[at]) << 24 | quint32(b[at + 1]) << 16 | quint32(b[at + 2]) << 8 | b[at + 3]; };
    for (int i = project.size() / 2; i + 2 < project.size(); ++i) {
        if (b[i] != 0x78 || b[i + 1] != 0xDA)
            continue;
        const quint32 stored = bigEndian(i - 8), inflated = bigEndian(i - 4);
        if (stored >= 256 && stored < quint32(project.size() - i) && inflated % 1025 == 0 && inflated > 0)
            return withFlippedBytes(project, i + int(stored) / 2, 8);
    }
    return QByteArray();
}

struct DamagedInput {
    const char* kind;
    const char* name;
    QByteArray bytes;
    QString errorText;  // the reader's text for the loader's error box and the batch log
};

// As the loader reads a single file (a single RAW file: the clipped decode).
std::shared_ptr<Image> loadAsTheLoaderDoes(const QString& path)
{
    return Image::load(path, false, IccProfile());
}

class ConsoleDamagedInputTest : public ConsoleProgramTest {};

} // namespace

// Every input kind, damaged as a hostile or unlucky user meets it: status 1,
// the loading stage ends with [ERROR], nothing is written, standard error
// stays empty, and the reader gives its own text.
TEST_F(ConsoleDamagedInputTest, EveryKindIsRefusedWithTheStageLineOnly)
{
    const QImage picture = damagedInputPicture();
    const QByteArray room = damagedInputFileBytes(QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_+0.jpg"));
    const QByteArray rows = pngRows(picture);
    const QByteArray idat = zlibStream(rows);
    const QByteArray png = pngOf(64, 48, idat);
    const QByteArray bmp = encodedAs(picture, "BMP");
    const QByteArray tiff8 = encodedAs(picture, "TIFF");
    const QByteArray tiff16 = deepTiff(folder.filePath("whole16.tif"), false);
    const QByteArray tiffFloat = deepTiff(folder.filePath("wholeFloat.tif"), true);
    const QByteArray exr = exrOf(picture);
    const QByteArray radiance = radianceOf(picture);
    for (const QByteArray* whole : {&room, &idat, &bmp, &tiff8, &tiff16, &tiffFloat, &exr, &radiance})
        ASSERT_FALSE(whole->isEmpty());
    // Each whole file loads: the damage alone is refused.
    for (const auto& [name, bytes] : std::vector<std::pair<QString, QByteArray>>{
             {"whole.png", png}, {"whole.bmp", bmp}, {"whole8.tif", tiff8}, {"whole.exr", exr}, {"whole.hdr", radiance}}) {
        ASSERT_TRUE(writeDamagedInput(folder.filePath(name), bytes));
        EXPECT_EQ(loadAsTheLoaderDoes(folder.filePath(name))->width(), 64) << qPrintable(name);
    }
    for (const char* name : {"whole16.tif", "wholeFloat.tif"})
        EXPECT_EQ(loadAsTheLoaderDoes(folder.filePath(name))->width(), 64) << name;

    const QString readError = QStringLiteral("Error reading image.");
    std::vector<DamagedInput> inputs = {
        {"JPEG", "cut-scan.jpg", jpegWithCutScan(room), readError},
        {"JPEG", "bad-huffman-code.jpg", jpegWithBadHuffmanCode(room), readError},
        // libpng: "Image width is zero in IHDR", "Invalid IHDR data"
        {"PNG", "zero-width.png", pngOf(0, 48, idat), readError},
        // "IDAT: CRC error"
        {"PNG", "bad-crc.png", pngOf(64, 48, idat, false), readError},
        // "IDAT: invalid distance too far back" and the like
        {"PNG", "flipped-deflate.png", pngOf(64, 48, withFlippedBytes(idat, idat.size() / 3, 16)), readError},
        // "Not enough image data"
        {"PNG", "cut-rows.png", pngOf(64, 48, zlibStream(rows.left(rows.size() / 2))), readError},
        {"PNG", "cut-file.png", png.left(png.size() / 2), readError},
        {"PNG", "claims-60000x60000.png", pngOf(60000, 60000, idat), readError},
        {"BMP", "cut.bmp", bmp.left(bmp.size() * 3 / 4), readError},
        {"TIFF 8", "cut8.tif", tiff8.left(tiff8.size() / 2), QString()},
        // libtiff writes the directory last: a cut file has none.
        {"TIFF 16", "cut16.tif", tiff16.left(tiff16.size() / 2), QStringLiteral("Cannot open the image file.")},
        {"TIFF float", "cutFloat.tif", tiffFloat.left(tiffFloat.size() / 2), QStringLiteral("Cannot open the image file.")},
        {"EXR", "cut.exr", exr.left(exr.size() * 2 / 3), QStringLiteral("Cannot open the image file.")},
        {"EXR", "flipped.exr", withFlippedBytes(exr, exr.size() * 2 / 3, 32), QStringLiteral("Cannot open the image file.")},
        {"Radiance", "cut.hdr", radiance.left(radiance.size() / 2), readError},
    };
    // LibRaw: "data corrupted at ..." twice, and a picture of stripes merged as [OK].
    if (QFileInfo::exists(testDataPath(kDamagedRawSource))) {
        ASSERT_TRUE(writeDngWithCorruptData(folder.filePath("corrupt-data.dng")));
        EXPECT_GT(libRawReportOn(folder.filePath("corrupt-data.dng")).dataErrors, 0) << "LibRaw sees no damage";
        inputs.push_back({"RAW", "corrupt-data.dng", damagedInputFileBytes(folder.filePath("corrupt-data.dng")), readError});
        // LibRaw says nothing, and the picture was black.
        for (const DngWithoutPicture& form : dngsWithoutPicture()) {
            const QByteArray name(form.name);
            if (name == "cut-after-header.dng" || name == "strip-past-the-end.dng" || name == "frame-height-0.dng")
                inputs.push_back({"RAW", form.name, form.bytes, readError});
        }
        // LibRaw says nothing, and the picture was black in whole or part, or garbled.
        for (const DngWithoutPicture& form : dngsWhoseHeadersOrTagsLie(dng::decodedFrame(testDataPath(kSharedDng)))) {
            const QByteArray name(form.name);
            if (name == "sof1.dng" || name == "image-width-1920.dng" || name == "without-dng-version.dng" ||
                name == "subifd-linearization-level.dng")
                inputs.push_back({"RAW", form.name, form.bytes, readError});
        }
        // Uncompressed: LibRaw says nothing, and the picture was noise or sheared.
        for (const DngWithoutPicture& form : uncompressedDngsWhoseHeadersLie(dng::decodedFrame(testDataPath(kSharedDng)))) {
            const QByteArray name(form.name);
            if (name == "bits-12.dng" || name == "width-600.dng")
                inputs.push_back({"RAW", form.name, form.bytes, readError});
        }
    } else {
        std::printf("RAW row skipped: %s is absent\n", qPrintable(testDataPath(kDamagedRawSource)));
    }
    // zlib through qUncompress: "qUncompress: Z_DATA_ERROR: Input data is corrupted".
    {
        const PaintedRoomProject project = savePaintedRoomProject(folder.filePath("room.vuox"));
        ASSERT_TRUE(project.picture) << "the room project could not be made";
        const QByteArray whole = damagedInputFileBytes(folder.filePath("room.vuox"));
        inputs.push_back({"project", "damaged-plane.vuox", projectWithDamagedPlane(whole), readError});
        // Cut short inside its colour profile (the profile's signature is
        // 36 bytes into it), the profile was applied half-read: "Error
        // reading icc profile." beside the stage line.
        const int profile = whole.indexOf("acsp");
        ASSERT_GT(profile, 36) << "no colour profile in the project";
        inputs.push_back({"project", "cut-in-profile.vuox", whole.left(profile + 64), QString()});
        inputs.push_back({"project", "cut-half.vuox", whole.left(whole.size() / 2), QString()});
    }

    for (const DamagedInput& input : inputs) {
        ASSERT_FALSE(input.bytes.isEmpty()) << input.name;
        ASSERT_TRUE(writeDamagedInput(folder.filePath(input.name), input.bytes));
    }
    const QStringList before = QDir(folder.path()).entryList(QDir::Files);
    for (const DamagedInput& input : inputs) {
        SCOPED_TRACE(std::string(input.kind) + ": " + input.name);
        const ProgramRun result = run({"-da", "-o", "out.jpg", input.name});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.startsWith("Loading images...") && result.out.endsWith("[ERROR]\n") &&
                    result.out.count('\n') == 1 && result.out.count("[ERROR]") == 1)
            << result.out.toStdString();
        EXPECT_EQ(result.err.toStdString(), "") << "a library's words";
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).join(' ').toStdString(), before.join(' ').toStdString())
            << "nothing written";

        const QString path = folder.filePath(input.name);
        const QString text = isProjectFile(path) ? HDRImage::loadProject(path)->errorText : loadAsTheLoaderDoes(path)->errorText;
        if (input.errorText.isEmpty())
            EXPECT_FALSE(text.isEmpty());
        else
            EXPECT_EQ(text.toStdString(), input.errorText.toStdString());
    }
}
