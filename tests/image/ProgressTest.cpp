#include "image/Progress.h"
#include "image/ThreadPool.h"

#include <gtest/gtest.h>

TEST(Progress, ConcurrentAdditionsAreNotLost)
{
    float progress = 0.0f;
    // 4096 steps of 1/4096 are exact in binary, so any lost update shows.
    parallelFor(0, 4096, 1, [&](int) { addProgress(&progress, 1.0f / 4096.0f); }, 8);
    EXPECT_EQ(readProgress(&progress), 1.0f);
    addProgress(nullptr, 1.0f); // no target, no effect, no crash
}
