/*
 * Decides where work folders go and manages them: workRoot falls back from temporaryPath to
 * systemTemporaryPath, TemporaryFolder makes one uniquely named folder there through QTemporaryDir
 * and derives fixed file names inside it, and isUsableTemporaryRoot and cleanStaleTempFolders work
 * with the same name prefix.
 */
#include "imagefiles/TemporaryFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/vfs.h>

QString systemTemporaryPath()
{
    const QFileInfo system(QDir::tempPath());
    // The path must be non-empty, absolute and an existing folder; anything else falls back to the
    // fixed "/tmp".
    if (!system.filePath().isEmpty() && system.isAbsolute() && system.isDir())
        return system.absoluteFilePath();
    return QStringLiteral("/tmp");
}

// Set during static initialization from the environment; main may replace it before any thread
// starts.
QString temporaryPath = systemTemporaryPath();

const char* const workFolderPrefix = "vuohdrw2-";

namespace {

// An empty or relative root would put work folders (and the cleanup) at the
// file system's root or in the current folder.
QString workRoot()
{
    return QFileInfo(temporaryPath).isAbsolute() ? temporaryPath : systemTemporaryPath();
}

}  // namespace

bool workFoldersInMemory()
{
    struct statfs info {};
    // A root that cannot be examined counts as not in memory.
    if (::statfs(QFile::encodeName(workRoot()).constData(), &info) != 0)
        return false;
    constexpr unsigned long kTmpfs = 0x01021994, kRamfs = 0x858458f6;
    const auto type = static_cast<unsigned long>(info.f_type);
    return type == kTmpfs || type == kRamfs;
}

bool isUsableTemporaryRoot(const QString& path)
{
    const QFileInfo root(path);
    if (path.isEmpty() || !root.isAbsolute() || !root.isDir())
        return false;
    // The probe gets a random suffix and is removed again when it goes out of scope at the return,
    // so the test leaves nothing behind.
    const QTemporaryDir probe(root.absoluteFilePath() + QLatin1Char('/') + QLatin1String(workFolderPrefix) +
                              QLatin1String("XXXXXX"));
    return probe.isValid();
}

void cleanStaleTempFolders()
{
    const QFileInfo rootInfo(temporaryPath);
    if (temporaryPath.isEmpty() || !rootInfo.isAbsolute() || !rootInfo.isDir())
        return;
    QDir root(temporaryPath);
    const QStringList folders = root.entryList({QString::fromLatin1(workFolderPrefix) + QLatin1Char('*')},
                                               QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                               QDir::Unsorted);
    // Run at noon, a folder last modified before noon of the previous day is cleaned; one modified
    // later is skipped.
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-1);
    for (const QString& name : folders) {
        const QString folderPath = root.absoluteFilePath(name);
        if (QFileInfo(folderPath).lastModified() > cutoff)
            continue;
        QDir folder(folderPath);
        // Only names with a dot match "*.*", so any other file stays, and the rmdir below then
        // fails on the non-empty folder and leaves it.
        const QStringList files = folder.entryList({QStringLiteral("*.*")}, QDir::Files | QDir::Hidden | QDir::System,
                                                   QDir::Unsorted);
        for (const QString& file : files)
            folder.remove(file);
        root.rmdir(name);
    }
}

// QTemporaryDir replaces XXXXXX with random characters; an empty targetPath stays empty instead of
// becoming the current folder's path.
TemporaryFolder::TemporaryFolder(const QString& targetPath)
    : dir(workRoot() + QLatin1Char('/') + QLatin1String(workFolderPrefix) + QLatin1String("XXXXXX")),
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
    // An invalid folder yields an empty path, never one at the root.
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
