// The checks a DNG passes before LibRaw decodes it, alone and fast: the TIFF
// directories, the lossless-JPEG headers and the uncompressed strips and
// tiles of a mutated file, read where a decoder's view says its data lies. The input's first 16 bytes are that
// view (flags, tile count, samples per pixel, data offset, positions per
// stream, frame width; 32-bit words little-endian), the rest is the file:
// seed the corpus with 16 such bytes followed by a DNG.
#include "imagefiles/RawDataCheck.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16)
        return 0;
    const auto word = [data](int at) {
        return quint32(data[at]) | quint32(data[at + 1]) << 8 | quint32(data[at + 2]) << 16 | quint32(data[at + 3]) << 24;
    };
    QByteArray file(reinterpret_cast<const char*>(data) + 16, int(size - 16));
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);

    DngTagView view;
    view.dngVersion = data[0] & 1;
    view.dataOffset = word(4);
    view.tiles = data[1];
    dngTagProblem(buffer, view);

    DngDataLayout layout;
    layout.offset = word(4);
    layout.tiles = data[0] & 8 ? data[1] : 0;
    layout.bigEndian = data[0] & 2;
    layout.cfa = data[0] & 4;
    layout.losslessJpeg = true;
    layout.samplesPerPixel = 1 + data[2] % 4;
    layout.positions = word(8);
    layout.frameWidth = word(12);
    dngDataProblem(buffer, layout);

    // The same words as the view of LibRaw's decoder of uncompressed data,
    // the frame kept small enough to gather quickly.
    UncompressedDngFrame frame;
    frame.dataOffset = word(4);
    frame.width = word(8) % 1024;
    frame.height = word(12) % 1024;
    frame.bits = data[2] % 18;
    frame.samplesPerPixel = 1 + data[3] % 4;
    frame.tiles = data[0] & 16;
    UncompressedDngData pieces;
    if (!uncompressedDngProblem(buffer, frame, pieces) && pieces.scattered)
        uncompressedDngRows(buffer, frame, pieces);
    return 0;
}
