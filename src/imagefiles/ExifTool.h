// Hand-off of EXIF/GPS metadata and embedded ICC profiles to ExifTool.
//
// The tool is the program "exiftool" beside the executable, else the one on
// PATH. It is always started with an argument list, never through a shell,
// and is given absolute paths only. Every call blocks the calling thread until
// the tool has ended (at most 30 s to start and 30 s to finish); several calls
// may run at once on different threads, each in its own TemporaryFolder.
#pragma once

#include "imagefiles/IccProfile.h"
#include "imagefiles/SaveTarget.h"  // replaceFileAtomically
#include "imagefiles/TemporaryFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs the tool with the arguments. True only when it started, ended normally
// and returned exit code 0 in time; a tool that overruns is killed and fails.
bool runExifTool(const TemporaryFolder& folder, const QStringList& arguments);
bool runExifTool(const TemporaryFolder& folder, const QStringList& arguments, int timeoutMs);

// The EXIF and GPS tags of folder.targetPath() as ExifTool's metadata file;
// empty when there are none or the tool fails.
QByteArray readMetadata(const TemporaryFolder& folder);

// The profile embedded in folder.targetPath(); a copy of the built-in sRGB
// record when there is none or the tool fails. The record's fileName names a
// file inside the folder, which disappears with it.
IccProfile readEmbeddedIccProfile(const TemporaryFolder& folder);

// Writes the profile (and, when copyMetadata is set and metadata is not empty,
// the metadata) into the image: the folder's work image when useWorkImage is
// set, which then replaces folder.targetPath() atomically, else the target in
// place. On failure the target is left as it was and
// "ExifTool: error saving metadata." goes to the standard error stream when
// the tool failed.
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
