#include "imagefiles/JpegReader.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <csetjmp>

#include <jerror.h>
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

// Warnings about scan data that ended before the picture did (cut, or cut
// and closed with an appended end marker) end the read as an error; other
// warnings (extraneous bytes between markers, common in camera files) are
// tolerated as Qt's reader does. Nothing is printed.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level == -1 && (cinfo->err->msg_code == JWRN_HIT_MARKER || cinfo->err->msg_code == JWRN_JPEG_EOF))
        errorExit(cinfo);
}

void outputMessage(j_common_ptr) {}

// The decompressor, destroyed on every path; kept out of the function that
// calls setjmp so that nothing there changes between setjmp and longjmp.
struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    Decompressor()
    {
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = errorExit;
        errors.pub.emit_message = emitMessage;
        errors.pub.output_message = outputMessage;
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// Runs the whole decode; false on a libjpeg error (longjmp). `image` and
// `failure` are written only through pointers, so their values survive the jump.
bool runDecode(Decompressor& d, const QByteArray& bytes, QImage* image, JpegFailure* failure)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.jump))
        return false;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);

    const qint64 pixels = qint64(cinfo.image_width) * qint64(cinfo.image_height);
    const qint64 perByte = cinfo.arith_code ? kJpegArithmeticPixelsPerByte : kJpegPixelsPerByte;
    if (pixels == 0 || pixels > qint64(bytes.size()) * perByte)
        return false;

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;  // BGRX bytes are RGB32 words here
    jpeg_start_decompress(&cinfo);

    *image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    if (image->isNull()) {
        *failure = JpegFailure::OutOfMemory;
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (cmyk) {
            // Inverted CMYK as Adobe writes it, turned into RGB in place.
            QRgb* out = reinterpret_cast<QRgb*>(row);
            const unsigned char* in = row;
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x, in += 4) {
                const int k = in[3];
                out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
    }
    // Reads on to the end marker: a stream cut after its last scan warns here.
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

bool looksLikeJpeg(const QByteArray& bytes)
{
    // What Qt's reader and libjpeg take for a JPEG: the start-of-image marker.
    return bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8;
}

QImage decodeJpeg(const QByteArray& bytes, JpegFailure* failure)
{
    QImage image;
    JpegFailure result = JpegFailure::Damaged;
    Decompressor decompressor;
    if (runDecode(decompressor, bytes, &image, &result)) {
        *failure = JpegFailure::None;
        return image;
    }
    *failure = result;
    return QImage();
}
