// What a save may replace. Every save of both programs (pictures, presets,
// projects) writes a new file beside its target and renames it over the
// target, and a rename replaces whatever the path names: a device node, a
// FIFO, a symbolic link, a file the user made read-only. These checks keep
// such targets untouched and give a replaced file what the old one had.
#pragma once

#include <QString>

#include <sys/types.h>

struct SaveTarget {
    // The file to replace or create: the path itself or, when links are
    // followed, the file at the end of its chain of symbolic links.
    QString path;
    // False: the save must fail without touching anything (the target is not
    // an ordinary file, is read-only by its mode bits, or cannot be examined).
    bool allowed = false;
    bool exists = false;
    mode_t mode = 0;  // permission bits of an existing target
    uid_t owner = 0;
    gid_t group = 0;
};

enum class SymbolicLinks { Follow, Refuse };

// Examines `path` for a save. A symbolic link is followed to the file it
// names (which may not exist yet) or, with Refuse, refused. A target that
// exists must be a regular file with a write bit set (the mode bits decide,
// so that a file made read-only stays so also for root) that the process may
// write.
SaveTarget examineSaveTarget(const QString& path, SymbolicLinks links = SymbolicLinks::Follow);

// Gives the new file, open as `fd`, the permission bits and group of the
// target it is about to replace (and its owner when running as root); the
// group and owner only where the system allows it. Nothing for a new target.
// False when the permission bits could not be set: the save must then fail.
bool adoptTargetAttributes(int fd, const SaveTarget& target);
