// What reading a source file takes at the least, claimed by each reader once
// its header is read and judged sound, before it allocates for the pixels
// (image/MemoryBudget.h): a picture that cannot fit is refused with
// std::bad_alloc, "Out of memory." to the loader, instead of the process
// being killed halfway.
#pragma once

#include "image/MemoryBudget.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Bytes a pixel of a kind of read takes: what its image keeps, and the most
// the read adds to what the process holds (its image among it). Each is the
// resident peak measured on reads of 6 and 24 megapixels, rounded up: a claim
// below it would let the process be killed halfway.
struct PixelLoadBytes {
    double kept;
    double peak;
};
// Decoded by libjpeg into a 32-bit QImage, copied into an Rgb8 image
// (measured 7.35 to 7.54).
constexpr PixelLoadBytes kLoadJpeg{3.2, 7.6};
// Read by Qt from the file's bytes, converted to 32-bit words if need be,
// copied into an Rgb8 image (PNG measured 10.1 to 10.3).
constexpr PixelLoadBytes kLoadQt{3.2, 10.4};
// Scanlines of 16-bit or float samples copied into the image one by one
// (measured 6.1 to 6.5 and 12.2 to 12.5).
constexpr PixelLoadBytes kLoadTiff16{6.4, 6.6};
constexpr PixelLoadBytes kLoadTiffFloat{12.4, 12.6};
// The decoded rows beside the float image (measured 24.1 to 24.4).
constexpr PixelLoadBytes kLoadRadiance{12.4, 24.5};
// OpenEXR: the library's planes of 4-byte values, one per channel, beside
// the float image (three channels measured 24.2 to 24.6).
inline PixelLoadBytes exrLoadBytes(int channels)
{
    return {12.4, 4.0 * channels + 12.7};
}
// One decode of a RAW file: LibRaw's raw samples, its four-channel image and
// its 16-bit output beside the Rgb16 image (measured 22.1 to 22.5).
constexpr PixelLoadBytes kLoadRaw{6.4, 22.6};

// Claims a read of `width` x `height` pixels of that kind: within a loader
// job (LoadJobMemory::Task on this thread) as one of its reads, else alone.
// Throws std::bad_alloc when it cannot fit.
void claimReadMemory(int64_t width, int64_t height, PixelLoadBytes bytes);

// One loader job's claim on memory: every image the job keeps is held at its
// end, and `concurrency` reads run at once, so the reads are claimed together:
// all the images they keep (at the job's scale), and the peaks of the reads
// that could run at once beyond their images. A read after all others (the
// extra decode of a RAW series) is claimed beside all their images.
class LoadJobMemory {
public:
    LoadJobMemory(int taskCount, float scale, int concurrency, MemoryBudget& budget = MemoryBudget::process());

    // The reads of this thread count as task `task` of the job while it
    // exists; a task's later claim replaces its earlier one.
    class Task {
    public:
        Task(LoadJobMemory& job, int task, bool afterOthers = false);
        ~Task();
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

    private:
        friend void claimReadMemory(int64_t width, int64_t height, PixelLoadBytes bytes);
        LoadJobMemory& job;
        int task;
        bool afterOthers;
        Task* outer;
    };

private:
    friend void claimReadMemory(int64_t width, int64_t height, PixelLoadBytes bytes);
    void claimTask(int task, bool afterOthers, int64_t width, int64_t height, PixelLoadBytes bytes);

    struct Read {
        uint64_t kept = 0;
        uint64_t peak = 0;
    };
    float scale;
    size_t concurrency;
    MemoryBudget& budget;
    std::mutex mutex;
    std::vector<Read> reads;
    MemoryClaim claim;
};
