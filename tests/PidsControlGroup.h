// A pids control group of a test's own: a limit on the tasks (threads and
// processes) of a child run in it, as containers, systemd's TasksMax and
// RLIMIT_NPROC set one. Version 1's pids hierarchy or version 2's root with
// the pids controller; where neither can be written (not root, a container
// without its groups), active() is false and the test skips.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

class PidsControlGroup {
public:
    explicit PidsControlGroup(int maxTasks)
    {
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("vuo-test-pids-%1-%2").arg(getpid()).arg(serial++);
        const QString version1 = QStringLiteral("/sys/fs/cgroup/pids");
        const QString version2 = QStringLiteral("/sys/fs/cgroup");
        QString path;
        if (QFile::exists(version1 + QStringLiteral("/cgroup.procs")))
            path = version1 + '/' + name;
        else if (readFile(version2 + QStringLiteral("/cgroup.subtree_control")).split(' ').contains("pids"))
            path = version2 + '/' + name;
        if (path.isEmpty() || !QDir().mkdir(path))
            return;
        if (writeFile(path + QStringLiteral("/pids.max"), QByteArray::number(maxTasks)))
            folder = path;
        else
            QDir().rmdir(path);
    }
    // The group goes once its last process has left (a child's own children
    // may outlive it a moment); what still lingers after a while is ended.
    ~PidsControlGroup()
    {
        if (folder.isEmpty())
            return;
        const QString procs = folder + QStringLiteral("/cgroup.procs");
        QElapsedTimer waited;
        waited.start();
        bool killed = false;
        while (!QDir().rmdir(folder)) {
            const QList<QByteArray> left = readFile(procs).split('\n');
            const bool empty = left.size() == 1 && left.front().isEmpty();
            if (!empty && !killed && waited.elapsed() > kLingerMs) {
                for (const QByteArray& pid : left)
                    if (pid.toInt() > 0)
                        ::kill(pid.toInt(), SIGKILL);
                killed = true;
            }
            if (waited.elapsed() > kLingerMs + kEndMs) {
                std::fprintf(stderr, "The control group %s could not be removed: %s\n", qPrintable(folder),
                             empty ? "the kernel keeps it busy" : "its processes do not end");
                return;
            }
            QThread::msleep(20);
        }
    }
    PidsControlGroup(const PidsControlGroup&) = delete;
    PidsControlGroup& operator=(const PidsControlGroup&) = delete;

    bool active() const { return !folder.isEmpty(); }
    // The file a child writes its process id to, to join the group.
    QByteArray procsFile() const { return QFile::encodeName(folder + QStringLiteral("/cgroup.procs")); }
    // The processes in the group now (a child that ended must leave none behind).
    QList<QByteArray> processes() const
    {
        QList<QByteArray> ids = readFile(folder + QStringLiteral("/cgroup.procs")).split('\n');
        ids.removeAll(QByteArray());
        return ids;
    }

private:
    static constexpr qint64 kLingerMs = 60000;
    static constexpr qint64 kEndMs = 30000;

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    static bool writeFile(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
    }

    QString folder;
};
