/*
 * Reads pids control group files and /proc files under `root` to work out how many more tasks this
 * process may start. spareTasks takes each pids group's pids.max less pids.current, then the "Max
 * processes" soft limit less the machine's task total from /proc/loadavg, skipping uid 0. lower
 * keeps the running least in an optional, so an empty result means no limit was read.
 */
#include "image/TaskLimit.h"

#include "image/ControlGroups.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace {

void lower(std::optional<uint64_t>& spare, uint64_t value)
{
    // An empty spare takes the value as is; otherwise the smaller stays: spare 40, value 12 gives
    // 12.
    spare = spare ? std::min(*spare, value) : value;
}

uint64_t less(uint64_t limit, uint64_t used)
{
    // Unsigned difference clamped at zero: limit 100, used 130 gives 0 rather than wrapping.
    return limit > used ? limit - used : 0;
}

// The first of a /proc/self/status row's numbers ("Uid:\t1000\t1000...").
std::optional<uint64_t> statusField(const QByteArray& status, const QByteArray& key)
{
    // Matching key plus ':' keeps "Uid" from matching a longer key that starts with it.
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(key + ':'))
            return parseCount(line.mid(key.size() + 1).simplified().split(' ').value(0));
    return std::nullopt;
}

// The soft limit of the "Max processes" row of /proc/self/limits; empty when
// unlimited or absent.
std::optional<uint64_t> processLimit(const QByteArray& limits)
{
    static const QByteArray name = "Max processes";
    for (const QByteArray& line : limits.split('\n'))
        if (line.startsWith(name))
            return parseCount(line.mid(name.size()).simplified().split(' ').value(0));
    return std::nullopt;
}

} // namespace

std::optional<uint64_t> spareTasks(const QString& root)
{
    std::optional<uint64_t> spare;
    for (const ControlGroupFolder& group : controlGroupChain(root, "pids")) {
        const std::optional<uint64_t> limit = groupValue(group.path + QStringLiteral("/pids.max"));
        if (limit)
            lower(spare, less(*limit, groupValue(group.path + QStringLiteral("/pids.current")).value_or(0)));
    }
    const std::optional<uint64_t> processes = processLimit(readSmallFile(root + QStringLiteral("/proc/self/limits")));
    const std::optional<uint64_t> user = statusField(readSmallFile(root + QStringLiteral("/proc/self/status")), "Uid");
    if (processes && user && *user != 0) {
        // "running/total" tasks of the whole machine: more than the user's own.
        const QByteArray loadavg = readSmallFile(root + QStringLiteral("/proc/loadavg"));
        const QList<QByteArray> fields = loadavg.simplified().split(' ');
        const QByteArray tasks = fields.value(3);
        // With loadavg "0.50 0.40 0.30 2/812 1234", field 3 is "2/812" and the total after '/' is
        // 812.
        lower(spare, less(*processes, parseCount(tasks.mid(tasks.indexOf('/') + 1)).value_or(0)));
    }
    return spare;
}
