// An 8-bit test picture that records every display render: the region, the
// first column and row written, and whether each sample lay inside it. Its
// scaled copies are counting pictures too and share the record.
#pragma once

#include "image/Image.h"

#include <gtest/gtest.h>

#include <QRect>

#include <memory>
#include <vector>

struct RenderCall {
    int fromCol, fromRow, x, y, w, h;
    float scale;
    const Image* image;
    // The pixels written: columns fromCol..w-1, rows fromRow..h-1 of the region.
    long long pixels() const { return static_cast<long long>(w - fromCol) * (h - fromRow); }
};

struct RenderLog {
    std::vector<RenderCall> calls;
    int scaledCopies = 0;
    int scaledViews = 0;
    long long pixels() const
    {
        long long n = 0;
        for (const RenderCall& c : calls)
            n += c.pixels();
        return n;
    }
    void clear() { calls.clear(); }
};

class CountingImage : public ImageRgbx8 {
public:
    CountingImage(int width, int height, std::shared_ptr<RenderLog> log) : ImageRgbx8(width, height), log(log) {}
    CountingImage(const Image& source, float scale, std::shared_ptr<RenderLog> log)
        : ImageRgbx8(source, scale, true), log(log)
    {
    }

    // A pattern whose every pixel differs from its neighbours.
    void fillPattern()
    {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) {
                ColorRgbx8& p = pixel(x, y);
                p.r = static_cast<unsigned char>(x * 7 + y * 3);
                p.g = static_cast<unsigned char>(x * 3 + y * 11);
                p.b = static_cast<unsigned char>((x ^ y) * 5);
                p.extra = 0;
            }
    }

    void renderArgb32LutFrom(Rows rows, int fromCol, int fromRow, int x, int y, int w, int h, float scale,
                             const unsigned int* lut) override
    {
        log->calls.push_back({fromCol, fromRow, x, y, w, h, scale, this});
        // Every sample of the region must lie inside the picture.
        const int lastX = static_cast<int>(static_cast<float>(x + w - 1) * scale);
        const int lastY = static_cast<int>(static_cast<float>(y + h - 1) * scale);
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || lastX >= width() || lastY >= height()) {
            ADD_FAILURE() << "render outside the picture: " << x << "," << y << " " << w << "x" << h
                          << " scale " << scale << " of " << width() << "x" << height();
            return;
        }
        ImageRgbx8::renderArgb32LutFrom(rows, fromCol, fromRow, x, y, w, h, scale, lut);
    }

    std::shared_ptr<Image> scaledCopy(float scale, bool highQuality) const override
    {
        EXPECT_TRUE(highQuality);
        ++log->scaledCopies;
        return std::make_shared<CountingImage>(*this, scale, log);
    }
    std::shared_ptr<Image> scaledView(float scale, bool highQuality) const override
    {
        EXPECT_TRUE(highQuality);
        ++log->scaledViews;
        return std::make_shared<CountingImage>(*this, scale, log);
    }

    std::shared_ptr<RenderLog> log;
};
