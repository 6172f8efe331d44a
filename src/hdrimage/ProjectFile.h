// The container of a project file (".vuox"): a QDataStream of version Qt_5_6
// over the file holding the file version (3), a thumbnail (QImage, PNG), the
// picture's HDR data section, and the preset and its history, each a
// compressed data-stream record.
//
// A ProjectFile lives for one save or one load on the calling thread. Files
// opened for writing go to a temporary file beside the target, which only
// commit() puts in its place: a failed or abandoned save leaves an existing
// project untouched. Readers never trust a stored size beyond what the bytes
// can hold: a damaged file fails the stream status instead.
#pragma once

#include "presets/Preset.h"

#include <QDataStream>
#include <QImage>
#include <QString>

#include <memory>

class PresetHistory;
class QFileDevice;

class ProjectFile {
public:
    static constexpr int kVersion = 3;

    explicit ProjectFile(const QString& path);
    ~ProjectFile();
    ProjectFile(const ProjectFile&) = delete;
    ProjectFile& operator=(const ProjectFile&) = delete;

    // ReadOnly reads the file version, WriteOnly writes version 3. False when
    // the file cannot be opened (or the mode is neither).
    bool open(QIODevice::OpenMode mode);
    QDataStream* stream() const { return stream_.get(); }
    int version() const { return version_; }

    QImage readThumbnail();
    // Steps over a stored thumbnail without decoding it.
    void skipThumbnail();
    void writeThumbnail(const QImage& image);
    // Always a preset (history); an unusable record fails the stream status.
    PresetPtr readPreset();
    std::shared_ptr<PresetHistory> readPresetHistory();
    // A null pointer writes the empty form.
    void writePreset(const PresetPtr& preset);
    void writePresetHistory(const std::shared_ptr<PresetHistory>& history);

    bool flush();
    // The stream exists and its status is Ok.
    bool isOk() const;
    // Writes: puts the file in the place of the target. False on failure
    // (then the target is unchanged) or when the stream is not Ok.
    bool commit();
    // Bytes the stream has not read yet (-1 when unknown).
    qint64 bytesLeft() const;

private:
    QString path_;
    int version_ = kVersion;
    std::unique_ptr<QFileDevice> file_;
    std::unique_ptr<QDataStream> stream_;
};

// qCompress of the bytes at the zlib level given.
QByteArray compressBytes(const QByteArray& bytes, int level);
