// UTF-16LE encoding and decoding.
#include "qn/os/utf16.h"

namespace qn::os {

// Existing bytes in out are kept. Each wide character goes out low byte first, as one 16-bit unit
// or as a surrogate pair.
void AppendUtf16Le(std::vector<std::uint8_t>* out, std::wstring_view s) {
    auto unit = [out](std::uint32_t u) {
        out->push_back(static_cast<std::uint8_t>(u & 0xFF));
        out->push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (wchar_t c : s) {
        std::uint32_t u = static_cast<std::uint32_t>(c);
        // Stray surrogates and values past 0x10FFFF become U+FFFD, so the pair arithmetic below
        // stays in range.
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
        if (u >= 0x10000) {
            // 0x1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            u -= 0x10000;
            unit(0xD800 + (u >> 10));
            unit(0xDC00 + (u & 0x3FF));
        } else {
            unit(u);
        }
    }
}

std::wstring DecodeUtf16Le(const std::uint8_t* p, std::size_t n, bool stopAtNul, std::size_t* used) {
    std::wstring out;
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        std::uint32_t u = p[i] | (p[i + 1] << 8);
        if (u == 0 && stopAtNul) {
            i += 2;
            break;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            std::uint32_t lo = p[i + 2] | (p[i + 3] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                // Skips the low surrogate; the loop's own step skips the high one.
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        out += static_cast<wchar_t>(u);
    }
    // A consumed terminator counts, an odd last byte does not: 5 bytes without a NUL report 4.
    if (used) *used = i < n ? i : n - (n % 2);
    return out;
}

}  // namespace qn::os
