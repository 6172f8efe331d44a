// The room bracket of the program's samples merged once per test program;
// every caller gets a fresh copy it may change.
#pragma once

#include "TestSupport.h"

#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/ImageLoader.h"

#include <QByteArray>

#include <memory>

// Null when the sample cannot be merged.
inline std::shared_ptr<HDRImage> mergedSampleRoom()
{
    static const QByteArray bytes = [] {
        ImageLoader loader;
        if (!loader.load(sampleRoomBracket(), IccProfile(), 1.0f))
            return QByteArray();
        HDREngine engine;
        engine.setSourceImages(loader.images);
        if (!engine.createHDRImageSync(true, false, true) || !engine.hdrImage)
            return QByteArray();
        QByteArray out;
        engine.hdrImage->toByteArray(out);
        return out;
    }();
    return bytes.isEmpty() ? nullptr : HDRImage::fromByteArray(bytes);
}
