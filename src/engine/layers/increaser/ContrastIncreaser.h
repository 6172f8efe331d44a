// Local-contrast layers of the merged picture.
//
// ContrastIncreaser::run filters the ray-filtered luminance (word 7 of every
// record) along straight lines of ten directions with a multi-scale
// stretching operator and writes the means of its three outputs into words 0,
// 1 and 2 (unsigned, on the scale of word 7). No other word changes.
//
// Cancellation: `cancel` answers true while the job is current. Line groups
// that start after it answered false do no work; the driver stops after the
// current direction, and the words then hold one tenth of the sums of the
// directions that ran (an empty function throws std::bad_function_call).
// Progress: progressStep / ((W + H) / 30 + 2) per line group, added atomically.
// Failure: std::bad_alloc when the context or a work block cannot be had;
// std::invalid_argument for panorama padding outside 0 <= padX < W, padY >= 0.
// Threads: max(engineThreadCount(), 2); results do not depend on the count.
//
// `filtered`, when given, already holds word 7 of every pixel, tiled like the
// picture (applyRayFilter writes it): the context takes it over instead of
// copying the words out of the records. Empty, the context makes its own
// copy; of another size than the picture, std::invalid_argument.
#pragma once

#include "image/PointHDR.h"
#include "engine/common/TileAddress.h"
#include "engine/common/TileQueue.h"
#include "image/Buffer2D.h"
#include "image/Float4.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace increaser_lanes {
struct Kernels;
}

class ContrastIncreaser {
public:
    // Three sums of ten directions' outputs, each below 2^20, in one word:
    // bits 0-19 layer0, 20-39 layer1, 40-63 layer2.
    struct PackOutput {
        uint64_t bits;

        // Output 0 feeds layer0, output 2 layer1 and output 1 (the detail) layer2.
        void add(uint32_t out0, uint32_t out1, uint32_t out2)
        {
            bits += (uint64_t(out1) << 40) + (uint64_t(out2) << 20) + out0;
        }
        uint32_t layer0Sum() const { return uint32_t(bits & 0xFFFFF); }
        uint32_t layer1Sum() const { return uint32_t((bits >> 20) & 0xFFFFF); }
        uint32_t layer2Sum() const { return uint32_t(bits >> 40); }
    };

    // The whole pass: the ten directions, then the layers.
    static void run(Buffer2D<PointHDR>& picture, bool panorama, int padX, int padY, const std::function<bool()>& cancel,
                    float* progress, float progressStep, Buffer2D<uint16_t> filtered = {});

    // The parts of the pass, for the increaser's own files and the tests of
    // its line operations; the records they take are in
    // ContrastIncreaserInternal.h.

    // One position of four parallel lines, one line per lane, and the
    // operator's three results for one position.
    struct LineRecord;
    struct OutputRecord;
    // What the operator's radius loop reads besides the lines
    // (ContrastIncreaserInternal.h).
    struct OperatorTables;

    // A radius of the operator.
    struct Radius {
        int level;  // pyramid level that serves it (0: the line itself)
        int radius; // distance in samples on each side
    };

    // The context: takes over `filtered` or copies word 7, zeroes the sums,
    // builds the radius table and the work blocks. The destructor writes words
    // 0-2 from the sums.
    ContrastIncreaser(Buffer2D<PointHDR>& pixels, bool panorama, int padX, int padY,
                      const std::function<bool()>& cancel, float* progress, float progressStep,
                      Buffer2D<uint16_t> filtered = {});
    virtual ~ContrastIncreaser();
    ContrastIncreaser(const ContrastIncreaser&) = delete;
    ContrastIncreaser& operator=(const ContrastIncreaser&) = delete;
    // The pooled bytes (pooledPixelBlockBytes) of the context's picture-sized
    // buffers on a width x height picture, the luminance copy and the sums,
    // both written whole.
    static size_t bufferBytes(int width, int height)
    {
        return pooledBufferBytes(width, height, sizeof(uint16_t)) + pooledBufferBytes(width, height, sizeof(PackOutput));
    }

    // The families of lines of direction a (a != 0, step |a|): each is one
    // parallelFor whose bodies handle four lines; the two families of a
    // shallow (resp. steep) direction together cover every pixel once.
    void shallowLinesFromSide(int a);  // from column 0, rows t..t+3
    void shallowLinesFromEdge(int a);  // from row 0 (a > 0) or H-1, columns t, t+|a|, ...
    void steepLinesFromEdge(int a);    // from row 0, columns t..t+3
    void steepLinesFromSide(int a);    // from column 0 (a > 0) or W-1, rows t, t+|a|, ...
    // Direction d (0 .. 9) of the driver's sequence: its two families in turn.
    void runDirection(int d);
    // The ten directions in turn, the continuation check after each; stops
    // at its first false. The number of directions run.
    int runDirections();

    // The line operations (on the work areas of one group of four lines).
    void prepareLines(LineRecord* lines, int count) const;
    virtual void processLines(const LineRecord* lines, OutputRecord* output, int count) const;
    virtual void finishLines(LineRecord* lines, OutputRecord* output, int count) const;

    // The tent blur's ring and tail for one Float4 slot.
    static int blurScratchEntries(int radius) { return 3 * radius + 3; }

    // Context (read by the tests).
    Radius radii[256];
    int radiusCount = 0;
    int nearCount = 0; // leading radii that feed the detail output
    int maxLevel = 0;
    bool panorama;
    int padX, padY;
    int minSide = 0;
    int maxSide = 0;
    int filterSide = 0;
    Buffer2D<PointHDR>* pixels;
    Buffer2D<uint16_t> luminance;
    Buffer2D<PackOutput> sums;
    TileOffsets offsets; // of luminance's and sums' elements
    float* progress;
    float progressIncrement;
    const std::function<bool()>* cancel;
    int threadCount;

private:
    enum class Family { ShallowFromSide, ShallowFromEdge, SteepFromEdge, SteepFromSide };
    struct LineStarts;

    // A ring and a tail of what the finishing walks blur per position (at
    // most four Float4), aligned inside.
    static int finishScratchEntries(int radius) { return 4 * (3 * radius + 3) + 3; }

    // processLines a chunk of the line at a time, with the borrowed table.
    void operatorByChunks(const LineRecord* lines, OutputRecord* output, int count, Float4* mnArray, Float4* middle,
                      int shortLevels, float e) const;

    void runFamily(Family family, int a);
    void lineGroup(Family family, int a, int t);
    LineStarts lineStarts(Family family, int a, int t) const;
    void gather(const LineStarts& starts, LineRecord* lines, int& count) const;
    void scatter(const LineStarts& starts, const OutputRecord* output, int count);
    void submitLines(const TileJob& record);

    int width = 0;
    int height = 0;
    size_t lineRecordCount = 0;
    size_t envelopeCount = 0; // entries of an envelope table (then as many detail envelopes)
    // The work beside the radius loop at eight and sixteen lanes
    // (IncreaserLanes.h) at the processor's level, read once per stage.
    const increaser_lanes::Kernels* lanes = nullptr;
    std::unique_ptr<WorkBufferPool> envelopeTables;
    std::unique_ptr<WorkRecordPool> pool;
    TileWork work;
};
