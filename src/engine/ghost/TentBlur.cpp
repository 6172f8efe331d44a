#include "engine/ghost/TentBlur.h"

#include "engine/common/EngineThreads.h"
#include "image/Float4.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Per worker, allocated once per call: one ring of 2r + 1 four-lane slots,
// and a line of `length` four-lane positions.
class Rings {
public:
    // Each worker's ring on cache lines of its own: it is written at every step.
    Rings(int workers, int radius, int length)
        : slots((2 * size_t(radius) + 1 + 3) / 4 * 4), positions((size_t(length) + 3) / 4 * 4)
    {
        const size_t bytes = size_t(workers) * (slots + positions) * sizeof(Float4);
        block.reset(static_cast<Float4*>(std::aligned_alloc(64, bytes)));
        if (!block)
            throw std::bad_alloc();
    }
    Float4* forWorker(int worker) const { return block.get() + size_t(worker) * (slots + positions); }
    Float4* lineForWorker(int worker) const { return forWorker(worker) + slots; }

private:
    struct Free {
        void operator()(Float4* p) const { std::free(p); }
    };
    size_t slots;
    size_t positions;
    std::unique_ptr<Float4, Free> block;
};

int clampIndex(int p, int n)
{
    return std::min(std::max(p, 0), n - 1);
}

int mirror(int p, int n)
{
    if (p < 0)
        p = -p;
    else if (p > n - 1)
        p = 2 * (n - 1) - p;
    return clampIndex(p, n);
}

int wrap(int p, int n)
{
    if (p < 0)
        p += n;
    else if (p > n - 1)
        p -= n;
    return clampIndex(p, n);
}

// Filters four lines at once. read(p) gives the four samples at position p
// (any p: the edge rule is read's business); write(j, v) stores output j.
// Output j is stored before the sample entering after it is read.
template <typename Read, typename Write>
void filterLines(int length, int radius, Float4* ring, const Read& read, const Write& write)
{
    const int slots = 2 * radius + 1;
    const Float4 norm(1.0f / static_cast<float>((radius + 1) * (radius + 1)));
    const Float4 lowest(FLT_MIN), highest(FLT_MAX);
    Float4 left, right, total;
    for (int i = 0; i < slots; ++i) {
        const Float4 s = read(i - radius);
        ring[i] = s;
        if (i <= radius)
            left += s;
        else
            right += s;
        total += s * Float4(static_cast<float>(radius + 1 - std::abs(i - radius)));
    }
    int leavingSlot = 0;
    int movingSlot = (radius + 1) % slots;
    for (int j = 0; j < length; ++j) {
        write(j, clamp(norm * total, lowest, highest));
        const Float4 entering = read(j + radius + 1);
        const Float4 leaving = ring[leavingSlot];
        ring[leavingSlot] = entering;
        const Float4 moving = ring[movingSlot];
        total = (total - left) + (right + entering);
        left = (left - leaving) + moving;
        right = (right + entering) - moving;
        if (++leavingSlot == slots)
            leavingSlot = 0;
        if (++movingSlot == slots)
            movingSlot = 0;
    }
}

// Element (x, y) for any x, y inside the tiles (also beyond width and height).
float* elementAddress(const Buffer2D<float>& plane, int x, int y)
{
    return plane.tile((y >> 5) * plane.tilesX + (x >> 5)).pixels + ((y & 31) << 5) + (x & 31);
}

// Rows y .. y + 3 of a tile row, each a line of `width` positions. The four
// rows are filtered in a copy holding them side by side, position by
// position, which the filter reads and writes as it would the plane (a read
// past an edge finds a position already written in its filtered form, as in
// the plane); the copy goes back whole. Whole groups of four positions move
// through registers and a transpose.
template <typename MapPosition>
void rowPass(Buffer2D<float>& plane, int radius, const Rings& rings, int threads, const MapPosition& mapPosition)
{
    const int width = plane.width, whole = width / 4 * 4;
    parallelFor(0, plane.height, 4, [&](int y) {
        Float4* ring = rings.forWorker(threadWorkerIndex);
        Float4* line = rings.lineForWorker(threadWorkerIndex);
        for (int x = 0; x < whole; x += 4) {
            const float* e = elementAddress(plane, x, y);
            Float4 rows[4] = {Float4::loadAligned(e), Float4::loadAligned(e + 32), Float4::loadAligned(e + 64),
                              Float4::loadAligned(e + 96)};
            transpose(rows);
            for (int i = 0; i < 4; ++i)
                line[x + i] = rows[i];
        }
        for (int x = whole; x < width; ++x) {
            const float* e = elementAddress(plane, x, y);
            line[x] = Float4(e[0], e[32], e[64], e[96]);
        }
        filterLines(width, radius, ring, [&](int p) { return line[mapPosition(p)]; },
                    [&](int j, Float4 v) { line[j] = v; });
        for (int x = 0; x < whole; x += 4) {
            float* e = elementAddress(plane, x, y);
            Float4 rows[4] = {line[x], line[x + 1], line[x + 2], line[x + 3]};
            transpose(rows);
            for (int k = 0; k < 4; ++k)
                rows[k].storeAligned(e + 32 * k);
        }
        for (int x = whole; x < width; ++x) {
            float* e = elementAddress(plane, x, y);
            const Float4 v = line[x];
            e[0] = v[0];
            e[32] = v[1];
            e[64] = v[2];
            e[96] = v[3];
        }
    }, threads);
}

// Strips of 32 columns, filtered four columns at a time; outside(p, x) gives
// the four samples of a position beyond the top or bottom edge.
template <typename Outside>
void columnPass(Buffer2D<float>& plane, int radius, const Rings& rings, int threads, const Outside& outside)
{
    const int width = plane.width, height = plane.height;
    parallelFor(0, width, 32, [&](int x0) {
        Float4* ring = rings.forWorker(threadWorkerIndex);
        for (int x = x0; x < std::min(width, x0 + 32); x += 4) {
            auto read = [&](int p) {
                if (p < 0 || p > height - 1)
                    return outside(p, x);
                return Float4::loadAligned(elementAddress(plane, x, p));
            };
            auto write = [&](int j, Float4 v) { v.storeAligned(elementAddress(plane, x, j)); };
            filterLines(height, radius, ring, read, write);
        }
    }, threads);
}

// Row pass with mapPosition as its edge rule, then the column pass with the
// beyond-edge reader that makeOutside(threads) builds once the rows are done.
template <typename MapPosition, typename MakeOutside>
void blurPlane(Buffer2D<float>& plane, int radius, const MapPosition& mapPosition, const MakeOutside& makeOutside)
{
    if (radius < 0)
        throw std::invalid_argument("tent blur: negative radius");
    if (plane.width <= 0 || plane.height <= 0)
        return;
    const int threads = engineThreadCount();
    const Rings rings(threads, radius, plane.width);
    rowPass(plane, radius, rings, threads, mapPosition);
    columnPass(plane, radius, rings, threads, makeOutside(threads));
}

} // namespace

void tentBlur(Buffer2D<float>& plane, int radius)
{
    const int width = plane.width, height = plane.height;
    blurPlane(plane, radius, [width](int p) { return mirror(p, width); }, [&](int) {
        return [&](int p, int x) { return Float4::loadAligned(elementAddress(plane, x, mirror(p, height))); };
    });
}

void tentBlurPanorama(Buffer2D<float>& plane, int radius)
{
    const int width = plane.width, height = plane.height;
    blurPlane(plane, radius, [width](int p) { return wrap(p, width); }, [&](int threads) {
        // Beyond the top and bottom the column pass reads other strips' columns.
        // It reads them from a copy of the rows they can come from, taken after
        // the row pass, so no strip sees another half filtered.
        const int topRows = std::min(height, radius + 1);
        const int bottomFirst = std::max(0, height - radius - 2);
        const int bottomRows = height - bottomFirst;
        std::vector<float> top(size_t(topRows) * width), bottom(size_t(bottomRows) * width);
        parallelFor(0, topRows + bottomRows, 1, [&](int i) {
            const int y = i < topRows ? i : bottomFirst + (i - topRows);
            float* row = i < topRows ? &top[size_t(i) * width] : &bottom[size_t(i - topRows) * width];
            for (int x = 0; x < width; ++x)
                row[x] = *elementAddress(plane, x, y);
        }, threads);
        return [=, top = std::move(top), bottom = std::move(bottom)](int p, int x) {
            const float* row = p < 0 ? &top[size_t(clampIndex(-p, topRows)) * width]
                                     : &bottom[size_t(clampIndex(2 * (height - 1) - p, height) - bottomFirst) * width];
            return Float4(row[clampIndex(width - 1 - x, width)], row[clampIndex(width - 2 - x, width)],
                          row[clampIndex(width - 3 - x, width)], row[clampIndex(width - 4 - x, width)]);
        };
    });
}
