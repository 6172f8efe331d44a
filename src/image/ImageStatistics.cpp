#include "image/ImageStatistics.h"

#include "image/ConvertBuffer.h"
#include "image/ThreadPool.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr float kWeightR = 0.299f;
constexpr float kWeightG = 0.587f;
constexpr float kWeightB = 0.114f;

template <typename Color>
inline int level(typename ColorTraits<Color>::Channel v)
{
    return convertChannel<unsigned char, typename ColorTraits<Color>::Channel, true>(v);
}

// 1/255, 1/65535 or nothing, applied as (channel * weight) * k.
template <typename Color>
inline float meanFactor()
{
    using Channel = typename ColorTraits<Color>::Channel;
    if constexpr (std::is_same<Channel, unsigned char>::value)
        return kInverse255;
    else if constexpr (std::is_same<Channel, unsigned short>::value)
        return kInverse65535;
    else
        return 1.0f;
}

// The sum of an 8-bit row's luminances in double. A luminance is 0 or at
// least 0.114 / 255 > 2^-12, so a multiple of 2^-35, and below 2; the partial
// sums of a row at most 2^17 wide are multiples of 2^-35 below 2^18, exact in
// a double whatever the order: four sums side by side give the serial sum's
// bits without its one long chain of dependent additions.
constexpr int kWidestExactRow = 1 << 17;

// The weighted channels float(v) * weight * (1/255) of every 8-bit value v.
struct EightBitTerms {
    float r[256], g[256], b[256];
    EightBitTerms()
    {
        for (int v = 0; v < 256; ++v) {
            r[v] = float(v) * kWeightR * kInverse255;
            g[v] = float(v) * kWeightG * kInverse255;
            b[v] = float(v) * kWeightB * kInverse255;
        }
    }
    float luminance(int r8, int g8, int b8) const { return (g[g8] + r[r8]) + b[b8]; }
};

// Calls run(j, c, n) for the n pixels c of row j of tile row ty inside each
// tile, tile by tile so that each tile is read as one block; each row still
// meets its pixels in x order.
template <typename Color, typename Run>
void forEachRunOfTileRow(const Buffer2D<Color>& image, int ty, Run&& run)
{
    const int rows = std::min(kTileSize, image.height - ty * kTileSize);
    const TileBuffer<Color>* tileRow = image.tiles.get() + ty * image.tilesX;
    for (int x0 = 0, t = 0; x0 < image.width; x0 += kTileSize, ++t) {
        const int n = std::min(kTileSize, image.width - x0);
        for (int j = 0; j < rows; ++j)
            run(j, tileRow[t].pixels + j * kTileSize, n);
    }
}

// The row sums of the 8-bit rows in tile row ty, into sums from its first
// row on; the order of the additions within a row does not change its sum.
template <typename Color>
void eightBitTileRowSums(const Buffer2D<Color>& image, int ty, const EightBitTerms& terms, double* sums)
{
    double lanes[kTileSize][4] = {};
    forEachRunOfTileRow(image, ty, [&](int j, const Color* c, int n) {
        double s0 = lanes[j][0], s1 = lanes[j][1], s2 = lanes[j][2], s3 = lanes[j][3];
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            s0 += terms.luminance(c[i].r, c[i].g, c[i].b);
            s1 += terms.luminance(c[i + 1].r, c[i + 1].g, c[i + 1].b);
            s2 += terms.luminance(c[i + 2].r, c[i + 2].g, c[i + 2].b);
            s3 += terms.luminance(c[i + 3].r, c[i + 3].g, c[i + 3].b);
        }
        for (; i < n; ++i)
            s0 += terms.luminance(c[i].r, c[i].g, c[i].b);
        lanes[j][0] = s0;
        lanes[j][1] = s1;
        lanes[j][2] = s2;
        lanes[j][3] = s3;
    });
    const int rows = std::min(kTileSize, image.height - ty * kTileSize);
    for (int j = 0; j < rows; ++j)
        sums[j] = ((lanes[j][0] + lanes[j][1]) + lanes[j][2]) + lanes[j][3];
}

} // namespace

template <typename Color>
float computeBufferMean(Buffer2D<Color>& image)
{
    const int width = image.width;
    const int height = image.height;
    if (width <= 0 || height <= 0)
        return 0.0f;
    if (image.lazy)
        image.materialize(0, 0, width, height, width, height);
    // Row sums are added in row order afterwards, so the mean does not depend
    // on how rows were spread over the workers.
    std::vector<double> rowSums(height);
    const float k = meanFactor<Color>();
    constexpr bool eightBit = std::is_same<typename ColorTraits<Color>::Channel, unsigned char>::value;
    const EightBitTerms terms;
    bool summed = false;
    if constexpr (eightBit) {
        if (width <= kWidestExactRow) {
            parallelFor(0, image.tilesY, 1, [&](int ty) {
                eightBitTileRowSums(image, ty, terms, rowSums.data() + size_t(ty) * kTileSize);
            }, hardwareConcurrency());
            summed = true;
        }
    }
    if (!summed) {
        // Each row's sum in x order, as a row walk would add it, the rows of
        // a tile row side by side so that each tile is read as one block.
        parallelFor(0, image.tilesY, 1, [&](int ty) {
            const int y0 = ty * kTileSize, rows = std::min(kTileSize, height - y0);
            double sums[kTileSize] = {};
            forEachRunOfTileRow(image, ty, [&](int j, const Color* c, int n) {
                double sum = sums[j];
                for (int i = 0; i < n; ++i) {
                    float luminance;
                    if constexpr (std::is_floating_point<typename ColorTraits<Color>::Channel>::value)
                        luminance = (c[i].g * kWeightG + c[i].r * kWeightR) + c[i].b * kWeightB;
                    else
                        luminance = (float(c[i].g) * kWeightG * k + float(c[i].r) * kWeightR * k) +
                                    float(c[i].b) * kWeightB * k;
                    sum += luminance;
                }
                sums[j] = sum;
            });
            std::copy(sums, sums + rows, rowSums.begin() + y0);
        }, hardwareConcurrency());
    }
    double total = 0.0;
    for (double s : rowSums)
        total += s;
    return static_cast<float>(total / width / height);
}

template <typename Color>
void computeBufferHistogram(const Buffer2D<Color>& image, Histogram& histogram)
{
    const int height = image.height;
    const int threads = hardwareConcurrency();
    // Integer counts per worker: a float count stops growing at 2^24.
    std::vector<uint32_t> tables(static_cast<size_t>(threads) * 256 * 4, 0u);
    // Tile by tile (the counts do not depend on the order): each tile is read
    // as one block.
    const int width = image.width, tilesX = image.tilesX;
    parallelFor(0, image.tileCount(), 1, [&](int t) {
        uint32_t* table = tables.data() + static_cast<size_t>(threadWorkerIndex) * 256 * 4;
        const int x0 = (t % tilesX) * kTileSize, y0 = (t / tilesX) * kTileSize;
        const int n = std::min(kTileSize, width - x0), rows = std::min(kTileSize, height - y0);
        const Color* pixels = image.tile(t).pixels;
        for (int j = 0; j < rows; ++j) {
            for (int i = 0; i < n; ++i) {
                const Color& c = pixels[j * kTileSize + i];
                const int r = level<Color>(c.r);
                const int g = level<Color>(c.g);
                const int b = level<Color>(c.b);
                const float luminance = (float(r) * kWeightR + float(g) * kWeightG) + float(b) * kWeightB;
                const int l = std::min(255, static_cast<int>(luminance));
                ++table[r * 4 + 0];
                ++table[g * 4 + 1];
                ++table[b * 4 + 2];
                ++table[l * 4 + 3];
            }
        }
    }, threads);

    float sum[256][4];
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 4; ++c) {
            uint64_t total = 0;
            for (int t = 0; t < threads; ++t)
                total += tables[(static_cast<size_t>(t) * 256 + i) * 4 + c];
            sum[i][c] = static_cast<float>(total);
        }
    }

    Histogram result{};
    for (int c = 0; c < 4; ++c) {
        result.bins[0][c] = sum[0][c];
        result.bins[255][c] = sum[255][c];
        for (int i = 1; i < 255; ++i)
            result.bins[i][c] = (sum[i - 1][c] + sum[i][c] + sum[i + 1][c]) * 0.33333334f;
    }

    // Each normaliser brings the sixth-highest bin of its column to full
    // height (the five highest clip), or the highest when fewer than 16 bins
    // are in use.
    float columns[5][256];
    for (int i = 0; i < 256; ++i) {
        columns[0][i] = std::max({result.bins[i][0], result.bins[i][1], result.bins[i][2]});
        for (int c = 0; c < 4; ++c)
            columns[c + 1][i] = result.bins[i][c];
    }
    for (int c = 0; c < 5; ++c) {
        std::sort(columns[c], columns[c] + 256);
        const float v = columns[c][240] > 0.0f ? columns[c][250] : columns[c][255];
        result.normalizers[c] = v != 0.0f ? 1.0f / v : 0.0f;
    }
    result.valid = true;
    histogram = result;
}

#define VUO_INSTANTIATE_STATISTICS(Color)                                                                             \
    template float computeBufferMean<Color>(Buffer2D<Color>&);                                                       \
    template void computeBufferHistogram<Color>(const Buffer2D<Color>&, Histogram&);

VUO_INSTANTIATE_STATISTICS(ColorRgb8)
VUO_INSTANTIATE_STATISTICS(ColorRgbx8)
VUO_INSTANTIATE_STATISTICS(ColorRgb16)
VUO_INSTANTIATE_STATISTICS(ColorRgbFloat)
