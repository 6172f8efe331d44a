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
