#include "imagefiles/ExifTool.h"

#include "image/MemoryBudget.h"
#include "image/ThreadPool.h"
#include "imagefiles/RawDecoder.h"
#include "imagefiles/ShippedFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kExifToolTimeoutMs = 30000;
// Tries to make the tool's process when the system has no task or memory for
// it; between them the idle pools give their threads back and the other runs
// of the tool may end.
const int kStartAttempts = 6;
const int kFirstStartPauseMs = 25;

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

// The runs of the tool that have ended, so that a start that found no task
// free can wait for another run to end and free its task.
struct ToolEndings {
    std::mutex mutex;
    std::condition_variable ended;
    unsigned long count = 0;
};

ToolEndings& toolEndings()
{
    static ToolEndings endings;
    return endings;
}

struct ToolProcess {
    pid_t pid = -1;
    int startError = 0;  // errno of the last failed start
};

// Makes the tool's process: its channels on the null device, the work folder
// as its current folder, the default handling of every signal. glibc reports
// a failed exec here too, with its errno.
int spawnTool(pid_t& pid, std::vector<QByteArray>& arguments, std::vector<QByteArray>& environment,
              const QByteArray& folder)
{
    std::vector<char*> argv, envp;
    for (QByteArray& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& v : environment)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    // Nothing is exchanged through the channels; the null device keeps the
    // tool from ever blocking on a full pipe.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error;
}

// Starts the tool. A start that fails for lack of tasks (a pids control
// group, RLIMIT_NPROC) or of memory is tried again: the idle pools' threads
// are given back first, and the pause ends early when another run of the
// tool ends and frees its task.
ToolProcess startTool(std::vector<QByteArray>& arguments, std::vector<QByteArray>& environment,
                      const QByteArray& folder)
{
    ToolProcess tool;
    ToolEndings& endings = toolEndings();
    int pauseMs = kFirstStartPauseMs;
    for (int attempt = 1;; ++attempt) {
        unsigned long endedBefore;
        {
            std::lock_guard<std::mutex> lock(endings.mutex);
            endedBefore = endings.count;
        }
        tool.startError = spawnTool(tool.pid, arguments, environment, folder);
        if (tool.startError == 0)
            break;
        tool.pid = -1;
        if ((tool.startError != EAGAIN && tool.startError != ENOMEM) || attempt == kStartAttempts)
            return tool;
        releaseIdleThreadPools();
        std::unique_lock<std::mutex> lock(endings.mutex);
        endings.ended.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return endings.count != endedBefore; });
        pauseMs *= 2;
    }
    // Where the tool and the program outgrow their limit together, the kernel
    // ends the tool, not the program: the job is then refused, and the
    // program and its user's work live on. Raising the score needs no
    // privilege.
    const QByteArray adjustment = "/proc/" + QByteArray::number(tool.pid) + "/oom_score_adj";
    const int fd = ::open(adjustment.constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::write(fd, "1000", 4) != 4) {
            // A kernel without the setting: the claims alone keep the room.
        }
        ::close(fd);
    }
    return tool;
}

struct ToolEnd {
    int status = 0;
    bool overran = false;  // ended by us when its time was up
    bool lost = false;     // reaped by someone else: how it ended is unknown
};

// Waits for the tool to end, at most `timeoutMs`; a tool still running then
// is killed. Either way it is reaped.
ToolEnd waitForTool(pid_t pid, int timeoutMs)
{
    ToolEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // A process descriptor tells the end at once; kernels before 5.3 have
    // none, and the state is then asked every few milliseconds.
#ifdef SYS_pidfd_open
    const int descriptor = int(::syscall(SYS_pidfd_open, pid, 0));
#else
    const int descriptor = -1;
#endif
    for (;;) {
        pid_t done;
        do {
            done = ::waitpid(pid, &end.status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done < 0)
            end.lost = true;
        if (done != 0)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            end.overran = true;
            while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (descriptor >= 0) {
            pollfd ready{descriptor, POLLIN, 0};
            ::poll(&ready, 1, int(std::min<long long>(left.count(), 1000)));
        } else {
            ::usleep(useconds_t(std::min<long long>(left.count(), 5)) * 1000);
        }
    }
    if (descriptor >= 0)
        ::close(descriptor);
    ToolEndings& endings = toolEndings();
    {
        std::lock_guard<std::mutex> lock(endings.mutex);
        ++endings.count;
    }
    endings.ended.notify_all();
    return end;
}

// What a write into a work image of `imageBytes` takes: the tool's peak, and
// the copy of the image it writes where work folders are memory.
uint64_t writeMemory(uint64_t imageBytes)
{
    return workFoldersInMemory() ? kExifToolWriteBytes + imageBytes : kExifToolWriteBytes;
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

ExifToolRun runExifTool(const TemporaryFolder& folder, const QStringList& arguments)
{
    return runExifTool(folder, arguments, kExifToolTimeoutMs);
}

ExifToolRun runExifTool(const TemporaryFolder& folder, const QStringList& arguments, int timeoutMs)
{
    if (!folder.isValid())
        return ExifToolRun::Failed;
    const QString program = exifToolProgram();
    if (program.isEmpty())
        return ExifToolRun::Failed;
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<QByteArray> environmentBytes;
    for (const QString& variable : childProcessEnvironment().toStringList())
        environmentBytes.push_back(variable.toLocal8Bit());
    const ToolProcess tool = startTool(argumentBytes, environmentBytes, QFile::encodeName(folder.path()));
    if (tool.pid < 0)
        return tool.startError == EAGAIN || tool.startError == ENOMEM ? ExifToolRun::OutOfMemory : ExifToolRun::Failed;
    const ToolEnd end = waitForTool(tool.pid, timeoutMs);
    if (end.overran || end.lost)
        return ExifToolRun::Failed;
    if (WIFSIGNALED(end.status))
        return WTERMSIG(end.status) == SIGKILL ? ExifToolRun::OutOfMemory : ExifToolRun::Failed;
    return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0 ? ExifToolRun::Done : ExifToolRun::Failed;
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

namespace {

// Runs the tool while its peak is claimed: true when it did its work;
// std::bad_alloc when there was no room for it, or it was killed or could
// not be started.
bool runExifToolClaiming(uint64_t peak, const TemporaryFolder& folder, const QStringList& arguments)
{
    const MemoryClaim claim = claimMemory(peak);
    const ExifToolRun run = runExifTool(folder, arguments);
    if (run == ExifToolRun::OutOfMemory)
        throw std::bad_alloc();
    return run == ExifToolRun::Done;
}

}  // namespace

QByteArray readMetadata(const TemporaryFolder& folder)
{
    if (!folder.isValid())
        return QByteArray();
    if (!runExifToolClaiming(kExifToolReadMetadataBytes, folder, readMetadataArguments(folder)))
        return QByteArray();
    QFile file(folder.metadataPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

IccProfile readEmbeddedIccProfile(const TemporaryFolder& folder)
{
    if (!folder.isValid())
        return srgbProfile();
    if (!runExifToolClaiming(kExifToolReadProfileBytes, folder, readEmbeddedIccProfileArguments(folder)))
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
    const QString image = useWorkImage ? folder.imagePath() : folder.targetPath();
    if (!runExifToolClaiming(writeMemory(uint64_t(QFileInfo(image).size())), folder,
                             writeMetadataArguments(folder, copyMetadata, keepGps, panorama, useWorkImage))) {
        std::fputs("ExifTool: error saving metadata.\n", stderr);
        return false;
    }
    if (!useWorkImage)
        return true;
    return replaceFileAtomically(folder.imagePath(), folder.targetPath());
}
