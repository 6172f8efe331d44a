// Camera RAW files without a usable picture, made from the shared Canon DNG.
// One whose image data LibRaw reports corrupt: a run of seeded bytes written
// over its lossless-JPEG data (which lies between byte 1150 and the end of
// the file); LibRaw decodes it to stripes of colour. And the forms LibRaw
// decodes to a black frame without a word: data outside the file, a frame
// header it cannot start, levels that leave no range.
#pragma once

#include "DngFixtures.h"
#include "TestSupport.h"

#include "imagefiles/IccProfile.h"
#include "imagefiles/RawDecoder.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <random>
#include <vector>

inline const char* const kDamagedRawSource = "raw/canon-60d.dng";

// The bytes of the DNG with 64 bytes at 81,150 replaced from a fixed seed:
// LibRaw's decoder meets a marker where none belongs ("data corrupted at
// 81156") and goes on.
inline QByteArray dngWithCorruptData(QByteArray dng)
{
    constexpr int kAt = 1150 + 80000;
    if (dng.size() < kAt + 64)
        return QByteArray();
    std::mt19937 seeded(1);  // the engine's output is fixed by the standard
    for (int i = 0; i < 64; ++i)
        dng[kAt + i] = char(seeded() & 0xFF);
    return dng;
}

// Writes the damaged copy of the shared DNG to `target`; false when the data
// folder is absent or the copy cannot be written.
inline bool writeDngWithCorruptData(const QString& target)
{
    QFile source(testDataPath(kDamagedRawSource));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = dngWithCorruptData(source.readAll());
    QFile out(target);
    return !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// What LibRaw itself reports while decoding the file as the loader does (its
// data-error handler's calls): the fixture is damaged in LibRaw's own eyes.
inline RawDecodeReport libRawReportOn(const QString& path)
{
    const QStringList arguments = rawDecoderArguments(path, false, IccProfile());
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    RawDecodeReport report;
    runRawDecoder(path, int(storage.size()), argv.data(), [](int, int, int, const unsigned short*) {}, &report);
    return report;
}

struct DngWithoutPicture {
    const char* name;
    QByteArray bytes;
};

// The shared DNG damaged in each way LibRaw opens and unpacks without a data
// error into a black picture (cut after its frame header as "head -c 1178"
// cuts it). Empty when the data folder is absent.
inline std::vector<DngWithoutPicture> dngsWithoutPicture()
{
    const QByteArray whole = dng::sharedFile();
    if (whole.isEmpty())
        return {};
    const quint32 strip = dng::get32(whole, dng::entryAt(whole, dng::StripOffsets) + 8);
    return {
        {"cut-after-header.dng", whole.left(1178)},
        {"strip-at-0.dng", dng::withValue(whole, dng::StripOffsets, 0)},
        {"strip-10-bytes-on.dng", dng::withValue(whole, dng::StripOffsets, strip + 10)},
        {"strip-past-the-end.dng", dng::withValue(whole, dng::StripOffsets, quint32(whole.size()) + 100)},
        {"frame-height-0.dng", dng::withFrameHeader(whole, 1, QByteArray(2, '\0'))},
        {"frame-width-0.dng", dng::withFrameHeader(whole, 3, QByteArray(2, '\0'))},
        {"frame-0-components.dng", dng::withFrameHeader(whole, 5, QByteArray(1, '\0'))},
        {"frame-9-components.dng", dng::withFrameHeader(whole, 5, QByteArray(1, '\x09'))},
        {"frame-precision-0.dng", dng::withFrameHeader(whole, 0, QByteArray(1, '\0'))},
        {"black-at-white.dng", dng::withValue(whole, dng::BlackLevel, 15000)},
        {"black-above-white.dng", dng::withValue(whole, dng::BlackLevel, 16000)},
        {"white-1.dng", dng::withValue(whole, dng::WhiteLevel, 1)},
    };
}

// The shared DNG with its lossless-JPEG header or its tags lying by a byte or
// a few, each a form LibRaw opens and unpacks without a data error into a
// frame black in whole or part, or garbled. Empty when the data folder is
// absent. `frame` is the shared file's raw frame (for the forms coded anew).
inline std::vector<DngWithoutPicture> dngsWhoseHeadersOrTagsLie(const dng::RawFrame& frame)
{
    const QByteArray whole = dng::sharedFile();
    if (whole.isEmpty())
        return {};
    // The strip's Huffman table: class and destination, then 16 counts
    // (0 1 3 1 1 1 1 1 1 1 2 0 0 0 0 0). The scan: 1 component naming
    // table 0, predictor 6, point transform 0.
    std::vector<DngWithoutPicture> forms = {
        {"huffman-class-2.dng", dng::withSegmentBytes(whole, 0xC4, 0, QByteArray(1, '\x20'))},
        {"huffman-no-codes.dng", dng::withSegmentBytes(whole, 0xC4, 1, QByteArray(16, '\0'))},
        {"scan-names-table-1.dng", dng::withSegmentBytes(whole, 0xDA, 2, QByteArray(1, '\x10'))},
        {"point-transform-15.dng", dng::withSegmentBytes(whole, 0xDA, 5, QByteArray(1, '\x0F'))},
        {"sof1.dng", dng::withSegmentBytes(whole, 0xC3, -3, QByteArray(1, '\xC1'))},
        {"frame-2-rows.dng", dng::withFrameHeader(whole, 1, QByteArray("\x00\x02", 2))},
        {"frame-479-columns.dng", dng::withFrameHeader(whole, 3, QByteArray("\x01\xDF", 2))},
        {"image-width-1920.dng", dng::withValue(whole, 256, 1920)},
        {"2-samples-per-pixel.dng", dng::withValue(whole, 277, 2)},
        {"cfa-of-one-colour.dng", dng::withValue(whole, 33422, 0)},
        {"without-dng-version.dng", dng::withoutEntry(whole, 50706)},
        {"linearization-0-entries.dng", dng::withEntry(whole, 50712, dng::shorts({}))},
        {"linearization-1-entry.dng", dng::withEntry(whole, 50712, dng::shorts({4000}))},
        {"linearization-2-level-entries.dng", dng::withEntry(whole, 50712, dng::shorts({4000, 4000}))},
    };
    // The raw frame in a big-endian file's SubIFD, behind a preview in IFD0.
    const auto inSubIfd = [&](const std::function<void(dng::Directory&)>& alter) {
        return dng::withRawInSubIfd(whole, frame, true, 256, 256, {}, alter);
    };
    forms.push_back({"subifd-cfa-of-one-colour.dng",
                     inSubIfd([](dng::Directory& raw) { raw.entries[33422] = dng::bytes(QByteArray(4, '\1')); })});
    forms.push_back({"subifd-2-samples-per-pixel.dng",
                     inSubIfd([](dng::Directory& raw) { raw.entries[277] = dng::shorts({2}); })});
    forms.push_back({"subifd-linearization-level.dng",
                     inSubIfd([](dng::Directory& raw) { raw.entries[50712] = dng::shorts({3000, 3000, 3000}); })});
    return forms;
}

// Uncompressed DNGs whose headers lie about their strips (a 601 x 401 frame
// of 16 bits in one strip, as the files were): a bit depth of 8 to
// 14, a width of 600 or 300, all with the strip's byte count that of the
// written data, or a count a row short. LibRaw opens and unpacks each
// without a data error into noise or a sheared frame. Empty when the data
// folder is absent.
inline std::vector<DngWithoutPicture> uncompressedDngsWhoseHeadersLie(const dng::RawFrame& frame)
{
    const QByteArray whole = dng::sharedFile();
    if (whole.isEmpty())
        return {};
    const dng::RawFrame part = dng::repeatedFrame(frame, 601, 401);
    const dng::Directory directory = dng::uncompressedDirectory(dng::firstDirectory(whole), part, {16}, false);
    const QByteArray strip = dng::writeDng(directory, false);
    // A width that lies everywhere: the active area and the crop too.
    const auto width = [&directory](quint32 lie) {
        dng::Directory lying = directory;
        lying.entries[256] = dng::longs({lie});
        lying.entries[50829] = dng::longs({0, 0, 401, lie});
        lying.entries[50720] = dng::shorts({quint16(lie), 401});
        return dng::writeDng(lying, false);
    };
    return {
        {"bits-8.dng", dng::withValue(strip, 258, 8)},
        {"bits-10.dng", dng::withValue(strip, 258, 10)},
        {"bits-12.dng", dng::withValue(strip, 258, 12)},
        {"bits-14.dng", dng::withValue(strip, 258, 14)},
        {"width-600.dng", width(600)},
        {"width-300.dng", width(300)},
        {"strip-count-a-row-short.dng", dng::withValue(strip, dng::StripByteCounts, 400 * 601 * 2)},
    };
}

// Uncompressed DNGs in tiles or strips whose counts and layout disagree: a
// tile width, tile length or rows per strip that gives other pieces than
// the file holds, a tile a row short or cut off by the end of the file, a
// depth that leaves the tiles longer than their rows. Empty when the data
// folder is absent.
inline std::vector<DngWithoutPicture> uncompressedDngsWhoseLayoutLies(const dng::RawFrame& frame)
{
    const QByteArray whole = dng::sharedFile();
    if (whole.isEmpty())
        return {};
    const dng::Directory tags = dng::firstDirectory(whole);
    const dng::RawFrame part = dng::repeatedFrame(frame, 601, 401);
    const QByteArray tiled = dng::writeDng(dng::uncompressedDirectory(tags, part, {16, 0, 256, 256}, false), false);
    const QByteArray strips = dng::writeDng(dng::uncompressedDirectory(tags, part, {16, 100}, false), false);
    // The tiles' byte counts, one word each (3 x 2 tiles).
    QByteArray tileShort = tiled;
    const quint32 counts = dng::get32(tiled, dng::entryAt(tiled, dng::TileByteCounts) + 8);
    dng::put32(tileShort, counts + 4 * 4, 255 * 256 * 2);
    // The last tile 1000 bytes before the end of the file.
    QByteArray cut = tiled;
    dng::put32(cut, dng::get32(tiled, dng::entryAt(tiled, dng::TileOffsets) + 8) + 4 * 5, quint32(tiled.size() - 1000));
    return {
        {"tile-width-128.dng", dng::withValue(tiled, dng::TileWidth, 128)},
        {"tile-length-512.dng", dng::withValue(tiled, dng::TileLength, 512)},
        {"tiles-12-bits.dng", dng::withValue(tiled, 258, 12)},
        {"tile-count-a-row-short.dng", tileShort},
        {"rows-per-strip-50.dng", dng::withValue(strips, dng::RowsPerStrip, 50)},
        {"rows-per-strip-200.dng", dng::withValue(strips, dng::RowsPerStrip, 200)},
        {"tile-past-the-end.dng", cut},
    };
}
