// Damaged JPEGs made from a whole one, as a hostile or unlucky user meets them.
#pragma once

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// Offset of the first marker 0xFF `code` among a JPEG's marker segments; -1 when absent.
inline int jpegMarkerOffset(const QByteArray& jpeg, unsigned char code)
{
    int i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        if (uchar(jpeg[i + 1]) == code)
            return i;
        i += 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
    }
    return -1;
}

// The baseline frame header patched to claim another size.
inline QByteArray jpegClaimingSize(QByteArray jpeg, int width, int height)
{
    const int sof = jpegMarkerOffset(jpeg, 0xC0);
    if (sof < 0)
        return QByteArray();
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// The scan data cut in the middle and the end-of-image marker appended: the
// markers are complete, the picture is not.
inline QByteArray jpegWithCutScan(const QByteArray& jpeg)
{
    const int sos = jpegMarkerOffset(jpeg, 0xDA);
    if (sos < 0)
        return QByteArray();
    return jpeg.left(sos + (jpeg.size() - sos) / 2) + QByteArray("\xFF\xD9", 2);
}

// Offset of the first byte of entropy-coded data (after the first scan's
// header); -1 when there is no scan.
inline int jpegScanDataOffset(const QByteArray& jpeg)
{
    const int sos = jpegMarkerOffset(jpeg, 0xDA);
    if (sos < 0)
        return -1;
    return sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]));
}

// What libjpeg itself says of a stream decoded in full, told apart by where
// it met the trouble: while reading the header segments, or once the first
// scan had started (in or after entropy-coded data).
struct LibjpegReport {
    bool failed = false;  // an error ended the decode
    std::vector<int> headerWarnings;
    std::vector<int> scanWarnings;
    std::vector<std::string> scanMessages;

    // libjpeg's own words for damaged scan data.
    bool reportsDamagedScan() const
    {
        for (const std::string& message : scanMessages)
            if (message.rfind("Corrupt JPEG data", 0) == 0 || message.rfind("Premature end", 0) == 0 ||
                message.rfind("Inconsistent progression", 0) == 0)
                return true;
        return false;
    }
};

namespace jpegfixtures {

struct ReportingErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    LibjpegReport* report;
    bool inHeader;
};

[[noreturn]] inline void reportError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ReportingErrors*>(cinfo->err)->jump, 1);
}

inline void reportWarning(j_common_ptr cinfo, int level)
{
    auto* errors = reinterpret_cast<ReportingErrors*>(cinfo->err);
    if (level != -1)
        return;
    if (errors->inHeader) {
        errors->report->headerWarnings.push_back(cinfo->err->msg_code);
        return;
    }
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    errors->report->scanWarnings.push_back(cinfo->err->msg_code);
    errors->report->scanMessages.push_back(text);
}

struct ReportingDecompressor {
    jpeg_decompress_struct cinfo;
    ReportingErrors errors;
    std::vector<unsigned char> row;  // here, not in the function a jump leaves
    explicit ReportingDecompressor(LibjpegReport* report)
    {
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = reportError;
        errors.pub.emit_message = reportWarning;
        errors.report = report;
        errors.inHeader = true;
        jpeg_create_decompress(&cinfo);
    }
    ~ReportingDecompressor() { jpeg_destroy_decompress(&cinfo); }
};

inline void decodeReporting(ReportingDecompressor& d, const QByteArray& jpeg)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.jump)) {
        d.errors.report->failed = true;
        return;
    }
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()), (unsigned long)jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    d.errors.inHeader = false;
    // Huge claims of damaged headers are not decoded: a test needs no 3 GB picture.
    if (qint64(cinfo.image_width) * cinfo.image_height > 64LL * 1024 * 1024) {
        d.errors.report->failed = true;
        return;
    }
    jpeg_start_decompress(&cinfo);
    d.row.resize(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW pointer = d.row.data();
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, &pointer, 1);
    jpeg_finish_decompress(&cinfo);
}

}  // namespace jpegfixtures

inline LibjpegReport libjpegReport(const QByteArray& jpeg)
{
    LibjpegReport report;
    jpegfixtures::ReportingDecompressor decompressor(&report);
    jpegfixtures::decodeReporting(decompressor, jpeg);
    return report;
}

// Rows coded by libjpeg into memory: `configure` adjusts the defaults of the
// given input colour space, `row(y)` gives scanline y.
inline QByteArray libjpegEncoded(int width, int height, J_COLOR_SPACE space, int components,
                                 const std::function<void(jpeg_compress_struct&)>& configure,
                                 const std::function<const unsigned char*(int y)>& row)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW pointer = const_cast<unsigned char*>(row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), int(size));
    std::free(out);
    return bytes;
}

// A picture coded with a restart marker after every row of MCUs, as many
// cameras write their files (the bundled bracket has none).
inline QByteArray jpegWithRestartMarkers(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    return libjpegEncoded(
        rgb.width(), rgb.height(), JCS_EXT_BGRX, 4,
        [](jpeg_compress_struct& cinfo) {
            jpeg_set_quality(&cinfo, 90, TRUE);
            cinfo.restart_in_rows = 1;
        },
        [&rgb](int y) { return rgb.constScanLine(y); });
}

// Offsets of the restart markers (0xFF 0xD0 to 0xD7) in the scan data.
inline std::vector<int> jpegRestartMarkers(const QByteArray& jpeg)
{
    std::vector<int> markers;
    const int start = jpegScanDataOffset(jpeg);
    for (int i = std::max(start, 0); start >= 0 && i + 1 < jpeg.size(); ++i) {
        if (uchar(jpeg[i]) != 0xFF || uchar(jpeg[i + 1]) == 0x00)
            continue;
        if (uchar(jpeg[i + 1]) < 0xD0 || uchar(jpeg[i + 1]) > 0xD7)
            break;
        markers.push_back(i);
    }
    return markers;
}

// One restart marker in the middle of the scan taken out: libjpeg finds the
// next one where it expected this one.
inline QByteArray jpegWithoutRestartMarker(const QByteArray& jpeg)
{
    const std::vector<int> markers = jpegRestartMarkers(jpeg);
    if (markers.empty())
        return QByteArray();
    QByteArray bytes = jpeg;
    return bytes.remove(markers[markers.size() / 2], 2);
}

// One byte of the scan data flipped so that libjpeg meets a Huffman code its
// tables do not hold. Mostly the decoder falls back into step after a flipped
// byte and reports nothing; out of step near the end it runs into the final
// padding bits. So the search goes back from the end of the scan.
inline QByteArray jpegWithBadHuffmanCode(const QByteArray& jpeg)
{
    const int start = jpegScanDataOffset(jpeg);
    const int end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (start < 0 || end < start)
        return QByteArray();
    for (const int flip : {0xFF, 0x0F, 0xF0}) {
        for (int at = end - 1; at > start; --at) {
            if (uchar(jpeg[at - 1]) == 0xFF || uchar(jpeg[at]) == 0xFF || (uchar(jpeg[at]) ^ flip) == 0xFF)
                continue;  // stuffing or a marker, not code bits
            QByteArray bytes = jpeg;
            bytes[at] = char(uchar(bytes[at]) ^ flip);
            const LibjpegReport report = libjpegReport(bytes);
            if (!report.scanWarnings.empty() && report.scanWarnings.front() == JWRN_HUFF_BAD_CODE)
                return bytes;
        }
    }
    return QByteArray();
}

// Bytes that belong to no segment put before the end-of-image marker: data
// beyond the end of the scan.
inline QByteArray jpegWithBytesBeforeEnd(const QByteArray& jpeg)
{
    if (!jpeg.endsWith(QByteArray("\xFF\xD9", 2)))
        return QByteArray();
    return jpeg.left(jpeg.size() - 2) + QByteArray(24, '\x5A') + QByteArray("\xFF\xD9", 2);
}

// Stray bytes between header segments, as some camera firmware leaves them:
// zeros after the start-of-image marker and after every application segment.
inline QByteArray jpegWithStrayHeaderBytes(const QByteArray& jpeg)
{
    QByteArray bytes = jpeg.left(2) + QByteArray(5, '\0');
    int i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) != 0xDA) {
        const int end = i + 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
        bytes += jpeg.mid(i, end - i);
        if (uchar(jpeg[i + 1]) >= 0xE0 && uchar(jpeg[i + 1]) <= 0xEF)
            bytes += QByteArray(3, '\0');
        i = end;
    }
    return bytes + jpeg.mid(i);
}
