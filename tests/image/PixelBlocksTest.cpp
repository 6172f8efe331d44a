#include "image/PixelBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(PixelBlocks, AlignedAndWholeAtEverySize)
{
    // Below, at and above the size from which huge pages are asked for.
    for (size_t bytes : {size_t(1), size_t(100), size_t(4) << 20, (size_t(4) << 20) + 1, (size_t(37) << 20) + 3}) {
        PixelArray<unsigned char> block = allocatePixelArray<unsigned char>(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 64, 0u) << bytes;
        std::memset(block.get(), 0xa5, bytes);
        EXPECT_EQ(block[bytes - 1], 0xa5) << bytes;
    }
}

TEST(PixelBlocks, ImpossibleSizesThrowBadAlloc)
{
    EXPECT_THROW(allocatePixelArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
    EXPECT_THROW(allocatePixelArray<char>(SIZE_MAX - 100), std::bad_alloc);
    EXPECT_EQ(allocatePixelBlock(SIZE_MAX), nullptr);
}
