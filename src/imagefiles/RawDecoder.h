// Camera RAW decoding through LibRaw (thread-safe libraw_r).
//
// Decoding settings travel as a dcraw-style argument list; each call owns one
// LibRaw instance, so several files decode at once on different threads.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Image;
class LibRaw;
struct DngDecoding;
struct IccProfile;

// Called once per decoded row, top to bottom, on the decoding thread: `rgb`
// holds `width` pixels of three 16-bit values (R, G, B).
using RawRowCallback = std::function<void(int width, int height, int row, const unsigned short* rgb)>;

// What LibRaw reported of a file's data while decoding it.
struct RawDecodeReport {
    int dataErrors = 0;    // calls of LibRaw's data-error handler (damaged or cut data)
    // Refused for damaged data: a data error, a step failing on its data, or
    // data LibRaw would decode to a black frame without a word (outside the
    // file, behind a header its decoder cannot start, under levels that
    // leave no range).
    bool damaged = false;
};

// An Rgb16 image with LibRaw's output size and filePath = path, or an error
// image: "Error reading image." when the data is damaged (no picture of
// garbage, no black picture), else "Cannot decode the raw image.". With rawHighlightBlend the highlights
// are blended instead of clipped. rawProfile picks the output space: Adobe RGB
// or ProPhoto when its fileName is that of the built-in record, else sRGB.
// Throws std::bad_alloc when the image cannot be allocated.
std::shared_ptr<Image> loadRawImage(const QString& path, bool rawHighlightBlend, const IccProfile& rawProfile);

// The 17-element argument list loadRawImage decodes with (element 0 is the
// empty program-name slot, element 16 the path in UTF-8).
QStringList rawDecoderArguments(const QString& path, bool rawHighlightBlend, const IccProfile& rawProfile);

// Parses the dcraw-style options of argv[1 .. argc-1] into LibRaw's output
// parameters and decodes every remaining argument as a file; `path` is the
// file actually opened. argv must have room for argc + 1 entries (a
// terminator is stored at argv[argc]). Returns 1 when an option is rejected
// or no memory image could be made, else 0; a file that fails to open,
// unpack or process delivers no rows, and so does one whose data LibRaw
// reports damaged or the checks of RawDataCheck.h refuse (said in `report`
// when given); a TIFF whose directories LibRaw's own reading would fail on
// is not handed to LibRaw at all. LibRaw prints nothing; its failures go to
// the debug category "vuohdr.raw", off by default.
int runRawDecoder(const QString& path, int argc, char** argv, const RawRowCallback& onRow,
                  RawDecodeReport* report = nullptr);

// What the opened file's LibRaw decodes and how (RawDataCheck.h), read off
// its state after opening: the checks hold it against the file's tags.
DngDecoding dngDecoding(LibRaw& raw);

// Sets a variable of this process's environment for the process's own
// libraries; the value it had (or its absence) is kept for the programs this
// process starts. Only before any thread exists: setting the environment
// while other threads run is undefined.
void replaceProcessVariable(const char* name, const char* value);

// LibRaw reads time stamps through the C library's local time: the programs
// call this once at the very start of main, before any thread exists, so that
// decoding never has to touch the environment. The time zone it replaces is
// kept for the programs this process starts.
void setProcessTimeZoneUtc();

// The environment for a program this process starts (ExifTool, an external
// editor): this process's, with every variable replaced for the process's
// own sake (replaceProcessVariable: the time zone decoding needs, a session
// bus given up, the X11 platform of the window frames) back as the user had
// it, or unset again. Any thread.
QProcessEnvironment childProcessEnvironment();

// Starts a program that outlives the call (an external editor) in that
// environment, with its arguments as given, never through a shell.
bool startDetachedProgram(const QString& program, const QStringList& arguments);
