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

}  // namespace
