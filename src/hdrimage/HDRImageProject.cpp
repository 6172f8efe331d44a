// Saving and loading project files: thumbnail, HDR data section, preset and
// history (the container is ProjectFile).
//
// A save writes a temporary file beside the target and renames it over the
// target only when everything was written: a failed save keeps the previous
// project. A failed load, whatever the cause, returns a picture of width 0
// whose errorText holds the message; nothing half-read is handed out.
#include "hdrimage/HDRImage.h"

#include "hdrimage/ProjectFile.h"
#include "image/MemoryBudget.h"
#include "image/ThreadPool.h"
#include "presets/PresetHistory.h"

#include <QImage>

#include <algorithm>
#include <exception>
#include <new>

namespace {

constexpr int kThumbnailSide = 512;

// Failure text of an exception that ended a save or a load.
QString exceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return HDRImage::tr("Out of memory.");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return HDRImage::tr("Unknown error.");
    }
}

std::shared_ptr<HDRImage> emptyPicture(const QString& error)
{
    auto picture = HDRImage::create(Buffer2D<PointHDR>(0, 0), false);
    picture->errorText = error;
    return picture;
}

// Whether the rest of the file can hold an HDR data section of the size it
// announces: every 32 x 32 tile is stored as at least 19 compressed planes of
// 1025 bytes, and deflate shrinks no plane below a thousandth of its size.
// `width` and `height` receive the size when the header tells it.
bool sectionSizeIsPlausible(ProjectFile& file, qint32& width, qint32& height)
{
    width = height = 0;
    const QByteArray head = file.stream()->device()->peek(8);
    const qint64 left = file.bytesLeft();
    if (head.size() < 8 || left < 0)
        return true; // the reader meets the short data itself
    const auto* b = reinterpret_cast<const unsigned char*>(head.constData());
    const qint32 storedWidth = static_cast<qint32>((quint32(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    const qint32 storedHeight = static_cast<qint32>((quint32(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7]);
    if (storedWidth < 0 || storedHeight < 0)
        return true; // refused by the reader
    const qint64 tiles = ((qint64(storedWidth) + 31) / 32) * ((qint64(storedHeight) + 31) / 32);
    if (tiles > left / 16 + 1)
        return false;
    width = storedWidth;
    height = storedHeight;
    return true;
}

// What reading a picture's HDR data adds to what the process holds: its
// points, and each worker's planes of a record and the stream's buffers
// (measured 32.4 to 32.8 bytes a pixel at 6 and 24 megapixels, 2.6 to 3.6 MB
// beyond the points on 8 workers).
uint64_t projectReadMemory(int width, int height)
{
    return pooledBufferBytes(width, height, sizeof(PointHDR)) + uint64_t(4 << 20) +
           uint64_t(hardwareConcurrency()) * (1 << 20);
}

// What writing it adds: the thumbnail and its scaled copy, each worker's
// planes and compressed records, the file's buffers (measured 12 MB on 2
// workers, 17.5 MB on 8, at 6 and 24 megapixels), and the points of a
// picture not yet made.
uint64_t projectWriteMemory(const HDRImage& picture)
{
    const uint64_t points = picture.lazy ? pooledBufferBytes(picture.width(), picture.height(), sizeof(PointHDR)) : 0;
    return points + uint64_t(10 << 20) + uint64_t(hardwareConcurrency()) * (3 << 19);
}

// The thumbnail: the given source, or a copy of the picture at most 512
// pixels on its longer side rendered with the preset; in sRGB.
QImage renderThumbnail(const HDRImage& picture, const Preset* preset, const std::shared_ptr<Image>& source)
{
    std::shared_ptr<Image> image = source;
    if (!image) {
        const int longer = std::max(picture.width(), picture.height());
        if (longer <= 0)
            return QImage();
        const float scale = std::min(1.0f, static_cast<float>(kThumbnailSide) / static_cast<float>(longer));
        auto copy = HDRImage::createScaled(picture, scale, false);
        copy->resetOverlayMask();
        copy->setToneMapParams(preset ? buildToneMapParams(*preset) : picture.toneMapParams);
        image = copy;
    }
    if (image->width() <= 0 || image->height() <= 0)
        return QImage();
    QImage thumbnail(image->width(), image->height(), QImage::Format_RGB32);
    if (thumbnail.isNull())
        throw std::bad_alloc();
    image->renderArgb32All([&thumbnail](int row) { return thumbnail.scanLine(row); },
                           picture.colorProfile.converterToSrgb());
    return thumbnail;
}

} // namespace

bool HDRImage::saveProject(const QString& path, const PresetPtr& preset, const std::shared_ptr<PresetHistory>& history,
                           const std::shared_ptr<Image>& thumbnailSource)
{
    projectPath = path;
    projectPreset = preset ? preset->clone() : std::make_shared<Preset>();
    projectHistory = history;
    errorText.clear();
    try {
        // Refused before the temporary file is begun.
        const MemoryClaim claim = claimMemory(projectWriteMemory(*this));
        ProjectFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            errorText = tr("Error writing file.");
            return false;
        }
        file.writeThumbnail(renderThumbnail(*this, preset.get(), thumbnailSource));
        writeHdrData(*file.stream());
        file.writePreset(preset);
        file.writePresetHistory(history);
        file.flush();
        if (!file.isOk() || !file.commit()) {
            errorText = tr("Error writing file.");
            return false;
        }
        projectFile = true;
        return true;
    } catch (...) {
        errorText = exceptionText(std::current_exception());
        return false;
    }
}

std::shared_ptr<HDRImage> HDRImage::loadProject(const QString& path)
{
    try {
        ProjectFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !file.isOk())
            return emptyPicture(tr("Error reading image."));
        if (file.version() > ProjectFile::kVersion)
            return emptyPicture(tr("File version is not supported."));
        file.skipThumbnail();
        qint32 width = 0, height = 0;
        if (!file.isOk() || !sectionSizeIsPlausible(file, width, height))
            return emptyPicture(tr("Error reading image."));
        // A picture that cannot fit is refused before its points are
        // allocated (the system would let the allocation succeed and end the
        // program while the tiles are read).
        const MemoryClaim claim = claimMemory(projectReadMemory(width, height));

        std::shared_ptr<HDRImage> picture = file.version() < ProjectFile::kVersion
                                                ? readHdrDataV1(*file.stream())
                                                : readHdrData(*file.stream());
        if (!picture)
            return emptyPicture(tr("Error reading image."));
        picture->projectPreset = file.readPreset();
        if (file.version() == 1)
            picture->enableMasksOfPreset(); // such files store no enabled flags
        picture->projectHistory = file.readPresetHistory();
        if (!file.isOk())
            return emptyPicture(tr("Error reading image."));
        picture->filePath = path;
        picture->projectPath = path;
        picture->projectFile = true;
        return picture;
    } catch (...) {
        return emptyPicture(exceptionText(std::current_exception()));
    }
}
