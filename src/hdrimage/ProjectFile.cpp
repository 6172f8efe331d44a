/*
 * Reads and writes the project container over one data stream: open() creates a plain file for
 * reading or a save file for writing, fixes the stream version and then reads or writes the file
 * version. The thumbnail and record calls must follow in the container's order. Each preset and
 * history travels as a compressed byte array holding its own inner stream, and a failure there is
 * copied onto the outer stream. So isOk() reflects every step, and commit() replaces the target
 * only when all writes succeeded.
 */
#include "hdrimage/ProjectFile.h"

#include "hdrimage/HDRImage.h"

#include "imagefiles/SaveTarget.h"
#include "presets/PresetHistory.h"
#include "presets/PresetStream.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

// Upper bound on a record's decompressed size: 256 << 20 bytes, i.e. 256 MiB.
constexpr qint64 kMaxRecordBytes = qint64(256) << 20;

QByteArray uncompressRecord(const QByteArray& bytes)
{
    return uncompressBytes(bytes, kMaxRecordBytes);
}

template <typename Record>
void readRecord(QDataStream& file, Record& record)
{
    QByteArray compressed;
    file >> compressed;
    if (file.status() != QDataStream::Ok)
        return;
    // The inner stream's failure status is carried out below, so callers need check only the outer
    // stream.
    QDataStream inner(uncompressRecord(compressed));
    inner.setVersion(kPresetStreamVersion);
    inner >> record;
    if (inner.status() != QDataStream::Ok)
        file.setStatus(inner.status());
}

template <typename Record>
void writeRecord(QDataStream& file, const Record& record)
{
    QByteArray bytes;
    {
        QDataStream inner(&bytes, QIODevice::WriteOnly);
        inner.setVersion(kPresetStreamVersion);
        inner << record;
    }
    // Level 1 is zlib's fastest compression.
    file << compressBytes(bytes, 1);
}

// Skips n bytes; short data fails the stream.
bool skip(QDataStream& stream, qint64 n)
{
    while (n > 0) {
        // skipRawData takes an int, so each step is at most 2^30 bytes; skipping 3·2^30 bytes
        // takes three steps.
        const int step = static_cast<int>(std::min<qint64>(n, 1 << 30));
        if (stream.skipRawData(step) != step) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return false;
        }
        n -= step;
    }
    return true;
}

} // namespace

QByteArray compressBytes(const QByteArray& bytes, int level) { return qCompress(bytes, level); }

ProjectFile::ProjectFile(const QString& path) : path_(path) {}

ProjectFile::~ProjectFile()
{
    // The stream refers to the device, so it goes first.
    stream_.reset();
    // An uncommitted save file is discarded here, leaving the target as it was.
    file_.reset();
}

bool ProjectFile::open(QIODevice::OpenMode mode)
{
    stream_.reset();
    SaveTarget target;
    if (mode == QIODevice::ReadOnly) {
        file_ = std::make_unique<QFile>(path_);
    } else if (mode == QIODevice::WriteOnly) {
        // Written through a link to the file it names; never over anything
        // that is not an ordinary writable file.
        target = examineSaveTarget(path_);
        if (!target.allowed)
            return false;
        file_ = std::make_unique<QSaveFile>(target.path);
    } else {
        return false;
    }
    // A write also has to take on the target's attributes through the open handle; on failure,
    // dropping the device discards the temporary file.
    if (!file_->open(mode) || (mode == QIODevice::WriteOnly && !adoptTargetAttributes(file_->handle(), target))) {
        file_.reset();
        return false;
    }
    stream_ = std::make_unique<QDataStream>(file_.get());
    stream_->setVersion(QDataStream::Qt_5_6);
    if (mode == QIODevice::ReadOnly) {
        // If the read runs short, the version stays 0 and the stream status fails.
        qint32 version = 0;
        *stream_ >> version;
        version_ = version;
    } else {
        *stream_ << static_cast<qint32>(kVersion);
    }
    return true;
}

QImage ProjectFile::readThumbnail()
{
    QImage image;
    if (stream_)
        *stream_ >> image;
    return image;
}

void ProjectFile::skipThumbnail()
{
    if (!stream_)
        return;
    QDataStream& s = *stream_;
    qint32 present = 0;
    // QImage's stream format starts with a flag that is 0 for a null image, and then no PNG
    // follows.
    s >> present;
    if (present == 0 || s.status() != QDataStream::Ok)
        return;
    // A PNG file: signature, then chunks (length, type, data, CRC) up to IEND.
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    char head[8];
    if (s.readRawData(head, 8) != 8 || std::memcmp(head, signature, 8) != 0) {
        s.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (;;) {
        quint32 length = 0;
        char type[4];
        s >> length;
        if (s.readRawData(type, 4) != 4) {
            s.setStatus(QDataStream::ReadPastEnd);
            return;
        }
        if (s.status() != QDataStream::Ok)
            return;
        // PNG forbids chunk lengths above 2^31 - 1, and the check keeps length + 4 in range.
        if (length > 0x7FFFFFFFu) {
            s.setStatus(QDataStream::ReadCorruptData);
            return;
        }
        // This skips the chunk data and its 4-byte CRC; IEND is tested afterwards, so the stream
        // stops just past the image.
        if (!skip(s, qint64(length) + 4))
            return;
        if (std::memcmp(type, "IEND", 4) == 0)
            return;
    }
}

void ProjectFile::writeThumbnail(const QImage& image)
{
    if (stream_)
        *stream_ << image;
}

PresetPtr ProjectFile::readPreset()
{
    // A preset comes back even without a stream or after a failed read, so callers must consult
    // isOk().
    auto preset = std::make_shared<Preset>();
    if (stream_)
        readRecord(*stream_, *preset);
    return preset;
}

std::shared_ptr<PresetHistory> ProjectFile::readPresetHistory()
{
    auto history = std::make_shared<PresetHistory>();
    if (stream_)
        readRecord(*stream_, *history);
    return history;
}

void ProjectFile::writePreset(const PresetPtr& preset)
{
    if (stream_)
        writeRecord(*stream_, preset ? *preset : Preset());
}

void ProjectFile::writePresetHistory(const std::shared_ptr<PresetHistory>& history)
{
    if (stream_)
        writeRecord(*stream_, history ? *history : PresetHistory());
}

bool ProjectFile::flush() { return file_ && file_->isOpen() && file_->flush(); }

bool ProjectFile::isOk() const { return stream_ && stream_->status() == QDataStream::Ok; }

bool ProjectFile::commit()
{
    // Only write mode creates a QSaveFile, so commit() is false for a file opened for reading.
    auto* saveFile = dynamic_cast<QSaveFile*>(file_.get());
    if (!saveFile || !isOk())
        return false;
    return saveFile->commit();
}

qint64 ProjectFile::bytesLeft() const
{
    // A sequential device has no known end, hence -1.
    if (!file_ || file_->isSequential())
        return -1;
    return file_->bytesAvailable();
}
