/*
 * Checks spareTasks, which reads process limits, the user id, the machine's task count and pids
 * control groups under a given root, and gives how many more tasks may start, or nullopt when
 * nothing limits. Each case starts from an ordinary unlimited user process and overwrites only the
 * files it names, so its expected number follows from those files alone.
 */
#include "image/TaskLimit.h"

#include "FakeSystemFiles.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Both process limits read unlimited, so the base process is held to nothing until a case replaces
// this file.
const QByteArray kUnlimited = "Limit                     Soft Limit           Hard Limit           Units     \n"
                              "Max processes             unlimited            unlimited            processes \n";

QByteArray processLimit(const char* soft)
{
    // Only the soft column varies and the hard one stays unlimited, so a case where 1000 here
    // binds at 700 shows that the soft limit is the one counted.
    return QByteArray("Limit                     Soft Limit           Hard Limit           Units     \n"
                      "Max processes             ") +
           soft + "                  unlimited            processes \n";
}

QByteArray user(int uid)
{
    const QByteArray id = QByteArray::number(uid);
    // The same id fills all four Uid columns; the case with uid 0 shows that root escapes the
    // process limit.
    return "Name:\tVUO-HDR\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n";
}

// A user's process in the root groups of both versions, without limits, on
// a machine running 300 tasks.
SystemFiles ordinaryProcess()
{
    // The fourth loadavg field, 2/300, gives the 300 tasks of the machine that the process limit
    // is set against: 1000 - 300 = 700.
    return {{"proc/self/cgroup", "8:pids:/\n4:memory:/\n0::/\n"},
            {"proc/self/limits", kUnlimited},
            {"proc/self/status", user(1000)},
            {"proc/loadavg", "0.52 0.58 0.59 2/300 12345\n"}};
}

} // namespace

// What is left is the least of every limit less what its holder counts; a
// limit that cannot be read, or says "max", limits nothing.
TEST(SpareTasks, TheSmallestRoomOfEveryLimitBinds)
{
    struct Case {
        const char* name;
        SystemFiles changes;
        std::optional<uint64_t> spare;
    };
    // Worked cases: 40 - 31 = 9; under user.slice the group's own limit reads max, so its parent's
    // 100 - 95 = 5 binds; 8 - 9 stops at 0; a process limit leaving 700 against a group of 64 - 50
    // gives the smaller, 14.
    const Case cases[] = {
        {"nothing limits", {}, std::nullopt},
        {"a version 1 group",
         {{"proc/self/cgroup", "8:pids:/job\n"},
          {"sys/fs/cgroup/pids/job/pids.max", "40\n"},
          {"sys/fs/cgroup/pids/job/pids.current", "31\n"}},
         9},
        {"a group above binds tighter",
         {{"proc/self/cgroup", "8:pids:/user.slice/job\n"},
          {"sys/fs/cgroup/pids/user.slice/job/pids.max", "max\n"},
          {"sys/fs/cgroup/pids/user.slice/job/pids.current", "12\n"},
          {"sys/fs/cgroup/pids/user.slice/pids.max", "100\n"},
          {"sys/fs/cgroup/pids/user.slice/pids.current", "95\n"}},
         5},
        {"a version 2 group over its limit leaves nothing",
         {{"proc/self/cgroup", "0::/app.slice/run\n"},
          {"sys/fs/cgroup/app.slice/run/pids.max", "8\n"},
          {"sys/fs/cgroup/app.slice/run/pids.current", "9\n"}},
         0},
        {"a version 2 group below \"unified\"",
         {{"proc/self/cgroup", "0::/run\n"},
          {"sys/fs/cgroup/unified/run/pids.max", "20\n"},
          {"sys/fs/cgroup/unified/run/pids.current", "4\n"}},
         16},
        {"a memory group's limits are not tasks",
         {{"proc/self/cgroup", "4:memory:/job\n"}, {"sys/fs/cgroup/memory/job/pids.max", "4\n"}},
         std::nullopt},
        {"the user's process limit, less every task of the machine",
         {{"proc/self/limits", processLimit("1000")}},
         700},
        {"root is not held to the process limit",
         {{"proc/self/limits", processLimit("100")}, {"proc/self/status", user(0)}},
         std::nullopt},
        {"the process limit and a group: the tighter",
         {{"proc/self/limits", processLimit("1000")},
          {"proc/self/cgroup", "8:pids:/job\n"},
          {"sys/fs/cgroup/pids/job/pids.max", "64\n"},
          {"sys/fs/cgroup/pids/job/pids.current", "50\n"}},
         14},
    };
    for (const Case& c : cases) {
        SystemFiles files = ordinaryProcess();
        for (const auto& [path, text] : c.changes)
            files[path] = text;
        const FakeSystemFiles system(files);
        EXPECT_EQ(spareTasks(system.root()), c.spare) << c.name;
    }
}

TEST(SpareTasks, AnEmptySystemLimitsNothing)
{
    const FakeSystemFiles empty(SystemFiles{});
    EXPECT_EQ(spareTasks(empty.root()), std::nullopt);
}
