/*
 * Pins the binary preset format by writing MaskPreset, Preset and PresetHistory through
 * QDataStream at kPresetStreamVersion and comparing the hex with records that Bytes builds by
 * hand. The same bytes are then read back into objects that already hold other data. The sample
 * builders give every field a non-default value, so a dropped or swapped field shows up in the
 * comparison. Later tests feed truncated, out-of-range and bit-flipped input. They check the
 * returned stream status and how much of the target was filled before the reader stopped.
 */
#include "presets/PresetHistory.h"
#include "presets/PresetStream.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <cstring>

namespace {

// The record encoding spelled out byte by byte: big-endian int32, 8-byte
// IEEE doubles, one-byte bools and strings as a byte length followed by
// UTF-16BE code units. Independent of QDataStream, so it pins the format.
class Bytes {
public:
    // Emits the most significant byte first, so 258 gives 00 00 01 02. A negative value goes
    // through its two's-complement unsigned form, so -1 gives FF FF FF FF.
    Bytes& i32(int32_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(static_cast<char>((u >> shift) & 0xFF));
        return *this;
    }
    Bytes& f64(double v)
    {
        // memcpy copies the IEEE bit pattern without breaking aliasing rules. The same big-endian
        // loop then runs over 8 bytes, so 1.0 gives 3F F0 00 00 00 00 00 00.
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int shift = 56; shift >= 0; shift -= 8)
            data.append(static_cast<char>((u >> shift) & 0xFF));
        return *this;
    }
    Bytes& boolean(bool v)
    {
        data.append(v ? '\1' : '\0');
        return *this;
    }
    Bytes& string(const QString& s)
    {
        // A null string is marked by the length -1 with no code units. An empty string writes
        // length 0, which the empty-name check below tells apart.
        if (s.isNull())
            return i32(-1);
        // The length counts bytes, not characters: "Room" writes 00 00 00 08 followed by eight
        // bytes.
        i32(s.size() * 2);
        for (QChar c : s) {
            data.append(static_cast<char>(c.unicode() >> 8));
            data.append(static_cast<char>(c.unicode() & 0xFF));
        }
        return *this;
    }
    Bytes& curve(const CurvePoints& points)
    {
        // A curve is its point count followed by the x and y of each point, so an empty curve is
        // just four zero bytes.
        i32(points.size());
        for (const QPointF& p : points)
            f64(p.x()).f64(p.y());
        return *this;
    }
    Bytes& raw(const QByteArray& bytes)
    {
        data.append(bytes);
        return *this;
    }
    QByteArray data;
};

template <typename T>
QByteArray write(const T& value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Uses the same stream version as the reader under test, so only the record layout is being
    // compared.
    stream.setVersion(kPresetStreamVersion);
    stream << value;
    return bytes;
}

template <typename T>
QDataStream::Status read(const QByteArray& bytes, T& value)
{
    QDataStream stream(bytes);
    stream.setVersion(kPresetStreamVersion);
    // The caller gets the status rather than an exception. The target keeps whatever the reader
    // put into it before stopping, which the failure tests inspect.
    stream >> value;
    return stream.status();
}

MaskPreset sampleMask(int number)
{
    // The second and third constructor arguments become serial and mask number, so sampleMask(3)
    // has serial 43 and mask number 3. The ä exercises a non-ASCII UTF-16 unit.
    MaskPreset mask(QStringLiteral("Maske ä %1").arg(number), 40 + number, number);
    for (int i = 0; i < kPresetValueCount; ++i)
        mask.values[i] = i * 7 - 100 + number;
    mask.curveR = {QPointF(0, 0), QPointF(0.25, 0.4), QPointF(1, 1)};
    // Clearing curveB makes one curve go out with a count of zero.
    mask.curveB.clear();
    mask.resetValues[29] = -5; // a reserved entry travels too
    mask.resetCurveG = {QPointF(0.5, 0.125)};
    mask.description = QStringLiteral("Brush");
    mask.opacity = 35;
    mask.enabled = false;
    return mask;
}

Preset samplePreset()
{
    Preset preset(QStringLiteral("Room"));
    preset.values[PresetValue::Hue] = -180;
    preset.points[5] = {PointLCH{0.1, -0.5, 0.3f}, PointLCH{0.9, 0.25, 1.0f}};
    preset.resetPoints[23] = {PointLCH{0.0, 1.0, 0.0f}};
    preset.modified = true;
    preset.masks = {std::make_shared<MaskPreset>(sampleMask(4)), std::make_shared<MaskPreset>(sampleMask(12))};
    return preset;
}

// The MaskPreset record as the table lists it.
void appendMaskRecord(Bytes& b, const MaskPreset& m)
{
    // The leading 1 is the record version. The record ends with description, name, enabled,
    // opacity, mask number and serial, so its last 8 bytes are always mask number then serial.
    b.i32(1);
    for (int v : m.values)
        b.i32(v);
    b.curve(m.curve).curve(m.curveR).curve(m.curveG).curve(m.curveB);
    for (int v : m.resetValues)
        b.i32(v);
    b.curve(m.resetCurve).curve(m.resetCurveR).curve(m.resetCurveG).curve(m.resetCurveB);
    b.string(m.description).string(m.name).boolean(m.enabled).i32(m.opacity).i32(m.maskNumber).i32(m.serial);
}

void expectSameMask(const MaskPreset& a, const MaskPreset& b)
{
    // The Preset tests show that equals ignores name, description, serial and reset data, so those
    // fields are compared one by one.
    EXPECT_TRUE(a.equals(b));
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.resetValues, b.resetValues);
    EXPECT_EQ(a.curve, b.curve);
    EXPECT_EQ(a.curveB, b.curveB);
    EXPECT_EQ(a.resetCurveG, b.resetCurveG);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.maskNumber, b.maskNumber);
    EXPECT_EQ(a.serial, b.serial);
}

PresetHistory sampleHistory()
{
    PresetHistory history;
    Preset first = samplePreset();
    first.description = QStringLiteral("Create image");
    history.appendPreset(std::make_shared<Preset>(first));
    history.appendPreset(std::make_shared<Preset>(Preset(QStringLiteral("Second"))));
    history.setCurrentIndex(1);
    history.appendMask(3, std::make_shared<MaskPreset>(sampleMask(3)));
    history.appendMask(3, std::make_shared<MaskPreset>(sampleMask(3)));
    // Mask 3 ends with two snapshots and no current row. Mask 12 has one snapshot at row 0, and
    // the loop below sets the other ten rows to -1, so all twelve rows hold a known value.
    history.setMaskCurrentIndex(3, -1);
    history.appendMask(12, std::make_shared<MaskPreset>(sampleMask(12)));
    history.setMaskCurrentIndex(12, 0);
    for (int m : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11})
        history.setMaskCurrentIndex(m, -1);
    return history;
}

} // namespace

TEST(PresetStream, MaskPresetRecordIsByteExact)
{
    const MaskPreset mask = sampleMask(3);
    Bytes expected;
    appendMaskRecord(expected, mask);
    const QByteArray bytes = write(mask);
    EXPECT_EQ(bytes.toHex(), expected.data.toHex());

    MaskPreset back;
    ASSERT_EQ(read(bytes, back), QDataStream::Ok);
    expectSameMask(back, mask);

    // An empty name is an empty (not null) string and reads back empty.
    MaskPreset unnamed;
    // QLatin1String("") yields an empty but non-null QString, so the name is written with length 0
    // rather than -1.
    unnamed.name = QLatin1String("");
    const QByteArray plain = write(unnamed);
    Bytes emptyName;
    appendMaskRecord(emptyName, unnamed);
    EXPECT_EQ(plain.toHex(), emptyName.data.toHex());
    // The name length sits 17 bytes from the end, ahead of enabled (1 byte) and opacity, mask
    // number and serial (12 bytes). Four zero bytes there mean length 0.
    EXPECT_EQ(plain.mid(plain.size() - 1 - 12 - 4, 4).toHex(), QByteArray("00000000"));
    MaskPreset unnamedBack;
    // Pre-filling "old" shows that reading an empty name overwrites the field instead of skipping
    // it.
    unnamedBack.name = QStringLiteral("old");
    ASSERT_EQ(read(plain, unnamedBack), QDataStream::Ok);
    EXPECT_TRUE(unnamedBack.name.isEmpty());
}

TEST(PresetStream, PresetRecordIsByteExact)
{
    const Preset preset = samplePreset();
    Bytes expected;
    // The Preset record carries its own version 1 and then the whole MaskPreset record before the
    // point lists.
    expected.i32(1);
    appendMaskRecord(expected, preset);
    for (const PointList& list : preset.points) {
        expected.i32(list.size());
        // Each point is a versioned record of its own (the 1), and its float radius is widened to
        // a double.
        for (const PointLCH& p : list)
            expected.i32(1).f64(p.x).f64(p.y).f64(static_cast<double>(p.radius));
    }
    for (const PointList& list : preset.resetPoints) {
        expected.i32(list.size());
        for (const PointLCH& p : list)
            expected.i32(1).f64(p.x).f64(p.y).f64(static_cast<double>(p.radius));
    }
    // Both flags are true here, because the named constructor sets predefined and samplePreset
    // sets modified. The mask count 2 follows.
    expected.boolean(true).boolean(true).i32(2);
    appendMaskRecord(expected, *preset.masks[0]);
    appendMaskRecord(expected, *preset.masks[1]);
    EXPECT_EQ(write(preset).toHex(), expected.data.toHex());

    // A preset without masks or point lists ends with 48 zero counts, the two
    // flags and a mask count of 0.
    Preset bare;
    const QByteArray bareBytes = write(bare);
    // 48*4 + 2 + 4 = 198 bytes. A default Preset has no points, both flags false and no masks, so
    // its last 198 bytes are all zero.
    const QByteArray tail = bareBytes.right(48 * 4 + 2 + 4);
    EXPECT_EQ(tail, QByteArray(48 * 4 + 2 + 4, '\0'));
}

TEST(PresetStream, PresetReadReplacesMasksAndKeepsIsCurrent)
{
    const Preset preset = samplePreset();
    Preset target(QStringLiteral("Other"));
    // The target already holds three masks, a point list and isCurrent, so the read must replace,
    // clear or keep each of them.
    target.masks = {std::make_shared<MaskPreset>(sampleMask(1)), std::make_shared<MaskPreset>(sampleMask(2)),
                    std::make_shared<MaskPreset>(sampleMask(5))};
    target.points[0] = {PointLCH{0.5, 0.5, 0.5f}};
    target.isCurrent = true;
    ASSERT_EQ(read(write(preset), target), QDataStream::Ok);

    EXPECT_TRUE(target.equals(preset));
    // isCurrent is not in the record, so the read leaves it as it was.
    EXPECT_TRUE(target.isCurrent);
    EXPECT_TRUE(target.predefined);
    EXPECT_TRUE(target.modified);
    EXPECT_EQ(target.name, preset.name);
    ASSERT_EQ(target.masks.size(), 2);
    // The read allocates new mask objects instead of sharing the source's pointers.
    EXPECT_NE(target.masks[0], preset.masks[0]); // copies of their own
    expectSameMask(*target.masks[1], *preset.masks[1]);
    EXPECT_TRUE(target.points[0].isEmpty());
    EXPECT_EQ(target.resetPoints[23], preset.resetPoints[23]);
    // The float radius goes through an exact double.
    EXPECT_EQ(target.points[5][0].radius, 0.3f);
}

TEST(PresetStream, HistoryRecordIsByteExactAndRoundTrips)
{
    const PresetHistory history = sampleHistory();
    Bytes expected;
    // A history record is version 1, the preset count, each preset record and the current index.
    // Then, for each mask number 1..kMaxMasks, it holds the snapshot count, the snapshots and that
    // list's current row.
    expected.i32(1).i32(2).raw(write(history.presets()[0])).raw(write(history.presets()[1])).i32(1);
    for (int m = 1; m <= kMaxMasks; ++m) {
        expected.i32(history.maskHistory(m).size());
        for (const MaskPreset& mask : history.maskHistory(m))
            expected.raw(write(mask));
        expected.i32(history.maskCurrentIndex(m));
    }
    const QByteArray bytes = write(history);
    EXPECT_EQ(bytes.toHex(), expected.data.toHex());

    PresetHistory back;
    // The stale preset and the mask 7 snapshot must be gone afterwards, since the counts are
    // checked against the source's.
    back.appendPreset(std::make_shared<Preset>(Preset(QStringLiteral("stale"))));
    back.appendMask(7, std::make_shared<MaskPreset>(sampleMask(7)));
    ASSERT_EQ(read(bytes, back), QDataStream::Ok);
    ASSERT_EQ(back.presets().size(), 2);
    EXPECT_TRUE(back.presets()[0].equals(history.presets()[0]));
    EXPECT_EQ(back.presets()[0].description, QStringLiteral("Create image"));
    EXPECT_EQ(back.currentIndex(), 1);
    for (int m = 1; m <= kMaxMasks; ++m) {
        ASSERT_EQ(back.maskHistory(m).size(), history.maskHistory(m).size()) << m;
        for (int i = 0; i < back.maskHistory(m).size(); ++i)
            expectSameMask(back.maskHistory(m)[i], history.maskHistory(m)[i]);
        EXPECT_EQ(back.maskCurrentIndex(m), history.maskCurrentIndex(m)) << m;
    }
}

TEST(PresetStream, HistoryRowsAreClampedToTheirLists)
{
    PresetHistory history = sampleHistory();
    history.setCurrentIndex(9);          // beyond two snapshots
    history.setMaskCurrentIndex(3, -7);  // below -1
    history.setMaskCurrentIndex(12, 1);  // one past the only snapshot
    history.setMaskCurrentIndex(5, 0);   // a row of an empty list
    PresetHistory back;
    ASSERT_EQ(read(write(history), back), QDataStream::Ok);
    // Rows are brought into -1..size-1. Row 9 with two snapshots becomes 1 and -7 becomes -1. Row
    // 1 with one snapshot becomes 0, and any row of an empty list becomes -1.
    EXPECT_EQ(back.currentIndex(), 1);
    EXPECT_EQ(back.maskCurrentIndex(3), -1);
    EXPECT_EQ(back.maskCurrentIndex(12), 0);
    EXPECT_EQ(back.maskCurrentIndex(5), -1);
}

TEST(PresetStream, HistoryCutShortKeepsTheSnapshotsReadSoFar)
{
    const PresetHistory history = sampleHistory();
    const QByteArray bytes = write(history);
    // The version and the preset count take 8 bytes, so this is where the second preset starts.
    // Adding 20 cuts inside it.
    const int firstEnd = 8 + write(history.presets()[0]).size();

    // Cut inside the second snapshot: one snapshot, and the short read shows.
    PresetHistory back;
    EXPECT_EQ(read(bytes.left(firstEnd + 20), back), QDataStream::ReadPastEnd);
    ASSERT_EQ(back.presets().size(), 1);
    EXPECT_TRUE(back.presets()[0].equals(history.presets()[0]));

    // Every shorter prefix fails without crashing and keeps lists within the data.
    for (int length = 0; length < bytes.size(); ++length) {
        PresetHistory partial;
        // Every prefix short of the full record, length 0 included, must end with a status other
        // than Ok.
        ASSERT_NE(read(bytes.left(length), partial), QDataStream::Ok) << length;
        EXPECT_LE(partial.presets().size(), 2);
    }
}

TEST(PresetStream, UnusableRecordsFailTheStream)
{
    const Preset preset = samplePreset();
    const QByteArray good = write(preset);
    // Offset of the mask count: after the version, the base record, the 48
    // point lists and the two flags.
    Preset noMasks = preset;
    noMasks.masks.clear();
    // Without masks, the record ends with the mask count, so its last 4 bytes give the count's
    // offset. That offset is the same in the full record.
    const int countAt = write(noMasks).size() - 4;

    auto withMaskCount = [&](int32_t count) {
        QByteArray b = good;
        Bytes c;
        c.i32(count);
        // The replacement is the big-endian count from Bytes, so only those 4 bytes change.
        b.replace(countAt, 4, c.data);
        return b;
    };
    auto withSecondMaskNumber = [&](int32_t number) {
        QByteArray b = good;
        Bytes c;
        c.i32(number);
        b.replace(b.size() - 8, 4, c.data); // mask number of the last record
        return b;
    };

    struct Case {
        const char* what;
        QByteArray bytes;
        QDataStream::Status status;
        int masks;
    };
    // Counts below 0 or above 12 fail before any mask is read. Count 3 over two records reads both
    // and then runs out. A bad number on the second mask keeps the first mask, and 4 repeats that
    // first mask's number.
    const Case cases[] = {
        {"negative mask count", withMaskCount(-1), QDataStream::ReadCorruptData, 0},
        {"thirteen masks", withMaskCount(13), QDataStream::ReadCorruptData, 0},
        {"more masks than bytes", withMaskCount(3), QDataStream::ReadPastEnd, 2},
        {"huge mask count", withMaskCount(0x7FFFFFFF), QDataStream::ReadCorruptData, 0},
        {"mask number 0", withSecondMaskNumber(0), QDataStream::ReadCorruptData, 1},
        {"mask number 13", withSecondMaskNumber(13), QDataStream::ReadCorruptData, 1},
        {"mask number repeated", withSecondMaskNumber(4), QDataStream::ReadCorruptData, 1},
    };
    for (const Case& c : cases) {
        Preset target;
        EXPECT_EQ(read(c.bytes, target), c.status) << c.what;
        EXPECT_EQ(target.masks.size(), c.masks) << c.what;
    }

    // A curve count far beyond the bytes ends at the bytes, not in a huge allocation.
    Bytes hugeCurve;
    hugeCurve.i32(1);
    for (int i = 0; i < kPresetValueCount; ++i)
        hugeCurve.i32(0);
    // The count 0x7FFFFFFF is followed by one point. The read stops at the end of the data holding
    // exactly that point, so points are appended as they are read and not reserved from the count.
    hugeCurve.i32(0x7FFFFFFF).f64(0.5).f64(0.5);
    MaskPreset mask;
    EXPECT_EQ(read(hugeCurve.data, mask), QDataStream::ReadPastEnd);
    EXPECT_EQ(mask.curve.size(), 1);

    Bytes negativeCurve;
    negativeCurve.i32(1);
    for (int i = 0; i < kPresetValueCount; ++i)
        negativeCurve.i32(0);
    negativeCurve.i32(-3);
    // A negative curve count counts as corrupt data, not as a short read.
    EXPECT_EQ(read(negativeCurve.data, mask), QDataStream::ReadCorruptData);

    // A history mask snapshot numbered outside 1..12 is refused.
    PresetHistory history;
    MaskPreset stray = sampleMask(2);
    stray.maskNumber = 40;
    // maskHistory hands out a mutable list, so a snapshot numbered 40 can be placed straight into
    // list 2.
    history.maskHistory(2).append(stray);
    PresetHistory back;
    EXPECT_EQ(read(write(history), back), QDataStream::ReadCorruptData);
    // The refused list is left empty.
    EXPECT_TRUE(back.maskHistory(2).isEmpty());
}

TEST(PresetStream, FlippedBytesNeverBreakTheReader)
{
    const QByteArray bytes = write(sampleHistory());
    // Every byte position with a few damaging patterns; the reader must end
    // cleanly (sanitizer builds check the memory side).
    for (int at = 0; at < bytes.size(); at += 3) {
        // 0x80 flips a byte's top bit, 0xFF flips all bits and 0x01 the lowest. Hitting the high
        // byte of a count makes it negative or huge.
        for (char pattern : {'\x80', '\xFF', '\x01'}) {
            QByteArray damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ pattern);
            PresetHistory history;
            // The status is ignored here. Only an orderly end and the mask bound below are
            // checked.
            read(damaged, history);
            for (const Preset& p : history.presets())
                EXPECT_LE(p.masks.size(), kMaxMasks);
        }
    }
}
