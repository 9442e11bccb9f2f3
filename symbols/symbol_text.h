// Text helpers of the bar-code and QR-code commands: conversions at the library
// boundary, the label escapes and the number format of the symbol dialogs.
#pragma once

#include <cstddef>
#include <string>

#include "qn/utf16.h"

namespace qn::symbols {

// UTF-8 bytes of a wide text, as the encoders receive it. A code point that is not a
// Unicode scalar value (a lone surrogate, a value above 0x10FFFF) becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);

// Length of a text in UTF-16 code units (what the dialogs count as characters).
using qn::Utf16Length;

// True when every character of the text is below 0x80.
bool IsAsciiText(const std::wstring& text);

// The label string given to the text entity: "%", "{", "}" and "\" each preceded by
// "%" ("100%" gives "100%%", "{A}" gives "%{A%}").
std::wstring EscapeLabelText(const std::wstring& text);

// A number as the symbol dialogs show it: "%f", then trailing "0" characters and then
// trailing "." characters trimmed (1.0 shows as "1", 7.5 as "7.5").
std::wstring FormatDialogNumber(double value);

// A number as the symbol dialogs read it back: the longest leading part that reads as
// a floating-point number in the C locale; 0 when there is none.
double ParseDialogNumber(const std::wstring& text);

}  // namespace qn::symbols
