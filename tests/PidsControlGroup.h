// A pids control group of a test's own: a limit on the tasks (threads and
// processes) of a child run in it, as containers, systemd's TasksMax and
// RLIMIT_NPROC set one. Where no group can be written (not root, a container
// without its groups), active() is false and the test skips.
#pragma once

#include "ControlGroupFolder.h"

class PidsControlGroup {
public:
    explicit PidsControlGroup(int maxTasks)
    {
        group.make(ControlGroupFolder::newPath(QStringLiteral("pids"), "vuo-test-pids"), [maxTasks](const QString& path) {
            return ControlGroupFolder::writeFile(path + QStringLiteral("/pids.max"), QByteArray::number(maxTasks));
        });
    }

    bool active() const { return group.active(); }
    QByteArray procsFile() const { return group.procsFile(); }
    QList<QByteArray> processes() const { return group.processes(); }

private:
    ControlGroupFolder group;
};
