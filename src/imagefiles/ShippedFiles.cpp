#include "imagefiles/ShippedFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

// The data folder relative to the folder of the programs, as the install
// places them (CMake's GNUInstallDirs).
#ifndef VUO_DATA_FROM_PROGRAM
#define VUO_DATA_FROM_PROGRAM "../share/vuo-hdr"
#endif

QString shippedFilePath(const QString& name)
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString installed =
        programFolder + QStringLiteral("/" VUO_DATA_FROM_PROGRAM "/") + name;
    if (QFileInfo::exists(installed))
        return QFileInfo(installed).absoluteFilePath();
    return programFolder + QLatin1Char('/') + name;
}
