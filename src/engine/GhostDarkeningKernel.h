// The darkening search over the lanes of a vector: four pixels per Float4 at
// the baseline (GhostReduction.cpp), eight per Float8
// (GhostDarkeningAvx2.cpp). Every pixel sees the same steps in the same
// order at each width.
//
// Everything here lives in an anonymous namespace: each kernel file gets its
// own copy, and no function compiled for wider vectors can be shared with
// the baseline's by the linker.
#pragma once

#include "engine/GhostDarkening.h"
#include "image/Float4.h"
#ifdef __AVX2__
#include "image/Float8.h"
#endif

namespace {

// Groups of pixels whose searches run together (measured best among 2, 4
// and 8 groups of four on 24 MP brackets, and among 1, 2 and 4 of eight).
constexpr int kSideBySide = 4;

// sqrtApprox(a) for a >= +0 (here a channel plus k^2, never NaN): its mask
// for "not above 0" only ever meets a = +0, whose approximate root
// rcp(rsqrt(+0)) = rcp(+inf) is +0 already.
template <typename V>
inline V rootOfNonNegative(V a)
{
    return rcpApprox(rsqrtApprox(a));
}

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
    struct Group {
        V target, c[3], k, luma, searching;
    };
    const V tolerance(kDarkenTolerance), grow(1.5f), shrink(-0.5f), zero;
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
            g.searching = zero;
            if (laneMask(darken)) {
                V trial[3];
                g.luma = darkenedChannels(g.c, g.k, trial);
                g.searching = darken & (abs(g.luma - g.target) > tolerance);
            }
        }
        auto anySearching = [&groups] {
            V any = groups[0].searching;
            for (int h = 1; h < kSideBySide; ++h)
                any = any | groups[h].searching;
            return laneMask(any) != 0;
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
