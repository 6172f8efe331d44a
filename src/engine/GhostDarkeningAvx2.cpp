// The darkening search at eight lanes (see GhostDarkening.h): every pixel
// sees the operations of the baseline search in the same order.
#include "engine/GhostDarkening.h"
#include "image/Float8.h"

namespace {

// sqrtApprox for arguments >= +0, as the baseline's rootOfNonNegative.
inline Float8 rootOfNonNegative(Float8 a) { return _mm256_rcp_ps(_mm256_rsqrt_ps(a.v)); }

struct Group {
    Float8 target, c[3], k, luma, searching;
};

inline Float8 curveLuma(const Group& g, Float8 kk)
{
    const Float8 kk2 = kk * kk;
    Float8 out[3];
    for (int i = 0; i < 3; ++i) {
        const Float8 root = rootOfNonNegative(g.c[i] + kk2) - kk;
        out[i] = root * root;
    }
    return (Float8(0.299f) * out[0] + Float8(0.587f) * out[1]) + Float8(0.114f) * out[2];
}

// Groups of eight pixels searched side by side (the search is a chain of
// dependent steps): 4 measured best of 1, 2 and 4.
constexpr int kSideBySide = 4;

} // namespace

void searchDarkeningAvx2(const DarkeningSearch& search)
{
    const Float8 tolerance(kDarkenTolerance), grow(1.5f), shrink(-0.5f), zero;
    for (int e = 0; e < search.count; e += 8 * kSideBySide) {
        Group groups[kSideBySide];
        for (int h = 0; h < kSideBySide; ++h) {
            Group& g = groups[h];
            const int f = e + 8 * h;
            g.target = Float8::load(search.target + f);
            for (int i = 0; i < 3; ++i)
                g.c[i] = Float8::load(search.channels[i] + f);
            const Float8 darken = Float8::load(search.darken + f);
            g.k = Float8(0.5f);
            g.searching = zero;
            if (laneMask(darken)) {
                g.luma = curveLuma(g, g.k);
                g.searching = darken & (abs(g.luma - g.target) > tolerance);
            }
        }
        auto anySearching = [&groups] {
            Float8 any = groups[0].searching;
            for (int h = 1; h < kSideBySide; ++h)
                any = any | groups[h].searching;
            return laneMask(any) != 0;
        };
        for (int i = 0; i < kDarkenIterations && anySearching(); ++i) {
            for (Group& g : groups) {
                g.k = select(g.searching, select(g.luma > g.target, g.k * grow, g.k + g.k * shrink), g.k);
                g.luma = curveLuma(g, g.k);
                g.searching = g.searching & (abs(g.luma - g.target) > tolerance);
            }
        }
        for (int h = 0; h < kSideBySide; ++h) {
            groups[h].k.store(search.k + e + 8 * h);
            groups[h].luma.store(search.luma + e + 8 * h);
        }
    }
}
