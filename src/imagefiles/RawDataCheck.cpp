#include "imagefiles/RawDataCheck.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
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

// Reads the header of the stream at `at`, whose bytes end before `end`.
const char* headerProblem(QIODevice& file, qint64 at, qint64 end, LosslessJpegFrame* out)
{
    end = std::min(end, file.size());
    const auto readIn = [&file, end](qint64 from, void* to, qint64 count) {
        return from >= 0 && count <= end - from && readAt(file, from, to, count);
    };
    unsigned char start[2];
    if (!readIn(at, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
        return "it does not start with a start-of-image marker";
    qint64 position = at + 2;
    LosslessJpegFrame frame;
    HuffmanTables tables;
    std::vector<unsigned char> body;
    for (int markers = 0; markers < kMaxHeaderMarkers; ++markers) {
        unsigned char head[4];
        if (!readIn(position, head, 4) || head[0] != 0xFF)
            return "a marker is missing before the start of scan";
        const int marker = head[1];
        const int length = head[2] << 8 | head[3];
        if (marker == 0 || length < 2 || position + 2 + length > end)
            return "a marker segment runs past the end of its stream";
        if (marker == 0xC3 || marker == 0xC4 || marker == 0xDA) {
            body.resize(size_t(length - 2));
            if (!readIn(position + 4, body.data(), length - 2))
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

// What a lossless-JPEG stream must fill: `positions` sample positions (its
// tile's width, at most the frame's, times the tile's length, or the whole
// frame for a single stream) of `samplesPerPixel` samples each.
struct StreamFill {
    qint64 positions = 0;
    int samplesPerPixel = 1;
    qint64 frameWidth = 0;
    bool cfa = false;
};

// The size the stream's frame gives the decoder against the tile it fills.
const char* frameProblem(const LosslessJpegFrame& frame, const StreamFill& fill)
{
    const qint64 rowSamples = qint64(frame.width) * frame.components;
    // A CFA stream may code a tile of W x H samples as W/2 x H of 2
    // components, or 2W x H/2 of 1: the decoder lays a coded row's samples
    // one per position along the tile's rows. Other data takes all its
    // components at each position.
    const qint64 rowPositions = fill.cfa ? rowSamples : frame.width;
    if (fill.cfa && fill.samplesPerPixel != 1)
        return "its colour-filter data has more than 1 sample per pixel";
    if (rowPositions * fill.samplesPerPixel != rowSamples)
        return "its frame's components are not the samples of its pixels";
    if (rowPositions * frame.height != fill.positions)
        return "its frame's size is not its tile's";
    // LibRaw takes a coded row of CFA components that is the frame's width
    // divided by the component count for another packing and reads that
    // many rows' worth from it: garbage.
    if (fill.cfa && frame.components > 1 && rowSamples * frame.components == fill.frameWidth)
        return "its components are packed in a way the decoder misreads";
    return nullptr;
}

// TIFF tags the checks read.
enum : quint16 {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kMake = 271,
    kModel = 272,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kSoftware = 305,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kJpegInterchangeFormat = 513,
    kJpegInterchangeFormatLength = 514,
    kExifIfd = 34665,
    kGpsIfd = 34853,
    kInteroperabilityIfd = 40965,
    kCfaPattern = 33422,
    kMakerNote = 37500,
    kDngVersion = 50706,
    kUniqueCameraModel = 50708,
    kCfaPlaneColor = 50710,
    kLinearizationTable = 50712,
    kDngPrivateData = 50740,
    // The preview directory of a Nikon makernote.
    kNikonPreview = 0x11,
    // Tags of the directories in Fuji's RAF files, which LibRaw reads in
    // every TIFF: a directory, the frame's size and depth, its data.
    kRafDirectory = 0xF000,
    kRafWidth = 0xF001,
    kRafHeight = 0xF002,
    kRafBits = 0xF003,
    kRafData = 0xF007,
    kRafDataBytes = 0xF008,
};
constexpr quint32 kPhotometricCfa = 32803;
constexpr quint16 kTypeShort = 3, kTypeLong = 4;

// LibRaw keeps this many directories and reads no further; nor does it read
// a directory of more entries, or more SubIFDs of one entry.
constexpr int kLibRawDirectories = 10;
constexpr quint32 kLibRawMaxEntries = 512;
constexpr quint32 kLibRawMaxSubIfds = 1000;
// Directories LibRaw does not keep (Exif, GPS, interoperability) read only
// for where their entries and values lie.
constexpr int kMaxOtherDirectories = 16;
// LibRaw's bounds on a makernote's entries and on the markers of a JPEG
// stream it probes.
constexpr quint32 kLibRawMaxMakernoteEntries = 1000;
constexpr int kLibRawMaxProbeMarkers = 1024;
// Exif directories, makernotes and probed streams followed in all: LibRaw
// follows each as often as it is pointed at, which a damaged file can make
// endless in all but name; no sound file comes near.
constexpr int kMaxSideRoads = 64;

// Bytes of one element of each type, as LibRaw sizes them (an unknown type
// as bytes); they are TIFF's for every type TIFF defines.
int elementBytes(quint16 type)
{
    static const int sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 2, 8, 8, 8, 8};
    return sizes[type < sizeof sizes / sizeof *sizes ? type : 0];
}

struct TiffEntry {
    quint16 tag = 0, type = 0;
    quint32 count = 0;
    qint64 valueAt = 0; // the entry's own field, or the offset it holds, as LibRaw decides which
    bool passedOver = false; // LibRaw passes over it: its values claim to run far past the end
    bool bigEndian = false;
};

struct TiffDirectory {
    std::vector<TiffEntry> entries; // in the file's order
    qint64 offset = 0;
    // What its offsets count from: 0, or the header of a TIFF inside the
    // file (a JPEG's Exif block, a makernote).
    qint64 base = 0;
    bool bigEndian = false;

    // The entry of a tag whose values LibRaw keeps: the last one it reads.
    const TiffEntry* find(quint16 tag) const
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->tag == tag && !it->passedOver)
                return &*it;
        return nullptr;
    }
};

struct ByteRange {
    qint64 begin = 0, end = 0;
    bool operator<(const ByteRange& other) const { return begin < other.begin; }
};

// What LibRaw takes from a directory it reads: the values it would decode
// the directory's image with, and which tag gave the data's offset.
struct LibRawDirectoryView {
    qint64 width = 0, height = 0, bits = 0, samples = 0, compression = 0;
    qint64 offset = 0;
    qint64 tileWidth = 0, tileLength = 0;
    quint16 offsetTag = 0;
};

// Reads a TIFF's directories in the order and with the rules LibRaw 0.20
// reads them: IFD0's chain from the header, each SubIFD as its entry is met
// (its own successors not followed), no more than LibRaw keeps, bytes past
// the end read as LibRaw's reader leaves them (0xFF).
class TiffReader {
public:
    explicit TiffReader(QIODevice& file) : file(file), size(file.size()) {}

    // False when the file does not start as a TIFF, or leads LibRaw down
    // more side roads than a sound file has.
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
        fileBigEndian = bigEndian;
        // LibRaw reads on without looking at TIFF's 42.
        structure.push_back({0, 8});
        readChain(0);
        bigEndian = fileBigEndian;
        for (size_t i = 0; i < directories.size(); ++i)
            noteOtherDirectories(directories[i], directories[i].base);
        return sideRoads <= kMaxSideRoads;
    }

    // The values of an entry of 8-, 16- or 32-bit integers, at most `limit`
    // of them, read as TIFF types them; false for other types or values
    // outside the file.
    bool values(const TiffEntry& entry, std::vector<quint32>& out, quint32 limit) const
    {
        if (entry.type != 1 && entry.type != 3 && entry.type != 4 && entry.type != 7 && entry.type != 13)
            return false;
        const int size = elementBytes(entry.type);
        const quint32 count = std::min(entry.count, limit);
        // Values that cannot lie inside the file are refused before any room is made for them.
        if (entry.valueAt < 0 || qint64(count) * size > this->size - entry.valueAt)
            return false;
        std::vector<unsigned char> bytes(size_t(count) * size_t(size));
        if (!readAt(file, entry.valueAt, bytes.data(), qint64(bytes.size())))
            return false;
        out.resize(count);
        for (quint32 i = 0; i < count; ++i) {
            const unsigned char* p = bytes.data() + size_t(i) * size_t(size);
            out[i] = size == 1 ? p[0] : size == 2 ? order16(p, entry.bigEndian) : order32(p, entry.bigEndian);
        }
        return true;
    }

    // The first value of an integer entry; `fallback` when absent or unreadable.
    quint32 value(const TiffDirectory& directory, quint16 tag, quint32 fallback) const
    {
        const TiffEntry* entry = directory.find(tag);
        std::vector<quint32> v;
        return entry && values(*entry, v, 1) && !v.empty() ? v[0] : fallback;
    }

    // The values LibRaw's parser takes from the directory, tag by tag in the
    // file's order, the later of a repeated tag overwriting the earlier.
    LibRawDirectoryView libRawView(const TiffDirectory& directory) const
    {
        LibRawDirectoryView view;
        for (const TiffEntry& e : directory.entries) {
            if (e.passedOver)
                continue;
            const quint32 integer = getint(e);
            switch (e.tag) {
            case kImageWidth:
            case kRafWidth:
                view.width = integer;
                break;
            case kImageLength:
            case kRafHeight:
                view.height = integer;
                break;
            case kBitsPerSample:
            case kRafBits:
                view.samples = e.count & 7;
                view.bits = integer;
                break;
            case kCompression:
                view.compression = integer;
                break;
            case kSamplesPerPixel:
                view.samples = integer & 7;
                break;
            case kStripOffsets:
            case kJpegInterchangeFormat:
            case kRafData:
                view.offset = libRawOffset(word32(e.valueAt, e.bigEndian), directory.base);
                view.offsetTag = e.tag;
                break;
            case kTileWidth:
                view.tileWidth = integer;
                break;
            case kTileLength:
                view.tileLength = integer;
                break;
            case kTileOffsets:
                view.offset = e.count > 1 ? e.valueAt : qint64(qint32(word32(e.valueAt, e.bigEndian)));
                view.offsetTag = e.tag;
                if (e.count == 1)
                    view.tileWidth = view.tileLength = 0;
                break;
            default:
                break;
            }
        }
        return view;
    }

    // A 32-bit word at `at` as LibRaw reads it: in the file's byte order,
    // its bytes past the end 0xFF.
    quint32 word32(qint64 at) const { return word32(at, fileBigEndian); }

    // The header, every directory read and every value its entries hold
    // outside them, sorted by where they begin.
    std::vector<ByteRange> structureRanges() const
    {
        std::vector<ByteRange> sorted;
        std::copy_if(structure.begin(), structure.end(), std::back_inserter(sorted),
                     [](const ByteRange& r) { return r.end > r.begin; });
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

    bool isBigEndian() const { return fileBigEndian; }

    std::vector<TiffDirectory> directories;

private:
    // The data offset LibRaw keeps for a directory: a signed 32-bit number.
    static qint64 libRawOffset(quint32 word, qint64 base) { return qint32(word + quint32(base)); }

    static quint16 order16(const unsigned char* p, bool big)
    {
        return big ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
    }

    static quint32 order32(const unsigned char* p, bool big)
    {
        return big ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                   : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

    quint32 word32(qint64 at, bool big) const
    {
        unsigned char w[4];
        bytesAt(at, w, 4);
        return order32(w, big);
    }

    quint16 word16(qint64 at, bool big) const
    {
        unsigned char w[2];
        bytesAt(at, w, 2);
        return order16(w, big);
    }

    // LibRaw's getint: a SHORT as 16 bits, every other type as 32.
    quint32 getint(const TiffEntry& e) const
    {
        return e.type == kTypeShort ? word16(e.valueAt, e.bigEndian) : word32(e.valueAt, e.bigEndian);
    }

    // The start of the entry's value as text, as LibRaw's fgets reads it.
    QByteArray text(const TiffEntry& e, int length) const
    {
        QByteArray bytes(length, '\0');
        bytesAt(e.valueAt, reinterpret_cast<unsigned char*>(bytes.data()), length);
        const int end = bytes.indexOf('\0');
        return end < 0 ? bytes : bytes.left(end);
    }

    void bytesAt(qint64 at, unsigned char* out, qint64 count) const
    {
        std::memset(out, 0xFF, size_t(count));
        const qint64 available = at >= 0 && at < size ? std::min(count, size - at) : 0;
        if (available > 0)
            readAt(file, at, out, available);
    }

    // The `count` entries of the directory at `offset`, each with where
    // LibRaw takes its values to lie.
    std::vector<TiffEntry> entriesAt(qint64 offset, quint32 count, qint64 base) const
    {
        std::vector<unsigned char> bytes(size_t(count) * 12);
        bytesAt(offset + 2, bytes.data(), qint64(bytes.size()));
        std::vector<TiffEntry> entries(count);
        for (quint32 i = 0; i < count; ++i) {
            const unsigned char* e = bytes.data() + size_t(i) * 12;
            TiffEntry& entry = entries[i];
            entry.bigEndian = bigEndian;
            entry.tag = order16(e, bigEndian);
            entry.type = order16(e + 2, bigEndian);
            entry.count = order32(e + 4, bigEndian);
            // LibRaw multiplies in 32 bits.
            const quint32 valueBytes = entry.count * quint32(elementBytes(entry.type));
            entry.valueAt =
                valueBytes > 4 ? qint64(order32(e + 8, bigEndian)) + base : offset + 2 + 12 * qint64(i) + 8;
            entry.passedOver = entry.count > 8 && entry.valueAt + qint64(entry.count) > 2 * size;
        }
        return entries;
    }

    // IFD0's chain from the header at `base`, whose offsets count from it.
    void readChain(qint64 base)
    {
        qint64 next = word32(base + 4, bigEndian);
        while (next != 0) {
            if (readDirectory(qint64(next) + base, base, &next))
                break;
        }
    }

    // One directory and, as their entries are met, the directories LibRaw
    // reads from it: its SubIFDs, Fuji's directory, the TIFF in the Exif
    // block of a JPEG stream it probes, and the preview directory of a Nikon
    // makernote (in its Exif or in Adobe's private data). `next` receives its
    // successor's offset. True where LibRaw stops reading the chain or list
    // it was reached by.
    bool readDirectory(qint64 offset, qint64 base, qint64* next = nullptr)
    {
        if (int(directories.size()) >= kLibRawDirectories)
            return true;
        const size_t slot = directories.size();
        directories.push_back(TiffDirectory());
        directories[slot].offset = offset;
        directories[slot].base = base;
        directories[slot].bigEndian = bigEndian;
        const quint32 count = word16(offset, bigEndian);
        if (count > kLibRawMaxEntries) {
            structure.push_back({offset, std::min(offset + 2, size)});
            return true;
        }
        const qint64 end = offset + 2 + 12 * qint64(count);
        structure.push_back({offset, std::min(end + 4, size)});
        // LibRaw refuses the whole file when an entry runs past the end.
        if (end > size)
            return true;
        quint32 bits = 0;
        for (const TiffEntry& entry : entriesAt(offset, count, base)) {
            noteValues(entry);
            directories[slot].entries.push_back(entry);
            if (entry.passedOver)
                continue;
            switch (entry.tag) {
            case kSubIfds: {
                // Each SubIFD's offset as a 32-bit word, whatever the type.
                const quint32 children = std::min(entry.count, kLibRawMaxSubIfds);
                for (quint32 c = 0; c < children; ++c)
                    if (readDirectory(word32(entry.valueAt + 4 * qint64(c), bigEndian) + base, base))
                        break;
                break;
            }
            case kRafDirectory:
                readDirectory(word32(entry.valueAt, bigEndian) + base, base);
                break;
            case kBitsPerSample:
            case kRafBits:
                bits = getint(entry);
                break;
            case kStripOffsets:
            case kJpegInterchangeFormat:
            case kRafData: {
                // LibRaw probes the stream of a directory of no depth yet as
                // JPEG; one that starts as JPEG gives the directory its depth,
                // and the TIFF of an Exif block right after its start is read.
                const qint64 at = libRawOffset(word32(entry.valueAt, bigEndian), base);
                if (bits == 0 && at > 0) {
                    bits = probedJpegBits(at);
                    if (bits != 0) {
                        const bool order = bigEndian;
                        readEmbeddedTiff(at + 12);
                        bigEndian = order;
                    }
                }
                break;
            }
            case kMake:
                make = text(entry, 63);
                break;
            case kModel:
                hasModel = !text(entry, 63).isEmpty();
                break;
            case 11:
            case kSoftware: {
                const QByteArray software = text(entry, 63);
                for (const char* converter : {"Adobe", "dcraw", "UFRaw", "Bibble"})
                    if (software.startsWith(converter))
                        isRaw = false;
                if (software == "Digital Photo Professional")
                    isRaw = false;
                break;
            }
            case kDngVersion:
                dngVersion = true;
                if (make.isEmpty())
                    make = "DNG";
                isRaw = true;
                break;
            case kUniqueCameraModel:
                if (!hasModel) {
                    const QByteArray unique = text(entry, int(std::min<quint32>(entry.count, 64)));
                    const int space = unique.indexOf(' ');
                    make = space < 0 ? unique : unique.left(space);
                    hasModel = space >= 0 && space + 1 < unique.size();
                }
                break;
            case kExifIfd:
                readExif(word32(entry.valueAt, bigEndian) + base, base);
                break;
            case kDngPrivateData:
                readPrivateData(entry, base);
                break;
            default:
                break;
            }
        }
        if (next)
            *next = word32(end, bigEndian);
        return false;
    }

    // Whether a road may still be taken: LibRaw's own reading is bounded
    // only by the directories it keeps.
    bool takeSideRoad() { return ++sideRoads <= kMaxSideRoads; }

    // The depth LibRaw's JPEG probe takes from the stream at `at`, 0 where
    // it fails: markers up to the start of scan, the frame's size and depth
    // from a frame header of any process, the point transform taken off.
    quint32 probedJpegBits(qint64 at)
    {
        if (!takeSideRoad())
            return 0;
        unsigned char start[2];
        if (!readAt(file, at, start, 2) || start[1] != 0xD8)
            return 0;
        qint64 position = at + 2;
        std::vector<unsigned char> data(0x10000, 0);
        int bits = 0, high = 0, wide = 0, colours = 0, sraw = 0;
        for (int markers = 0;; ++markers) {
            unsigned char head[4];
            if (markers > kLibRawMaxProbeMarkers || !readAt(file, position, head, 4))
                return 0;
            const int tag = head[0] << 8 | head[1];
            const int length = quint16((head[2] << 8 | head[3]) - 2);
            if (tag <= 0xFF00)
                return 0;
            const qint64 available = std::max<qint64>(0, std::min<qint64>(length, size - position - 4));
            readAt(file, position + 4, data.data(), available);
            position += 4 + length;
            const unsigned char* d = data.data();
            if (tag == 0xFFC3)
                sraw = ((d[7] >> 4) * (d[7] & 15) - 1) & 3;
            if (tag == 0xFFC3 || tag == 0xFFC1 || tag == 0xFFC0) {
                bits = d[0];
                high = d[1] << 8 | d[2];
                wide = d[3] << 8 | d[4];
                colours = d[5] + sraw;
                // LibRaw steps over a byte after a one-component frame
                // header while it has read no DNG version.
                if (length == 9 && !dngVersion)
                    ++position;
            } else if (tag == 0xFFDA) {
                bits -= d[3 + d[0] * 2] & 15;
                break;
            }
            if (position > size)
                return 0;
        }
        if (bits > 16 || colours > 6 || bits == 0 || high == 0 || wide == 0 || colours == 0)
            return 0;
        return quint32(bits);
    }

    // The TIFF LibRaw takes to start at `base` (12 bytes into a probed JPEG
    // stream: an Exif block right after its start), its chain read as
    // directories of the file.
    void readEmbeddedTiff(qint64 base)
    {
        unsigned char order[2];
        if (!readAt(file, base, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
            return;
        bigEndian = order[0] == 'M';
        structure.push_back({base, std::min(base + 8, size)});
        readChain(base);
    }

    // An Exif directory as LibRaw reads it for the directories it reads
    // from there: the preview directory of a Nikon makernote.
    void readExif(qint64 offset, qint64 base)
    {
        if (!takeSideRoad() || offset < 0 || offset >= size)
            return;
        const quint32 count = word16(offset, bigEndian);
        for (const TiffEntry& entry : entriesAt(offset, count, base))
            if (!entry.passedOver && entry.tag == kMakerNote)
                readMakernote(entry.valueAt, base);
    }

    // Adobe's private data: a makernote kept from the camera's file (MakN)
    // with its byte order and where it lay there. Before a DNG version the
    // entry points at a directory instead.
    void readPrivateData(const TiffEntry& entry, qint64 base)
    {
        unsigned char signature[6];
        bytesAt(entry.valueAt, signature, 6);
        if (std::memcmp(signature, "Adobe", 6) == 0 && entry.count >= 20) {
            unsigned char block[4];
            bytesAt(entry.valueAt + 6, block, 4);
            if (std::memcmp(block, "MakN", 4) == 0) {
                const bool order = bigEndian;
                unsigned char makernoteOrder[2];
                bytesAt(entry.valueAt + 14, makernoteOrder, 2);
                bigEndian = !(makernoteOrder[0] == 'I' && makernoteOrder[1] == 'I');
                const qint64 original = word32(entry.valueAt + 16, true);
                readMakernote(entry.valueAt + 20, entry.valueAt + 20 - original);
                bigEndian = order;
            }
        }
        if (!dngVersion)
            readDirectory(word32(entry.valueAt, bigEndian) + base, base);
    }

    // A makernote at `at` as LibRaw reads it for directories: a Nikon one
    // (by the make) in its own TIFF or as a bare directory, whose preview
    // entry LibRaw reads as a directory of the file while it takes the file
    // for raw.
    void readMakernote(qint64 at, qint64 base)
    {
        if (!make.startsWith("NIKON") || !takeSideRoad())
            return;
        const bool order = bigEndian;
        unsigned char header[10];
        bytesAt(at, header, 10);
        qint64 offset = at;
        if (std::memcmp(header, "Nikon", 6) == 0) {
            if (header[6] != 2)
                return;
            base = at + 10;
            unsigned char tiff[2];
            bytesAt(base, tiff, 2);
            bigEndian = !(tiff[0] == 'I' && tiff[1] == 'I');
            if (word16(base + 2, bigEndian) != 42) {
                bigEndian = order;
                return;
            }
            offset = base + word32(base + 4, bigEndian);
        }
        const quint32 count = word16(offset, bigEndian);
        if (count <= kLibRawMaxMakernoteEntries) {
            for (const TiffEntry& entry : entriesAt(offset, count, base))
                if (!entry.passedOver && entry.tag == kNikonPreview && isRaw) {
                    const bool preview = bigEndian;
                    readDirectory(word32(entry.valueAt, bigEndian) + base, base);
                    bigEndian = preview;
                }
        }
        bigEndian = order;
    }

    // Where an entry's values lie outside its directory.
    void noteValues(const TiffEntry& entry)
    {
        const qint64 bytes = qint64(entry.count) * elementBytes(entry.type);
        if (bytes > 4 && entry.valueAt < size)
            structure.push_back({entry.valueAt, std::min(entry.valueAt + bytes, size)});
    }

    // The Exif and GPS directories a directory points at, and the
    // interoperability directory of an Exif one: not LibRaw's to decode, but
    // their entries and values are no image data either.
    void noteOtherDirectories(const TiffDirectory& directory, qint64 base)
    {
        for (const quint16 tag : {kExifIfd, kGpsIfd, kInteroperabilityIfd}) {
            const TiffEntry* entry = directory.find(tag);
            if (!entry || int(otherDirectories.size()) >= kMaxOtherDirectories)
                continue;
            const qint64 offset = word32(entry->valueAt, entry->bigEndian) + base;
            if (!otherDirectories.insert(offset).second)
                continue;
            bigEndian = entry->bigEndian;
            const quint32 count = word16(offset, bigEndian);
            const qint64 end = offset + 2 + 12 * qint64(count);
            if (offset >= size || end > size)
                continue;
            structure.push_back({offset, std::min(end + 4, size)});
            TiffDirectory other;
            other.entries = entriesAt(offset, count, base);
            for (const TiffEntry& e : other.entries)
                noteValues(e);
            noteOtherDirectories(other, base);
        }
    }

    QIODevice& file;
    const qint64 size;
    // The byte order LibRaw reads in at the moment, and the file's own.
    bool bigEndian = false, fileBigEndian = false;
    // What LibRaw has read so far that decides its roads: the camera's make,
    // whether it has a model, whether it takes the file for raw (a
    // converter's Software says no, a DNG version yes), a DNG version.
    QByteArray make;
    bool hasModel = false, isRaw = true, dngVersion = false;
    int sideRoads = 0;
    std::vector<ByteRange> structure;
    std::set<qint64> otherDirectories;
};

// LibRaw's "no tiles" for a tile size it read as 0.
qint64 libRawTileSize(qint64 size)
{
    return size == 0 ? DngDecoding::kNoTiles : qint64(quint32(size));
}

// Whether the directory is the one LibRaw decodes, by what it took from it.
bool decodedFrom(const LibRawDirectoryView& view, const DngDecoding& decoding)
{
    return view.width == decoding.width && view.height == decoding.height && view.bits == decoding.bits &&
           view.samples == decoding.samplesPerPixel && view.compression == decoding.compression &&
           view.offset == decoding.dataOffset && libRawTileSize(view.tileWidth) == decoding.tileWidth &&
           libRawTileSize(view.tileLength) == decoding.tileLength;
}

const char* rawDirectoryProblem(const TiffReader& tiff, const TiffDirectory& raw)
{
    if (tiff.value(raw, kPhotometric, 0) == kPhotometricCfa) {
        if (tiff.value(raw, kSamplesPerPixel, 1) != 1)
            return "its colour-filter image has more than 1 sample per pixel";
        // The pattern holds the colour of each site; CFAPlaneColor lists
        // the colours of the planes (red, green and blue when absent). A
        // pattern without one of them never measures that colour.
        if (const TiffEntry* pattern = raw.find(kCfaPattern)) {
            std::vector<quint32> planes{0, 1, 2}, sites;
            const TiffEntry* planeColours = raw.find(kCfaPlaneColor);
            if (planeColours && !tiff.values(*planeColours, planes, 16))
                return "its colour planes cannot be read";
            if (!tiff.values(*pattern, sites, 256))
                return "its CFA pattern cannot be read";
            for (const quint32 colour : planes)
                if (std::find(sites.begin(), sites.end(), colour) == sites.end())
                    return "its CFA pattern lacks a colour";
            for (const quint32 site : sites)
                if (std::find(planes.begin(), planes.end(), site) == planes.end())
                    return "its CFA pattern holds a colour it has no plane for";
        }
    }
    if (const TiffEntry* table = raw.find(kLinearizationTable)) {
        std::vector<quint32> entries;
        if (table->type != kTypeShort || !tiff.values(*table, entries, 65536))
            return "its linearization table cannot be read";
        if (entries.size() < 2 || entries.back() <= entries.front())
            return "its linearization table does not rise";
    }
    return nullptr;
}

// A strip or a tile of the raw data as the tags list it.
struct Piece {
    qint64 offset = 0, bytes = 0;
};

// The raw directory's strips or tiles (those of the tag LibRaw took the data
// offset from), listed as TIFF allows, each with its byte count, inside the
// file, apart from each other and from the file's structure. Without byte
// counts a lie about the depth or width could not be seen, and pieces that
// share bytes would let a small file claim a frame far larger than its data.
const char* piecesProblem(QIODevice& file, const TiffReader& tiff, const TiffDirectory& raw, quint16 offsetTag,
                          std::vector<Piece>& pieces)
{
    if (offsetTag != kStripOffsets && offsetTag != kTileOffsets)
        return "its data is not listed as strips or tiles";
    const bool tiled = offsetTag == kTileOffsets;
    const TiffEntry* offsets = raw.find(offsetTag);
    const TiffEntry* counts = raw.find(tiled ? kTileByteCounts : kStripByteCounts);
    if (!counts)
        return "its strips or tiles have no byte counts";
    for (const TiffEntry* list : {offsets, counts})
        if (list->type != kTypeShort && list->type != kTypeLong)
            return "its strips or tiles are listed in a type TIFF does not allow";
    std::vector<quint32> starts, lengths;
    if (counts->count != offsets->count || !tiff.values(*offsets, starts, offsets->count) ||
        !tiff.values(*counts, lengths, counts->count))
        return "its strips or tiles and their byte counts cannot be read as pairs";
    pieces.resize(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        pieces[i] = {starts[i], lengths[i]};
        if (pieces[i].bytes > file.size() - pieces[i].offset)
            return "a strip or tile ends outside the file";
    }
    std::vector<Piece> sorted = pieces;
    std::sort(sorted.begin(), sorted.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].offset < sorted[i - 1].offset + sorted[i - 1].bytes && sorted[i].bytes > 0)
            return "its strips or tiles share bytes";
    // Both sorted by where they begin, and the pieces apart, so they end in
    // that order too: a piece overlaps the structure when any range that
    // begins before its end reaches past its start.
    const std::vector<ByteRange> structure = tiff.structureRanges();
    qint64 reach = 0;
    size_t next = 0;
    for (const Piece& piece : sorted) {
        if (piece.bytes == 0)
            continue;
        while (next < structure.size() && structure[next].begin < piece.offset + piece.bytes)
            reach = std::max(reach, structure[next++].end);
        if (reach > piece.offset)
            return "a strip or tile overlaps the header, a directory or a tag's values";
    }
    return nullptr;
}

// The image data of every other directory LibRaw reads, apart from the raw
// data's pieces: LibRaw takes the levels, linearization and crop of the
// first directory whose data starts where the raw data does, and a preview
// there would decode another picture. A piece without a byte count is taken
// as its first byte.
const char* otherImagesProblem(const TiffReader& tiff, const TiffDirectory& raw, std::vector<Piece> pieces)
{
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    const auto overlapsRaw = [&pieces](qint64 begin, qint64 bytes) {
        const qint64 end = begin + std::max<qint64>(bytes, 1);
        // The first raw piece that ends after `begin`: the pieces are apart,
        // so they end in the order they begin.
        auto it = std::upper_bound(pieces.begin(), pieces.end(), begin,
                                   [](qint64 at, const Piece& p) { return at < p.offset + p.bytes; });
        for (; it != pieces.end() && it->offset < end; ++it)
            if (it->bytes > 0)
                return true;
        return false;
    };
    static const quint16 lists[][2] = {{kStripOffsets, kStripByteCounts},
                                       {kTileOffsets, kTileByteCounts},
                                       {kJpegInterchangeFormat, kJpegInterchangeFormatLength},
                                       {kRafData, kRafDataBytes}};
    std::vector<quint32> starts, lengths;
    for (const TiffDirectory& other : tiff.directories) {
        if (other.offset == raw.offset && other.base == raw.base)
            continue;
        // Where LibRaw takes its data to start, whatever its lists say.
        const LibRawDirectoryView view = tiff.libRawView(other);
        if (view.offsetTag != 0 && view.offsetTag != kTileOffsets && overlapsRaw(view.offset, 1))
            return "another image's data starts on the raw data";
        for (const auto& list : lists) {
            const TiffEntry* offsets = other.find(list[0]);
            if (!offsets || !tiff.values(*offsets, starts, offsets->count))
                continue;
            const TiffEntry* counts = other.find(list[1]);
            if (!counts || !tiff.values(*counts, lengths, counts->count))
                lengths.clear();
            for (size_t i = 0; i < starts.size(); ++i)
                if (overlapsRaw(qint64(starts[i]) + other.base, i < lengths.size() ? lengths[i] : 1))
                    return "another image's data overlaps the raw data";
        }
    }
    return nullptr;
}

// The lossless-JPEG streams LibRaw decodes: one (the first strip) filling the
// whole frame, or one per tile across and down, each filling its tile.
const char* losslessJpegProblem(QIODevice& file, const TiffReader& tiff, const DngDecoding& decoding,
                                quint16 offsetTag, const std::vector<Piece>& pieces, DngReading& reading)
{
    StreamFill fill;
    fill.samplesPerPixel = int(std::min(decoding.samplesPerPixel, 64));
    fill.cfa = decoding.cfa;
    fill.frameWidth = decoding.width;
    if (pieces.empty())
        return "it lists no image data";
    LosslessJpegFrame frame;
    if (!decoding.readsTiles()) {
        // A tile width alone makes the decoder lay the stream's samples in
        // rows that wide: only a frame no wider reads right.
        if (decoding.tileWidth < decoding.width)
            return "its strip would be laid as tiles narrower than its frame";
        // The decoder reads the first strip only, from its data offset.
        fill.positions = decoding.width * decoding.height;
        const Piece& stream = pieces.front();
        if (headerProblem(file, stream.offset, stream.offset + stream.bytes, &frame) || frameProblem(frame, fill))
            return "its lossless-JPEG header cannot be decoded as what it says";
        if (stream.offset != decoding.dataOffset) {
            reading.dataOffset = stream.offset;
            reading.dataBytes = stream.bytes;
        }
        return nullptr;
    }
    if (offsetTag != kTileOffsets)
        return "its strips would be read as tiles";
    // It walks tiles across, then down; each one's offset is the next word
    // of the list. It lays a tile's samples in rows as wide as the tile, or
    // the frame where that is narrower.
    const qint64 tileWidth = std::max<qint64>(1, decoding.tileWidth);
    const qint64 tileLength = std::max<qint64>(1, decoding.tileLength);
    const qint64 across = (decoding.width + tileWidth - 1) / tileWidth;
    const qint64 down = (decoding.height + tileLength - 1) / tileLength;
    const qint64 tiles = std::max<qint64>(1, across * down);
    if (qint64(pieces.size()) < tiles)
        return "its tiles do not cover its image";
    fill.positions = std::min(tileWidth, decoding.width) * tileLength;
    bool listedAsRead = true;
    for (qint64 i = 0; i < tiles; ++i) {
        const Piece& tile = pieces[size_t(i)];
        if (headerProblem(file, tile.offset, tile.offset + tile.bytes, &frame) || frameProblem(frame, fill))
            return "a tile's lossless-JPEG header cannot be decoded as what it says";
        listedAsRead = listedAsRead && tiff.word32(decoding.dataOffset + 4 * i) == quint32(tile.offset);
    }
    if (!listedAsRead) {
        // Listed as SHORTs: the decoder would read two as one word.
        reading.appended.resize(int(tiles * 4));
        for (qint64 i = 0; i < tiles; ++i) {
            const quint32 v = quint32(pieces[size_t(i)].offset);
            for (int b = 0; b < 4; ++b)
                reading.appended[int(i * 4 + b)] = char(v >> (8 * (tiff.isBigEndian() ? 3 - b : b)));
        }
    }
    return nullptr;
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

// A strip or tile of uncompressed rows: `rows` rows of `width` pixels (the
// frame's part of them from column `left` and row `top` on), each row
// `rowBytes` long, from `offset` on.
struct RowPiece {
    qint64 offset = 0;
    qint64 left = 0, top = 0, width = 0, rows = 0;
    qint64 rowBytes = 0;
};

// The frame's rows end to end as LibRaw's decoder of uncompressed data reads
// them (each row from a byte), gathered from the pieces; empty when they
// cannot be read or held.
QByteArray gatheredRows(QIODevice& file, const DngDecoding& decoding, const std::vector<RowPiece>& pieces)
{
    const qint64 pixelBits = qint64(decoding.samplesPerPixel) * decoding.bits;
    const qint64 rowBytes = (decoding.width * pixelBits + 7) / 8;
    if (decoding.width < 1 || decoding.height < 1 || pixelBits < 1 || rowBytes * decoding.height > INT_MAX)
        return QByteArray();
    QByteArray rows(int(rowBytes * decoding.height), '\0');
    auto* out = reinterpret_cast<unsigned char*>(rows.data());
    std::vector<unsigned char> piece;
    for (const RowPiece& p : pieces) {
        if (p.left >= decoding.width || p.top >= decoding.height)
            continue;
        const qint64 used = std::min(p.rows, decoding.height - p.top);
        const qint64 bits = std::min(p.width, decoding.width - p.left) * pixelBits;
        piece.resize(size_t(used * p.rowBytes));
        if (!readAt(file, p.offset, piece.data(), qint64(piece.size())))
            return QByteArray();
        for (qint64 r = 0; r < used; ++r)
            copyBits(out + (p.top + r) * rowBytes, p.left * pixelBits, piece.data() + r * p.rowBytes, bits);
    }
    return rows;
}

// LibRaw 0.20's decoder of uncompressed DNG data reads `height` rows of
// `width` pixels of `samplesPerPixel` samples of `bits` bits from its data
// offset on, each row ending on a byte, end to end, whether the tags put them
// in strips or in tiles (it knows no uncompressed tiles: it takes the list of
// their offsets for the first row).
const char* uncompressedProblem(QIODevice& file, const TiffReader& tiff, const TiffDirectory& raw,
                                const DngDecoding& decoding, quint16 offsetTag, const std::vector<Piece>& pieces,
                                DngReading& reading)
{
    if (decoding.bits < 1 || decoding.bits > 16)
        return "its samples are not 1 to 16 bits";
    if (decoding.width < 1 || decoding.height < 1 || decoding.samplesPerPixel < 1)
        return "its frame has no samples";
    if (decoding.samplesPerPixel > 1 && tiff.value(raw, kPlanarConfiguration, 1) != 1)
        return "its samples lie in planes, which the decoder takes for pixels";

    // Tiles are whole, edge tiles too; the last strip holds the rows left.
    const bool tiled = offsetTag == kTileOffsets;
    const qint64 pieceWidth = tiled ? tiff.value(raw, kTileWidth, 0) : decoding.width;
    // No rows to a strip (unset, or 0, which no writer means) is one strip.
    const qint64 rowsPerStrip = tiff.value(raw, kRowsPerStrip, 0);
    const qint64 pieceRows = tiled ? tiff.value(raw, kTileLength, 0)
                                   : rowsPerStrip > 0 ? std::min(rowsPerStrip, decoding.height) : decoding.height;
    if (pieceWidth < 1 || pieceRows < 1)
        return "its tiles have no size";
    const qint64 across = (decoding.width + pieceWidth - 1) / pieceWidth;
    const qint64 down = (decoding.height + pieceRows - 1) / pieceRows;
    if (qint64(pieces.size()) != across * down)
        return "its strips or tiles are not as many as its size needs";

    const qint64 rowBytes = (pieceWidth * decoding.samplesPerPixel * decoding.bits + 7) / 8;
    std::vector<RowPiece> rows(pieces.size());
    bool endToEnd = pieceWidth == decoding.width;
    qint64 total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        RowPiece& piece = rows[i];
        piece.offset = pieces[i].offset;
        piece.left = qint64(i) % across * pieceWidth;
        piece.top = qint64(i) / across * pieceRows;
        piece.width = pieceWidth;
        piece.rows = tiled ? pieceRows : std::min(pieceRows, decoding.height - piece.top);
        piece.rowBytes = rowBytes;
        if (pieces[i].bytes != piece.rows * rowBytes)
            return "a strip or tile holds other than the bytes its rows need";
        endToEnd = endToEnd && piece.offset == pieces.front().offset + total;
        total += pieces[i].bytes;
    }
    if (endToEnd) {
        // The rows lie end to end: the decoder need only start at the first
        // (where a list of tile offsets or a misread SHORT put it elsewhere).
        if (pieces.front().offset != decoding.dataOffset || decoding.readsTiles()) {
            reading.dataOffset = pieces.front().offset;
            reading.dataBytes = total;
        }
        return nullptr;
    }
    reading.appended = gatheredRows(file, decoding, rows);
    if (reading.appended.isEmpty())
        return "its strips or tiles cannot be gathered";
    reading.rows = true;
    return nullptr;
}

} // namespace

const char* losslessJpegProblem(QIODevice& file, qint64 at, LosslessJpegFrame* frame)
{
    return headerProblem(file, at, file.size(), frame);
}

const char* dngProblem(QIODevice& file, const DngDecoding& decoding, DngReading& reading)
{
    reading = DngReading();
    TiffReader tiff(file);
    if (!tiff.read())
        return decoding.dngVersion ? "its directories cannot be read as LibRaw reads them" : nullptr;
    if (!decoding.dngVersion) {
        const bool unique = !tiff.directories.empty() && tiff.directories.front().find(kUniqueCameraModel);
        return unique ? "its DNG version is missing" : nullptr;
    }
    if (decoding.directory < 0 || decoding.directory >= int(tiff.directories.size()))
        return "the directory LibRaw decodes is not where LibRaw read it";
    const TiffDirectory& raw = tiff.directories[size_t(decoding.directory)];
    const LibRawDirectoryView view = tiff.libRawView(raw);
    if (!decodedFrom(view, decoding))
        return "the directory LibRaw decodes is not the one its tags describe";
    if (const char* problem = rawDirectoryProblem(tiff, raw))
        return problem;
    // Inside a TIFF within the file (a JPEG's Exif block, a makernote), its
    // offsets count from elsewhere and its byte order may be another.
    if (raw.base != 0 || raw.bigEndian != tiff.isBigEndian())
        return "the directory LibRaw decodes lies where the check cannot place its data";
    std::vector<Piece> pieces;
    if (const char* problem = piecesProblem(file, tiff, raw, view.offsetTag, pieces))
        return problem;
    if (const char* problem = otherImagesProblem(tiff, raw, pieces))
        return problem;
    switch (decoding.decoder) {
    case DngDecoding::LosslessJpeg:
        return losslessJpegProblem(file, tiff, decoding, view.offsetTag, pieces, reading);
    case DngDecoding::Uncompressed:
        return uncompressedProblem(file, tiff, raw, decoding, view.offsetTag, pieces, reading);
    default:
        return nullptr;
    }
}
