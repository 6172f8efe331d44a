/*
 * Sorts a path into an image type by its suffix: each test hands a fixed list of suffixes to
 * hasSuffix, which compares the lower-cased suffix with each whole entry, and isSupportedImageFile
 * joins the type tests with "or".
 */
#include "imagefiles/ImageFileTypes.h"

#include <QFileInfo>

#include <algorithm>
#include <initializer_list>

namespace {

bool hasSuffix(const QString& path, std::initializer_list<const char*> suffixes)
{
    // The suffix is the text after the last dot, so "shot.Raw.TIF" gives "tif". A name without a
    // dot gives an empty suffix, which matches no list.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](const char* s) { return suffix == QLatin1String(s); });
}

}  // namespace

bool isJpegFile(const QString& path)
{
    return hasSuffix(path, {"jpg", "jpeg", "jpe", "jfif"});
}

bool isTiffFile(const QString& path)
{
    return hasSuffix(path, {"tif", "tiff"});
}

bool isPngFile(const QString& path)
{
    return hasSuffix(path, {"png"});
}

bool isBmpFile(const QString& path)
{
    return hasSuffix(path, {"bmp"});
}

bool isExrFile(const QString& path)
{
    return hasSuffix(path, {"exr"});
}

bool isHdrFile(const QString& path)
{
    // "exr" is in both lists, so an .exr path passes here and in isExrFile.
    return hasSuffix(path, {"hdr", "exr"});
}

bool isRawFile(const QString& path)
{
    return hasSuffix(path, {"3fr", "arw", "cf2", "cr2", "cr3", "crw", "dng", "erf", "fff", "mef", "mos",
                            "mrw", "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "sr2", "srw", "x3f"});
}

bool isProjectFile(const QString& path)
{
    return hasSuffix(path, {"vuox"});
}

bool isSupportedImageFile(const QString& path)
{
    // isExrFile is left out because isHdrFile already accepts "exr".
    return isJpegFile(path) || isTiffFile(path) || isPngFile(path) || isBmpFile(path) || isRawFile(path) ||
           isHdrFile(path) || isProjectFile(path);
}
