/*
 * Tests the built-in presets and PresetRegistry, which merges them with the .prs files under
 * presetsDir(). The built-ins are process-wide objects reached through accessors such as
 * defaultPreset(), while builders such as createDefaultPreset() make fresh ones; the fixture uses
 * the builders to undo what a load writes into the shared objects. The tests expect loadAllPresets
 * to fill allPresets() with the live objects and originalPresets() with separate copies, to write
 * built-in files that are missing or unmodified, to let stored modified built-ins and user files
 * override by name ignoring case, and to skip unreadable or unsafe files. Each fixture test runs
 * in its own TemporaryHome.
 */
#include "presets/PresetRegistry.h"

#include "presets/PresetFile.h"
#include "presets/ToneMapParams.h"

#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace PresetValue;

namespace {

// Pairs each built-in's accessor, which returns the shared object, with the builder that makes a
// new object holding the table's values.
struct BuiltInAccess {
    const char* name;
    PresetPtr (*accessor)();
    PresetPtr (*builder)();
};
const BuiltInAccess kBuiltIns[] = {
    {"Default", defaultPreset, createDefaultPreset},       {"Interior", interiorPreset, createInteriorPreset},
    {"Landscape", landscapePreset, createLandscapePreset}, {"LDR", ldrPreset, createLdrPreset},
    {"Natural", naturalPreset, createNaturalPreset},       {"Neutral", neutralPreset, createNeutralPreset},
    {"Night", nightPreset, createNightPreset},
};

QStringList namesOf(const PresetSet& set)
{
    QStringList names;
    for (const PresetPtr& p : set)
        names << p->name;
    return names;
}

// Matches names ignoring case and returns the first match in set order, or null when none matches.
PresetPtr findIn(const PresetSet& set, const QString& name)
{
    for (const PresetPtr& p : set)
        if (p->name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

// Each test gets an empty documents folder of its own and leaves the
// process-wide built-in presets as it found them.
class PresetRegistryTest : public ::testing::Test {
protected:
    // If the temporary home is not valid, the fatal assertion skips the test body.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    void TearDown() override
    {
        // Assigns fresh values into the shared objects instead of replacing pointers, so every
        // holder of an accessor's pointer sees the restored preset.
        for (const BuiltInAccess& b : kBuiltIns)
            *b.accessor() = *b.builder();
    }

    // Stores a preset file under the given file name, as the user or an older run left it.
    static void store(const Preset& preset, const QString& fileName)
    {
        ASSERT_TRUE(QDir().mkpath(presetsDir().absolutePath()));
        ASSERT_TRUE(writeXmlFile(writePresetXml(preset), presetsDir().filePath(fileName)));
    }

    // Sorted by name with case counting, so LDR.prs comes before Landscape.prs because 'D' sorts
    // before 'a'.
    static QStringList presetFiles() { return presetsDir().entryList({QStringLiteral("*.prs")}, QDir::Files, QDir::Name); }

    TemporaryHome home;
};

} // namespace

// Each row lists the 18 values a builder sets. Any value not named in a row, such as WhitePoint or
// Hue, is expected to be 0, because expected starts zeroed.
TEST(BuiltInPresets, ValuesOfTheTable)
{
    struct Row {
        PresetPtr (*builder)();
        int brightness, contrast, highlights, lights, lightsBlacks, midtones, shadows, blacks, blackPoint, sharpening;
        int midtoneContrast, midtoneContrastL, emphasizing, emphasizingL, details, detailsL, clarity, clarityL;
    };
    const Row rows[] = {
        {createDefaultPreset, 0, 20, 0, -40, 20, 0, 30, 0, 0, 20, 50, 25, 50, 0, 30, 30, 40, 30},
        {createInteriorPreset, 0, 20, 0, -40, 20, 0, 30, 15, 0, 20, 30, 20, 50, 0, 0, 0, 40, 50},
        {createLandscapePreset, 0, 20, 0, -25, 10, 0, 30, 0, 0, 20, 30, 0, 20, 20, 20, 10, 20, 30},
        {createLdrPreset, 20, 20, 20, 0, 0, 0, 0, 0, 20, 20, 0, 0, 0, 0, 0, 0, 10, 0},
        {createNaturalPreset, 0, 20, 0, -25, 10, 0, 25, 0, 0, 20, 30, 15, 50, 0, 20, 10, 20, 30},
        {createNeutralPreset, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {createNightPreset, 0, 30, 0, -40, 20, 30, 30, 0, 0, 20, 40, 25, 0, 0, 30, 30, 30, 40},
    };
    for (const Row& r : rows) {
        const PresetPtr p = r.builder();
        std::array<int32_t, kPresetValueCount> expected{};
        expected[Brightness] = r.brightness;
        expected[Contrast] = r.contrast;
        expected[HighlightsProtection] = r.highlights;
        expected[Lights] = r.lights;
        expected[LightsBlacks] = r.lightsBlacks;
        expected[Midtones] = r.midtones;
        expected[Shadows] = r.shadows;
        expected[Blacks] = r.blacks;
        expected[BlackPoint] = r.blackPoint;
        expected[Sharpening] = r.sharpening;
        expected[MidtoneContrast] = r.midtoneContrast;
        expected[MidtoneContrastLights] = r.midtoneContrastL;
        expected[EmphasizingLight] = r.emphasizing;
        expected[EmphasizingLightLights] = r.emphasizingL;
        expected[Details] = r.details;
        expected[DetailsLights] = r.detailsL;
        expected[Clarity] = r.clarity;
        expected[ClarityLights] = r.clarityL;
        EXPECT_EQ(p->values, expected) << qPrintable(p->name);
        EXPECT_TRUE(p->predefined);
        EXPECT_FALSE(p->modified);
        EXPECT_EQ(p->opacity, 100);
        EXPECT_TRUE(p->masks.isEmpty());
        EXPECT_TRUE(MaskPreset::isCurveIdentity(p->curve) && MaskPreset::isCurveIdentity(p->curveB));
        for (int i = 0; i < kPresetValueCount; ++i)
            EXPECT_EQ(p->resetValues[resetIndexOf(i)], p->values[i]) << qPrintable(p->name);
        // Each built-in's name has a translation entry equal to Presets::tr of that name.
        EXPECT_EQ(presetNameTranslations().value(p->name), Presets::tr(qPrintable(p->name)));
    }
    // The accessors keep one object each.
    EXPECT_EQ(defaultPreset(), defaultPreset());
    // The builder returns a new object, distinct from the one the accessor keeps.
    EXPECT_NE(defaultPreset(), createDefaultPreset());
}

TEST(BuiltInPresets, DefaultPresetParameterBlock)
{
    // buildToneMapParams scales the integer values by one hundredth: Contrast 20 becomes 0.2,
    // Lights -40 becomes -0.4, MidtoneContrastLights 25 becomes 0.25.
    const ToneMapParams p = buildToneMapParams(*createDefaultPreset());
    const MaskToneMapParams& l = p.preset;
    EXPECT_FLOAT_EQ(l.contrast, 0.2f);
    EXPECT_FLOAT_EQ(l.lights, -0.4f);
    EXPECT_FLOAT_EQ(l.lightsBlacks, 0.2f);
    EXPECT_FLOAT_EQ(l.shadows, 0.3f);
    EXPECT_FLOAT_EQ(l.sharpening, 0.2f);
    EXPECT_FLOAT_EQ(l.midtoneContrast, 0.5f);
    EXPECT_FLOAT_EQ(l.midtoneContrastLights, 0.25f);
    EXPECT_FLOAT_EQ(l.emphasizingLight, 0.5f);
    EXPECT_FLOAT_EQ(l.emphasizingLightLights, 0.f);
    EXPECT_FLOAT_EQ(l.details, 0.3f);
    EXPECT_FLOAT_EQ(l.detailsLights, 0.3f);
    EXPECT_FLOAT_EQ(l.clarity, 0.4f);
    EXPECT_FLOAT_EQ(l.clarityLights, 0.3f);
    for (float v : {l.brightness, l.brightnessLights, l.contrastLights, l.highlightsProtection, l.midtones,
                    l.midtonesBlacks, l.blacks, l.whitePoint, l.blackPoint, l.temperature, l.tint, l.saturation,
                    l.vibrance, l.hue, l.red, l.greenLights, l.blueLights})
        EXPECT_EQ(v, 0.f);
    // With all colour values at zero, the gains are 1, not 0.
    for (float g : {l.gainR, l.gainG, l.gainB, l.gainRLights, l.gainGLights, l.gainBLights})
        EXPECT_EQ(g, 1.f);
    EXPECT_TRUE(l.identityRgb && l.identityR && l.identityG && l.identityB);
    EXPECT_TRUE(l.enabled);
    EXPECT_EQ(l.opacity, 1.f);
    // The Default preset has no point lists, so every pointsEmpty flag is set.
    for (bool empty : p.pointsEmpty)
        EXPECT_TRUE(empty);
    // With no masks, every mask slot is disabled.
    for (const MaskToneMapParams& m : p.masks)
        EXPECT_FALSE(m.enabled);
}

TEST_F(PresetRegistryTest, EmptyFolderGetsTheSevenBuiltInFiles)
{
    PresetRegistry registry;
    registry.loadAllPresets();
    // Both lists follow the builders' order, while presetFiles() below is in name order.
    const QStringList order = {"Default", "Interior", "Landscape", "LDR", "Natural", "Neutral", "Night"};
    EXPECT_EQ(namesOf(registry.allPresets()), order);
    EXPECT_EQ(namesOf(registry.originalPresets()), order);
    EXPECT_EQ(presetFiles(), QStringList({"Default.prs", "Interior.prs", "LDR.prs", "Landscape.prs", "Natural.prs",
                                          "Neutral.prs", "Night.prs"}));
    for (const BuiltInAccess& b : kBuiltIns) {
        const PresetPtr inSet = findIn(registry.allPresets(), b.name);
        // allPresets holds each accessor's object itself, while originalPresets holds a separate
        // copy, as the last check in the loop shows.
        EXPECT_EQ(inSet, b.accessor()) << b.name << ": the registry holds the built-in object itself";
        const PresetReadResult file = readPresetXml(presetsDir().filePath(QString(b.name) + ".prs"));
        ASSERT_FALSE(file.hasError()) << b.name;
        EXPECT_TRUE(file.preset().equals(*b.builder())) << b.name;
        EXPECT_TRUE(file.preset().predefined);
        EXPECT_FALSE(file.preset().modified);
        EXPECT_NE(findIn(registry.originalPresets(), b.name), b.accessor()) << "factory copies are clones";
    }
}

TEST_F(PresetRegistryTest, ModifiedBuiltInOverridesAndUnmodifiedIsRewritten)
{
    // Default is stored as modified with Contrast 55. The load copies it into the shared object
    // and keeps the file, while originalPresets keeps the built-in 20.
    Preset storedDefault = *createDefaultPreset();
    storedDefault.modified = true;
    storedDefault.values[Contrast] = 55;
    store(storedDefault, "Default.prs");

    // Night is stored unmodified with a stale Contrast of -99. The load ignores it, keeps 30 and
    // rewrites the file.
    Preset staleNight = *createNightPreset();
    staleNight.values[Contrast] = -99;
    store(staleNight, "Night.prs");

    PresetRegistry registry;
    registry.loadAllPresets();

    EXPECT_EQ(defaultPreset()->values[Contrast], 55);
    EXPECT_TRUE(defaultPreset()->modified);
    EXPECT_EQ(findIn(registry.allPresets(), "Default")->values[Contrast], 55);
    EXPECT_EQ(findIn(registry.originalPresets(), "Default")->values[Contrast], 20);
    EXPECT_EQ(readPresetXml(presetsDir().filePath("Default.prs")).preset().values[Contrast], 55)
        << "a modified file is kept";

    EXPECT_EQ(nightPreset()->values[Contrast], 30);
    EXPECT_EQ(readPresetXml(presetsDir().filePath("Night.prs")).preset().values[Contrast], 30)
        << "an unmodified file is rewritten with the built-in values";
    // Neither case adds files: there is still one per built-in.
    EXPECT_EQ(presetFiles().size(), 7);
}

TEST_F(PresetRegistryTest, UserPresetsByNameIgnoringCase)
{
    // The file is named my landscape.prs, but it holds a preset named Landscape. The name matches
    // the built-in, so the file replaces Landscape's values and predefined flag, and no
    // Landscape.prs is written.
    Preset landscape(QStringLiteral("Landscape"));
    landscape.predefined = false;
    landscape.values[Clarity] = 77;
    store(landscape, "my landscape.prs");

    // Sunset in a.prs and SUNSET in B.prs collide when case is ignored. Only one is kept, so the
    // set holds 7 built-ins plus 1.
    Preset first(QStringLiteral("Sunset"));
    first.predefined = false;
    first.values[Shadows] = 1;
    store(first, "a.prs");
    Preset second(QStringLiteral("SUNSET"));
    second.predefined = false;
    second.values[Shadows] = 2;
    store(second, "B.prs");

    PresetRegistry registry;
    registry.loadAllPresets();

    EXPECT_EQ(landscapePreset()->values[Clarity], 77);
    EXPECT_FALSE(landscapePreset()->predefined);
    EXPECT_FALSE(QFile::exists(presetsDir().filePath("Landscape.prs")));

    const PresetPtr sunset = registry.findPresetByName(QStringLiteral("sunset"));
    ASSERT_NE(sunset, nullptr);
    EXPECT_EQ(sunset->name, QStringLiteral("Sunset")) << "the file listed first wins";
    EXPECT_EQ(sunset->values[Shadows], 1);
    EXPECT_EQ(registry.allPresets().size(), 8u);

    EXPECT_EQ(registry.findPresetByName(QStringLiteral("NIGHT")), nightPreset());
    EXPECT_EQ(registry.findPresetByName(QStringLiteral("ldr")), ldrPreset());
    // Lookup needs the whole name: a prefix or an empty string gives null.
    EXPECT_EQ(registry.findPresetByName(QStringLiteral("Nigh")), nullptr);
    EXPECT_EQ(registry.findPresetByName(QString()), nullptr);
}

TEST_F(PresetRegistryTest, DamagedAndUnsafeFilesAreSkipped)
{
    // garbage.prs is cut off inside the Preset tag, folder.prs is a directory, and escape.prs
    // holds a preset whose name contains slashes; none of them is registered.
    ASSERT_TRUE(QDir().mkpath(presetsDir().absolutePath()));
    QFile garbage(presetsDir().filePath("garbage.prs"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("<VUO-HDR version=\"2\"><Preset");
    garbage.close();
    ASSERT_TRUE(QDir().mkpath(presetsDir().filePath("folder.prs")));

    Preset escaping(QStringLiteral("../../escape"));
    escaping.predefined = false;
    store(escaping, "escape.prs");

    PresetRegistry registry;
    registry.loadAllPresets();
    EXPECT_EQ(registry.allPresets().size(), 7u);
    EXPECT_EQ(registry.findPresetByName(QStringLiteral("../../escape")), nullptr);

    // A new preset whose name cannot be a file name is refused, and not registered.
    auto unsafe = std::make_shared<Preset>(QStringLiteral("a/b"));
    // The unsafe name is refused before the preset joins either list.
    EXPECT_FALSE(registry.registerPredefinedPreset(unsafe));
    EXPECT_EQ(registry.allPresets().size(), 7u);
}

TEST_F(PresetRegistryTest, RegisterAndRemoveAUserPreset)
{
    PresetRegistry registry;
    registry.loadAllPresets();

    auto mine = std::make_shared<Preset>(QStringLiteral("Mine"));
    mine->predefined = false;
    mine->values[Vibrance] = 12;
    // Registering a new user preset writes Mine.prs and adds it to both lists.
    EXPECT_TRUE(registry.registerPredefinedPreset(mine));
    EXPECT_TRUE(QFile::exists(presetsDir().filePath("Mine.prs")));
    EXPECT_EQ(registry.findPresetByName("MINE"), mine);
    EXPECT_NE(findIn(registry.originalPresets(), "Mine"), nullptr);

    // A second registration under the same name (another case) takes the stored preset.
    auto again = std::make_shared<Preset>(QStringLiteral("mine"));
    // again keeps its own pointer but takes its values from the stored preset: Vibrance goes from
    // 0 to 12, and the set still counts 8.
    EXPECT_TRUE(registry.registerPredefinedPreset(again));
    EXPECT_EQ(again->values[Vibrance], 12);
    EXPECT_EQ(registry.allPresets().size(), 8u);

    // Removal deletes the file and drops the preset from allPresets, but not from originalPresets.
    EXPECT_TRUE(registry.removePreset(mine));
    EXPECT_FALSE(QFile::exists(presetsDir().filePath("Mine.prs")));
    EXPECT_EQ(registry.findPresetByName("Mine"), nullptr);
    EXPECT_NE(findIn(registry.originalPresets(), "Mine"), nullptr) << "the factory copy stays";
    EXPECT_FALSE(registry.removePreset(mine)) << "the file is gone";
}

TEST_F(PresetRegistryTest, AUserPresetThatCannotBeWrittenIsNotRegistered)
{
    PresetRegistry registry;
    registry.loadAllPresets();
    // A plain file where the folder should be: no write can succeed, whatever
    // the rights of the user running the test.
    const QString folder = presetsDir().absolutePath();
    // The real folder is kept under .away so it can be restored below.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    auto mine = std::make_shared<Preset>(QStringLiteral("Mine"));
    mine->predefined = false;
    mine->values[Vibrance] = 12;
    // The failed write leaves both lists untouched.
    EXPECT_FALSE(registry.registerPredefinedPreset(mine));
    EXPECT_EQ(registry.findPresetByName("Mine"), nullptr);
    EXPECT_EQ(findIn(registry.originalPresets(), "Mine"), nullptr);
    EXPECT_EQ(registry.allPresets().size(), 7u);

    // Once the folder is writable again, a retry writes the file.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    auto retry = std::make_shared<Preset>(QStringLiteral("mine"));
    retry->predefined = false;
    retry->values[Vibrance] = 30;
    // retry, named mine in lower case, is written as mine.prs and keeps its own Vibrance 30, since
    // the failed attempt left no stored Mine.
    EXPECT_TRUE(registry.registerPredefinedPreset(retry));
    EXPECT_TRUE(QFile::exists(presetsDir().filePath("mine.prs")));
    EXPECT_EQ(registry.findPresetByName("MINE"), retry);
    EXPECT_EQ(retry->values[Vibrance], 30);
}

TEST_F(PresetRegistryTest, DisplayNameOfAStoredModifiedBuiltIn)
{
    // Night is stored as modified and read from the file; displayName still gives the translated
    // built-in name.
    Preset night = *createNightPreset();
    night.modified = true;
    store(night, "Night.prs");
    PresetRegistry registry;
    registry.loadAllPresets();
    ASSERT_TRUE(nightPreset()->predefined) << "read from the file";
    EXPECT_EQ(nightPreset()->displayName(), Presets::tr("Night"));
}

TEST(PresetRegistryProcessWide, LooksUpCommandLineNames)
{
    // The whole test program runs in a temporary home, so this writes there.
    for (const char* name : {"default", "interior", "landscape", "ldr", "natural", "neutral", "night"}) {
        // findPresetByName here is the free function that uses the process-wide registry, not a
        // PresetRegistry member; lower-case names find the built-ins.
        const PresetPtr p = findPresetByName(QString::fromLatin1(name));
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->name.toLower(), QString::fromLatin1(name));
    }
    // Compared by address: the free allPresets() returns the very set held by presetRegistry().
    EXPECT_EQ(&allPresets(), &presetRegistry().allPresets());
}
