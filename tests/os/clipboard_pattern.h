// The bitmap the clipboard tests and their peer process exchange: every byte follows
// from its position and a seed (0-255), so either side can check the whole image.
#pragma once

#include "qn/os/clipboard.h"

namespace qn::testing {

inline std::uint8_t PatternByte(std::uint32_t x, std::uint32_t y, int channel, int seed) {
    return static_cast<std::uint8_t>(x * 3 + y * 5 + static_cast<std::uint32_t>(channel) * 7 +
                                     static_cast<std::uint32_t>(seed));
}

inline qn::os::ClipBitmap PatternBitmap(int width, int height, int seed) {
    qn::os::ClipBitmap b;
    b.width = static_cast<std::uint32_t>(width);
    b.height = static_cast<std::uint32_t>(height);
    b.bgra.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::uint32_t y = 0; y < b.height; ++y)
        for (std::uint32_t x = 0; x < b.width; ++x)
            for (int c = 0; c < 4; ++c) b.bgra[(y * b.width + x) * 4 + static_cast<std::uint32_t>(c)] = PatternByte(x, y, c, seed);
    return b;
}

// The seed the bitmap was made with, -1 when it is not a pattern bitmap.
inline int PatternSeed(const qn::os::ClipBitmap& b) {
    if (b.width == 0 || b.height == 0 || b.bgra.size() != std::size_t{b.width} * b.height * 4) return -1;
    const int seed = b.bgra[0];
    for (std::uint32_t y = 0; y < b.height; ++y)
        for (std::uint32_t x = 0; x < b.width; ++x)
            for (int c = 0; c < 4; ++c)
                if (b.bgra[(y * b.width + x) * 4 + static_cast<std::uint32_t>(c)] != PatternByte(x, y, c, seed)) return -1;
    return seed;
}

}  // namespace qn::testing
