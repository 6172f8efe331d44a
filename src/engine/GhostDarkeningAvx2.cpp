// The darkening search at eight lanes (GhostDarkeningKernel.h).
#include "engine/GhostDarkeningKernel.h"

void searchDarkeningAvx2(const DarkeningSearch& search) { searchGroups<Float8>(search); }
