// The project reader (container, preset and history records, HDR data
// section) on arbitrary bytes. Inputs that once broke it are kept in
// fuzz/regressions/project/ and replayed by the hdrimage tests; small valid
// projects to start from are in fuzz/corpus/project/:
//   build-fuzz/fuzz/fuzz_project -max_len=32768 corpus-copy/ (a copy of that folder)
#include "FuzzInput.h"

#include "hdrimage/HDRImage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzInputFile(data, size, ".vuox");
    const std::shared_ptr<HDRImage> picture = HDRImage::loadProject(path);
    if (!picture || (!picture->hasProjectFile() && picture->errorText.isEmpty()))
        __builtin_trap(); // the reader's promise: a project or an error text
    return 0;
}
