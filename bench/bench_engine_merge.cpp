// Alignment, merge and ghost reduction of a bracket of three 24 MP frames:
// the room bracket of the shared test data scaled up to 6000 x 4000 (its
// frames are shifted against each other, about 18 pixels at that size).
#include "engine/align/Alignment.h"
#include "engine/ghost/GhostReduction.h"
#include "engine/merge/HDREngineMerge.h"
#include "image/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QImage>

#include <memory>
#include <vector>

namespace {

// Each frame is 6000 x 4000, or 24 MP, and the three frames together make 72 MP per iteration.
constexpr int kWidth = 6000, kHeight = 4000;
const char* const kFrames[] = {"brackets/room/room_-2.jpg", "brackets/room/room_+0.jpg", "brackets/room/room_+2.jpg"};

// The bracket as 8-bit or 16-bit images, read once.
template <typename Color>
const std::vector<std::shared_ptr<Image>>& bracket()
{
    // Each colour type gets its own static, so the 8-bit and 16-bit brackets are each built once.
    // If any file is missing, the static stays empty for the rest of the run and every benchmark
    // using it skips.
    static std::vector<std::shared_ptr<Image>> frames = [] {
        std::vector<std::shared_ptr<Image>> out;
        for (const char* name : kFrames) {
            const QString path = QStringLiteral(VUO_TEST_DATA_DIR "/") + name;
            if (!QFileInfo::exists(path))
                return std::vector<std::shared_ptr<Image>>();
            // The frames are stretched to exactly kWidth x kHeight, ignoring aspect ratio. The
            // RGB32 conversion lets each scan line be read as QRgb values.
            const QImage q = QImage(path).convertToFormat(QImage::Format_RGB32).scaled(
                kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            auto image = ImageRGB<Color>::create(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                const QRgb* row = reinterpret_cast<const QRgb*>(q.constScanLine(y));
                for (int x = 0; x < kWidth; ++x) {
                    // A factor of 257 maps 8-bit values onto the full 16-bit range, so 255 becomes
                    // 65535 and 200 becomes 51400. For 8-bit frames the factor is 1.
                    const int scale = std::is_same<Color, ColorRgb8>::value ? 1 : 257;
                    using Channel = typename ColorTraits<Color>::Channel;
                    image->pixel(x, y) = {Channel(qRed(row[x]) * scale), Channel(qGreen(row[x]) * scale),
                                          Channel(qBlue(row[x]) * scale)};
                }
            }
            // The mean is computed here because the merge takes it per frame and copies() carries
            // it over.
            image->computeMean();
            out.push_back(image);
        }
        return out;
    }();
    return frames;
}

// Each timed run works on fresh frames made from the shared bracket, with the mean set again on
// every one.
std::vector<std::shared_ptr<Image>> copies(const std::vector<std::shared_ptr<Image>>& frames)
{
    std::vector<std::shared_ptr<Image>> out;
    for (const auto& f : frames) {
        out.push_back(f->scaledCopy(1.0f, false));
        out.back()->mean = f->mean;
    }
    return out;
}

void setMegapixels(benchmark::State& state)
{
    // Dividing the pixels processed by elapsed time gives the rate. At 72 MP per iteration, a 1.2
    // s iteration shows as 60 MP/s.
    const double megapixels = 3.0 * kWidth * kHeight / 1e6;
    state.counters["MP/s"] = benchmark::Counter(megapixels * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_AlignThree24MPFrames(benchmark::State& state)
{
    const auto& frames = bracket<ColorRgb8>();
    if (frames.empty()) {
        state.SkipWithError("test data not available");
        return;
    }
    // This callback always returns true and is passed on as the third argument.
    const std::function<bool()> always = [] { return true; };
    for (auto _ : state) {
        // Making the copies is kept out of the timed region, so only alignment is measured.
        state.PauseTiming();
        auto images = copies(frames);
        state.ResumeTiming();
        alignExposures(images, false, always, nullptr);
        benchmark::DoNotOptimize(images.data());
    }
    setMegapixels(state);
}
BENCHMARK(BM_AlignThree24MPFrames)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The engine's merge of three 16-bit frames (sums, luminance and chroma in
// one pass) and auto luminance.
void BM_MergeThree24MPFrames(benchmark::State& state)
{
    const auto& frames = bracket<ColorRgb16>();
    if (frames.empty()) {
        state.SkipWithError("test data not available");
        return;
    }
    std::vector<const Buffer2D<ColorRgb16>*> exposures;
    std::vector<float> means;
    for (const auto& frame : frames) {
        // This cast holds because bracket<ColorRgb16>() built ImageRGB<ColorRgb16> frames. The
        // pointers stay valid because the bracket is static.
        exposures.push_back(&static_cast<ImageRgb16&>(*frame));
        means.push_back(frame->mean);
    }
    for (auto _ : state) {
        // Both output buffers are allocated uninitialized inside the timed loop, so their
        // allocation counts towards each iteration.
        Buffer2D<float> luminance(kWidth, kHeight, Buffer2DUninitialized{});
        Buffer2D<HDREngineMerge::UV> chroma(kWidth, kHeight, Buffer2DUninitialized{});
        // The merge fills luminance and chroma, and normalizeLuminance then runs over both of
        // those buffers.
        HDREngineMerge::mergeExposures(exposures, means, luminance, chroma, nullptr, false);
        HDREngineMerge::normalizeLuminance(luminance, chroma, nullptr, false, false, false);
        benchmark::DoNotOptimize(chroma.pixels.get());
    }
    setMegapixels(state);
}
BENCHMARK(BM_MergeThree24MPFrames)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ReduceGhostsThree24MPFrames(benchmark::State& state)
{
    const auto& frames = bracket<ColorRgb16>();
    if (frames.empty()) {
        state.SkipWithError("test data not available");
        return;
    }
    const std::function<bool()> always = [] { return true; };
    for (auto _ : state) {
        state.PauseTiming();
        auto images = copies(frames);
        state.ResumeTiming();
        reduceGhosts(images, false, always, nullptr);
        benchmark::DoNotOptimize(images.data());
    }
    setMegapixels(state);
}
BENCHMARK(BM_ReduceGhostsThree24MPFrames)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The thread pools are shut down only after every benchmark has finished with them.
    shutdownThreadPools();
    return 0;
}
