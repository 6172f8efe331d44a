// A memory control group of a test's own, the limit the kernel enforces (as
// systemd, containers and desktop slices set it): a child run in it that
// outgrows the limit is killed, as users would meet it. Version 1's memory
// hierarchy or version 2's root with the memory controller; where neither
// can be written (not root, a container without its groups), active() is
// false and the test skips.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

class MemoryControlGroup {
public:
    explicit MemoryControlGroup(uint64_t limit)
    {
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("vuo-test-%1-%2").arg(getpid()).arg(serial++);
        const QString version1 = QStringLiteral("/sys/fs/cgroup/memory");
        const QString version2 = QStringLiteral("/sys/fs/cgroup");
        if (QFile::exists(version1 + QStringLiteral("/memory.limit_in_bytes")))
            makeVersion1(version1 + '/' + name, limit);
        else if (readFile(version2 + QStringLiteral("/cgroup.subtree_control")).split(' ').contains("memory"))
            makeVersion2(version2 + '/' + name, limit);
    }
    ~MemoryControlGroup()
    {
        if (folder.isEmpty())
            return;
        // A child the kernel killed can leave its own children behind (an
        // ExifTool run, reparented to init), and a process that held a
        // gigabyte takes a while to leave under load: the group is removed
        // once its last process is gone. What still lingers after a minute is
        // the test's own leftover and is ended.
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
    MemoryControlGroup(const MemoryControlGroup&) = delete;
    MemoryControlGroup& operator=(const MemoryControlGroup&) = delete;

    bool active() const { return !folder.isEmpty(); }
    // The file a child writes its process id to, to join the group.
    QByteArray procsFile() const { return QFile::encodeName(folder + QStringLiteral("/cgroup.procs")); }
    // The most the group's processes held at once, in bytes; 0 when unknown.
    uint64_t peak() const
    {
        const QByteArray text = readFile(folder + (version2 ? QStringLiteral("/memory.peak")
                                                            : QStringLiteral("/memory.max_usage_in_bytes")));
        return text.trimmed().toULongLong();
    }

private:
    // How long the group's processes may take to leave on their own, and to
    // end once killed; both well inside a test's own time.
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
    void makeVersion1(const QString& path, uint64_t limit)
    {
        if (!QDir().mkdir(path))
            return;
        const QByteArray bytes = QByteArray::number(qulonglong(limit));
        const QString memsw = path + QStringLiteral("/memory.memsw.limit_in_bytes");
        // Swap would let the child run past the limit instead of being killed.
        if (writeFile(path + QStringLiteral("/memory.limit_in_bytes"), bytes) &&
            (!QFile::exists(memsw) || writeFile(memsw, bytes)))
            folder = path;
        else
            QDir().rmdir(path);
    }
    void makeVersion2(const QString& path, uint64_t limit)
    {
        if (!QDir().mkdir(path))
            return;
        const QString swap = path + QStringLiteral("/memory.swap.max");
        if (writeFile(path + QStringLiteral("/memory.max"), QByteArray::number(qulonglong(limit))) &&
            (!QFile::exists(swap) || writeFile(swap, "0"))) {
            folder = path;
            version2 = true;
        } else {
            QDir().rmdir(path);
        }
    }

    QString folder;
    bool version2 = false;
};
