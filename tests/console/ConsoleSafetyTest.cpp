// The console program against hostile input: damaged sources, targets that
// are not ordinary files, a missing temporary root, names that are not valid
// text. Each ends with its status and loses nothing. Made from the bundled
// room bracket, so no shared data is needed.
#include "ConsoleRun.h"
#include "DngFixtures.h"
#include "JpegFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kRoomFolder = VUO_SOURCE_DIR "/resources/samples/room/";

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct RawRun {
    int status = -1;
    long maxRssKb = 0;
    QByteArray out;
    QByteArray err;
};

// Everything in a folder with its type, size and inode: what "untouched" means.
QStringList snapshot(const QString& folder)
{
    QStringList entries;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        struct stat info {};
        lstat(QFile::encodeName(folder + "/" + name).constData(), &info);
        entries << QStringLiteral("%1 %2 %3 %4").arg(name).arg(info.st_mode, 0, 8).arg(info.st_size).arg(info.st_ino);
    }
    return entries;
}

class ConsoleSafetyTest : public ConsoleProgramTest {
protected:
    void SetUp() override
    {
        ConsoleProgramTest::SetUp();
        if (IsSkipped())
            return;
        for (const char* name : {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"})
            ASSERT_TRUE(QFile::copy(QString::fromLatin1(kRoomFolder) + name, folder.filePath(name)));
    }

    static QStringList bracket() { return {"room_-2.jpg", "room_+0.jpg", "room_+2.jpg"}; }

    // Runs the program with argument bytes as given (QProcess would re-encode
    // them) and measures its peak memory. A file size limit, when given, makes
    // writes beyond it fail as on a full disk (EFBIG; the signal is ignored);
    // a processor time limit ends a run that would go on for minutes.
    RawRun runRaw(const std::vector<QByteArray>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                  rlim_t cpuSeconds = RLIM_INFINITY)
    {
        const QByteArray programName = QFile::encodeName(program());
        std::vector<const char*> argv{programName.constData()};
        for (const QByteArray& a : arguments)
            argv.push_back(a.constData());
        argv.push_back(nullptr);
        std::vector<QByteArray> variables;
        for (const QString& entry : environment().toStringList())
            variables.push_back(QFile::encodeName(entry));
        std::vector<const char*> envp;
        for (const QByteArray& v : variables)
            envp.push_back(v.constData());
        envp.push_back(nullptr);
        const QByteArray outName = QFile::encodeName(folder.filePath(".raw-output"));
        const QByteArray errName = QFile::encodeName(folder.filePath(".raw-errors"));
        const QByteArray cwd = QFile::encodeName(folder.path());
        const int out = open(outName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(errName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        RawRun result;
        if (out < 0 || err < 0)
            return result;
        const pid_t pid = fork();
        if (pid == 0) {
            const struct rlimit limit {fileSizeLimit, fileSizeLimit};
            const struct rlimit cpu {cpuSeconds, cpuSeconds};
            if (chdir(cwd.constData()) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2 &&
                signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                setrlimit(RLIMIT_CPU, &cpu) == 0)
                execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
            _exit(127);
        }
        close(out);
        close(err);
        int status = 0;
        struct rusage usage {};
        if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
            result.maxRssKb = usage.ru_maxrss;
        }
        result.out = fileBytes(folder.filePath(".raw-output"));
        result.err = fileBytes(folder.filePath(".raw-errors"));
        QFile::remove(folder.filePath(".raw-output"));
        QFile::remove(folder.filePath(".raw-errors"));
        return result;
    }
};

// Each damaged third exposure fails the loading stage: status 1, nothing written.
TEST_F(ConsoleSafetyTest, DamagedSourcesFailLoading)
{
    const QByteArray room = fileBytes(folder.filePath("room_+0.jpg"));
    ASSERT_FALSE(jpegWithCutScan(room).isEmpty());
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImage(folder.filePath("room_+0.jpg")).save(&buffer, "BMP"));
    }
    const std::vector<std::pair<const char*, QByteArray>> fixtures = {
        {"cut-scan.jpg", jpegWithCutScan(room)},
        {"bad-huffman-code.jpg", jpegWithBadHuffmanCode(room)},
        {"restart-marker-lost.jpg", jpegWithoutRestartMarker(jpegWithRestartMarkers(QImage::fromData(room)))},
        {"bytes-before-end.jpg", jpegWithBytesBeforeEnd(room)},
        {"cut.bmp", bmp.left(bmp.size() * 3 / 4)},
        {"claims-8000x6000.jpg", jpegClaimingSize(room, 8000, 6000)},
        {"claims-30000x30000.jpg", jpegClaimingSize(room, 30000, 30000)},
    };
    for (const auto& [name, bytes] : fixtures) {
        ASSERT_FALSE(bytes.isEmpty()) << name;
        ASSERT_TRUE(writeFile(folder.filePath(name), bytes));
    }
    const QStringList before = snapshot(folder.path());
    for (const auto& [name, bytes] : fixtures) {
        SCOPED_TRACE(name);
        const ProgramRun result = run({"-da", "room_-2.jpg", "room_+2.jpg", name});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.startsWith("Loading images...")) << result.out.toStdString();
        EXPECT_TRUE(result.out.endsWith("[ERROR]\n")) << result.out.toStdString();
        EXPECT_EQ(result.out.count('\n'), 1);
        EXPECT_EQ(result.err, QString()) << "no library message";
        EXPECT_EQ(snapshot(folder.path()), before) << "nothing written";
    }
}

// Stray bytes between the header segments, as some cameras write them, are
// no damage: the series merges, and libjpeg's warning about them is not
// printed.
TEST_F(ConsoleSafetyTest, CameraLikeSourceMerges)
{
    ASSERT_TRUE(writeFile(folder.filePath("camera.jpg"), jpegWithStrayHeaderBytes(fileBytes(folder.filePath("room_+0.jpg")))));
    const ProgramRun result = run({"-da", "-x4", "-o", "out.jpg", "room_-2.jpg", "room_+2.jpg", "camera.jpg"});
    EXPECT_EQ(result.status, 0) << result.out.toStdString();
    EXPECT_EQ(result.err, QStringLiteral("[OK]\n"));
    EXPECT_FALSE(QImage(folder.filePath("out.jpg")).isNull());
}

// The claim of 30000 x 30000 pixels (3.6 GB of pixels) is refused from the
// header: the run takes no more memory than one failing on a cut file of the
// picture's real size.
TEST_F(ConsoleSafetyTest, HugeClaimIsRefusedWithinAFewMegabytes)
{
    const QByteArray room = fileBytes(folder.filePath("room_+0.jpg"));
    ASSERT_TRUE(writeFile(folder.filePath("cut.jpg"), jpegWithCutScan(room)));
    ASSERT_TRUE(writeFile(folder.filePath("huge.jpg"), jpegClaimingSize(room, 30000, 30000)));
    const RawRun cut = runRaw({"-da", "cut.jpg"});
    const RawRun huge = runRaw({"-da", "huge.jpg"});
    ASSERT_EQ(cut.status, 1) << cut.out.constData();
    ASSERT_EQ(huge.status, 1) << huge.out.constData();
    EXPECT_LT(huge.maxRssKb, cut.maxRssKb + 16 * 1024) << "cut: " << cut.maxRssKb << " kB";
}

// A 4 MB DNG that claims a 30000 x 20000 frame of 8 bits in 150 tiles of
// 2048 x 2048, all at one tile's bytes: LibRaw would fill 600 million
// samples from it, gigabytes until the kernel killed the program. It fails
// the loading stage at once, in a few megabytes, with the stage line only.
TEST_F(ConsoleSafetyTest, TilesSharingOneTilesBytesAreRefusedWithinAFewMegabytes)
{
    dng::Directory directory = dng::minimalTags();
    directory.entries[256] = dng::longs({30000});
    directory.entries[257] = dng::longs({20000});
    directory.entries[258] = dng::shorts({8});
    directory.entries[259] = dng::shorts({1});
    directory.entries[277] = dng::shorts({1});
    directory.entries[dng::TileWidth] = dng::longs({2048});
    directory.entries[dng::TileLength] = dng::longs({2048});
    QByteArray file("II*\0\0\0\0\0", 8);
    const quint32 tileAt = quint32(file.size());
    QByteArray tile(2048 * 2048, '\0');
    for (int i = 0; i < tile.size(); ++i)
        tile[i] = char((i % 2048 + i / 2048) / 16);
    file += tile;
    directory.entries[dng::TileOffsets] = dng::longs(std::vector<quint32>(150, tileAt));
    directory.entries[dng::TileByteCounts] = dng::longs(std::vector<quint32>(150, quint32(tile.size())));
    dng::put32(file, 4, dng::writeDirectory(file, directory, false));
    ASSERT_TRUE(writeFile(folder.filePath("shared.dng"), file));
    ASSERT_TRUE(writeFile(folder.filePath("cut.jpg"), jpegWithCutScan(fileBytes(folder.filePath("room_+0.jpg")))));

    const RawRun cut = runRaw({"-da", "cut.jpg"});
    const RawRun shared = runRaw({"-da", "shared.dng"}, RLIM_INFINITY, 120);
    ASSERT_EQ(cut.status, 1) << cut.out.constData();
    ASSERT_EQ(shared.status, 1) << "killed or still loading after two minutes";
    EXPECT_TRUE(shared.out.startsWith("Loading images...") && shared.out.endsWith("[ERROR]\n") &&
                shared.out.count('\n') == 1)
        << shared.out.constData();
    EXPECT_EQ(shared.err, QByteArray());
    EXPECT_LT(shared.maxRssKb, cut.maxRssKb + 32 * 1024) << "cut: " << cut.maxRssKb << " kB";
}

// A work folder too full for the picture (a file size limit fails the writes
// as a full disk does): the save stage ends with [ERROR], and no message of
// libjpeg's or libtiff's (writers of JPEG, TIFF 8 and TIFF 16) reaches the
// console; there is nothing but the stage lines.
TEST_F(ConsoleSafetyTest, FullWorkFolderPrintsNothingButTheStageLines)
{
    for (const char* format : {"-jpeg", "-tiff8", "-tiff16"}) {
        SCOPED_TRACE(format);
        const RawRun result =
            runRaw({"-da", "-x2", format, "-o", "out", "room_-2.jpg", "room_+0.jpg", "room_+2.jpg"}, 2048);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, QByteArray());
        const QList<QByteArray> lines = result.out.split('\n');
        ASSERT_EQ(lines.size(), 5) << result.out.constData();
        const char* const stages[] = {"Loading images...", "Merging images...", "Tone mapping...", "Saving image..."};
        for (int i = 0; i < 4; ++i) {
            const QByteArray ending = i < 3 ? "[OK]" : "[ERROR]";
            EXPECT_TRUE(lines[i].startsWith(stages[i]) && lines[i].endsWith(ending)) << lines[i].constData();
            const QByteArray dots = lines[i].mid(int(std::strlen(stages[i])), lines[i].size() -
                                                 int(std::strlen(stages[i])) - ending.size());
            EXPECT_EQ(dots.count('.'), dots.size()) << lines[i].constData();
        }
        EXPECT_TRUE(lines[4].isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("out")));
    }
}

enum class Outcome { Written, WrittenThroughLink, Refused };

// The program's status for each kind of target; a refused target is left
// exactly as it was, and the sources are never touched.
TEST_F(ConsoleSafetyTest, TargetsThatAreNotOrdinaryFiles)
{
    auto fifo = [](const QString& path) { return mkfifo(QFile::encodeName(path).constData(), 0644) == 0; };
    auto file = [](const QString& path, mode_t mode) {
        return writeFile(path, "the user's file") && chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    struct Case {
        const char* name;
        const char* output;  // as given with -o
        std::function<bool(const QString& folder)> make;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"fifo", "fifo.jpg", [&](const QString& d) { return fifo(d + "/fifo.jpg"); }, Outcome::Refused},
        {"device node", "device.jpg",
         [](const QString& d) {
             return mknod(QFile::encodeName(d + "/device.jpg").constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         Outcome::Refused},
        {"link to a file", "link.jpg",
         [&](const QString& d) { return file(d + "/real.jpg", 0644) && QFile::link("real.jpg", d + "/link.jpg"); },
         Outcome::WrittenThroughLink},
        {"link to a fifo", "link-to-fifo.jpg",
         [&](const QString& d) { return fifo(d + "/fifo2.jpg") && QFile::link("fifo2.jpg", d + "/link-to-fifo.jpg"); },
         Outcome::Refused},
        {"read-only file", "read-only.jpg", [&](const QString& d) { return file(d + "/read-only.jpg", 0444); },
         Outcome::Refused},
        {"private file", "private.jpg", [&](const QString& d) { return file(d + "/private.jpg", 0600); },
         Outcome::Written},
        {"a source", "room_+0.jpg", [](const QString&) { return true; }, Outcome::Refused},
        {"a source through a link", "source-link.jpg",
         [](const QString& d) { return QFile::link("room_-2.jpg", d + "/source-link.jpg"); }, Outcome::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make(folder.path())) {
            std::printf("[ SKIPPED  ] %s: cannot be made here\n", c.name);
            continue;
        }
        const QStringList before = snapshot(folder.path());
        const QByteArray source = fileBytes(folder.filePath("room_-2.jpg"));
        const ProgramRun result = run(QStringList{"-da", "-x4", "-o", c.output} + bracket());
        EXPECT_EQ(fileBytes(folder.filePath("room_-2.jpg")), source);
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(result.status, 1) << result.out.toStdString();
            EXPECT_EQ(snapshot(folder.path()), before);
            if (QByteArray(c.name).startsWith("a source")) {
                EXPECT_EQ(result.out, QStringLiteral("The output file \"%1\" is one of the source images.\n")
                                          .arg(c.output));
            } else {
                const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
                ASSERT_FALSE(lines.isEmpty());
                EXPECT_TRUE(lines.last().startsWith("Saving image...") && lines.last().endsWith("[ERROR]"))
                    << result.out.toStdString();
            }
            continue;
        }
        EXPECT_EQ(result.status, 0) << result.out.toStdString();
        const QString written =
            folder.filePath(c.outcome == Outcome::WrittenThroughLink ? QStringLiteral("real.jpg") : c.output);
        EXPECT_FALSE(QImage(written).isNull());
        if (c.outcome == Outcome::WrittenThroughLink) {
            EXPECT_TRUE(QFileInfo(folder.filePath(c.output)).isSymLink());
        } else {
            struct stat info {};
            ASSERT_EQ(stat(QFile::encodeName(written).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    }
}

// TMPDIR naming a missing folder: work folders go to /tmp, never to the file
// system's root or the current folder, and the start-up cleanup does not
// touch a stale-looking "vuohdrw2-" folder in the current folder.
TEST_F(ConsoleSafetyTest, MissingTemporaryRoot)
{
    environmentOverrides.insert("TMPDIR", "/nonexistent/vuo-test-missing-tmpdir");
    QDir here(folder.path());
    ASSERT_TRUE(here.mkdir("vuohdrw2-user1"));
    ASSERT_TRUE(writeFile(folder.filePath("vuohdrw2-user1/notes.txt"), "keep me"));
    const QByteArray stale = QFile::encodeName(folder.filePath("vuohdrw2-user1"));
    struct timeval old[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 3 * 86400, 0}};
    ASSERT_EQ(utimes(stale.constData(), old), 0);
    const QStringList rootBefore = QDir("/").entryList({"vuohdrw2-*"}, QDir::Dirs | QDir::Hidden);

    const ProgramRun result = run(QStringList{"-da", "-x4", "-o", "out.jpg"} + bracket());
    EXPECT_EQ(result.status, 0) << result.out.toStdString();
    EXPECT_FALSE(QImage(folder.filePath("out.jpg")).isNull());
    EXPECT_EQ(fileBytes(folder.filePath("vuohdrw2-user1/notes.txt")), QByteArray("keep me"));
    EXPECT_EQ(here.entryList({"vuohdrw2-*"}, QDir::Dirs), QStringList{"vuohdrw2-user1"});
    EXPECT_EQ(QDir("/").entryList({"vuohdrw2-*"}, QDir::Dirs | QDir::Hidden), rootBefore);
}

// Names that are not valid text in the system's encoding are refused with a
// clear line; nothing is written under another name.
TEST_F(ConsoleSafetyTest, NamesThatAreNotValidText)
{
    const QByteArray badOutput = "out\xff.jpg";
    if (QFile::encodeName(QFile::decodeName(badOutput)) == badOutput)
        GTEST_SKIP() << "every byte sequence is a valid name in this locale";
    const QByteArray badSource = QFile::encodeName(folder.path()) + "/room\xfe.jpg";
    ASSERT_EQ(::link(QFile::encodeName(folder.filePath("room_+0.jpg")).constData(), badSource.constData()), 0);
    const QStringList before = snapshot(folder.path());
    for (const std::vector<QByteArray>& arguments :
         {std::vector<QByteArray>{"-da", "-x4", "-o", badOutput, "room_-2.jpg", "room_+0.jpg", "room_+2.jpg"},
          std::vector<QByteArray>{"-da", "-x4", "room_-2.jpg", badSource}}) {
        const RawRun result = runRaw(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.endsWith(" is not a valid name in the system's encoding.\n")) << result.out.constData();
        EXPECT_EQ(result.err, QByteArray());
        EXPECT_EQ(snapshot(folder.path()), before);
    }
    unlink(badSource.constData());  // Qt could not name it to remove it with the folder
}

// Runs of a few hundred damaged sources: its own suite, out of the sanitizer run.
class ConsoleSafetySlow : public ConsoleSafetyTest {
protected:
    // The runs four at a time; their results in the order given.
    std::vector<ProgramRun> runAll(const std::vector<QStringList>& argumentLists)
    {
        std::vector<ProgramRun> results(argumentLists.size());
        std::vector<std::unique_ptr<QProcess>> running(argumentLists.size());
        size_t next = 0;
        for (size_t done = 0; done < argumentLists.size(); ++done) {
            for (; next < argumentLists.size() && next < done + 4; ++next) {
                running[next] = std::make_unique<QProcess>();
                running[next]->setProcessEnvironment(environment());
                running[next]->setWorkingDirectory(folder.path());
                running[next]->start(program(), argumentLists[next]);
            }
            QProcess& process = *running[done];
            if (!process.waitForFinished(120000)) {
                process.kill();
                process.waitForFinished();
            }
            results[done].out = QString::fromUtf8(process.readAllStandardOutput());
            results[done].err = QString::fromUtf8(process.readAllStandardError());
            results[done].status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
            running[done].reset();
        }
        return results;
    }
};

// Seeded damage to the scan data of one frame (flipped bits, bytes put in or
// taken out, a cut closed with an end marker): whenever libjpeg reports the
// scan as damaged, the series fails at loading and nothing merges as [OK].
TEST_F(ConsoleSafetySlow, NoSourceLibjpegReportsAsDamagedMerges)
{
    const QByteArray room = fileBytes(folder.filePath("room_+0.jpg"));
    const int scan = jpegScanDataOffset(room);
    ASSERT_GT(scan, 0);
    std::mt19937 random(49);
    auto inScan = [&](const QByteArray& bytes) { return scan + int(random() % uint32_t(bytes.size() - 2 - scan)); };
    std::vector<QStringList> runs;
    std::vector<std::string> kinds;
    int mutants = 0;
    for (; mutants < 300; ++mutants) {
        QByteArray bytes = room;
        const int kind = mutants % 4;
        if (kind == 0) {
            for (int n = 1 + int(random() % 3); n > 0; --n) {
                const int at = inScan(bytes);
                bytes[at] = char(uchar(bytes[at]) ^ (1u << (random() % 8)));
            }
        } else if (kind == 1) {
            bytes.insert(inScan(bytes), QByteArray(1 + int(random() % 8), char(random() % 255)));
        } else if (kind == 2) {
            bytes.remove(inScan(bytes), 1 + int(random() % 8));
        } else {
            bytes = bytes.left(inScan(bytes)) + QByteArray("\xFF\xD9", 2);
        }
        if (!libjpegReport(bytes).reportsDamagedScan())
            continue;
        const QString name = QStringLiteral("damaged-%1.jpg").arg(mutants);
        ASSERT_TRUE(writeFile(folder.filePath(name), bytes));
        runs.push_back({"-da", "-dd", "-x4", "-o", "out.jpg", "room_-2.jpg", "room_+2.jpg", name});
        kinds.push_back(std::to_string(mutants) + " kind " + std::to_string(kind));
    }
    EXPECT_GT(runs.size(), size_t(mutants) / 4) << "damage libjpeg reports";
    std::printf("%zu of %d damaged frames reported by libjpeg\n", runs.size(), mutants);
    const std::vector<ProgramRun> results = runAll(runs);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 1) << kinds[i] << ": " << results[i].out.toStdString();
        EXPECT_FALSE(results[i].err.contains("[OK]")) << kinds[i];
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("out.jpg")));
}

}  // namespace
