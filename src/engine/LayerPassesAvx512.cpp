// The layer pipeline's per-record passes on sixteen records at once
// (LayerPassKernel.h). The records lie side by side, 512 bytes: a word of all
// sixteen comes out of four permutes of record pairs, and the words a pass
// sets go back two at a time by masked permutes and masked stores, where the
// baseline inserts and extracts them word by word.
#include "engine/LayerPassKernel.h"

#include <cstdint>

namespace {

using namespace layerpass;

class Sixteen {
public:
    using Vector = Float16;

    explicit Sixteen(PointHDR* records) : p(records)
    {
        for (int j = 0; j < 8; ++j)
            pairs[j] = _mm512_loadu_si512(p + 2 * j);
    }

    Float16 u(int k) const { return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(bits(k))); }
    Float16 s(int k) const { return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(bits(k))); }
    void set(int k, __m512i v)
    {
        words[k] = _mm512_cvtepi32_epi16(v);
        written |= 1u << k;
    }

    // The words set, into the records (no other byte is written).
    void store()
    {
        const __m512i element = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                                 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const __m512i record = _mm512_srli_epi16(element, 4);
        const __m512i word = _mm512_and_si512(element, _mm512_set1_epi16(15));
        __mmask32 all = 0;
        unsigned left = written;
        while (left) {
            const int a = __builtin_ctz(left);
            left &= left - 1;
            const int b = left ? __builtin_ctz(left) : a;
            left &= left - 1;
            // Word a of record i is element i of the table, word b element 16 + i.
            const __m512i table = _mm512_inserti64x4(_mm512_castsi256_si512(words[a]), words[b], 1);
            const __mmask32 isA = _mm512_cmpeq_epi16_mask(word, _mm512_set1_epi16(static_cast<short>(a)));
            const __mmask32 isB = _mm512_cmpeq_epi16_mask(word, _mm512_set1_epi16(static_cast<short>(b)));
            const __m512i index = _mm512_mask_add_epi16(record, isB & ~isA, record, _mm512_set1_epi16(16));
            for (int j = 0; j < 8; ++j)
                pairs[j] = _mm512_mask_permutexvar_epi16(pairs[j], isA | isB,
                                                         _mm512_add_epi16(index, _mm512_set1_epi16(
                                                                                     static_cast<short>(2 * j))),
                                                         table);
            all |= isA | isB;
        }
        for (int j = 0; j < 8; ++j)
            _mm512_mask_storeu_epi16(p + 2 * j, all, pairs[j]);
    }

    // Word k of the sixteen records, the one set if any.
    __m256i bits(int k) const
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
    PointHDR* p;
    __m512i pairs[8]; // records 2 j and 2 j + 1
    __m256i words[16];
    unsigned written = 0;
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

} // namespace

int passAAvx512(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passA(g); });
}
int passBCAvx512(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passBC(g); });
}
int passDEAvx512(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passDE(g); });
}
int passGAvx512(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passG(g); });
}
int passHToPlaneAvx512(PointHDR* run, uint16_t* base, int count)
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
int passAInPlaneAvx512(PointHDR* run, uint16_t* words, int count)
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
int passHAvx512(PointHDR* run, int count)
{
    return onSixteen(run, count, [](Sixteen& g) { passH(g); });
}
