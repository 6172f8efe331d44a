#include "imagefiles/ShippedFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

// The data folder relative to the folder of the programs, as the install
// places them (CMake's GNUInstallDirs).
#ifndef VUO_DATA_FROM_PROGRAM
#define VUO_DATA_FROM_PROGRAM "../share/vuo-hdr"
#endif

namespace {

// Qt fills its cache of the program's path on first use without a lock, and
// the two ExifTool runs of a load may be the first to ask, from two threads.
QString programFolder()
{
    static std::mutex mutex;
    static QString folder;
    const std::lock_guard<std::mutex> lock(mutex);
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    return folder;
}

}  // namespace

QString shippedFilePath(const QString& name)
{
    const QString folder = programFolder();
    const QString installed = folder + QStringLiteral("/" VUO_DATA_FROM_PROGRAM "/") + name;
    if (QFileInfo::exists(installed))
        return QFileInfo(installed).absoluteFilePath();
    return folder + QLatin1Char('/') + name;
}
