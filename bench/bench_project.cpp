// Saving and loading a 24 MP project with 12 painted masks, as the main
// window's background worker does. Wall time per call; the counters give the
// file size per pixel. Goal: each under 2 s on 8 threads.
#include "hdrimage/HDRImage.h"
#include "image/ThreadPool.h"
#include "presets/PresetHistory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>

namespace {

// 6000 x 4000 is 24,000,000 pixels, the 24 MP of the benchmark names; bytes_per_pixel divides by
// this product.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A merged-looking scene (smooth luminance, some texture, gentle chroma),
// quantised as the engine leaves it, with all twelve masks painted.
std::shared_ptr<HDRImage> paintedPicture()
{
    // Left uninitialised because the loop below assigns every element, first clearing it with
    // PointHDR{}.
    Buffer2D<PointHDR> pixels(kWidth, kHeight, Buffer2DUninitialized{});
    parallelFor(0, kHeight, 1, [&](int y) {
        for (int x = 0; x < kWidth; ++x) {
            PointHDR& p = pixels.element(x, y);
            const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
            const float texture = 1500.0f * std::sin(x * 0.37f) * std::cos(y * 0.23f);
            // Y runs from 4000 at the top-left corner to 56000 at the bottom-right, plus or minus
            // 1500 of texture, so it and every layer value stay within 0 to 65535 before the
            // uint16_t casts.
            const float Y = 4000.0f + 52000.0f * u * v + texture;
            p = PointHDR{};
            p.y = static_cast<uint16_t>(Y);
            p.cr = static_cast<uint16_t>(32768.0f + 6000.0f * std::sin(u * 5.0f));
            p.cb = static_cast<uint16_t>(32768.0f + 6000.0f * std::cos(v * 4.0f));
            p.layer0 = static_cast<uint16_t>(Y - 0.3f * texture);
            p.layer1 = static_cast<uint16_t>(Y - 0.6f * texture);
            p.layer2 = static_cast<uint16_t>(Y - texture);
            p.layer3 = static_cast<uint16_t>(Y + 0.1f * texture);
        }
    }, hardwareConcurrency());
    auto picture = HDRImage::create(pixels, false);
    // Quantised before any painting, so the masks are painted on the picture as the engine leaves
    // it.
    picture->quantize();
    picture->paintStrength = 0.9f;
    // The mask number picks the kind of paint: 3, 6, 9 and 12 get a radial gradient, 1, 4, 7 and
    // 10 a linear gradient, and 2, 5, 8 and 11 a row of 94 brush dabs at y = 300 n (x from 200 to
    // 5780 in steps of 60).
    for (int n = 1; n <= 12; ++n) {
        picture->currentMask = n;
        if (n % 3 == 0) {
            picture->paintRadialGradient(500.0f * n, 2000.0f, 900.0f, 0.3f, 0, 0, 0, 0);
            picture->replaceStrokeWithPaintBuffer();
        } else if (n % 3 == 1) {
            picture->paintLinearGradient(0.0f, 300.0f * n, 6000.0f, 4000.0f - 200.0f * n, -0.4f);
        } else {
            for (float x = 200.0f; x < 5800.0f; x += 60.0f)
                picture->paintBrush(x, 300.0f * n, 240.0f, 0.6f);
            picture->paintBufferToStroke();
        }
        // Each mask's stroke is committed before currentMask moves on to the next mask.
        picture->commitStroke();
    }
    // Leaves the picture on mask 0 rather than on mask 12, the last one painted.
    picture->currentMask = 0;
    return picture;
}

// Members are initialised in declaration order, so folder must stay above path, which is built
// from it.
struct Project {
    std::shared_ptr<HDRImage> picture = paintedPicture();
    PresetPtr preset = std::make_shared<Preset>(QStringLiteral("Bench"));
    std::shared_ptr<PresetHistory> history = std::make_shared<PresetHistory>();
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("bench.vuox"));

    Project()
    {
        // The preset gets twelve mask entries numbered like the twelve painted masks.
        for (int n = 1; n <= 12; ++n)
            preset->masks.append(std::make_shared<MaskPreset>(QStringLiteral("Mask %1").arg(n), n, n));
        // The history holds the preset as its only entry and makes it the current one.
        history->appendPreset(preset);
        history->setCurrentIndex(0);
    }
};

// A function-local static, built on first use and shared by both benchmarks, so the painting cost
// falls outside every timed loop.
Project& project()
{
    static Project p;
    return p;
}

} // namespace

static void BM_SaveProject24MP(benchmark::State& state)
{
    Project& p = project();
    for (auto _ : state) {
        // Every iteration overwrites the same file; a failure reports the picture's error text.
        if (!p.picture->saveProject(p.path, p.preset, p.history, nullptr))
            state.SkipWithError(p.picture->errorText.toUtf8().constData());
    }
    // The size is read once after the loop, so it is the size of the last save.
    const double bytes = static_cast<double>(QFileInfo(p.path).size());
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["bytes_per_pixel"] = bytes / (double(kWidth) * kHeight);
}
BENCHMARK(BM_SaveProject24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

static void BM_LoadProject24MP(benchmark::State& state)
{
    Project& p = project();
    // Writes the file itself when the save benchmark has not run first, so loading can be
    // benchmarked alone.
    if (!QFileInfo::exists(p.path) && !p.picture->saveProject(p.path, p.preset, p.history, nullptr)) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        const auto loaded = HDRImage::loadProject(p.path);
        // A loaded width other than 6000 counts as a failed load.
        if (loaded->width() != kWidth)
            state.SkipWithError(loaded->errorText.toUtf8().constData());
    }
    const double bytes = static_cast<double>(QFileInfo(p.path).size());
    state.counters["bytes_per_pixel"] = bytes / (double(kWidth) * kHeight);
}
BENCHMARK(BM_LoadProject24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
int main(int argc, char** argv)
{
    // Created before the profile path is built, since applicationDirPath depends on the
    // application object.
    QCoreApplication app(argc, argv);
    // The built-in profiles live in the build folder, beside bench/.
    loadBuiltInIccProfiles(QCoreApplication::applicationDirPath() + QStringLiteral("/../iccprofiles"));
    // Parses the benchmark flags from the command line before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
