// Hands a fuzz input to a reader that takes a path: one scratch file per process.
#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline QString fuzzInputFile(const uint8_t* data, size_t size, const char* suffix)
{
    static const std::string path = "/tmp/vuo-fuzz-" + std::to_string(getpid()) + suffix;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    return QString::fromStdString(path);
}
