// The parsed argument list of either program.
//
// A plain value: parse once, then copy it to whoever runs the job. Parsing
// never throws; the first problem leaves `valid` false with the reason in
// `errorMessage` and stops the parse, so later fields keep their defaults.
#pragma once

#include "imagefiles/NaturalOrder.h"
#include "presets/Preset.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

class CommandLine {
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    // Every field at its default: valid, no arguments, the built-in "Default" preset.
    CommandLine();
    // arguments starts with the program path. With alwaysNameOutput, a job
    // with sources and no "-o" gets an output name derived from the last
    // source (the console program); without it only "-q" does.
    CommandLine(QStringList arguments, bool alwaysNameOutput);
    // The program's own argument vector, each element decoded as the file
    // system decodes names (QFile::decodeName). An element whose bytes that
    // decoding cannot give back (not valid in the system's encoding) would
    // name another file than the one meant: the record is then invalid.
    CommandLine(int argc, const char* const* argv, bool alwaysNameOutput);

    // Back to a default-constructed record.
    void reset();

    bool valid = true;
    bool noArguments = true;          // nothing but the program path
    bool imageFromCommandLine = false; // kept by the main window, never set by the parser
    bool filesOpened = false;          // kept by the main window, never set by the parser
    bool optionsGiven = false;         // at least one option or option value
    bool processingOptionsGiven = false; // alignment, ghost, luminance, panorama, size or -nN options beside sources
    QString errorMessage;              // translated; set only when !valid
    PresetPtr preset;
    bool presetNamed = false;          // a built-in preset switch, "-default" or "-preset NAME" chose `preset`
    bool help = false;
    bool alignImages = true;
    bool removeGhosts = true;
    bool autoLuminance = true;
    bool panoramaMode = false;
    bool convertToSrgb = false;
    bool tiff = false;
    bool tiff16 = false;               // only meaningful with tiff
    float scale = 1.0f;                // 1/n for "-xn"
    int nOption = 0;
    bool quiet = false;
    QString externalEditor;
    QString outputPath;                // as given with "-o", or derived
    QStringList sourceFiles;           // absolute paths in natural order
};

