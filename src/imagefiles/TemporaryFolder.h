// Work folders for file operations that need scratch files (the ExifTool
// hand-off, saving through a temporary file, the external editor's copy).
#pragma once

#include <QString>
#include <QTemporaryDir>

// Root of every work folder of the process. Set by main once, before any
// worker thread starts, and read-only afterwards, so any thread may read it.
// Starts as systemTemporaryPath(). A root that is not an absolute path is
// never used: work folders then go to systemTemporaryPath() and no cleanup runs.
extern QString temporaryPath;

// The system's temporary folder as an existing absolute path: QDir::tempPath()
// (TMPDIR), or "/tmp" when that names no existing folder (Qt's choice for an
// unset TMPDIR; QDir::tempPath() is empty for a missing one).
QString systemTemporaryPath();

// Whether work folders lie on a memory file system (tmpfs, ramfs): their
// files are charged to the program's memory and its control group, and are
// not dropped as the cached pages of a disk's files are.
bool workFoldersInMemory();

// Name prefix of every work folder; the system adds six random characters.
extern const char* const workFolderPrefix;

// Whether `path` can be the root of work folders: an absolute path of an
// existing folder in which one could really be made (one is made and removed
// again: permission bits tell nothing of read-only mounts or of root).
bool isUsableTemporaryRoot(const QString& path);

// Removes the work folders under temporaryPath last modified at least one day
// ago (what an interrupted run left behind). Only files whose names contain a
// dot are deleted; a folder still holding anything else stays. Symbolic
// links are never followed. Run by main at start, after temporaryPath is
// fixed; nothing happens unless temporaryPath is an absolute path to a folder.
// Failures are ignored.
void cleanStaleTempFolders();

// A self-removing work folder under temporaryPath for one operation on
// targetPath (the source image when reading, the target when writing).
// Removed with everything in it when the object is destroyed.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const QString& targetPath);
    ~TemporaryFolder();

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // False when the folder could not be created; the paths below are then
    // empty and every operation on the folder must fail.
    bool isValid() const;

    // The image the operation is about, as an absolute path.
    QString targetPath() const { return target; }
    QString path() const;

    QString iccProfilePath() const;  // "colorprofile.icc"
    QString metadataPath() const;    // "metadata.mie"
    QString imagePath() const;       // "image.tmp"

private:
    QString fileInFolder(const char* name) const;

    QTemporaryDir dir;
    QString target;
};
