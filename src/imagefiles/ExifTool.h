// Hand-off of EXIF/GPS metadata and embedded ICC profiles to ExifTool.
//
// The tool is the program "exiftool" beside the executable, else the one on
// PATH. It is always started with an argument list, never through a shell,
// and is given absolute paths only. Every call blocks the calling thread until
// the tool has ended (at most 30 s); several calls may run at once on
// different threads, each in its own TemporaryFolder.
//
// The tool is a second process: the kernel counts its memory with the
// program's (one control group), so each operation claims the tool's measured
// peak while it runs (image/MemoryBudget.h). A tool that is missing or
// answers with an error of its own is no failure of a read (no data) and
// fails a write; a tool that cannot fit, could not be made (memory, a limit
// on tasks) or was killed by the kernel throws std::bad_alloc out of every
// operation: the job is then out of memory, never done without the data.
#pragma once

#include "imagefiles/IccProfile.h"
#include "imagefiles/SaveTarget.h"  // replaceFileAtomically
#include "imagefiles/TemporaryFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// What the tool holds at its peak, by operation: its resident peak (its own
// maximum resident size, bench/bench_step_memory exiftool) on pictures of
// 0.3, 6 and 24 MP, read from a JPEG with EXIF data and a profile, written
// into a JPEG and an 8- and 16-bit TIFF, rounded up. The tool streams the
// pictures: its peak does not grow with them. The metadata read measured
// 49.3 to 50.5 MB, the profile read 27.9 to 30.3 MB, a write 51.4 to 52.0 MB.
constexpr uint64_t kExifToolReadMetadataBytes = uint64_t(52) << 20;
constexpr uint64_t kExifToolReadProfileBytes = uint64_t(32) << 20;
constexpr uint64_t kExifToolWriteBytes = uint64_t(54) << 20;

// How a run of the tool ended.
enum class ExifToolRun {
    Done,         // started, ended normally with exit code 0 in time
    Failed,       // missing or not a program, an error of its own, or overran its time and was ended
    OutOfMemory,  // killed (SIGKILL, not ours: the kernel's out-of-memory kill), or no process could be made
};

// Runs the tool with the arguments. A process that cannot be made for lack
// of tasks or memory is tried again, after the idle thread pools have given
// their threads back, a few times over a short while.
ExifToolRun runExifTool(const TemporaryFolder& folder, const QStringList& arguments);
ExifToolRun runExifTool(const TemporaryFolder& folder, const QStringList& arguments, int timeoutMs);

// The EXIF and GPS tags of folder.targetPath() as ExifTool's metadata file;
// empty when there are none or the tool fails. Throws std::bad_alloc when
// the tool cannot fit or run (see above).
QByteArray readMetadata(const TemporaryFolder& folder);

// The profile embedded in folder.targetPath(); a copy of the built-in sRGB
// record when there is none or the tool fails. The record's fileName names a
// file inside the folder, which disappears with it. Throws std::bad_alloc
// as readMetadata does.
IccProfile readEmbeddedIccProfile(const TemporaryFolder& folder);

// Writes the profile (and, when copyMetadata is set and metadata is not empty,
// the metadata) into the image: the folder's work image when useWorkImage is
// set, which then replaces folder.targetPath() atomically, else the target in
// place. On failure the target is left as it was and
// "ExifTool: error saving metadata." goes to the standard error stream when
// the tool failed. Throws std::bad_alloc as readMetadata does, with the
// target left as it was and nothing on the error stream.
bool writeMetadata(const TemporaryFolder& folder, const QByteArray& iccProfile, const QByteArray& metadata,
                   bool copyMetadata, bool keepGps, bool panorama, bool useWorkImage);

// The argument lists the three operations hand to the tool.
QStringList readMetadataArguments(const TemporaryFolder& folder);
QStringList readEmbeddedIccProfileArguments(const TemporaryFolder& folder);
QStringList writeMetadataArguments(const TemporaryFolder& folder, bool copyMetadata, bool keepGps, bool panorama,
                                   bool useWorkImage);

// The program runExifTool starts: the override when one is set, else
// "exiftool" beside the executable, else the one on PATH; empty when none.
QString exifToolProgram();
// Replaces the lookup by a fixed program (tests); an empty string restores it.
void overrideExifToolProgram(const QString& program);
