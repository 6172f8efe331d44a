// Converts 16-bit RGB pixels in place from one colour profile to another.
//
// Copies of a converter share one Little CMS transform (created without a
// cache, so concurrent calls on different pixels are safe). A profile whose
// bytes do not open gives a converter that leaves pixels unchanged.
#pragma once

#include "imagefiles/IccProfile.h"

#include <functional>
#include <memory>

class IccConverter {
public:
    // Owns one colour transform, or none.
    class Engine {
    public:
        Engine(const IccProfile& from, const IccProfile& to);
        Engine(Engine&& other) noexcept;
        Engine& operator=(Engine&& other) noexcept;
        Engine(const Engine&) = delete;
        Engine& operator=(const Engine&) = delete;
        ~Engine();

        // Takes ownership of a Little CMS transform (cmsHTRANSFORM).
        static Engine adopt(void* transform);

        bool hasTransform() const { return transform != nullptr; }
        void convert(unsigned short* rgb, int count) const;

    private:
        Engine() = default;
        void* transform = nullptr; // cmsHTRANSFORM
    };

    explicit IccConverter(std::shared_ptr<Engine> engine) : engine(std::move(engine)) {}

    // count interleaved R, G, B triples, in place.
    void operator()(unsigned short* rgb, int count) const { engine->convert(rgb, count); }

private:
    std::shared_ptr<Engine> engine;
};

// Never empty.
std::function<void(unsigned short* rgb, int pixelCount)> makeIccConverter(const IccProfile& from,
                                                                           const IccProfile& to);
