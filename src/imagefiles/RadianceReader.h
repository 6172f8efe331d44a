// Reader of Radiance RGBE pictures (".hdr").
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <QString>

class Image;

// Float RGB pixels of one Radiance file, row-major from the top row.
struct RadianceImage {
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    int width = 0;
    int height = 0;
    std::unique_ptr<float[], Free> pixels;  // width * height * 3, zero-filled
};

enum class RadianceReadStatus {
    ok,
    cannotOpen,   // not a readable Radiance file: magic, header or resolution line
    corruptData,  // the scanlines end early or break their encoding
};

// An RgbFloat image with filePath = path, or an error image: "Cannot open the
// image file." for a file that is not a Radiance picture, "Error reading
// image." for damaged or truncated pixel data, "Out of memory.".
std::shared_ptr<Image> loadRadianceImage(const QString& path);

// Reads the whole file into `out`. Only the standard orientation "-Y h +X w"
// is accepted. Throws std::bad_alloc when the picture cannot fit the memory
// left (claimReadMemory) or the scanline buffer cannot be made.
RadianceReadStatus readRadianceFile(const char* localPath, RadianceImage& out);
RadianceReadStatus readRadianceStream(FILE* file, RadianceImage& out);

// Fill `width` (or `count`) RGBE pixels of one scanline; false on end of file
// or bad data.
bool readRadianceScanline(unsigned char* rgbe, int width, FILE* file);
bool readRadianceScanlineOld(unsigned char* rgbe, int count, FILE* file);

// Exact conversion: channel = byte * 2^-8 * 2^(E - 128), no half step added.
void rgbeToFloat(const unsigned char* rgbe, int count, float* rgb);
