/*
 * Checks that Float4's lane arithmetic, comparison with select, truncation, abs and approximate
 * reciprocal square root match scalar float lane by lane.
 */
#include "image/Float4.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Float4, LaneArithmeticMatchesScalar)
{
    const float a[4] = {1.5f, -2.25f, 1e-3f, 65535.0f};
    const float b[4] = {0.3f, 7.0f, -4.0f, 1.0f / 3.0f};
    const Float4 va = Float4::load(a), vb = Float4::load(b);
    const Float4 r = (va * vb + va) / (vb - Float4(10.0f));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r[i], (a[i] * b[i] + a[i]) / (b[i] - 10.0f));
    const Float4 m = select(va < vb, va, vb);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m[i], a[i] < b[i] ? a[i] : b[i]);
    // Truncation is toward zero: -1.7 gives -1 and 2.5 gives 2.
    const Int4 t = truncToInt(Float4(-1.7f, 1.7f, 2.5f, 65535.9f));
    EXPECT_EQ(t[0], -1);
    EXPECT_EQ(t[1], 1);
    EXPECT_EQ(t[2], 2);
    EXPECT_EQ(t[3], 65535);
    EXPECT_EQ(abs(Float4(-3.0f))[2], 3.0f);
    // Only approximate, so a 1e-3 tolerance is allowed.
    EXPECT_NEAR(rsqrtApprox(Float4(4.0f))[0], 0.5f, 1e-3f);
}
