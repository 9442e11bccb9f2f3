// UTF-16LE, as the clipboard's Unicode text, dropped-file names and profile files in that
// encoding hold text. wchar_t is 32-bit here: characters beyond U+FFFF become surrogate
// pairs and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qn::os {

// Appends s as UTF-16LE (no terminator); values that are no character (surrogates,
// beyond U+10FFFF) are written as U+FFFD.
void AppendUtf16Le(std::vector<std::uint8_t>* out, std::wstring_view s);

// Decodes n bytes of UTF-16LE (an odd last byte is ignored); unpaired surrogates read as
// U+FFFD. With stopAtNul the text ends before the first 0 unit, and *used (when given)
// tells how many bytes were taken, the terminator included.
std::wstring DecodeUtf16Le(const std::uint8_t* p, std::size_t n, bool stopAtNul = false, std::size_t* used = nullptr);

}  // namespace qn::os
