// Text helpers of the printing rules: numbers read and written the way the print
// dialogs and the paper file read and write them (C locale, whatever the user's locale).
#pragma once

#include <string>
#include <string_view>

namespace qn::print {

// The leading integer of a text as the C runtime's wide atoi reads it: blanks, an
// optional sign, the digits up to the first other character; 0 without digits; a
// value beyond the int range is clamped to it.
int ParseLeadingInt(std::wstring_view text);

// The leading decimal number of a text as the C runtime's wide atof reads it; 0 when
// the text does not start with one.
double ParseLeadingDouble(std::wstring_view text);

// Letters compared without regard to case (the comparisons of paper and printer names).
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

// A double in fixed notation with the given number of decimals ("%.Nf").
std::wstring FormatFixed(double value, int decimals);

}  // namespace qn::print
