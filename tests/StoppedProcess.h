// Stopping a test's own child process (SIGSTOP), as a debugger would.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

// Whether every thread of the process has stopped.
inline bool everyThreadStopped(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString& thread : threads) {
        QFile stat(tasks + QLatin1Char('/') + thread + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // The state follows the name, which is in parentheses and may hold any byte.
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        if (end < 0 || end + 2 >= line.size() || line[end + 2] != 'T')
            return false;
    }
    return true;
}

// Stops the process and returns once all of it has stopped. kill() returns
// as soon as the signal is sent, and the stop spreads only once one of the
// process's threads takes the signal: on a loaded machine the others run on
// meanwhile (a listener thread answers a later start). False when the
// process did not stop within `milliseconds`.
inline bool stopProcess(qint64 pid, int milliseconds = 30000)
{
    if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    while (!everyThreadStopped(pid)) {
        if (clock.elapsed() > milliseconds)
            return false;
        ::usleep(1000);
    }
    return true;
}
