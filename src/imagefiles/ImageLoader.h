// Loads the source images of one job: the exposures of a series, a single
// photograph, a single RAW file (decoded twice: clipped and highlight-blended)
// or an HDR file.
//
// Files load in natural order ("2" before "10"), each read by Image::load as
// one parallel task, optionally scaled right after its read; the images are
// then ordered brightest first, with the series' colour profile, the metadata
// of the brightest image's file and the output base name.
//
// start() runs the job on the loader's own thread and signals
// processCompleted on the GUI thread through the Dispatcher; load() runs it on
// the calling thread without a signal. Every clear, cancel, load, start,
// disposal and the destructor make a running job stale: it stops before its
// next read, stores nothing and signals nothing. The owner reads images,
// outputName, colorProfile and metadata after a successful job (after the
// signal or after load returns), errorText after a failed one.
#pragma once

#include "image/Image.h"
#include "imagefiles/IccProfile.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class ImageLoader : public QObject {
    Q_OBJECT

public:
    // One read to do.
    struct LoadTask {
        QString fileName;
        bool highlightBlend = false;
    };

    // progress: a float owned by whoever shows the progress, or null; a job
    // adds its steps to it (1 in total) atomically.
    explicit ImageLoader(float* progress = nullptr);
    ~ImageLoader() override;

    void setProgress(float* target) { progress = target; }

    // rawProfile: the profile chosen by the user, or a null record. scale: 1
    // for full size, 1/n for a size reduction by n.
    bool load(const QStringList& files, const IccProfile& rawProfile, float scale);
    void start(const QStringList& files, const IccProfile& rawProfile, float scale);

    void cancel();
    // Makes any job stale, waits for the loader thread, drops the results.
    void clear();
    void wait();
    bool isRunning() const { return worker.joinable(); }
    // True without images or when all have the first image's size.
    bool haveSameSize() const;
    // Makes the job stale and deletes the loader once its thread has ended,
    // without blocking the caller; the deletion is posted to the Dispatcher,
    // so it happens on the GUI thread. The caller must not touch it afterwards.
    void disposeInBackground();

    std::atomic<int> generation{0};
    std::vector<std::shared_ptr<Image>> images;  // brightest first (plus the extra RAW decode, last)
    QString errorText;
    std::thread worker;
    IccProfile colorProfile;
    QByteArray metadata;
    float* progress = nullptr;
    QString outputName;  // the last file's base name + "-HDR" or "-HDR(n)"

signals:
    void processCompleted(bool success);

private:
    bool loadImages(QStringList files, const IccProfile& rawProfile, float scale, int jobGeneration);
    void threadMain(const QStringList& files, const IccProfile& rawProfile, float scale, int jobGeneration,
                    const QPointer<ImageLoader>& self);
};
