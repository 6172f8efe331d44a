// One matching step of the alignment on a 24 MP plane pair (6000 x 4000),
// whole picture and single corners, at one thread (the step is compute-bound)
// and at each vector level (argument: 0 the baseline, 1 AVX2, 2 AVX-512).
#include "engine/align/Alignment.h"
#include "engine/common/EngineThreads.h"
#include "image/VectorLevel.h"
#include "../tests/TexturedPlane.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

void runStep(benchmark::State& state, bool wholePicture)
{
    static const Buffer2D<unsigned short> reference = texturedPlane(kWidth, kHeight, 0, 0);
    static const Buffer2D<unsigned short> current = texturedPlane(kWidth, kHeight, 1, -1);
    ScopedEngineThreadCount threads(1);
    const VectorLevel levels[] = {VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512};
    ScopedVectorLevelLimit level(levels[state.range(0)]);
    ImageAligner aligner(kWidth, kHeight, [] { return true; }, nullptr);
    for (auto _ : state) {
        float best[4] = {1e30f, 1e30f, 1e30f, 1e30f};
        benchmark::DoNotOptimize(aligner.matchStep(reference, current, 1, 3, 2, 1, 4, &best[0], &best[1], &best[2],
                                                   &best[3], wholePicture));
    }
}

} // namespace

static void BM_MatchStepCorners(benchmark::State& state)
{
    runStep(state, false);
}
BENCHMARK(BM_MatchStepCorners)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_MatchStepWholePicture(benchmark::State& state)
{
    runStep(state, true);
}
BENCHMARK(BM_MatchStepWholePicture)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
