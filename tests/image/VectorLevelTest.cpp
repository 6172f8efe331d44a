/*
 * Checks that ScopedVectorLevelLimit caps vectorLevel() at the lower of its level and the
 * processor's, that an inner limit replaces rather than tightens the outer one, and that leaving a
 * scope restores the previous level.
 */
#include "image/VectorLevel.h"

#include <gtest/gtest.h>

TEST(VectorLevel, LimitCapsTheLevelAndScopesRestoreIt)
{
    const VectorLevel supported = vectorLevel();
    {
        ScopedVectorLevelLimit sse(VectorLevel::Sse2);
        EXPECT_EQ(vectorLevel(), VectorLevel::Sse2);
        {
            ScopedVectorLevelLimit widest(VectorLevel::Avx512);
            EXPECT_EQ(vectorLevel(), supported); // a limit never raises the level above the processor's
            ScopedVectorLevelLimit wide(VectorLevel::Avx2);
            EXPECT_EQ(vectorLevel(), supported < VectorLevel::Avx2 ? supported : VectorLevel::Avx2);
        }
        EXPECT_EQ(vectorLevel(), VectorLevel::Sse2);
    }
    EXPECT_EQ(vectorLevel(), supported);
}
