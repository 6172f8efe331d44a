#include "imagefiles/ImageLoader.h"

#include "imagefiles/NaturalOrder.h"

#include "image/Dispatcher.h"
#include "image/MemoryBudget.h"
#include "image/PixelBlocks.h"
#include "image/Progress.h"
#include "image/ThreadPool.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/LoadMemory.h"
#include "imagefiles/TemporaryFolder.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// Images one pixel larger than the smallest in either direction are cut to
// it; larger differences are left for the caller's same-size test.
void trimOnePixelDifferences(std::vector<std::shared_ptr<Image>>& images)
{
    if (images.empty())
        return;
    int width = images.front()->width(), height = images.front()->height();
    for (const auto& image : images) {
        width = std::min(width, image->width());
        height = std::min(height, image->height());
    }
    for (const auto& image : images)
        if (image->width() - width == 1 || image->height() - height == 1)
            image->setSize(width, height);
}

// The series' colour profile (the chosen one, Adobe RGB for a RAW file, else
// the one embedded in `file`, else sRGB) and, into `metadata`, the file's
// metadata. The two ExifTool runs are independent processes: the metadata
// is read on a thread of its own while the profile is read, when both fit
// at once and the thread can start; else one after the other. A run that
// cannot fit or was killed throws std::bad_alloc, after the other has ended.
IccProfile readProfileAndMetadata(const QString& file, const IccProfile& rawProfile, QByteArray& metadata)
{
    const TemporaryFolder folder(file);
    const bool readsProfile = rawProfile.isNull() && !isRawFile(file);
    std::exception_ptr metadataFailure;
    auto readMetadataHere = [&folder, &metadata, &metadataFailure] {
        try {
            metadata = readMetadata(folder);
        } catch (...) {
            metadataFailure = std::current_exception();
        }
    };
    std::thread metadataReader;
    if (readsProfile &&
        MemoryBudget::process().available() >= kExifToolReadMetadataBytes + kExifToolReadProfileBytes) {
        try {
            metadataReader = std::thread(readMetadataHere);
        } catch (const std::system_error&) {
            // No task for a thread (a limit on tasks): read below, on this one.
        }
    }
    struct Joiner {
        std::thread& thread;
        ~Joiner()
        {
            if (thread.joinable())
                thread.join();
        }
    } joinMetadataReader{metadataReader};
    if (!metadataReader.joinable())
        readMetadataHere();
    IccProfile profile;
    if (!rawProfile.isNull()) {
        profile = rawProfile;
    } else if (isRawFile(file)) {
        profile = adobeRgbProfile();
    } else {
        IccProfile embedded = readEmbeddedIccProfile(folder);
        if (embedded.isValid()) {
            profile = embedded;
        } else {
            std::fputs("Error reading icc profile.\n", stderr);
            profile = srgbProfile();
        }
    }
    if (metadataReader.joinable())
        metadataReader.join();
    if (metadataFailure)
        std::rethrow_exception(metadataFailure);
    return profile;
}

}  // namespace

ImageLoader::ImageLoader(float* progress) : progress(progress) {}

ImageLoader::~ImageLoader()
{
    ++generation;
    wait();
}

bool ImageLoader::load(const QStringList& files, const IccProfile& rawProfile, float scale)
{
    clear();
    const int jobGeneration = ++generation;
    const bool loaded = loadImages(files, rawProfile, scale, jobGeneration);
    // Decoding and scaling leave freed blocks kept for reuse; an idle program holds none.
    trimPixelBlocks();
    return loaded;
}

void ImageLoader::start(const QStringList& files, const IccProfile& rawProfile, float scale)
{
    clear();
    Dispatcher::instance();  // created on this (the GUI) thread before the job can post
    const int jobGeneration = ++generation;
    const QPointer<ImageLoader> self(this);
    try {
        worker = startThread([this, files, rawProfile, scale, jobGeneration, self] {
            threadMain(files, rawProfile, scale, jobGeneration, self);
        });
    } catch (const std::bad_alloc&) {
        // No thread for the job (a limit on tasks): it fails as one without memory.
        errorText = Image::tr("Out of memory.");
        Dispatcher::post([self, jobGeneration] {
            if (self && self->generation.load() == jobGeneration)
                emit self->processCompleted(false);
        });
    }
}

void ImageLoader::threadMain(const QStringList& files, const IccProfile& rawProfile, float scale, int jobGeneration,
                             const QPointer<ImageLoader>& self)
{
    const bool result = loadImages(files, rawProfile, scale, jobGeneration);
    trimPixelBlocks();
    // The loader may be gone when this runs: it is deleted only on the GUI
    // thread, where this call runs too, so the guard cannot go stale under it.
    Dispatcher::post([self, jobGeneration, result] {
        if (self && self->generation.load() == jobGeneration)
            emit self->processCompleted(result);
    });
}

void ImageLoader::cancel()
{
    ++generation;
}

void ImageLoader::clear()
{
    ++generation;
    wait();
    images.clear();
    errorText.clear();
}

void ImageLoader::wait()
{
    if (worker.joinable())
        worker.join();
}

bool ImageLoader::haveSameSize() const
{
    return std::all_of(images.begin(), images.end(), [this](const std::shared_ptr<Image>& image) {
        return image->width() == images.front()->width() && image->height() == images.front()->height();
    });
}

void ImageLoader::disposeInBackground()
{
    Dispatcher::instance();
    ++generation;
    auto dispose = [this] {
        wait();
        images.clear();
        errorText.clear();
        // Deleted on the GUI thread that owns it, where its completions run too.
        Dispatcher::post([this] { delete this; });
    };
    try {
        std::thread(dispose).detach();
    } catch (const std::exception&) {
        // No thread to spare (a limit on tasks): the stale job stops at its
        // next check, so the wait here is short.
        dispose();
    }
}

bool ImageLoader::loadImages(QStringList files, const IccProfile& rawProfile, float scale, int jobGeneration)
{
    float* const progressTarget = progress;
    QString jobError;
    auto current = [&] { return generation.load() == jobGeneration; };
    // The error text reaches the owner only from a job that is still current.
    auto fail = [&](const QString& text) {
        if (current())
            errorText = text;
        return false;
    };
    try {
        if (files.isEmpty())
            return false;
        sortNaturally(files);
        const QString name = QFileInfo(files.last()).baseName() +
                             (files.size() == 1 ? QStringLiteral("-HDR") : QStringLiteral("-HDR(%1)").arg(files.size()));

        std::vector<LoadTask> tasks;
        for (const QString& file : files)
            tasks.push_back({file, false});
        if (files.size() == 1 && isRawFile(files.first()))
            tasks.push_back({files.first(), true});
        const bool rawSeries = files.size() > 1 && isRawFile(files.first());
        const int stepCount = int(tasks.size()) + (rawSeries ? 1 : 0);
        const float step = stepCount > 0 ? 1.0f / float(stepCount) : 1.0f;
        const IccProfile decodeProfile = rawProfile.isNull() ? adobeRgbProfile() : rawProfile;
        // The readers claim their memory as the job's reads: a series whose
        // images cannot all fit is refused as its headers tell it.
        std::optional<LoadJobMemory> jobMemory(std::in_place, stepCount, scale, hardwareConcurrency());

        auto readOne = [&](const LoadTask& task, QString& failure) -> std::shared_ptr<Image> {
            std::shared_ptr<Image> image = Image::load(task.fileName, task.highlightBlend, decodeProfile);
            if (image->width() == 0) {
                failure = image->errorText;
                return nullptr;
            }
            if (scale != 1.0f) {
                try {
                    image = image->scaledCopy(scale, false);
                } catch (const std::bad_alloc&) {
                    failure = Image::tr("Out of memory.");
                    return nullptr;
                }
            }
            return image;
        };

        // Results by task, so that images of equal mean keep the natural order.
        std::vector<std::shared_ptr<Image>> byTask(tasks.size());
        std::atomic<bool> abort{false};
        std::mutex resultMutex;
        parallelFor(0, int(tasks.size()), 1, [&](int i) {
            std::shared_ptr<Image> image;
            QString failure;
            if (!abort.load() && current()) {
                const LoadJobMemory::Task claimAs(*jobMemory, i);
                image = readOne(tasks[size_t(i)], failure);
                if (!image)
                    abort = true;
                addProgress(progressTarget, step);
            }
            std::lock_guard<std::mutex> lock(resultMutex);
            if (abort.load() || !current()) {
                if (!failure.isEmpty())
                    jobError = failure;
            } else {
                byTask[size_t(i)] = std::move(image);
            }
        }, hardwareConcurrency());
        if (abort.load() || !current())
            return fail(jobError);

        std::vector<std::shared_ptr<Image>> results = std::move(byTask);
        std::stable_sort(results.begin(), results.end(),
                         [](const std::shared_ptr<Image>& a, const std::shared_ptr<Image>& b) { return a->mean > b->mean; });

        if (rawSeries) {
            QString failure;
            const LoadJobMemory::Task claimAs(*jobMemory, int(tasks.size()), true);
            std::shared_ptr<Image> extra = readOne({results.back()->filePath, true}, failure);
            addProgress(progressTarget, step);
            if (!extra)
                return fail(failure);
            results.push_back(std::move(extra));
        }
        if (!current())
            return false;

        // The reads are done: what they keep is resident, and their claim
        // would count their peaks again beside ExifTool's.
        jobMemory.reset();
        QByteArray bytes;
        const IccProfile profile = readProfileAndMetadata(results.front()->filePath, rawProfile, bytes);
        trimOnePixelDifferences(results);
        if (!current())
            return false;
        images = std::move(results);
        outputName = name;
        colorProfile = profile;
        metadata = bytes;
        return true;
    } catch (const std::bad_alloc&) {
        return fail(Image::tr("Out of memory."));
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(Image::tr("Unknown error."));
    }
}
