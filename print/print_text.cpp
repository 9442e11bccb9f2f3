/*
 * Number parsing, number formatting and name comparison for the print code, as free functions that
 * share nothing but one C locale handle.
 */
#include "print_text.h"

#include <fmt/format.h>

#include <climits>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>

namespace qn::print {

namespace {

// Created on the first call and kept for the life of the process, so that a parse does not build a
// locale each time.
locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace

int ParseLeadingInt(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Held at one past INT_MAX, so long digit strings cannot overflow the long long, while
    // 2147483648 stays distinct for the negative case: "-2147483648" gives INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

double ParseLeadingDouble(std::wstring_view text) {
  const std::wstring s(text);  // wcstod needs the terminating NUL
  return wcstod_l(s.c_str(), nullptr, CLocale());
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  // towlower follows the current C locale, unlike the number functions here.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

std::wstring FormatFixed(double value, int decimals) {
  const std::string s = fmt::format("{:.{}f}", value, decimals);
  return std::wstring(s.begin(), s.end());
}

}  // namespace qn::print
