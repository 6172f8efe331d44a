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

// Whether a copy across file systems may be written as an unnamed file
// (O_TMPFILE). Refused: the named fallback only, as on file systems that
// refuse unnamed files (tests).
enum class UnnamedCopy { Allowed, Refused };

// Moves the finished file `from` over `to` without ever deleting `to` first:
// a rename on the same file system. From another file system the copy is
// written beside `to` as an unnamed file that gets a name only when complete
// and synced, so a save killed at any moment leaves nothing behind; where the
// file system refuses unnamed files, under a fixed hidden name
// (".NAME.vuohdr-part", see removeStalePartialCopies), renamed when complete.
// A symbolic link is written through: the file it names is replaced and the
// link stays. A target that is not an ordinary file or is read-only fails (see
// examineSaveTarget); a replaced file keeps its permission bits and group. On
// failure `to` is unchanged and `from` stays.
bool replaceFileAtomically(const QString& from, const QString& to, UnnamedCopy unnamed = UnnamedCopy::Allowed);

// The name of the partial copy a save of `targetPath` writes where unnamed
// files are refused: ".NAME.vuohdr-part" beside the target.
QString partialCopyPath(const QString& targetPath);

// Removes from `folder` the partial copies that killed saves left: regular
// files named ".NAME.vuohdr-part" (NAME not empty), owned by the user, that
// no running save holds (a save keeps its copy locked). Links are never
// followed; other files are never touched. Failures are ignored. Every
// replaceFileAtomically runs it on its target's folder.
void removeStalePartialCopies(const QString& folder);
