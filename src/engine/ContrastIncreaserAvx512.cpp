// The increaser's radius loop at sixteen lanes: positions k .. k + 3 of the
// four lines side by side (lanes 4i .. 4i + 3 hold position k + i); the
// masked steps are masked additions here.
#include "engine/IncreaserKernel.h"

void ContrastIncreaser::operatorAvx512(const OperatorTables& tables, const LineRecord* lines, OutputRecord* output,
                                       int count, int P0)
{
    increaseLines<Float16, 1>(tables.mn, tables.mx, tables.middle, tables.right, tables.left, tables.stepScale,
                              tables.radiusCount, tables.shortCount, tables.e, lines, output, count, P0);
}
