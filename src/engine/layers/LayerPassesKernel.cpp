// The layer pipeline's per-record passes and its smoothing (LayerPassKernel.h,
// LayerSmoothing.h), compiled once per target from the kernel list (see
// src/engine/common/KernelTarget.h). Every target runs the passes on groups
// of four records (LayerPassKernel.h's Group) and smooths four pixels per
// Float4; on AVX-512 sixteen records go at a time first. There the records
// lie side by side, 512 bytes: a word of all sixteen comes out of four
// permutes of record pairs, and the words a pass sets go back two at a time
// by masked permutes and masked stores, where the baseline inserts and
// extracts them word by word; these forms (Sixteen, the sixteen-lane
// smoothing) have no shape in the vector types and stay hand-written beside
// the four-record ones.
#ifndef VUO_KERNEL_TARGET
#error "compiled once per target through the kernel list of CMakeLists.txt"
#endif

#include "engine/common/KernelTarget.h"
#include "engine/layers/LayerPassKernel.h"

#include <cstdint>

namespace layerpass {
namespace VUO_KERNEL_TARGET {
namespace {

#ifdef __AVX512F__

class Sixteen {
public:
    using Vector = Float16;

    __attribute__((always_inline)) explicit Sixteen(PointHDR* records) : p(records)
    {
        for (int j = 0; j < 8; ++j)
            pairs[j] = _mm512_loadu_si512(p + 2 * j);
    }

    __attribute__((always_inline)) Float16 u(int k) const { return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(bits(k))); }
    __attribute__((always_inline)) Float16 s(int k) const { return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(bits(k))); }
    // Bytes 16-31 of the records cleared, when stored (whole).
    void clearWork() { clearing = true; }
    __attribute__((always_inline)) void set(int k, __m512i v)
    {
        words[k] = _mm512_cvtepi32_epi16(v);
        written |= 1u << k;
    }

    // The words set, into the records (no other byte is written). Unrolled:
    // inlined into a pass, the words it sets are known.
    __attribute__((always_inline)) void store()
    {
        __mmask32 all = 0;
        int pending = -1;
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
            if (!(written >> k & 1))
                continue;
            if (pending < 0) {
                pending = k;
                continue;
            }
            all |= place(pending, k);
            pending = -1;
        }
        if (pending >= 0)
            all |= place(pending, pending);
        if (clearing) {
            // Quadwords 0-1 and 4-5: bytes 0-15 of each record of a pair.
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                _mm512_storeu_si512(p + 2 * j, _mm512_maskz_mov_epi64(0x33, pairs[j]));
            return;
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            _mm512_mask_storeu_epi16(p + 2 * j, all, pairs[j]);
    }

    // Word k of the sixteen records, the one set if any.
    __attribute__((always_inline)) __m256i bits(int k) const
    {
        if (written >> k & 1)
            return words[k];
        // Element 4 m + i: word k of record i of the four from pair 2 m.
        const __m512i pick = _mm512_add_epi16(
            _mm512_set_epi16(48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0, 48, 32, 16, 0,
                             48, 32, 16, 0, 48, 32, 16, 0),
            _mm512_set1_epi16(static_cast<short>(k)));
        const __m512i a = _mm512_maskz_permutex2var_epi16(0x000F, pairs[0], pick, pairs[1]);
        const __m512i b = _mm512_maskz_permutex2var_epi16(0x00F0, pairs[2], pick, pairs[3]);
        const __m512i c = _mm512_maskz_permutex2var_epi16(0x0F00, pairs[4], pick, pairs[5]);
        const __m512i d = _mm512_maskz_permutex2var_epi16(0xF000, pairs[6], pick, pairs[7]);
        return _mm512_castsi512_si256(_mm512_or_si512(_mm512_ternarylogic_epi64(a, b, c, 0xFE), d));
    }

private:
    // Words a and b (set) into the records held: word a of record i is
    // element i of the table, word b element 16 + i. The elements placed.
    __attribute__((always_inline)) __mmask32 place(int a, int b)
    {
        const __m512i table = _mm512_inserti64x4(_mm512_castsi256_si512(words[a]), words[b], 1);
        const __mmask32 isA = (1u << a) | (1u << (16 + a)), isB = a == b ? 0 : (1u << b) | (1u << (16 + b));
        // Element 16 r + w of a record pair: record r of the pair.
        const __m512i record = _mm512_set_epi16(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512i index = _mm512_mask_add_epi16(record, isB, record, _mm512_set1_epi16(16));
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            pairs[j] = _mm512_mask_permutexvar_epi16(
                pairs[j], isA | isB, _mm512_add_epi16(index, _mm512_set1_epi16(static_cast<short>(2 * j))), table);
        return isA | isB;
    }

    PointHDR* p;
    __m512i pairs[8]; // records 2 j and 2 j + 1
    __m256i words[16];
    unsigned written = 0;
    bool clearing = false;
};

// The smoothing of up to four groups of four records at once, and of a row
// in planes, sixteen lanes wide (LayerSmoothing.h). Each lane does the
// baseline's IEEE operations in its order: compares give masks and selects
// become blends, which pick the same lanes.

inline Float16 loadQuarters(const float* p) { return Float16::loadAligned(p); }

// Words 3 and 8 of the four records of each group, as floats, group i in
// quarter i; unused quarters read group 0's records.
inline void gatherBaseWords(const SmoothBatch& batch, Float16& w3, Float16& w8)
{
    // Records 0-1 and 2-3 of a group are two 64-byte halves; word k of record r
    // is element 16 r + k of the pair.
    const __m512i pick = _mm512_set_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          56, 40, 24, 8, 51, 35, 19, 3);
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
        const PointHDR* p = batch.records[i < batch.size ? i : 0];
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 2);
        words[i] = _mm512_castsi512_si128(_mm512_permutex2var_epi16(a, pick, b));
    }
    const __m256i third = _mm256_set_m128i(_mm_unpacklo_epi64(words[2], words[3]),
                                           _mm_unpacklo_epi64(words[0], words[1]));
    const __m256i eighth = _mm256_set_m128i(_mm_unpackhi_epi64(words[2], words[3]),
                                            _mm_unpackhi_epi64(words[0], words[1]));
    w3 = toFloat(_mm512_cvtepu16_epi32(third));
    w8 = toFloat(_mm512_cvtepu16_epi32(eighth));
}

// The low 16 bits of words into words 3 and 8, of blurred into word `to`, of
// each group's records that are pixels (blurred also into the plane given).
inline void scatterResults(const SmoothBatch& batch, __m512i words, __m512i blurred, int to)
{
    const __m256i wordBits = _mm512_cvtepi32_epi16(words), blurredBits = _mm512_cvtepi32_epi16(blurred);
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(wordBits), blurredBits, 1);
    const __m128i groupBlurred[2] = {_mm256_castsi256_si128(blurredBits), _mm256_extracti128_si256(blurredBits, 1)};
    // Element 16 r + j of a record pair takes lane r of the pair from words
    // (16 + that lane from blurred for j = to).
    const __m512i element = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i record = _mm512_srli_epi16(element, 4);
    const __mmask32 isTo = _mm512_cmpeq_epi16_mask(_mm512_and_si512(element, _mm512_set1_epi16(15)),
                                                   _mm512_set1_epi16(static_cast<short>(to)));
    const __m512i first = _mm512_mask_add_epi16(record, isTo, record, _mm512_set1_epi16(16));
    const uint32_t one = (1u << 3) | (1u << 8) | (1u << to);
    for (int i = 0; i < batch.size; ++i) {
        PointHDR* p = batch.records[i];
        const int n = batch.counts[i];
        if (batch.blurred[i])
            _mm_mask_storeu_epi16(batch.blurred[i], static_cast<__mmask8>((1u << n) - 1),
                                  i & 1 ? _mm_srli_si128(groupBlurred[i >> 1], 8) : groupBlurred[i >> 1]);
        for (int h = 0; h < 2 && 2 * h < n; ++h) {
            const __m512i index = _mm512_add_epi16(first, _mm512_set1_epi16(static_cast<short>(4 * i + 2 * h)));
            const __mmask32 mask = 2 * h + 1 < n ? one | (one << 16) : one;
            _mm512_mask_storeu_epi16(p + 2 * h, mask, _mm512_permutexvar_epi16(index, both));
        }
    }
}

// The blurred base of sixteen pixels and of their eight neighbours. Named
// fields rather than an array: an array of vectors is zeroed and then filled
// through the stack.
struct Neighbourhood {
    Float16 aboveLeft, above, aboveRight;
    Float16 left, centre, right;
    Float16 belowLeft, below, belowRight;
};

// The smoothing of sixteen pixels: the base's blurred layer 3 w3 and base b,
// and the blurred base around them; the result's and the blurred base's words.
// Forced inline: with two callers GCC calls it, and the vectors go through
// memory.
__attribute__((always_inline)) inline void smoothLanes(Float16 w3, Float16 b, const Neighbourhood& n, int k,
                                                       __m512i& words, __m512i& blurredWords)
{
    const Float16 zero(0.0f), top(65535.0f), two(2.0f), three(3.0f), kf{float(k)}, k1{float(k + 1)},
        spreadScale(0.00125f);
    const Float16 c = n.centre;
    const Float16 t = min(max(two * c - w3, zero), top);
    const Float16 d = t - b;
    const Float16 spread = d * d * spreadScale * kf * kf;
    const Float16 q = toFloat(truncToInt(select(d >= zero, min(t, b + spread), max(t, b - spread))));

    // A neighbour limits the value to its mirror image about the centre.
    const Float16 twoC = two * c;
    auto f = [c, twoC](Float16 v, Float16 m) {
        const Float16 mirror = twoC - m;
        return select(m < c, max(m, min(v, mirror)), min(m, max(v, mirror)));
    };
    const __mmask16 rising = q > c;
    auto pick = [rising](Float16 p1, Float16 p2) { return select(rising, max(p1, p2), min(p1, p2)); };
    const Float16 hz = f(f(q, n.left), n.right);
    const Float16 vt = f(f(q, n.above), n.below);
    const Float16 d1 = f(f(q, n.aboveLeft), n.belowRight);
    const Float16 d2 = f(f(q, n.belowLeft), n.aboveRight);
    const Float16 e = pick(pick(pick(hz, vt), d1), d2);

    const Float16 result = toFloat(truncToInt(clamp((q + two * e) / three, zero, top)));
    blurredWords = truncToInt((kf * c + result) / k1);
    words = truncToInt(result);
}

// Sixteen words from p as floats.
inline Float16 loadSixteen(const uint16_t* p)
{
    return toFloat(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
}


void smoothBatchSixteen(SmoothBatch& batch, int k, int to)
{
    Float16 w3, b;
    gatherBaseWords(batch, w3, b);
    const auto& r = batch.rows;
    const Neighbourhood n{loadQuarters(r[0][0]), loadQuarters(r[0][1]), loadQuarters(r[0][2]),
                          loadQuarters(r[1][0]), loadQuarters(r[1][1]), loadQuarters(r[1][2]),
                          loadQuarters(r[2][0]), loadQuarters(r[2][1]), loadQuarters(r[2][2])};
    __m512i words, blurred;
    smoothLanes(w3, b, n, k, words, blurred);
    scatterResults(batch, words, blurred, to);
    batch.size = 0;
}

void smoothRowSixteen(const SmoothRow& row, int k)
{
    // Locals, not the struct's fields: the stores below may alias them as far
    // as the compiler knows, which would reload every field per step.
    const uint16_t *above = row.lines[0], *at = row.lines[1], *below = row.lines[2];
    const uint16_t *layer3 = row.layer3, *base = row.base;
    uint16_t *smoothed = row.smoothed, *blurredOut = row.blurred;
    const size_t offset = row.offset;
    const int width = row.width;
    for (int x = 0; x < width; x += 16) {
        const size_t i = offset + static_cast<size_t>(x >> 5) * 1024 + (x & 31);
        const Neighbourhood n{loadSixteen(above + x), loadSixteen(above + x + 1), loadSixteen(above + x + 2),
                              loadSixteen(at + x),    loadSixteen(at + x + 1),    loadSixteen(at + x + 2),
                              loadSixteen(below + x), loadSixteen(below + x + 1), loadSixteen(below + x + 2)};
        __m512i words, blurred;
        smoothLanes(loadSixteen(layer3 + i), loadSixteen(base + i), n, k, words, blurred);
        const __mmask16 pixels = width - x >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (width - x)) - 1);
        _mm256_mask_storeu_epi16(smoothed + i, pixels, _mm512_cvtepi32_epi16(words));
        _mm256_mask_storeu_epi16(blurredOut + i, pixels, _mm512_cvtepi32_epi16(blurred));
    }
}
#endif

// The passes on a run of records of one tile row: sixteen at a time where
// the target has them, then groups of four (the last one short).
template <typename Pass>
__attribute__((always_inline)) inline void onRun(PointHDR* run, int count, Pass pass)
{
    int x = 0;
#ifdef __AVX512F__
    for (; x + 16 <= count; x += 16) {
        Sixteen g(run + x);
        pass(g);
        g.store();
    }
#endif
    for (; x < count; x += 4) {
        Group g{run + x, std::min(4, count - x)};
        pass(g);
    }
}

void passARun(PointHDR* run, int count)
{
    onRun(run, count, [](auto& g) __attribute__((always_inline)) { passA(g); });
}
void passBCRun(PointHDR* run, int count)
{
    onRun(run, count, [](auto& g) __attribute__((always_inline)) { passBC(g); });
}
void passDERun(PointHDR* run, int count)
{
    onRun(run, count, [](auto& g) __attribute__((always_inline)) { passDE(g); });
}
void passGRun(PointHDR* run, int count)
{
    onRun(run, count, [](auto& g) __attribute__((always_inline)) { passG(g); });
}
void passHRun(PointHDR* run, int count)
{
    onRun(run, count, [](auto& g) __attribute__((always_inline)) { passH(g); });
}

void passHToPlane(PointHDR* run, uint16_t* base, int count)
{
    int x = 0;
#ifdef __AVX512F__
    for (; x + 16 <= count; x += 16) {
        Sixteen g(run + x);
        passH(g);
        g.store();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + x), g.bits(3));
    }
#endif
    for (; x < count; x += 4) {
        Group g{run + x, std::min(4, count - x)};
        passH(g);
        for (int j = x; j < x + g.n; ++j)
            base[j] = run[j].layer3;
    }
}

void passKInPlanes(PointHDR* run, const uint16_t* base, const uint16_t* blurred, int count)
{
    int x = 0;
#ifdef __AVX512F__
    auto words = [](const uint16_t* p) __attribute__((always_inline)) {
        return Float16(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))));
    };
    for (; x + 16 <= count; x += 16) {
        Sixteen g(run + x);
        finalLayer3(g, words(base + x), words(blurred + x));
        g.store();
    }
#endif
    for (; x < count; x += 4) {
        Group g{run + x, std::min(4, count - x)};
        finalLayer3(g, loadWords(base + x), loadWords(blurred + x));
    }
}

// Pass A with word 9 of the run's records in `words`.
void passAInPlane(PointHDR* run, uint16_t* words, int count)
{
    int x = 0;
#ifdef __AVX512F__
    for (; x + 16 <= count; x += 16) {
        const Sixteen g(run + x);
        const __m256i* at = reinterpret_cast<__m256i*>(words + x);
        const Float16 w9 = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(at)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + x), _mm512_cvtepi32_epi16(edgeMeasure(g, w9)));
    }
#endif
    for (; x < count; x += 4) {
        const Group g{run + x, std::min(4, count - x)};
        Float4 w9;
        if (g.n == 4) {
            w9 = loadWords(words + x);
        } else {
            float v[4] = {};
            for (int i = 0; i < g.n; ++i)
                v[i] = words[x + i];
            w9 = Float4(v[0], v[1], v[2], v[3]);
        }
        const Int4 e = edgeMeasure(g, w9);
        for (int i = 0; i < g.n; ++i)
            words[x + i] = uint16_t(e[i]);
    }
}

#ifndef __AVX512F__
// The smoothing of four pixels at a time: the stages of passI (LayerSmoothing.h)
// on the neighbour rows r (above, at, below; each the left neighbours,
// centres and right neighbours). The target q: the blurred layer 3 w3
// mirrored about the centre c, reached from the base b by at most a spread
// that grows with k; ...
inline Float4 smoothingTarget(Float4 c, Float4 w3, Float4 b, int k)
{
    const Float4 zero(0.0f), top(65535.0f), two(2.0f), kf{float(k)}, spreadScale(0.00125f);
    const Float4 t = min(max(two * c - w3, zero), top);
    const Float4 d = t - b;
    const Float4 spread = d * d * spreadScale * kf * kf;
    return toFloat(truncToInt(select(d >= zero, min(t, b + spread), max(t, b - spread))));
}

struct NeighbourRow {
    Float4 left, centre, right;
};

// ... q limited by each pair of opposite neighbours ...
inline Float4 neighbourLimit(Float4 c, Float4 q, const NeighbourRow* r)
{
    // A neighbour limits the value to its mirror image about the centre.
    const Float4 twoC = Float4(2.0f) * c;
    auto f = [c, twoC](Float4 v, Float4 m) {
        const Float4 mirror = twoC - m;
        return select(m < c, max(m, min(v, mirror)), min(m, max(v, mirror)));
    };
    const Float4 rising = q > c;
    auto pick = [rising](Float4 p1, Float4 p2) { return select(rising, max(p1, p2), min(p1, p2)); };
    const Float4 hz = f(f(q, r[1].left), r[1].right);
    const Float4 vt = f(f(q, r[0].centre), r[2].centre);
    const Float4 d1 = f(f(q, r[0].left), r[2].right);
    const Float4 d2 = f(f(q, r[2].left), r[0].right);
    return pick(pick(pick(hz, vt), d1), d2);
}

// ... and the smoothed base's words, and the blurred base's for the next round.
inline void smoothingResult(Float4 c, Float4 q, Float4 e, int k, Int4& words, Int4& blurred)
{
    const Float4 zero(0.0f), top(65535.0f), two(2.0f), three(3.0f), kf{float(k)}, k1{float(k + 1)};
    const Float4 result = toFloat(truncToInt(clamp((q + two * e) / three, zero, top)));
    blurred = truncToInt((kf * c + result) / k1);
    words = truncToInt(result);
}

// The batch's N groups stage by stage across the groups: each alone is a
// long chain of dependent steps.
template <int N>
void smoothGroups(const SmoothBatch& batch, int k, int to)
{
    NeighbourRow rows[N][3];
    Float4 c[N], q[N], e[N];
    for (int g = 0; g < N; ++g) {
        for (int r = 0; r < 3; ++r)
            rows[g][r] = {Float4::loadAligned(batch.rows[r][0] + 4 * g), Float4::loadAligned(batch.rows[r][1] + 4 * g),
                          Float4::loadAligned(batch.rows[r][2] + 4 * g)};
        PointHDR* p = batch.records[g];
        c[g] = rows[g][1].centre;
        q[g] = smoothingTarget(c[g], gatherWords<16>(&p[0].word(3)), gatherWords<16>(&p[0].word(8)), k);
    }
    for (int g = 0; g < N; ++g)
        e[g] = neighbourLimit(c[g], q[g], rows[g]);
    for (int g = 0; g < N; ++g) {
        Int4 words, blurred;
        smoothingResult(c[g], q[g], e[g], k, words, blurred);
        PointHDR* p = batch.records[g];
        const int n = batch.counts[g];
        if (n == 4) {
            scatterWords<16>(&p[0].word(3), words);
            scatterWords<16>(&p[0].word(8), words);
            scatterWords<16>(&p[0].word(to), blurred);
        } else {
            for (int i = 0; i < n; ++i) {
                p[i].word(3) = uint16_t(words[i]);
                p[i].word(8) = uint16_t(words[i]);
                p[i].word(to) = uint16_t(blurred[i]);
            }
        }
        if (uint16_t* base = batch.blurred[g])
            for (int i = 0; i < n; ++i)
                base[i] = uint16_t(blurred[i]);
    }
}
#endif

void smoothBatch(SmoothBatch& batch, int k, int to)
{
#ifdef __AVX512F__
    smoothBatchSixteen(batch, k, to);
#else
    if (batch.size == 2)
        smoothGroups<2>(batch, k, to);
    else if (batch.size == 1)
        smoothGroups<1>(batch, k, to);
    batch.size = 0;
#endif
}

void smoothRow(const SmoothRow& row, int k)
{
#ifdef __AVX512F__
    smoothRowSixteen(row, k);
#else
    for (int x = 0; x < row.width; x += 4) {
        const size_t at = row.offset + size_t(x >> 5) * 1024 + size_t(x & 31);
        NeighbourRow r[3];
        for (int i = 0; i < 3; ++i)
            r[i] = {loadWords(row.lines[i] + x), loadWords(row.lines[i] + x + 1), loadWords(row.lines[i] + x + 2)};
        const Float4 c = r[1].centre;
        const Float4 q = smoothingTarget(c, loadWords(row.layer3 + at), loadWords(row.base + at), k);
        Int4 words, blurred;
        smoothingResult(c, q, neighbourLimit(c, q, r), k, words, blurred);
        const int n = std::min(4, row.width - x);
        for (int i = 0; i < n; ++i) {
            row.smoothed[at + i] = uint16_t(words[i]);
            row.blurred[at + i] = uint16_t(blurred[i]);
        }
    }
#endif
}

} // namespace

#ifdef __AVX512F__
// One group per quarter of the vector.
constexpr int kBatchGroups = 4;
#else
// Two groups side by side.
constexpr int kBatchGroups = 2;
#endif
extern const Kernels kKernels = {passARun,     passBCRun,     passDERun,   passGRun,   passHRun,
                                 passHToPlane, passKInPlanes, passAInPlane, kBatchGroups, smoothBatch,
                                 smoothRow};

} // namespace VUO_KERNEL_TARGET
} // namespace layerpass
