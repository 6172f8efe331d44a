// The HDR data section: the picture's PointHDR tiles coded lossily, 16 tiles
// per record, each record 19 zlib-compressed planes.
//
// Y, Cr and Cb are coded as square-root-quantised differences to the previous
// pixel in a tile's serpentine scan; each luminance layer is predicted from
// the previous pixel's layer plus the change of Y and its error is quantised
// the same way; mask weights are stored as exact byte differences. Every
// value is rebuilt as the reader rebuilds it before the next pixel is
// predicted, so coder and decoder never drift apart, and a quantised picture
// codes to itself.
//
// Records are coded in parallel and reach the stream in the order their jobs
// finish; readers place each by its first tile. The stream is touched only
// under the mutex of the pool running the loop.
#include "hdrimage/HDRImage.h"

#include "hdrimage/HDRDataCodecInternal.h"
#include "hdrimage/QuantizeKernel.h"
#include "image/Float4.h"
#include "image/VectorLevel.h"

#include <QDataStream>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kTilesPerRecord = 16;
constexpr int kPlanes = 19;        // y, cr, cb, layer1, layer2, layer0, layer3, masks 1..12
constexpr int kTileBytes = 1025;   // bytes of one tile in one plane
constexpr int kPlanesV1 = 28;
constexpr int kTileBytesV1 = 1024;
constexpr int kStreamVersion = 17; // QDataStream::Qt_5_6
// Smallest record in a stream: first tile and 19 empty arrays.
constexpr qint64 kMinRecordBytes = 4 + kPlanes * 4;
constexpr qint64 kMinRecordBytesV1 = 4 + kPlanesV1 * 4;

// The approximate square root of every integer the quantisers meet
// (0 .. 65535), computed once: the same values as computing each one.
const float* squareRoots()
{
    static const std::vector<float> table = [] {
        std::vector<float> roots(65536);
        for (int i = 0; i < 65536; i += 4)
            sqrtApprox(toFloat(Int4(i, i + 1, i + 2, i + 3))).store(&roots[i]);
        return roots;
    }();
    return table.data();
}

float approxSqrt(int x) { return squareRoots()[x]; }

// Square-root delta quantiser of one word: codes current c against the
// rebuilt previous value p, returns the code and the rebuilt value.
int8_t quantizeChannel(uint16_t p, uint16_t& c)
{
    const int d = static_cast<int16_t>(static_cast<uint16_t>(c - p));
    const int h = (d < 0 ? -d : d) / 2;
    float t = approxSqrt(h) + 0.5f;
    if (d < 0)
        t = -t;
    int8_t q = static_cast<int8_t>(static_cast<int>(t));
    const int s = 2 * q * q;
    // Keep an unwrapped step inside 0..65535 and let a wrapped one wrap again.
    if (c < p && d < 0) {
        if (s > p)
            q = static_cast<int8_t>(q + 1);
    } else if (c < p && d > 0) {
        if (p + s <= 65535)
            q = static_cast<int8_t>(q + 1);
    } else if (c >= p && d < 0) {
        if (s <= p)
            q = static_cast<int8_t>(q - 1);
    } else if (c >= p && d > 0) {
        if (p + s > 65535)
            q = static_cast<int8_t>(q - 1);
    }
    c = static_cast<uint16_t>(p + 2 * q * (q < 0 ? -q : q));
    return q;
}

int clampWord(int v) { return std::min(65535, std::max(0, v)); }

// Predicted layer quantiser: the layer follows the previous pixel's layer
// plus the change of Y (current y already rebuilt).
int8_t quantizeLayer(int previousLayer, int previousY, int currentY, uint16_t& layer)
{
    const int prediction = previousLayer + currentY - previousY;
    const int d = layer - prediction;
    const int h = d / 2;
    const float root = approxSqrt(std::min(h < 0 ? -h : h, 65535));
    const float sign = h < 0 ? -1.0f : 1.0f;
    const int a = static_cast<int>(std::min(127.0f, std::max(-128.0f, sign * root)));
    const int b = static_cast<int>(std::min(127.0f, std::max(-128.0f, sign * (root + 1.0f))));
    const auto rebuilt = [prediction](int x) { return clampWord(prediction + 2 * x * (x < 0 ? -x : x)); };
    const int code = std::abs(rebuilt(a) - layer) < std::abs(rebuilt(b) - layer) ? a : b;
    layer = static_cast<uint16_t>(rebuilt(code));
    return static_cast<int8_t>(code);
}

} // namespace

// The first pixel of the scan stays. Elements outside the picture repeat
// their predecessor in the scan: they code as 0, and quantising again finds
// them as they are, so the picture is a fixed point of quantize.
void quantizeTile(PointHDR* tile, int columns, int rows)
{
    const float f = 1.5259022e-05f;
    PointHDR* previous = tile + scanIndex(0);
    for (int k = 1; k < kTileElements; ++k) {
        const int index = scanIndex(k);
        PointHDR& c = tile[index];
        if ((index & 31) >= columns || (index >> 5) >= rows) {
            c = *previous;
            previous = &c;
            continue;
        }
        const int g = c.y;
        quantizeChannel(previous->cr, c.cr);
        quantizeChannel(previous->cb, c.cb);
        quantizeChannel(previous->y, c.y);
        // Layers move by the change of Y, weighted by brightness: dark pixels
        // keep theirs, from Y = 4096 on they move by the whole change.
        const float m = std::min(static_cast<float>(g) * f * 16.0f, 1.0f);
        const float u = (1.0f - m) * (1.0f - m);
        const float v = 1.0f - u;
        for (uint16_t* layer : {&c.layer0, &c.layer1, &c.layer2, &c.layer3}) {
            const int e = clampWord(*layer - g + c.y);
            *layer = static_cast<uint16_t>(static_cast<int>(static_cast<float>(e) * v + static_cast<float>(*layer) * u));
        }
        quantizeLayer(previous->layer0, previous->y, c.y, c.layer0);
        quantizeLayer(previous->layer1, previous->y, c.y, c.layer1);
        quantizeLayer(previous->layer2, previous->y, c.y, c.layer2);
        quantizeLayer(previous->layer3, previous->y, c.y, c.layer3);
        previous = &c;
    }
}

namespace {

// quantizeTile for four whole tiles (all elements inside the picture) at once.
void quantizeFourTiles(PointHDR* const tiles[4])
{
    quantizeScans<Float4>(
        [tiles](int index, Float4 words[8]) {
            loadWordColumns(tiles[0] + index, tiles[1] + index, tiles[2] + index, tiles[3] + index, words);
        },
        [tiles](int index, const Float4 words[8]) {
            storeWordColumns(words, tiles[0] + index, tiles[1] + index, tiles[2] + index, tiles[3] + index);
        });
}

} // namespace

int quantizeGroupSize()
{
    const VectorLevel level = vectorLevel();
    return level >= VectorLevel::Avx512 ? 16 : level >= VectorLevel::Avx2 ? 8 : 4;
}

void quantizeWholeTiles(PointHDR* const* tiles, int count)
{
    // A short group repeats its first tile: those lanes compute and store the
    // same values.
    const int lanes = quantizeGroupSize();
    PointHDR* tilesOfLanes[16];
    for (int lane = 0; lane < lanes; ++lane)
        tilesOfLanes[lane] = tiles[lane < count ? lane : 0];
    if (lanes == 16)
        quantizeSixteenTilesAvx512(tilesOfLanes);
    else if (lanes == 8)
        quantizeEightTilesAvx2(tilesOfLanes);
    else
        quantizeFourTiles(tilesOfLanes);
}

namespace {

// Codes the tiles firstTile .. firstTile + count - 1 into the planes.
void encodeTiles(const LazyBuffer2D<PointHDR>& pixels, int firstTile, int count, unsigned char* planes[kPlanes])
{
    for (int i = 0; i < count; ++i) {
        const PointHDR* tile = pixels.tile(firstTile + i).pixels;
        const int base = i * kTileBytes;
        PointHDR previous = tile[scanIndex(0)];
        const uint16_t first[7] = {previous.y, previous.cr, previous.cb, previous.layer1,
                                   previous.layer2, previous.layer0, previous.layer3};
        for (int p = 0; p < 7; ++p) {
            planes[p][base] = static_cast<unsigned char>(first[p] >> 8);
            planes[p][base + 1] = static_cast<unsigned char>(first[p] & 0xFF);
        }
        for (int n = 0; n < 12; ++n)
            planes[7 + n][base] = previous.mask[n];
        for (int k = 1; k < kTileElements; ++k) {
            PointHDR c = tile[scanIndex(k)];
            const int at = base + 1 + k;
            planes[0][at] = static_cast<unsigned char>(quantizeChannel(previous.y, c.y));
            planes[1][at] = static_cast<unsigned char>(quantizeChannel(previous.cr, c.cr));
            planes[2][at] = static_cast<unsigned char>(quantizeChannel(previous.cb, c.cb));
            planes[3][at] = static_cast<unsigned char>(quantizeLayer(previous.layer1, previous.y, c.y, c.layer1));
            planes[4][at] = static_cast<unsigned char>(quantizeLayer(previous.layer2, previous.y, c.y, c.layer2));
            planes[5][at] = static_cast<unsigned char>(quantizeLayer(previous.layer0, previous.y, c.y, c.layer0));
            planes[6][at] = static_cast<unsigned char>(quantizeLayer(previous.layer3, previous.y, c.y, c.layer3));
            for (int n = 0; n < 12; ++n)
                planes[7 + n][base + k] = static_cast<unsigned char>(c.mask[n] - previous.mask[n]);
            previous = c;
        }
    }
}

// A plane's byte, 0 past its end.
struct Plane {
    const unsigned char* data;
    int size;
    unsigned char operator[](int i) const { return i < size ? data[i] : 0; }
};

int step(int8_t q) { return 2 * q * (q < 0 ? -q : q); }

void decodeTiles(LazyBuffer2D<PointHDR>& pixels, int firstTile, int count, const Plane planes[kPlanes])
{
    for (int i = 0; i < count; ++i) {
        PointHDR* tile = pixels.tile(firstTile + i).pixels;
        const int base = i * kTileBytes;
        PointHDR* previous = tile + scanIndex(0);
        const auto word = [&](int p) {
            return static_cast<uint16_t>((planes[p][base] << 8) | planes[p][base + 1]);
        };
        previous->y = word(0);
        previous->cr = word(1);
        previous->cb = word(2);
        previous->layer1 = word(3);
        previous->layer2 = word(4);
        previous->layer0 = word(5);
        previous->layer3 = word(6);
        for (int n = 0; n < 12; ++n)
            previous->mask[n] = planes[7 + n][base];
        for (int k = 1; k < kTileElements; ++k) {
            PointHDR& c = tile[scanIndex(k)];
            const int at = base + 1 + k;
            const auto code = [&](int p) { return static_cast<int8_t>(planes[p][at]); };
            c.y = static_cast<uint16_t>(previous->y + step(code(0)));
            c.cr = static_cast<uint16_t>(previous->cr + step(code(1)));
            c.cb = static_cast<uint16_t>(previous->cb + step(code(2)));
            const int dy = c.y - previous->y;
            c.layer1 = static_cast<uint16_t>(clampWord(previous->layer1 + step(code(3)) + dy));
            c.layer2 = static_cast<uint16_t>(clampWord(previous->layer2 + step(code(4)) + dy));
            c.layer0 = static_cast<uint16_t>(clampWord(previous->layer0 + step(code(5)) + dy));
            c.layer3 = static_cast<uint16_t>(clampWord(previous->layer3 + step(code(6)) + dy));
            for (int n = 0; n < 12; ++n)
                c.mask[n] = static_cast<unsigned char>(planes[7 + n][base + k] + previous->mask[n]);
            previous = &c;
        }
    }
}

// Old sections: memory order, Y, Cr, Cb and masks against the predecessor,
// layers against the pixel's own Y, each word over two planes, high byte first.
void decodeTilesV1(LazyBuffer2D<PointHDR>& pixels, int firstTile, int count, const Plane planes[kPlanesV1])
{
    for (int i = 0; i < count; ++i) {
        PointHDR* tile = pixels.tile(firstTile + i).pixels;
        const int base = i * kTileBytesV1;
        for (int k = 0; k < kTileElements; ++k) {
            PointHDR& c = tile[k];
            const PointHDR* previous = k > 0 ? &tile[k - 1] : nullptr;
            const auto value = [&](int plane) {
                return static_cast<uint16_t>((planes[plane][base + k] << 8) | planes[plane + 1][base + k]);
            };
            c.y = static_cast<uint16_t>(value(0) + (previous ? previous->y : 0));
            c.cr = static_cast<uint16_t>(value(2) + (previous ? previous->cr : 0));
            c.cb = static_cast<uint16_t>(value(4) + (previous ? previous->cb : 0));
            c.layer1 = static_cast<uint16_t>(value(6) + c.y);
            const uint16_t layer2 = static_cast<uint16_t>(value(8) + c.y);
            c.layer0 = static_cast<uint16_t>(value(10) + c.y);
            const uint16_t fifth = static_cast<uint16_t>(value(12) + c.y);
            c.layer3 = static_cast<uint16_t>(value(14) + c.y);
            c.layer2 = static_cast<uint16_t>((layer2 + fifth) / 2);
            for (int n = 0; n < 12; ++n)
                c.mask[n] = static_cast<unsigned char>(planes[16 + n][base + k] + (previous ? previous->mask[n] : 0));
        }
    }
}

// Bytes the stream can still deliver; -1 when its device cannot tell.
qint64 bytesLeft(QDataStream& stream)
{
    QIODevice* device = stream.device();
    if (!device || device->isSequential())
        return -1;
    return std::max<qint64>(0, device->size() - device->pos());
}

void markCorrupt(QDataStream& stream) { stream.setStatus(QDataStream::ReadCorruptData); }

// The source factors weigh the colour and luminance stages; the engine sets
// them to 0 or 0.2. One that is not finite (1e300 read as a float is not)
// renders every pixel black, and none outside 0..1 weighs anything: such a
// section is damaged.
bool sourceFactorIsPlausible(double factor)
{
    return std::isfinite(factor) && factor >= 0.0 && factor <= 1.0;
}

// A picture of the section's size with zeroed tiles, or null with the stream
// marked corrupt when the size is negative or describes more tiles than the
// rest of the stream could hold: every tile takes at least one compressed
// byte in each of its planes (zlib expands at most 1032 times).
std::shared_ptr<HDRImage> allocatePicture(QDataStream& stream, qint32 width, qint32 height)
{
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    if (width < 0 || height < 0) {
        markCorrupt(stream);
        return nullptr;
    }
    const qint64 tiles = ((qint64(width) + 31) / 32) * ((qint64(height) + 31) / 32);
    const qint64 left = bytesLeft(stream);
    const qint64 maxTiles = left < 0 ? (qint64(1) << 22) : left / 18 + kTilesPerRecord;
    if (tiles > maxTiles || tiles > (qint64(1) << 26)) {
        markCorrupt(stream);
        return nullptr;
    }
    return HDRImage::create(Buffer2D<PointHDR>(width, height), false);
}

// The bodies' mutex while it exists: a record that cannot be allocated (a
// stream's bad_alloc) leaves it to the other bodies, which would wait forever.
struct PoolMutexLock {
    PoolMutexLock() { lockCurrentPoolMutex(); }
    ~PoolMutexLock() { unlockCurrentPoolMutex(); }
    PoolMutexLock(const PoolMutexLock&) = delete;
    PoolMutexLock& operator=(const PoolMutexLock&) = delete;
};

// Decodes the records of a section in parallel. Each job reads the next
// record under the pool mutex and claims its tiles; a record that overlaps
// another or lies outside the picture marks the stream corrupt and is skipped.
template <bool V1>
void readRecords(QDataStream& stream, HDRImage& picture, int tilesPerRecord)
{
    constexpr int planeCount = V1 ? kPlanesV1 : kPlanes;
    constexpr int tileBytes = V1 ? kTileBytesV1 : kTileBytes;
    const int tiles = picture.tileCount();
    const int jobs = (tiles - 1) / tilesPerRecord + 1;
    std::vector<unsigned char> claimed(static_cast<size_t>(tiles), 0);
    parallelFor(0, jobs, 1, [&](int) {
        qint32 firstTile = 0;
        QByteArray compressed[planeCount];
        int count = 0;
        bool valid = false;
        {
            const PoolMutexLock lock;
            stream >> firstTile;
            for (QByteArray& plane : compressed)
                stream >> plane;
            valid = stream.status() == QDataStream::Ok;
            if (valid) {
                const bool empty = tiles == 0 && firstTile == 0; // the record of a picture without tiles
                if (firstTile < 0 || (firstTile >= tiles && !empty)) {
                    valid = false;
                } else {
                    count = static_cast<int>(std::min<qint64>(tiles, qint64(firstTile) + tilesPerRecord) - firstTile);
                    for (int t = firstTile; t < firstTile + count && valid; ++t)
                        valid = claimed[t] == 0;
                    for (int t = firstTile; t < firstTile + count && valid; ++t)
                        claimed[t] = 1;
                }
                if (!valid)
                    markCorrupt(stream);
            }
        }
        if (!valid || count == 0)
            return;

        const qint64 expected = qint64(count) * tileBytes;
        QByteArray raw[planeCount];
        Plane planes[planeCount];
        bool complete = true;
        for (int p = 0; p < planeCount; ++p) {
            raw[p] = uncompressBytes(compressed[p], expected);
            compressed[p].clear();
            planes[p] = {reinterpret_cast<const unsigned char*>(raw[p].constData()), raw[p].size()};
            complete = complete && raw[p].size() >= expected;
        }
        if constexpr (V1)
            decodeTilesV1(picture, firstTile, count, planes);
        else
            decodeTiles(picture, firstTile, count, planes);
        if (!complete) {
            // Missing bytes decoded as 0; the section is still reported damaged.
            const PoolMutexLock lock;
            markCorrupt(stream);
        }
    }, hardwareConcurrency());
}

void readTrailer(QDataStream& stream, HDRImage& picture)
{
    for (int n = 1; n <= 12; ++n) {
        bool on = false;
        stream >> on;
        picture.maskEnabled[n] = on;
    }
}

void readProfileAndMetadata(QDataStream& stream, HDRImage& picture)
{
    // A section already found damaged, or a profile cut short by the file's
    // end, is refused: its profile is not examined (an empty or partial one
    // would report a profile error of its own).
    if (stream.status() != QDataStream::Ok)
        return;
    IccProfile profile;
    stream >> profile;
    if (stream.status() != QDataStream::Ok)
        return;
    // A profile that cannot be read gives no display transform, and the view
    // would stay black: the picture takes sRGB, as a source image with an
    // unreadable embedded profile does, and says so once.
    if (!profile.isValid()) {
        std::fputs("Error reading icc profile.\n", stderr);
        profile = srgbProfile();
    }
    picture.setColorProfile(profile);
    QByteArray metadata;
    stream >> metadata;
    picture.setMetadata(metadata);
}

} // namespace

// qCompress's layout: the uncompressed size (32 bits, big-endian), then a zlib
// stream. Inflated here rather than by qUncompress, which prints zlib's
// complaint about damaged data on the console; the result is the same bytes.
QByteArray uncompressBytes(const QByteArray& bytes, qint64 maxSize)
{
    if (bytes.size() < 4)
        return QByteArray();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const quint32 claimed = (quint32(data[0]) << 24) | (quint32(data[1]) << 16) | (quint32(data[2]) << 8) | data[3];
    // Deflate expands at most about 1032-fold: more cannot be genuine.
    const qint64 limit = std::min<qint64>({maxSize, (qint64(bytes.size()) - 4) * 1032 + 64,
                                           qint64(std::numeric_limits<int>::max())});
    if (claimed > limit)
        return QByteArray();

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    QByteArray out(int(std::max<qint64>(claimed, 1)), Qt::Uninitialized);
    stream.next_in = const_cast<Bytef*>(data + 4);
    stream.avail_in = uInt(bytes.size() - 4);
    int status = Z_OK;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = uInt(qint64(out.size()) - qint64(stream.total_out));
        status = inflate(&stream, Z_FINISH);
        // The size stored first is a hint only (as for qUncompress): a stream
        // that holds more grows the buffer, up to the limit.
        if (status != Z_BUF_ERROR || stream.avail_out != 0 || qint64(out.size()) >= limit)
            break;
        out.resize(int(std::min<qint64>(qint64(out.size()) * 2, limit)));
    }
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return QByteArray();
    out.resize(int(produced));
    return out;
}

void HDRImage::quantize()
{
    const int w = width(), h = height();
    if (lazy)
        materialize(0, 0, w, h, w, h);
    TileBuffer<PointHDR>* table = tiles.get();
    // Whole tiles go four (eight, sixteen) at a time; the edge tiles, partly
    // outside the picture, one by one.
    std::vector<int> whole, edge;
    for (int t = 0; t < tileCount(); ++t) {
        const bool inside = (t % tilesX + 1) * kTileSize <= w && (t / tilesX + 1) * kTileSize <= h;
        (inside ? whole : edge).push_back(t);
    }
    const int lanes = quantizeGroupSize();
    const int groups = (static_cast<int>(whole.size()) + lanes - 1) / lanes;
    const int across = tilesX;
    parallelFor(0, groups + static_cast<int>(edge.size()), 1, [&](int job) {
        if (job < groups) {
            PointHDR* tilesOfGroup[16];
            const int first = job * lanes;
            const int count = std::min(lanes, static_cast<int>(whole.size()) - first);
            for (int i = 0; i < count; ++i)
                tilesOfGroup[i] = table[whole[size_t(first + i)]].pixels;
            quantizeWholeTiles(tilesOfGroup, count);
            return;
        }
        const int t = edge[job - groups];
        const int columns = std::min(kTileSize, w - (t % across) * kTileSize);
        const int rows = std::min(kTileSize, h - (t / across) * kTileSize);
        quantizeTile(table[t].pixels, columns, rows);
    }, hardwareConcurrency());
}

void HDRImage::writeHdrData(QDataStream& stream) const
{
    const int w = width(), h = height();
    if (lazy)
        const_cast<HDRImage*>(this)->materialize(0, 0, w, h, w, h);
    stream << qint32(w) << qint32(h) << qint32(hdrDataVersion);
    stream << double(linearSourceFactor) << double(rawSourceFactor) << panorama;
    stream << qint32(kTilesPerRecord);

    const int tiles = tileCount();
    const int jobs = (tiles - 1) / kTilesPerRecord + 1;
    const int workers = hardwareConcurrency();
    const size_t planeBytes = size_t(kTilesPerRecord) * kTileBytes;
    // Per worker: 19 planes of 16 tiles, zeroed (the last byte of a tile's
    // mask plane is never written).
    std::vector<unsigned char> scratch(size_t(workers) * kPlanes * planeBytes, 0);
    const LazyBuffer2D<PointHDR>& pixels = *this;
    parallelFor(0, jobs, 1, [&](int job) {
        const int firstTile = job * kTilesPerRecord;
        const int count = std::max(0, std::min(tiles, firstTile + kTilesPerRecord) - firstTile);
        unsigned char* planes[kPlanes];
        for (int p = 0; p < kPlanes; ++p)
            planes[p] = scratch.data() + (size_t(threadWorkerIndex) * kPlanes + p) * planeBytes;
        encodeTiles(pixels, firstTile, count, planes);
        QByteArray compressed[kPlanes];
        for (int p = 0; p < kPlanes; ++p)
            compressed[p] = qCompress(planes[p], count * kTileBytes, 9);
        const PoolMutexLock lock;
        stream << qint32(firstTile);
        for (const QByteArray& plane : compressed)
            stream << plane;
    }, workers);

    for (int n = 1; n <= 12; ++n)
        stream << bool(maskEnabled[n]);
    stream << colorProfile << metadata;
}

std::shared_ptr<HDRImage> HDRImage::readHdrData(QDataStream& stream)
{
    qint32 width = 0, height = 0, dataVersion = 0, tilesPerRecord = 0;
    double linear = 0.0, raw = 0.0;
    bool panorama = false;
    // Fields 4 to 6 are written for every picture, so they are read for every
    // data version (also 1 and below), or such a picture would not read back.
    stream >> width >> height >> dataVersion >> linear >> raw >> panorama >> tilesPerRecord;
    if (stream.status() == QDataStream::Ok &&
        (tilesPerRecord < 1 || !sourceFactorIsPlausible(linear) || !sourceFactorIsPlausible(raw)))
        markCorrupt(stream);
    std::shared_ptr<HDRImage> picture = allocatePicture(stream, width, height);
    if (!picture)
        return HDRImage::create(Buffer2D<PointHDR>(0, 0), false);
    picture->hdrDataVersion = dataVersion;
    picture->linearSourceFactor = static_cast<float>(linear);
    picture->rawSourceFactor = static_cast<float>(raw);
    picture->panorama = panorama;
    readRecords<false>(stream, *picture, tilesPerRecord);
    readTrailer(stream, *picture);
    readProfileAndMetadata(stream, *picture);
    return picture;
}

std::shared_ptr<HDRImage> HDRImage::readHdrDataV1(QDataStream& stream)
{
    qint32 width = 0, height = 0, dataVersion = 0, tilesPerRecord = 0;
    stream >> width >> height >> dataVersion >> tilesPerRecord;
    if (stream.status() == QDataStream::Ok && tilesPerRecord < 1)
        markCorrupt(stream);
    std::shared_ptr<HDRImage> picture = allocatePicture(stream, width, height);
    if (!picture)
        return HDRImage::create(Buffer2D<PointHDR>(0, 0), false);
    picture->hdrDataVersion = dataVersion;
    readRecords<true>(stream, *picture, tilesPerRecord);
    readTrailer(stream, *picture);
    picture->quantize();
    readProfileAndMetadata(stream, *picture);
    return picture;
}

void HDRImage::toByteArray(QByteArray& bytes) const
{
    bytes.clear();
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    writeHdrData(stream);
}

std::shared_ptr<HDRImage> HDRImage::fromByteArray(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    std::shared_ptr<HDRImage> picture = readHdrData(stream);
    if (stream.status() != QDataStream::Ok) {
        picture = HDRImage::create(Buffer2D<PointHDR>(0, 0), false);
        picture->errorText = tr("Error reading HDR data.");
    }
    return picture;
}
