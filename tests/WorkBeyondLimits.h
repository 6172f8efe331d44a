// Work a program is given under a control group's limit that leaves room for
// less than the work takes, but more than its claims took before they were
// its measured peaks: a sound 8.75-megapixel DNG (two decodes at once, some
// 45 bytes a pixel) and a 12-megapixel project (its points, 32 bytes a
// pixel). Each must be refused, not killed.
#pragma once

#include "DngFixtures.h"

#include "hdrimage/HDRImage.h"
#include "presets/Preset.h"

#include <QDir>
#include <QString>

#include <cstdint>
#include <vector>

struct WorkBeyondLimit {
    const char* what;
    QString file;      // in the folder
    uint64_t limit;    // the control group's, in bytes
};

// Writes the files into `folder`; empty when the test data is absent or a
// file cannot be written.
inline std::vector<WorkBeyondLimit> writeWorkBeyondLimits(const QDir& folder)
{
    const std::vector<WorkBeyondLimit> work = {
        {"DNG", QStringLiteral("large.dng"), uint64_t(230) << 20},
        {"project", QStringLiteral("large.vuox"), uint64_t(360) << 20},
    };
    if (!dng::saveLargeDng(folder.filePath(work[0].file), 3500, 2500))
        return {};
    auto picture = HDRImage::create(Buffer2D<PointHDR>(4000, 3000), false);
    if (!picture->saveProject(folder.filePath(work[1].file), std::make_shared<Preset>(), nullptr, nullptr))
        return {};
    return work;
}
