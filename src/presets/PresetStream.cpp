/*
 * Serialises masks, presets and undo histories with QDataStream in a fixed field order, and each
 * record starts with a version number. The readers follow the stream status: once a read fails,
 * later reads leave their targets untouched and the loops stop. A negative count, too many masks
 * or a bad mask number sets ReadCorruptData. Counts are checked against the bytes left before any
 * memory is reserved, and the history reader clamps each current row into the list it actually
 * read. A Preset record embeds its complete MaskPreset record, followed by the point lists, the
 * flags and the mask records.
 */
#include "presets/PresetStream.h"

#include "presets/PresetHistory.h"

#include <QIODevice>

#include <algorithm>

namespace {

// Written at the start of every record; the readers read it into a local only to step past it.
constexpr qint32 kRecordVersion = 1;
constexpr qint32 kPointVersion = 1;

// Smallest encoded sizes, used to bound what a count can claim.
constexpr qint64 kCurvePointBytes = 16; // x, y
constexpr qint64 kPointLCHBytes = 28;   // version, x, y, radius

bool ok(const QDataStream& stream) { return stream.status() == QDataStream::Ok; }

void fail(QDataStream& stream, QDataStream::Status status)
{
    stream.setStatus(status); // keeps a status that is already bad
}

// A count read from the stream; negative counts are corrupt and read as 0.
int readCount(QDataStream& stream)
{
    qint32 count = 0;
    stream >> count;
    if (!ok(stream))
        return 0;
    if (count < 0) {
        fail(stream, QDataStream::ReadCorruptData);
        return 0;
    }
    return count;
}

// How many elements of at least elementBytes the rest of the stream can hold;
// the count itself when the device cannot tell.
int reservable(const QDataStream& stream, int count, qint64 elementBytes)
{
    const QIODevice* device = stream.device();
    // A sequential device cannot report its total length, so the reservation is capped at 1024. On
    // a buffer with 160 bytes left, a claimed curve count of 1,000,000 reserves only 160 / 16 = 10
    // points.
    if (!device || device->isSequential())
        return std::min(count, 1024);
    return static_cast<int>(std::min<qint64>(count, device->bytesAvailable() / elementBytes));
}

void writeCurve(QDataStream& stream, const CurvePoints& curve)
{
    stream << static_cast<qint32>(curve.size());
    for (const QPointF& p : curve)
        stream << p.x() << p.y();
}

CurvePoints readCurve(QDataStream& stream)
{
    CurvePoints curve;
    const int count = readCount(stream);
    curve.reserve(reservable(stream, count, kCurvePointBytes));
    // The loop stops once the status goes bad, and a point that was only partly read is not
    // appended.
    for (int i = 0; i < count && ok(stream); ++i) {
        double x = 0.0, y = 0.0;
        stream >> x >> y;
        if (ok(stream))
            curve.append(QPointF(x, y));
    }
    return curve;
}

void writePoints(QDataStream& stream, const PointList& points)
{
    stream << static_cast<qint32>(points.size());
    for (const PointLCH& p : points)
        stream << kPointVersion << p.x << p.y << static_cast<double>(p.radius);
}

PointList readPoints(QDataStream& stream)
{
    PointList points;
    const int count = readCount(stream);
    points.reserve(reservable(stream, count, kPointLCHBytes));
    for (int i = 0; i < count && ok(stream); ++i) {
        qint32 version = 0;
        PointLCH p;
        double radius = 0.0;
        stream >> version >> p.x >> p.y >> radius;
        // The radius is written as a double and narrowed back to float here.
        p.radius = static_cast<float>(radius);
        if (ok(stream))
            points.append(p);
    }
    return points;
}

// The masks of a Preset record: at most 12, numbered 1..12 without repeats.
QVector<MaskPresetPtr> readMasks(QDataStream& stream)
{
    QVector<MaskPresetPtr> masks;
    const int count = readCount(stream);
    // A count above 12 is rejected before any mask is read, and the result is an empty list.
    if (count > kMaxMasks) {
        fail(stream, QDataStream::ReadCorruptData);
        return masks;
    }
    // Indexed by mask number 1..12 directly; index 0 is never used.
    bool used[kMaxMasks + 1] = {};
    for (int i = 0; i < count && ok(stream); ++i) {
        MaskPreset mask;
        stream >> mask;
        if (!ok(stream))
            break;
        // An out-of-range or repeated mask number marks the stream corrupt. The masks read before
        // it stay in the result.
        if (mask.maskNumber < 1 || mask.maskNumber > kMaxMasks || used[mask.maskNumber]) {
            fail(stream, QDataStream::ReadCorruptData);
            break;
        }
        used[mask.maskNumber] = true;
        masks.append(std::make_shared<MaskPreset>(mask));
    }
    return masks;
}

// Snapshot lists of a history: elements read into a fresh empty form one at a
// time, stopping at the end of the bytes, so a record cut short keeps what
// was read before the cut.
template <typename T, typename Check>
void readSnapshots(QDataStream& stream, QVector<T>& list, Check check)
{
    list.clear();
    const int count = readCount(stream);
    for (int i = 0; i < count && ok(stream); ++i) {
        // A fresh object for each element, so fields that a failed read leaves alone do not carry
        // over from the previous element.
        T element;
        stream >> element;
        if (!ok(stream))
            break;
        if (!check(element)) {
            fail(stream, QDataStream::ReadCorruptData);
            break;
        }
        list.append(element);
        // Stopping here at the end of the data means the loop never reads an element from no
        // bytes, even when the count claims more elements.
        if (stream.atEnd())
            break;
    }
}

template <typename T>
void writeSnapshots(QDataStream& stream, const QVector<T>& list)
{
    stream << static_cast<qint32>(list.size());
    for (const T& element : list)
        stream << element;
}

// Clamps a row into -1..size-1. For example, row 7 with size 3 gives 2, row -5 gives -1, and size
// 0 gives -1 for any row.
int clampRow(int row, int size) { return std::max(-1, std::min(row, size - 1)); }

} // namespace

QDataStream& operator<<(QDataStream& stream, const MaskPreset& preset)
{
    // operator>> reads these fields back in exactly this order, so both must change together.
    stream << kRecordVersion;
    for (int32_t value : preset.values)
        stream << static_cast<qint32>(value);
    writeCurve(stream, preset.curve);
    writeCurve(stream, preset.curveR);
    writeCurve(stream, preset.curveG);
    writeCurve(stream, preset.curveB);
    for (int32_t value : preset.resetValues)
        stream << static_cast<qint32>(value);
    writeCurve(stream, preset.resetCurve);
    writeCurve(stream, preset.resetCurveR);
    writeCurve(stream, preset.resetCurveG);
    writeCurve(stream, preset.resetCurveB);
    stream << preset.description << preset.name << preset.enabled << static_cast<qint32>(preset.opacity)
           << static_cast<qint32>(preset.maskNumber) << static_cast<qint32>(preset.serial);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, MaskPreset& preset)
{
    qint32 version = 0;
    stream >> version;
    // Each value goes through a qint32 local, so every value takes 32 bits on the wire whatever
    // the field type.
    for (int32_t& value : preset.values) {
        qint32 v = 0;
        stream >> v;
        value = v;
    }
    preset.curve = readCurve(stream);
    preset.curveR = readCurve(stream);
    preset.curveG = readCurve(stream);
    preset.curveB = readCurve(stream);
    for (int32_t& value : preset.resetValues) {
        qint32 v = 0;
        stream >> v;
        value = v;
    }
    preset.resetCurve = readCurve(stream);
    preset.resetCurveR = readCurve(stream);
    preset.resetCurveG = readCurve(stream);
    preset.resetCurveB = readCurve(stream);
    qint32 opacity = 0, maskNumber = 0, serial = 0;
    bool enabled = false;
    stream >> preset.description >> preset.name >> enabled >> opacity >> maskNumber >> serial;
    preset.enabled = enabled;
    preset.opacity = opacity;
    preset.maskNumber = maskNumber;
    preset.serial = serial;
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const Preset& preset)
{
    // The base MaskPreset record carries its own version, so a Preset record begins with two
    // version numbers.
    stream << kRecordVersion << static_cast<const MaskPreset&>(preset);
    for (const PointList& points : preset.points)
        writePoints(stream, points);
    for (const PointList& points : preset.resetPoints)
        writePoints(stream, points);
    // The mask count comes first, followed by one complete MaskPreset record per mask, each
    // carrying its own maskNumber.
    stream << preset.predefined << preset.modified << static_cast<qint32>(preset.masks.size());
    for (const MaskPresetPtr& mask : preset.masks)
        stream << *mask;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, Preset& preset)
{
    qint32 version = 0;
    stream >> version >> static_cast<MaskPreset&>(preset);
    for (PointList& points : preset.points)
        points = readPoints(stream);
    for (PointList& points : preset.resetPoints)
        points = readPoints(stream);
    bool predefined = false, modified = false;
    stream >> predefined >> modified;
    preset.predefined = predefined;
    preset.modified = modified;
    // Replaces any masks already present. If the count is corrupt, the preset ends up with no
    // masks.
    preset.masks = readMasks(stream);
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const PresetHistory& history)
{
    stream << kRecordVersion;
    // The layout is the version, the preset snapshots and their row, then for masks 1 to 12 in
    // turn, each list followed by its row.
    writeSnapshots(stream, history.presets());
    stream << static_cast<qint32>(history.currentIndex());
    for (int m = 1; m <= kMaxMasks; ++m) {
        writeSnapshots(stream, history.maskHistory(m));
        stream << static_cast<qint32>(history.maskCurrentIndex(m));
    }
    return stream;
}

QDataStream& operator>>(QDataStream& stream, PresetHistory& history)
{
    qint32 version = 0;
    stream >> version;
    // Whole-preset snapshots are not checked, while mask snapshots must carry a number in 1..12.
    readSnapshots(stream, history.presets(), [](const Preset&) { return true; });
    qint32 current = 0;
    stream >> current;
    // The row is clamped against the list actually read, so a list cut short still gets a usable
    // row. If the row itself was cut off, current stays 0.
    history.setCurrentIndex(clampRow(current, history.presets().size()));
    for (int m = 1; m <= kMaxMasks; ++m) {
        QVector<MaskPreset>& list = history.maskHistory(m);
        readSnapshots(stream, list,
                      [](const MaskPreset& mask) { return mask.maskNumber >= 1 && mask.maskNumber <= kMaxMasks; });
        qint32 row = 0;
        stream >> row;
        history.setMaskCurrentIndex(m, clampRow(row, list.size()));
    }
    return stream;
}
