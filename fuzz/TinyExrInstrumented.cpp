// The system's TinyEXR, compiled from its header into the fuzz target so that
// the fuzzer sees its branches (same code as the shared library).
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>
