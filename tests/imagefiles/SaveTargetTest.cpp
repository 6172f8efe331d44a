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

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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

// Everything in a folder, hidden files included.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A child process that moves a FIFO in a work folder on another file system
// over a target, fed by the test: each moment of its copy can be reached
// exactly and the child killed there.
class CopyingChild {
public:
    CopyingChild(const QString& workFolder, const QString& target, UnnamedCopy unnamed)
        : fifo(workFolder + QStringLiteral("/image.tmp")), targetFolder(QFileInfo(target).absolutePath())
    {
        const QByteArray fifoName = QFile::encodeName(fifo);
        if (mkfifo(fifoName.constData(), 0600) != 0)
            return;
        pid = fork();
        if (pid == 0)
            _exit(replaceFileAtomically(fifo, target, unnamed) ? 0 : 1);
        feed = open(fifoName.constData(), O_WRONLY | O_CLOEXEC);
    }
    ~CopyingChild()
    {
        if (feed >= 0)
            close(feed);
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        QFile::remove(fifo);
    }
    bool started() const { return pid > 0 && feed >= 0; }

    bool send(const QByteArray& bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t put = write(feed, bytes.constData() + done, size_t(bytes.size() - done));
            if (put <= 0)
                return false;
            done += put;
        }
        return true;
    }

    // Waits until the child holds a file open in the target's folder (its
    // copy) and has written `bytes` to it.
    bool copied(qint64 bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (copyPosition() == bytes)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void stop(int signal)
    {
        kill(pid, signal);
        waitpid(pid, &status, 0);
        ended = true;
    }

    // The exit status after the feed ends; -1 when it did not exit.
    int finish()
    {
        close(feed);
        feed = -1;
        waitpid(pid, &status, 0);
        ended = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    qint64 copyPosition() const
    {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            char link[4096];
            const ssize_t length = readlink(QFile::encodeName(fds + "/" + fd).constData(), link, sizeof link - 1);
            if (length <= 0 || !QFile::decodeName(QByteArray(link, int(length))).startsWith(targetFolder + "/"))
                continue;
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
            if (!info.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = info.readAll();
            const int at = text.indexOf("pos:");
            if (at >= 0)
                return text.mid(at + 4, text.indexOf('\n', at) - at - 4).trimmed().toLongLong();
        }
        return -1;
    }

    QString fifo, targetFolder;
    pid_t pid = -1;
    int feed = -1;
    int status = 0;
    bool ended = false;
};

class KilledCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!work.isValid() || statOf(work.path()).st_dev == statOf(dir.path()).st_dev)
            GTEST_SKIP() << "no second file system at /dev/shm";
        if (!QFileInfo(QStringLiteral("/proc/self/fdinfo")).isDir())
            GTEST_SKIP() << "no /proc to watch the copy";
        ASSERT_TRUE(writeBytes(target, kOld));
        for (int i = 0; i < 8 << 20; i += 4096)
            picture += QByteArray(4096, char('a' + i / 4096 % 26));
    }

    QTemporaryDir dir;
    QTemporaryDir work{QStringLiteral("/dev/shm/vuo-test-XXXXXX")};
    const QString target = dir.filePath("picture.tif");
    QByteArray picture;  // 8 MB
};

// A save killed while it copies its picture from a work folder on another
// file system (SIGKILL or SIGTERM, at the copy's start, after one block, half
// way, with every byte copied but the end not yet read): the folder holds the
// old target and nothing else. A copy that completes replaces it, and leaves
// nothing else either.
TEST_F(KilledCopy, LeavesNothingBesideTheTarget)
{
    const qint64 moments[] = {0, 64 << 10, picture.size() / 2, picture.size()};
    for (int signal : {SIGKILL, SIGTERM}) {
        for (qint64 moment : moments) {
            SCOPED_TRACE(std::to_string(moment) + " bytes, signal " + std::to_string(signal));
            CopyingChild child(work.path(), target, UnnamedCopy::Allowed);
            ASSERT_TRUE(child.started());
            ASSERT_TRUE(child.send(picture.left(int(moment))));
            ASSERT_TRUE(child.copied(moment));
            child.stop(signal);
            EXPECT_EQ(entriesOf(dir.path()), QStringList{"picture.tif"});
            EXPECT_EQ(readBytes(target), kOld);
        }
    }
    CopyingChild child(work.path(), target, UnnamedCopy::Allowed);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.send(picture));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"picture.tif"});
    EXPECT_TRUE(readBytes(target) == picture);
}

// Where the file system refuses unnamed files the copy has a name while it
// is written: a killed save leaves it, and the next save into that folder
// (of any target) removes it.
TEST_F(KilledCopy, NamedCopyIsRemovedByTheNextSave)
{
    {
        CopyingChild child(work.path(), target, UnnamedCopy::Refused);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.send(picture.left(picture.size() / 2)));
        ASSERT_TRUE(child.copied(picture.size() / 2));
        child.stop(SIGKILL);
    }
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{".picture.tif.vuohdr-part", "picture.tif"}));
    const QString other = dir.filePath("other.jpg");
    for (UnnamedCopy unnamed : {UnnamedCopy::Refused, UnnamedCopy::Allowed}) {
        ASSERT_TRUE(writeBytes(work.filePath("new"), "new"));
        EXPECT_TRUE(replaceFileAtomically(work.filePath("new"), other, unnamed));
        EXPECT_EQ(entriesOf(dir.path()), (QStringList{"other.jpg", "picture.tif"}));
        EXPECT_EQ(readBytes(other), QByteArray("new"));
    }
    EXPECT_EQ(readBytes(target), kOld);
}

// Only what a killed save of ours leaves is removed: a regular file named
// ".NAME.vuohdr-part", the user's own, that no running save holds. Never a
// link (nor what it names), a folder, a name that merely resembles the
// pattern, another user's file or a copy still being written.
TEST(RemoveStalePartialCopies, RemovesOnlyOurOwnDeadCopies)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath("elsewhere.jpg");
    ASSERT_TRUE(writeBytes(elsewhere, "the user's picture"));
    const QStringList stale{".a.jpg.vuohdr-part", ".b c.tif.vuohdr-part", "..x.vuohdr-part"};
    for (const QString& name : stale)
        ASSERT_TRUE(writeBytes(dir.filePath(name), "half a copy"));
    QStringList kept{"elsewhere.jpg", ".link.jpg.vuohdr-part", ".folder.vuohdr-part", "..vuohdr-part",
                     ".a.jpg.vuohdr-part.bak", "a.jpg.vuohdr-part", ".busy.jpg.vuohdr-part"};
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(".link.jpg.vuohdr-part")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(".folder.vuohdr-part"));
    for (const char* name : {"..vuohdr-part", ".a.jpg.vuohdr-part.bak", "a.jpg.vuohdr-part", ".busy.jpg.vuohdr-part"})
        ASSERT_TRUE(writeBytes(dir.filePath(name), "x"));
    if (geteuid() == 0) {
        ASSERT_TRUE(writeBytes(dir.filePath(".theirs.jpg.vuohdr-part"), "another user's"));
        ASSERT_EQ(chown(QFile::encodeName(dir.filePath(".theirs.jpg.vuohdr-part")).constData(), 4321, 4321), 0);
        kept << ".theirs.jpg.vuohdr-part";
    }
    // A running save holds its copy locked.
    const int busy = open(QFile::encodeName(dir.filePath(".busy.jpg.vuohdr-part")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX | LOCK_NB), 0);

    removeStalePartialCopies(dir.path());
    close(busy);
    kept.sort();
    QStringList left = entriesOf(dir.path());
    left.sort();
    EXPECT_EQ(left, kept);
    EXPECT_EQ(readBytes(elsewhere), QByteArray("the user's picture"));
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
