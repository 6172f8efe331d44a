// File-type tests by suffix: the text after the last dot of the file name,
// compared without regard to case with whole strings.
#pragma once

#include <QString>

bool isJpegFile(const QString& path);     // jpg, jpeg, jpe, jfif
bool isTiffFile(const QString& path);     // tif, tiff
bool isPngFile(const QString& path);      // png
bool isBmpFile(const QString& path);      // bmp
bool isExrFile(const QString& path);      // exr
bool isHdrFile(const QString& path);      // hdr, exr: HDR sources that need no merge
bool isRawFile(const QString& path);      // the 22 camera RAW suffixes
bool isProjectFile(const QString& path);  // vuox
bool isSupportedImageFile(const QString& path);
