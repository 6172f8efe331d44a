// The layer pipeline's per-record passes sixteen records at a time
// (LayerPassKernel.h), compiled once per target from the kernel list (see
// src/engine/common/KernelTarget.h): only the AVX-512 target has them; below
// it they do no record, and the four-record groups of LayerPipeline.cpp do
// every one. The records lie side by side, 512 bytes: a word of all sixteen
// comes out of four permutes of record pairs, and the words a pass sets go
// back two at a time by masked permutes and masked stores, where the
// baseline inserts and extracts them word by word.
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

template <typename Pass>
inline int onSixteen(PointHDR* run, int count, Pass pass)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        Sixteen g(run + x);
        pass(g);
        g.store();
    }
    return x;
}

int passASixteen(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passA(g); });
}
int passBCSixteen(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passBC(g); });
}
int passDESixteen(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passDE(g); });
}
int passGSixteen(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passG(g); });
}
int passHToPlaneSixteen(PointHDR* run, uint16_t* base, int count)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        Sixteen g(run + x);
        passH(g);
        g.store();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + x), g.bits(3));
    }
    return x;
}
int passKSixteen(PointHDR* run, const uint16_t* base, const uint16_t* blurred, int count)
{
    auto words = [](const uint16_t* p) __attribute__((always_inline)) {
        return Float16(_mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)))));
    };
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        Sixteen g(run + x);
        finalLayer3(g, words(base + x), words(blurred + x));
        g.store();
    }
    return x;
}
int passAInPlaneSixteen(PointHDR* run, uint16_t* words, int count)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const Sixteen g(run + x);
        const __m256i* at = reinterpret_cast<__m256i*>(words + x);
        const Float16 w9 = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(at)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + x), _mm512_cvtepi32_epi16(edgeMeasure(g, w9)));
    }
    return x;
}
int passHSixteen(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passH(g); });
}
#else
int passASixteen(PointHDR*, int) { return 0; }
int passBCSixteen(PointHDR*, int) { return 0; }
int passDESixteen(PointHDR*, int) { return 0; }
int passGSixteen(PointHDR*, int) { return 0; }
int passHSixteen(PointHDR*, int) { return 0; }
int passHToPlaneSixteen(PointHDR*, uint16_t*, int) { return 0; }
int passKSixteen(PointHDR*, const uint16_t*, const uint16_t*, int) { return 0; }
int passAInPlaneSixteen(PointHDR*, uint16_t*, int) { return 0; }
#endif

} // namespace

#ifdef __AVX512F__
constexpr bool kSixteenLanes = true;
#else
constexpr bool kSixteenLanes = false;
#endif
extern const Kernels kKernels = {kSixteenLanes,      passASixteen, passBCSixteen, passDESixteen,       passGSixteen,
                                 passHSixteen,       passHToPlaneSixteen, passKSixteen, passAInPlaneSixteen};

} // namespace VUO_KERNEL_TARGET
} // namespace layerpass
