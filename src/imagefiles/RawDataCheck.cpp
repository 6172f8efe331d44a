#include "imagefiles/RawDataCheck.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// LibRaw's own bound on the markers before the start of scan.
constexpr int kMaxHeaderMarkers = 1024;

bool readAt(QIODevice& file, qint64 at, void* out, qint64 count)
{
    return at >= 0 && count >= 0 && at <= file.size() - count && file.seek(at) &&
           file.read(static_cast<char*>(out), count) == count;
}

// Huffman tables of class 0, the only class a lossless scan codes with: their
// 16 code counts and their symbols, by destination.
struct HuffmanTables {
    QByteArray table[4];
    bool defined[4] = {false, false, false, false};
};

const char* readHuffmanTables(const unsigned char* data, int length, HuffmanTables& tables)
{
    for (int at = 0; at < length;) {
        const int tableClass = data[at] >> 4, destination = data[at] & 15;
        if (tableClass > 1 || destination > 3)
            return "a Huffman table is of no class or destination a scan can use";
        if (at + 17 > length)
            return "a Huffman table is cut short";
        const unsigned char* counts = data + at + 1;
        int codes = 0;
        // Codes left unassigned at each length: a prefix code never takes
        // more than the lengths offer.
        qint64 free = 1;
        for (int bits = 1; bits <= 16; ++bits) {
            codes += counts[bits - 1];
            free = free * 2 - counts[bits - 1];
            if (free < 0)
                return "a Huffman table holds more codes than a prefix code can";
        }
        if (codes < 1 || codes > 256)
            return "a Huffman table holds no codes or more than 256";
        if (at + 17 + codes > length)
            return "a Huffman table's symbols are cut short";
        if (tableClass == 0) {
            // A lossless difference is coded in 0 to 16 bits.
            if (std::any_of(counts + 16, counts + 16 + codes, [](unsigned char s) { return s > 16; }))
                return "a Huffman table codes differences of more than 16 bits";
            tables.table[destination] = QByteArray(reinterpret_cast<const char*>(counts), 16 + codes);
            tables.defined[destination] = true;
        }
        at += 17 + codes;
    }
    return nullptr;
}

// Reads the header of the stream at `at`; `budget` (when given) is the count
// of header bytes the caller still lets it read, spent as it reads.
const char* headerProblem(QIODevice& file, qint64 at, LosslessJpegFrame* out, qint64* budget)
{
    unsigned char start[2];
    if (!readAt(file, at, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
        return "it does not start with a start-of-image marker";
    qint64 position = at + 2;
    LosslessJpegFrame frame;
    HuffmanTables tables;
    std::vector<unsigned char> body;
    for (int markers = 0; markers < kMaxHeaderMarkers; ++markers) {
        unsigned char head[4];
        if (!readAt(file, position, head, 4) || head[0] != 0xFF)
            return "a marker is missing before the start of scan";
        const int marker = head[1];
        const int length = head[2] << 8 | head[3];
        if (marker == 0 || length < 2 || position + 2 + length > file.size())
            return "a marker segment runs past the end of the file";
        const bool read = marker == 0xC3 || marker == 0xC4 || marker == 0xDA;
        if (budget) {
            *budget -= 4 + (read ? length - 2 : 0);
            if (*budget < 0)
                return "its headers overlap other streams' headers";
        }
        if (read) {
            body.resize(size_t(length - 2));
            if (!readAt(file, position + 4, body.data(), length - 2))
                return "a marker segment cannot be read";
        }
        const unsigned char* b = body.data();
        if (marker == 0xC3) {
            if (frame.components > 0)
                return "it has two frame headers";
            if (length < 2 + 6)
                return "its frame header is cut short";
            frame.precision = b[0];
            frame.height = b[1] << 8 | b[2];
            frame.width = b[3] << 8 | b[4];
            frame.components = b[5];
            if (frame.precision < 2 || frame.precision > 16)
                return "its frame's precision is not 2 to 16 bits";
            if (frame.height < 1 || frame.width < 1)
                return "its frame has no samples";
            if (frame.components < 1 || frame.components > 4 || length != 2 + 6 + 3 * frame.components)
                return "its frame has no, or more than 4, components";
            // The decoder takes one sample of each component per column.
            for (int c = 0; c < frame.components; ++c)
                if (b[6 + 3 * c + 1] != 0x11)
                    return "a component of its frame is subsampled";
        } else if (marker == 0xC4) {
            if (const char* problem = readHuffmanTables(b, length - 2, tables))
                return problem;
        } else if (marker == 0xDA) {
            if (frame.components == 0)
                return "its scan has no frame";
            const int count = length > 2 ? b[0] : 0;
            if (count != frame.components || length != 2 + 1 + 2 * count + 3)
                return "its scan does not code every component of its frame";
            // The decoder codes component c with the table of the highest
            // destination up to c that is defined, whatever the scan names.
            if (!tables.defined[0])
                return "its Huffman table 0 is missing";
            for (int c = 0; c < count; ++c) {
                const int named = b[2 + 2 * c] >> 4;
                if (named > 3 || !tables.defined[named])
                    return "its scan names a Huffman table that is missing";
                int taken = std::min(c, 3);
                while (!tables.defined[taken])
                    --taken;
                if (tables.table[taken] != tables.table[named])
                    return "its scan names a Huffman table the decoder does not take";
            }
            const int predictor = b[1 + 2 * count], pointTransform = b[3 + 2 * count] & 15;
            if (predictor < 1 || predictor > 7)
                return "its scan's predictor is not 1 to 7";
            if (pointTransform >= frame.precision)
                return "its scan's point transform leaves no bits";
            if (out)
                *out = frame;
            return nullptr;
        } else if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return "its frame is not lossless with Huffman coding";
        } else if (marker == 0xD8 || marker == 0xD9) {
            return "it has no header";
        }
        position += 2 + length;
    }
    return "it has too many markers before the start of scan";
}

// The size the stream's frame gives the decoder against the tile it fills.
const char* frameProblem(const LosslessJpegFrame& frame, const DngDataLayout& layout)
{
    if (layout.positions <= 0)
        return nullptr;
    const qint64 rowSamples = qint64(frame.width) * frame.components;
    // A CFA stream may code a tile of W x H samples as W/2 x H of 2
    // components, or 2W x H/2 of 1: the decoder lays a coded row's samples
    // one per position along the tile's rows. Other data takes all its
    // components at each position.
    const qint64 rowPositions = layout.cfa ? rowSamples : frame.width;
    if (layout.cfa && layout.samplesPerPixel != 1)
        return "its colour-filter data has more than 1 sample per pixel";
    if (rowPositions * layout.samplesPerPixel != rowSamples)
        return "its frame's components are not the samples of its pixels";
    if (rowPositions * frame.height != layout.positions)
        return "its frame's size is not its tile's";
    // LibRaw takes a coded row of CFA components that is the frame's width
    // divided by the component count for another packing and reads that
    // many rows' worth from it: garbage.
    if (layout.cfa && frame.components > 1 && rowSamples * frame.components == layout.frameWidth)
        return "its components are packed in a way the decoder misreads";
    return nullptr;
}

} // namespace

const char* losslessJpegProblem(QIODevice& file, qint64 at, LosslessJpegFrame* frame)
{
    return headerProblem(file, at, frame, nullptr);
}

const char* dngDataProblem(QIODevice& file, const DngDataLayout& layout)
{
    const qint64 size = file.size();
    if (layout.offset < 0 || layout.offset >= size)
        return "its image data starts outside the file";
    if (layout.tiles <= 0) {
        if (layout.bytes > size - layout.offset)
            return "its image data ends outside the file";
        if (!layout.losslessJpeg)
            return nullptr;
        LosslessJpegFrame frame;
        if (const char* problem = losslessJpegProblem(file, layout.offset, &frame))
            return problem;
        return frameProblem(frame, layout);
    }
    if (layout.tiles > (size - layout.offset) / 4)
        return "its list of tiles ends outside the file";
    std::vector<unsigned char> list(size_t(layout.tiles) * 4);
    if (!readAt(file, layout.offset, list.data(), qint64(list.size())))
        return "its list of tiles cannot be read";
    // Headers of tiles that lie apart in the file add up to less than the
    // file; only headers that overlap, which no writer makes, could make
    // reading them cost more. Tiles that share their data are read once.
    qint64 budget = size;
    std::set<qint64> checked;
    for (size_t i = 0; i < list.size(); i += 4) {
        const unsigned char* w = list.data() + i;
        const qint64 tile = layout.bigEndian ? qint64(w[0]) << 24 | w[1] << 16 | w[2] << 8 | w[3]
                                             : qint64(w[3]) << 24 | w[2] << 16 | w[1] << 8 | w[0];
        if (tile >= size)
            return "a tile starts outside the file";
        if (!layout.losslessJpeg || !checked.insert(tile).second)
            continue;
        LosslessJpegFrame frame;
        if (headerProblem(file, tile, &frame, &budget) || frameProblem(frame, layout))
            return "a tile's lossless-JPEG header cannot be decoded as what it says";
    }
    return nullptr;
}

namespace {

// TIFF tags the checks read.
enum : quint16 {
    kNewSubFileType = 254,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kCfaRepeatPatternDim = 33421,
    kCfaPattern = 33422,
    kUniqueCameraModel = 50708,
    kCfaPlaneColor = 50710,
    kLinearizationTable = 50712,
};
constexpr quint32 kPhotometricCfa = 32803;
constexpr quint16 kTypeShort = 3;

// Directories read at most, and how deep SubIFDs nest: beyond any DNG's.
constexpr int kMaxDirectories = 64;
constexpr int kMaxSubIfdDepth = 4;

struct TiffEntry {
    quint16 type = 0;
    quint32 count = 0;
    qint64 valueAt = 0; // where its values lie: the entry's own field or the offset it holds
};
using TiffDirectory = std::map<quint16, TiffEntry>;

class TiffReader {
public:
    explicit TiffReader(QIODevice& file) : file(file) {}

    // Reads the header and every directory reachable from IFD0; false when
    // the file is no TIFF.
    bool read()
    {
        unsigned char header[8];
        if (!readAt(file, 0, header, 8))
            return false;
        if (header[0] == 'I' && header[1] == 'I')
            bigEndian = false;
        else if (header[0] == 'M' && header[1] == 'M')
            bigEndian = true;
        else
            return false;
        if (word16(header + 2) != 42)
            return false;
        readChain(word32(header + 4), 0);
        return !directories.empty();
    }

    // The values of an entry of 8-, 16- or 32-bit integers, at most `limit`
    // of them; false for other types or values outside the file.
    bool values(const TiffEntry& entry, std::vector<quint32>& out, quint32 limit) const
    {
        const int size = elementSize(entry.type);
        if (entry.type != 1 && entry.type != 3 && entry.type != 4 && entry.type != 7 && entry.type != 13)
            return false;
        const quint32 count = std::min(entry.count, limit);
        // Values that cannot lie inside the file are refused before any room is made for them.
        if (entry.valueAt < 0 || qint64(count) * size > file.size() - entry.valueAt)
            return false;
        std::vector<unsigned char> bytes(size_t(count) * size_t(size));
        if (!readAt(file, entry.valueAt, bytes.data(), qint64(bytes.size())))
            return false;
        out.resize(count);
        for (quint32 i = 0; i < count; ++i) {
            const unsigned char* p = bytes.data() + size_t(i) * size_t(size);
            out[i] = size == 1 ? p[0] : size == 2 ? word16(p) : word32(p);
        }
        return true;
    }

    // The first value of an integer entry; `fallback` when absent or unreadable.
    quint32 value(const TiffDirectory& directory, quint16 tag, quint32 fallback) const
    {
        const auto found = directory.find(tag);
        std::vector<quint32> v;
        return found != directory.end() && values(found->second, v, 1) && !v.empty() ? v[0] : fallback;
    }

    // Where LibRaw takes the directory's image data to start: the first
    // strip, the list of tiles, or a single tile itself. -1 without data.
    qint64 dataOffset(const TiffDirectory& directory) const
    {
        unsigned char word[4];
        for (const quint16 tag : {kTileOffsets, kStripOffsets}) {
            const auto found = directory.find(tag);
            if (found == directory.end())
                continue;
            if (tag == kTileOffsets && found->second.count > 1)
                return found->second.valueAt;
            return readAt(file, found->second.valueAt, word, 4) ? qint64(word32(word)) : -1;
        }
        return -1;
    }

    std::vector<TiffDirectory> directories;

private:
    static int elementSize(quint16 type)
    {
        // By type as LibRaw sizes them (an unknown type as bytes).
        static const char sizes[] = "11124811248484";
        return type < 14 ? sizes[type] - '0' : 1;
    }

    quint16 word16(const unsigned char* p) const { return bigEndian ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]); }

    quint32 word32(const unsigned char* p) const
    {
        return bigEndian ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                         : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

    void readChain(qint64 offset, int depth)
    {
        while (offset > 0 && int(directories.size()) < kMaxDirectories && visited.insert(offset).second) {
            unsigned char countBytes[2];
            if (!readAt(file, offset, countBytes, 2))
                return;
            const int count = word16(countBytes);
            std::vector<unsigned char> entries(size_t(count) * 12 + 4);
            if (!readAt(file, offset + 2, entries.data(), qint64(entries.size())))
                return;
            TiffDirectory directory;
            for (int i = 0; i < count; ++i) {
                const unsigned char* e = entries.data() + size_t(i) * 12;
                TiffEntry entry;
                entry.type = word16(e + 2);
                entry.count = word32(e + 4);
                const qint64 bytes = qint64(entry.count) * elementSize(entry.type);
                entry.valueAt = bytes > 4 ? qint64(word32(e + 8)) : offset + 2 + i * 12 + 8;
                directory.emplace(word16(e), entry);
            }
            directories.push_back(directory);
            const auto subIfds = directory.find(kSubIfds);
            std::vector<quint32> children;
            if (depth < kMaxSubIfdDepth && subIfds != directory.end() &&
                values(subIfds->second, children, kMaxDirectories))
                for (const quint32 child : children)
                    readChain(child, depth + 1);
            offset = word32(entries.data() + size_t(count) * 12);
        }
    }

    QIODevice& file;
    bool bigEndian = false;
    std::set<qint64> visited;
};

const char* rawDirectoryProblem(const TiffReader& tiff, const TiffDirectory& raw, const DngTagView& view)
{
    if (tiff.value(raw, kPhotometric, 0) == kPhotometricCfa) {
        if (tiff.value(raw, kSamplesPerPixel, 1) != 1)
            return "its colour-filter image has more than 1 sample per pixel";
        // The pattern holds the colour of each site; CFAPlaneColor lists
        // the colours of the planes (red, green and blue when absent). A
        // pattern without one of them never measures that colour.
        const auto pattern = raw.find(kCfaPattern);
        if (pattern != raw.end()) {
            std::vector<quint32> planes{0, 1, 2}, sites;
            const auto planeColours = raw.find(kCfaPlaneColor);
            if (planeColours != raw.end() && !tiff.values(planeColours->second, planes, 16))
                return "its colour planes cannot be read";
            if (!tiff.values(pattern->second, sites, 256))
                return "its CFA pattern cannot be read";
            for (const quint32 colour : planes)
                if (std::find(sites.begin(), sites.end(), colour) == sites.end())
                    return "its CFA pattern lacks a colour";
            for (const quint32 site : sites)
                if (std::find(planes.begin(), planes.end(), site) == planes.end())
                    return "its CFA pattern holds a colour it has no plane for";
        }
    }
    if (view.tiles > 0) {
        const auto offsets = raw.find(kTileOffsets);
        if (offsets == raw.end() || qint64(offsets->second.count) < view.tiles)
            return "its tiles do not cover its image";
    }
    const auto table = raw.find(kLinearizationTable);
    if (table != raw.end()) {
        std::vector<quint32> entries;
        if (table->second.type != kTypeShort || !tiff.values(table->second, entries, 65536))
            return "its linearization table cannot be read";
        if (entries.size() < 2 || entries.back() <= entries.front())
            return "its linearization table does not rise";
    }
    return nullptr;
}

// The directory LibRaw decodes is the one whose data it reads; when several
// claim the same data, a full-size one rather than a preview. Null when none.
const TiffDirectory* rawDirectoryAt(const TiffReader& tiff, qint64 dataOffset)
{
    const TiffDirectory* raw = nullptr;
    for (const TiffDirectory& directory : tiff.directories)
        if (tiff.dataOffset(directory) == dataOffset && (!raw || (tiff.value(*raw, kNewSubFileType, 0) & 1)))
            raw = &directory;
    return raw;
}

// Copies `count` bits from the start of `from` into `to` from bit `at` on,
// the most significant bit of a byte first; the bits of `to` before `at`
// stay, those after the copy may change.
void copyBits(unsigned char* to, qint64 at, const unsigned char* from, qint64 count)
{
    unsigned char* out = to + at / 8;
    const int shift = int(at % 8);
    const qint64 bytes = (count + 7) / 8;
    if (shift == 0) {
        std::memcpy(out, from, size_t(bytes));
        return;
    }
    out[0] = static_cast<unsigned char>((out[0] & (0xFF00 >> shift)) | from[0] >> shift);
    for (qint64 i = 1; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(from[i - 1] << (8 - shift) | from[i] >> shift);
    if (shift + count > bytes * 8)
        out[bytes] = static_cast<unsigned char>(from[bytes - 1] << (8 - shift));
}

} // namespace

const char* dngTagProblem(QIODevice& file, const DngTagView& view)
{
    TiffReader tiff(file);
    if (!tiff.read())
        return nullptr;
    if (!view.dngVersion)
        return tiff.directories.front().count(kUniqueCameraModel) ? "its DNG version is missing" : nullptr;
    const TiffDirectory* raw = rawDirectoryAt(tiff, view.dataOffset);
    return raw ? rawDirectoryProblem(tiff, *raw, view) : nullptr;
}

const char* uncompressedDngProblem(QIODevice& file, const UncompressedDngFrame& frame, UncompressedDngData& data)
{
    data = UncompressedDngData();
    TiffReader tiff(file);
    if (!tiff.read())
        return nullptr;
    const TiffDirectory* raw = rawDirectoryAt(tiff, frame.dataOffset);
    if (!raw)
        return nullptr;
    if (frame.bits < 1 || frame.bits > 16)
        return "its samples are not 1 to 16 bits";
    if (frame.width < 1 || frame.height < 1 || frame.samplesPerPixel < 1)
        return "its frame has no samples";
    if (frame.samplesPerPixel > 1 && tiff.value(*raw, kPlanarConfiguration, 1) != 1)
        return "its samples lie in planes, which the decoder takes for pixels";

    // Tiles are whole, edge tiles too; the last strip holds the rows left.
    const bool tiled = raw->count(kTileOffsets) > 0;
    const qint64 pieceWidth = tiled ? tiff.value(*raw, kTileWidth, 0) : frame.width;
    // No rows to a strip (unset, or 0, which no writer means) is one strip.
    const qint64 rowsPerStrip = tiff.value(*raw, kRowsPerStrip, 0);
    const qint64 pieceRows = tiled ? tiff.value(*raw, kTileLength, 0)
                                   : rowsPerStrip > 0 ? std::min(rowsPerStrip, frame.height) : frame.height;
    if (pieceWidth < 1 || pieceRows < 1)
        return "its tiles have no size";
    const qint64 across = (frame.width + pieceWidth - 1) / pieceWidth;
    const qint64 down = (frame.height + pieceRows - 1) / pieceRows;
    const auto offsetsEntry = raw->find(tiled ? kTileOffsets : kStripOffsets);
    if (offsetsEntry == raw->end())
        return nullptr;
    const TiffEntry& offsets = offsetsEntry->second;
    if (qint64(offsets.count) != across * down)
        return "its strips or tiles are not as many as its size needs";
    std::vector<quint32> starts, counts;
    if (!tiff.values(offsets, starts, offsets.count))
        return "its list of strips or tiles cannot be read";
    const auto byteCounts = raw->find(tiled ? kTileByteCounts : kStripByteCounts);
    if (byteCounts != raw->end() &&
        (byteCounts->second.count != offsets.count || !tiff.values(byteCounts->second, counts, offsets.count)))
        return "its byte counts are not one for each strip or tile";

    const qint64 rowBytes = (pieceWidth * frame.samplesPerPixel * frame.bits + 7) / 8;
    data.pieces.resize(starts.size());
    bool endToEnd = !frame.tiles && pieceWidth == frame.width;
    for (size_t i = 0; i < starts.size(); ++i) {
        UncompressedDngData::Piece& piece = data.pieces[i];
        piece.offset = starts[i];
        piece.left = qint64(i) % across * pieceWidth;
        piece.top = qint64(i) / across * pieceRows;
        piece.width = pieceWidth;
        piece.rows = tiled ? pieceRows : std::min(pieceRows, frame.height - piece.top);
        piece.rowBytes = rowBytes;
        if (piece.rows > (file.size() - piece.offset) / rowBytes)
            return "a strip or tile ends outside the file";
        const qint64 bytes = piece.rows * rowBytes;
        if (!counts.empty() && counts[i] != bytes)
            return "a strip or tile holds other than the bytes its rows need";
        const qint64 expectedAt = i == 0 ? frame.dataOffset : data.pieces[i - 1].offset + data.pieces[i - 1].rows * rowBytes;
        endToEnd = endToEnd && piece.offset == expectedAt;
    }
    data.scattered = !endToEnd;
    return nullptr;
}

QByteArray uncompressedDngRows(QIODevice& file, const UncompressedDngFrame& frame, const UncompressedDngData& data)
{
    const qint64 pixelBits = qint64(frame.samplesPerPixel) * frame.bits;
    const qint64 rowBytes = (frame.width * pixelBits + 7) / 8;
    if (frame.width < 1 || frame.height < 1 || pixelBits < 1 || rowBytes * frame.height > INT_MAX)
        return QByteArray();
    QByteArray rows(int(rowBytes * frame.height), '\0');
    auto* out = reinterpret_cast<unsigned char*>(rows.data());
    std::vector<unsigned char> piece;
    for (const UncompressedDngData::Piece& p : data.pieces) {
        if (p.left >= frame.width || p.top >= frame.height)
            continue;
        const qint64 used = std::min(p.rows, frame.height - p.top);
        const qint64 bits = std::min(p.width, frame.width - p.left) * pixelBits;
        piece.resize(size_t(used * p.rowBytes));
        if (!readAt(file, p.offset, piece.data(), qint64(piece.size())))
            return QByteArray();
        for (qint64 r = 0; r < used; ++r)
            copyBits(out + (p.top + r) * rowBytes, p.left * pixelBits, piece.data() + r * p.rowBytes, bits);
    }
    return rows;
}
