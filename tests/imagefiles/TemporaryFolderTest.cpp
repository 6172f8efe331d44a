#include "imagefiles/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/time.h>

namespace {

// Points temporaryPath at a fresh folder for one test.
class TemporaryRoot {
public:
    TemporaryRoot() : saved(temporaryPath) { temporaryPath = root.path(); }
    ~TemporaryRoot() { temporaryPath = saved; }
    QString path() const { return root.path(); }

private:
    QTemporaryDir root;
    QString saved;
};

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

void setAgeHours(const QString& path, double hours)
{
    timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= long(hours * 3600.0);
    times[1] = times[0];
    ASSERT_EQ(utimes(QFile::encodeName(path).constData(), times), 0);
}

TEST(TemporaryFolder, MakesAPrefixedFolderUnderTheRootAndRemovesItWithItsFiles)
{
    TemporaryRoot root;
    QString folderPath;
    {
        TemporaryFolder folder(QStringLiteral("relative/target.jpg"));
        ASSERT_TRUE(folder.isValid());
        folderPath = folder.path();
        const QFileInfo info(folderPath);
        EXPECT_EQ(info.absolutePath(), QFileInfo(root.path()).absoluteFilePath());
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("vuohdrw2-")));
        EXPECT_EQ(info.fileName().size(), 9 + 6);
        EXPECT_EQ(folder.iccProfilePath(), folderPath + "/colorprofile.icc");
        EXPECT_EQ(folder.metadataPath(), folderPath + "/metadata.mie");
        EXPECT_EQ(folder.imagePath(), folderPath + "/image.tmp");
        // The tool is given absolute paths only.
        EXPECT_TRUE(QFileInfo(folder.targetPath()).isAbsolute());
        EXPECT_TRUE(folder.targetPath().endsWith(QStringLiteral("/relative/target.jpg")));
        touch(folder.imagePath());
        TemporaryFolder second(QString{});
        EXPECT_NE(second.path(), folderPath);
    }
    EXPECT_FALSE(QFileInfo::exists(folderPath));
}

TEST(TemporaryFolder, IsInvalidWithEmptyPathsWhenTheRootIsMissing)
{
    TemporaryRoot root;
    temporaryPath = root.path() + QStringLiteral("/does-not-exist");
    TemporaryFolder folder(QStringLiteral("/x.jpg"));
    EXPECT_FALSE(folder.isValid());
    EXPECT_TRUE(folder.imagePath().isEmpty());
    EXPECT_TRUE(folder.iccProfilePath().isEmpty());
    EXPECT_TRUE(folder.metadataPath().isEmpty());
}

TEST(CleanStaleTempFolders, RemovesOnlyPrefixedFoldersOlderThanADayThatHoldOnlyDottedFiles)
{
    TemporaryRoot root;
    struct Case {
        const char* name;
        double ageHours;
        bool undottedFile;
        bool expectRemoved;
    } cases[] = {
        {"vuohdrw2-stale1", 25, false, true},
        {"vuohdrw2-fresh1", 23, false, false},
        {"vuohdrw2-keeps1", 25, true, false},   // "readme" has no dot and keeps it
        {"otherapp-stale1", 25, false, false},  // not ours
    };
    QDir dir(root.path());
    for (const Case& c : cases) {
        ASSERT_TRUE(dir.mkdir(c.name));
        touch(dir.filePath(QString(c.name) + "/image.tmp"));
        if (c.undottedFile)
            touch(dir.filePath(QString(c.name) + "/readme"));
        setAgeHours(dir.filePath(c.name), c.ageHours);
    }
    touch(dir.filePath("vuohdrw2-plainfile"));
    setAgeHours(dir.filePath("vuohdrw2-plainfile"), 30);

    cleanStaleTempFolders();

    for (const Case& c : cases)
        EXPECT_EQ(!dir.exists(c.name), c.expectRemoved) << c.name;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("vuohdrw2-keeps1/image.tmp")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("vuohdrw2-keeps1/readme")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("vuohdrw2-fresh1/image.tmp")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("vuohdrw2-plainfile")));  // folders only
}

// A TMPDIR naming a missing folder makes QDir::tempPath() empty: the root
// falls back to /tmp, never to the file system's root or the current folder.
TEST(SystemTemporaryPath, IsAlwaysAnExistingAbsoluteFolder)
{
    const QByteArray saved = qgetenv("TMPDIR");
    const bool hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    QTemporaryDir existing;
    ASSERT_TRUE(existing.isValid());
    touch(existing.filePath("a-file"));
    struct Case {
        QByteArray tmpdir;
        QString expected;
    } cases[] = {
        {QFile::encodeName(existing.path()), QFileInfo(existing.path()).canonicalFilePath()},
        {"/nonexistent/vuo-test-missing-tmpdir", "/tmp"},
        {QFile::encodeName(existing.filePath("a-file")), "/tmp"},  // not a folder
        {"", "/tmp"},
    };
    for (const Case& c : cases) {
        qputenv("TMPDIR", c.tmpdir);
        EXPECT_EQ(systemTemporaryPath(), c.expected) << c.tmpdir.constData();
    }
    if (hadTmpdir)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
}

// With a root that is empty or relative (what a missing TMPDIR once gave),
// work folders go to the system's folder and the cleanup does nothing: a
// user's stale-looking "vuohdrw2-" folder in the current folder survives.
TEST(CleanStaleTempFolders, NeverRunsOutsideAnAbsoluteRoot)
{
    QTemporaryDir current;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(current.path()));
    QDir dir(current.path());
    ASSERT_TRUE(dir.mkdir("vuohdrw2-users"));
    touch(dir.filePath("vuohdrw2-users/notes.txt"));
    setAgeHours(dir.filePath("vuohdrw2-users"), 48);
    const QString saved = temporaryPath;
    for (const QString& root : {QString(), QStringLiteral("."), QStringLiteral("relative")}) {
        temporaryPath = root;
        cleanStaleTempFolders();
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("vuohdrw2-users/notes.txt"))) << qPrintable(root);
        TemporaryFolder folder(QStringLiteral("/x.jpg"));
        ASSERT_TRUE(folder.isValid());
        EXPECT_EQ(QFileInfo(folder.path()).absolutePath(), systemTemporaryPath()) << qPrintable(root);
    }
    temporaryPath = saved;
    EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"vuohdrw2-users"});
    QDir::setCurrent(previous);
}

// Links inside the root are never followed: neither a linked folder nor the
// files a link inside a stale folder names are touched.
TEST(CleanStaleTempFolders, NeverFollowsLinks)
{
    TemporaryRoot root;
    QTemporaryDir elsewhere;
    QDir outside(elsewhere.path());
    ASSERT_TRUE(outside.mkdir("kept"));
    touch(outside.filePath("kept/photo.jpg"));
    touch(outside.filePath("single.jpg"));
    setAgeHours(outside.filePath("kept"), 48);
    QDir dir(root.path());
    ASSERT_TRUE(QFile::link(outside.filePath("kept"), dir.filePath("vuohdrw2-linked")));
    ASSERT_TRUE(dir.mkdir("vuohdrw2-stale2"));
    ASSERT_TRUE(QFile::link(outside.filePath("single.jpg"), dir.filePath("vuohdrw2-stale2/link.jpg")));
    setAgeHours(dir.filePath("vuohdrw2-stale2"), 48);

    cleanStaleTempFolders();

    EXPECT_TRUE(QFileInfo::exists(outside.filePath("kept/photo.jpg")));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("single.jpg")));
    EXPECT_FALSE(dir.exists("vuohdrw2-stale2"));  // its link removed, then the folder
}

// A root is usable only when a work folder really can be made in it; the
// trial leaves nothing behind. /proc refuses folders even to root.
TEST(UsableTemporaryRoot, OnlyAnAbsoluteFolderThatTakesAWorkFolder)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a-file");
    touch(file);
    EXPECT_TRUE(isUsableTemporaryRoot(dir.path()));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{"a-file"});
    for (const QString& refused : {QString(), QStringLiteral("relative"), dir.filePath("missing"), file,
                                   file + QStringLiteral("/below")}) {
        EXPECT_FALSE(isUsableTemporaryRoot(refused)) << refused.toStdString();
    }
    if (QFileInfo(QStringLiteral("/proc")).isDir()) {
        EXPECT_FALSE(isUsableTemporaryRoot(QStringLiteral("/proc")));
    }
}

}  // namespace
