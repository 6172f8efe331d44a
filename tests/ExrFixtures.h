// OpenEXR files written with tinyexr for the readers' tests and the memory
// measures.
#pragma once

#include <QFile>
#include <QString>

#include <tinyexr.h>

#include <cstring>
#include <vector>

// A flat half-float RGB OpenEXR file, run-length coded.
inline bool writeFlatExr(const QString& path, int width, int height)
{
    // Every pixel of every channel is 0.25, so one plane of width × height floats serves all three
    // channels.
    std::vector<float> plane(size_t(width) * size_t(height), 0.25f);
    // tinyexr takes each channel plane as a byte pointer; all three point at the same floats.
    unsigned char* planes[3] = {reinterpret_cast<unsigned char*>(plane.data()),
                                reinterpret_cast<unsigned char*>(plane.data()),
                                reinterpret_cast<unsigned char*>(plane.data())};
    EXRImage image;
    InitEXRImage(&image);
    image.num_channels = 3;
    image.images = planes;
    image.width = width;
    image.height = height;
    EXRHeader header;
    InitEXRHeader(&header);
    std::vector<EXRChannelInfo> channels(3);
    for (int c = 0; c < 3; ++c)
        std::strcpy(channels[size_t(c)].name, c == 0 ? "B" : c == 1 ? "G" : "R");
    // pixel_types says the planes hold floats, while requested_pixel_types has tinyexr write each
    // value as half on saving.
    std::vector<int> given(3, TINYEXR_PIXELTYPE_FLOAT), stored(3, TINYEXR_PIXELTYPE_HALF);
    header.num_channels = 3;
    header.channels = channels.data();
    header.pixel_types = given.data();
    header.requested_pixel_types = stored.data();
    header.compression_type = TINYEXR_COMPRESSIONTYPE_RLE;
    const char* error = nullptr;
    const int result = SaveEXRImageToFile(&image, &header, QFile::encodeName(path).constData(), &error);
    // Only the result code decides the return; any error message is freed here and never shown.
    if (error)
        FreeEXRErrorMessage(error);
    return result == TINYEXR_SUCCESS;
}
