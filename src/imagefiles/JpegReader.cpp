#include "imagefiles/JpegReader.h"

#include "imagefiles/LoadMemory.h"

#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <csetjmp>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Until the first scan starts, stray bytes libjpeg skips lie between
    // header markers; later they lie in or right after entropy-coded data.
    bool inHeader = true;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// After a warning libjpeg goes on with what it could make of the data. The
// warnings about entropy-coded data (a bad Huffman or arithmetic code, a lost
// or misplaced restart marker, bytes beyond the scan's data, a progression
// that contradicts itself, data that ended early) mean the pixels from there
// on are guesses: the read ends as damaged. Tolerated are only the warnings
// that leave every pixel as the writer coded it: stray bytes between header
// markers (camera firmware pads its segments), an unknown JFIF revision or
// Adobe transform code (read as the usual case), and meaningless scan
// parameters in a sequential file (written as zeros by some encoders; libjpeg
// decodes the scan in full either way). Nothing is printed.
bool toleratedWarning(int code, bool inHeader)
{
    switch (code) {
    case JWRN_EXTRANEOUS_DATA:
        return inHeader;
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;  // trace messages
    if (!toleratedWarning(cinfo->err->msg_code, reinterpret_cast<ErrorManager*>(cinfo->err)->inHeader))
        errorExit(cinfo);
}

void outputMessage(j_common_ptr) {}

// The orientation tag of an EXIF block ("Exif", two zero bytes, a TIFF
// structure) found as Qt's reader finds it: the first in the chain of
// directories, read forward only, a single SHORT from 1 to 8. 1 (as shot)
// for anything else.
int exifOrientation(const unsigned char* block, size_t size)
{
    if (size < 6 + 8 || std::memcmp(block, "Exif\0\0", 6) != 0)
        return 1;
    const unsigned char* tiff = block + 6;  // offsets count from here
    const size_t length = size - 6;
    const bool intel = tiff[0] == 'I' && tiff[1] == 'I';
    if (!intel && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    auto u16 = [tiff, intel](size_t at) {
        return intel ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 : uint32_t(tiff[at]) << 8 | tiff[at + 1];
    };
    auto u32 = [&u16, intel](size_t at) {
        return intel ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    size_t directory = u32(4);
    size_t nextFree = 8;  // a directory never lies before what was read: no loops
    for (int hop = 0; hop < 10; ++hop) {
        if (directory < nextFree || directory + 2 > length)
            return 1;
        size_t entry = directory + 2;
        for (uint32_t n = u16(directory); n > 0; --n, entry += 12) {
            if (entry + 10 > length)  // the value's last two bytes are padding
                return 1;
            if (u16(entry) == 0x0112) {
                const uint32_t value = u16(entry + 8);
                return u16(entry + 2) == 3 && u32(entry + 4) == 1 && value >= 1 && value <= 8 ? int(value) : 1;
            }
        }
        if (entry + 4 > length)
            return 1;
        directory = u32(entry);
        if (directory == 0)
            return 1;
        nextFree = entry + 4;
    }
    return 1;
}

// EXIF orientation values as the turns and mirrors QImageReader applies.
QImageIOHandler::Transformations transformationOf(int orientation)
{
    switch (orientation) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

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
bool runDecode(Decompressor& d, const QByteArray& bytes, QImage* image, JpegFailure* failure,
               QImageIOHandler::Transformations* orientation)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.jump))
        return false;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    d.errors.inHeader = false;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            *orientation = transformationOf(exifOrientation(marker->data, marker->data_length));
            break;
        }
    }

    const qint64 pixels = qint64(cinfo.image_width) * qint64(cinfo.image_height);
    const qint64 perByte = cinfo.arith_code ? kJpegArithmeticPixelsPerByte : kJpegPixelsPerByte;
    if (pixels == 0 || pixels > qint64(bytes.size()) * perByte)
        return false;

    try {
        claimReadMemory(cinfo.image_width, cinfo.image_height, kLoadJpeg);
    } catch (const std::bad_alloc&) {
        *failure = JpegFailure::OutOfMemory;
        return false;
    }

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

QImage decodeJpeg(const QByteArray& bytes, JpegFailure* failure, QImageIOHandler::Transformations* orientation)
{
    QImage image;
    JpegFailure result = JpegFailure::Damaged;
    QImageIOHandler::Transformations turns = QImageIOHandler::TransformationNone;
    Decompressor decompressor;
    if (runDecode(decompressor, bytes, &image, &result, &turns)) {
        *failure = JpegFailure::None;
        if (orientation)
            *orientation = turns;
        return image;
    }
    *failure = result;
    return QImage();
}
