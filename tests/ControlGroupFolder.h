// The folder of a control group a test makes for itself under one
// controller's hierarchy (version 1) or the unified root (version 2), and
// its removal: the group goes once its last process has left. A child the
// kernel killed can leave its own children behind (an ExifTool run,
// reparented to init), and a process that held a gigabyte takes a while to
// leave under load; what still lingers after a minute is the test's own
// leftover and is ended.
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

class ControlGroupFolder {
public:
    ControlGroupFolder() = default;
    ~ControlGroupFolder()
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
    ControlGroupFolder(const ControlGroupFolder&) = delete;
    ControlGroupFolder& operator=(const ControlGroupFolder&) = delete;

    // Where a new group of `controller` goes: its version 1 hierarchy, else
    // the version 2 root where that enables the controller; empty where
    // neither is there.
    static QString newPath(const QString& controller, const char* prefix)
    {
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("%1-%2-%3").arg(QLatin1String(prefix)).arg(getpid()).arg(serial++);
        const QString version1 = QStringLiteral("/sys/fs/cgroup/") + controller;
        const QString version2 = QStringLiteral("/sys/fs/cgroup");
        if (QFile::exists(version1 + QStringLiteral("/cgroup.procs")))
            return version1 + '/' + name;
        if (readFile(version2 + QStringLiteral("/cgroup.subtree_control")).split(' ').contains(controller.toLatin1()))
            return version2 + '/' + name;
        return QString();
    }

    // Makes the group at `path` and sets it up; it is kept only where
    // `setUp` succeeds.
    template <typename SetUp>
    bool make(const QString& path, SetUp setUp)
    {
        if (path.isEmpty() || !QDir().mkdir(path))
            return false;
        if (!setUp(path)) {
            QDir().rmdir(path);
            return false;
        }
        folder = path;
        return true;
    }

    bool active() const { return !folder.isEmpty(); }
    const QString& path() const { return folder; }
    // The file a child writes its process id to, to join the group.
    QByteArray procsFile() const { return QFile::encodeName(folder + QStringLiteral("/cgroup.procs")); }
    // The processes in the group now (a child that ended must leave none behind).
    QList<QByteArray> processes() const
    {
        QList<QByteArray> ids = readFile(folder + QStringLiteral("/cgroup.procs")).split('\n');
        ids.removeAll(QByteArray());
        return ids;
    }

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

private:
    // How long the group's processes may take to leave on their own, and to
    // end once killed; both well inside a test's own time.
    static constexpr qint64 kLingerMs = 60000;
    static constexpr qint64 kEndMs = 30000;

    QString folder;
};
