/*
 * Reads and writes preset files as XML and maps preset names to files in the presets folder.
 * Writing builds a DOM tree from the table of parameter elements and the four curves, serialises
 * it with a stream writer in a fixed attribute order, and saves through a temporary file renamed
 * over the target. Reading limits the size, makes a stream-reader pass that refuses document types
 * and deep nesting, parses the tree and walks the same table. Any problem met while reading is
 * thrown as ReadError and turned into error text by readPresetXml. Because one table drives both
 * directions, an element added to it is written and then required on reading.
 */
#include "presets/PresetFile.h"

#include "imagefiles/SaveTarget.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Written on both the root and the preset element; on reading the root must match it exactly,
// while the preset element may be older.
constexpr int kFormatVersion = 2;
// A preset file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxPresetFileSize = 16 * 1024 * 1024;
// The format is five levels deep; unknown elements may add a few.
constexpr int kMaxElementDepth = 64;

// One parameter element of the file, in file order.
struct ParameterElement {
    // Element tag, also the child name looked up on reading.
    const char* name;
    int value;       // PresetValue index of "value"
    int lightsValue; // PresetValue index of "lvalue", -1 when the element has none
    int pointParameter; // PointParameter index of its point lists, -1 when it has none
};

using namespace PresetValue;
// Twenty-four elements covering each of the 38 values once and all eight point parameters; the
// order is the order written, while reading finds each element by name.
const ParameterElement kParameterElements[] = {
    {"Brightness", Brightness, BrightnessLights, PointParameter::Brightness},
    {"Contrast", Contrast, ContrastLights, PointParameter::Contrast},
    {"HighlightsProtection", HighlightsProtection, -1, -1},
    {"Lights", Lights, -1, -1},
    {"LightsBlacks", LightsBlacks, -1, -1},
    {"Midtones", Midtones, -1, -1},
    {"MidtonesBlacks", MidtonesBlacks, -1, -1},
    {"Shadows", Shadows, -1, -1},
    {"Blacks", Blacks, -1, -1},
    {"WhitePoint", WhitePoint, -1, -1},
    {"BlackPoint", BlackPoint, -1, -1},
    {"Sharpening", Sharpening, -1, -1},
    {"MidtoneContrast", MidtoneContrast, MidtoneContrastLights, PointParameter::MidtoneContrast},
    {"EmphasizingLight", EmphasizingLight, EmphasizingLightLights, PointParameter::EmphasizingLight},
    {"Details", Details, DetailsLights, PointParameter::Details},
    {"Clarity", Clarity, ClarityLights, PointParameter::Clarity},
    {"Temperature", Temperature, TemperatureLights, -1},
    {"Tint", Tint, TintLights, -1},
    {"Saturation", Saturation, SaturationLights, PointParameter::Saturation},
    {"Vibrance", Vibrance, VibranceLights, -1},
    {"Hue", Hue, HueLights, PointParameter::Hue},
    {"Red", Red, RedLights, -1},
    {"Green", Green, GreenLights, -1},
    {"Blue", Blue, BlueLights, -1},
};

// Indexed by PointKind, so kind k of parameter p is list pointListIndex(p, k).
const char* const kPointListElements[3] = {"Points", "LightsPoints", "LuminancePoints"};
// Indexed in step with kCurves.
const char* const kCurveElements[4] = {"CurvePoints", "CurvePointsR", "CurvePointsG", "CurvePointsB"};

// Member pointers let the writer and the reader loop over the four curves.
CurvePoints Preset::*const kCurves[4] = {&Preset::curve, &Preset::curveR, &Preset::curveG, &Preset::curveB};

// ---- writing ----

QString coordinateText(double v)
{
    // Sixteen significant digits keep a double close to exact; the reader parses it back as a
    // float.
    return QString::number(v, 'g', 16);
}

QString radiusText(float v)
{
    // Six digits suffice for a float radius.
    return QString::number(double(v), 'g', 6);
}

void writePointList(QDomDocument& doc, QDomElement& parent, const char* name, const PointList& points)
{
    // Points are written in list order, each with x, y and radius.
    QDomElement list = doc.createElement(QString::fromLatin1(name));
    for (const PointLCH& p : points) {
        QDomElement point = doc.createElement(QStringLiteral("Point"));
        point.setAttribute(QStringLiteral("x"), coordinateText(p.x));
        point.setAttribute(QStringLiteral("y"), coordinateText(p.y));
        point.setAttribute(QStringLiteral("radius"), radiusText(p.radius));
        list.appendChild(point);
    }
    parent.appendChild(list);
}

void writeParameterWithPoints(QDomDocument& doc, QDomElement& parent, const ParameterElement& element,
                              const Preset& preset)
{
    QDomElement e = doc.createElement(QString::fromLatin1(element.name));
    e.setAttribute(QStringLiteral("value"), preset.values[element.value]);
    // Elements without a lights value or point lists omit them, and empty lists are left out; the
    // reader takes an absent list as empty.
    if (element.lightsValue >= 0)
        e.setAttribute(QStringLiteral("lvalue"), preset.values[element.lightsValue]);
    if (element.pointParameter >= 0) {
        for (int kind = 0; kind < 3; ++kind) {
            const PointList& list = preset.points[pointListIndex(element.pointParameter, kind)];
            if (!list.isEmpty())
                writePointList(doc, e, kPointListElements[kind], list);
        }
    }
    parent.appendChild(e);
}

void writeCurvePoints(QDomDocument& doc, QDomElement& parent, const char* name, const CurvePoints& curve)
{
    QDomElement e = doc.createElement(QString::fromLatin1(name));
    for (const QPointF& p : curve) {
        QDomElement point = doc.createElement(QStringLiteral("Point"));
        point.setAttribute(QStringLiteral("x"), coordinateText(p.x()));
        point.setAttribute(QStringLiteral("y"), coordinateText(p.y()));
        e.appendChild(point);
    }
    parent.appendChild(e);
}

// Attributes in the order a reader of the file expects to see them; the DOM
// keeps them unordered, and a stable order keeps saved files comparable.
int attributeRank(const QString& name)
{
    static const QStringList order = {QStringLiteral("version"), QStringLiteral("name"),
                                      QStringLiteral("predefined"), QStringLiteral("modified"),
                                      QStringLiteral("value"), QStringLiteral("lvalue"),
                                      QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("radius")};
    const int rank = order.indexOf(name);
    // An unknown attribute gets rank order.size(), after every listed one; ties are broken by name
    // in the comparator.
    return rank < 0 ? order.size() : rank;
}

// Recursively copies a DOM node to the stream writer; nodes other than processing instructions,
// elements, comments and text are not written.
void writeNode(QXmlStreamWriter& out, const QDomNode& node)
{
    if (node.isProcessingInstruction()) {
        const QDomProcessingInstruction pi = node.toProcessingInstruction();
        out.writeProcessingInstruction(pi.target(), pi.data());
    } else if (node.isElement()) {
        const QDomElement e = node.toElement();
        out.writeStartElement(e.tagName());
        const QDomNamedNodeMap attributes = e.attributes();
        QVector<QDomAttr> sorted;
        // Attributes are copied out of the unordered map and sorted by rank before writing.
        for (int i = 0; i < attributes.count(); ++i)
            sorted.append(attributes.item(i).toAttr());
        std::sort(sorted.begin(), sorted.end(), [](const QDomAttr& a, const QDomAttr& b) {
            const int ra = attributeRank(a.name()), rb = attributeRank(b.name());
            return ra != rb ? ra < rb : a.name() < b.name();
        });
        for (const QDomAttr& a : sorted)
            out.writeAttribute(a.name(), a.value());
        for (QDomNode child = e.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(out, child);
        out.writeEndElement();
    } else if (node.isComment()) {
        out.writeComment(node.toComment().data());
    } else if (node.isText()) {
        out.writeCharacters(node.toText().data());
    }
}

// ---- reading ----

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Never returns: every read check leaves through this throw, which only readPresetXml catches.
[[noreturn]] void fail(const QString& text)
{
    throw ReadError(text.toStdString());
}

// namedItem finds the first child with that node name; a missing child or a non-element node of
// that name fails.
QDomElement requireChild(const QDomNode& parent, const QString& name)
{
    const QDomNode node = parent.namedItem(name);
    if (!node.isElement())
        fail(QStringLiteral("Missing element \"%1\".").arg(name));
    return node.toElement();
}

// A missing attribute fails instead of reading as a default.
QString requireAttribute(const QDomElement& e, const QString& name)
{
    if (!e.hasAttribute(name))
        fail(QStringLiteral("Element \"%1\" has no attribute \"%2\".").arg(e.tagName(), name));
    return e.attribute(name);
}

// Text that is not an integer reads as 0, as older writers may have left it.
int readInt(const QDomElement& e, const QString& name)
{
    return requireAttribute(e, name).toInt();
}

// Unparsable text reads as 0, like readInt; text that parses to infinity or NaN is refused.
float readFloat(const QDomElement& e, const QString& name)
{
    bool ok = false;
    const float v = requireAttribute(e, name).toFloat(&ok);
    if (!ok)
        return 0.f;
    if (!std::isfinite(v))
        fail(QStringLiteral("Element \"%1\" has a number that is not finite in \"%2\".").arg(e.tagName(), name));
    return v;
}

// NaN never reaches here, since readFloat refuses it.
float clampToUnit(float v)
{
    return std::max(0.f, std::min(v, 1.f));
}

// Single-valued elements: only value is read.
void readValue(const QDomElement& parent, const ParameterElement& element, Preset& preset)
{
    const QDomElement e = requireChild(parent, QString::fromLatin1(element.name));
    preset.values[element.value] = readInt(e, QStringLiteral("value"));
}

// lvalue is required too; the element is returned so its point lists can be read.
QDomElement readValuePair(const QDomElement& parent, const ParameterElement& element, Preset& preset)
{
    const QDomElement e = requireChild(parent, QString::fromLatin1(element.name));
    preset.values[element.value] = readInt(e, QStringLiteral("value"));
    preset.values[element.lightsValue] = readInt(e, QStringLiteral("lvalue"));
    return e;
}

// Only Point children count and others are ignored; x and radius are clamped to 0..1, while y is
// kept as read.
PointList readPointList(const QDomElement& list)
{
    PointList points;
    for (QDomElement p = list.firstChildElement(QStringLiteral("Point")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("Point"))) {
        PointLCH point;
        point.x = clampToUnit(readFloat(p, QStringLiteral("x")));
        point.y = readFloat(p, QStringLiteral("y"));
        point.radius = clampToUnit(readFloat(p, QStringLiteral("radius")));
        points.append(point);
    }
    return points;
}

void readParameterWithPoints(const QDomElement& parent, const ParameterElement& element, Preset& preset)
{
    const QDomElement e = readValuePair(parent, element, preset);
    for (int kind = 0; kind < 3; ++kind) {
        const QDomNode list = e.namedItem(QString::fromLatin1(kPointListElements[kind]));
        PointList& target = preset.points[pointListIndex(element.pointParameter, kind)];
        // Each of the three lists is overwritten: an absent list element gives an empty list,
        // matching the writer, which omits empty lists.
        target = list.isElement() ? readPointList(list.toElement()) : PointList();
    }
}

// The curve element is required but may hold no points, giving an empty curve; both coordinates
// are clamped to 0..1.
CurvePoints readCurvePoints(const QDomElement& parent, const char* name)
{
    const QDomElement e = requireChild(parent, QString::fromLatin1(name));
    CurvePoints curve;
    for (QDomElement p = e.firstChildElement(QStringLiteral("Point")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("Point"))) {
        const float x = readFloat(p, QStringLiteral("x"));
        const float y = readFloat(p, QStringLiteral("y"));
        curve.append(QPointF(clampToUnit(x), clampToUnit(y)));
    }
    return curve;
}

// A first pass with the non-recursive stream reader: preset files never
// declare a document type (refusing one rules out entity expansion) and are
// five levels deep, so deep nesting, which would exhaust the stack of the
// tree parser, is refused before the tree is built.
void checkStructure(const QByteArray& data, const QString& path)
{
    // Depth counts open elements, +1 at each start and -1 at each end; a point inside a list
    // inside a parameter sits at depth 5, and the 65th open level fails.
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            fail(QStringLiteral("\"%1\" declares a document type, which preset files never do.").arg(path));
        // fail throws, so the DTD case needs no break.
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxElementDepth)
                fail(QStringLiteral("\"%1\" nests elements deeper than a preset file does.").arg(path));
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // Errors the loop stopped on, such as malformed markup or a premature end, are reported here.
    if (reader.hasError())
        fail(QStringLiteral("\"%1\" is not valid XML (line %2, column %3): %4.")
                 .arg(path)
                 .arg(reader.lineNumber())
                 .arg(reader.columnNumber())
                 .arg(reader.errorString()));
}

void readPresetElement(const QDomDocument& document, Preset& preset)
{
    // The document element must carry the expected root name and exactly version 2.
    const QDomElement root = requireChild(document, QStringLiteral("VUO-HDR"));
    const int rootVersion = readInt(root, QStringLiteral("version"));
    if (rootVersion != kFormatVersion)
        fail(QStringLiteral("Unsupported preset file version %1.").arg(rootVersion));

    const QDomElement e = requireChild(root, QStringLiteral("Preset"));
    // All four attributes are required up front, even though version is read again below.
    for (const char* attribute : {"name", "predefined", "modified", "version"})
        requireAttribute(e, QString::fromLatin1(attribute));
    const int version = readInt(e, QStringLiteral("version"));
    // Older preset element versions are accepted; only newer ones are refused.
    if (version > kFormatVersion)
        fail(QStringLiteral("Unsupported preset version %1.").arg(version));

    preset.name = e.attribute(QStringLiteral("name"));
    preset.predefined = readInt(e, QStringLiteral("predefined")) != 0;
    preset.modified = readInt(e, QStringLiteral("modified")) != 0;

    // Zeroed first because a version 1 element skips them below, so such a file loads with both at
    // 0.
    preset.values[WhitePoint] = 0;
    preset.values[BlackPoint] = 0;
    for (const ParameterElement& element : kParameterElements) {
        // White and black point came with format version 2.
        if ((element.value == WhitePoint || element.value == BlackPoint) && version <= 1)
            continue;
        // Elements with point lists always have a lights value, so the pair is read there too.
        if (element.pointParameter >= 0)
            readParameterWithPoints(e, element, preset);
        else if (element.lightsValue >= 0)
            readValuePair(e, element, preset);
        else
            readValue(e, element, preset);
    }
    // Curves are read after all parameter elements; a missing curve element fails the whole read.
    for (int c = 0; c < 4; ++c)
        preset.*kCurves[c] = readCurvePoints(e, kCurveElements[c]);
}

} // namespace

QDir presetsDir()
{
    // A fixed subfolder of the user's documents folder; it may not exist yet, and save creates it.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                + QStringLiteral("/VUO-HDR/Presets"));
}

// Returns an empty string when the name can be a file name, otherwise the message of the first
// rule it breaks. The 4 in the length test counts the ".prs" suffix: a name of 251 UTF-8 bytes
// passes, 252 fails.
QString presetNameError(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("A preset needs a name.");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("A preset name cannot begin with a dot.");
    if (name.contains(QStringLiteral("..")))
        return QStringLiteral("A preset name cannot contain \"..\".");
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("A preset name cannot contain \"/\" or \"\\\".");
        // Other_Control also covers the control characters above 0x7f.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return QStringLiteral("A preset name cannot contain control characters.");
    }
    // A lone surrogate has no UTF-8 form: the file name would not be the name.
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A high surrogate followed by its low partner is a valid pair, and both are skipped.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return QStringLiteral("A preset name cannot contain unpaired surrogate characters.");
    }
    // File systems here allow 255 bytes per file name.
    if (name.toUtf8().size() + 4 > 255)
        return QStringLiteral("A preset name is too long.");
    return QString();
}

QString presetFilePath(const QString& name)
{
    // Any name presetNameError rejects has no path.
    if (!presetNameError(name).isEmpty())
        return QString();
    const QString folder = QDir::cleanPath(presetsDir().absolutePath());
    // Example: the name "Soft" becomes <folder>/Soft.prs.
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name + QStringLiteral(".prs"));
    // The name checks already keep the file in the folder; this states the invariant.
    if (QFileInfo(path).absolutePath() != folder)
        return QString();
    return path;
}

QDomDocument writePresetXml(const Preset& preset)
{
    // Builds the file in memory only; writeXmlFile puts it on disk.
    QDomDocument doc;
    // The declaration is a processing instruction node, so writeNode writes it like any other
    // node.
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version='1.0' encoding='UTF-8'")));
    QDomElement root = doc.createElement(QStringLiteral("VUO-HDR"));
    root.setAttribute(QStringLiteral("version"), kFormatVersion);
    doc.appendChild(root);

    QDomElement e = doc.createElement(QStringLiteral("Preset"));
    e.setAttribute(QStringLiteral("version"), kFormatVersion);
    e.setAttribute(QStringLiteral("name"), preset.name);
    e.setAttribute(QStringLiteral("predefined"), preset.predefined ? 1 : 0);
    e.setAttribute(QStringLiteral("modified"), preset.modified ? 1 : 0);
    root.appendChild(e);

    // Only the name, the two flags, the 38 values, the point lists and the four curves are
    // written; no other field of the preset is part of the file.
    for (const ParameterElement& element : kParameterElements)
        writeParameterWithPoints(doc, e, element, preset);
    for (int c = 0; c < 4; ++c)
        writeCurvePoints(doc, e, kCurveElements[c], preset.*kCurves[c]);
    return doc;
}

bool writeXmlFile(const QDomDocument& document, const QString& path)
{
    // Serialises into memory first, so nothing touches the disk unless the whole text was
    // produced.
    QByteArray text;
    {
        QBuffer buffer(&text);
        buffer.open(QIODevice::WriteOnly);
        QXmlStreamWriter out(&buffer);
        out.setCodec("UTF-8");
        out.setAutoFormatting(true);
        out.setAutoFormattingIndent(1);
        for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling())
            writeNode(out, node);
        out.writeEndDocument();
        if (out.hasError())
            return false;
    }
    // The writer starts each node on a new line, but the XML declaration must
    // open the file.
    int start = 0;
    while (start < text.size() && (text[start] == '\n' || text[start] == '\r'))
        ++start;
    text.remove(0, start);
    // A final newline is added only when missing.
    if (!text.endsWith('\n'))
        text.append('\n');

    // Written beside the target and renamed over it, so a failed write leaves
    // the previous file intact. The store holds only files of its own: a link
    // placed there must not make a save overwrite the file it names.
    const SaveTarget target = examineSaveTarget(path, SymbolicLinks::Refuse);
    if (!target.allowed)
        return false;
    // QSaveFile writes to a temporary file; returning before commit discards it, leaving any
    // existing file as it was.
    QSaveFile file(target.path);
    // Text mode writes line endings in the platform's form.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    // A short write counts as failure.
    if (!adoptTargetAttributes(file.handle(), target) || file.write(text) != text.size())
        return false;
    return file.commit();
}

PresetReadResult readPresetXml(const QString& path)
{
    // error_ is cleared only at the end of the try block, after every step succeeded; a ReadError
    // instead fills errorText_.
    PresetReadResult result;
    try {
        QFile file(path);
        // isFile refuses directories and missing paths before open.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
            fail(QStringLiteral("Cannot open \"%1\".").arg(path));
        // Checked before reading and again on the bytes read, since the content read can differ
        // from the reported size; reading one byte past the limit shows whether the content
        // exceeds it.
        if (file.size() > kMaxPresetFileSize)
            fail(QStringLiteral("\"%1\" is too large to be a preset file.").arg(path));
        const QByteArray data = file.read(kMaxPresetFileSize + 1);
        if (data.size() > kMaxPresetFileSize)
            fail(QStringLiteral("\"%1\" is too large to be a preset file.").arg(path));
        // The stream pass runs first, so the tree parser never sees a document type or excessive
        // nesting.
        checkStructure(data, path);

        QString message;
        int line = 0, column = 0;
        // Namespace processing is off, so element names are matched as written.
        if (!result.document_.setContent(data, false, &message, &line, &column))
            fail(QStringLiteral("\"%1\" is not valid XML (line %2, column %3): %4.")
                     .arg(path)
                     .arg(line)
                     .arg(column)
                     .arg(message));
        readPresetElement(result.document_, result.preset_);
        // The loaded values become the reset copies, so a reset returns to the file's state.
        result.preset_.storeResetValues();
        result.error_ = false;
    } catch (const ReadError& e) {
        result.errorText_ = QString::fromStdString(e.what());
    }
    return result;
}

// Stores the reset copies first, before any check, so they change even when the save then fails.
bool Preset::save()
{
    storeResetValues();
    const QString path = presetFilePath(name);
    if (path.isEmpty())
        return false;
    const QDir folder = presetsDir();
    // mkpath also creates missing parent folders.
    if (!folder.exists() && !QDir().mkpath(folder.absolutePath()))
        return false;
    return writeXmlFile(writePresetXml(*this), path);
}

bool Preset::removeFile() const
{
    const QString path = presetFilePath(name);
    // An invalid name removes nothing and gives false.
    return !path.isEmpty() && QFile::remove(path);
}
