// The matching step gives the same moves and costs at every vector level, for
// each of the nine candidates winning in turn.
#include "engine/align/Alignment.h"
#include "engine/common/EngineThreads.h"
#include "TexturedPlane.h"
#include "VectorLevels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

struct StepResult {
    AlignmentTransform move;
    float best[4];
};

StepResult runStep(const Buffer2D<unsigned short>& reference, const Buffer2D<unsigned short>& current,
                   bool wholePicture)
{
    ImageAligner aligner(reference.width, reference.height, [] { return true; }, nullptr);
    StepResult r{};
    for (float& b : r.best)
        b = 1e30f;
    r.move = aligner.matchStep(reference, current, 1, 3, 2, 1, 4, &r.best[0], &r.best[1], &r.best[2], &r.best[3],
                               wholePicture);
    return r;
}

} // namespace

TEST(MatchStep, EveryLevelGivesTheSameMovesAndCosts)
{
    ScopedEngineThreadCount threads(3);
    // Widths whose matched columns leave each remainder by two and by four.
    for (int w : {120, 121, 122, 123}) {
        const Buffer2D<unsigned short> reference = texturedPlane(w, 90, 0, 0);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const Buffer2D<unsigned short> current = texturedPlane(w, 90, -dx, -dy);
                for (bool wholePicture : {true, false}) {
                    SCOPED_TRACE(testing::Message() << "width " << w << " move " << dx << "," << dy
                                                    << (wholePicture ? " whole picture" : " corners"));
                    StepResult baseline;
                    atEveryVectorLevel([&](VectorLevel level) {
                        const StepResult r = runStep(reference, current, wholePicture);
                        if (level == VectorLevel::Sse2) {
                            // The current plane is the reference moved by (dx, dy).
                            EXPECT_EQ(r.move.topLeftX, dx);
                            EXPECT_EQ(r.move.topLeftY, dy);
                            baseline = r;
                            return;
                        }
                        EXPECT_EQ(std::memcmp(&baseline.move, &r.move, sizeof r.move), 0);
                        EXPECT_EQ(std::memcmp(baseline.best, r.best, sizeof r.best), 0);
                    });
                }
            }
    }
}
