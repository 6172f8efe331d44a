// The room bracket of the test data enlarged to `width` pixels across, as the
// engine benchmarks use it: three frames, darkest first, means computed.
#pragma once

#include "image/Image.h"
#include "imagefiles/IccProfile.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <memory>
#include <vector>

// Empty (after saying why on stderr) when a frame cannot be read.
inline std::vector<std::shared_ptr<Image>> loadEnlargedRoomBracket(const QString& dataFolder, int width)
{
    std::vector<std::shared_ptr<Image>> frames;
    for (const char* name : {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"}) {
        auto small =
            Image::load(QDir(dataFolder).filePath(QStringLiteral("brackets/room/") + name), false, IccProfile());
        if (small->width() == 0) {
            std::fprintf(stderr, "cannot read %s: %s\n", name, qPrintable(small->errorText));
            return {};
        }
        auto large = small->scaledCopy(float(width) / float(small->width()), false);
        large->filePath = small->filePath;
        large->computeMean();
        frames.push_back(large);
    }
    return frames;
}
