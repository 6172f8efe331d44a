/*
 * Tests the ExifTool wrapper: the argument lists it builds for reading and writing metadata and
 * ICC profiles, how runExifTool classifies the end of a run, how every operation turns a killed or
 * unstartable tool into bad_alloc, and replaceFileAtomically. ProgramOverride puts small shell
 * scripts in the tool's place so that exit codes, signals and overruns can be staged.
 * ExifToolRoundTrip runs the real tool on test data and reads the written tags back as JSON. Each
 * operation takes its image, metadata and profile paths from a TemporaryFolder.
 */
#include "imagefiles/ExifTool.h"

#include "FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <new>

#include <unistd.h>

namespace {

// Scoped override: the destructor passes an empty string, which is how this class ends the
// override when the test's scope closes.
class ProgramOverride {
public:
    explicit ProgramOverride(const QString& program) { overrideExifToolProgram(program); }
    ~ProgramOverride() { overrideExifToolProgram(QString()); }
};

// The sh line makes the body runnable as the tool itself; setPermissions replaces every permission
// bit with owner read, write and execute.
QString writeScript(const QTemporaryDir& dir, const char* name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    writeBytes(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QJsonObject tagsOf(const QString& path)
{
    // -j gives a JSON array with one object per file, -n numeric values and -G1 group-prefixed
    // names such as IFD0:Orientation, so the first element holds this file's tags.
    const QByteArray json = runExifToolForTest({"-j", "-n", "-G1", path});
    return QJsonDocument::fromJson(json).array().at(0).toObject();
}

TEST(ExifToolArguments, WriteListsFollowTheOptionsInOrder)
{
    TemporaryFolder folder(QStringLiteral("/pictures/out.jpg"));
    ASSERT_TRUE(folder.isValid());
    const QString profile = "-icc_profile<=" + folder.iccProfilePath();
    const QStringList tail{"-XResolution=300", "-YResolution=300", "-IFD0:ResolutionUnit=2",
                           "-software=VUO-HDR Wenda 2.7"};

    // Read from the outputs: with the first flag off nothing is copied from the metadata file, and
    // the last flag picks whether the work image or the target path itself is written.
    EXPECT_EQ(writeMetadataArguments(folder, false, false, false, true),
              QStringList({"-overwrite_original", profile, "-n"}) + tail + QStringList{folder.imagePath()});

    // The Orientation reset and the clearing of IFD1 follow the copied tags; the round trip below
    // reads Orientation 1 back from a source tagged 6.
    const QStringList copying{"-tagsfromfile", folder.metadataPath(), "-exif:all"};
    const QStringList afterGps{"-exif:Orientation=1", "-ifd1:all="};
    // The second flag chooses between copying GPS tags ("-gps:all") and clearing them
    // ("-gps:all="); the third adds the panorama tags.
    EXPECT_EQ(writeMetadataArguments(folder, true, true, false, false),
              QStringList({"-overwrite_original", profile, "-n"}) + copying + QStringList("-gps:all") + afterGps +
                  tail + QStringList("/pictures/out.jpg"));
    const QStringList panorama{"-ProjectionType=equirectangular", "-UsePanoramaViewer=true"};
    EXPECT_EQ(writeMetadataArguments(folder, true, false, true, true),
              QStringList({"-overwrite_original", profile, "-n"}) + copying + QStringList("-gps:all=") + afterGps +
                  panorama + tail + QStringList(folder.imagePath()));

    const QStringList readList{"-q", "-b", "-exif:all", "-gps:all", "--subifd:all", "-o", folder.metadataPath(),
                               "/pictures/out.jpg"};
    EXPECT_EQ(readMetadataArguments(folder), readList);
    const QStringList profileList{"-q", "-b", "-icc_profile", "-w", "icc", "-o", folder.iccProfilePath(),
                                  "/pictures/out.jpg"};
    EXPECT_EQ(readEmbeddedIccProfileArguments(folder), profileList);
}

TEST(ExifToolArguments, PercentSignsInWorkPathsAreNotTakenAsNameFormats)
{
    QTemporaryDir root;
    const QString saved = temporaryPath;
    QDir(root.path()).mkdir("100%d");
    // ExifTool treats a percent sign in an -o or -w name as a format code, so the work folder is
    // given one here.
    temporaryPath = root.filePath("100%d");
    {
        TemporaryFolder folder(QStringLiteral("/a%f.jpg"));
        const QStringList args = readMetadataArguments(folder);
        // Index 6 is the -o argument, built from the work folder, where the sign must come out
        // doubled; the source name at index 7 is left as it is.
        EXPECT_TRUE(args.at(6).contains("100%%d"));
        EXPECT_EQ(args.at(7), QStringLiteral("/a%f.jpg"));  // a plain file name, not a format
    }
    // Restored only after the folder's scope has closed, so the folder is cleaned up under the
    // root it was made in.
    temporaryPath = saved;
}

// How a run ended, as the operations tell it: only a kill the program did not
// make is out of memory; a tool's own error, a crash of its own and a tool
// ended for overrunning its time are failures, as a missing tool is.
TEST(RunExifTool, TellsAKillFromTheToolsOwnFailures)
{
    QTemporaryDir dir;
    TemporaryFolder folder(QStringLiteral("/x.jpg"));
    const struct {
        const char* name;
        QByteArray body;
        int timeoutMs;
        // Each script ends one way: an exit code, a signal it sends itself, or a run longer than
        // timeoutMs.
        ExifToolRun expected;
    } cases[] = {
        {"ok", "exit 0", 30000, ExifToolRun::Done},
        {"fails", "exit 1", 30000, ExifToolRun::Failed},
        {"crashes", "kill -SEGV $$", 30000, ExifToolRun::Failed},
        {"killed", "kill -KILL $$", 30000, ExifToolRun::OutOfMemory},
        {"slow", "exec sleep 30", 300, ExifToolRun::Failed},  // killed by us, not for memory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOverride tool(writeScript(dir, c.name, c.body));
        QElapsedTimer timer;
        timer.start();
        // SIGKILL from outside is OutOfMemory while SIGSEGV is Failed, so only the kill signal
        // sets the two apart.
        EXPECT_EQ(runExifTool(folder, {}, c.timeoutMs), c.expected);
        // An overrun is killed, not waited for: far below the script's time, however loaded the machine.
        EXPECT_LT(timer.elapsed(), 20000);
    }
    {
        ProgramOverride tool(dir.filePath("missing"));
        // A program that cannot be started at all is Failed, not OutOfMemory.
        EXPECT_EQ(runExifTool(folder, {}), ExifToolRun::Failed);
    }
    {
        // A program whose interpreter is missing cannot be made either: no
        // lack of memory.
        const QString script = dir.filePath("no-interpreter");
        writeBytes(script, "#!/nonexistent/interpreter\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ProgramOverride tool(script);
        EXPECT_EQ(runExifTool(folder, {}), ExifToolRun::Failed);
    }
}

// This test process in a pids control group of its own (the limit on tasks
// that containers and systemd's TasksMax set) while the object lives; where
// none can be made (not root), active() is false.
class OwnPidsGroup {
public:
    // Each /proc/self/cgroup line reads id:controllers:path; a version 1 "pids" line or the
    // version 2 line "0::", when the root's subtree_control lists pids, chooses the hierarchy.
    explicit OwnPidsGroup(int tasks)
    {
        for (const QByteArray& line : readBytes(QStringLiteral("/proc/self/cgroup")).split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 3)
                continue;
            // Skips both colons by length, so a path holding colons stays whole: "8:pids:/job"
            // gives 1 + 4 + 2 = 7 and "/job".
            const QByteArray path = line.mid(fields[0].size() + fields[1].size() + 2);
            const bool version2 = fields[0] == "0" && fields[1].isEmpty() &&
                                  readBytes(QStringLiteral("/sys/fs/cgroup/cgroup.subtree_control")).contains("pids");
            if (fields[1] == "pids")
                hierarchy = QStringLiteral("/sys/fs/cgroup/pids");
            else if (version2)
                hierarchy = QStringLiteral("/sys/fs/cgroup");
            else
                continue;
            original = hierarchy + QString::fromLocal8Bit(path);
            break;
        }
        if (hierarchy.isEmpty())
            return;
        // Named by pid, so test processes running side by side make distinct groups.
        const QString group = hierarchy + QStringLiteral("/vuo-test-tasks-%1").arg(getpid());
        // Without permission mkdir fails and the object stays inactive.
        if (!QDir().mkdir(group))
            return;
        // The limit is written before the process joins, so it holds from the moment of joining;
        // if either write fails, the empty group is removed again.
        if (writeBytes(group + QStringLiteral("/pids.max"), QByteArray::number(tasks)) &&
            writeBytes(group + QStringLiteral("/cgroup.procs"), QByteArray::number(getpid())))
            folder = group;
        else
            QDir().rmdir(group);
    }
    ~OwnPidsGroup()
    {
        if (folder.isEmpty())
            return;
        // The process moves back first because a control group that still has members cannot be
        // removed.
        writeBytes(original + QStringLiteral("/cgroup.procs"), QByteArray::number(getpid()));
        QDir().rmdir(folder);
    }
    bool active() const { return !folder.isEmpty(); }

private:
    // hierarchy is the controller's root, original the group the process started in, and folder
    // the group made here, set only once the process is inside it.
    QString hierarchy, original, folder;
};

// A tool that cannot be started under a limit on tasks, even after the idle
// pools gave their threads back and the tries were spent, is out of memory
// as a killed one is: a job never goes on without its metadata. With the
// limit gone the tool runs again.
TEST(RunExifTool, AToolThatCannotBeStartedUnderATaskLimitIsOutOfMemory)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.jpg");
    ASSERT_TRUE(writeBytes(target, "old contents"));
    ProgramOverride tool(writeScript(dir, "ok", "exit 0"));
    TemporaryFolder folder(target);
    {
        // With pids.max at 1 the test process already fills the group, so no new task can start.
        const OwnPidsGroup limit(1);
        if (!limit.active())
            GTEST_SKIP() << "no pids control group can be made here";
        // A refused start counts as a kill does, and readMetadata turns it into bad_alloc rather
        // than empty metadata.
        EXPECT_EQ(runExifTool(folder, {}), ExifToolRun::OutOfMemory);
        EXPECT_THROW(readMetadata(folder), std::bad_alloc);
    }
    // After the scope has moved the process back and removed the group, the same script runs to
    // Done.
    EXPECT_EQ(runExifTool(folder, {}), ExifToolRun::Done);
}

// A tool the kernel killed is out of memory on every operation, never "no
// metadata" or a write that merely failed: the target stays as it was.
TEST(ExifTool, AKilledToolThrowsOutOfMemoryFromEveryOperation)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.jpg");
    ASSERT_TRUE(writeBytes(target, "old contents"));
    ProgramOverride tool(writeScript(dir, "killed", "kill -KILL $$"));
    {
        TemporaryFolder folder(target);
        EXPECT_THROW(readMetadata(folder), std::bad_alloc);
        EXPECT_THROW(readEmbeddedIccProfile(folder), std::bad_alloc);
    }
    TemporaryFolder folder(target);
    // New contents in the work image: had the write gone through, they would have replaced the
    // target.
    ASSERT_TRUE(writeBytes(folder.imagePath(), "new contents"));
    EXPECT_THROW(writeMetadata(folder, srgbProfile().data, "meta", true, true, false, true), std::bad_alloc);
    EXPECT_EQ(readBytes(target), QByteArray("old contents"));
}

TEST(ExifTool, WithoutTheToolReadsGiveNothingAndWritesLeaveTheTargetAlone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("target.jpg");
    ASSERT_TRUE(writeBytes(target, "old contents"));
    ProgramOverride tool(dir.filePath("no-such-exiftool"));
    {
        TemporaryFolder folder(target);
        EXPECT_TRUE(readMetadata(folder).isEmpty());
        const IccProfile profile = readEmbeddedIccProfile(folder);
        // Without the tool the embedded profile falls back to the built-in sRGB one.
        EXPECT_EQ(profile.data, srgbProfile().data);
        EXPECT_EQ(profile.kind, srgbProfile().kind);
    }
    TemporaryFolder folder(target);
    ASSERT_TRUE(writeBytes(folder.imagePath(), "new contents"));
    EXPECT_FALSE(writeMetadata(folder, srgbProfile().data, "meta", true, true, false, true));
    EXPECT_EQ(readBytes(target), QByteArray("old contents"));
    EXPECT_TRUE(QFileInfo::exists(folder.imagePath()));  // not moved
}

TEST(ExifTool, AFolderThatCouldNotBeMadeFailsEveryOperation)
{
    const QString saved = temporaryPath;
    // A root that does not exist, so the folder cannot be made under it.
    temporaryPath = QStringLiteral("/nonexistent-root-for-test");
    TemporaryFolder folder(QStringLiteral("/tmp/x.jpg"));
    EXPECT_FALSE(writeMetadata(folder, srgbProfile().data, QByteArray(), false, false, false, true));
    EXPECT_TRUE(readMetadata(folder).isEmpty());
    temporaryPath = saved;
}

TEST(ReplaceFileAtomically, ReplacesTheTargetOrLeavesBothFilesAsTheyWere)
{
    QTemporaryDir dir;
    const QString from = dir.filePath("new"), to = dir.filePath("old");
    writeBytes(from, "new");
    writeBytes(to, "old");
    EXPECT_TRUE(replaceFileAtomically(from, to));
    EXPECT_EQ(readBytes(to), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(from));

    writeBytes(from, "newer");
    // A target in a missing folder fails and leaves the source in place.
    EXPECT_FALSE(replaceFileAtomically(from, dir.filePath("missing-folder/old")));
    EXPECT_EQ(readBytes(from), QByteArray("newer"));
    QDir(dir.path()).mkdir("a-folder");
    // A folder as the target fails and the folder survives.
    EXPECT_FALSE(replaceFileAtomically(from, dir.filePath("a-folder")));
    EXPECT_TRUE(QFileInfo(dir.filePath("a-folder")).isDir());

    // Across file systems (the work folder often lies on another one than the target).
    QTemporaryDir shm(QStringLiteral("/dev/shm/vuo-test-XXXXXX"));
    if (shm.isValid()) {
        const QString elsewhere = shm.filePath("work");
        writeBytes(elsewhere, "from another file system");
        EXPECT_TRUE(replaceFileAtomically(elsewhere, to));
        EXPECT_EQ(readBytes(to), QByteArray("from another file system"));
        // Hidden files count too; the two expected are "new", still holding "newer" from the
        // failed calls, and "old".
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no partial copy left
    }
}

class ExifToolRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_EXIFTOOL();
        REQUIRE_TEST_DATA("brackets/room/room_+0.jpg");
        // A source with an embedded Adobe RGB profile and GPS tags.
        source = dir.filePath("source.jpg");
        QFile::copy(testDataPath("brackets/room/room_+0.jpg"), source);
        // Owner write permission so that -overwrite_original can rewrite the copy.
        QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        int code = -1;
        // "#=" sets the numeric Orientation value 6, the one the written files must read back as
        // 1.
        runExifToolForTest({"-q", "-overwrite_original", "-icc_profile<=" + testDataPath("icc/AdobeRGB1998.icc"),
                            "-GPSLatitude=48.5", "-GPSLatitudeRef=N", "-Orientation#=6", source},
                           &code);
        ASSERT_EQ(code, 0);
    }

    QTemporaryDir dir;
    QString source;
};

TEST_F(ExifToolRoundTrip, ReadsTheEmbeddedProfileAndMetadata)
{
    TemporaryFolder folder(source);
    const IccProfile profile = readEmbeddedIccProfile(folder);
    // The profile comes back byte for byte as it was embedded.
    EXPECT_EQ(profile.data, readBytes(testDataPath("icc/AdobeRGB1998.icc")));
    EXPECT_TRUE(profile.isValid());
    EXPECT_FALSE(readMetadata(folder).isEmpty());

    // A file without a profile gives the built-in sRGB record.
    TemporaryFolder plain(testDataPath("brackets/room/room_+0.jpg"));
    EXPECT_EQ(readEmbeddedIccProfile(plain).data, srgbProfile().data);
}

TEST_F(ExifToolRoundTrip, WritesProfileMetadataAndFixedTagsThenReplacesTheTarget)
{
    QByteArray metadata;
    {
        TemporaryFolder folder(source);
        metadata = readMetadata(folder);
    }
    ASSERT_FALSE(metadata.isEmpty());
    const QString target = dir.filePath("out.jpg");
    writeBytes(target, "previous file");
    // keepGps goes into both the GPS and the panorama flags, so both tags appear or vanish
    // together.
    for (bool keepGps : {false, true}) {
        TemporaryFolder folder(target);
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(qRgb(10, 200, 30));
        ASSERT_TRUE(picture.save(folder.imagePath(), "JPEG", 90));
        ASSERT_TRUE(writeMetadata(folder, srgbProfile().data, metadata, true, keepGps, keepGps, true));
        // A successful write moves the work image onto the target.
        EXPECT_FALSE(QFileInfo::exists(folder.imagePath()));

        const QJsonObject tags = tagsOf(target);
        // 1/125 is copied from the source's metadata; the plain test below, given empty metadata,
        // has no ExposureTime.
        EXPECT_DOUBLE_EQ(tags.value("ExifIFD:ExposureTime").toDouble(), 1.0 / 125);
        EXPECT_EQ(tags.value("IFD0:Orientation").toInt(), 1);
        EXPECT_EQ(tags.value("IFD0:XResolution").toInt(), 300);
        EXPECT_EQ(tags.value("IFD0:ResolutionUnit").toInt(), 2);
        EXPECT_EQ(tags.value("IFD0:Software").toString(), QStringLiteral("VUO-HDR Wenda 2.7"));
        EXPECT_EQ(tags.contains("GPS:GPSLatitude"), keepGps);
        EXPECT_EQ(tags.contains("XMP-GPano:ProjectionType"), keepGps);  // panorama asked together here
        const QByteArray embedded = runExifToolForTest({"-b", "-icc_profile", target});
        EXPECT_EQ(embedded, srgbProfile().data);
    }
}

TEST_F(ExifToolRoundTrip, EmptyMetadataWritesOnlyTheProfileAndFixedTags)
{
    const QString target = dir.filePath("plain.jpg");
    TemporaryFolder folder(target);
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(folder.imagePath(), "JPEG"));
    // Empty metadata still writes the fixed tags and the given Adobe RGB profile.
    ASSERT_TRUE(writeMetadata(folder, adobeRgbProfile().data, QByteArray(), true, true, false, true));
    const QJsonObject tags = tagsOf(target);
    EXPECT_FALSE(tags.contains("ExifIFD:ExposureTime"));
    EXPECT_EQ(tags.value("IFD0:Software").toString(), QStringLiteral("VUO-HDR Wenda 2.7"));
    EXPECT_EQ(runExifToolForTest({"-b", "-icc_profile", target}), adobeRgbProfile().data);
}

}  // namespace
