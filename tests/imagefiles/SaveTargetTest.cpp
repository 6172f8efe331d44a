// What a save may replace: ordinary files, also through a symbolic link;
// never a FIFO, a device node, a folder or a read-only file. Shown through the
// real writers, with the work folder on the target's file system and on
// another one (where the finished file is copied beside the target first).
#include "image/Image.h"
#include "imagefiles/SaveTarget.h"
#include "imagefiles/TemporaryFolder.h"

#include "FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::shared_ptr<ImageRgb8> makePicture()
{
    auto image = ImageRgb8::create(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            image->pixel(x, y) = {static_cast<unsigned char>(40 * x), static_cast<unsigned char>(60 * y), 200};
    return image;
}

struct stat statOf(const QString& path, bool followLinks = false)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    EXPECT_EQ(followLinks ? stat(name.constData(), &info) : lstat(name.constData(), &info), 0) << name.constData();
    return info;
}

enum class Outcome { Written, WrittenThroughLink, Refused };

struct TargetCase {
    const char* name;
    // Makes the target in the folder; returns false when this system cannot (the case is skipped).
    std::function<bool(const QString& folder)> make;
    Outcome outcome;
};

bool makeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    return writeBytes(path, bytes) && chmod(QFile::encodeName(path).constData(), mode) == 0;
}

const QByteArray kOld("the user's file");

std::vector<TargetCase> targetCases()
{
    return {
        {"new file", [](const QString&) { return true; }, Outcome::Written},
        {"ordinary file", [](const QString& d) { return makeFile(d + "/target.jpg", kOld, 0644); }, Outcome::Written},
        {"private file", [](const QString& d) { return makeFile(d + "/target.jpg", kOld, 0600); }, Outcome::Written},
        {"read-only file", [](const QString& d) { return makeFile(d + "/target.jpg", kOld, 0444); }, Outcome::Refused},
        {"fifo", [](const QString& d) { return mkfifo(QFile::encodeName(d + "/target.jpg").constData(), 0644) == 0; },
         Outcome::Refused},
        {"device node",
         [](const QString& d) {
             // A copy of /dev/null's node: only root may make it.
             return mknod(QFile::encodeName(d + "/target.jpg").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         Outcome::Refused},
        {"folder", [](const QString& d) { return QDir(d).mkdir("target.jpg"); }, Outcome::Refused},
        {"link to a file",
         [](const QString& d) {
             return makeFile(d + "/real.jpg", kOld, 0640) && QFile::link("real.jpg", d + "/target.jpg");
         },
         Outcome::WrittenThroughLink},
        {"link to a link to a file",
         [](const QString& d) {
             return makeFile(d + "/real.jpg", kOld, 0640) && QFile::link(d + "/real.jpg", d + "/middle") &&
                    QFile::link("middle", d + "/target.jpg");
         },
         Outcome::WrittenThroughLink},
        {"link to a fifo",
         [](const QString& d) {
             return mkfifo(QFile::encodeName(d + "/real.jpg").constData(), 0644) == 0 &&
                    QFile::link("real.jpg", d + "/target.jpg");
         },
         Outcome::Refused},
        {"link to a read-only file",
         [](const QString& d) {
             return makeFile(d + "/real.jpg", kOld, 0444) && QFile::link("real.jpg", d + "/target.jpg");
         },
         Outcome::Refused},
        {"loop of links",
         [](const QString& d) { return QFile::link("target.jpg", d + "/target.jpg"); }, Outcome::Refused},
    };
}

// Everything in the folder as (name, type, mode, size): what "untouched" means.
QStringList snapshot(const QString& folder)
{
    QStringList entries;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                      QDir::NoDotAndDotDot, QDir::Name)) {
        const struct stat info = statOf(folder + "/" + name);
        entries << QStringLiteral("%1 %2 %3").arg(name).arg(info.st_mode, 0, 8).arg(info.st_size);
    }
    return entries;
}

class SaveTargets : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        REQUIRE_EXIFTOOL();
        ASSERT_TRUE(dir.isValid());
        saved = temporaryPath;
        // true: the work folder lies on another file system than the target.
        if (GetParam()) {
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/vuo-test-XXXXXX"));
            if (!shm->isValid())
                GTEST_SKIP() << "no second file system at /dev/shm";
            temporaryPath = shm->path();
        }
    }
    void TearDown() override
    {
        if (!saved.isNull())
            temporaryPath = saved;
    }

    QTemporaryDir dir;
    std::unique_ptr<QTemporaryDir> shm;
    QString saved;
};

TEST_P(SaveTargets, WritersReplaceOnlyOrdinaryFiles)
{
    const auto picture = makePicture();
    for (const TargetCase& c : targetCases()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder(dir.filePath(QStringLiteral("case-XXXXXX")));
        const QString target = folder.filePath("target.jpg");
        if (!c.make(folder.path())) {
            std::printf("[ SKIPPED  ] %s: cannot be made here\n", c.name);
            continue;
        }
        const QStringList before = snapshot(folder.path());
        const mode_t oldMode = QFileInfo::exists(folder.filePath("real.jpg"))
                                   ? statOf(folder.filePath("real.jpg"), true).st_mode & 0777
                                   : QFileInfo::exists(target) ? statOf(target, true).st_mode & 0777 : 0;

        for (bool tiff : {false, true}) {
            const bool ok = tiff ? picture->saveTiffAs(target, false, false, false, false, false, true)
                                 : picture->saveJpegAs(target, 90, false, false, false, false);
            if (c.outcome == Outcome::Refused) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(picture->errorText, QStringLiteral("Error saving image."));
                EXPECT_EQ(snapshot(folder.path()), before) << "a refused save touches nothing";
                continue;
            }
            ASSERT_TRUE(ok) << qPrintable(picture->errorText);
            const QString written = c.outcome == Outcome::WrittenThroughLink ? folder.filePath("real.jpg") : target;
            EXPECT_EQ(QImage(written).size(), QSize(6, 4));
            if (c.outcome == Outcome::WrittenThroughLink) {
                EXPECT_TRUE(QFileInfo(target).isSymLink()) << "the link stays a link";
            }
            if (oldMode != 0) {
                EXPECT_EQ(statOf(written).st_mode & 0777, oldMode) << "the replaced file keeps its mode";
            }
            // Nothing but the target (and its link chain) in the folder: no partial copy left.
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                    QDir::NoDotAndDotDot).size(),
                      before.isEmpty() ? 1 : before.size());
        }
    }
}

// A replaced file keeps its group (and, for root, its owner); shown where the
// test may give a file away, that is as root.
TEST_P(SaveTargets, ReplacedFileKeepsItsOwnership)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another owner and group";
    const QString target = dir.filePath("owned.jpg");
    ASSERT_TRUE(makeFile(target, kOld, 0640));
    ASSERT_EQ(chown(QFile::encodeName(target).constData(), 4321, 4322), 0);
    ASSERT_TRUE(makePicture()->saveJpegAs(target, 90, false, false, false, false));
    const struct stat info = statOf(target);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(WorkFolder, SaveTargets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnAnotherFileSystem" : "OnTheSameFileSystem";
                         });

// A copy beside the target left by a save that died before its rename is
// taken over by the next save of that target, never piled up beside it.
TEST(ReplaceFileAtomically, LeftoverPartialCopyIsTakenOver)
{
    QTemporaryDir dir;
    QTemporaryDir shm(QStringLiteral("/dev/shm/vuo-test-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QString target = dir.filePath("picture.jpg");
    const QString leftover = dir.filePath(".picture.jpg.vuohdr-part");
    ASSERT_TRUE(writeBytes(target, "old"));
    ASSERT_TRUE(writeBytes(leftover, "half a copy from a killed save"));
    for (const char* content : {"first", "second"}) {
        const QString from = shm.filePath("work");
        ASSERT_TRUE(writeBytes(from, content));
        EXPECT_TRUE(replaceFileAtomically(from, target));
        EXPECT_EQ(readBytes(target), QByteArray(content));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"picture.jpg"});
    }
    // A link planted under the partial name is replaced, not written through.
    const QString elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(writeBytes(elsewhere, "not to be touched"));
    ASSERT_TRUE(QFile::link(elsewhere, leftover));
    const QString from = shm.filePath("work");
    ASSERT_TRUE(writeBytes(from, "third"));
    EXPECT_TRUE(replaceFileAtomically(from, target));
    EXPECT_EQ(readBytes(target), QByteArray("third"));
    EXPECT_EQ(readBytes(elsewhere), QByteArray("not to be touched"));
}

// The rule itself, for the other stores: presets refuse links altogether.
TEST(ExamineSaveTarget, LinksAreFollowedOrRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeBytes(dir.filePath("file"), "x"));
    ASSERT_TRUE(QFile::link("file", dir.filePath("link")));
    const SaveTarget followed = examineSaveTarget(dir.filePath("link"));
    EXPECT_TRUE(followed.allowed);
    EXPECT_EQ(followed.path, dir.filePath("file"));
    EXPECT_FALSE(examineSaveTarget(dir.filePath("link"), SymbolicLinks::Refuse).allowed);
    EXPECT_TRUE(examineSaveTarget(dir.filePath("file"), SymbolicLinks::Refuse).allowed);
    // A dangling link creates the file it names.
    ASSERT_TRUE(QFile::link("sub/new", dir.filePath("dangling")));
    const SaveTarget dangling = examineSaveTarget(dir.filePath("dangling"));
    EXPECT_TRUE(dangling.allowed);
    EXPECT_FALSE(dangling.exists);
    EXPECT_EQ(dangling.path, dir.filePath("sub/new"));
    EXPECT_FALSE(examineSaveTarget(QString()).allowed);
}

}  // namespace
