// Running a test body at every vector level this processor has, for the tests
// that demand the same output words at every width of lanes.
#pragma once

#include "image/VectorLevel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const char* vectorLevelName(VectorLevel level)
{
    switch (level) {
    case VectorLevel::Sse2:
        return "SSE2";
    case VectorLevel::Avx2:
        return "AVX2";
    case VectorLevel::Avx512:
        return "AVX-512";
    }
    return "?";
}

// The levels this processor runs, the baseline first.
inline std::vector<VectorLevel> vectorLevelsHere()
{
    std::vector<VectorLevel> levels;
    for (VectorLevel level : {VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512})
        if (level <= vectorLevel())
            levels.push_back(level);
    return levels;
}

// body() run with `level` as the process's limit; its result.
template <typename Body>
auto atVectorLevel(VectorLevel level, Body&& body) -> decltype(body())
{
    ScopedVectorLevelLimit limit(level);
    return body();
}

// Calls body(level) once for each level from `lowest` up that this processor
// runs, with that level as the limit and named in any failure. A level the
// processor lacks is left out, not run again at a lower one.
template <typename Body>
void atEveryVectorLevel(Body&& body, VectorLevel lowest = VectorLevel::Sse2)
{
    for (VectorLevel level : vectorLevelsHere()) {
        if (level < lowest)
            continue;
        SCOPED_TRACE(testing::Message() << "vector level " << vectorLevelName(level));
        ScopedVectorLevelLimit limit(level);
        body(level);
    }
}

// The shape of most level tests: run() at the baseline, then at each wider
// level, each wider result handed to compare(baseline, wider).
template <typename Run, typename Compare>
void compareWiderVectorLevelsWithTheBaseline(Run&& run, Compare&& compare)
{
    const auto baseline = atVectorLevel(VectorLevel::Sse2, run);
    atEveryVectorLevel([&](VectorLevel) { compare(baseline, run()); }, VectorLevel::Avx2);
}

// Fixture of the tests that run once per vector level, each skipped where the
// processor lacks its level; instantiate with kEveryVectorLevel and
// vectorLevelParamName.
class AtVectorLevel : public testing::TestWithParam<VectorLevel> {
protected:
    void SetUp() override
    {
        if (vectorLevel() != GetParam())
            GTEST_SKIP() << "the processor lacks this vector level";
    }

private:
    ScopedVectorLevelLimit limit{GetParam()};
};

inline const auto kEveryVectorLevel = testing::Values(VectorLevel::Sse2, VectorLevel::Avx2, VectorLevel::Avx512);

inline std::string vectorLevelParamName(const testing::TestParamInfo<VectorLevel>& info)
{
    switch (info.param) {
    case VectorLevel::Sse2: return "Sse2";
    case VectorLevel::Avx2: return "Avx2";
    case VectorLevel::Avx512: return "Avx512";
    }
    return "Unknown";
}
