// A camera RAW file whose image data LibRaw reports corrupt: the shared Canon
// DNG with a run of seeded bytes written over its lossless-JPEG data (which
// lies between byte 1150 and the end of the file). LibRaw decodes such a file
// to stripes of colour unless the reader refuses it.
#pragma once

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
