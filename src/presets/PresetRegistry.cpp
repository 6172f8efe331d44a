/*
 * Builds the built-in presets from a table of values and holds the process-wide registry.
 * loadAllPresets reads every stored file and keeps the user presets and the modified built-ins. It
 * then passes each built-in to registerPredefinedPreset, which either writes that preset's file or
 * copies the stored contents into it, and keeps a factory copy in originalPresets. The built-ins
 * are one lazily built array that the accessor functions share, while the create functions build a
 * fresh object on every call. The registry and the array are function-local statics, so the
 * language serialises their first construction.
 */
#include "presets/PresetRegistry.h"

#include "presets/PresetFile.h"

#include <QFileInfo>

#include <array>
#include <mutex>

namespace {

using namespace PresetValue;

// The fields are filled in declaration order from each row of kBuiltIns, so the two must stay in
// the same order.
struct BuiltInValues {
    const char* name;
    int brightness, contrast, highlightsProtection, lights, lightsBlacks, midtones, shadows, blacks, blackPoint,
        sharpening;
    // In each pair, element 0 goes to the plain value and element 1 to its Lights counterpart.
    int midtoneContrast[2], emphasizingLight[2], details[2], clarity[2]; // value, lights value
};

// Every value not listed is 0 in every built-in preset.
const BuiltInValues kBuiltIns[] = {
    {QT_TRANSLATE_NOOP("Presets", "Default"), 0, 20, 0, -40, 20, 0, 30, 0, 0, 20, {50, 25}, {50, 0}, {30, 30}, {40, 30}},
    {QT_TRANSLATE_NOOP("Presets", "Interior"), 0, 20, 0, -40, 20, 0, 30, 15, 0, 20, {30, 20}, {50, 0}, {0, 0}, {40, 50}},
    {QT_TRANSLATE_NOOP("Presets", "Landscape"), 0, 20, 0, -25, 10, 0, 30, 0, 0, 20, {30, 0}, {20, 20}, {20, 10}, {20, 30}},
    {QT_TRANSLATE_NOOP("Presets", "LDR"), 20, 20, 20, 0, 0, 0, 0, 0, 20, 20, {0, 0}, {0, 0}, {0, 0}, {10, 0}},
    {QT_TRANSLATE_NOOP("Presets", "Natural"), 0, 20, 0, -25, 10, 0, 25, 0, 0, 20, {30, 15}, {50, 0}, {20, 10}, {20, 30}},
    {QT_TRANSLATE_NOOP("Presets", "Neutral"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {QT_TRANSLATE_NOOP("Presets", "Night"), 0, 30, 0, -40, 20, 30, 30, 0, 0, 20, {40, 25}, {0, 0}, {30, 30}, {30, 40}},
};
// createBuiltIn uses these as indices into kBuiltIns, so the enum order must match the row order.
// For example, NightPreset is 6 and selects the seventh row, "Night".
enum BuiltIn { DefaultPreset, InteriorPreset, LandscapePreset, LdrPreset, NaturalPreset, NeutralPreset, NightPreset };
constexpr int kBuiltInCount = 7;

// Guards presetNameTranslations(), because the create functions can be called from any thread,
// each time a built-in is built.
std::mutex& translationsMutex()
{
    static std::mutex mutex;
    return mutex;
}

PresetPtr createBuiltIn(BuiltIn which)
{
    const BuiltInValues& v = kBuiltIns[which];
    // The preset keeps the untranslated source text as its name; the translated text is recorded
    // separately under that name as the key.
    const QString name = QString::fromLatin1(v.name);
    auto preset = std::make_shared<Preset>(name);
    {
        std::lock_guard<std::mutex> lock(translationsMutex());
        presetNameTranslations().insert(name, Presets::tr(v.name));
    }
    preset->values[Brightness] = v.brightness;
    preset->values[Contrast] = v.contrast;
    preset->values[HighlightsProtection] = v.highlightsProtection;
    preset->values[Lights] = v.lights;
    preset->values[LightsBlacks] = v.lightsBlacks;
    preset->values[Midtones] = v.midtones;
    preset->values[Shadows] = v.shadows;
    preset->values[Blacks] = v.blacks;
    preset->values[BlackPoint] = v.blackPoint;
    preset->values[Sharpening] = v.sharpening;
    preset->values[MidtoneContrast] = v.midtoneContrast[0];
    preset->values[MidtoneContrastLights] = v.midtoneContrast[1];
    preset->values[EmphasizingLight] = v.emphasizingLight[0];
    preset->values[EmphasizingLightLights] = v.emphasizingLight[1];
    preset->values[Details] = v.details[0];
    preset->values[DetailsLights] = v.details[1];
    preset->values[Clarity] = v.clarity[0];
    preset->values[ClarityLights] = v.clarity[1];
    // Called after every value is set, so the reset copies hold the factory values from the table.
    preset->storeResetValues();
    return preset;
}

// All seven are built together, once, so first use from two threads cannot race.
const std::array<PresetPtr, kBuiltInCount>& builtInPresets()
{
    // The lambda runs once, on the first call; later calls return the same seven objects.
    static const std::array<PresetPtr, kBuiltInCount> presets = [] {
        std::array<PresetPtr, kBuiltInCount> p;
        for (int i = 0; i < kBuiltInCount; ++i)
            p[i] = createBuiltIn(BuiltIn(i));
        return p;
    }();
    return presets;
}

} // namespace

bool PresetNameLess::operator()(const PresetPtr& a, const PresetPtr& b) const
{
    // "Night" and "night" compare equal in both directions, so a PresetSet holds at most one of
    // them.
    return a->name.toLower() < b->name.toLower();
}

void PresetRegistry::loadAllPresets()
{
    allPresets_.clear();
    originalPresets_.clear();

    // Files come sorted by name, ignoring case. Because std::set::insert keeps an entry that is
    // already present, the first file of a given lower-cased name wins. Entries that are not
    // readable preset files fail in readPresetXml and are skipped.
    const QFileInfoList entries = presetsDir().entryInfoList({QStringLiteral("*.prs")}, QDir::AllEntries | QDir::NoDotAndDotDot,
                                                             QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const PresetReadResult read = readPresetXml(entry.filePath());
        if (read.hasError())
            continue;
        const Preset preset = read.preset();
        // A stored name that cannot be a file name could never be saved or removed again.
        if (!presetNameError(preset.name).isEmpty())
            continue;
        // An unmodified built-in file is dropped, so the table values win. A modified one stays
        // and is later copied into the built-in object.
        if (!preset.predefined || preset.modified)
            allPresets_.insert(preset.clone());
    }

    // A failed write of a built-in preset's file is not fatal: it is registered all the same.
    for (const PresetPtr& builtIn : builtInPresets()) {
        // A copy of the pointer is needed because registration takes a non-const reference. It
        // still points at the array's object, so stored values copied into it change the
        // process-wide built-in.
        PresetPtr p = builtIn;
        registerPredefinedPreset(p);
    }
}

bool PresetRegistry::registerPredefinedPreset(PresetPtr& preset)
{
    if (!preset || !presetNameError(preset->name).isEmpty())
        return false;
    // The factory copy is taken before a stored preset's values replace them.
    PresetPtr original = preset->clone();
    bool result = true;
    // The lookup uses the lower-cased name, so a stored preset whose name differs only in case is
    // found here.
    const auto found = allPresets_.find(preset);
    if (found == allPresets_.end()) {
        result = preset->save();
        // A user preset enters the store only with its file: otherwise a
        // retry under the same name would take this copy and write nothing.
        // A built-in preset stays usable without one.
        if (!result && !preset->predefined)
            return false;
    } else if (found->get() != preset.get()) {
        *preset = **found;
    }
    originalPresets_.insert(original);
    allPresets_.insert(preset);
    return result;
}

PresetPtr PresetRegistry::findPresetByName(const QString& name) const
{
    // A linear scan using the same lower-casing as PresetNameLess, so it finds exactly what the
    // set would treat as the same key.
    const QString key = name.toLower();
    for (const PresetPtr& p : allPresets_)
        if (p->name.toLower() == key)
            return p;
    return nullptr;
}

bool PresetRegistry::removePreset(const PresetPtr& preset)
{
    if (!preset)
        return false;
    // Erasing by key removes whatever entry has the same lower-cased name, even if it is a
    // different object; the file deletion still goes through the given preset.
    allPresets_.erase(preset);
    return preset->removeFile();
}

PresetRegistry& presetRegistry()
{
    // loadAllPresets runs once, inside the static's initialiser.
    static PresetRegistry registry = [] {
        PresetRegistry r;
        r.loadAllPresets();
        return r;
    }();
    return registry;
}

PresetSet& allPresets()
{
    return presetRegistry().allPresets();
}

PresetSet& originalPresets()
{
    return presetRegistry().originalPresets();
}

bool registerPredefinedPreset(PresetPtr& preset)
{
    return presetRegistry().registerPredefinedPreset(preset);
}

PresetPtr findPresetByName(const QString& name)
{
    return presetRegistry().findPresetByName(name);
}

bool removePreset(const PresetPtr& preset)
{
    return presetRegistry().removePreset(preset);
}

// Each call builds a new object and rewrites the translation entry for its name.
PresetPtr createDefaultPreset() { return createBuiltIn(DefaultPreset); }
PresetPtr createInteriorPreset() { return createBuiltIn(InteriorPreset); }
PresetPtr createLandscapePreset() { return createBuiltIn(LandscapePreset); }
PresetPtr createLdrPreset() { return createBuiltIn(LdrPreset); }
PresetPtr createNaturalPreset() { return createBuiltIn(NaturalPreset); }
PresetPtr createNeutralPreset() { return createBuiltIn(NeutralPreset); }
PresetPtr createNightPreset() { return createBuiltIn(NightPreset); }

// These return the shared array elements, so changes made through any one of them, such as stored
// values copied in at registration, are seen by every caller.
PresetPtr defaultPreset() { return builtInPresets()[DefaultPreset]; }
PresetPtr interiorPreset() { return builtInPresets()[InteriorPreset]; }
PresetPtr landscapePreset() { return builtInPresets()[LandscapePreset]; }
PresetPtr ldrPreset() { return builtInPresets()[LdrPreset]; }
PresetPtr naturalPreset() { return builtInPresets()[NaturalPreset]; }
PresetPtr neutralPreset() { return builtInPresets()[NeutralPreset]; }
PresetPtr nightPreset() { return builtInPresets()[NightPreset]; }
