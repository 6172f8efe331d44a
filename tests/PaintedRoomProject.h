// A project as the editor saves one: the merged room in Adobe RGB with a
// painted mask, under an edited preset whose mask darkens the painted part.
// Its renders through the save path are what a program that opens the
// project must write.
#pragma once

#include "MergedRoom.h"

#include "image/Image.h"
#include "imagefiles/IccProfile.h"
#include "presets/PresetHistory.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"

#include <QString>

#include <memory>

struct PaintedRoomProject {
    std::shared_ptr<HDRImage> picture; // null when the room could not be merged or the project not written
    PresetPtr preset;
};

inline PaintedRoomProject savePaintedRoomProject(const QString& path)
{
    PaintedRoomProject project;
    std::shared_ptr<HDRImage> picture = mergedSampleRoom();
    if (!picture)
        return project;
    IccProfile profile(QStringLiteral(VUO_SOURCE_DIR "/iccprofiles/AdobeRGB.icc"));
    profile.kind = IccProfile::AdobeRgb;
    picture->setColorProfile(profile);

    PresetPtr preset = createDefaultPreset();
    preset->name = QStringLiteral("Evening room");
    preset->predefined = false;
    preset->values[PresetValue::Saturation] = 30;
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Window"), 1, 2);
    mask->values[PresetValue::Brightness] = -70;
    preset->masks = {mask};

    picture->setCurrentMask(2);
    picture->paintStrength = 1.0f;
    picture->paintBrush(float(picture->width()) * 0.35f, float(picture->height()) * 0.4f,
                        float(picture->height()) * 0.3f, 0.5f);
    picture->commitPaintBuffer();
    picture->setCurrentMask(0);

    auto history = std::make_shared<PresetHistory>();
    history->appendPreset(preset);
    if (!picture->saveProject(path, preset, history, nullptr))
        return project;
    project.picture = picture;
    project.preset = preset;
    return project;
}

// Pixels that differ between two image files of one size; -1 when either
// cannot be read or the sizes differ.
inline long differingPixels(const QString& pathA, const QString& pathB)
{
    const std::shared_ptr<Image> a = Image::load(pathA, false, IccProfile());
    const std::shared_ptr<Image> b = Image::load(pathB, false, IccProfile());
    if (!a || !b || a->width() <= 0 || a->width() != b->width() || a->height() != b->height())
        return -1;
    const int w = a->width(), h = a->height();
    auto wordsA = ImageRgb16::create(w, h);
    auto wordsB = ImageRgb16::create(w, h);
    a->copyRegionToRgb16(*wordsA, 0, 0, w, h);
    b->copyRegionToRgb16(*wordsB, 0, 0, w, h);
    long differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const ColorRgb16& p = wordsA->pixel(x, y);
            const ColorRgb16& q = wordsB->pixel(x, y);
            differing += p.r != q.r || p.g != q.g || p.b != q.b;
        }
    return differing;
}
