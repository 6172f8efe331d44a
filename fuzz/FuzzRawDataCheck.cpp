// The checks a DNG passes before LibRaw decodes it, alone: the TIFF
// directories read as LibRaw reads them (before it opens the file and
// after), the strips and tiles, the lossless-JPEG headers and the
// uncompressed rows of a mutated file, held against what LibRaw itself makes
// of the file when it opens it (nothing is decoded), and against that
// decoding with its directory, size, depth and offset changed by the input's
// first 8 bytes. Seed the corpus with 8 bytes followed by a DNG.
#include "imagefiles/RawDataCheck.h"
#include "imagefiles/RawDecoder.h"

#include <libraw/libraw.h>

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 8;
    if (size < kHeader)
        return 0;
    QByteArray file(reinterpret_cast<const char*>(data) + kHeader, int(size - kHeader));
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);

    auto raw = std::make_unique<LibRaw>(0);
    raw->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
    DngDecoding decoding;
    // LibRaw is not opened where its own reading would fail.
    if (!libRawReadingProblem(buffer) && raw->open_buffer(file.data(), size_t(file.size())) == LIBRAW_SUCCESS)
        decoding = dngDecoding(*raw);
    DngReading reading;
    dngProblem(buffer, decoding, reading);

    // The frame kept small enough to gather quickly.
    decoding.directory += int(data[0] % 3) - 1;
    decoding.width = (decoding.width + data[1]) % 1024;
    decoding.height = (decoding.height + data[2]) % 1024;
    decoding.bits = (decoding.bits + data[3]) % 18;
    decoding.dataOffset += qint64(data[4]) - 128;
    if (data[5] & 1)
        decoding.decoder = DngDecoding::Decoder(data[5] >> 1 & 1 ? DngDecoding::LosslessJpeg : DngDecoding::Uncompressed);
    decoding.samplesPerPixel = data[6] & 1 ? 1 + data[6] % 4 : decoding.samplesPerPixel;
    decoding.cfa = data[7] & 1;
    dngProblem(buffer, decoding, reading);
    return 0;
}
