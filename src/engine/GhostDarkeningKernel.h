// The darkening search over the lanes of a vector: four pixels per Float4 at
// the baseline (GhostReduction.cpp), eight per Float8
// (GhostDarkeningAvx2.cpp), sixteen per Float16 (GhostDarkeningAvx512.cpp).
// Every pixel sees the same steps in the same order at each width.
//
// Everything here lives in an anonymous namespace: each kernel file gets its
// own copy, and no function compiled for wider vectors can be shared with
// the baseline's by the linker.
#pragma once

#include "engine/GhostDarkening.h"
#include "image/Float4.h"
// Float16.h first: it quiets a false warning of GCC's AVX-512 intrinsics.
#ifdef __AVX512F__
#include "image/Float16.h"
#endif
#ifdef __AVX2__
#include "image/Float8.h"
#endif

namespace {

// Groups of pixels whose searches run together (measured best among 2, 4
// and 8 groups of four on 24 MP brackets, among 1, 2 and 4 of eight, and
// among 2, 4 and 8 of sixteen).
constexpr int kSideBySide = 4;

// Which lanes a comparison picks: the lanes themselves, or (Float16) a bit
// mask; the darkening mask as such, from lanes with all bits set or none.
inline Float4 lanesOf(Float4 mask) { return mask; }
inline bool anyLane(Float4 mask) { return laneMask(mask) != 0; }
#ifdef __AVX2__
inline Float8 lanesOf(Float8 mask) { return mask; }
inline bool anyLane(Float8 mask) { return laneMask(mask) != 0; }
#endif
#ifdef __AVX512F__
inline __mmask16 lanesOf(Float16 mask) { return _mm512_movepi32_mask(_mm512_castps_si512(mask.v)); }
inline bool anyLane(__mmask16 mask) { return mask != 0; }
#endif

// sqrtApprox(a) for a >= +0 (here a channel plus k^2, never NaN): its mask
// for "not above 0" only ever meets a = +0, whose approximate root
// rcp(rsqrt(+0)) = rcp(+inf) is +0 already.
template <typename V>
inline V rootOfNonNegative(V a)
{
    return rcpApprox(rsqrtApprox(a));
}
#ifdef __AVX512F__
// AVX-512's own estimates are more precise, so the eight-lane ones, per half.
inline Float16 rootOfNonNegative(Float16 a)
{
    const __m256 low = _mm512_castps512_ps256(a.v), high = _mm512_extractf32x8_ps(a.v, 1);
    return _mm512_insertf32x8(_mm512_zextps256_ps512(_mm256_rcp_ps(_mm256_rsqrt_ps(low))),
                              _mm256_rcp_ps(_mm256_rsqrt_ps(high)), 1);
}
#endif

// 0.299 R + 0.587 G + 0.114 B with the red term added first.
template <typename V>
inline V lumaRedFirst(V r, V g, V b)
{
    return (V(0.299f) * r + V(0.587f) * g) + V(0.114f) * b;
}

// Darkening pulls every channel down by (sqrt(c + k^2) - k)^2, dark channels
// faster than bright ones; returns the luminance of the result, red first.
template <typename V>
inline V darkenedChannels(const V* c, V k, V* out)
{
    const V k2 = k * k;
    for (int i = 0; i < 3; ++i) {
        const V root = rootOfNonNegative(c[i] + k2) - k;
        out[i] = root * root;
    }
    return lumaRedFirst(out[0], out[1], out[2]);
}

// kSideBySide groups of pixels search side by side: one group's search is a
// chain of dependent steps, several keep the processor busy. A group whose
// lanes all stopped repeats its last values (its k no longer changes) until
// the others are done; all stop after kDarkenIterations steps, as each would
// alone.
template <typename V>
void searchGroups(const DarkeningSearch& search)
{
    constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
    using Lanes = decltype(V() < V());
    struct Group {
        V target, c[3], k, luma;
        Lanes searching;
    };
    const V tolerance(kDarkenTolerance), grow(1.5f), shrink(-0.5f);
    for (int e = 0; e < search.count; e += kLanes * kSideBySide) {
        Group groups[kSideBySide];
        for (int h = 0; h < kSideBySide; ++h) {
            Group& g = groups[h];
            const int f = e + kLanes * h;
            g.target = V::load(search.target + f);
            for (int i = 0; i < 3; ++i)
                g.c[i] = V::load(search.channels[i] + f);
            const V darken = V::load(search.darken + f);
            g.k = V(0.5f);
            g.searching = Lanes();
            const Lanes darkened = lanesOf(darken);
            if (anyLane(darkened)) {
                V trial[3];
                g.luma = darkenedChannels(g.c, g.k, trial);
                g.searching = darkened & (abs(g.luma - g.target) > tolerance);
            }
        }
        auto anySearching = [&groups] {
            Lanes any = groups[0].searching;
            for (int h = 1; h < kSideBySide; ++h)
                any = any | groups[h].searching;
            return anyLane(any);
        };
        for (int i = 0; i < kDarkenIterations && anySearching(); ++i) {
            for (Group& g : groups) {
                g.k = select(g.searching, select(g.luma > g.target, g.k * grow, g.k + g.k * shrink), g.k);
                V trial[3];
                g.luma = darkenedChannels(g.c, g.k, trial);
                g.searching = g.searching & (abs(g.luma - g.target) > tolerance);
            }
        }
        for (int h = 0; h < kSideBySide; ++h) {
            groups[h].k.store(search.k + e + kLanes * h);
            groups[h].luma.store(search.luma + e + kLanes * h);
        }
    }
}

} // namespace
