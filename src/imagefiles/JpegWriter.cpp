#include "imagefiles/JpegWriter.h"

#include <QFile>

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <csetjmp>

#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void emitMessage(j_common_ptr, int) {}

void outputMessage(j_common_ptr) {}

// The compressor, destroyed on every path; kept out of the function that
// calls setjmp so that nothing there changes between setjmp and longjmp.
struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    Compressor()
    {
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = errorExit;
        errors.pub.emit_message = emitMessage;
        errors.pub.output_message = outputMessage;
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// The whole encode; false on a libjpeg error (longjmp), a failed write among
// them: libjpeg's file destination ends the encode as soon as one fails.
bool runEncode(Compressor& c, const QImage& image, FILE* file, int quality)
{
    jpeg_compress_struct& cinfo = c.cinfo;
    if (setjmp(c.errors.jump))
        return false;
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;  // RGB32 words as bytes
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = UINT16(qBound(1, qRound(image.dotsPerMeterX() * 0.0254), 65535));
    cinfo.Y_density = UINT16(qBound(1, qRound(image.dotsPerMeterY() * 0.0254), 65535));
    jpeg_set_quality(&cinfo, qBound(1, quality, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar*>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);  // flushes the file and checks the flush
    return true;
}

}  // namespace

bool writeJpeg(const QImage& image, const QString& path, int quality)
{
    if (image.isNull() || image.format() != QImage::Format_RGB32)
        return false;
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "wbe");
    if (!file)
        return false;
    bool ok;
    {
        Compressor compressor;
        ok = runEncode(compressor, image, file, quality);
    }
    return std::fclose(file) == 0 && ok;
}
