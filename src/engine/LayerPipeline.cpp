#include "engine/LayerPipeline.h"

#include "engine/ContrastCleaner.h"
#include "engine/ContrastIncreaser.h"
#include "engine/LayerBlurs.h"
#include "engine/RayFilter.h"
#include "engine/TileAddress.h"
#include "image/Float4.h"
#include "image/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Buffer = Buffer2D<PointHDR>;

constexpr float kInv65535 = 1.5259022e-05f;

// Words as the passes read them.
inline float u(const PointHDR& p, int k) { return float(p.word(k)); }
inline float s(const PointHDR& p, int k) { return float(p.signedWord(k)); }

// Clamped to the word's range and truncated toward zero.
inline uint16_t clamp16(float x)
{
    if (!(x > 0.0f))
        return 0;
    if (!(x < 65535.0f))
        return 65535;
    return uint16_t(x);
}
inline uint16_t clampS16(float x)
{
    if (!(x > -32768.0f))
        return uint16_t(int16_t(-32768));
    if (!(x < 32767.0f))
        return uint16_t(int16_t(32767));
    return uint16_t(int16_t(x));
}

// One task per 32 x 32 tile, every pixel of the picture.
template <typename Kernel>
void forEachPixel(Buffer& buffer, Kernel kernel)
{
    const int W = buffer.width, H = buffer.height;
    parallelFor(0, buffer.tileCount(), 1, [&buffer, &kernel, W, H](int t) {
        const int x0 = (t % buffer.tilesX) * kTileSize, y0 = (t / buffer.tilesX) * kTileSize;
        PointHDR* tile = buffer.tile(t).pixels;
        for (int v = 0; v < kTileSize && y0 + v < H; ++v)
            for (int x = 0; x < kTileSize && x0 + x < W; ++x)
                kernel(tile[v * kTileSize + x]);
    }, engineThreadCount());
}

// Weight of the smooth part against the detail, from the blurred contrast in word 4.
inline float smoothWeight(const PointHDR& p)
{
    return 1.0f / (u(p, 4) / (u(p, 7) * 0.015625f + 1.0f) + 1.0f);
}

void passA(PointHDR& p) // edge measure of the blurred luminance
{
    const float w9 = u(p, 9), Y = u(p, 7);
    const float den = std::max(2.0f * Y - u(p, 2), 1.0f);
    p.word(9) = clamp16(std::min(std::fabs(w9 * w9 - Y * Y) / (den * den) * 2.5f, 1.0f) * 65535.0f);
}

void passB(PointHDR& p)
{
    const float Y = u(p, 7), w2 = u(p, 2);
    const float x = std::min(u(p, 9) * (3.0f * kInv65535), 1.0f);
    p.word(2) = clamp16(((w2 - Y) * x + w2 + Y) / 2.0f);
}

void passC(PointHDR& p)
{
    const int d = int(p.word(2)) - int(p.word(7));
    p.word(3) = uint16_t(std::abs(d));
    p.word(2) = clampS16(float(d));
}

void passD(PointHDR& p)
{
    const float Y = u(p, 7);
    const float t = smoothWeight(p);
    float v = (1.0f - t) * s(p, 2) + t * s(p, 3) + Y;
    v = std::min(v, 4.0f * Y);
    v = ((65535.0f - std::min(65535.0f - v, 4.0f * (65535.0f - Y))) - Y) + Y;
    p.word(2) = clamp16(v);
}

void passE(PointHDR& p) { p.word(1) = clampS16(1.25f * (u(p, 1) - u(p, 7))); }

void passF(PointHDR& p)
{
    const float t = smoothWeight(p);
    p.word(1) = clamp16(u(p, 7) + (1.0f - t) * s(p, 1) + t * s(p, 3));
}

void passG(PointHDR& p)
{
    p.word(0) = clampS16(u(p, 0) - u(p, 7));
    p.word(3) = uint16_t(std::abs(int(p.word(2)) - int(p.word(7))));
}

// The final layers, and the merged luminance back into y.
void passH(PointHDR& p)
{
    const float Y = u(p, 7), Yo = u(p, 8);
    const float w0 = s(p, 0), w3 = s(p, 3), w1 = u(p, 1), w2 = u(p, 2), w4 = u(p, 4);

    const float g = 65535.0f - std::min(65535.0f - w2, 4.0f * (65535.0f - Y));
    const float g2 = std::trunc(g);
    const float l0 = std::min(std::max((2.0f * Y - g) * kInv65535, 0.0f), 1.0f);
    const float l = (1.0f - l0) * (1.0f + l0);
    // A layer far above the luminance makes D non-positive: no smoothing then
    // rather than a division by zero.
    const float D = float(2 * int(p.word(7)) + 1024 - int(p.word(2)));
    const float quotient = D > 0.0f ? w4 * w4 / D : 0.0f;
    const float uWeight = 1.0f / (quotient * 0.05882353f + 1.0f);
    const float K = ((((1.0f - uWeight) * w0 + uWeight * w3) + Y) - Y) * l + Y;
    const float a1 = w1 - K + Y;
    const float a0 = l * w0 + Y + w1 - a1;
    float n0 = std::trunc(std::max(0.0f, std::min(a0, std::min(1.2f * Y, 65535.0f))));
    float n1 = float(clamp16(a1));
    float n2 = g2;

    const float h = Yo - Y;
    n0 = float(clamp16(n0 + 1.5f * h));
    n2 = float(clamp16(n2 + 1.1f * h));
    n1 = float(clamp16((n1 + 1.0f) * h / (Yo + 1.0f) + n1));
    const uint16_t base = uint16_t((int(p.word(7)) + int(p.word(8))) / 2);
    p.word(7) = p.word(8); // the merged luminance again
    p.word(0) = uint16_t(n0);
    p.word(1) = uint16_t(n1);
    p.word(2) = uint16_t(n2);
    p.word(3) = base;
    p.word(8) = base;
    p.word(9) = base;
}

// Word `from` of one row at columns x - 1 .. x + 4, clamped into the picture,
// as the left neighbours, centres and right neighbours of four pixels. run
// points at the record of column x; records in its tile are found without
// the tile table.
struct NeighbourRow {
    Float4 left, centre, right;
};

inline NeighbourRow neighbourRow(const Buffer& buffer, const PointHDR* run, int x, int line, int n, int from)
{
    const int W = buffer.width;
    float v[6];
    v[0] = float(x == 0 ? run[0].word(from)
                        : (x & 31) != 0 ? run[-1].word(from) : elementAt(buffer, x - 1, line).word(from));
    for (int i = 0; i < n; ++i)
        v[1 + i] = float(run[i].word(from));
    for (int i = n; i < 4; ++i)
        v[1 + i] = v[n];
    v[5] = x + 4 >= W ? v[n]
                      : float(((x + 4) & 31) != 0 ? run[4].word(from) : elementAt(buffer, x + 4, line).word(from));
    return {Float4(v[0], v[1], v[2], v[3]), Float4(v[1], v[2], v[3], v[4]), Float4(v[2], v[3], v[4], v[5])};
}

// The rows above, at and below the last group a worker smoothed: the blur
// hands a column group's rows to one worker in increasing order, so the next
// row needs only the row below read.
struct NeighbourWindow {
    int round = -1, x = -1, y = -1;
    NeighbourRow rows[3];
};

// Edge-limited smoothing of the base (words 3 and 8) against the blurred
// base in word `from`, for the four records p of row y from column x (a
// multiple of 4); then the next round's blurred base, (k * blurred +
// result) / (k + 1), into word `to`. Neighbours are read in word `from` only,
// which no group writes, so groups may run in any order.
//
// Every value here is an integer below 2^19 in magnitude, exact in a float,
// so the float minima, maxima and comparisons are the integer ones, and a
// quotient by 2 .. 6 truncated is the integer quotient: the float division
// rounds to within 2^-6 of the true value, which lies at least 1/6 from the
// next integer up.
void passI(const Buffer& buffer, PointHDR* p, int x, int y, int k, int from, int to, NeighbourWindow& window)
{
    const int W = buffer.width, H = buffer.height;
    const int n = std::min(4, W - x);
    const int below = std::min(y + 1, H - 1);
    const PointHDR* belowRun = y == H - 1 ? p : (y & 31) != 31 ? p + kTileSize : &elementAt(buffer, x, y + 1);
    NeighbourRow* rows = window.rows;
    if (window.round == k && window.x == x && window.y == y - 1) {
        rows[0] = rows[1];
        rows[1] = rows[2];
    } else {
        const PointHDR* aboveRun = y == 0 ? p : (y & 31) != 0 ? p - kTileSize : &elementAt(buffer, x, y - 1);
        rows[0] = neighbourRow(buffer, aboveRun, x, std::max(y - 1, 0), n, from);
        rows[1] = neighbourRow(buffer, p, x, y, n, from);
    }
    rows[2] = neighbourRow(buffer, belowRun, x, below, n, from);
    window.round = k;
    window.x = x;
    window.y = y;

    const Float4 zero(0.0f), top(65535.0f), two(2.0f), three(3.0f), kf{float(k)}, k1{float(k + 1)},
        spreadScale(0.00125f);
    const Float4 c = rows[1].centre;
    const Float4 w3(float(p[0].word(3)), float(p[1].word(3)), float(p[2].word(3)), float(p[3].word(3)));
    const Float4 b(float(p[0].word(8)), float(p[1].word(8)), float(p[2].word(8)), float(p[3].word(8)));
    const Float4 t = min(max(two * c - w3, zero), top);
    const Float4 d = t - b;
    const Float4 spread = d * d * spreadScale * kf * kf;
    const Float4 q = toFloat(truncToInt(select(d >= zero, min(t, b + spread), max(t, b - spread))));
    // A neighbour limits the value to its mirror image about the centre.
    const Float4 twoC = two * c;
    auto f = [&](Float4 v, Float4 m) {
        const Float4 mirror = twoC - m;
        return select(m < c, max(m, min(v, mirror)), min(m, max(v, mirror)));
    };
    const Float4 rising = q > c;
    auto pick = [&](Float4 p1, Float4 p2) { return select(rising, max(p1, p2), min(p1, p2)); };
    const Float4 hz = f(f(q, rows[1].left), rows[1].right);
    const Float4 vt = f(f(q, rows[0].centre), rows[2].centre);
    const Float4 d1 = f(f(q, rows[0].left), rows[2].right);
    const Float4 d2 = f(f(q, rows[2].left), rows[0].right);
    const Float4 e = pick(pick(pick(hz, vt), d1), d2);
    const Float4 result = toFloat(truncToInt(clamp((q + two * e) / three, zero, top)));
    const Int4 blurred = truncToInt((kf * c + result) / k1);
    const Int4 words = truncToInt(result);
    for (int i = 0; i < n; ++i) {
        p[i].word(3) = uint16_t(words[i]);
        p[i].word(8) = uint16_t(words[i]);
        p[i].word(to) = uint16_t(blurred[i]);
    }
}

// blurredWord: where step 8 left the blurred base.
void passK(PointHDR& p, int blurredWord)
{
    const float d = float(int(p.word(8)) - int(p.word(blurredWord)));
    p.word(3) = clamp16(u(p, 7) + d / (std::fabs(d) * 0.0001f + 1.1f));
    std::memset(reinterpret_cast<unsigned char*>(&p) + 16, 0, 16);
}

} // namespace

int layerBlurRadius(int fraction, int width, int height)
{
    const long long m = std::min(width, height);
    const int r = int(fraction * m / 1416);
    return r < 2 ? 1 : r;
}

void prepareLayers(Buffer& buffer, bool panoramaMode, int padX, int padY, const std::function<bool()>& cancel,
                   float* progress, float progressStep)
{
    if (!cancel)
        throw std::bad_function_call();
    if (buffer.width <= 0 || buffer.height <= 0)
        return;
    if (panoramaMode && (padX < 0 || padX >= buffer.width || padY < 0))
        throw std::invalid_argument("prepareLayers: panorama padding does not fit the buffer");
    const int r25 = layerBlurRadius(25, buffer.width, buffer.height);
    const int r100 = layerBlurRadius(100, buffer.width, buffer.height);
    const int r200 = layerBlurRadius(200, buffer.width, buffer.height);
    using Plain = void (*)(Buffer&, Buffer&, int);
    using Panorama = void (*)(Buffer&, Buffer&, int, int, int);
    auto blur = [&](Plain plain, Panorama panorama, int radius) {
        if (panoramaMode)
            panorama(buffer, buffer, padX, padY, radius);
        else
            plain(buffer, buffer, radius);
    };
    auto step = [progress, progressStep] { addProgress(progress, progressStep); };

    // 1. Edge-preserving smoothing of the merged luminance into y.
    applyRayFilter(buffer);
    if (!cancel())
        return;

    // 2. Three local-contrast layers from y.
    step();
    ContrastIncreaser::run(buffer, panoramaMode, padX, padY, cancel, progress, progressStep);
    if (!cancel())
        return;

    // 3. Edge measure in word 9, pulling layer 2 towards y where it is low;
    // 4. layer 2 as a signed detail (pass C), blended with its blur by local
    // contrast (D); 5. layer 1 likewise (E, F), then the cleaning of all three.
    // Passes with no blur between them share one sweep over the buffer: each
    // works on its own record only.
    step();
    blur(blurYToWord9, blurYToWord9Panorama, r25);
    forEachPixel(buffer, passA);
    blur(blurWord9, blurWord9Panorama, r200);
    forEachPixel(buffer, [](PointHDR& p) {
        passB(p);
        passC(p);
    });
    if (!cancel())
        return;
    step();
    step();
    blur(blurLayer3ToWord4, blurLayer3ToWord4Panorama, r100);
    step();
    blur(blurLayer2ToLayer3, blurLayer2ToLayer3Panorama, r100);
    step();
    forEachPixel(buffer, [](PointHDR& p) {
        passD(p);
        passE(p);
    });
    if (!cancel())
        return;
    step();
    blur(blurLayer1ToLayer3, blurLayer1ToLayer3Panorama, r100);
    step();
    forEachPixel(buffer, passF);
    ContrastCleaner::run(buffer, cancel, progress, progressStep);
    if (!cancel())
        return;

    // 6.
    forEachPixel(buffer, passG);
    if (!cancel())
        return;

    // 7. The final layers.
    step();
    blur(blurLayer3ToWord4, blurLayer3ToWord4Panorama, r100);
    step();
    blur(blurLayer0ToLayer3, blurLayer0ToLayer3Panorama, r200);
    step();
    forEachPixel(buffer, passH);
    if (!cancel())
        return;

    // 8. Edge-limited smoothing of the base, five rounds of shrinking radius.
    step();
    // Each round's smoothing runs inside the blur's column step, group by
    // group as the blurred base becomes final. The blurred base alternates
    // between word 9 and word 10 (free until pass K clears it), starting in
    // word 9.
    std::vector<NeighbourWindow> windows(static_cast<size_t>(engineThreadCount()));
    int blurredWord = 9;
    for (int k = 5; k >= 1; --k) {
        const int from = blurredWord, to = 19 - blurredWord;
        const LayerBlurFinish smooth = [&buffer, &windows, k, from, to](PointHDR* p, int x, int y) {
            passI(buffer, p, x, y, k, from, to, windows[size_t(threadWorkerIndex)]);
        };
        if (panoramaMode)
            blurLayer3FinishingPanorama(buffer, padX, padY, k + 1, smooth);
        else
            blurLayer3Finishing(buffer, k + 1, smooth);
        step();
        blurredWord = to;
        if (!cancel())
            return;
        step();
    }

    // 9. layer3 from the base and its detail; the work words cleared.
    forEachPixel(buffer, [blurredWord](PointHDR& p) { passK(p, blurredWord); });
}
