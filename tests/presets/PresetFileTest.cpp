/*
 * Exercises the preset file format end to end: writePresetXml and writeXmlFile produce a file, and
 * readPresetXml parses it back into a PresetReadResult that carries either a Preset or an error
 * text. Most reader cases start from kDefaultPresetFile and use replaced() to change one fragment,
 * so each differs from a known-good file in one named way. Later tests feed oversized, deeply
 * nested and randomly mutated input, check float precision over repeated round trips, check the
 * rules that turn a preset name into a file under presetsDir(), and check when Preset::save
 * replaces or refuses an existing entry. The PresetNames and PresetSave tests run inside a
 * TemporaryHome, so presetsDir() points into a scratch documents folder.
 */
#include "presets/PresetFile.h"
#include "presets/PresetRegistry.h"

#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <random>

#include <sys/stat.h>

namespace {

// What the Default preset's file holds, byte for byte.
const char* const kDefaultPresetFile = R"(<?xml version='1.0' encoding='UTF-8'?>
<VUO-HDR version="2">
 <Preset version="2" name="Default" predefined="1" modified="0">
  <Brightness value="0" lvalue="0"/>
  <Contrast value="20" lvalue="0"/>
  <HighlightsProtection value="0"/>
  <Lights value="-40"/>
  <LightsBlacks value="20"/>
  <Midtones value="0"/>
  <MidtonesBlacks value="0"/>
  <Shadows value="30"/>
  <Blacks value="0"/>
  <WhitePoint value="0"/>
  <BlackPoint value="0"/>
  <Sharpening value="20"/>
  <MidtoneContrast value="50" lvalue="25"/>
  <EmphasizingLight value="50" lvalue="0"/>
  <Details value="30" lvalue="30"/>
  <Clarity value="40" lvalue="30"/>
  <Temperature value="0" lvalue="0"/>
  <Tint value="0" lvalue="0"/>
  <Saturation value="0" lvalue="0"/>
  <Vibrance value="0" lvalue="0"/>
  <Hue value="0" lvalue="0"/>
  <Red value="0" lvalue="0"/>
  <Green value="0" lvalue="0"/>
  <Blue value="0" lvalue="0"/>
  <CurvePoints>
   <Point x="0" y="0"/>
   <Point x="1" y="1"/>
  </CurvePoints>
  <CurvePointsR>
   <Point x="0" y="0"/>
   <Point x="1" y="1"/>
  </CurvePointsR>
  <CurvePointsG>
   <Point x="0" y="0"/>
   <Point x="1" y="1"/>
  </CurvePointsG>
  <CurvePointsB>
   <Point x="0" y="0"/>
   <Point x="1" y="1"/>
  </CurvePointsB>
 </Preset>
</VUO-HDR>
)";

// ASSERT_TRUE in a void helper returns only from this helper on failure; the calling test goes on
// and then fails through its own expectations on whatever file is there.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Gives an empty array when the file cannot be opened, so a missing file compares unequal to the
// golden text instead of stopping the test.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces only the first occurrence of from. The golden text repeats some fragments, such as the
// four `<Point x="1" y="1"/>` lines, so an edit of such a fragment lands in the first one, inside
// CurvePoints. If from is absent, the EXPECT marks the test failed and the text comes back
// unchanged.
QByteArray replaced(QByteArray text, const char* from, const char* to)
{
    const int at = text.indexOf(from);
    EXPECT_GE(at, 0) << "fixture text lacks " << from;
    // qstrlen gives the byte length of from, which is how much is cut at at; to may have any
    // length, and an empty to deletes the fragment.
    return at < 0 ? text : text.replace(at, int(qstrlen(from)), to);
}

// Each test gets a fresh QTemporaryDir, and path() resolves every file name inside it.
class PresetFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder.filePath(name); }

    // Every call writes the same case.prs. WriteOnly truncates the file, so each case reads only
    // its own text and never the remains of a longer earlier case.
    PresetReadResult readFromText(const QByteArray& text)
    {
        const QString file = path(QStringLiteral("case.prs"));
        writeText(file, text);
        return readPresetXml(file);
    }

    QTemporaryDir folder;
};

} // namespace

// Writes the built-in Default preset and compares it with kDefaultPresetFile byte for byte, then
// reads it back. Comparing as QString makes a failure print readable text.
TEST_F(PresetFileTest, DefaultPresetGoldenText)
{
    const QString file = path(QStringLiteral("Default.prs"));
    ASSERT_TRUE(writeXmlFile(writePresetXml(*createDefaultPreset()), file));
    EXPECT_EQ(QString::fromUtf8(readText(file)), QString::fromUtf8(kDefaultPresetFile));

    const PresetReadResult read = readPresetXml(file);
    ASSERT_FALSE(read.hasError()) << qPrintable(read.errorText());
    const Preset preset = read.preset();
    // Beyond equals, the name, the flags, the fields absent from the file and the reset copies are
    // checked one by one below.
    EXPECT_TRUE(preset.equals(*createDefaultPreset()));
    EXPECT_EQ(preset.name, QStringLiteral("Default"));
    EXPECT_TRUE(preset.predefined);
    EXPECT_FALSE(preset.modified);
    // Not in the file: the empty form's values.
    EXPECT_TRUE(preset.description.isEmpty());
    EXPECT_EQ(preset.maskNumber, 0);
    // The reset copies equal what was read.
    EXPECT_EQ(preset.resetValues[PresetValue::Contrast], 20);
    // Contrast indexes resetValues directly, while ClarityLights goes through resetIndexOf. The
    // expected 30 is the lvalue of the Clarity element in the file (value 40, lvalue 30).
    EXPECT_EQ(preset.resetValues[resetIndexOf(PresetValue::ClarityLights)], 30);
    EXPECT_EQ(preset.resetCurve, preset.curve);
}

// Table-driven: each case names its edit and gives the text, whether an error is expected and an
// optional check that runs on the preset when the read succeeds.
TEST_F(PresetFileTest, ReaderCases)
{
    const QByteArray golden(kDefaultPresetFile);
    struct Case {
        const char* what;
        QByteArray text;
        bool error;
        std::function<void(const Preset&)> check;
    };
    // The cases cover the root and Preset versions, required attributes and elements, curve and
    // point lists, lenient parsing (predefined 2, a non-numeric value, reordered and unknown
    // elements), clamping, non-finite numbers, and text that is not a preset at all.
    const std::vector<Case> cases = {
        {"root version 1", replaced(golden, "<VUO-HDR version=\"2\">", "<VUO-HDR version=\"1\">"), true, {}},
        {"root version 3", replaced(golden, "<VUO-HDR version=\"2\">", "<VUO-HDR version=\"3\">"), true, {}},
        {"root without version", replaced(golden, "<VUO-HDR version=\"2\">", "<VUO-HDR>"), true, {}},
        {"other root", replaced(replaced(golden, "<VUO-HDR ", "<Other "), "</VUO-HDR>", "</Other>"), true, {}},
        {"preset version 3", replaced(golden, "<Preset version=\"2\"", "<Preset version=\"3\""), true, {}},
        {"preset without modified", replaced(golden, " modified=\"0\"", ""), true, {}},
        {"preset version 1 without white and black point",
         replaced(replaced(replaced(golden, "<Preset version=\"2\"", "<Preset version=\"1\""),
                           "  <WhitePoint value=\"0\"/>\n", ""),
                  "  <BlackPoint value=\"0\"/>\n", ""),
         false,
         [](const Preset& p) {
             // A version 1 preset has no WhitePoint or BlackPoint. The reader accepts that, leaves
             // WhitePoint at 0, and still takes the other values from the file, as Contrast 20
             // shows.
             EXPECT_EQ(p.values[PresetValue::WhitePoint], 0);
             EXPECT_EQ(p.values[PresetValue::Contrast], 20);
         }},
        {"version 1 ignores a stored white point",
         replaced(replaced(golden, "<Preset version=\"2\"", "<Preset version=\"1\""), "<WhitePoint value=\"0\"/>",
                  "<WhitePoint value=\"12\"/>"),
         false, [](const Preset& p) { EXPECT_EQ(p.values[PresetValue::WhitePoint], 0); }},
        {"version 2 without white point", replaced(golden, "  <WhitePoint value=\"0\"/>\n", ""), true, {}},
        {"Tint without lvalue", replaced(golden, "<Tint value=\"0\" lvalue=\"0\"/>", "<Tint value=\"0\"/>"), true, {}},
        {"Shadows without value", replaced(golden, "<Shadows value=\"30\"/>", "<Shadows/>"), true, {}},
        {"no CurvePointsB", replaced(golden, "  <CurvePointsB>\n   <Point x=\"0\" y=\"0\"/>\n   <Point x=\"1\" y=\"1\"/>\n  </CurvePointsB>\n", ""), true, {}},
        {"empty CurvePointsG",
         replaced(golden, "  <CurvePointsG>\n   <Point x=\"0\" y=\"0\"/>\n   <Point x=\"1\" y=\"1\"/>\n  </CurvePointsG>", "  <CurvePointsG/>"),
         false, [](const Preset& p) { EXPECT_TRUE(p.curveG.isEmpty()); }},
        {"curve point without radius is fine; without y is not",
         replaced(golden, "<Point x=\"1\" y=\"1\"/>\n  </CurvePoints>", "<Point x=\"1\"/>\n  </CurvePoints>"), true, {}},
        {"point lists read, luminance list absent",
         replaced(golden, "<Details value=\"30\" lvalue=\"30\"/>",
                  "<Details value=\"30\" lvalue=\"30\"><LightsPoints><Point x=\"0.25\" y=\"-0.5\" radius=\"0.2\"/>"
                  "<Point x=\"0.75\" y=\"0.5\" radius=\"0.4\"/></LightsPoints></Details>"),
         false,
         [](const Preset& p) {
             // pointListIndex maps a parameter and a list kind to one slot of points. The Details
             // element here carries only LightsPoints, so that slot holds two points and the
             // LuminancePointsKind slot stays empty.
             const PointList& list = p.points[pointListIndex(PointParameter::Details, LightsPointsKind)];
             ASSERT_EQ(list.size(), 2);
             // 0.75 is exactly representable as a float, so it compares equal even though
             // coordinates pass through float precision.
             EXPECT_EQ(list[1].x, 0.75);
             // radius is a float field, so it is compared with 0.4f rather than the double 0.4.
             EXPECT_EQ(list[1].radius, 0.4f);
             EXPECT_TRUE(p.points[pointListIndex(PointParameter::Details, LuminancePointsKind)].isEmpty());
             // The reset copy of the list equals what was read, just as the reset values and
             // curves do in the golden test.
             EXPECT_EQ(p.resetPoints[pointListIndex(PointParameter::Details, LightsPointsKind)], list);
         }},
        {"point without radius",
         replaced(golden, "<Hue value=\"0\" lvalue=\"0\"/>",
                  "<Hue value=\"0\" lvalue=\"0\"><Points><Point x=\"0.25\" y=\"0.5\"/></Points></Hue>"),
         true, {}},
        {"predefined 2 and value abc",
         replaced(replaced(golden, "predefined=\"1\"", "predefined=\"2\""), "<Shadows value=\"30\"/>",
                  "<Shadows value=\"abc\"/>"),
         false,
         [](const Preset& p) {
             // predefined="2" reads as true instead of being refused, and the unparseable Shadows
             // value abc becomes 0 rather than an error.
             EXPECT_TRUE(p.predefined);
             EXPECT_EQ(p.values[PresetValue::Shadows], 0);
         }},
        {"elements in another order, unknown ones and comments",
         replaced(replaced(golden, "  <Brightness value=\"0\" lvalue=\"0\"/>\n", ""), "</Preset>",
                  "<!-- moved --><Unknown a=\"1\"/><Brightness lvalue=\"-7\" value=\"5\" extra=\"x\"/></Preset>"),
         false,
         [](const Preset& p) {
             // Brightness appears only at the end, after a comment and an unknown element, with
             // its attributes swapped and an extra one added. The reader still takes value 5 and
             // puts lvalue -7 into BrightnessLights.
             EXPECT_EQ(p.values[PresetValue::Brightness], 5);
             EXPECT_EQ(p.values[PresetValue::BrightnessLights], -7);
         }},
        {"coordinates out of range are clamped",
         replaced(golden, "<Hue value=\"0\" lvalue=\"0\"/>",
                  "<Hue value=\"0\" lvalue=\"0\"><Points><Point x=\"-2\" y=\"-3\" radius=\"7\"/></Points></Hue>"),
         false,
         [](const Preset& p) {
             // x = -2 is clamped to 0 and radius 7 to 1, while y = -3 is kept as written.
             const PointLCH& pt = p.points[pointListIndex(PointParameter::Hue, PointsKind)].at(0);
             EXPECT_EQ(pt.x, 0.0);
             EXPECT_EQ(pt.y, -3.0) << "heights are the renderer's to scale";
             EXPECT_EQ(pt.radius, 1.f);
         }},
        {"NaN coordinate", replaced(golden, "<Point x=\"1\" y=\"1\"/>", "<Point x=\"nan\" y=\"1\"/>"), true, {}},
        {"infinite radius",
         replaced(golden, "<Hue value=\"0\" lvalue=\"0\"/>",
                  "<Hue value=\"0\" lvalue=\"0\"><Points><Point x=\"0.5\" y=\"0\" radius=\"inf\"/></Points></Hue>"),
         true, {}},
        {"not XML", QByteArray("this is not a preset"), true, {}},
        {"empty file", QByteArray(), true, {}},
        {"cut short", golden.left(golden.size() / 2), true, {}},
        {"binary", QByteArray("\x00\xff\xfe<\x01\x02", 6), true, {}},
        {"entity expansion",
         QByteArray("<?xml version='1.0'?><!DOCTYPE VUO-HDR [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
                    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><VUO-HDR version=\"2\">&c;</VUO-HDR>"),
         true, {}},
    };
    // Each failure message names the case and the reader's error text. A case that fails must also
    // come with non-empty error text.
    for (const Case& c : cases) {
        const PresetReadResult read = readFromText(c.text);
        EXPECT_EQ(read.hasError(), c.error) << c.what << ": " << qPrintable(read.errorText());
        if (read.hasError()) {
            EXPECT_FALSE(read.errorText().isEmpty()) << c.what;
        }
        // check runs only after a successful read, so cases with an empty check or an expected
        // error skip it.
        if (!read.hasError() && c.check)
            c.check(read.preset());
    }
}

TEST_F(PresetFileTest, HostileStructureGivesAnErrorNotACrash)
{
    // Deep nesting: refused before a recursive parser or tree could exhaust the stack.
    QByteArray deep = "<?xml version='1.0'?><VUO-HDR version=\"2\">";
    // 200000 levels take 7 bytes each, about 1.4 MB in all, well under the 17 MiB of the next
    // input.
    deep += QByteArray("<a>").repeated(200000);
    deep += QByteArray("</a>").repeated(200000);
    deep += "</VUO-HDR>";
    EXPECT_TRUE(readFromText(deep).hasError());

    // Larger than any preset file can be.
    QByteArray huge = "<?xml version='1.0'?><VUO-HDR version=\"2\"><!--";
    // 17 * 1024 * 1024 = 17825792 bytes of x inside one comment, so the file is almost entirely a
    // single comment.
    huge += QByteArray(17 * 1024 * 1024, 'x');
    huge += "--></VUO-HDR>";
    EXPECT_TRUE(readFromText(huge).hasError());

    // Both a missing file and a folder passed as the path must give an error result, not an empty
    // preset.
    EXPECT_TRUE(readPresetXml(path(QStringLiteral("missing.prs"))).hasError());
    EXPECT_TRUE(readPresetXml(folder.path()).hasError()) << "a folder";
}

// Starts from the golden file with one Details point added, so mutations can also hit point
// attributes. The fixed seed 11 makes the 200 trials identical on every run.
TEST_F(PresetFileTest, MutatedFilesNeverCrashTheReader)
{
    // Byte flips, cuts and splices of a valid file: each reads or fails cleanly.
    QByteArray base(kDefaultPresetFile);
    base.replace("<Details value=\"30\" lvalue=\"30\"/>",
                 "<Details value=\"30\" lvalue=\"30\"><Points><Point x=\"0.2\" y=\"0.5\" radius=\"0.1\"/></Points></Details>");
    std::mt19937 random(11);
    // The alphabet mixes XML punctuation, pieces of element and attribute names, digits and number
    // characters, a newline, NUL and 0xff. sizeof alphabet - 1 leaves out only the literal's
    // terminating NUL; the explicit \x00 can still be picked.
    const char alphabet[] = "<>/=\"' &;!?-xyzPointValue0123456789.e+\n\x00\xff";
    int read = 0;
    for (int trial = 0; trial < 200; ++trial) {
        QByteArray text = base;
        // Each trial makes 1 to 4 edits.
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // text.size() cannot reach 0 here: at most 4 removals of at most 40 bytes take 160
            // bytes, far less than the base holds, so the modulo has a non-zero divisor.
            const int at = int(random() % text.size());
            switch (random() % 3) {
            case 0:
                // Case 0 overwrites a single byte with one from the alphabet.
                text[at] = alphabet[random() % (sizeof alphabet - 1)];
                break;
            case 1:
                // Case 1 removes 1 to 40 bytes; QByteArray::remove stops at the end of the text
                // when the count runs past it.
                text.remove(at, 1 + int(random() % 40));
                break;
            default:
                // The default case splices in 1 to 60 bytes copied from a random spot of the
                // unmutated base; mid stops at the end of base.
                text.insert(at, base.mid(int(random() % base.size()), 1 + int(random() % 60)));
                break;
            }
        }
        const PresetReadResult result = readFromText(text);
        if (!result.hasError()) {
            ++read;
            const Preset p = result.preset();
            // For every file that still reads, each point must lie in the ranges the clamping case
            // shows: x and radius within [0, 1] and y finite.
            for (const PointList& list : p.points)
                for (const PointLCH& pt : list) {
                    ASSERT_TRUE(pt.x >= 0.0 && pt.x <= 1.0);
                    ASSERT_TRUE(pt.radius >= 0.f && pt.radius <= 1.f);
                    ASSERT_TRUE(std::isfinite(pt.y));
                }
        }
    }
    // Without at least one readable mutation, the range checks above would have checked nothing.
    EXPECT_GT(read, 0) << "some mutations leave a readable file";
}

TEST_F(PresetFileTest, WriteReadRoundTripKeepsFloatPrecision)
{
    // The name holds & and <>, which only survive the trip if the writer escapes them in XML.
    Preset preset(QStringLiteral("Round trip & <more>"));
    preset.predefined = false;
    preset.modified = true;
    for (int i = 0; i < kPresetValueCount; ++i)
        preset.values[i] = (i * 37) % 201 - 100;
    // Hue is set to -180, outside the -100..100 that the formula gives.
    preset.values[PresetValue::Hue] = -180;
    preset.curve = {QPointF(0, 0.1), QPointF(0.1, 0.3), QPointF(1.0 / 3.0, 0.7), QPointF(1, 1)};
    // An empty curveB must come back empty, not as some default curve.
    preset.curveB = {};
    // Only even-numbered lists get points; the comparison of every list at the end also checks
    // that the odd ones stay empty.
    for (int l = 0; l < kPointListCount; l += 2)
        preset.points[l] = {PointLCH{0.1, -0.3, 0.3f}, PointLCH{0.123456789, 1e-7, 0.0200001f}};

    const QString file = path(QStringLiteral("round.prs"));
    ASSERT_TRUE(writeXmlFile(writePresetXml(preset), file));
    const PresetReadResult first = readPresetXml(file);
    ASSERT_FALSE(first.hasError()) << qPrintable(first.errorText());
    const Preset read = first.preset();

    EXPECT_EQ(read.name, preset.name);
    EXPECT_FALSE(read.predefined);
    EXPECT_TRUE(read.modified);
    EXPECT_EQ(read.values, preset.values);
    EXPECT_TRUE(read.curveB.isEmpty());
    ASSERT_EQ(read.curve.size(), 4);
    // Coordinates travel as floats: 0.1 comes back as the float nearest to 0.1.
    EXPECT_EQ(read.curve[1].x(), double(0.1f));
    EXPECT_NE(read.curve[1].x(), 0.1);
    // 1/3 is not exact in float either, so it must come back as float(1.0 / 3.0), not as the
    // double.
    EXPECT_EQ(read.curve[2].x(), double(float(1.0 / 3.0)));
    // points[2] is the second list the loop filled (l = 2), and [1] is its second point.
    const PointLCH& p = read.points[2][1];
    EXPECT_EQ(p.x, double(0.123456789f));
    EXPECT_EQ(p.y, double(1e-7f));
    EXPECT_EQ(p.radius, 0.0200001f);

    // Once at float precision, further trips change nothing.
    const QString again = path(QStringLiteral("again.prs"));
    // The second write starts from values already at float precision, so the second and third
    // files must be byte-identical.
    ASSERT_TRUE(writeXmlFile(writePresetXml(read), again));
    const Preset reread = readPresetXml(again).preset();
    const QString third = path(QStringLiteral("third.prs"));
    ASSERT_TRUE(writeXmlFile(writePresetXml(reread), third));
    EXPECT_EQ(readText(third), readText(again));
    EXPECT_TRUE(reread.equals(read));
    for (int l = 0; l < kPointListCount; ++l)
        EXPECT_EQ(reread.points[l], read.points[l]) << l;
}

// presetsDir() must lie under the temporary home's documents folder and end in VUO-HDR/Presets.
TEST(PresetNames, UnsafeNamesAreRefused)
{
    TemporaryHome home;
    const QString folder = presetsDir().absolutePath();
    EXPECT_TRUE(folder.startsWith(home.documentsPath()));
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/VUO-HDR/Presets")));

    // Spaces, parentheses, a single inner dot and non-ASCII letters are allowed. The file path is
    // the folder, the unchanged name and .prs.
    for (const QString& good : {QStringLiteral("Night"), QStringLiteral("My preset (2)"), QStringLiteral("a.b"),
                                QStringLiteral("Ünïcödé 夜")}) {
        EXPECT_TRUE(presetNameError(good).isEmpty()) << qPrintable(good);
        EXPECT_EQ(presetFilePath(good), folder + QLatin1Char('/') + good + QStringLiteral(".prs"));
    }
    // Refused: the empty name, any slash or backslash, a leading dot, a double dot anywhere,
    // control characters including NUL, and absolute paths.
    for (const QString& bad : {QString(), QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("a\\b"), QStringLiteral(".hidden"), QStringLiteral("x..y"),
                               QStringLiteral("tab\there"), QStringLiteral("nl\n"), QString(QChar(0)),
                               QStringLiteral("/etc/passwd")}) {
        // For each refused name the error text is non-empty, presetFilePath returns an empty
        // string, and both save and removeFile report failure.
        EXPECT_FALSE(presetNameError(bad).isEmpty()) << qPrintable(bad);
        EXPECT_TRUE(presetFilePath(bad).isEmpty()) << qPrintable(bad);
        Preset preset(bad);
        EXPECT_FALSE(preset.save()) << qPrintable(bad);
        EXPECT_FALSE(preset.removeFile()) << qPrintable(bad);
    }
    // Since every save was refused, the VUO-HDR folder must not have been created at all.
    EXPECT_FALSE(QDir(home.documentsPath()).exists(QStringLiteral("VUO-HDR"))) << "refused saves write nothing";
}

TEST(PresetNames, SurrogatesAndLengthOfTheFileName)
{
    TemporaryHome home;
    const QString pair = QString::fromUtf8("\xF0\x9F\x8C\x83"); // one character outside the BMP
    // 251 bytes of name + ".prs" fill the 255 a file name may hold.
    struct Case {
        QString name;
        bool accepted;
    } cases[] = {
        {pair, true},
        {QStringLiteral("a") + pair, true},
        {QString(pair.at(0)), false},
        {QString(pair.at(1)) + QStringLiteral("x"), false},
        {QStringLiteral("x") + pair.at(1) + pair.at(0), false},
        {QString(251, QLatin1Char('n')), true},
        {QString(252, QLatin1Char('n')), false},
        {QString(125, QChar(0x00e9)) + QStringLiteral("n"), true}, // 2 bytes each in UTF-8
        {QString(126, QChar(0x00e9)), false},
    };
    // The limit counts UTF-8 bytes, not characters: 125 é plus n is 251 bytes and accepted, while
    // 126 é is 252 bytes and refused, though it has only 126 characters.
    for (const Case& c : cases) {
        EXPECT_EQ(presetNameError(c.name).isEmpty(), c.accepted) << c.name.size();
        Preset preset(c.name);
        // save must agree with presetNameError: each accepted name yields a file at
        // presetFilePath, and each refused one yields none.
        EXPECT_EQ(preset.save(), c.accepted) << c.name.size();
        if (c.accepted) {
            EXPECT_TRUE(QFile::exists(presetFilePath(c.name)));
        }
    }
}

TEST(PresetSave, CreatesTheFolderAndNamesTheFileAfterThePreset)
{
    TemporaryHome home;
    // The folder does not exist yet, so the first save has to create it.
    ASSERT_FALSE(presetsDir().exists());
    // With a translation registered for Night, the file must still be named after the preset's own
    // name, Night.prs, not after its translation.
    presetNameTranslations().insert(QStringLiteral("Night"), QStringLiteral("Nacht"));
    Preset night(QStringLiteral("Night"));
    night.values[PresetValue::Contrast] = 42;
    ASSERT_TRUE(night.save());
    EXPECT_EQ(night.resetValues[PresetValue::Contrast], 42) << "saving makes the saved state the reset state";
    const QString file = presetsDir().filePath(QStringLiteral("Night.prs"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(readPresetXml(file).preset().values[PresetValue::Contrast], 42);

    night.values[PresetValue::Contrast] = 43;
    ASSERT_TRUE(night.save()) << "a save replaces the file";
    EXPECT_EQ(readPresetXml(file).preset().values[PresetValue::Contrast], 43);
    // Counting hidden entries too means a leftover temporary file is caught even if its name
    // starts with a dot.
    EXPECT_EQ(presetsDir().entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left behind";

    EXPECT_TRUE(night.removeFile());
    EXPECT_FALSE(QFile::exists(file));
    // A second removal reports failure once the file is gone.
    EXPECT_FALSE(night.removeFile());
    // The translation entry is removed, so later tests find the table as before.
    presetNameTranslations().remove(QStringLiteral("Night"));
}

// The store holds files of its own: a ".prs" that is a link, a FIFO or a
// read-only file is not replaced (a link must never make a save overwrite the
// file it names with preset XML); a replaced file keeps its mode.
TEST(PresetSave, ReplacesOnlyOrdinaryWritableFiles)
{
    TemporaryHome home;
    Preset preset(QStringLiteral("Mine"));
    ASSERT_TRUE(preset.save());
    const QString file = presetsDir().filePath(QStringLiteral("Mine.prs"));
    const QByteArray name = QFile::encodeName(file);
    // After the first save the mode is set to 0600. The second save replaces the file and must
    // keep that mode.
    ASSERT_EQ(chmod(name.constData(), 0600), 0);
    ASSERT_TRUE(preset.save());
    struct stat info {};
    ASSERT_EQ(stat(name.constData(), &info), 0);
    // Masking with 0777 keeps only the permission bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The notes file lies outside the presets folder; a save that followed the link would show up
    // as changed notes.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("notes.txt"));
    {
        QFile notes(victim);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("the user's notes");
    }
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Each entry puts a different non-ordinary entry at Mine.prs and reports whether that worked.
    const std::vector<std::pair<const char*, std::function<bool()>>> targets = {
        {"link to another file", [&] { return QFile::link(victim, file); }},
        {"fifo", [&] { return mkfifo(name.constData(), 0644) == 0; }},
        {"read-only file",
         [&] {
             QFile f(file);
             // The read-only case writes old first, so the file exists with content, then drops
             // write permission with mode 0444.
             return f.open(QIODevice::WriteOnly) && f.write("old") == 3 && chmod(name.constData(), 0444) == 0;
         }},
    };
    for (const auto& [what, make] : targets) {
        SCOPED_TRACE(what);
        QFile::remove(file);
        ASSERT_TRUE(make());
        struct stat before {};
        // lstat rather than stat, so the inode is that of the link or FIFO itself; an unchanged
        // inode shows the save did not replace the entry.
        ASSERT_EQ(lstat(name.constData(), &before), 0);
        EXPECT_FALSE(preset.save());
        struct stat after {};
        ASSERT_EQ(lstat(name.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
        EXPECT_EQ(read(victim), QByteArray("the user's notes"));
        // The folder must hold only Mine.prs afterwards: no temporary file from the refused save,
        // with FIFOs and hidden entries included in the listing.
        EXPECT_EQ(presetsDir().entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Mine.prs")});
    }
    QFile::remove(file);
}
