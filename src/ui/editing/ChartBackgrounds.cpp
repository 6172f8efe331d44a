/*
 * Paints the background images of the parameter charts. Each Formula names a row function that
 * writes one image row as 16-bit RGB triples. generate runs these rows in parallel, passes each
 * through the sRGB-to-monitor transform and packs the result into an RGB32 image.
 * RecentBackgrounds keeps the last eight images by formula, size and transform generation.
 * generator gives the charts a callback that reads through that cache, and install sets a row's
 * chroma and luminance backgrounds with their curve and highlight colours.
 */
#include "ui/editing/ChartBackgrounds.h"

#include "image/ThreadPool.h"
#include "imagefiles/IccProfile.h"
#include "ui/editing/ParameterLCHControlEx.h"
#include "ui/look/StylePalette.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ChartBackgrounds {

namespace {

// Clamps to 0..1 and scales to 16 bits, truncating: 1 gives 65535, and 0.5 gives 32767.
uint16_t word(float v)
{
    return static_cast<uint16_t>(std::min(std::max(v, 0.f), 1.f) * 65535.f);
}

// The hue's place in the six sectors of the HSV hexcone.
struct Sector {
    int index;
    float fraction;
};

inline Sector sectorOf(float hue)
{
    // Two subtractions bring hues below 1080 into 0..360, as hueChroma's shifted hues need: 770
    // becomes 410 and then 50.
    if (hue >= 360.f)
        hue -= 360.f;
    if (hue >= 360.f)
        hue -= 360.f;
    // Hue 90 gives sector 1.5, that is index 1 with fraction 0.5.
    const float sector = hue / 60.f;
    const int i = static_cast<int>(sector);
    return {i, sector - static_cast<float>(i)};
}

inline void hsvInSector(Sector sector, float s, float v, uint16_t* rgb)
{
    // Zero saturation gives grey at value v, whatever the hue.
    if (s == 0.f) {
        rgb[0] = rgb[1] = rgb[2] = word(v);
        return;
    }
    const float f = sector.fraction;
    const float p = v * (1.f - s);
    const float q = v * (1.f - s * f);
    const float t = v * (1.f - s * (1.f - f));
    float r, g, b;
    // Index 5, and any other index, falls to the default case.
    switch (sector.index) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    rgb[0] = word(r);
    rgb[1] = word(g);
    rgb[2] = word(b);
}

// Standard HSV to RGB, hue in degrees; each channel times 65535, truncated.
inline void hsv(float hue, float s, float v, uint16_t* rgb)
{
    hsvInSector(sectorOf(hue), s, v, rgb);
}

// Most charts run through the hues from left to right: the sector of the hue
// 360x/w of every column, worked out once per image for all rows.
using Columns = std::vector<Sector>;

Columns hueColumns(int w)
{
    // For w = 360, column 90 has hue 90: index 1, fraction 0.5. Column hues stay below 360.
    Columns columns(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        columns[size_t(x)] = sectorOf(360.f * float(x) / float(w));
    return columns;
}

using Row = void (*)(int y, int w, int h, const Sector* columns, uint16_t* rgb);

inline void grey(float v, uint16_t* rgb)
{
    rgb[0] = rgb[1] = rgb[2] = word(v);
}

inline bool onChecker(int x, int y)
{
    // The checker has 2 by 2 pixel cells. x = 2, y = 0 gives (0 + 1) & 1 and lies on the checker;
    // x and y both in 0..1 lie off it.
    return ((y / 2 + x / 2) & 1) != 0;
}

// The formulas: x the column, y the row from the top, w x h the size.
// Each writes w RGB triples.

void brightnessChroma(int y, int w, int h, const Sector* columns, uint16_t* rgb)
{
    // u runs from 1 on the top row toward 1/h at the bottom, so value falls from 0.76 to just
    // above 0.12 along a square curve.
    const float u = float(h - y) / float(h);
    const float v = 0.64f * (u * u) + 0.12f;
    for (int x = 0; x < w; ++x, rgb += 3)
        hsvInSector(columns[x], 1.f, v, rgb);
}

void brightnessLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // Grey rises from left to right and is scaled per row. On the top row k = 0.72, giving 0.18 at
    // the left edge and nearly 0.9 at the right.
    const float k = 3.f * 0.2f * (float(h - y) / float(h) + 0.2f);
    for (int x = 0; x < w; ++x, rgb += 3)
        grey((float(x) / float(w) + 0.25f) * k, rgb);
}

void contrastChroma(int y, int w, int h, const Sector* columns, uint16_t* rgb)
{
    const float fh = float(h), fy = float(y);
    // Value is 0.2 on the top row and peaks near y = h / 2.1, where d is 0, at about 0.64.
    // Saturation falls from 1 at the top toward 0.3.
    const float d = std::fabs(1.05f * fy - 0.5f * fh);
    const float s = 0.7f * (fh - fy) / fh + 0.3f;
    const float v = 1.2f * (0.25f * fh * fh - d * d) / (fh * fh) + 0.3f * fy / fh + 0.2f;
    for (int x = 0; x < w; ++x, rgb += 3)
        hsvInSector(columns[x], s, v, rgb);
}

void contrastLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // By row, blends the ramp e at the top with the flatter 0.5·(e + 0.25) at the bottom, which
    // runs from 0.125 at the left to about 0.58 at the right.
    const float t = float(y) / float(h);
    for (int x = 0; x < w; ++x, rgb += 3) {
        const float e = 0.91f * float(x) / float(w);
        grey(0.5f * t * (e + 0.25f) + (1.f - t) * e, rgb);
    }
}

void emphasizingLightChroma(int y, int w, int h, const Sector* columns, uint16_t* rgb)
{
    // Saturation rises from 0.3 at the top toward 1, while value falls from 0.72 toward 0.22.
    const float s = 0.7f * float(y) / float(h) + 0.3f;
    const float v = 0.5f * float(h - y) / float(h) + 0.22f;
    for (int x = 0; x < w; ++x, rgb += 3)
        hsvInSector(columns[x], s, v, rgb);
}

void emphasizingLightLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // k falls from 1 on the top row toward 0.25 at the bottom. Each row is a grey ramp from 0.156k
    // to nearly 0.936k.
    const float k = 0.25f * (3.f * float(h - y) / float(h) + 1.f);
    for (int x = 0; x < w; ++x, rgb += 3)
        grey(k * (0.78f * float(x) / float(w) + 0.156f), rgb);
}

void detailsChroma(int y, int w, int h, const Sector* columns, uint16_t* rgb)
{
    // Checker cells take a value from 0.45 at the top toward 0.6 at the bottom. The other cells
    // stay at 0.6, so the pattern fades downward.
    const float checker = 0.6f * (0.25f * float(y) / float(h) + 0.75f);
    for (int x = 0; x < w; ++x, rgb += 3)
        hsvInSector(columns[x], 0.9f, onChecker(x, y) ? checker : 0.6f, rgb);
}

void detailsLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // Checker cells are darkened by k, which runs from 0.75 at the top toward 1, over a ramp from
    // 0.078 to nearly 0.858.
    const float k = 0.25f * float(y) / float(h) + 0.75f;
    for (int x = 0; x < w; ++x, rgb += 3) {
        float g = 0.78f * float(x) / float(w) + 0.078f;
        if (onChecker(x, y))
            g *= k;
        grey(g, rgb);
    }
}

void clarityChroma(int y, int w, int h, const Sector* columns, uint16_t* rgb)
{
    const float t = float(y) / float(h);
    // Saturation falls from 1 at the top toward 0.3, and value rises from 0.22 toward 0.67.
    const float s = 0.7f * float(h - y) / float(h) + 0.3f;
    const float v = static_cast<float>(double(0.5f * t + 0.22f) - 0.05 * double(t) * double(t));
    for (int x = 0; x < w; ++x, rgb += 3)
        hsvInSector(columns[x], s, v, rgb);
}

void clarityLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    const float t = float(y) / float(h);
    for (int x = 0; x < w; ++x, rgb += 3) {
        // Like contrastLuminance, but the bottom row blends toward 0.5·(e + 0.5), which runs from
        // 0.25 at the left to about 0.71 at the right.
        const float e = 0.91f * float(x) / float(w);
        grey(0.5f * t * (e + 0.5f) + (1.f - t) * e, rgb);
    }
}

void saturationChroma(int y, int w, int h, const Sector* columns, uint16_t* rgb)
{
    // Saturation is t itself: full on the top row and fading toward grey at the bottom. Value goes
    // from 0.7 toward 0.425.
    const float t = float(h - y) / float(h);
    const float v = 0.275f * t + 0.425f;
    for (int x = 0; x < w; ++x, rgb += 3)
        hsvInSector(columns[x], t, v, rgb);
}

void saturationLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // k1 runs from 1/3 at the top toward 1, and k2 from 2/3 toward 1. Each mixes f with 1 - k1.
    const float g = float(y) / float(h);
    const float k1 = g * 2.f * (1.f / 3.f) + 1.f - 2.f / 3.f;
    const float k2 = g * (1.f / 3.f) + 1.f - 1.f / 3.f;
    for (int x = 0; x < w; ++x, rgb += 3) {
        // f is a level in 0..255. channel truncates it, keeps the low 8 bits and widens to 16 bits
        // by ×257, so 255 becomes 65535.
        const float f = 255.f * std::min(std::max(0.68f * float(x) / float(w) + 0.078f, 0.f), 1.f);
        const auto channel = [](float c) { return static_cast<uint16_t>((static_cast<int>(c) & 0xFF) * 257); };
        rgb[0] = channel(k1 * f + (1.f - k1));
        rgb[1] = channel(k2 * f + (1.f - k1));
        rgb[2] = channel(f);
    }
}

void hueChroma(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // The hue offset falls from 411 on the top row toward 310.5, so each row is the full hue
    // circle shifted. sectorOf wraps the sums, which reach about 771.
    const float shift = 411.f - 0.5f * 201.f * float(y) / float(h);
    for (int x = 0; x < w; ++x, rgb += 3)
        hsv(360.f * float(x) / float(w) + shift, 1.f, 0.6f, rgb);
}

void hueLuminance(int y, int w, int h, const Sector* /*columns*/, uint16_t* rgb)
{
    // Uses one hue per row, from 190 at the top toward 290, at saturation 0.4. Value ramps from
    // 0.1 to nearly 0.8 across the row.
    const float hue = 100.f * float(y) / float(h) + 190.f;
    for (int x = 0; x < w; ++x, rgb += 3)
        hsv(hue, 0.4f, 0.7f * float(x) / float(w) + 0.1f, rgb);
}

Row rowOf(Formula formula)
{
    switch (formula) {
    case Formula::BrightnessChroma: return brightnessChroma;
    case Formula::BrightnessLuminance: return brightnessLuminance;
    case Formula::ContrastChroma: return contrastChroma;
    case Formula::ContrastLuminance: return contrastLuminance;
    case Formula::EmphasizingLightChroma: return emphasizingLightChroma;
    case Formula::EmphasizingLightLuminance: return emphasizingLightLuminance;
    case Formula::DetailsChroma: return detailsChroma;
    case Formula::DetailsLuminance: return detailsLuminance;
    case Formula::ClarityChroma: return clarityChroma;
    case Formula::ClarityLuminance: return clarityLuminance;
    case Formula::SaturationChroma: return saturationChroma;
    case Formula::SaturationLuminance: return saturationLuminance;
    case Formula::HueChroma: return hueChroma;
    case Formula::HueLuminance: return hueLuminance;
    }
    // Reached only for a value outside the enumeration, which falls back to the Brightness chroma
    // row.
    return brightnessChroma;
}

} // namespace

QImage generate(Formula formula, const QSize& size, int threadCount)
{
    const int w = size.width(), h = size.height();
    // An empty or negative size gives a null image, and so does an image that cannot be allocated.
    if (w <= 0 || h <= 0)
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // At least one worker, so scratch has at least one row slice.
    threadCount = std::max(1, threadCount);
    const Row row = rowOf(formula);
    // The transform keeps no cache, so the workers share it.
    const auto transform = srgbToMonitorTransform();
    // Each worker writes its own w × 3 slice of scratch, chosen by threadWorkerIndex, which must
    // stay below threadCount.
    std::vector<uint16_t> scratch(size_t(threadCount) * size_t(w) * 3);
    // The column sectors are shared read-only by all rows.
    const Columns columns = hueColumns(w);
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    parallelFor(
        0, h, 1,
        [&](int y) {
            uint16_t* rgb = scratch.data() + size_t(threadWorkerIndex) * size_t(w) * 3;
            row(y, w, h, columns.data(), rgb);
            // Converts the row's w triples in place before packing.
            transform(rgb, w);
            auto* out = reinterpret_cast<uint32_t*>(bits + y * stride);
            // Each 16-bit channel is rounded to 8 bits by (c + 128) / 257, so 65535 gives 255 and
            // 128 gives 0. Alpha is forced to 255.
            for (int x = 0; x < w; ++x, rgb += 3)
                out[x] = 0xFF000000u | uint32_t((rgb[0] + 128) / 257) << 16 | uint32_t((rgb[1] + 128) / 257) << 8 |
                         uint32_t((rgb[2] + 128) / 257);
        },
        threadCount);
    return image;
}

QImage generate(Formula formula, const QSize& size)
{
    // Uses one worker per hardware thread.
    return generate(formula, size, hardwareConcurrency());
}

namespace {

// The last backgrounds handed to the charts. A chart asks again for the same
// one when its "L" button goes back to the hue chart, and Contrast and
// Midtone Contrast ask for the same at the same size; neither needs the
// pixels computed and transformed again.
class RecentBackgrounds {
public:
    QImage get(Formula formula, const QSize& size)
    {
        // An entry made under another transform generation does not match, so a change of monitor
        // transform forces the image to be generated again.
        const int generation = srgbToMonitorTransformGeneration();
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->formula == formula && it->size == size && it->generation == generation) {
                // Moving the hit to the front keeps the list ordered from most to least recently
                // used, so pop_back drops the least recent entry.
                std::rotate(entries.begin(), it, it + 1); // most recent first
                return entries.front().image;
            }
        }
        // Generated while the lock is held, so concurrent requests wait for one another.
        QImage image = generate(formula, size);
        // Null images are not cached.
        if (image.isNull())
            return image;
        if (entries.size() == kEntries)
            entries.pop_back();
        entries.insert(entries.begin(), Entry{formula, size, generation, image});
        return image;
    }

private:
    struct Entry {
        Formula formula;
        QSize size;
        int generation;
        QImage image;
    };
    static constexpr size_t kEntries = 8;
    std::mutex mutex;
    std::vector<Entry> entries;
};

RecentBackgrounds& recentBackgrounds()
{
    // Created on first use; C++ makes this initialisation thread-safe.
    static RecentBackgrounds recent;
    return recent;
}

} // namespace

LCHControl::BackgroundGenerator generator(Formula formula)
{
    // Each call reads through the shared cache, keyed also by the size the chart asks for.
    return [formula](const QSize& size) { return recentBackgrounds().get(formula, size); };
}

QColor chromaCurveColor()
{
    return QColor(255, 255, 255, 180);
}

QColor chromaHighlightColor()
{
    return QColor(255, 255, 255, 255);
}

QColor luminanceCurveColor()
{
    return toDisplayColor(255, 255, 0, 190);
}

QColor luminanceHighlightColor()
{
    return toDisplayColor(255, 255, 128);
}

void install(ParameterLCHControlEx* row, Formula chroma, Formula luminance)
{
    // The chroma chart gets white curve colours. The luminance chart gets yellow colours passed
    // through toDisplayColor.
    row->setChromaBackground(generator(chroma), chromaCurveColor(), chromaHighlightColor());
    row->setLuminanceBackground(generator(luminance), luminanceCurveColor(), luminanceHighlightColor());
}

} // namespace ChartBackgrounds
