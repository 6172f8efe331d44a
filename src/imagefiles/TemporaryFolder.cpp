#include "imagefiles/TemporaryFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

QString temporaryPath = QDir::tempPath();

const char* const workFolderPrefix = "vuohdrw2-";

void cleanStaleTempFolders()
{
    QDir root(temporaryPath);
    const QStringList folders = root.entryList({QString::fromLatin1(workFolderPrefix) + QLatin1Char('*')},
                                               QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-1);
    for (const QString& name : folders) {
        const QString folderPath = root.absoluteFilePath(name);
        if (QFileInfo(folderPath).lastModified() > cutoff)
            continue;
        QDir folder(folderPath);
        const QStringList files = folder.entryList({QStringLiteral("*.*")}, QDir::Files | QDir::Hidden | QDir::System,
                                                   QDir::Unsorted);
        for (const QString& file : files)
            folder.remove(file);
        root.rmdir(name);
    }
}

TemporaryFolder::TemporaryFolder(const QString& targetPath)
    : dir(temporaryPath + QLatin1Char('/') + QLatin1String(workFolderPrefix) + QLatin1String("XXXXXX")),
      target(targetPath.isEmpty() ? QString() : QFileInfo(targetPath).absoluteFilePath())
{
}

TemporaryFolder::~TemporaryFolder() = default;

bool TemporaryFolder::isValid() const
{
    return dir.isValid();
}

QString TemporaryFolder::path() const
{
    return dir.isValid() ? dir.path() : QString();
}

QString TemporaryFolder::fileInFolder(const char* name) const
{
    return dir.isValid() ? dir.path() + QLatin1Char('/') + QLatin1String(name) : QString();
}

QString TemporaryFolder::iccProfilePath() const
{
    return fileInFolder("colorprofile.icc");
}

QString TemporaryFolder::metadataPath() const
{
    return fileInFolder("metadata.mie");
}

QString TemporaryFolder::imagePath() const
{
    return fileInFolder("image.tmp");
}
