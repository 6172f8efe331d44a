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
