// Cleaning of the local-contrast layers against the luminance.
//
// ContrastCleaner::run rewrites words 0, 1 and 2 (unsigned, on the scale of
// word 7) of every record: each layer, amplified 16 times around the
// luminance, is cleaned along lines of one direction (at several scales every
// value takes the rank in its neighbourhood that the luminance has in its
// own) and jumps the luminance does not justify are limited along a
// perpendicular direction and along rows and columns. Ten direction pairs run
// in two stages of five; each stage writes the mean of its five results.
// Words 3 to 9 keep their values; words 10 to 15 (bytes 20-31) hold scratch
// floats afterwards, which the pipeline's last pass clears.
//
// Cancellation: `check` answers true while the job is current; lines started
// after it answered false do nothing, and the driver stops after the current
// pair, writing the stage's partial means (that pair adds the scratch layers
// as its finished lines and the sweeps before left them; an empty function
// throws std::bad_function_call). Progress: step / ((W + H) / 10 + 2) per cleaned
// line, added atomically. Failure: std::bad_alloc when a work buffer cannot
// be had. Threads: max(engineThreadCount(), 2); results do not depend on it.
//
// `finished` (optional): the second stage hands it every record of the picture
// exactly once, right after writing the record's final words 0-2, as runs of
// `count` records of one tile row (count <= 32), on any thread and in any
// order; it may rewrite those records and nothing else. It saves the caller a
// sweep over the picture. After a cancel in the first stage it is not called.
#pragma once

#include "image/PointHDR.h"
#include "engine/common/TileAddress.h"
#include "engine/common/TileQueue.h"
#include "image/Buffer2D.h"
#include "image/Float4.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace cleaner_lines {
struct Kernels;
}

class ContrastCleaner {
public:
    // Sums over the pairs of a stage of the three scratch layers.
    struct PackOutput {
        float sum0, sum1, sum2;
    };

    using FinishedRecords = std::function<void(PointHDR* run, int count)>;
    static void run(Buffer2D<PointHDR>& picture, const std::function<bool()>& check, float* progress,
                    float progressStep, const FinishedRecords& finished = nullptr);

    // The parts of a stage, for the cleaner's own files and the tests of its
    // kernels; the records they take are in ContrastCleanerInternal.h.

    // One position of a line, one sweep over rows or columns, and a line of
    // a family with its walkers.
    struct LineRecord;
    struct PixelSweep;
    struct Line;

    // One stage: the sums and the work records. The destructor writes words
    // 0-2 as the mean of the pairs run (none run: of zero sums), unless
    // pixelPasses(true) wrote them. `reuse`, if of the picture's size,
    // becomes the sums buffer (its contents are not read: the first pair's
    // sweep starts the sums).
    ContrastCleaner(Buffer2D<PointHDR>& picture, const float coefficients[4], const std::function<bool()>& check,
                    float* progress, float progressStep, Buffer2D<PackOutput> reuse = Buffer2D<PackOutput>());
    ~ContrastCleaner();
    ContrastCleaner(const ContrastCleaner&) = delete;
    ContrastCleaner& operator=(const ContrastCleaner&) = delete;
    // The pooled bytes (pooledPixelBlockBytes) of a stage's sums on a width x
    // height picture, written whole by the first pair.
    static size_t bufferBytes(int width, int height) { return pooledBufferBytes(width, height, sizeof(PackOutput)); }

    // Cleaning families of direction a (a != 0): one line per body.
    void steepLinesFromEdge(int a);
    void steepLinesFromSide(int a);
    void shallowLinesFromSide(int a);
    void shallowLinesFromEdge(int a);
    // Limiting families of direction b (b != 0).
    void steepLimitFromEdge(int b);
    void steepLimitFromSide(int b);
    void shallowLimitFromSide(int b);
    void shallowLimitFromEdge(int b);
    // Limiting along rows, columns and rows of layer 1, then the sums. With
    // `writeLayers` (a stage's last pair) the last sweep writes words 0-2 as
    // the destructor would, from the sums and this pair's layers, while the
    // records are in the cache; the destructor then writes nothing. Without
    // `keepScratch` the last sweep's layer 1 goes to the sums only and the
    // records keep the column sweep's (for a pair whose successor cleans
    // every line: the records' lines are then only read, never written back).
    void pixelPasses(bool writeLayers = false, bool keepScratch = true);

    // Number of scales a line of count positions is cleaned at, less one
    // (negative: the line is too short to be cleaned).
    static int topLevel(int count);
    // V[k] := per lane, the value of rank r in the 21 entries D[k - 10 .. k + 10]
    // (indices clamped to 0..M-1), r the rank of D[k]'s luminance among theirs.
    static void rankTransfer(LineRecord* lines, int M);

    // The value the limiting moves towards target T (ContrastCleanerInternal.h).
    static Float4 limit(Float4 V, Float4 P, Float4 T, Float4 m);
    // Scratch layers in words 10-15 of a record (ContrastCleanerInternal.h).
    static float scratch(const PointHDR& p, int layer);
    static void setScratch(PointHDR& p, int layer, float value);

    Buffer2D<PointHDR>& picture;
    Buffer2D<PackOutput> sums;
    int longerSide;
    float* progress;
    float progressStep;
    const std::function<bool()>* check;
    Float4 coefficients;
    int threadCount;

private:
    enum class Family { SteepFromEdge, SteepFromSide, ShallowFromSide, ShallowFromEdge };
    Line line(Family family, int a, int s) const;
    // Index distance of neighbouring lines of a family.
    static int lineStep(Family family, int a);
    void runFamily(Family family, int a, bool cleaning);
    // The lines s + j step (j < count, those before last) of a cleaning
    // family: neighbours of one topLevel in sets of the kernel's lines.
    void cleanLines(Family family, int a, int s, int step, int last, int count);
    // The lines s + j step (j < count, those before last) of a limiting
    // family in one job.
    void limitLines(Family family, int a, int s, int step, int last, int count);
    // The lines s + j step (j < count <= the kernel's lines) of one topLevel
    // in one job.
    void submitSet(Family family, int a, int s, int step, int count);
    // Runs a job of submitSet; writes a result back.
    void runCleaningJob(Family family, int a, const TileJob& job) const;
    void writeBackCleaning(Family family, int a, const TileJob& result);
    // One limiting sweep pair over rows or columns of S1; the sums of the
    // stage take the finished scratch layers (Start: become them) or not;
    // Final: words 0-2 are written from the sums and the layers.
    enum class Sums { Keep, Start, Add, Final };
    void sweepPixels(bool alongRows, Sums sumsMode, bool storeLayer = true);

    int width;
    int height;
    // The cleaning, the limiting and the pixel sweeps at the processor's
    // width (CleanerLines.h), read once per stage.
    const cleaner_lines::Kernels* lineKernels;
    bool sumsStarted = false; // a pair's last sweep wrote every pixel's sums
    bool layersWritten = false; // words 0-2 hold the stage's result
    const FinishedRecords* finished = nullptr;
    std::unique_ptr<WorkRecordPool> pool;
    TileWork work;
};
