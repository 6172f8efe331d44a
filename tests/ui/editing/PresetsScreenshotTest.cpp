// Screenshots of the presets panel (run on X under Xvfb, once per look
// variant): thumbnails of the merged room bracket with a user preset, a
// modified built-in preset and a dimmed selection, and the plain list.
#include "GuiTestSupport.h"

#include "ui/editing/PresetsPanel.h"

#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageLoader.h"
#include "presets/CurrentPreset.h"
#include "presets/PresetRegistry.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>

namespace {

// Loads the three bracketed room exposures with a default IccProfile, aligns and merges them
// synchronously, and returns the merged picture. A failed load, alignment or merge yields nullptr,
// which the test's ASSERT_TRUE turns into a failure instead of a crash.
std::shared_ptr<HDRImage> mergedRoom()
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
    auto picture = engine.hdrImage;
    // The profile comes from the loader because the picture comes from the engine. The test then
    // hands picture->colorProfile to updateDisplayTransform.
    picture->setColorProfile(loader.colorProfile);
    return picture;
}

// Shows the widget and waits, up to the 2000 limit, for it to become the active window. It then
// spins 50 more so queued events are processed before anything is pressed or grabbed.
void settlePresets(QWidget* w)
{
    w->show();
    w->activateWindow();
    spinUntil([w] { return w->isActiveWindow(); }, 2000);
    spinFor(50);
}

// A user preset and a modified built-in for the badges.
void prepareStore()
{
    // Starts from a clone of the built-in Natural, so the stored built-in keeps its values. Only
    // the name, the predefined flag and two values differ.
    auto mine = findPresetByName(QStringLiteral("Natural"))->clone();
    mine->name = QStringLiteral("Evening room");
    mine->predefined = false;
    mine->values[PresetValue::Temperature] = 35;
    mine->values[PresetValue::Saturation] = 20;
    // The name check stops a second call, from the other test in the same process, from
    // registering "Evening room" twice.
    if (!findPresetByName(mine->name))
        registerPredefinedPreset(mine);
    // Night is edited in place, not cloned, so the stored built-in itself carries the changed
    // Brightness and the modified flag.
    PresetPtr night = findPresetByName(QStringLiteral("Night"));
    night->values[PresetValue::Brightness] = 25;
    night->modified = true;
}

// Sends a left press and release at the centre of the rect of each visible entry with the given
// name, as a click would. A name that is not visible sends nothing.
void pressPresetKey(PresetsPanel& panel, const QString& name)
{
    // Index n in this list is the index that entryRect takes.
    const std::vector<PresetPtr> list = panel.visibleEntries();
    for (int n = 0; n < int(list.size()); ++n) {
        if (list[n]->name != name)
            continue;
        const QPoint p = panel.entryRect(n).center();
        QMouseEvent down(QEvent::MouseButtonPress, p, panel.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &down);
        // The release names LeftButton as the button that changed but no held buttons, as after a
        // real release.
        QMouseEvent up(QEvent::MouseButtonRelease, p, panel.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&panel, &up);
    }
}

} // namespace

TEST(PresetsScreenshot, ThumbnailsBadgesAndADimmedSelection)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    const auto picture = mergedRoom();
    ASSERT_TRUE(picture);
    updateDisplayTransform(picture->colorProfile);
    // Scales so the longer side is at most 512 and never enlarges. A 2048×1536 merge gives s =
    // 512/2048 = 0.25, while a 400-wide picture keeps s = 1.
    const float s = std::min(1.0f, 512.0f / float(std::max(picture->width(), picture->height())));
    const auto preview = HDRImage::createScaled(*picture, s, false);
    prepareStore();

    // Written before the panel is built. This test runs with the image button on; the plain-list
    // test runs with it off.
    Settings::setValue(QStringLiteral("PresetsPanel/imageButton"), true);
    PresetsPanel panel;
    // A selection makes a clone of the chosen preset the global currentPreset and gives that clone
    // back to the panel. Later edits through currentPreset therefore touch the clone, not the
    // stored preset.
    QObject::connect(&panel, &PresetsPanel::presetSelected, [&](const PresetPtr& p) {
        currentPreset = p->clone();
        panel.setCurrentPreset(currentPreset);
    });
    panel.resize(290, 640);
    settlePresets(&panel);
    panel.setPreviewImage(preview);
    pressPresetKey(panel, QStringLiteral("Landscape"));
    // After Landscape is selected, raising Contrast on the current clone makes the selection
    // differ from its preset. updateButtons lets the panel redraw with that.
    currentPreset->values[PresetValue::Contrast] += 20;
    panel.updateButtons();
    spinFor(50);
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("presets-thumbnails"));

    // Scrolled to the dimmed selection.
    panel.findChild<QScrollBar*>()->setValue(2 * (panel.entryHeight() + 2));
    spinFor(50);
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("presets-thumbnails-dimmed"));

    // Scrolled to the end: the modified Night.
    panel.findChild<QScrollBar*>()->setValue(panel.findChild<QScrollBar*>()->maximum());
    spinFor(50);
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("presets-thumbnails-end"));
    // Clears the global current preset so the clone does not reach the next test.
    currentPreset.reset();
}

TEST(PresetsScreenshot, PlainListWithBadges)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    // Safe to call again after the first test, since the name check skips a second registration.
    prepareStore();
    Settings::setValue(QStringLiteral("PresetsPanel/imageButton"), false);
    PresetsPanel panel;
    QObject::connect(&panel, &PresetsPanel::presetSelected, [&](const PresetPtr& p) {
        currentPreset = p->clone();
        panel.setCurrentPreset(currentPreset);
    });
    // A shorter panel than the thumbnail test, since a plain row has no picture.
    panel.resize(290, 240);
    settlePresets(&panel);
    // Selecting the user preset shows it as the current entry next to its badge.
    pressPresetKey(panel, QStringLiteral("Evening room"));
    spinFor(50);
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("presets-list"));
    currentPreset.reset();
}
