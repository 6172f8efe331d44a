#include "imagefiles/PngCheck.h"

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct PngSource {
    const unsigned char* data;
    size_t size;
    size_t at;
};

void readFromBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->at)
        png_error(png, "cut");  // silent: the error handler below prints nothing
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

[[noreturn]] void leaveOnError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader() : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, leaveOnError, ignoreWarning))
    {
        if (png)
            info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Everything between setjmp and the return lives in the caller's frame or in
// the reader, so the long jump leaves nothing to destroy.
bool readAllRows(PngReader& reader, PngSource& source, std::vector<unsigned char>& row)
{
    png_structp png = reader.png;
    png_infop info = reader.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, readFromBytes);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Qt's reader refuses pictures whose 32-bit pixels exceed INT_MAX bytes
    // (a damaged header claims such sizes); no need to inflate their data.
    if (width == 0 || height == 0 || uint64_t(width) * height * 4 > uint64_t(INT_MAX))
        return false;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool looksLikePng(const QByteArray& bytes)
{
    return bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.constData()), 0, 8) == 0;
}

bool pngReadsCleanly(const QByteArray& bytes)
{
    PngReader reader;
    if (!reader.png || !reader.info)
        return false;
    PngSource source{reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), 0};
    std::vector<unsigned char> row;
    return readAllRows(reader, source, row);
}
