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
    kCfaRepeatPatternDim = 33421,
    kCfaPattern = 33422,
    kMakerNote = 37500,
    kDngVersion = 50706,
    kUniqueCameraModel = 50708,
    kCfaPlaneColor = 50710,
    kCfaLayout = 50711,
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
    // A pattern Kodak's files carry, which LibRaw reads as CFAPattern.
    kKodakCfaPattern = 0xFD09,
};
constexpr quint32 kPhotometricCfa = 32803;
constexpr quint16 kTypeShort = 3, kTypeLong = 4;

// LibRaw's pattern word for an X-Trans pattern, and the one it starts with.
constexpr quint32 kXTransFilters = 9;
constexpr quint32 kUnknownFilters = 0xFFFFFFFF;
// The sites of a Bayer pattern LibRaw holds (8 rows of 2), and of an X-Trans
// one (6 x 6).
constexpr int kPatternSites = 16;
constexpr int kXTransSites = 36;

// The tags LibRaw 0.20's directory parser takes anything from, in either of
// its readings (Panasonic's and everyone else's); it reads every other
// entry's 12 bytes and passes over them.
constexpr quint16 kLibRawDirectoryTags[] = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0009, 0x000a, 0x000b, 0x000e, 0x000f, 0x0010,
    0x0011, 0x0012, 0x0013, 0x0017, 0x0018, 0x0019, 0x001a, 0x001c, 0x001d, 0x001e, 0x0024, 0x0025, 0x0026,
    0x0027, 0x002d, 0x002e, 0x002f, 0x0030, 0x0031, 0x0032, 0x0037, 0x00fe, 0x0100, 0x0101, 0x0102, 0x0103,
    0x0106, 0x010e, 0x010f, 0x0110, 0x0111, 0x0112, 0x0115, 0x0116, 0x0117, 0x0118, 0x011c, 0x0120, 0x0121,
    0x0123, 0x0131, 0x0132, 0x013b, 0x013d, 0x0142, 0x0143, 0x0144, 0x0145, 0x014a, 0x0152, 0x0153, 0x0190,
    0x0201, 0x0202, 0x02bc, 0x1201, 0x1202, 0x1203, 0x2009, 0x3420, 0x3421, 0x7000, 0x7010, 0x7200, 0x7201,
    0x7221, 0x7250, 0x7303, 0x7310, 0x7313, 0x74c7, 0x74c8, 0x8002, 0x8004, 0x8005, 0x827d, 0x828d, 0x828e,
    0x8290, 0x829a, 0x829d, 0x85ff, 0x8602, 0x8603, 0x8606, 0x8769, 0x8773, 0x8825, 0x9102, 0x9205, 0x920a,
    0x9211, 0x9215, 0x9218, 0x9400, 0x9401, 0x9402, 0x9403, 0x9404, 0x9405, 0xa010, 0xa405, 0xa420, 0xa431,
    0xa432, 0xa433, 0xa434, 0xa435, 0xb4c2, 0xb4c3, 0xb4c7, 0xc516, 0xc517, 0xc51a, 0xc51b, 0xc612, 0xc614,
    0xc615, 0xc616, 0xc617, 0xc618, 0xc619, 0xc61a, 0xc61b, 0xc61c, 0xc61d, 0xc61e, 0xc61f, 0xc620, 0xc621,
    0xc622, 0xc623, 0xc624, 0xc627, 0xc628, 0xc629, 0xc62a, 0xc62e, 0xc62f, 0xc630, 0xc634, 0xc640, 0xc65a,
    0xc65b, 0xc65d, 0xc68b, 0xc68d, 0xc68e, 0xc68f, 0xc714, 0xc715, 0xc71a, 0xc741, 0xf000, 0xf001, 0xf002,
    0xf003, 0xf006, 0xf007, 0xf008, 0xf00a, 0xf00c, 0xf00d, 0xf00e, 0xfd04, 0xfd09, 0xfe00, 0xfe02,
};

bool libRawReadsTag(quint16 tag)
{
    return std::binary_search(std::begin(kLibRawDirectoryTags), std::end(kLibRawDirectoryTags), tag);
}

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
    qint64 recordAt = 0; // its 12 bytes
    qint64 valueAt = 0; // the entry's own field, or the offset it holds, as LibRaw decides which
    bool passedOver = false; // LibRaw passes over it: its values claim to run far past the end
    bool bigEndian = false;
};

// What LibRaw's reading of a directory's CFA tags left for it.
struct CfaReading {
    // LibRaw's pattern word: 2 bits of plane per site of 8 rows of 2, or
    // kXTransFilters; 0 while no CFA tag set it.
    quint32 filters = 0;
    // The plane of each site as its last reading of a Bayer pattern gave them.
    quint8 sites[kPatternSites] = {};
    // Its CFAPattern read as an X-Trans pattern, each value taken modulo 4.
    bool xtrans = false;
    quint8 xtransValues[kXTransSites] = {};
    bool staggered = false;  // CFALayout read as 2: LibRaw turns the frame
    bool pastTheEnd = false; // a CFA tag read past the end of the file
};

struct TiffDirectory {
    std::vector<TiffEntry> entries; // in the file's order
    qint64 offset = 0;
    // The end of its count, entries and successor's offset (just its count
    // where LibRaw reads no entries: more than 512).
    qint64 spanEnd = 0;
    // What its offsets count from: 0, or the header of a TIFF inside the
    // file (a JPEG's Exif block, a makernote).
    qint64 base = 0;
    bool bigEndian = false;
    CfaReading cfa;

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

// Where LibRaw reads what an offset counted from `base` points at: it adds
// them in 32 bits.
qint64 offsetFrom(quint32 offset, qint64 base)
{
    return qint64(quint32(offset + quint32(base)));
}

// How LibRaw reads the file: from disk, where it may seek past the end, or
// from memory, where a seek past the end stops at the end.
enum class LibRawSource { File, Memory };

// Reads a TIFF's directories in the order and with the rules LibRaw 0.20
// reads them: IFD0's chain from the header, each SubIFD as its entry is met
// (its own successors not followed), no more than LibRaw keeps, offsets
// counted from their base in 32 bits, bytes past the end read as LibRaw's
// reader leaves them (0xFF). Its CFA tags are read as LibRaw reads them, in
// the same order, into the state LibRaw keeps across directories.
class TiffReader {
public:
    explicit TiffReader(QIODevice& file, LibRawSource source = LibRawSource::File)
        : file(file), size(file.size()), source(source)
    {
    }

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
        tiff = true;
        fileBigEndian = bigEndian;
        // LibRaw reads on without looking at TIFF's 42.
        structure.push_back({0, 8});
        readChain(0);
        bigEndian = fileBigEndian;
        for (size_t i = 0; i < directories.size(); ++i)
            noteOtherDirectories(directories[i], directories[i].base);
        noteDirectories();
        return sideRoads <= kMaxSideRoads;
    }

    bool isTiff() const { return tiff; }

    // Why LibRaw must not read the file at all: its reading of the CFA tags
    // of some directory reads memory it never set, or copies a pattern past
    // the end of its own; null when none does.
    const char* readingProblem() const { return cfaReadingProblem; }

    // The directory whose CFAPattern LibRaw last read as an X-Trans
    // pattern, the one it keeps; -1 when none.
    int xtransDirectory() const { return lastXTransDirectory; }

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

    // The bytes of an entry whose elements LibRaw sizes as bytes, at most
    // `limit` of them, as it reads them whatever the type; false for other
    // entries or values outside the file.
    bool byteValues(const TiffEntry& entry, std::vector<quint32>& out, quint32 limit) const
    {
        const qint64 count = std::min(entry.count, limit);
        if (elementBytes(entry.type) != 1 || inside(entry.valueAt, count) < count)
            return false;
        std::vector<unsigned char> bytes(size_t(count), 0);
        if (count > 0 && !readAt(file, entry.valueAt, bytes.data(), count))
            return false;
        out.assign(bytes.begin(), bytes.end());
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

    // Bytes of `count` from `at` that lie inside the file.
    qint64 inside(qint64 at, qint64 count) const
    {
        return at >= 0 && at < size ? std::min(count, size - at) : 0;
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
            entry.recordAt = offset + 2 + 12 * qint64(i);
            // LibRaw multiplies in 32 bits.
            const quint32 valueBytes = entry.count * quint32(elementBytes(entry.type));
            entry.valueAt = valueBytes > 4 ? offsetFrom(order32(e + 8, bigEndian), base) : entry.recordAt + 8;
            // Where LibRaw stands after seeking there: from memory, no
            // further than the end.
            const qint64 standsAt = source == LibRawSource::Memory ? std::min(entry.valueAt, size) : entry.valueAt;
            entry.passedOver = entry.count > 8 && standsAt + qint64(entry.count) > 2 * size;
        }
        return entries;
    }

    // IFD0's chain from the header at `base`, whose offsets count from it.
    void readChain(qint64 base)
    {
        qint64 next = word32(base + 4, bigEndian);
        while (next != 0) {
            if (readDirectory(offsetFrom(quint32(next), base), base, &next))
                break;
        }
    }

    // LibRaw's state while it reads one directory's CFA tags: the pattern's
    // bytes (none set until read) and how many it uses, the plane colours,
    // and the plane of each colour (none set until a pattern is guessed).
    struct CfaParse {
        quint8 pattern[kPatternSites] = {};
        bool patternSet[kPatternSites] = {};
        int patternLength = kPatternSites;
        quint8 planes[4] = {0, 1, 2, 3};
        quint8 planeOf[256] = {};
        bool planeOfSet[256] = {};
    };

    void cfaUnset()
    {
        if (!cfaReadingProblem)
            cfaReadingProblem = "its CFA tags leave part of the pattern LibRaw builds unset";
    }

    // CFARepeatPatternDim: LibRaw reads two 16-bit words, and takes 6 x 6
    // for an X-Trans pattern.
    void readPatternDimensions(const TiffEntry& entry, CfaReading& reading)
    {
        reading.pastTheEnd |= inside(entry.valueAt, 4) < 4;
        if (word16(entry.valueAt, entry.bigEndian) == 6 && word16(entry.valueAt + 2, entry.bigEndian) == 6)
            reading.filters = libRawFilters = kXTransFilters;
    }

    // A CFAPattern met after an X-Trans pattern's size: LibRaw reads 36
    // values byte by byte, past the end of the file as 3.
    void readXTransPattern(const TiffEntry& entry, size_t slot)
    {
        CfaReading& reading = directories[slot].cfa;
        unsigned char bytes[kXTransSites];
        bytesAt(entry.valueAt, bytes, kXTransSites);
        const qint64 read = inside(entry.valueAt, kXTransSites);
        for (int i = 0; i < kXTransSites; ++i)
            reading.xtransValues[i] = quint8(i < read ? bytes[i] & 3 : 3);
        reading.pastTheEnd |= read < kXTransSites;
        reading.xtrans = true;
        lastXTransDirectory = int(slot);
    }

    // A Bayer pattern as LibRaw reads it: at most 16 bytes, whatever the
    // type, into what a pattern read before in the directory left; its
    // colours counted, CMY and GMCY patterns given their planes.
    void readCfaPattern(const TiffEntry& entry, CfaParse& parse, CfaReading& reading)
    {
        if (entry.count == kXTransSites) {
            // LibRaw 0.20 copies 36 values here into a row of 6: the copy
            // runs on over what follows it, LibRaw's file among it.
            if (!cfaReadingProblem)
                cfaReadingProblem = "its CFA pattern of 36 values would be copied past the end of LibRaw's own";
            return;
        }
        if (entry.count == 0)
            return;
        parse.patternLength = int(std::min<quint32>(entry.count, kPatternSites));
        unsigned char bytes[kPatternSites];
        bytesAt(entry.valueAt, bytes, parse.patternLength);
        const qint64 read = inside(entry.valueAt, parse.patternLength);
        for (int i = 0; i < read; ++i) {
            parse.pattern[i] = bytes[i];
            parse.patternSet[i] = true;
        }
        reading.pastTheEnd |= read < parse.patternLength;
        quint32 seen = 0;
        libRawColours = 0;
        for (int i = 0; i < parse.patternLength && libRawColours < 4; ++i) {
            if (!parse.patternSet[i])
                return cfaUnset();
            const int colour = parse.pattern[i];
            if (colour > 31)
                continue;
            libRawColours += !(seen & (1u << colour));
            seen |= 1u << colour;
        }
        static const quint8 cmy[] = {3, 4, 5}, gmcy[] = {5, 3, 4, 1};
        if (seen == 070)
            std::copy(std::begin(cmy), std::end(cmy), parse.planes);
        if (seen == 072)
            std::copy(std::begin(gmcy), std::end(gmcy), parse.planes);
        guessFilters(parse, reading);
    }

    // CFAPlaneColor: at most 4 bytes, whatever the type, over the planes
    // LibRaw took before; their number is its colour count.
    void readPlaneColours(const TiffEntry& entry, CfaParse& parse, CfaReading& reading)
    {
        libRawColours = int(std::min<quint32>(entry.count, 4));
        unsigned char bytes[4];
        bytesAt(entry.valueAt, bytes, libRawColours);
        const qint64 read = inside(entry.valueAt, libRawColours);
        std::copy(bytes, bytes + read, parse.planes);
        reading.pastTheEnd |= read < libRawColours;
        guessFilters(parse, reading);
    }

    // LibRaw's pattern word: each site's colour looked up among the planes.
    void guessFilters(CfaParse& parse, CfaReading& reading)
    {
        for (int c = 0; c < std::min(libRawColours, 4); ++c) {
            parse.planeOf[parse.planes[c]] = quint8(c);
            parse.planeOfSet[parse.planes[c]] = true;
        }
        quint32 filters = libRawFilters;
        for (int i = kPatternSites; i--;) {
            const int site = i % parse.patternLength;
            if (!parse.patternSet[site] || !parse.planeOfSet[parse.pattern[site]])
                return cfaUnset();
            reading.sites[i] = parse.planeOf[parse.pattern[site]];
            filters = filters << 2 | reading.sites[i];
        }
        filters -= filters == 0;
        reading.filters = libRawFilters = filters;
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
            directories[slot].spanEnd = offset + 2;
            return true;
        }
        const qint64 end = offset + 2 + 12 * qint64(count);
        directories[slot].spanEnd = end + 4;
        // LibRaw refuses the whole file when an entry runs past the end.
        if (end > size)
            return true;
        quint32 bits = 0;
        CfaParse cfa;
        for (const TiffEntry& entry : entriesAt(offset, count, base)) {
            directories[slot].entries.push_back(entry);
            if (entry.passedOver)
                continue;
            switch (entry.tag) {
            case kSubIfds: {
                // Each SubIFD's offset as a 32-bit word, whatever the type.
                const quint32 children = std::min(entry.count, kLibRawMaxSubIfds);
                for (quint32 c = 0; c < children; ++c)
                    if (readDirectory(offsetFrom(word32(entry.valueAt + 4 * qint64(c), bigEndian), base), base))
                        break;
                break;
            }
            case kRafDirectory:
                readDirectory(offsetFrom(word32(entry.valueAt, bigEndian), base), base);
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
                const qint64 stream = libRawOffset(word32(entry.valueAt, bigEndian), base);
                if (bits == 0 && stream > 0) {
                    bits = probedJpegBits(stream);
                    if (bits != 0) {
                        const bool order = bigEndian;
                        readEmbeddedTiff(stream + 12);
                        bigEndian = order;
                    }
                }
                break;
            }
            case kCfaRepeatPatternDim:
                readPatternDimensions(entry, directories[slot].cfa);
                break;
            case kCfaPattern:
                if (libRawFilters == kXTransFilters) {
                    readXTransPattern(entry, slot);
                    break;
                }
                [[fallthrough]];
            case kKodakCfaPattern:
                readCfaPattern(entry, cfa, directories[slot].cfa);
                break;
            case kCfaPlaneColor:
                if (libRawFilters != kXTransFilters)
                    readPlaneColours(entry, cfa, directories[slot].cfa);
                break;
            case kCfaLayout:
                directories[slot].cfa.pastTheEnd |= inside(entry.valueAt, 2) < 2;
                directories[slot].cfa.staggered = word16(entry.valueAt, entry.bigEndian) == 2;
                break;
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
                readExif(offsetFrom(word32(entry.valueAt, bigEndian), base), base);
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
            readDirectory(offsetFrom(word32(entry.valueAt, bigEndian), base), base);
    }

    // A makernote at `start` as LibRaw reads it for directories: a Nikon one
    // (by the make) in its own TIFF or as a bare directory, whose preview
    // entry LibRaw reads as a directory of the file while it takes the file
    // for raw.
    void readMakernote(qint64 start, qint64 base)
    {
        if (!make.startsWith("NIKON") || !takeSideRoad())
            return;
        const bool order = bigEndian;
        unsigned char header[10];
        bytesAt(start, header, 10);
        qint64 offset = start;
        if (std::memcmp(header, "Nikon", 6) == 0) {
            if (header[6] != 2)
                return;
            base = start + 10;
            unsigned char tiff[2];
            bytesAt(base, tiff, 2);
            bigEndian = !(tiff[0] == 'I' && tiff[1] == 'I');
            if (word16(base + 2, bigEndian) != 42) {
                bigEndian = order;
                return;
            }
            offset = offsetFrom(word32(base + 4, bigEndian), base);
        }
        const quint32 count = word16(offset, bigEndian);
        if (count <= kLibRawMaxMakernoteEntries) {
            for (const TiffEntry& entry : entriesAt(offset, count, base))
                if (!entry.passedOver && entry.tag == kNikonPreview && isRaw) {
                    const bool preview = bigEndian;
                    readDirectory(offsetFrom(word32(entry.valueAt, bigEndian), base), base);
                    bigEndian = preview;
                }
        }
        bigEndian = order;
    }

    // Where an entry's values lie outside its directory, inside the file;
    // empty when they do not.
    ByteRange valuesOf(const TiffEntry& entry) const
    {
        const qint64 bytes = qint64(entry.count) * elementBytes(entry.type);
        if (bytes <= 4 || entry.valueAt >= size)
            return {};
        return {entry.valueAt, std::min(entry.valueAt + bytes, size)};
    }

    void noteValues(const TiffEntry& entry) { structure.push_back(valuesOf(entry)); }

    // The bytes of every directory read and of its values. A directory that
    // starts on the bytes of another structure (a makernote's preview
    // pointed into the makernote's own header, a directory read a second
    // time) is those bytes read again: of its own it has only its count and
    // what LibRaw takes from it, the entries of tags it acts on and their
    // values. Where its entries run on over image data, LibRaw reads them,
    // passes over them, and the data stays image data.
    void noteDirectories()
    {
        // What each directory is for LibRaw: its entries and the values it
        // takes from them.
        std::vector<std::vector<ByteRange>> read(directories.size());
        for (size_t d = 0; d < directories.size(); ++d) {
            read[d].push_back({directories[d].offset, std::min(directories[d].spanEnd, size)});
            for (const TiffEntry& entry : directories[d].entries)
                if (!entry.passedOver && libRawReadsTag(entry.tag))
                    read[d].push_back(valuesOf(entry));
        }
        const std::vector<ByteRange> others = structure;
        for (size_t d = 0; d < directories.size(); ++d) {
            const qint64 offset = directories[d].offset;
            const auto within = [offset](const ByteRange& r) { return r.begin < offset && offset < r.end; };
            bool onOther = std::any_of(others.begin(), others.end(), within);
            for (size_t e = 0; e < directories.size() && !onOther; ++e)
                onOther = e != d && (std::any_of(read[e].begin(), read[e].end(), within) ||
                                     (e < d && read[e].front().begin == offset));
            structure.push_back(onOther ? ByteRange{offset, std::min(offset + 2, size)} : read[d].front());
            for (const TiffEntry& entry : directories[d].entries) {
                if (onOther && (entry.passedOver || !libRawReadsTag(entry.tag)))
                    continue;
                if (onOther)
                    structure.push_back({entry.recordAt, std::min(entry.recordAt + 12, size)});
                structure.push_back(valuesOf(entry));
            }
        }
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
            const qint64 offset = offsetFrom(word32(entry->valueAt, entry->bigEndian), base);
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
    const LibRawSource source;
    bool tiff = false;
    // The byte order LibRaw reads in at the moment, and the file's own.
    bool bigEndian = false, fileBigEndian = false;
    // What LibRaw has read so far that decides its roads: the camera's make,
    // whether it has a model, whether it takes the file for raw (a
    // converter's Software says no, a DNG version yes), a DNG version.
    QByteArray make;
    bool hasModel = false, isRaw = true, dngVersion = false;
    int sideRoads = 0;
    // LibRaw's pattern word and colour count as its reading of CFA tags
    // leaves them for the next, and what went wrong in that reading.
    quint32 libRawFilters = kUnknownFilters;
    int libRawColours = 3;
    int lastXTransDirectory = -1;
    const char* cfaReadingProblem = nullptr;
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

// The colour-filter pattern of a CFA image as its tags give it, against
// the one LibRaw read: the same bytes, laid on its sites the same way, every
// colour with a plane and every plane with a site, as many colours as
// planes, the layout as LibRaw takes it. LibRaw reads the pattern of IFD0
// where the raw directory has none and both hold CFA images.
const char* cfaProblem(const TiffReader& tiff, size_t slot, const DngDecoding& decoding)
{
    const TiffDirectory& raw = tiff.directories[slot];
    if (tiff.value(raw, kPhotometric, 0) != kPhotometricCfa)
        return decoding.cfa ? "LibRaw takes a colour-filter pattern for data its tags give none" : nullptr;
    if (tiff.value(raw, kSamplesPerPixel, 1) != 1)
        return "its colour-filter image has more than 1 sample per pixel";
    size_t patterned = slot;
    if (raw.cfa.filters == 0 && slot > 0 && tiff.value(tiff.directories[0], kPhotometric, 0) == kPhotometricCfa &&
        tiff.directories[0].cfa.filters != 0)
        patterned = 0;
    const TiffDirectory& tags = tiff.directories[patterned];
    const CfaReading& read = tags.cfa;
    if (read.filters == 0 || !decoding.cfa)
        return "LibRaw reads no CFA pattern for it";
    if (read.pastTheEnd || raw.cfa.pastTheEnd)
        return "LibRaw reads its CFA tags past the end of the file";

    // The pattern holds the colour of each site; CFAPlaneColor lists the
    // colours of the planes (red, green and blue when absent). A pattern
    // without one of them never measures that colour.
    const TiffEntry* pattern = tags.find(kCfaPattern);
    std::vector<quint32> colours, planes{0, 1, 2};
    if (!pattern || !tiff.byteValues(*pattern, colours, 256) || colours.empty())
        return "its CFA pattern cannot be read as the bytes LibRaw reads";
    if (const TiffEntry* planeColours = tags.find(kCfaPlaneColor))
        if (planeColours->count < 1 || planeColours->count > 4 || !tiff.byteValues(*planeColours, planes, 4))
            return "its colour planes cannot be read as the bytes LibRaw reads";
    for (size_t p = 0; p < planes.size(); ++p)
        if (std::find(planes.begin(), planes.begin() + qint64(p), planes[p]) != planes.begin() + qint64(p))
            return "its colour planes repeat a colour";
    for (const quint32 colour : planes)
        if (std::find(colours.begin(), colours.end(), colour) == colours.end())
            return "its CFA pattern lacks a colour";
    for (const quint32 colour : colours)
        if (std::find(planes.begin(), planes.end(), colour) == planes.end())
            return "its CFA pattern holds a colour it has no plane for";
    // Its size, rows then columns, where it gives one.
    quint32 rows = 0, columns = 0;
    if (const TiffEntry* size = tags.find(kCfaRepeatPatternDim)) {
        std::vector<quint32> dimensions;
        if (size->count != 2 || !tiff.values(*size, dimensions, 2))
            return "its CFA pattern's size cannot be read";
        rows = dimensions[0];
        columns = dimensions[1];
        if (qint64(rows) * columns != pattern->count)
            return "its CFA pattern's size is not its count";
    }
    const bool xtrans = rows == 6 && columns == 6;
    if (xtrans || read.filters == kXTransFilters) {
        // LibRaw keeps one X-Trans pattern, the last it read, and takes red,
        // green and blue for its planes.
        if (!xtrans || read.filters != kXTransFilters || tiff.xtransDirectory() != int(patterned) ||
            !std::equal(colours.begin(), colours.end(), read.xtransValues))
            return "LibRaw reads its X-Trans pattern otherwise";
        if (planes != std::vector<quint32>{0, 1, 2})
            return "its colour planes are not those LibRaw takes for an X-Trans pattern";
    } else {
        // LibRaw holds 8 rows of 2 sites and lays the pattern's values on
        // them one after the other, over and over.
        if (colours.size() > size_t(kPatternSites))
            return "its CFA pattern is larger than LibRaw holds";
        if (rows > 0 && (columns != 2 || kPatternSites % (2 * rows) != 0))
            return "its CFA pattern is laid out in a way LibRaw does not lay it";
        for (int i = 0; i < kPatternSites; ++i) {
            const quint32 colour = colours[size_t(i) % colours.size()];
            const auto plane = std::find(planes.begin(), planes.end(), colour) - planes.begin();
            if (read.sites[i] != plane)
                return "LibRaw reads its CFA pattern otherwise";
        }
    }
    if (decoding.colours != int(planes.size()))
        return "LibRaw takes it for another number of colours than its planes";
    // LibRaw turns a staggered frame; its layout is the raw directory's own.
    const bool staggered = tiff.value(raw, kCfaLayout, 1) == 2;
    if (staggered != raw.cfa.staggered)
        return "LibRaw reads its CFA layout otherwise";
    return nullptr;
}

const char* rawDirectoryProblem(const TiffReader& tiff, size_t slot, const DngDecoding& decoding)
{
    const TiffDirectory& raw = tiff.directories[slot];
    if (const char* problem = cfaProblem(tiff, slot, decoding))
        return problem;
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
        // Where LibRaw takes its data (or its list of tiles) to start,
        // whatever its lists say.
        const LibRawDirectoryView view = tiff.libRawView(other);
        if (view.offsetTag != 0 && overlapsRaw(view.offset, 1))
            return "another image's data starts on the raw data";
        for (const auto& list : lists) {
            const TiffEntry* offsets = other.find(list[0]);
            if (!offsets || !tiff.values(*offsets, starts, offsets->count))
                continue;
            const TiffEntry* counts = other.find(list[1]);
            if (!counts || !tiff.values(*counts, lengths, counts->count))
                lengths.clear();
            for (size_t i = 0; i < starts.size(); ++i)
                if (overlapsRaw(offsetFrom(starts[i], other.base), i < lengths.size() ? lengths[i] : 1))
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

const char* libRawReadingProblem(QIODevice& file)
{
    for (const LibRawSource source : {LibRawSource::File, LibRawSource::Memory}) {
        TiffReader tiff(file, source);
        const bool read = tiff.read();
        if (!tiff.isTiff())
            return nullptr;
        if (const char* problem = tiff.readingProblem())
            return problem;
        if (!read)
            return "its directories lead LibRaw down more roads than a sound file has";
    }
    return nullptr;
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
    if (const char* problem = tiff.readingProblem())
        return problem;
    if (decoding.directory < 0 || decoding.directory >= int(tiff.directories.size()))
        return "the directory LibRaw decodes is not where LibRaw read it";
    const TiffDirectory& raw = tiff.directories[size_t(decoding.directory)];
    const LibRawDirectoryView view = tiff.libRawView(raw);
    if (!decodedFrom(view, decoding))
        return "the directory LibRaw decodes is not the one its tags describe";
    if (const char* problem = rawDirectoryProblem(tiff, size_t(decoding.directory), decoding))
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
