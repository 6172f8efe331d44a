// The kernel's files that tell this process's limits: small-file reads and
// the control groups it is in, for each resource's own reading
// (image/MemoryBudget.h, image/TaskLimit.h).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The whole of a small file (the kernel's files report no size); empty when
// it cannot be read.
QByteArray readSmallFile(const QString& path);

// A decimal count; empty when the text is not one.
std::optional<uint64_t> parseCount(const QByteArray& text);

// A limit or usage file of a control group: a count, or "max" (version 2)
// for none. Version 1 writes its "no limit" as a number near 2^63, which
// limits nothing either way.
std::optional<uint64_t> groupValue(const QString& path);

// One control group's folder, and whether it is of version 2.
struct ControlGroupFolder {
    QString path;
    bool version2 = false;
};

// The folders of the groups this process is in for `controller` ("memory",
// "pids") and of every group above each, read from `root` ("" for the real
// /proc and /sys; tests give a folder built like them): version 1's
// hierarchy of that controller, and version 2's (also below "unified"). A
// folder the mount does not show (a container that mounts its own group as
// the root) reads as no limit.
std::vector<ControlGroupFolder> controlGroupChain(const QString& root, const QByteArray& controller);
