/*
 * Turns the program's arguments into the settings of one job: switches, a preset, an output path
 * and the source files. The list constructor makes two passes. The first reads every option
 * through matchOption and takes the values of the three value options. The second collects the
 * sources in the order given, stopping after an HDR or project file, then sorts them naturally. It
 * then builds an output name when quiet or asked to, and refuses an output that is a source. Each
 * failure clears valid, sets errorMessage and returns at once.
 */
#include "app/CommandLine.h"

#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/NaturalOrder.h"
#include "presets/PresetRegistry.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Each element that matchOption recognises maps to one of these; the three marked ones take the
// following element as their value.
enum class Option {
    Help,
    Quiet,
    DisableAlignment,
    DisableGhosts,
    DisableAutoLuminance,
    Panorama,
    Srgb,
    ExternalEditor, // takes a value
    Output,         // takes a value
    Jpeg,
    Tiff8,
    Tiff16,
    Reduction,      // "-x1".."-x8"
    NOption,        // "-n0".."-n9"
    KeepPreset,     // old preset switches that leave the preset as it is
    DefaultPreset,  // "-default": leaves the preset as it is, yet names it
    BuiltInPreset,
    NamedPreset,    // takes a value
};

// What matchOption found; builtIn is set only by table entries of BuiltInPreset.
struct Match {
    Option option;
    int number = 0;                  // n of "-xn" and "-nn"
    PresetPtr (*builtIn)() = nullptr; // accessor of a built-in preset
};

// Recognises a lower-cased element; false for anything that is not an option.
bool matchOption(const QString& element, Match& match)
{
    // Entries are compared whole against the lower-cased element, so "-X4" and "-x4" match alike
    // but "-jpegs" matches nothing.
    static const struct {
        const char* text;
        Option option;
        PresetPtr (*builtIn)();
    } table[] = {
        {"--help", Option::Help, nullptr},
        {"/help", Option::Help, nullptr},
        {"/h", Option::Help, nullptr},
        {"-h", Option::Help, nullptr},
        {"-q", Option::Quiet, nullptr},
        {"-da", Option::DisableAlignment, nullptr},
        {"-dd", Option::DisableGhosts, nullptr},
        {"-dal", Option::DisableAutoLuminance, nullptr},
        {"-pm", Option::Panorama, nullptr},
        {"-srgb", Option::Srgb, nullptr},
        {"-ee", Option::ExternalEditor, nullptr},
        {"-o", Option::Output, nullptr},
        {"-jpeg", Option::Jpeg, nullptr},
        {"-tiff8", Option::Tiff8, nullptr},
        {"-tiff16", Option::Tiff16, nullptr},
        {"-default", Option::DefaultPreset, nullptr},
        {"-dramatic", Option::KeepPreset, nullptr},
        {"-soft", Option::KeepPreset, nullptr},
        {"-interior", Option::BuiltInPreset, []() -> PresetPtr { return interiorPreset(); }},
        {"-landscape", Option::BuiltInPreset, []() -> PresetPtr { return landscapePreset(); }},
        {"-ldr", Option::BuiltInPreset, []() -> PresetPtr { return ldrPreset(); }},
        {"-natural", Option::BuiltInPreset, []() -> PresetPtr { return naturalPreset(); }},
        {"-neutral", Option::BuiltInPreset, []() -> PresetPtr { return neutralPreset(); }},
        {"-night", Option::BuiltInPreset, []() -> PresetPtr { return nightPreset(); }},
        {"-preset", Option::NamedPreset, nullptr},
    };
    for (const auto& entry : table) {
        if (element == QLatin1String(entry.text)) {
            match = {entry.option, 0, entry.builtIn};
            return true;
        }
    }
    // The unicode check keeps out digits of other scripts, which isDigit also accepts. For
    // example, "-x4" gives Reduction 4 and "-n7" gives NOption 7. "-x9" and "-x0" match nothing
    // and then fail as invalid parameters.
    if (element.size() == 3 && element[0] == QLatin1Char('-') && element[2].isDigit()
        && element[2].unicode() < 0x80) {
        const int digit = element[2].unicode() - '0';
        if (element[1] == QLatin1Char('x') && digit >= 1 && digit <= 8) {
            match = {Option::Reduction, digit, nullptr};
            return true;
        }
        if (element[1] == QLatin1Char('n')) {
            match = {Option::NOption, digit, nullptr};
            return true;
        }
    }
    return false;
}

// The second pass uses it to skip the element that follows such an option.
bool takesValue(Option option)
{
    return option == Option::ExternalEditor || option == Option::Output || option == Option::NamedPreset;
}

// Options that change how the series is processed; only the second pass looks at them.
bool isProcessingOption(Option option)
{
    return option == Option::DisableAlignment || option == Option::DisableGhosts
        || option == Option::DisableAutoLuminance || option == Option::Panorama
        || option == Option::Reduction || option == Option::NOption;
}

// True when both paths name one file (also through links or another path).
bool sameFile(const QString& a, const QString& b)
{
    // Compares device and inode, so a missing path (an output not yet written) never matches.
    struct stat first, second;
    return stat(QFile::encodeName(a).constData(), &first) == 0 &&
           stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool isTiffSuffix(const QString& path)
{
    // Case is ignored: "shot.TIFF" counts as TIFF.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

} // namespace

CommandLine::CommandLine()
    : preset(defaultPreset())
{
}

CommandLine::CommandLine(QStringList arguments, bool alwaysNameOutput)
    : CommandLine()
{
    // The first element is the program itself.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    noArguments = arguments.isEmpty();

    auto fail = [this](const QString& message) {
        valid = false;
        errorMessage = message;
    };

    // First pass: options and their values.
    int optionElements = 0;
    bool tiffChosen = false;
    Option pending = Option::Help;
    bool valuePending = false;
    for (const QString& element : qAsConst(arguments)) {
        if (valuePending) {
            valuePending = false;
            ++optionElements;
            // The value is taken as written, not lower-cased, even if it looks like a switch: "-o
            // -q" makes "-q" the output path.
            if (pending == Option::NamedPreset) {
                PresetPtr found = findPresetByName(element);
                if (!found) {
                    fail(tr("Preset \"%1\" does not exist.").arg(element));
                    return;
                }
                preset = found;
                presetNamed = true;
            } else if (pending == Option::ExternalEditor) {
                externalEditor = element;
                // The editor must name an existing file; a folder fails too.
                if (!QFileInfo(element).isFile()) {
                    fail(tr("External editor does not exist."));
                    return;
                }
            } else {
                outputPath = element;
            }
            continue;
        }
        const QString lower = element.toLower();
        Match match{};
        // An unknown element without a leading '-' is taken as a source.
        if (!matchOption(lower, match)) {
            if (lower.startsWith(QLatin1Char('-'))) {
                fail(tr("Invalid \"%1\" command line parameter.").arg(lower));
                return;
            }
            continue; // a source, checked in the second pass
        }
        ++optionElements;
        switch (match.option) {
        case Option::Help: help = true; break;
        case Option::Quiet: quiet = true; break;
        case Option::DisableAlignment: alignImages = false; break;
        case Option::DisableGhosts: removeGhosts = false; break;
        case Option::DisableAutoLuminance: autoLuminance = false; break;
        case Option::Panorama: panoramaMode = true; break;
        case Option::Srgb: convertToSrgb = true; break;
        case Option::Jpeg: break; // JPEG is the default and does not undo a TIFF switch
        case Option::Tiff8:
            tiff = true;
            tiffChosen = true;
            break;
        case Option::Tiff16:
            tiff = true;
            tiff16 = true;
            tiffChosen = true;
            break;
        case Option::Reduction:
            // "-x1" leaves the scale as it is; "-x2" gives 0.5 and "-x8" gives 0.125.
            if (match.number > 1)
                scale = 1.0f / float(match.number);
            break;
        case Option::NOption:
            // "-n0" leaves nOption unchanged.
            if (match.number > 0)
                nOption = match.number;
            break;
        case Option::KeepPreset: break;
        // The preset stays (Default, or one a switch before it named), but a
        // project is now rendered under it rather than under its own.
        case Option::DefaultPreset: presetNamed = true; break;
        case Option::BuiltInPreset:
            preset = match.builtIn();
            presetNamed = true;
            break;
        case Option::ExternalEditor:
        case Option::Output:
        case Option::NamedPreset:
            pending = match.option;
            // A value option at the end leaves valuePending set, but nothing reads it after the
            // loop.
            valuePending = true; // a value option at the very end is ignored
            break;
        }
    }

    // An output ending in .tif or .tiff means 16-bit TIFF unless a -tiff switch already chose. For
    // example, "-o out.tif" gives 16 bits, while "-tiff8 -o out.tif" stays at 8.
    if (!outputPath.isEmpty() && !tiffChosen && isTiffSuffix(outputPath)) {
        tiff = true;
        tiff16 = true;
    }
    optionsGiven = optionElements > 0;
    processingOptionsGiven = false;
    // When every element was an option or a value, or help was asked for, there are no sources,
    // and processingOptionsGiven stays false. An empty list also returns here, as 0 equals 0.
    if (optionElements == arguments.size() || help)
        return;

    // Second pass: the sources, in the order given.
    valuePending = false;
    // Options are matched again only so that they and their values are skipped; the values were
    // checked in the first pass.
    for (const QString& element : qAsConst(arguments)) {
        if (valuePending) {
            valuePending = false;
            continue;
        }
        Match match{};
        if (matchOption(element.toLower(), match)) {
            valuePending = takesValue(match.option);
            if (isProcessingOption(match.option))
                processingOptionsGiven = true;
            continue;
        }
        const QFileInfo info(element);
        // isFile is false both for a missing path and for a folder.
        if (!info.isFile()) {
            fail(tr("\"%1\" file does not exist.").arg(element));
            return;
        }
        if (!isSupportedImageFile(element)) {
            fail(tr("Unsupported input file format."));
            return;
        }
        // Absolute paths keep the later comparisons and the built output name independent of the
        // working directory.
        sourceFiles.append(info.absoluteFilePath());
        // An HDR file or a project is a whole job by itself.
        if (isHdrFile(element) || isProjectFile(element))
            break;
    }

    // The break comes before the sort, so an HDR or project file ends the list by its place on the
    // command line, while the kept files end up in natural order.
    sortNaturally(sourceFiles);

    // For example, sources /p/a1.jpg, /p/a2.jpg and /p/a3.jpg under a preset named N, without
    // TIFF, give "/p/a3-HDR(3)_N.jpg". One source gives "/p/a3-HDR_N.jpg". baseName drops
    // everything from the first dot.
    if (!sourceFiles.isEmpty() && outputPath.isEmpty() && (quiet || alwaysNameOutput)) {
        const QFileInfo last(sourceFiles.last());
        const QString count = sourceFiles.size() == 1 ? QStringLiteral("-HDR_")
                                                      : QStringLiteral("-HDR(%1)_").arg(sourceFiles.size());
        // A preset name comes from a file's contents; it must not steer the output into another folder.
        QString presetName = preset ? preset->name : QString();
        presetName.replace(QLatin1Char('/'), QLatin1Char('_'));
        outputPath = last.absolutePath() + QLatin1Char('/') + last.baseName() + count + presetName
            + (tiff ? QStringLiteral(".tif") : QStringLiteral(".jpg"));
    }

    // Saving over a source would lose it (the save replaces the file the
    // job is still made from): refused before any work.
    if (!outputPath.isEmpty()) {
        for (const QString& source : qAsConst(sourceFiles)) {
            // sameFile also catches the output reaching a source through a link or another
            // spelling of its path.
            if (sameFile(source, outputPath)) {
                fail(tr("The output file \"%1\" is one of the source images.").arg(outputPath));
                return;
            }
        }
    }
}

CommandLine::CommandLine(int argc, const char* const* argv, bool alwaysNameOutput)
    : CommandLine()
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const QString decoded = QFile::decodeName(bytes);
        // The program name (i == 0) is not checked. Any other element whose bytes do not survive
        // decoding and re-encoding could not be opened again through the decoded name, so it fails
        // the whole line.
        if (i > 0 && QFile::encodeName(decoded) != bytes) {
            noArguments = false;
            valid = false;
            errorMessage = tr("\"%1\" is not a valid name in the system's encoding.").arg(decoded);
            return;
        }
        arguments << decoded;
    }
    *this = CommandLine(arguments, alwaysNameOutput);
}

// Returns to the default constructor's state, including the default preset.
void CommandLine::reset()
{
    *this = CommandLine();
}
