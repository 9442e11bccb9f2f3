// Lengths in UTF-16 units. Text here is wchar_t (32 bits, one code point each), but what
// Windows edit controls, counted string fields and stream formats count are UTF-16 units:
// a character beyond U+FFFF takes two.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace qn {

// UTF-16 units of one character.
constexpr std::size_t Utf16Units(wchar_t c) {
    const auto cp = static_cast<std::make_unsigned_t<wchar_t>>(c);
    return cp > 0xFFFF && cp <= 0x10FFFF ? 2 : 1;
}

// UTF-16 units of a text.
constexpr std::size_t Utf16Length(std::wstring_view s) {
    std::size_t n = 0;
    for (wchar_t c : s) n += Utf16Units(c);
    return n;
}

// How many characters of s fit in `units` UTF-16 units (cut before the character that
// would pass them, never inside one).
constexpr std::size_t Utf16Fit(std::wstring_view s, std::size_t units) {
    std::size_t used = 0, i = 0;
    for (; i < s.size(); ++i) {
        const std::size_t w = Utf16Units(s[i]);
        if (used + w > units) break;
        used += w;
    }
    return i;
}

}  // namespace qn
