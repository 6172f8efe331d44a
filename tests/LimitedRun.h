// Runs a built program as a child under a limit on its address space or in a
// control group (memory, pids), and tells what it wrote, how it ended, the
// most memory it held, and whether it outlasted its time.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct LimitedRun {
    int status = -1;  // -1: killed by a signal
    int signal = 0;   // the signal that ended it (SIGKILL: the kernel's out-of-memory kill)
    QByteArray out;
    QByteArray err;
    long maxRssKb = 0;
    bool timedOut = false; // still running at the time limit: ended with SIGKILL
};

// What the child runs under: an address-space limit (0: none), the
// cgroup.procs file of a control group it joins before it starts (empty:
// none) and how long it may run before it counts as hung (0: no bound).
struct ChildLimits {
    uint64_t addressSpace = 0;
    QByteArray controlGroupProcs;
    int timeoutMs = 0;
};

inline LimitedRun runLimitedChild(const QString& program, const QStringList& arguments,
                                  const QStringList& environment, const QString& folder, const ChildLimits& limits)
{
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (const QString& entry : environment)
        variables.push_back(QFile::encodeName(entry));
    std::vector<char*> envp;
    for (QByteArray& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    QTemporaryDir streams;
    const QByteArray outName = QFile::encodeName(streams.filePath(QStringLiteral("out")));
    const QByteArray errName = QFile::encodeName(streams.filePath(QStringLiteral("err")));
    const QByteArray cwd = QFile::encodeName(folder);
    LimitedRun result;
    const int out = open(outName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0)
        return result;
    const char* procs = limits.controlGroupProcs.isEmpty() ? nullptr : limits.controlGroupProcs.constData();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        if (procs) {
            char digits[24];
            int n = 0;
            for (pid_t self = getpid(); self > 0; self /= 10)
                digits[n++] = char('0' + self % 10);
            char text[24];
            for (int i = 0; i < n; ++i)
                text[i] = digits[n - 1 - i];
            const int group = open(procs, O_WRONLY | O_CLOEXEC);
            if (group < 0 || write(group, text, size_t(n)) != n)
                _exit(126);
            close(group);
        }
        const rlimit addressSpace{rlim_t(limits.addressSpace), rlim_t(limits.addressSpace)};
        if (chdir(cwd.constData()) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2 &&
            (limits.addressSpace == 0 || setrlimit(RLIMIT_AS, &addressSpace) == 0))
            execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
    int status = 0;
    rusage usage{};
    pid_t ended = -1;
    if (pid > 0 && limits.timeoutMs > 0) {
        QElapsedTimer clock;
        clock.start();
        while ((ended = wait4(pid, &status, WNOHANG, &usage)) == 0) {
            if (clock.elapsed() > limits.timeoutMs) {
                kill(pid, SIGKILL);
                result.timedOut = true;
                ended = wait4(pid, &status, 0, &usage);
                break;
            }
            usleep(10000);
        }
    } else if (pid > 0) {
        ended = wait4(pid, &status, 0, &usage);
    }
    if (pid > 0 && ended == pid) {
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
        result.maxRssKb = usage.ru_maxrss;
    }
    QFile outFile(QFile::decodeName(outName)), errFile(QFile::decodeName(errName));
    if (outFile.open(QIODevice::ReadOnly))
        result.out = outFile.readAll();
    if (errFile.open(QIODevice::ReadOnly))
        result.err = errFile.readAll();
    return result;
}

inline LimitedRun runWithAddressSpaceLimit(const QString& program, const QStringList& arguments,
                                           const QStringList& environment, const QString& folder, uint64_t limit)
{
    return runLimitedChild(program, arguments, environment, folder, ChildLimits{limit, {}});
}
