#include "engine/ghost/GhostDarkening.h"
#include "image/VectorLevel.h"
#include "VectorLevels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct SearchArrays {
    std::vector<float> target, channels[3], darken, k, luma;

    explicit SearchArrays(int count)
        : target(count), channels{std::vector<float>(count), std::vector<float>(count), std::vector<float>(count)},
          darken(count), k(count), luma(count)
    {
    }

    DarkeningSearch search()
    {
        return {target.data(), {channels[0].data(), channels[1].data(), channels[2].data()},
                darken.data(),  k.data(),
                luma.data(),    static_cast<int>(target.size())};
    }
};

float allBits()
{
    const uint32_t bits = 0xffffffffu;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

// Pixels that stop after few steps, after many, or only at the step limit,
// searched beside each other and beside undarkened pixels: each pixel's k and
// luminance are those it gets when searched alone, at every vector level.
TEST(DarkeningSearch, EachPixelGetsTheResultItWouldGetAlone)
{
    constexpr int kCount = 1024;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    SearchArrays all(kCount);
    for (int i = 0; i < kCount; ++i) {
        for (auto& c : all.channels)
            c[i] = unit(random);
        const float luma = 0.299f * all.channels[0][i] + 0.587f * all.channels[1][i] + 0.114f * all.channels[2][i];
        // Targets near the luminance stop at once, tiny ones take long; some
        // groups of pixels are not darkened at all.
        const int kind = i % 7;
        all.target[i] = kind == 0 ? luma * 0.999f : kind == 1 ? luma * 1e-4f : luma * unit(random);
        all.darken[i] = (i / 64) % 5 == 3 || kind == 6 ? 0.0f : allBits();
    }
    atEveryVectorLevel([&](VectorLevel) {
        const auto search = ghost_darkening::kernels().search;
        SearchArrays together = all;
        search(together.search());
        for (int i = 0; i < kCount; ++i) {
            if (all.darken[i] == 0.0f)
                continue;
            SearchArrays alone(64);
            for (int j = 0; j < 64; ++j) {
                alone.target[j] = all.target[i];
                for (int c = 0; c < 3; ++c)
                    alone.channels[c][j] = all.channels[c][i];
            }
            alone.darken[37] = allBits();
            search(alone.search());
            ASSERT_EQ(alone.k[37], together.k[i]) << "pixel " << i;
            ASSERT_EQ(alone.luma[37], together.luma[i]) << "pixel " << i;
        }
    });
}
