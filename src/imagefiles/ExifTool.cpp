#include "imagefiles/ExifTool.h"

#include "imagefiles/RawDecoder.h"
#include "imagefiles/ShippedFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <mutex>

namespace {

const int kExifToolTimeoutMs = 30000;

std::mutex& overrideMutex()
{
    static std::mutex m;
    return m;
}

QString& programOverride()
{
    static QString program;
    return program;
}

// ExifTool reads some arguments (-o, -tagsfromfile, -TAG<=) as name formats in
// which '%' starts a code; a literal '%' in our paths must be doubled.
QString asFormat(const QString& path)
{
    QString escaped = path;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escaped;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace

QString exifToolProgram()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        if (!programOverride().isEmpty())
            return programOverride();
    }
    const QString beside = shippedFilePath(QStringLiteral("exiftool"));
    QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return info.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("exiftool"));
}

void overrideExifToolProgram(const QString& program)
{
    std::lock_guard<std::mutex> lock(overrideMutex());
    programOverride() = program;
}

bool runExifTool(const TemporaryFolder& folder, const QStringList& arguments)
{
    return runExifTool(folder, arguments, kExifToolTimeoutMs);
}

bool runExifTool(const TemporaryFolder& folder, const QStringList& arguments, int timeoutMs)
{
    if (!folder.isValid())
        return false;
    const QString program = exifToolProgram();
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder.path());
    process.setProcessEnvironment(childProcessEnvironment());
    // Nothing is exchanged through the channels; closing them keeps the tool
    // from ever blocking on a full pipe.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return false;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList readMetadataArguments(const TemporaryFolder& folder)
{
    return {QStringLiteral("-q"),      QStringLiteral("-b"), QStringLiteral("-exif:all"),
            QStringLiteral("-gps:all"), QStringLiteral("--subifd:all"), QStringLiteral("-o"),
            asFormat(folder.metadataPath()), folder.targetPath()};
}

QStringList readEmbeddedIccProfileArguments(const TemporaryFolder& folder)
{
    return {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-icc_profile"), QStringLiteral("-w"),
            QStringLiteral("icc"), QStringLiteral("-o"), asFormat(folder.iccProfilePath()), folder.targetPath()};
}

QStringList writeMetadataArguments(const TemporaryFolder& folder, bool copyMetadata, bool keepGps, bool panorama,
                                   bool useWorkImage)
{
    QStringList args{QStringLiteral("-overwrite_original"),
                     QStringLiteral("-icc_profile<=") + asFormat(folder.iccProfilePath()), QStringLiteral("-n")};
    if (copyMetadata) {
        args << QStringLiteral("-tagsfromfile") << asFormat(folder.metadataPath()) << QStringLiteral("-exif:all")
             << (keepGps ? QStringLiteral("-gps:all") : QStringLiteral("-gps:all="))
             << QStringLiteral("-exif:Orientation=1") << QStringLiteral("-ifd1:all=");
    }
    if (panorama)
        args << QStringLiteral("-ProjectionType=equirectangular") << QStringLiteral("-UsePanoramaViewer=true");
    // The unit is set too: a copied "none" would otherwise make the 300 mean nothing.
    args << QStringLiteral("-XResolution=300") << QStringLiteral("-YResolution=300")
         << QStringLiteral("-IFD0:ResolutionUnit=2") << QStringLiteral("-software=VUO-HDR Wenda %1").arg(QStringLiteral("2.7"));
    args << (useWorkImage ? folder.imagePath() : folder.targetPath());
    return args;
}

QByteArray readMetadata(const TemporaryFolder& folder)
{
    if (!runExifTool(folder, readMetadataArguments(folder)))
        return QByteArray();
    QFile file(folder.metadataPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

IccProfile readEmbeddedIccProfile(const TemporaryFolder& folder)
{
    if (!runExifTool(folder, readEmbeddedIccProfileArguments(folder)))
        return srgbProfile();
    return IccProfile(folder.iccProfilePath());
}

bool writeMetadata(const TemporaryFolder& folder, const QByteArray& iccProfile, const QByteArray& metadata,
                   bool copyMetadata, bool keepGps, bool panorama, bool useWorkImage)
{
    if (!folder.isValid())
        return false;
    if (!writeWholeFile(folder.iccProfilePath(), iccProfile))
        return false;
    if (copyMetadata && metadata.isEmpty())
        copyMetadata = false;
    if (copyMetadata && !writeWholeFile(folder.metadataPath(), metadata))
        return false;
    if (!runExifTool(folder, writeMetadataArguments(folder, copyMetadata, keepGps, panorama, useWorkImage))) {
        std::fputs("ExifTool: error saving metadata.\n", stderr);
        return false;
    }
    if (!useWorkImage)
        return true;
    return replaceFileAtomically(folder.imagePath(), folder.targetPath());
}
