// The Radiance reader on arbitrary bytes, straight from memory.
#include "imagefiles/RadianceReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A few bytes of run lengths legitimately describe gigapixels; decoding
    // them is slow, not wrong, so the harness keeps to smaller pictures.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t line = text.find("\n\n");
    long height = 0, width = 0;
    if (line != std::string::npos && std::sscanf(text.c_str() + line + 2, "-Y %ld +X %ld", &height, &width) == 2 &&
        height > 0 && width > 0 && (height > (1L << 22) || width > (1L << 22) || height * width > (1L << 22)))
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    RadianceImage image;
    readRadianceStream(file, image);
    std::fclose(file);
    return 0;
}
