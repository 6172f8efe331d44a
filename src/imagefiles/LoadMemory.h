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

// Bytes a pixel of a kind of read takes, by the buffers the reader holds at
// once (the image it returns among them), and what its image keeps. Resident
// peaks measured on reads of 6 and 24 megapixels, for comparison: 8-bit JPEG
// and PNG 7.2 to 8.3 (kept 3.2 to 4.1), 16-bit TIFF 7.4 to 7.6 (6.1 to 6.6),
// OpenEXR 24.7 to 25.4, Radiance 24.1 to 24.5 (both kept 12.2 to 12.6), the
// two decodes of one RAW file 38.1 to 38.5 (12.2 to 13.1).
struct PixelLoadBytes {
    double kept;
    double peak;
};
// Decoded by libjpeg or Qt into a 32-bit QImage, copied into an Rgb8 image.
constexpr PixelLoadBytes kLoad8Bit{3, 3 + 4};
// Scanlines of 16-bit or float samples copied into the image one by one.
constexpr PixelLoadBytes kLoadTiff16{6, 6};
constexpr PixelLoadBytes kLoadTiffFloat{12, 12};
// The decoded rows beside the float image.
constexpr PixelLoadBytes kLoadRadiance{12, 12 + 12};
// OpenEXR: the library's planes of 4-byte values, one per channel, beside
// the float image.
inline PixelLoadBytes exrLoadBytes(int channels)
{
    return {12, 4.0 * channels + 12};
}
// LibRaw's raw samples (2 bytes at the least), its four-channel image (8) and
// its 16-bit output (6) beside the Rgb16 image; per decode.
constexpr PixelLoadBytes kLoadRaw{6, 2 + 8 + 6 + 6};

// Claims a read of `width` x `height` pixels of that kind: within a loader
// job (LoadJobMemory::Task on this thread) as one of its reads, else alone.
// Throws std::bad_alloc when it cannot fit.
void claimReadMemory(int64_t width, int64_t height, PixelLoadBytes bytes);

// One loader job's claim on memory: every image the job keeps is held at its
// end, so the reads are claimed together: all the images they keep (at the
// job's scale), and the largest read on its own. A read after all others
// (the extra decode of a RAW series) is claimed beside all their images. How
// the parallel reads overlap is not counted: that depends on the threads.
class LoadJobMemory {
public:
    LoadJobMemory(int taskCount, float scale, MemoryBudget& budget = MemoryBudget::process());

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
    MemoryBudget& budget;
    std::mutex mutex;
    std::vector<Read> reads;
    MemoryClaim claim;
};
