// The presets panel's thumbnails: setPreviewImage on the merged room bracket
// (a 512-pixel preview) with the 7 built-in and 100 user presets, thumbnails
// 149 pixels high; it runs whenever a picture opens or turns. Goal: under
// 100 ms on 8 threads and under 300 ms on 2 (taskset -c 0,1). Also the
// panel's part of hovering an entry: hit test, repaint and the signal.
#include "ScratchHome.h"

#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageLoader.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/PresetsPanel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>

#include <cstdio>

namespace {

std::shared_ptr<HDRImage> roomPreview()
{
    QStringList files;
    for (const char* name : {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"})
        files << QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/") + QLatin1String(name);
    ImageLoader loader;
    if (!loader.load(files, IccProfile(), 1.0f))
        return nullptr;
    HDREngine engine;
    engine.setSourceImages(loader.images);
    if (!engine.alignSourceImagesSync() || !engine.createHDRImageSync(true, false, true))
        return nullptr;
    const auto& picture = *engine.hdrImage;
    const float s = std::min(1.0f, 512.0f / float(std::max(picture.width(), picture.height())));
    return HDRImage::createScaled(picture, s, false);
}

struct Scene {
    std::shared_ptr<HDRImage> preview = roomPreview();
    PresetsPanel panel;

    Scene()
    {
        panel.resize(290, 640);
        panel.show();
        QApplication::processEvents();
    }
};

Scene* theScene = nullptr;

Scene& scene()
{
    return *theScene;
}

void BM_SetPreviewImage(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.preview) {
        state.SkipWithError("the room bracket did not merge");
        return;
    }
    for (auto _ : state)
        s.panel.setPreviewImage(s.preview);
    state.counters["presets"] = double(allPresets().size());
    state.counters["thumbnailHeight"] = s.panel.previewImage() ? s.panel.previewImage()->height() : 0;
}
BENCHMARK(BM_SetPreviewImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// One thumbnail as setPreviewImage renders each: the parameter block and the
// whole scaled preview through the display table.
void BM_OneThumbnail(benchmark::State& state)
{
    Scene& s = scene();
    s.panel.setPreviewImage(s.preview);
    const auto& thumb = s.panel.previewImage();
    const PresetPtr preset = findPresetByName(QStringLiteral("Default"));
    QImage image(thumb->width(), thumb->height(), QImage::Format_RGB32);
    for (auto _ : state) {
        thumb->setToneMapParams(buildToneMapParams(*preset));
        thumb->renderArgb32LutAll([&](int row) { return image.scanLine(row); }, displayLut());
    }
}
BENCHMARK(BM_OneThumbnail)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HoverEntry(benchmark::State& state)
{
    Scene& s = scene();
    s.panel.setPreviewImage(s.preview);
    int n = 0;
    for (auto _ : state) {
        const QPoint p = s.panel.entryRect(n++ % 2).center();
        QMouseEvent move(QEvent::MouseMove, p, s.panel.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&s.panel, &move);
    }
}
BENCHMARK(BM_HoverEntry)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The presets live in a home of their own: 100 user presets are made there.
    ScratchHome home;
    QApplication app(argc, argv);
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    updateDisplayTransform(srgbProfile());
    for (int i = 0; i < 100; ++i) {
        auto preset = std::make_shared<Preset>(QStringLiteral("User %1").arg(i, 3, 10, QLatin1Char('0')));
        preset->predefined = false;
        preset->values[PresetValue::Brightness] = (i % 21) - 10;
        preset->values[PresetValue::Saturation] = (i % 13) * 3;
        preset->values[PresetValue::Details] = (i % 7) * 10;
        preset->storeResetValues();
        registerPredefinedPreset(preset);
    }
    std::fprintf(stderr, "%d presets\n", int(allPresets().size()));
    Scene s;
    theScene = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theScene = nullptr;
    return 0;
}
