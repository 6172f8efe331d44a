// How many more tasks (threads and processes) this process may start before
// a limit on tasks refuses one: the pids control groups it is in (a
// container's, systemd's TasksMax) and the user's RLIMIT_NPROC. Threads of
// libraries that end the program when one cannot start (LibRaw's OpenMP
// loops) are sized by it beforehand; the program's own threads do without
// the ones that cannot start.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The tasks this process may still start, read from the files under `root`
// ("" for the real /proc and /sys; tests give a folder built like them):
// the least of every pids group's pids.max less its pids.current, and of
// RLIMIT_NPROC less every task on the machine (the user's own are among
// them; root is not held to it). Empty when nothing limits it.
std::optional<uint64_t> spareTasks(const QString& root = QString());
