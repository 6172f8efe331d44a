/*
 * Reads Radiance RGBE pictures. readRadianceStream checks the magic, skips the header up to its
 * blank line and parses the resolution line. It then claims memory and fills a zeroed float buffer
 * one scanline at a time. readRadianceScanline decodes each scanline into four-byte RGBE groups,
 * and rgbeToFloat turns those into floats. loadRadianceImage turns the read status into an error
 * image's text, or copies the floats into an RgbFloat image.
 */
#include "imagefiles/RadianceReader.h"

#include "image/Image.h"
#include "imagefiles/LoadMemory.h"
#include "imagefiles/StoreRows.h"

#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Resolution lines longer than this are refused as cannotOpen; the buffer keeps one more byte for
// the terminator.
const int kMaxResolutionLine = 415;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Old-style pixels from position `first` to `count` - 1; pixels before
// `first` are already filled and may be repeated.
bool readOldPixels(unsigned char* rgbe, int first, int count, FILE* file)
{
    // Each repeat group right after another one shifts its count 8 bits further: groups counting 3
    // then 2 repeat 3 + 512 pixels.
    int shift = 0;
    int i = first;
    while (i < count) {
        unsigned char group[4];
        if (std::fread(group, 1, 4, file) != 4)
            return false;
        if (group[0] == 1 && group[1] == 1 && group[2] == 1) {
            if (i == 0)
                return false;  // nothing to repeat yet
            // Each further repeat group in a row counts 256 times more.
            if (group[3] != 0 && shift >= 32)
                return false;
            // Repeats that would run past the end of the scanline are refused.
            const uint64_t repeat = uint64_t(group[3]) << shift;
            if (repeat > uint64_t(count - i))
                return false;
            const unsigned char* previous = rgbe + size_t(i - 1) * 4;
            for (uint64_t k = 0; k < repeat; ++k, ++i)
                std::memcpy(rgbe + size_t(i) * 4, previous, 4);
            shift += 8;
        } else {
            std::memcpy(rgbe + size_t(i) * 4, group, 4);
            ++i;
            shift = 0;
        }
    }
    return true;
}

// Powers 2^(E - 128) for every exponent byte, exact (2^-128 is a subnormal).
struct ExponentTable {
    float factor[256];
    ExponentTable()
    {
        for (int e = 0; e < 256; ++e)
            factor[e] = std::ldexp(1.0f, e - 128);
    }
};

}  // namespace

void rgbeToFloat(const unsigned char* rgbe, int count, float* rgb)
{
    static const ExponentTable table;
    // The byte is scaled by 1/256 and then by the exponent's power: a byte of 128 with exponent
    // 129 gives 0.5 * 2 = 1.0.
    const float byteScale = 1.0f / 256.0f;
    for (int i = 0; i < count; ++i, rgbe += 4, rgb += 3) {
        const float f = table.factor[rgbe[3]];
        rgb[0] = (float(rgbe[0]) * byteScale) * f;
        rgb[1] = (float(rgbe[1]) * byteScale) * f;
        rgb[2] = (float(rgbe[2]) * byteScale) * f;
    }
}

bool readRadianceScanlineOld(unsigned char* rgbe, int count, FILE* file)
{
    return readOldPixels(rgbe, 0, count, file);
}

bool readRadianceScanline(unsigned char* rgbe, int width, FILE* file)
{
    // Widths outside 8 to 32767 cannot be run-length coded, so they are always read as old-style
    // pixels.
    if (width < 8 || width > 32767)
        return readOldPixels(rgbe, 0, width, file);
    const int first = std::fgetc(file);
    if (first == EOF)
        return false;
    if (first != 2) {
        // The byte is put back so that the old-style reader sees it as part of the first pixel.
        std::ungetc(first, file);
        return readOldPixels(rgbe, 0, width, file);
    }
    unsigned char start[3];
    if (std::fread(start, 1, 3, file) != 3)
        return false;
    // Not the new-style start: the four bytes already read are the first pixel, so the old-style
    // read begins at position 1.
    if (start[0] != 2 || start[1] >= 128) {
        rgbe[0] = 2;
        std::memcpy(rgbe + 1, start, 3);
        return readOldPixels(rgbe, 1, width, file);
    }
    // New-style run length: four planes R, G, B, E, each of runs and literals.
    for (int plane = 0; plane < 4; ++plane) {
        int x = 0;
        while (x < width) {
            const int code = std::fgetc(file);
            if (code == EOF)
                return false;
            // Codes above 128 are a run of code - 128 copies of the next byte (131 gives 3). Codes
            // 1 to 128 are that many literal bytes. Zero adds nothing.
            if (code > 128) {
                const int run = code - 128;
                if (run > width - x)
                    return false;
                const int value = std::fgetc(file);
                if (value == EOF)
                    return false;
                for (int k = 0; k < run; ++k, ++x)
                    rgbe[size_t(x) * 4 + plane] = static_cast<unsigned char>(value);
            } else if (code > 0) {
                if (code > width - x)
                    return false;
                for (int k = 0; k < code; ++k, ++x) {
                    const int value = std::fgetc(file);
                    if (value == EOF)
                        return false;
                    rgbe[size_t(x) * 4 + plane] = static_cast<unsigned char>(value);
                }
            }
        }
    }
    return true;
}

RadianceReadStatus readRadianceStream(FILE* file, RadianceImage& out)
{
    // The output is emptied first, so every early failure leaves no pixels in it.
    out = RadianceImage();
    char magic[10];
    if (std::fread(magic, 1, 10, file) != 10 || std::memcmp(magic, "#?RADIANCE", 10) != 0)
        return RadianceReadStatus::cannotOpen;
    // The byte after the magic is its line end; an empty header then ends at
    // the very next newline.
    int previous = std::fgetc(file);
    if (previous == EOF)
        return RadianceReadStatus::cannotOpen;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return RadianceReadStatus::cannotOpen;
        if (c == '\n' && previous == '\n')
            break;
        previous = c;
    }

    char line[kMaxResolutionLine + 1];
    int length = 0;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return RadianceReadStatus::cannotOpen;
        if (c == '\n')
            break;
        // Stops at the limit before writing, so the terminator always fits.
        if (length == kMaxResolutionLine)
            return RadianceReadStatus::cannotOpen;
        line[length++] = char(c);
    }
    line[length] = '\0';
    long height = 0, width = 0;
    if (std::sscanf(line, "-Y %ld +X %ld", &height, &width) != 2 || height < 1 || width < 1)
        return RadianceReadStatus::cannotOpen;
    // Keeps width * height * 3 within 32 bits: a width of 20000 allows at most INT32_MAX / 3 /
    // 20000 = 35791 rows.
    if (width > INT32_MAX / 3 || height > INT32_MAX / 3 / width)
        return RadianceReadStatus::cannotOpen;

    // Every scanline takes at least one 4-byte group: a file too short for
    // its rows is refused before anything is allocated for them.
    const long here = std::ftell(file);
    // Where the stream cannot tell or seek, this size check is skipped and short data shows up
    // only while the scanlines are read.
    if (here >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (std::fseek(file, here, SEEK_SET) != 0)
            return RadianceReadStatus::cannotOpen;
        if (end >= here && (end - here) / 4 < height)
            return RadianceReadStatus::corruptData;
    }

    // Throws std::bad_alloc before any allocation when the picture cannot fit.
    claimReadMemory(width, height, kLoadRadiance);
    const size_t count = size_t(width) * size_t(height) * 3;
    // calloc: untouched pages of the zero-filled array cost nothing.
    out.pixels.reset(static_cast<float*>(std::calloc(count, sizeof(float))));
    if (!out.pixels)
        return RadianceReadStatus::cannotOpen;
    out.width = int(width);
    out.height = int(height);
    // One buffer of 4 bytes per pixel is reused for every row.
    std::vector<unsigned char> scanline(size_t(width) * 4);
    for (int y = 0; y < out.height; ++y) {
        if (!readRadianceScanline(scanline.data(), out.width, file))
            return RadianceReadStatus::corruptData;
        rgbeToFloat(scanline.data(), out.width, out.pixels.get() + size_t(y) * size_t(width) * 3);
    }
    return RadianceReadStatus::ok;
}

RadianceReadStatus readRadianceFile(const char* localPath, RadianceImage& out)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(localPath, "rb"));
    if (!file) {
        out = RadianceImage();
        return RadianceReadStatus::cannotOpen;
    }
    return readRadianceStream(file.get(), out);
}

std::shared_ptr<Image> loadRadianceImage(const QString& path)
{
    // The error image is made first with the default text, and the status only changes that text.
    std::shared_ptr<Image> failure = ImageRgb8::create(0, 0);
    failure->filePath = path;
    failure->errorText = Image::tr("Cannot open the image file.");

    RadianceImage radiance;
    const RadianceReadStatus status = readRadianceFile(QFile::encodeName(path).constData(), radiance);
    if (status == RadianceReadStatus::corruptData)
        failure->errorText = Image::tr("Error reading image.");
    if (status != RadianceReadStatus::ok)
        return failure;

    std::shared_ptr<ImageRgbFloat> image;
    try {
        image = ImageRgbFloat::create(radiance.width, radiance.height);
    } catch (const std::bad_alloc&) {
        failure->errorText = Image::tr("Out of memory.");
        return failure;
    } catch (...) {
        // Any other failure of creation keeps "Cannot open the image file.".
        return failure;
    }
    const int width = radiance.width;
    const float* pixels = radiance.pixels.get();
    auto positive = [](float v) { return v > 0.0f ? v : 0.0f; };
    // The lambda reads the pixel buffer that `radiance` owns; that buffer is freed when this
    // function returns.
    storeAllRows(*image, [=](int x, int y) {
        const float* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 3;
        return ColorRgbFloat{positive(p[0]), positive(p[1]), positive(p[2])};
    });
    image->filePath = path;
    return image;
}
