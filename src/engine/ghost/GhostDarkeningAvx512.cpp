// The darkening search at sixteen lanes (GhostDarkeningKernel.h).
#include "engine/ghost/GhostDarkeningKernel.h"

void searchDarkeningAvx512(const DarkeningSearch& search) { searchGroups<Float16>(search); }
