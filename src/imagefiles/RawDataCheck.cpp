#include "imagefiles/RawDataCheck.h"

#include <QIODevice>

#include <vector>

namespace {

// LibRaw's own bound on the markers before the start of scan.
constexpr int kMaxHeaderMarkers = 1024;

bool readAt(QIODevice& file, qint64 at, void* out, qint64 count)
{
    return at >= 0 && count >= 0 && at <= file.size() - count && file.seek(at) &&
           file.read(static_cast<char*>(out), count) == count;
}

} // namespace

bool losslessJpegHeaderUsable(QIODevice& file, qint64 at)
{
    unsigned char start[2];
    if (!readAt(file, at, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
        return false;
    qint64 position = at + 2;
    bool frame = false, table = false;
    for (int markers = 0; markers < kMaxHeaderMarkers; ++markers) {
        unsigned char head[4];
        if (!readAt(file, position, head, 4) || head[0] != 0xFF)
            return false;
        const int marker = head[1];
        const int length = head[2] << 8 | head[3];
        if (length < 2 || position + 2 + length > file.size())
            return false;
        if (marker == 0xC1 || marker == 0xC3) {
            unsigned char f[6];
            if (length < 2 + 6 || !readAt(file, position + 4, f, 6))
                return false;
            const int bits = f[0], height = f[1] << 8 | f[2], width = f[3] << 8 | f[4], components = f[5];
            if (bits < 1 || bits > 16 || height < 1 || width < 1 || components < 1 || components > 6 ||
                length < 2 + 6 + 3 * components)
                return false;
            frame = true;
        } else if (marker == 0xC4) {
            table = table || length > 2 + 16;
        } else if (marker == 0xDA) {
            return frame && table && length >= 2 + 1 + 2 + 3;
        } else if (marker == 0xC0 || marker == 0xD8 || marker == 0xD9) {
            return false; // a frame the decoder skips, or no header at all
        }
        position += 2 + length;
    }
    return false;
}

const char* dngDataProblem(QIODevice& file, const DngDataLayout& layout)
{
    const qint64 size = file.size();
    if (layout.offset < 0 || layout.offset >= size)
        return "its image data starts outside the file";
    if (layout.tiles <= 0) {
        if (layout.bytes > size - layout.offset)
            return "its image data ends outside the file";
        if (layout.losslessJpeg && !losslessJpegHeaderUsable(file, layout.offset))
            return "its lossless-JPEG header cannot be decoded";
        return nullptr;
    }
    if (layout.tiles > (size - layout.offset) / 4)
        return "its list of tiles ends outside the file";
    std::vector<unsigned char> list(size_t(layout.tiles) * 4);
    if (!readAt(file, layout.offset, list.data(), qint64(list.size())))
        return "its list of tiles cannot be read";
    for (size_t i = 0; i < list.size(); i += 4) {
        const unsigned char* w = list.data() + i;
        const qint64 tile = layout.bigEndian ? qint64(w[0]) << 24 | w[1] << 16 | w[2] << 8 | w[3]
                                             : qint64(w[3]) << 24 | w[2] << 16 | w[1] << 8 | w[0];
        if (tile >= size)
            return "a tile starts outside the file";
        if (layout.losslessJpeg && !losslessJpegHeaderUsable(file, tile))
            return "a tile's lossless-JPEG header cannot be decoded";
    }
    return nullptr;
}
