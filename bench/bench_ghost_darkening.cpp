// The ghost reduction's darkening search alone, one thread, on 1024-pixel
// tiles of random colours darkened towards random targets (argument: 0 the
// baseline, 1 eight lanes, 2 sixteen).
#include "engine/ghost/GhostDarkening.h"
#include "image/VectorLevel.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Each array holds 1024 × 256 = 262,144 floats (1 MiB), seven arrays in all, so one timed pass
// streams about 7 MiB through the search.
constexpr int kTile = 1024, kTiles = 256;

struct Arrays {
    // Parallel per-pixel arrays: index i of each one belongs to the same pixel; k and luma are
    // only sized here, so they start at zero.
    std::vector<float> target, channels[3], darken, k, luma;
};

const Arrays& arrays()
{
    // Built once on the first call with a fixed seed, so every run and every argument searches the
    // same data.
    static const Arrays a = [] {
        Arrays out;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f), share(0.05f, 0.95f);
        const size_t n = size_t(kTile) * kTiles;
        out.target.resize(n);
        for (auto& c : out.channels)
            c.resize(n);
        out.darken.resize(n);
        out.k.resize(n);
        out.luma.resize(n);
        const uint32_t allBits = 0xffffffffu;
        float darkened;
        // memcpy carries the all-ones bit pattern into the float unchanged, which a numeric
        // conversion of the integer would not.
        std::memcpy(&darkened, &allBits, sizeof darkened);
        for (size_t i = 0; i < n; ++i) {
            for (auto& c : out.channels)
                c[i] = unit(random);
            // Rec. 601 luma weights; the target is that luma times a share in [0.05, 0.95), so it
            // never lies above it: colour (1, 0, 0) gives luma 0.299 and, with share 0.5, a target
            // of 0.1495.
            const float luma = 0.299f * out.channels[0][i] + 0.587f * out.channels[1][i] + 0.114f * out.channels[2][i];
            out.target[i] = luma * share(random);
            out.darken[i] = darkened;
        }
        return out;
    }();
    return a;
}

void BM_DarkeningSearch(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    // The argument doubles as the index into tables below, so a level the processor lacks is
    // skipped instead of running instructions it cannot execute.
    if (static_cast<int>(vectorLevel()) < level) {
        state.SkipWithError("the processor lacks this vector level");
        return;
    }
    Arrays& a = const_cast<Arrays&>(arrays());
    const ghost_darkening::Kernels* tables[3] = {&ghost_darkening::sse2::kKernels, &ghost_darkening::avx2::kKernels,
                                                 &ghost_darkening::avx512::kKernels};
    // The kernel pointer is taken once, outside the timed loop, so no dispatch is measured.
    const auto search = tables[level]->search;
    for (auto _ : state) {
        for (int t = 0; t < kTiles; ++t) {
            // Tile t covers elements t × 1024 up to t × 1024 + 1023 of every array.
            const size_t o = size_t(t) * kTile;
            const DarkeningSearch s{a.target.data() + o,
                                    {a.channels[0].data() + o, a.channels[1].data() + o, a.channels[2].data() + o},
                                    a.darken.data() + o,
                                    a.k.data() + o,
                                    a.luma.data() + o,
                                    kTile};
            search(s);
        }
        // Keeps the k output observable so the calls cannot be dropped as having no effect.
        benchmark::DoNotOptimize(a.k.data());
    }
}
// No UseRealTime here, so the reported time is the processor time of this single thread.
BENCHMARK(BM_DarkeningSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
