// JPEG encoding through libjpeg itself, so that its messages stay off the
// console: a failure (a full disk) is told by the result alone.
#pragma once

#include <QImage>
#include <QString>

// Writes an RGB32 picture to `path` as Qt's JPEG writer does (baseline,
// 4:2:0, the standard tables scaled to `quality` 1-100, the picture's
// resolution in dots per inch in the JFIF header), byte for byte. False when
// the file could not be created or written whole; what was written then stays.
bool writeJpeg(const QImage& image, const QString& path, int quality);
