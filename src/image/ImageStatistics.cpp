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
    parallelFor(0, height, 1, [&](int y) {
        double sum = 0.0;
        forEachInRow(image, y, [&sum, k](int, const Color& c) {
            float luminance;
            if constexpr (std::is_floating_point<typename ColorTraits<Color>::Channel>::value)
                luminance = (c.g * kWeightG + c.r * kWeightR) + c.b * kWeightB;
            else
                luminance = (float(c.g) * kWeightG * k + float(c.r) * kWeightR * k) + float(c.b) * kWeightB * k;
            sum += luminance;
        });
        rowSums[y] = sum;
    }, hardwareConcurrency());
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
    parallelFor(0, height, 1, [&](int y) {
        uint32_t* table = tables.data() + static_cast<size_t>(threadWorkerIndex) * 256 * 4;
        forEachInRow(image, y, [table](int, const Color& c) {
            const int r = level<Color>(c.r);
            const int g = level<Color>(c.g);
            const int b = level<Color>(c.b);
            const float luminance = (float(r) * kWeightR + float(g) * kWeightG) + float(b) * kWeightB;
            const int l = std::min(255, static_cast<int>(luminance));
            ++table[r * 4 + 0];
            ++table[g * 4 + 1];
            ++table[b * 4 + 2];
            ++table[l * 4 + 3];
        });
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
